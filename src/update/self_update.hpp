#pragma once
// Replacing the installed launcher by a newer signed build.

#include <filesystem>
#include <memory>
#include <string>

#include "core/channel.hpp"
#include "update/download.hpp"
#include "update/update_check.hpp"

namespace vhm {

// The path of the new launcher executable, or why the update failed.
using SelfUpdateResult = Result<std::filesystem::path>;
using SelfUpdateChannel = OneShot<SelfUpdateResult>;

// Downloads the offered launcher, checks it against the signed manifest and puts it in
// place of the installed one; sends the installed path, or why not. A stop ends the
// download at once with "<archive>: stopped"; the program uses the default timeouts.
void run_self_update(SelfUpdateChannel::Sender sender, LauncherOffer offer,
                     std::filesystem::path data_dir, std::shared_ptr<DownloadProgress> progress,
                     std::stop_token stop = {}, const ClientTimeouts& timeouts = {});

} // namespace vhm
