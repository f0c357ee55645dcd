#pragma once
// Starting the emulator on the game folder.

#include <span>
#include <string>
#include <vector>

#include "game/game_folder.hpp"
#include "game/known_files.hpp"
#include "platform/process.hpp"

namespace vhm {

enum class EmulatorMode { Play, Setup };

// The 36-line emulator configuration for the game folder under data_dir.
[[nodiscard]] std::string emulator_config(const std::filesystem::path& data_dir,
                                          const Settings& settings, EmulatorMode mode);

// The folder that drive X mounts, as the configuration's mount line gives it: the data
// folder's "game" folder by its full path when the emulator's command line carries that
// path unchanged, else by the name "game" alone, which the emulator finds in its working
// folder (the data folder). Quotes, percent signs, backslashes, bytes outside ASCII and
// control characters are changed or cut by the emulators' command parsing.
[[nodiscard]] std::string mount_path(const std::filesystem::path& data_dir);

struct EmulatorStart {
  Child child;
  // The files put back into the game folder before the start.
  std::vector<std::string> put_back;
};

// Checks the game folder against the kept copy (heal_game_folder), writes vhm.conf and
// starts the emulator with its output in dosbox.log; the running emulator, or why it could
// not start.
[[nodiscard]] Result<EmulatorStart>
start_emulator(const GameSetup& game, EmulatorMode mode,
               std::span<const KnownGameFile> table = known_game_files());

// How an emulator's end reads for the player, from its wait status: success when it
// exited with 0 after reaching the game folder, else the message.
[[nodiscard]] Status emulator_outcome(const std::filesystem::path& data_dir, int wait_status);

} // namespace vhm
