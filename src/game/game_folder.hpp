#pragma once
// The game folder: the Hall files, VHMRUN.BAT, GAME.CFG and VHM.CFG; and what the game
// operations work on, which the caller hands in and the operations keep nothing of.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "platform/os.hpp"

namespace vhm {

inline constexpr std::array<std::string_view, 3> HALL_FILES = {"VHM.COM", "VEDORIDA.COM",
                                                               "HALL.DAX"};
inline constexpr std::string_view CARRIED_HALL_VERSION = "1.5.0-0fd5254";

struct EmulatorLocation {
  std::filesystem::path executable;
  std::filesystem::path hall_files; // the folder of the carried Hall files
};

struct GameSetup {
  const std::filesystem::path& data_dir;
  // The location, or the text saying why there is no emulator.
  const Result<EmulatorLocation>& emulator;
  // What the operations record (installed Hall files, their version) and save.
  Settings& settings;
};

// The game server as the Hall program dials it: the server setting, trimmed, else the
// default server when that leaves it empty.
[[nodiscard]] std::string phone_value(const std::string& server);

// Stages the file to be replaced as a whole, so that a crash, a power cut or a full disk
// leaves the old file or the new one, never a truncated one; the error names the file.
[[nodiscard]] Status stage_game_file(WriteBatch& batch, const std::filesystem::path& path,
                                     std::string_view bytes);

enum class Force { No, Yes };

// Puts the Hall and configuration files in place, records them in the settings and saves
// the settings when all went well.
[[nodiscard]] Status prepare_game_folder(const GameSetup& game, Force force);

} // namespace vhm
