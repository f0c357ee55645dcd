#pragma once
// The operations the screens call: each runs one game or update operation on the
// application state and turns its outcome into the status line.

#include <filesystem>
#include <span>
#include <string>

#include "game/emulator.hpp"
#include "game/game_copy.hpp"
#include "game/game_folder.hpp"
#include "game/known_files.hpp"
#include "main/app_state.hpp"
#include "update/update_check.hpp"

namespace vhm {

// Finds, reads, checks and keeps the copy at path; ends by setting the status line.
void add_game_copy(LauncherApp& app, const std::filesystem::path& path,
                   std::span<const KnownGameFile> table = known_game_files());

// Opens the desktop's chooser and takes its answer as receive_chooser_answer does; while
// the chooser stays open it is kept in app.chooser.
void open_chooser(LauncherApp& app, ChooserKind kind);

// Takes the open chooser's answer once it has one: a picked path goes to add_game_copy, a
// cancel changes nothing, a missing chooser is shown on the status line.
void receive_chooser_answer(LauncherApp& app);

// Copies the kept copy over the game folder again; ends by setting the status line.
void repair_game_files(LauncherApp& app, std::span<const KnownGameFile> table = known_game_files());

// Puts the Hall and configuration files in place; saves the settings when all went well.
[[nodiscard]] Status prepare_game_folder(LauncherApp& app, Force force);

// The 36-line emulator configuration.
[[nodiscard]] std::string emulator_config(const LauncherApp& app, EmulatorMode mode);

// Puts back what is missing or changed in the game folder, writes vhm.conf and starts the
// emulator; sets the status line (saying what was put back, if anything) and, on success,
// game_process.
void start_emulator(LauncherApp& app, EmulatorMode mode,
                    std::span<const KnownGameFile> table = known_game_files());

// Puts a downloaded Hall release into the game folder; sets the status line.
void install_hall_release(LauncherApp& app, const HallRelease& release);

// Saves one changed field of app.settings as a change of the file (save_settings). A file
// that cannot be written is shown on the status line once, not again for every change
// until a save works again.
void save_settings_change(LauncherApp& app, SettingsField changed);

// Asks the running launcher download to stop; its thread then reports back at once, and
// the frame loop shows that it was cancelled.
void cancel_self_update(LauncherApp& app);

} // namespace vhm
