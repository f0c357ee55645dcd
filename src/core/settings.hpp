#pragma once
// The player's settings and the launcher's bookkeeping, kept in settings.json.

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// defaults.
[[nodiscard]] Settings load_settings(const std::filesystem::path& data_dir);

// What reading settings.json found.
struct SettingsReading {
  // The fields that could be read, the defaults for the rest.
  Settings settings;
  // Why a settings file that is there could not be read as a whole, in plain words; nothing
  // when it could, or when there is no file or an empty one (which holds nothing to lose).
  std::optional<std::string> trouble;
  // The file held a record, whole or in part; without one settings holds the defaults
  // throughout.
  bool record = false;
};
[[nodiscard]] SettingsReading read_settings_file(const std::filesystem::path& data_dir);
[[nodiscard]] SettingsReading read_settings_bytes(std::string_view bytes);

// What a save did besides writing the record.
struct SettingsSaved {
  // The file it found could not be read as a whole, so it was kept as unreadable_settings
  // before the record took its place: what its reading found.
  std::optional<SettingsReading> kept;
};
// The settings in the bytes of a settings file. Broken syntax, a top-level value that is not
// an object or a top-level key given twice leave nothing to trust: nothing then. A known
// key with a value of the wrong type only costs that key, so a hand-edited
// "fullscreen": "no" does not also lose the server address.
[[nodiscard]] std::optional<Settings> parse_settings(std::string_view bytes);
// Saves a change: reads data_dir/settings.json again, sets the changed fields to their
// values in settings and writes the file back, so that another launcher's change to other
// fields is kept; a file of which nothing can be read counts as holding settings. settings
// then holds the record as written. A file that cannot be read as a whole is never written
// over: it is renamed to unreadable_settings first (in place of an earlier one there), and
// when that fails nothing is written. Fails with a text naming the file, the old file
// staying as it was.
[[nodiscard]] Result<SettingsSaved> save_settings(const std::filesystem::path& data_dir,
                                                  Settings& settings,
                                                  std::initializer_list<SettingsField> changed);
// Writes the whole record as data_dir/settings.json in its exact shape (write_if_different);
// fails as save_settings does.
[[nodiscard]] Status write_settings(const std::filesystem::path& data_dir,
                                    const Settings& settings);
// The text write_settings writes.
[[nodiscard]] std::string settings_text(const Settings& settings);

[[nodiscard]] const char* picture_name(Picture picture);

} // namespace vhm
