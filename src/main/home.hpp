#pragma once
// The installed copy in the home folder, the menu entry and removal.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/data_dir.hpp"
#include "platform/result.hpp"

namespace vhm {

// The variables through which SDL gives the window its X11 class and its Wayland application
// id, with their value: the menu entry's name (its file name without ".desktop", and its
// StartupWMClass), by which docks, task switchers and KDE's title bar find the entry's icon.
inline constexpr std::array<std::pair<const char*, const char*>, 2> WINDOW_CLASS_VARIABLES = {{
    {"SDL_VIDEO_X11_WMCLASS", APP_ID},
    {"SDL_VIDEO_WAYLAND_WMCLASS", APP_ID},
}};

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
