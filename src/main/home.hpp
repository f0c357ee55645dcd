#pragma once
// The installed copy in the home folder, the menu entry and removal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_state.hpp"

namespace vhm {

[[nodiscard]] std::optional<std::filesystem::path> menu_entry_path();
[[nodiscard]] std::optional<std::filesystem::path> menu_icon_path();

// Where the menu entry's link to the installed launcher goes when the entry cannot hold
// the launcher's own path (data_home()/vhm-relumen); nothing without a data home.
[[nodiscard]] std::optional<std::filesystem::path> menu_program_link();

// The nine-line desktop entry for the launcher installed in data_dir. Its Exec names the
// installed launcher, or menu_program_link() when the launcher's path holds a line break,
// another control character, a percent sign or bytes that are not UTF-8; the problem when
// neither can be named.
[[nodiscard]] Result<std::string> desktop_entry_text(const std::filesystem::path& data_dir);

// Copies the running program into data_dir, makes the menu entry's link when it needs one
// (desktop_entry_text) and writes the menu entry and icon; nothing, or the problem text.
[[nodiscard]] std::optional<std::string> install_into_home(const std::filesystem::path& data_dir);

// Deletes what the launcher made inside data_dir (launcher_names), then data_dir if that
// leaves it empty, then the icon and the menu entry; asks the window to close on success,
// else puts the error in the status line.
void remove_everything(LauncherApp& app);

} // namespace vhm
