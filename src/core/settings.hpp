#pragma once
// The player's settings and the launcher's bookkeeping, kept in settings.json.

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "platform/result.hpp"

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

// The fields of Settings, to name what one change touched.
enum class SettingsField { Picture, Fullscreen, Server, Installed, DosVersion, LauncherVersion };

// The settings of data_dir/settings.json; a file that cannot be read or parsed gives the
// defaults, a known key with a value of the wrong type its own default alone.
[[nodiscard]] Settings load_settings(const std::filesystem::path& data_dir);
// The settings in the bytes of a settings file, or nothing when the file counts as
// unreadable as a whole (broken syntax, not an object, a key given twice).
[[nodiscard]] std::optional<Settings> parse_settings(std::string_view bytes);
// Saves a change: reads data_dir/settings.json again, sets the changed fields to their
// values in settings and writes the file back, so that another launcher's change to other
// fields since this one read the file is kept. settings then holds the record as written.
// A file that cannot be read or parsed counts as holding settings. Fails with a text that
// names the file when it cannot be written; the old file then stays as it was.
[[nodiscard]] Status save_settings(const std::filesystem::path& data_dir, Settings& settings,
                                   std::initializer_list<SettingsField> changed);
// Writes the whole record as data_dir/settings.json in its exact shape, through
// settings.json.new and a rename; fails as save_settings does.
[[nodiscard]] Status write_settings(const std::filesystem::path& data_dir,
                                    const Settings& settings);
// The text write_settings writes.
[[nodiscard]] std::string settings_text(const Settings& settings);

[[nodiscard]] const char* picture_name(Picture picture);

} // namespace vhm
