#include "main/operations.hpp"

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "game/server_check.hpp"
#include "game/support_report.hpp"
#include "main/home.hpp"
#include "main/single_instance.hpp"
#include "platform/process.hpp"

namespace vhm {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto SERVER_CHECK_LIMIT = 3s;
constexpr auto SERVER_CHECK_EVERY = 60s;

// The outcome on the status line: the failure's text, or the news when it went well.
void report(LauncherApp& app, const Status& outcome, std::string news) {
  if (!outcome) return set_status(app, outcome.error(), StatusMark::Error);
  set_status(app, std::move(news), StatusMark::Fine);
}

void report_update_failure(LauncherApp& app, const std::string& why) {
  set_status(app, fill("The update didn't work: {}", {why}), StatusMark::Error);
}

// Starts the job on its thread, which wakes the window once the job has ended and so put
// its news into its channel; an error when the system has no thread to give.
template <typename Work>
Status start_thread(std::jthread& thread, const Wake& wake, Work work) {
  try {
    thread = std::jthread([work = std::move(work), wake](std::stop_token stop) mutable {
      std::move(work)(std::move(stop));
      if (wake) wake();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(os_error_text(error.code()));
  }
  return {};
}

// Removes each of the names inside the data folder (remove_data_name); the first failure
// that leaves something of the launcher's behind.
Status remove_names(const fs::path& data_dir, const std::vector<std::string>& names) {
  Status first_failure;
  for (const auto& name : names)
    if (auto removed = remove_data_name(data_dir, name); !removed && first_failure)
      first_failure = removed;
  return first_failure;
}

// The data folder goes only when nothing of the player's is left in it. A symbolic link in
// its place is the player's own and stays.
void remove_folder_if_empty(const fs::path& folder) {
  std::error_code error;
  if (fs::symlink_status(folder, error).type() == fs::file_type::directory)
    (void)fs::remove(folder, error);
}

// Takes the end of the running emulator, once it has ended, and says how it went.
void poll_emulator(LauncherApp& app) {
  if (!app.game_process) return;
  const auto ended = app.game_process->try_wait();
  if (ended && !*ended) return;
  app.game_process.reset();
  if (!ended) return set_status(app, ended.error(), StatusMark::Error);
  report(app, emulator_outcome(app.data_dir, **ended),
         "Game closed. Farewell - may your road be safe.");
}

// Takes the update check's result once it is there: its errors go to update.log, the
// launcher offer and the Hall release are kept for later.
void receive_update_check(LauncherApp& app) {
  if (!app.update_check) return;
  auto result = app.update_check->try_receive();
  if (!result) return;
  app.update_check.reset();
  if (!result->errors.empty()) append_update_log(app.data_dir, result->errors);
  app.launcher_offer = std::move(result->launcher_offer);
  if (result->hall_release) app.pending_hall_release = std::move(result->hall_release);
}

// Starts the check of the game server on a thread of its own once it is due at now.
void check_server_when_due(LauncherApp& app, Clock::time_point now) {
  const auto due = next_server_check(app);
  if (!due || *due > now) return;
  auto [sender, receiver] = ServerCheckChannel::make();
  app.server.address = phone_value(app.settings.server);
  // Also when no thread starts: the next try waits its minute.
  app.server.next = now + SERVER_CHECK_EVERY;
  const auto started = start_thread(
      app.server_check_worker, app.wake,
      [sender = std::move(sender), address = app.server.address](std::stop_token stop) mutable {
        sender.send(check_server(address, SERVER_CHECK_LIMIT, stop));
      });
  if (started) app.server.running.emplace(std::move(receiver));
}

// Takes the server check's answer once it is there, for the line under PLAY.
void receive_server_check(LauncherApp& app) {
  if (!app.server.running) return;
  auto reach = app.server.running->try_receive();
  if (!reach) return;
  app.server.running.reset();
  app.server.last = std::move(*reach);
}

// Puts the kept Hall release into the game folder once a copy is kept, and only in a frame
// that began with no game running (game_was_running), so that the frame that sees the game
// end shows its farewell before the release reports its version.
void place_pending_hall_release(LauncherApp& app, bool game_was_running) {
  if (game_was_running || app.game_process || !has_original_copy(app.data_dir) ||
      !app.pending_hall_release)
    return;
  install_hall_release(app, *std::exchange(app.pending_hall_release, std::nullopt));
}

// Takes the launcher download's end: starts the new launcher and closes the window, or
// says why not.
void receive_self_update(LauncherApp& app) {
  if (!app.self_update) return;
  auto result = app.self_update->result.try_receive();
  if (!result) return;
  const bool cancelled = app.self_update->cancelled;
  app.self_update.reset();
  if (!*result && cancelled)
    return set_status(app, "The launcher update is cancelled; nothing was changed.",
                      StatusMark::Fine);
  if (!*result) return report_update_failure(app, result->error());
  // The new launcher takes the data folder over as soon as it starts; this one writes
  // nothing more.
  release_data_folder();
  const auto started = spawn_detached({.program = **result});
  if (started) {
    app.close_requested = true;
    return;
  }
  // Still the one writer, unless another launcher started in between.
  if (claim_data_folder(app.data_dir) != Claim::Own)
    return set_status(app, "The update didn't work, and another launcher has the data folder now.",
                      StatusMark::Error);
  report_update_failure(app, started.error());
}

} // namespace

void remove_start_leftovers(const std::filesystem::path& data_dir,
                            std::span<const KnownGameFile> table) {
  // The player's own files in the staging folder stay.
  (void)remove_data_name(data_dir, "update");
  remove_leftover_temporaries(data_dir);
  remove_add_temporaries(data_dir, table);
}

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
  if (const auto* path = std::get_if<std::filesystem::path>(&*answer))
    add_game_copy(app, *path);
  else if (const auto* failed = std::get_if<ChooserFailed>(&*answer))
    set_status(app, failed->text, StatusMark::Error);
}

void repair_game_files(LauncherApp& app, std::span<const KnownGameFile> table) {
  const auto repaired = repair_game_files(game_setup(app), table);
  if (!repaired) return set_status(app, repaired.error(), StatusMark::Error);
  std::string news = "Game files put back as you added them.";
  if (*repaired) news += "\n" + **repaired;
  set_status(app, std::move(news), StatusMark::Fine);
}

void start_emulator(LauncherApp& app, EmulatorMode mode, std::span<const KnownGameFile> table) {
  const auto completed = complete_kept_copy(app.data_dir, table);
  if (!completed) return set_status(app, completed.error(), StatusMark::Error);
  auto started = start_emulator(game_setup(app), mode, table);
  if (!started) return set_status(app, started.error(), StatusMark::Error);
  // A handle left from an earlier run is let go without waiting for that process.
  app.game_process = std::move(started->child);
  std::string news = completed->value_or("");
  if (!news.empty()) news += "\n";
  if (const auto count = started->put_back.size(); count > 0)
    news += fill(count == 1 ? "Put back {} game file that was missing or changed.\n"
                            : "Put back {} game files that were missing or changed.\n",
                 {std::to_string(count)});
  news += mode == EmulatorMode::Play
              ? "Playing. Close the game window or leave the Hall to come back here."
              : "Setup is open: S saves, Esc closes it.";
  set_status(app, std::move(news), StatusMark::Fine);
}

void start_update_check(LauncherApp& app) {
  auto [sender, receiver] = UpdateCheckChannel::make();
  const auto started =
      start_thread(app.update_check_worker, app.wake,
                   std::bind_front(run_update_check, std::move(sender), app.settings.dos_version,
                                   release_public_key()));
  // Without a thread there is simply no check this time.
  if (!started)
    return append_update_log(app.data_dir,
                             {fill("The update check didn't start: {}", {started.error()})});
  app.update_check.emplace(std::move(receiver));
}

std::optional<Clock::time_point> next_server_check(const LauncherApp& app) {
  if (!app.server.next || app.server.running || app.game_process || app.view == View::Help)
    return std::nullopt;
  if (phone_value(app.settings.server) != app.server.address) return Clock::time_point();
  return app.server.next;
}

void install_hall_release(LauncherApp& app, const HallRelease& release) {
  const auto outcome =
      install_hall_release(release, DataFolder(app.data_dir).game(), app.settings, app.data_dir);
  if (!outcome) return set_status(app, outcome.error(), StatusMark::Error);
  set_status(app, *outcome, StatusMark::Fine);
}

void save_settings_change(LauncherApp& app, SettingsField changed) {
  const auto saved = save_settings(app.data_dir, app.settings, {changed});
  if (saved && saved->kept) {
    const SettingsReading& kept = *saved->kept;
    // Beside what the start-up or the last operation said, which must not be lost either.
    std::string text =
        fill(kept.record ? "Some of your settings couldn't be read ({}), so the launcher uses "
                           "its own for those. Your settings file is kept as {}."
                         : "Your settings file couldn't be read ({}), so the launcher uses its "
                           "own settings. Your file is kept as {}.",
             {*kept.trouble, lossy_utf8(unreadable_settings(app.data_dir).string())});
    if (!app.status.empty()) text = app.status + "\n" + text;
    set_status(app, std::move(text), StatusMark::Error);
  }
  if (saved || app.settings_failure_shown) {
    app.settings_failure_shown = !saved;
    return;
  }
  app.settings_failure_shown = true;
  set_status(app, fill("{}. Your changes last until the launcher closes.", {saved.error()}),
             StatusMark::Error);
}

void start_self_update(LauncherApp& app) {
  auto progress = std::make_shared<DownloadProgress>(0);
  auto [sender, receiver] = SelfUpdateChannel::make();
  const auto started =
      start_thread(app.self_update_worker, app.wake,
                   [sender = std::move(sender), offer = *app.launcher_offer,
                    data_dir = app.data_dir, progress](std::stop_token stop) mutable {
                     run_self_update(std::move(sender), std::move(offer), std::move(data_dir),
                                     std::move(progress), std::move(stop));
                   });
  if (!started) return report_update_failure(app, started.error());
  app.self_update = SelfUpdateJob{std::move(progress), std::move(receiver)};
  set_status(app, "", StatusMark::Fine);
}

void cancel_self_update(LauncherApp& app) {
  if (!app.self_update) return;
  app.self_update->cancelled = true;
  app.self_update_worker.request_stop();
}

void remove_everything(LauncherApp& app) {
  app.view = View::Main;
  // Only a working folder that could not be found at start-up leaves the path empty; it names
  // no folder, and "nothing there" must not pass for a removal.
  if (app.data_dir.empty())
    return set_status(app, "There is no data folder to remove.", StatusMark::Error);
  // The installed program goes after the rest and the menu entry last, so that a removal
  // that stops part way still leaves the player a way to start the launcher and try again.
  const LauncherNames names = launcher_names();
  Status removed = remove_names(app.data_dir, names.parts);
  if (removed) removed = remove_names(app.data_dir, names.program);
  if (!removed) return set_status(app, removed.error(), StatusMark::Error);
  remove_folder_if_empty(app.data_dir);
  remove_menu_entry(app.data_dir);
  app.close_requested = true;
}

void copy_support_report(LauncherApp& app, Shell& shell, std::span<const KnownGameFile> table) {
  WindowFacts window = shell.window_facts();
  std::optional<std::string> server_line;
  if (app.server.last) server_line = server_reach_text(*app.server.last);
  const std::string text =
      support_report({.game = game_setup(app),
                      .window = {.video_driver = std::move(window.video_driver),
                                 .screen_scale = std::move(window.screen_scale),
                                 .gl_renderer = std::move(window.gl_renderer),
                                 .gl_version = std::move(window.gl_version)},
                      .server_line = std::move(server_line),
                      .table = table});
  if (const auto copied = shell.put_on_clipboard(text); !copied)
    return set_status(app, fill("Couldn't copy the report: {}", {copied.error()}),
                      StatusMark::Error);
  set_status(app, "Report copied. Paste it wherever you ask for help.", StatusMark::Fine);
}

void open_with_desktop(const std::filesystem::path& path) {
  // Opening never reports anything, also when xdg-open is missing.
  (void)spawn_detached({.program = "xdg-open", .args = {path.string()}, .in = Stdio::null()});
}

void receive_background_work(LauncherApp& app, Clock::time_point now) {
  const bool game_was_running = app.game_process.has_value();
  poll_emulator(app);
  receive_update_check(app);
  place_pending_hall_release(app, game_was_running);
  receive_self_update(app);
  receive_chooser_answer(app);
  receive_server_check(app);
  check_server_when_due(app, now);
}

} // namespace vhm
