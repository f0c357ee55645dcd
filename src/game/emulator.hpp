#pragma once
// Starting the emulator on the game folder.

#include <string>

#include "main/app_state.hpp"

namespace vhm {

enum class EmulatorMode { Play, Setup };

// The 35-line emulator configuration.
[[nodiscard]] std::string emulator_config(const LauncherApp& app, EmulatorMode mode);

// Prepares the game folder, writes vhm.conf and starts the emulator; sets the status line
// and, on success, game_process.
void start_emulator(LauncherApp& app, EmulatorMode mode);

} // namespace vhm
