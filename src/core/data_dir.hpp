#pragma once
// Where the launcher keeps everything.

#include <filesystem>
#include <optional>

namespace vhm {

// The application id: window class, installed file name, menu entry and icon name.
inline constexpr const char* APP_ID = "vhm-relumen";

// XDG_DATA_HOME when absolute, else $HOME/.local/share, else the account's home
// /.local/share; nothing when no home can be found.
[[nodiscard]] std::optional<std::filesystem::path> data_home();

// VHM_DATA as it is, else data_home()/"VHM Relumen", else "./VHM Relumen".
[[nodiscard]] std::filesystem::path choose_data_dir();

// data_dir/game/VHM, the folder the game runs in.
[[nodiscard]] std::filesystem::path game_folder(const std::filesystem::path& data_dir);

// data_dir/vhm-relumen, the installed launcher.
[[nodiscard]] std::filesystem::path installed_launcher(const std::filesystem::path& data_dir);

} // namespace vhm
