#pragma once
// The operations the screens and the frame loop call. Each is a plain function of the
// application state that needs no window: it reports its news or its failure through
// set_status, and asks for the window to close through app.close_requested.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/emulator.hpp"
#include "game/game_copy.hpp"
#include "game/game_folder.hpp"
#include "game/known_files.hpp"
#include "main/app_state.hpp"
#include "update/update_check.hpp"

namespace vhm {

// Finds, reads, checks and keeps the copy at path.
void add_game_copy(LauncherApp& app, const std::filesystem::path& path,
                   std::span<const KnownGameFile> table = known_game_files());

// Adds the first of the paths dropped onto the window, unless busy.
void add_dropped_files(LauncherApp& app, const std::vector<std::filesystem::path>& dropped);

// Opens the desktop's chooser and takes its answer as receive_chooser_answer does; while
// the chooser stays open it is kept in app.chooser.
void open_chooser(LauncherApp& app, ChooserKind kind);

// Closes the open chooser, if any, as if the player had cancelled it.
void cancel_chooser(LauncherApp& app);

// Takes the open chooser's answer once it has one: a picked path goes to add_game_copy, a
// cancel changes nothing, a failure (no chooser at all) is shown.
void receive_chooser_answer(LauncherApp& app);

// Copies the kept copy over the game folder again.
void repair_game_files(LauncherApp& app, std::span<const KnownGameFile> table = known_game_files());

// Puts back what is missing or changed in the game folder, writes vhm.conf and starts the
// emulator; says what was put back, if anything, and on success keeps game_process.
void start_emulator(LauncherApp& app, EmulatorMode mode,
                    std::span<const KnownGameFile> table = known_game_files());

// Takes the end of the running emulator, once it has ended, and says how it went.
void poll_emulator(LauncherApp& app);

// Starts asking the update server, on a thread of its own, for a newer launcher and Hall.
void start_update_check(LauncherApp& app);

// Takes the update check's result once it is there: its errors go to update.log, the
// launcher offer and the Hall release are kept for later.
void receive_update_check(LauncherApp& app);

// When the next check of the game server may start: the first at start-up, a minute after
// the last, at once when the server setting names another server. Nothing while a check
// runs, the game runs or the help pages show, or when the state checks no server.
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point>
next_server_check(const LauncherApp& app);

// Starts the check of the game server on a thread of its own once it is due at now.
void check_server_when_due(LauncherApp& app, std::chrono::steady_clock::time_point now);

// Takes the server check's answer once it is there, for the line under PLAY.
void receive_server_check(LauncherApp& app);

// Puts the kept Hall release into the game folder, once a copy is kept and no game has
// run in this frame (game_was_running: the state at the frame's start).
void place_pending_hall_release(LauncherApp& app, bool game_was_running);

// Puts a downloaded Hall release into the game folder.
void install_hall_release(LauncherApp& app, const HallRelease& release);

// Saves one changed field of app.settings as a change of the file (save_settings). A file
// that cannot be written is shown once, not again for every change until a save works
// again.
void save_settings_change(LauncherApp& app, SettingsField changed);

// Starts downloading the offered launcher on a thread of its own.
void start_self_update(LauncherApp& app);

// Asks the running launcher download to stop; its thread then reports back at once, and
// receive_self_update says that it was cancelled.
void cancel_self_update(LauncherApp& app);

// Takes the launcher download's end: starts the new launcher and closes the window, or
// says why not.
void receive_self_update(LauncherApp& app);

// Deletes what the launcher made inside the data folder (launcher_names), then the folder
// if that leaves it empty, then the menu entry; closes the window on success.
void remove_everything(LauncherApp& app);

// Hands the path to the desktop's xdg-open; not waited for, failures are not reported.
void open_with_desktop(const std::filesystem::path& path);

} // namespace vhm
