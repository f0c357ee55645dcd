#pragma once
// The player's settings and the launcher's bookkeeping, kept in settings.json.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.hpp"

namespace vhm {

enum class Picture { Sharp, PixelPerfect, Crt };

struct Settings {
  Picture picture = Picture::Sharp;
  bool fullscreen = true;
  std::string server = DEFAULT_SERVER;
  // Hall file name -> md5_hex of the copy the launcher put into the game folder.
  std::map<std::string, std::string> installed;
  std::string dos_version;
  std::string launcher_version;

  bool operator==(const Settings&) const = default;
};

// The settings of data_dir/settings.json; any problem with the file gives the defaults.
[[nodiscard]] Settings load_settings(const std::filesystem::path& data_dir);
// The settings in the bytes of a settings file, or nothing when the file counts as
// unreadable (load_settings then gives the defaults).
[[nodiscard]] std::optional<Settings> parse_settings(std::string_view bytes);
// Writes data_dir/settings.json in its exact shape, through settings.json.new and a
// rename; failures are dropped and leave the old file as it was.
void save_settings(const std::filesystem::path& data_dir, const Settings& settings);
// The text save_settings writes.
[[nodiscard]] std::string settings_text(const Settings& settings);

[[nodiscard]] const char* picture_name(Picture picture);

} // namespace vhm
