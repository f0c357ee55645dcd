#pragma once
// The one screen: the main view or the help pages, drawn anew every frame; its parts in
// files of their own.

#include <filesystem>

#include "look/shell.hpp"
#include "main/app_state.hpp"

namespace vhm {

// Draws the whole window: its own full-window panel with the border, the Help/Back button
// and the main view or the help pages. Call once per frame between ImGui::NewFrame and
// ImGui::Render; the Hall picture comes from app.hall_frames.
void draw_main_screen(LauncherApp& app, Shell& shell, bool busy);

// The controls shown once a complete game copy is kept: the picture choice, full screen,
// the account and repair buttons, and the Advanced section; those that start something
// are disabled while busy. The report for support goes onto the shell's clipboard.
void game_controls(LauncherApp& app, Shell& shell, bool busy);

// The help pages' topics in order at the cursor (inside the help view's scrolling area);
// data_dir is shown where the files are.
void draw_help_topics(const std::filesystem::path& data_dir);

} // namespace vhm
