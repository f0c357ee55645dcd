#pragma once
// Where the launcher keeps everything, and every name it makes there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vhm {

// The application id: window class, installed file name, menu entry and icon name.
inline constexpr const char* APP_ID = "vhm-relumen";

// XDG_DATA_HOME when absolute, else $HOME/.local/share, else the account's home
// /.local/share; nothing when no home can be found.
[[nodiscard]] std::optional<std::filesystem::path> data_home();

// VHM_DATA, else data_home()/"VHM Relumen", else "VHM Relumen"; a relative or empty path
// is taken from the working folder, so the result is absolute (unless the working folder
// cannot be found).
[[nodiscard]] std::filesystem::path choose_data_dir();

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

// The paths of everything the launcher makes inside one data folder. Each name directly in
// the folder is a row of one table, which removal (launcher_names) walks as well.
class DataFolder {
public:
  explicit DataFolder(std::filesystem::path root) : root_(std::move(root)) {}

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path settings() const;
  [[nodiscard]] std::filesystem::path update_log() const;
  [[nodiscard]] std::filesystem::path emulator_log() const;
  // The emulator configuration written before each start.
  [[nodiscard]] std::filesystem::path emulator_config() const;
  // The folder of the unpacked payloads, one of this build.
  [[nodiscard]] std::filesystem::path payloads() const;
  [[nodiscard]] std::filesystem::path payload(std::string_view id) const;
  // The work folder one process unpacks the payload into.
  [[nodiscard]] std::filesystem::path payload_work(std::string_view id, pid_t process) const;
  // The kept copy of the player's game files.
  [[nodiscard]] std::filesystem::path kept_copy() const;
  // The folder the emulator mounts as drive X, and the folder the game runs in there.
  [[nodiscard]] std::filesystem::path game_drive() const;
  [[nodiscard]] std::filesystem::path game() const;
  [[nodiscard]] std::filesystem::path start_mark() const;
  // The staging folder of a self-update, with the download and what it unpacks to.
  [[nodiscard]] std::filesystem::path update_staging() const;
  [[nodiscard]] std::filesystem::path update_download() const;
  [[nodiscard]] std::filesystem::path update_unpacked() const;
  // The file whose lock makes one launcher at a time the writer of the folder.
  [[nodiscard]] std::filesystem::path lock() const;
  // The installed launcher.
  [[nodiscard]] std::filesystem::path program() const;

private:
  std::filesystem::path root_;
};

// Removes what a cut left of files being replaced: the temporary names beside the settings
// and the installed launcher, and those in the game folder. Only the one launcher that holds
// the data folder's lock may call it: another one could be writing them right now. Failures
// are ignored; the next replacement removes what stays anyway.
void remove_leftover_temporaries(const std::filesystem::path& data_dir);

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
