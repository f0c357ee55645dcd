#pragma once
// Where the launcher keeps everything, and every name it makes there.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/os.hpp"

namespace vhm {

// The application id: window class, installed file name, menu entry and icon name.
inline constexpr const char* APP_ID = "vhm-relumen";

// XDG_DATA_HOME when absolute, else $HOME/.local/share, else the account's home
// /.local/share; nothing when no home can be found.
[[nodiscard]] std::optional<fs::path> data_home();

// VHM_DATA, else data_home()/"VHM Relumen", else "VHM Relumen"; a relative or empty path
// is taken from the working folder, so the result is absolute (unless the working folder
// cannot be found).
[[nodiscard]] fs::path choose_data_dir();

// The ending of the temporary name through which a file of the game folder is replaced.
inline constexpr const char* GAME_FILE_TEMPORARY_SUFFIX = ".NEW";
// The file the emulator configuration makes in the game folder once drive X is mounted and
// the game folder is the current one (a DOS 8.3 name); its absence after an emulator ended
// shows that the game never ran there.
inline constexpr std::string_view START_MARK = "STARTED.VHM";
// The file that marks an unpacked payload folder as whole, holding the payload's id.
inline constexpr std::string_view PAYLOAD_MARKER = ".complete";
// The ending of the work folders a payload is unpacked into before it takes its name.
inline constexpr std::string_view PAYLOAD_WORK_SUFFIX = ".tmp";

// Every name the launcher makes directly inside a data folder is a row of one table, which
// the paths of DataFolder and removal (launcher_names) both walk.
struct DataName {
  // A replaced file passes through its name with ReplaceOptions' default suffix, which a
  // cut leaves behind.
  enum class Replaced { No, Yes };
  // Removal takes the parts first and the program last.
  enum class Group { Parts, Program };
  std::string_view text;
  Replaced replaced = Replaced::No;
  Group group = Group::Parts;
};
// In removal order.
inline constexpr DataName DATA_NAMES[] = {
    {"settings.json", DataName::Replaced::Yes},
    {"settings.json.unreadable"},
    {"update.log"},
    {"dosbox.log"},
    {"vhm.conf"},
    {"vhm-staging.conf", DataName::Replaced::Yes},
    {"app"},
    {"original"},
    {"game"},
    {"update"},
    {"vhm-relumen.lock"},
    {APP_ID, DataName::Replaced::Yes, DataName::Group::Program},
};
// A name of the table: one that is not in it does not compile.
consteval std::string_view data_name(std::string_view text) {
  for (const DataName& name : DATA_NAMES)
    if (name.text == text) return text;
  throw "not a name of the data folder";
}

// The paths of everything the launcher makes inside one data folder.
class DataFolder {
public:
  explicit DataFolder(fs::path root) : root_(std::move(root)) {}

  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] fs::path settings() const { return root_ / data_name("settings.json"); }
  [[nodiscard]] fs::path update_log() const { return root_ / data_name("update.log"); }
  [[nodiscard]] fs::path emulator_log() const { return root_ / data_name("dosbox.log"); }
  // The emulator configuration written before each start.
  [[nodiscard]] fs::path emulator_config() const { return root_ / data_name("vhm.conf"); }
  // The same in the key names of a DOSBox Staging release that knows some of them by older
  // names, written by the emulator bridge before it starts such a release.
  [[nodiscard]] fs::path staging_config() const { return root_ / data_name("vhm-staging.conf"); }
  // The folder of the unpacked payloads, one of this build.
  [[nodiscard]] fs::path payloads() const { return root_ / data_name("app"); }
  [[nodiscard]] fs::path payload(std::string_view id) const { return payloads() / id; }
  // The work folder one process unpacks the payload into.
  [[nodiscard]] fs::path payload_work(std::string_view id, pid_t process) const;
  // The kept copy of the player's game files.
  [[nodiscard]] fs::path kept_copy() const { return root_ / data_name("original"); }
  // The folder the emulator mounts as drive X, and the folder the game runs in there.
  [[nodiscard]] fs::path game_drive() const { return root_ / data_name("game"); }
  [[nodiscard]] fs::path game() const { return game_drive() / "VHM"; }
  [[nodiscard]] fs::path start_mark() const { return game() / START_MARK; }
  // The staging folder of a self-update, with the download and what it unpacks to.
  [[nodiscard]] fs::path update_staging() const { return root_ / data_name("update"); }
  [[nodiscard]] fs::path update_download() const { return update_staging() / "new.tar.gz"; }
  [[nodiscard]] fs::path update_unpacked() const { return update_staging() / "VHMRelumen"; }
  // The file whose lock makes one launcher at a time the writer of the folder.
  [[nodiscard]] fs::path lock() const { return root_ / data_name("vhm-relumen.lock"); }
  // The installed launcher.
  [[nodiscard]] fs::path program() const { return root_ / data_name(APP_ID); }

private:
  fs::path root_;
};

// Removes what a cut left of files being replaced: the temporary names beside the settings
// and the installed launcher, and those in the game folder. Only the one launcher that holds
// the data folder's lock may call it: another one could be writing them right now. Failures
// are ignored; the next replacement removes what stays anyway.
void remove_leftover_temporaries(const fs::path& data_dir);

// The payloads' folder and the self-update's staging folder lie in a data folder that
// VHM_DATA may have put among the player's own things, so the player may keep files in them
// too: of what is inside them, only the entries of these forms are the launcher's.
// A build's id, which names its payload folder: this many lower-case hexadecimal digits.
inline constexpr std::size_t PAYLOAD_ID_DIGITS = 12;
[[nodiscard]] bool is_payload_name(std::string_view name);
// A payload's work folder: an id, "." and a process id, then PAYLOAD_WORK_SUFFIX; or the id
// and the suffix alone, as builds before the process id left it.
[[nodiscard]] bool is_payload_work_name(std::string_view name);
// Removes one name of DATA_NAMES from the data folder: the whole folder or file, but of the
// payloads' folder only the payload and work folders of any build, and of the staging folder
// only the self-update's download and what it unpacked; such a folder itself goes when that
// leaves it empty. The first failure that leaves something of the launcher's behind (a name
// that is not there is no failure).
[[nodiscard]] Status remove_data_name(const fs::path& data_dir, std::string_view name);
// The settings file that could not be read as a whole, kept beside settings.json.
[[nodiscard]] inline fs::path unreadable_settings(const fs::path& data_dir) {
  return data_dir / data_name("settings.json.unreadable");
}

// Every name the launcher makes directly inside a data folder, with the temporary names its
// replaced files pass through (which a cut leaves behind). VHM_DATA may name a folder that
// also holds the player's own files: nothing else in it is the launcher's.
struct LauncherNames {
  // Settings, logs, the emulator configuration and the folders of the payload, the kept game
  // copy, the game and the self-update.
  std::vector<std::string> parts;
  // The installed launcher and its temporary name: what the menu entry starts.
  std::vector<std::string> program;
};
[[nodiscard]] LauncherNames launcher_names();

} // namespace vhm
