#include "main/operations.hpp"

#include <string>

#include "core/data_dir.hpp"

namespace vhm {

namespace {

// The outcome on the status line: the failure's text, or the news when it went well.
void report(LauncherApp& app, const Status& outcome, std::string news) {
  if (!outcome) return set_status(app, outcome.error(), StatusMark::Error);
  set_status(app, std::move(news), StatusMark::Fine);
}

} // namespace

void add_game_copy(LauncherApp& app, const std::filesystem::path& path,
                   std::span<const KnownGameFile> table) {
  report(app, add_game_copy(game_setup(app), path, table), "Your game files are in. Press Play!");
}

void open_chooser(LauncherApp& app, ChooserKind kind) {
  app.chooser = ChooserSession::open(kind);
  receive_chooser_answer(app);
}

void receive_chooser_answer(LauncherApp& app) {
  if (!app.chooser) return;
  auto answer = app.chooser->poll();
  if (!answer) return;
  app.chooser.reset();
  if (!*answer) return set_status(app, answer->error(), StatusMark::Error);
  if (**answer) add_game_copy(app, ***answer);
}

void repair_game_files(LauncherApp& app, std::span<const KnownGameFile> table) {
  report(app, repair_game_files(game_setup(app), table), "Game files put back as you added them.");
}

Status prepare_game_folder(LauncherApp& app, Force force) {
  return prepare_game_folder(game_setup(app), force);
}

std::string emulator_config(const LauncherApp& app, EmulatorMode mode) {
  return emulator_config(app.data_dir, app.settings, mode);
}

void start_emulator(LauncherApp& app, EmulatorMode mode, std::span<const KnownGameFile> table) {
  auto started = start_emulator(game_setup(app), mode, table);
  if (!started) return set_status(app, started.error(), StatusMark::Error);
  // A handle left from an earlier run is let go without waiting for that process.
  app.game_process = std::move(started->child);
  std::string news;
  if (const auto count = started->put_back.size(); count > 0)
    news = fill(count == 1 ? "Put back {} game file that was missing or changed.\n"
                           : "Put back {} game files that were missing or changed.\n",
                {std::to_string(count)});
  news += mode == EmulatorMode::Play
              ? "Playing. Close the game window or leave the Hall to come back here."
              : "Setup is open: S saves, Esc closes it.";
  set_status(app, std::move(news), StatusMark::Fine);
}

void install_hall_release(LauncherApp& app, const HallRelease& release) {
  const auto outcome =
      install_hall_release(release, DataFolder(app.data_dir).game(), app.settings, app.data_dir);
  if (!outcome) return set_status(app, outcome.error(), StatusMark::Error);
  set_status(app, *outcome, StatusMark::Fine);
}

void save_settings_change(LauncherApp& app, SettingsField changed) {
  const auto saved = save_settings(app.data_dir, app.settings, {changed});
  if (saved) {
    app.settings_failure_shown = false;
    return;
  }
  if (app.settings_failure_shown) return;
  app.settings_failure_shown = true;
  set_status(app, fill("{}. Your changes last until the launcher closes.", {saved.error()}),
             StatusMark::Error);
}

void cancel_self_update(LauncherApp& app) {
  if (!app.self_update) return;
  app.self_update->cancelled = true;
  app.self_update_worker.request_stop();
}

} // namespace vhm
