#pragma once
// The installed copy in the home folder, the menu entry and removal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vhm {

[[nodiscard]] std::optional<std::filesystem::path> menu_entry_path();
[[nodiscard]] std::optional<std::filesystem::path> menu_icon_path();

// The nine-line desktop entry for the launcher installed in data_dir. Its Exec names the
// installed launcher, or a link to it (data_home()/vhm-relumen) when the launcher's path
// holds bytes that are not UTF-8 or a control character other than a line break, tab or
// carriage return; the problem, with where the launcher can be started from, when neither
// can be named.
[[nodiscard]] Result<std::string> desktop_entry_text(const std::filesystem::path& data_dir);

// Copies the running program into data_dir (not onto a file system mounted noexec, where
// it could not start: that is the failure then), makes the menu entry's link when it needs one
// (desktop_entry_text) and writes the menu entry and icon.
[[nodiscard]] Status install_into_home(const std::filesystem::path& data_dir);

// Removes the icon, the menu entry and the menu entry's link to the launcher installed in
// data_dir; what is already gone or cannot go is left as it is.
void remove_menu_entry(const std::filesystem::path& data_dir);

} // namespace vhm
