#pragma once
// The game folder: the Hall files, VHMRUN.BAT, GAME.CFG and VHM.CFG.

#include <array>
#include <string>
#include <string_view>

#include "game/game_setup.hpp"

namespace vhm {

inline constexpr std::array<std::string_view, 3> HALL_FILES = {"VHM.COM", "VEDORIDA.COM",
                                                               "HALL.DAX"};
inline constexpr std::string_view CARRIED_HALL_VERSION = "1.5.0-0fd5254";

// The game server as the Hall program dials it: the server setting, trimmed, else the
// default server when that leaves it empty.
[[nodiscard]] std::string phone_value(const std::string& server);

enum class Force { No, Yes };

// Puts the Hall and configuration files in place, records them in the settings and saves
// the settings when all went well.
[[nodiscard]] Status prepare_game_folder(const GameSetup& game, Force force);

} // namespace vhm
