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

} // namespace vhm
