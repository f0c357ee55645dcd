#pragma once
// The one application state (everything the screens show and the launcher waits for), its
// start-up and its per-frame work.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/settings.hpp"
#include "game/game_folder.hpp"
#include "game/payload.hpp"
#include "game/server_check.hpp"
#include "look/shell.hpp"
#include "main/chooser.hpp"
#include "platform/process.hpp"
#include "update/self_update.hpp"
#include "update/update_check.hpp"

namespace vhm {

struct SelfUpdateJob {
  std::shared_ptr<DownloadProgress> progress;
  SelfUpdateChannel::Receiver result;
  // Set by Cancel; the thread's answer is then shown as a cancel, not as a failure.
  bool cancelled = false;
};

// Asks the window for a frame, from any thread: how a background job says it has news.
using Wake = std::function<void()>;

// The checks of the game server, one at a time.
struct ServerWatch {
  std::optional<ServerCheckChannel::Receiver> running;
  std::optional<ServerReach> last;
  // What the last check asked: a server setting that names another server is checked at once.
  std::string address;
  // When the next check is due; never when nothing (a state made without start-up).
  std::optional<std::chrono::steady_clock::time_point> next;
};

// What the window shows: the main view, the removal question in its Advanced section, or
// the help pages.
enum class View { Main, ConfirmRemoval, Help };

struct LauncherApp {
  std::optional<UpdateCheckChannel::Receiver> update_check;
  std::optional<SelfUpdateJob> self_update;
  std::filesystem::path data_dir;
  Settings settings;
  std::string status;
  // The location, or the text saying why there is no emulator.
  Result<EmulatorLocation> emulator = std::unexpected(std::string());
  std::optional<HallPicture> hall_frames;
  std::optional<LauncherOffer> launcher_offer;
  std::optional<HallRelease> pending_hall_release;
  std::optional<Child> game_process;
  // The desktop's chooser while it is open; the window takes no other input meanwhile.
  std::optional<ChooserSession> chooser;
  bool status_is_error = false;
  View view = View::Main;
  // Set once a failed save of the settings is on the status line; cleared when one works.
  bool settings_failure_shown = false;
  // Set when the window should close at the end of this frame.
  bool close_requested = false;
  ServerWatch server;
  Wake wake;
  // The threads of the background jobs. Declared last so that they go first: the state
  // stops them and waits for them before anything else of it, and so before the program's
  // own clean-up at exit, which they must never outlive.
  std::jthread update_check_worker;
  std::jthread self_update_worker;
  std::jthread server_check_worker;
};

// How the status line shows its text: green for news, red for a failure.
enum class StatusMark { Fine, Error };

// The one way an operation reports: its news or its failure on the status line.
inline void set_status(LauncherApp& app, std::string text, StatusMark mark) {
  app.status = std::move(text);
  app.status_is_error = mark == StatusMark::Error;
}

// What the game operations work on, out of the state.
[[nodiscard]] inline GameSetup game_setup(LauncherApp& app) {
  return {app.data_dir, app.emulator, app.settings};
}

[[nodiscard]] inline bool busy(const LauncherApp& app) {
  return app.game_process.has_value() || app.self_update.has_value() || app.chooser.has_value();
}

// The check of the carried payload (its unpacking, on a first start) under way.
using PayloadCheck = std::future<Result<UnpackedPayload>>;

// Starts that check on a thread of its own. It writes nothing in the data folder but the
// payloads' folder and reads no environment variable, so it may run while the window is
// made and the data folder is prepared. The data folder's lock must be held.
[[nodiscard]] PayloadCheck start_payload_check(const std::filesystem::path& data_dir);

// Applies the look, prepares the data folder, installs into the home folder, loads the
// settings, checks the payload (unless a check started in advance is given) and adds the
// path argument. The background jobs call wake when they have news.
[[nodiscard]] LauncherApp create_launcher_app(const std::filesystem::path& data_dir,
                                              const std::optional<std::filesystem::path>& argument,
                                              Wake wake = {}, PayloadCheck payload = {});

// Starts the update check and schedules the first check of the game server. The window
// calls it once its first frame is up: their threads would slow that frame's drawing, and
// nothing on it waits for them.
void start_background_checks(LauncherApp& app);

// Polls the emulator and the background work, takes dropped files and draws the screen.
// Call between ImGui::NewFrame and ImGui::Render.
void update_frame(LauncherApp& app, Shell& shell);

} // namespace vhm
