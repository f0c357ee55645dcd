#include "main/app.hpp"

#include <imgui.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "game/emulator.hpp"
#include "game/known_files.hpp"
#include "game/payload.hpp"
#include "look/drawing.hpp"
#include "look/pixel_art.hpp"
#include "look/theme.hpp"
#include "main/home.hpp"
#include "main/operations.hpp"
#include "main/screens/main_screen.hpp"
#include "main/single_instance.hpp"

namespace vhm {

namespace {

using namespace std::chrono_literals;

// Where the emulator and the Hall files are, once the payload is unpacked and whole. A
// payload that had to be put back is said in the status line; a first unpack is not.
Result<EmulatorLocation> locate_emulator(LauncherApp& app) {
  const auto unpacked = VHM_TRY(unpack_carried_payload(app.data_dir));
  if (unpacked.state == PayloadState::Repaired)
    set_status(app, "Some of the launcher's own files were missing or damaged; they are back.",
               StatusMark::Fine);
  const auto named = env_var("VHM_DOSBOX");
  EmulatorLocation location{
      .executable = named.value_or((unpacked.folder / "dosbox" / "dosbox").string()),
      .hall_files = env_var("VHM_FILES").value_or((unpacked.folder / "files").string()),
  };
  if (named && !is_file(location.executable))
    return std::unexpected(
        fill("VHM_DOSBOX names {}, which is not a file. Point it at a DOSBox program, or unset "
             "it to use the launcher's own.",
             {lossy_utf8(location.executable.string())}));
  return location;
}

void poll_emulator(LauncherApp& app) {
  if (!app.game_process) return;
  const auto ended = app.game_process->try_wait();
  if (!ended) {
    app.game_process.reset();
    set_status(app, ended.error(), StatusMark::Error);
    return;
  }
  if (!*ended) return;
  app.game_process.reset();
  if (const auto outcome = emulator_outcome(app.data_dir, **ended); !outcome)
    set_status(app, outcome.error(), StatusMark::Error);
  else
    set_status(app, "Game closed. Farewell - may your road be safe.", StatusMark::Fine);
}

void receive_update_check(LauncherApp& app) {
  if (!app.update_check) return;
  auto result = app.update_check->try_receive();
  if (!result) return;
  app.update_check.reset();
  if (!result->errors.empty()) append_update_log(app.data_dir, result->errors);
  app.launcher_offer = std::move(result->launcher_offer);
  if (result->hall_release) app.pending_hall_release = std::move(result->hall_release);
}

// A release goes in only in a frame that began with no game running, so the frame that
// sees the game end shows its farewell before the release reports its version.
void place_pending_hall_release(LauncherApp& app, bool game_was_running) {
  if (game_was_running || app.game_process || !has_original_copy(app.data_dir) ||
      !app.pending_hall_release)
    return;
  const HallRelease release = std::move(*app.pending_hall_release);
  app.pending_hall_release.reset();
  install_hall_release(app, release);
}

void receive_self_update(LauncherApp& app, Shell& shell) {
  if (!app.self_update) return;
  auto result = app.self_update->result.try_receive();
  if (!result) return;
  const bool cancelled = app.self_update->cancelled;
  app.self_update.reset();
  if (!*result && cancelled) {
    set_status(app, "The launcher update is cancelled; nothing was changed.", StatusMark::Fine);
    return;
  }
  if (!*result) {
    set_status(app, fill("The update didn't work: {}", {result->error()}), StatusMark::Error);
    return;
  }
  // The new launcher takes the data folder over as soon as it starts; this one writes
  // nothing more.
  release_data_folder();
  const auto started = spawn_detached({.program = **result});
  if (!started) {
    // Still the one writer, unless another launcher started in between.
    if (claim_data_folder(app.data_dir) != Claim::Own)
      set_status(app, "The update didn't work, and another launcher has the data folder now.",
                 StatusMark::Error);
    else
      set_status(app, fill("The update didn't work: {}", {started.error()}), StatusMark::Error);
    return;
  }
  shell.close();
}

void schedule_repaint(const LauncherApp& app, Shell& shell) {
  if (app.update_check || app.self_update) shell.request_repaint_after(200ms);
  if (app.game_process || app.self_update) shell.request_repaint_after(500ms);
  if (app.chooser) shell.request_repaint_after(100ms);
}

void take_dropped_files(LauncherApp& app, Shell& shell) {
  const auto dropped = shell.take_dropped_files();
  if (dropped.empty() || busy(app)) return;
  add_game_copy(app, dropped.front());
}

// An empty, see-through window over the whole screen while a chooser is open: the pointer
// reaches nothing below it, so the controls that stay enabled while busy (Help, the picture
// and server settings, the removal's answers) take no input either.
void cover_while_choosing() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::Begin("##choosing", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
  ImGui::End();
}

} // namespace

LauncherApp create_launcher_app(Shell&, const std::filesystem::path& data_dir,
                                const std::optional<std::filesystem::path>& argument) {
  apply_look();

  LauncherApp app;
  app.data_dir = data_dir;
  bool data_dir_failed = false;
  if (const auto made = create_dirs(data_dir); !made) {
    data_dir_failed = true;
    set_status(app, fill("Can't make {}: {}", {data_dir.string(), made.error()}),
               StatusMark::Error);
  }
  (void)remove_tree(DataFolder(data_dir).update_staging());
  remove_leftover_temporaries(data_dir);
  if (const auto problem = install_into_home(data_dir))
    set_status(app, fill("Couldn't add the menu entry: {}", {*problem}),
               data_dir_failed ? StatusMark::Error : StatusMark::Fine);

  app.settings = load_settings(data_dir);
  if (is_newer(LAUNCHER_VERSION, app.settings.launcher_version))
    app.settings.launcher_version = LAUNCHER_VERSION;

  app.emulator = locate_emulator(app);

  auto [sender, receiver] = UpdateCheckChannel::make();
  try {
    app.update_check_worker =
        std::jthread([sender = std::move(sender),
                      version = app.settings.dos_version](std::stop_token stop) mutable {
          run_update_check(std::move(sender), std::move(version), release_public_key(),
                           std::move(stop));
        });
    app.update_check.emplace(std::move(receiver));
  } catch (const std::system_error& error) {
    // Without a thread there is simply no check this time.
    append_update_log(data_dir,
                      {fill("The update check didn't start: {}", {os_error_text(error.code())})});
  }

  // Without a data folder nothing can be saved, and the status line already says why.
  app.settings_failure_shown = data_dir_failed;
  save_settings_change(app, SettingsField::LauncherVersion);
  if (argument) add_game_copy(app, *argument);
  return app;
}

void update_frame(LauncherApp& app, Shell& shell) {
  const bool game_was_running = app.game_process.has_value();
  poll_emulator(app);
  receive_update_check(app);
  place_pending_hall_release(app, game_was_running);
  receive_self_update(app, shell);
  receive_chooser_answer(app);
  schedule_repaint(app, shell);
  take_dropped_files(app, shell);
  if (!app.hall_frames)
    app.hall_frames = load_hall_picture(shell, shell.input_time(), screen_scale());
  draw_main_screen(app, shell, busy(app));
  if (app.chooser) cover_while_choosing();
  if (app.close_requested) shell.close();
}

} // namespace vhm
