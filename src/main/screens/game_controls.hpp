#pragma once
// The controls shown once a complete game copy is kept: the picture choice, the account
// and repair buttons, and the Advanced section.

#include <filesystem>

#include "core/settings.hpp"
#include "main/app_state.hpp"

namespace vhm {

// The text each picture mode is shown with.
[[nodiscard]] const char* picture_text(Picture picture);

// "Picture:" and its combo box; sets changed when the player picks another mode.
void picture_row(Picture& picture, bool& changed);

// "Account and password..." and "Repair game files"; both disabled while busy.
void account_row(LauncherApp& app, bool busy);

// The body of the "Advanced" section: server, folder and log, another copy, removal.
void advanced_section(LauncherApp& app, bool busy);

// Hands the path to the desktop's xdg-open; not waited for, failures are not reported.
void open_with_desktop(const std::filesystem::path& path);

} // namespace vhm
