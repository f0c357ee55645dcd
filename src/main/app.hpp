#pragma once
// Start-up and the per-frame work of the application state.

#include <filesystem>
#include <optional>

#include "look/shell.hpp"
#include "main/app_state.hpp"

namespace vhm {

// Applies the look, prepares the data folder, installs into the home folder, loads the
// settings, unpacks the payload, starts the update check and adds the path argument. The
// background jobs call wake when they have news.
[[nodiscard]] LauncherApp create_launcher_app(const std::filesystem::path& data_dir,
                                              const std::optional<std::filesystem::path>& argument,
                                              Wake wake = {});

// Polls the emulator and the background work, takes dropped files and draws the screen.
// Call between ImGui::NewFrame and ImGui::Render.
void update_frame(LauncherApp& app, Shell& shell);

} // namespace vhm
