#pragma once
// The one screen: the main view or the help pages, drawn anew every frame.

#include "look/shell.hpp"
#include "main/app_state.hpp"

namespace vhm {

// What Escape or a gamepad's B does: gives up waiting for an open chooser (closing it), else
// leaves the help pages or the removal question for the main view.
void go_back(LauncherApp& app);

// Draws the whole window: its own full-window panel with the border, the Help/Back button
// and the main view or the help pages. Call once per frame between ImGui::NewFrame and
// ImGui::Render; the Hall picture comes from app.hall_frames.
void draw_main_screen(LauncherApp& app, Shell& shell, bool busy);

} // namespace vhm
