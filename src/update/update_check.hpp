#pragma once
// The background update check and the placing of a Hall release.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/settings.hpp"
#include "update/manifest.hpp"

namespace vhm {

struct LauncherOffer {
  std::string version;
  ManifestEntry entry;
};

struct HallRelease {
  std::string version;
  std::vector<std::pair<std::string, Bytes>> files; // name, bytes; in manifest order
};

struct UpdateCheckResult {
  std::vector<std::string> errors;
  std::optional<LauncherOffer> launcher_offer;
  std::optional<HallRelease> hall_release;
};

using UpdateCheckChannel = OneShot<UpdateCheckResult>;

// Runs the whole check, with the manifests checked against public_key (tests sign with their
// own key), and sends exactly one result. A stop request cuts the downloads short; the result
// then holds their errors.
void run_update_check(UpdateCheckChannel::Sender sender, std::string installed_hall_version,
                      std::string_view public_key = release_public_key(),
                      std::stop_token stop = {});

// Appends the errors to data_dir/update.log (emptied first when over 65,536 bytes).
void append_update_log(const std::filesystem::path& data_dir,
                       const std::vector<std::string>& errors);

// Puts the release's files into game_dir through ".NEW" and a rename, then records them
// in settings and saves settings to data_dir. The message for the player either way.
[[nodiscard]] Result<std::string> install_hall_release(const HallRelease& release,
                                                       const std::filesystem::path& game_dir,
                                                       Settings& settings,
                                                       const std::filesystem::path& data_dir);

} // namespace vhm
