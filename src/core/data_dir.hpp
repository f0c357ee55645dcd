#pragma once
// Where the launcher keeps everything.

#include <filesystem>
#include <optional>
#include <string>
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

// data_dir/game/VHM, the folder the game runs in.
[[nodiscard]] std::filesystem::path game_folder(const std::filesystem::path& data_dir);

// data_dir/vhm-relumen, the installed launcher.
[[nodiscard]] std::filesystem::path installed_launcher(const std::filesystem::path& data_dir);

// data_dir/vhm-relumen.lock, the file whose lock makes one launcher at a time the writer of
// the data folder.
[[nodiscard]] std::filesystem::path lock_file(const std::filesystem::path& data_dir);

// The ending of the temporary name through which a file of the game folder is replaced.
inline constexpr const char* GAME_FILE_TEMPORARY_SUFFIX = ".NEW";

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
