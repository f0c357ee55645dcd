#pragma once
// The one application state: everything the screens show and the launcher waits for.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "look/hall_picture_data.hpp"
#include "main/settings.hpp"
#include "platform/process.hpp"
#include "update/self_update.hpp"
#include "update/update_check.hpp"

namespace vhm {

// Where the emulator and the carried Hall files lie.
struct EmulatorLocation {
  std::filesystem::path executable;
  std::filesystem::path hall_files;
};

struct SelfUpdateJob {
  std::shared_ptr<DownloadProgress> progress;
  SelfUpdateChannel::Receiver result;
};

struct LauncherApp {
  std::optional<UpdateCheckChannel::Receiver> update_check;
  std::optional<SelfUpdateJob> self_update;
  std::filesystem::path data_dir;
  Settings settings;
  std::string status;
  // The location, or the text saying why there is no emulator.
  std::expected<EmulatorLocation, std::string> emulator = std::unexpected(std::string());
  std::optional<HallPicture> hall_frames;
  std::optional<LauncherOffer> launcher_offer;
  std::optional<HallRelease> pending_hall_release;
  std::optional<Child> game_process;
  bool status_is_error = false;
  bool confirm_removal = false;
  bool show_help = false;
  // Set when the window should close at the end of this frame.
  bool close_requested = false;
  // The threads of the background jobs. Declared last so that they go first: the state
  // stops them and waits for them before anything else of it, and so before the program's
  // own clean-up at exit, which they must never outlive.
  std::jthread update_check_worker;
  std::jthread self_update_worker;
};

inline void set_status(LauncherApp& app, std::string text, bool is_error) {
  app.status = std::move(text);
  app.status_is_error = is_error;
}

[[nodiscard]] inline bool busy(const LauncherApp& app) {
  return app.game_process.has_value() || app.self_update.has_value();
}

} // namespace vhm
