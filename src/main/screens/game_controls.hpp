#pragma once
// The controls shown once a complete game copy is kept: the picture choice, the account
// and repair buttons, and the Advanced section.

#include "core/settings.hpp"
#include "main/app_state.hpp"

namespace vhm {

// "Picture:" and its combo box; true when the player picked another mode.
[[nodiscard]] bool picture_row(Picture& picture);

// "Account and password..." and "Repair game files"; both disabled while busy.
void account_row(LauncherApp& app, bool busy);

// The body of the "Advanced" section: server, folder and log, another copy, removal.
void advanced_section(LauncherApp& app, bool busy);

} // namespace vhm
