#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.hpp"

namespace vhm {

namespace {

// Its wait status once the process has ended, nothing while it runs (WNOHANG); the pid is
// forgotten once the process is reaped.
Result<std::optional<int>> reap(pid_t& pid, int options) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, options);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return std::unexpected(last_os_error());
  if (done == 0) return std::optional<int>();
  pid = -1;
  return std::optional<int>(status);
}

} // namespace

Result<std::optional<int>> Child::try_wait() { return reap(pid_, WNOHANG); }

Result<int> Child::wait() { return *VHM_TRY(reap(pid_, 0)); }

namespace {

// Everything the child needs, prepared before fork so that the child only makes
// async-signal-safe calls.
struct Prepared {
  std::string program;
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::string working_dir;
  bool has_working_dir = false;
};

Prepared prepare(const SpawnOptions& options) {
  Prepared p;
  p.program = options.program.string();
  p.storage.push_back(p.program);
  for (const auto& arg : options.args) p.storage.push_back(arg);
  for (auto& arg : p.storage) p.argv.push_back(arg.data());
  p.argv.push_back(nullptr);
  if (options.working_dir) {
    p.working_dir = options.working_dir->string();
    p.has_working_dir = true;
  }
  return p;
}

// Sends errno up the report pipe and ends the child.
[[noreturn]] void fail_in_child(int report_fd) {
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the child after fork: set up the streams and folder, then exec. On failure the
// errno goes up the pipe and the child exits.
[[noreturn]] void exec_child(const Prepared& p, const SpawnOptions& options, int null_fd,
                             int report_fd) {
  const auto fail = [report_fd] { fail_in_child(report_fd); };
  const Stdio* streams[3] = {&options.in, &options.out, &options.err};
  // Move every source descriptor above 2 first, so that a dup2 onto 0, 1 or 2 cannot
  // close a descriptor that a later stream still needs.
  int sources[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (streams[i]->kind == Stdio::Kind::File)
      sources[i] = ::fcntl(streams[i]->fd, F_DUPFD_CLOEXEC, 3);
    else if (streams[i]->kind == Stdio::Kind::Null)
      sources[i] = null_fd;
    if (streams[i]->kind != Stdio::Kind::Inherit && sources[i] < 0) fail();
  }
  for (int i = 0; i < 3; ++i)
    if (sources[i] >= 0 && ::dup2(sources[i], i) < 0) fail();
  if (p.has_working_dir && ::chdir(p.working_dir.c_str()) != 0) fail();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execvp(p.program.c_str(), p.argv.data());
  fail_in_child(report_fd);
}

// Whether the started program stays a child of the caller, or is handed to init (or the
// nearest subreaper), which reaps it when it ends.
enum class Detach { No, Yes };

// Forks and starts the program; gives the pid of the direct child, which for Detach::Yes
// has already been reaped. A failed exec is reported the same way in both cases.
Result<pid_t> start(const SpawnOptions& options, Detach detach) {
  const Prepared p = prepare(options);
  const UniqueFd null_fd = VHM_TRY(open_file("/dev/null", O_RDWR));
  auto [report_read, report_write] = VHM_TRY(make_pipe());

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_os_error());
  if (pid == 0) {
    if (detach == Detach::Yes) {
      // This middle process only starts the program and ends, so that the program is no
      // child of the caller's and leaves no zombie there.
      const pid_t program = ::fork();
      if (program < 0) fail_in_child(report_write.get());
      if (program > 0) ::_exit(0);
    }
    exec_child(p, options, null_fd.get(), report_write.get());
  }

  report_write.reset();
  // The pipe is close-on-exec: the program's exec closes it, a failed one sends its errno.
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  const bool failed = got == sizeof child_error;
  if (failed || detach == Detach::Yes) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  if (failed) return os_failure(child_error);
  return pid;
}

} // namespace

Result<Child> spawn_process(const SpawnOptions& options) {
  return Child(VHM_TRY(start(options, Detach::No)));
}

Status spawn_detached(const SpawnOptions& options) {
  VHM_TRY(start(options, Detach::Yes));
  return {};
}

} // namespace vhm
