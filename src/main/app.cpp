#include "main/app_state.hpp"

#include <algorithm>
#include <array>
#include <imgui.h>
#include <utility>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "look/drawing.hpp"
#include "look/pixel_art.hpp"
#include "look/theme.hpp"
#include "main/home.hpp"
#include "main/operations.hpp"
#include "main/screens/main_screen.hpp"

namespace vhm {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where the emulator and the Hall files are, once the payload is unpacked and whole. A
// payload that had to be put back is said in the status line; a first unpack is not.
Result<EmulatorLocation> locate_emulator(LauncherApp& app, Result<UnpackedPayload> payload) {
  const auto unpacked = VHM_TRY(std::move(payload));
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
        fill("VHM_DOSBOX names {}, which is not a file. Point it at a DOSBox program, or unset it "
             "to use the launcher's own.",
             {lossy_utf8(location.executable.string())}));
  return location;
}

// Each thing the launcher waits for: one that ended in a frame changed what the window
// shows, whichever view is up, and another frame shows it settled.
std::array<bool, 6> awaited(const LauncherApp& app) {
  return {app.game_process.has_value(),   app.update_check.has_value(),
          app.self_update.has_value(),    app.chooser.has_value(),
          app.server.running.has_value(), app.pending_hall_release.has_value()};
}

void schedule_repaint(const LauncherApp& app, Shell& shell, const std::array<bool, 6>& before) {
  const auto after = awaited(app);
  bool ended = false;
  for (std::size_t i = 0; i < before.size(); ++i) ended = ended || (before[i] && !after[i]);
  if (ended) {
    shell.request_repaint_after(0ms);
    // What the job used (a download's buffers, its thread's heap) is free now.
    release_free_memory();
  }
  if (app.update_check || app.self_update) shell.request_repaint_after(200ms);
  if (app.game_process || app.self_update) shell.request_repaint_after(500ms);
  if (app.chooser) shell.request_repaint_after(100ms);
  if (const auto due = next_server_check(app))
    shell.request_repaint_after(std::max(Clock::duration(), *due - Clock::now()));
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

// Runs one step of the start-up with the status line kept: what the step says goes on a
// line of its own below what earlier steps said, so that no later news hides an earlier
// failure, and a failure among them keeps the status line red.
template <class Step>
void keeping_earlier_status(LauncherApp& app, Step step) {
  std::string earlier = std::exchange(app.status, {});
  const bool earlier_failed = std::exchange(app.status_is_error, false);
  step();
  if (!earlier.empty() && app.status != earlier)
    app.status = app.status.empty() ? std::move(earlier) : earlier + '\n' + app.status;
  app.status_is_error = app.status_is_error || earlier_failed;
}

} // namespace

PayloadCheck start_payload_check(const std::filesystem::path& data_dir) {
  // Where no thread can be made, the check runs when its result is taken.
  return std::async(std::launch::async | std::launch::deferred, unpack_carried_payload, data_dir);
}

LauncherApp create_launcher_app(const std::filesystem::path& data_dir,
                                const std::optional<std::filesystem::path>& argument, Wake wake,
                                PayloadCheck payload) {
  apply_look();

  LauncherApp app;
  app.data_dir = data_dir;
  app.wake = std::move(wake);
  const auto made = create_dirs(data_dir);
  if (!made)
    set_status(app, fill("Can't make {}: {}", {data_dir.string(), made.error()}),
               StatusMark::Error);
  remove_start_leftovers(data_dir);
  keeping_earlier_status(app, [&] {
    if (const auto installed = install_into_home(data_dir); !installed)
      set_status(app, fill("Couldn't add the menu entry: {}", {installed.error()}),
                 StatusMark::Error);
  });

  app.settings = load_settings(data_dir);
  if (is_newer(LAUNCHER_VERSION, app.settings.launcher_version))
    app.settings.launcher_version = LAUNCHER_VERSION;

  keeping_earlier_status(app, [&] {
    app.emulator =
        locate_emulator(app, payload.valid() ? payload.get() : unpack_carried_payload(data_dir));
  });

  // Without a data folder nothing can be saved, and the status line already says why.
  app.settings_failure_shown = !made;
  keeping_earlier_status(app, [&] { save_settings_change(app, SettingsField::LauncherVersion); });
  if (argument) keeping_earlier_status(app, [&] { add_game_copy(app, *argument); });
  return app;
}

void start_background_checks(LauncherApp& app) {
  start_update_check(app);
  app.server.next = Clock::now();
}

void update_frame(LauncherApp& app, Shell& shell) {
  const auto before = awaited(app);
  receive_background_work(app, Clock::now());
  schedule_repaint(app, shell, before);
  // Taken every frame: what was dropped while busy is not added later.
  if (const auto dropped = shell.take_dropped_files(); !dropped.empty() && !busy(app))
    add_game_copy(app, dropped.front());
  if (!app.hall_frames)
    app.hall_frames = load_hall_picture(shell, shell.input_time(), screen_scale());
  draw_main_screen(app, shell, busy(app));
  if (app.chooser) cover_while_choosing();
  if (app.close_requested) shell.close();
}

} // namespace vhm
