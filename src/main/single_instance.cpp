#include "main/single_instance.hpp"

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/instance_lock.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view SHOW_REQUEST = "show";
constexpr std::string_view SHOWN_ANSWER = "shown";
// The holder answers from a thread of its own, also while its window is busy, from the
// moment its window is made; a request made earlier waits on the socket until then. The
// time allows for a loaded machine.
constexpr auto ANSWER_WAIT = 5000ms;
constexpr auto REQUEST_WAIT = 1000ms;
// The holder makes its socket right after it takes the lock: a launcher started at the same
// moment can find the lock taken and no socket yet, and tries again for this long.
constexpr auto CONNECT_WAIT = 1000ms;
constexpr auto CONNECT_RETRY = 10ms;

// Held for the process's life; the system drops the lock when the process ends, however
// it ends. The lock belongs to the process, not to a window, so it lives here.
class Holder {
public:
  ~Holder() { release(); }

  // Takes the lock as this process's, with the socket requests come to when it has one.
  void hold(UniqueFd lock, Result<UniqueFd> listener) {
    lock_ = std::move(lock);
    if (listener) listener_ = std::move(*listener);
  }

  // Serves the requests on the socket from now on, calling on_request for each.
  void serve_with(std::function<void()> on_request) {
    {
      const std::scoped_lock guard(mutex_);
      on_request_ = std::move(on_request);
    }
    if (server_.joinable() || !listener_.valid()) return;
    try {
      // The listener outlives the thread: release() joins the thread before closing it.
      server_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    } catch (const std::system_error&) {
      // Without the thread a second launcher finds no answer and says the launcher is open.
    }
  }

  // Ends the thread, which waits for connections without a time limit, then lets the
  // socket and the lock go.
  void release() {
    if (server_.joinable()) {
      server_.request_stop();
      // Wakes the thread's wait for a connection.
      (void)::shutdown(listener_.get(), SHUT_RDWR);
      server_.join();
    }
    listener_.reset();
    lock_.reset();
  }

private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const auto connection = accept_within(listener_, 24h);
      if (!connection) break;
      if (*connection) answer(**connection);
    }
  }

  void answer(const UniqueFd& connection) {
    const auto from = peer_uid(connection);
    if (!from || *from != ::getuid()) return;
    const auto request = read_line_within(connection, 64, REQUEST_WAIT);
    if (!request || *request != SHOW_REQUEST) return;
    std::function<void()> on_request;
    {
      const std::scoped_lock guard(mutex_);
      on_request = on_request_;
    }
    if (on_request) on_request();
    (void)write_all(connection, std::string(SHOWN_ANSWER) + "\n");
  }

  UniqueFd lock_;
  UniqueFd listener_;
  std::mutex mutex_;
  std::function<void()> on_request_; // guarded by mutex_
  std::jthread server_;
};

Holder& holder() {
  static Holder instance;
  return instance;
}

bool ask_to_show(const std::string& name) {
  if (name.empty()) return false;
  const auto until = std::chrono::steady_clock::now() + CONNECT_WAIT;
  auto connection = connect_abstract(name);
  while (!connection && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(CONNECT_RETRY);
    connection = connect_abstract(name);
  }
  if (!connection) return false;
  // Anyone on the machine can bind a name in this namespace: only our own user's launcher
  // is asked.
  const auto owner = peer_uid(*connection);
  if (!owner || *owner != ::getuid()) return false;
  if (!write_all(*connection, std::string(SHOW_REQUEST) + "\n")) return false;
  const auto answer = read_line_within(*connection, 64, ANSWER_WAIT);
  return answer && *answer == SHOWN_ANSWER;
}

} // namespace

std::string show_socket_name(const UniqueFd& lock) {
  const auto identity = file_identity(lock);
  if (!identity) return {};
  return fill("{}/{}/{}", {APP_ID, std::to_string(::getuid()), *identity});
}

bool hand_off_to_installed(const fs::path& data_dir, const std::vector<std::string>& args) {
  const auto exe = current_exe();
  if (!exe) return false;
  const auto running = resolve_path(*exe);
  if (!running) return false;
  const fs::path installed = DataFolder(data_dir).program();
  const auto installed_resolved = resolve_path(installed);
  if (installed_resolved && *installed_resolved == *running) return false;
  if (!is_file(installed)) return false;
  const Settings settings = load_settings(data_dir);
  if (!is_newer(settings.launcher_version, LAUNCHER_VERSION)) return false;
  // A bare file name would be looked up on the search path.
  const fs::path program = installed.has_parent_path() ? installed : fs::path(".") / installed;
  return spawn_detached({.program = program, .args = args}).has_value();
}

Claim claim_data_folder(const fs::path& data_dir) {
  // Without its folder or a file system that locks, the launcher still runs; its window
  // then says what it could not write.
  if (!create_dirs(data_dir)) return Claim::Own;
  auto locked = try_lock_file(DataFolder(data_dir).lock());
  if (!locked) return Claim::Own;
  if (!*locked) {
    // The holder's lock file is the same file: its identity names the holder's socket.
    const auto opened = open_file(DataFolder(data_dir).lock(), O_RDONLY | O_NOFOLLOW);
    const bool shown = opened && ask_to_show(show_socket_name(*opened));
    return shown ? Claim::OtherShown : Claim::OtherNotReached;
  }
  // A second launcher that cannot reach this one says so itself.
  auto listener = listen_abstract(show_socket_name(**locked));
  holder().hold(std::move(**locked), std::move(listener));
  return Claim::Own;
}

void serve_show_requests(std::function<void()> on_request) {
  holder().serve_with(std::move(on_request));
}

void release_data_folder() { holder().release(); }

std::string already_open_text(const fs::path& data_dir) {
  return fill("Vardenholm Relumen is already open for the data folder {}, but its window "
              "did not come forward. Look for it among your windows, or close it and start "
              "again.",
              {lossy_utf8(data_dir.string())});
}

} // namespace vhm
