#pragma once
// The operations the screens and the frame loop call. Each is a plain function of the
// application state that needs no window: it reports its news or its failure through
// set_status, and asks for the window to close through app.close_requested.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>

#include "game/emulator.hpp"
#include "game/game_copy.hpp"
#include "game/game_folder.hpp"
#include "game/known_files.hpp"
#include "main/app_state.hpp"
#include "update/update_check.hpp"

namespace vhm {

// What cuts of earlier runs left, removed at start-up before anything else is written: the
// self-update's staging names, the temporaries of replaced files and of an add. Only the
// launcher that holds the data folder's lock may call it.
void remove_start_leftovers(const std::filesystem::path& data_dir,
                            std::span<const KnownGameFile> table = known_game_files());

// Finds, reads, checks and keeps the copy at path.
void add_game_copy(LauncherApp& app, const std::filesystem::path& path,
                   std::span<const KnownGameFile> table = known_game_files());

// Opens the desktop's chooser and takes its answer as receive_chooser_answer does; while
// the chooser stays open it is kept in app.chooser.
void open_chooser(LauncherApp& app, ChooserKind kind);

// Takes the open chooser's answer once it has one: a picked path goes to add_game_copy, a
// cancel changes nothing, a failure (no chooser at all) is shown.
void receive_chooser_answer(LauncherApp& app);

// Copies the kept copy over the game folder again.
void repair_game_files(LauncherApp& app, std::span<const KnownGameFile> table = known_game_files());

// Puts back what is missing or changed in the game folder, writes vhm.conf and starts the
// emulator; says what was put back, if anything, and on success keeps game_process.
void start_emulator(LauncherApp& app, EmulatorMode mode,
                    std::span<const KnownGameFile> table = known_game_files());

// Starts asking the update server, on a thread of its own, for a newer launcher and Hall.
void start_update_check(LauncherApp& app);

// When the next check of the game server may start: the first at start-up, a minute after
// the last, at once when the server setting names another server. Nothing while a check
// runs, the game runs or the help pages show, or when the state checks no server.
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point>
next_server_check(const LauncherApp& app);

// Takes in what the emulator and the background jobs have finished since the last frame
// (a chooser's answer too), and starts the check of the game server when it is due at now.
void receive_background_work(LauncherApp& app, std::chrono::steady_clock::time_point now);

// Puts a downloaded Hall release into the game folder.
void install_hall_release(LauncherApp& app, const HallRelease& release);

// Saves one changed field of app.settings (save_settings). A file that cannot be written
// is shown once, not again for every change until a save works again.
void save_settings_change(LauncherApp& app, SettingsField changed);

// Starts downloading the offered launcher on a thread of its own.
void start_self_update(LauncherApp& app);

// Asks the running launcher download to stop; its thread then reports back at once, and
// the next frame says that it was cancelled.
void cancel_self_update(LauncherApp& app);

// Deletes what the launcher made inside the data folder (launcher_names), then the folder
// if that leaves it empty, then the menu entry; closes the window on success.
void remove_everything(LauncherApp& app);

// Puts the report for support (support_report) on the window's clipboard and says so on the
// status line, or why it could not.
void copy_support_report(LauncherApp& app, Shell& shell,
                         std::span<const KnownGameFile> table = known_game_files());

// Hands the path to the desktop's xdg-open; not waited for, failures are not reported.
void open_with_desktop(const std::filesystem::path& path);

} // namespace vhm
