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

void run_self_update(SelfUpdateChannel::Sender sender, LauncherOffer offer,
                     std::filesystem::path data_dir, std::shared_ptr<DownloadProgress> progress,
                     std::stop_token stop = {});

} // namespace vhm
