#pragma once
// The hand-off to a newer installed copy of the launcher.

#include <filesystem>
#include <string>
#include <vector>

namespace vhm {

// Starts the installed copy with args when it is another file than the running program
// and the settings record a newer launcher version than this one. True when it started
// (the caller then exits); any failure on the way gives false and a normal start.
[[nodiscard]] bool hand_off_to_installed(const std::filesystem::path& data_dir,
                                         const std::vector<std::string>& args);

} // namespace vhm
