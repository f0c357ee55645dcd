#pragma once
// Replacing the installed launcher by a newer signed build.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/channel.hpp"
#include "update/download.hpp"
#include "update/update_check.hpp"

namespace vhm {

// The path of the new launcher executable, or why the update failed.
using SelfUpdateResult = std::expected<std::filesystem::path, std::string>;
using SelfUpdateChannel = OneShot<SelfUpdateResult>;

void run_self_update(SelfUpdateChannel::Sender sender, LauncherOffer offer, std::filesystem::path data_dir,
                     std::shared_ptr<DownloadProgress> progress, std::stop_token stop = {});

} // namespace vhm
