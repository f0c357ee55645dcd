#pragma once
// The SDL window with its OpenGL context and the GUI toolkit on it.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace vhm {

// Opens the launcher's window and runs its event loop until the window closes.
// An error describes why no window could be made or kept.
[[nodiscard]] Status run_window(const std::filesystem::path& data_dir,
                                const std::optional<std::filesystem::path>& argument);

// A small message window with the text and an OK button, for a launcher that opens no
// window of its own; returns when it is closed, or at once when none can be shown.
void show_notice(const std::string& text);

} // namespace vhm
