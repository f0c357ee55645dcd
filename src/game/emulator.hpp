#pragma once
// Starting the emulator on the game folder.

#include <string>

#include "game/game_setup.hpp"
#include "platform/process.hpp"

namespace vhm {

enum class EmulatorMode { Play, Setup };

// The 35-line emulator configuration for the game folder under data_dir.
[[nodiscard]] std::string emulator_config(const std::filesystem::path& data_dir,
                                          const Settings& settings, EmulatorMode mode);

// Prepares the game folder, writes vhm.conf and starts the emulator with its output in
// dosbox.log; the running emulator, or why it could not start.
[[nodiscard]] Result<Child> start_emulator(const GameSetup& game, EmulatorMode mode);

} // namespace vhm
