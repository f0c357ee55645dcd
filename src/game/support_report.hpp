#pragma once
// The report for support: what the launcher knows of this computer and of its own state, as
// plain text that a player can paste wherever they ask for help, with nothing private in it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/game_folder.hpp"
#include "game/known_files.hpp"

namespace vhm {

// What only the window knows, as the window shell words it.
struct WindowReport {
  // The video driver the window runs on ("wayland", "x11"); empty without a window.
  std::string video_driver;
  // The scale and where it came from: "2 (VHM_SCALE)".
  std::string screen_scale;
  // The OpenGL driver: GL_RENDERER and GL_VERSION.
  std::string gl_renderer;
  std::string gl_version;
};

// What the report never shows, and shows in its place: each home folder as "~" (where a
// path starts with it), each account name as "<user>" (as a word of its own).
struct PrivateNames {
  std::vector<std::string> home_folders;
  std::vector<std::string> user_names;
};

// This process's: HOME and the account's home folder, each also as its links resolve; USER,
// LOGNAME and the account's name.
[[nodiscard]] PrivateNames private_names();

// The text with the private names replaced.
[[nodiscard]] std::string hide_private_names(std::string_view text, const PrivateNames& names);

struct ReportInput {
  const GameSetup& game;
  WindowReport window;
  // The line under PLAY; nothing before the first check of the game server has answered.
  std::optional<std::string> server_line;
  std::span<const KnownGameFile> table = known_game_files();
  PrivateNames hidden = private_names();
};

// The report: the launcher's version, the session (the window's driver, XDG_SESSION_TYPE,
// XDG_CURRENT_DESKTOP), the screen scale, the OpenGL driver, the data folder and its file
// system, the kept copy (checked again), the settings that change the picture, the server
// line, the emulator the launcher starts and the lines in which the bridge said what it
// started last and why, the Staging release named there, and the last lines of dosbox.log
// and update.log. GAME.CFG and VHM.CFG, which may hold the game account and its password,
// are read only so that what they hold is hidden wherever a log repeats it.
[[nodiscard]] std::string support_report(const ReportInput& input);

// The release of DOSBox Staging that the bridge's first line in dosbox.log names
// ("0.82.2"); nothing when that line names none.
[[nodiscard]] std::optional<std::string> staging_release_started(std::string_view first_line);

} // namespace vhm
