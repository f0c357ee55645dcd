#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <ranges>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.hpp"

namespace vhm {

namespace {

// Its wait status once the process has ended, nothing while it runs (WNOHANG); the pid is
// forgotten once the process is reaped.
Result<std::optional<int>> reap(pid_t& pid, int options) {
  int status = 0;
  const pid_t done = retrying([&] { return ::waitpid(pid, &status, options); });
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
  std::optional<std::string> working_dir;
  bool killed_with_parent = false;
  pid_t parent = -1;
};

Prepared prepare(const SpawnOptions& options) {
  Prepared p{.program = options.program.string(),
             .killed_with_parent = options.parent_death == ParentDeath::ChildKilled,
             .parent = ::getpid()};
  if (options.working_dir) p.working_dir = options.working_dir->string();
  p.storage.push_back(options.name.value_or(p.program));
  p.storage.insert(p.storage.end(), options.args.begin(), options.args.end());
  for (auto& arg : p.storage) p.argv.push_back(arg.data());
  p.argv.push_back(nullptr);
  return p;
}

// Sends errno up the report pipe and ends the child.
[[noreturn]] void fail_in_child(int report_fd) {
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Sets up the streams and folder, then execs; gives the errno of the step that failed.
// Only async-signal-safe calls, as it runs in the child after fork.
int exec_prepared(const Prepared& p, const SpawnOptions& options, int null_fd) {
  const Stdio* streams[3] = {&options.in, &options.out, &options.err};
  // Move every source descriptor above 2 first, so that a dup2 onto 0, 1 or 2 cannot
  // close a descriptor that a later stream still needs.
  int sources[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (streams[i]->kind == Stdio::Kind::File)
      sources[i] = ::fcntl(streams[i]->fd, F_DUPFD_CLOEXEC, 3);
    else if (streams[i]->kind == Stdio::Kind::Null)
      sources[i] = null_fd;
    if (streams[i]->kind != Stdio::Kind::Inherit && sources[i] < 0) return errno;
  }
  for (int i = 0; i < 3; ++i)
    if (sources[i] >= 0 && ::dup2(sources[i], i) < 0) return errno;
  if (p.working_dir && ::chdir(p.working_dir->c_str()) != 0) return errno;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execvp(p.program.c_str(), p.argv.data());
  return errno;
}

// Runs in the child after fork: on failure the errno goes up the pipe and the child exits.
[[noreturn]] void exec_child(const Prepared& p, const SpawnOptions& options, int null_fd,
                             int report_fd) {
  if (p.killed_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the request: then nobody is left to end this one.
    if (::getppid() != p.parent) ::_exit(1);
  }
  errno = exec_prepared(p, options, null_fd);
  fail_in_child(report_fd);
}

// Whether the started program stays a child of the caller, or is handed to init (or the
// nearest subreaper), which reaps it when it ends.
enum class Detach { No, Yes };

// Forks and starts the program; gives the pid of the direct child, which for Detach::Yes
// has already been reaped. A failed exec is reported the same way in both cases.
Result<pid_t> start(const SpawnOptions& options, Detach detach) {
  Prepared p = prepare(options);
  if (detach == Detach::Yes) p.killed_with_parent = false;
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
  const ssize_t got =
      retrying([&] { return ::read(report_read.get(), &child_error, sizeof child_error); });
  const bool failed = got == sizeof child_error;
  if (failed || detach == Detach::Yes) (void)retrying([pid] { return ::waitpid(pid, nullptr, 0); });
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

Result<Finished> run_with_limit(SpawnOptions options, std::chrono::milliseconds limit,
                                std::size_t max_output) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  const auto left = [deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  auto [out, out_for_child] = VHM_TRY(make_pipe());
  options.out = Stdio::file(out_for_child.get());
  Child child = VHM_TRY(spawn_process(options));
  out_for_child.reset();

  Finished finished;
  bool reading = true;
  while (reading && left() > 0) {
    pollfd wait{.fd = out.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const auto got = read_some(out, 4096);
    reading = got && !got->empty();
    if (reading) finished.output += got->substr(0, max_output - finished.output.size());
  }
  // A program that closed its output may still take its time to end.
  while (!reading) {
    finished.status = VHM_TRY(child.try_wait());
    if (finished.status || left() <= 0) break;
    ::usleep(5000);
  }
  if (!finished.status) {
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
  }
  return finished;
}

std::string exec_in_place(const SpawnOptions& options) {
  const Prepared p = prepare(options);
  const auto null_fd = open_file("/dev/null", O_RDWR);
  if (!null_fd) return null_fd.error();
  return os_error_text(exec_prepared(p, options, null_fd->get()));
}

Result<UniqueFd> inherited_memory_file(const char* name, std::string_view bytes) {
  UniqueFd fd(::memfd_create(name, 0));
  VHM_TRY(os_status(fd.valid()));
  VHM_TRY(write_all(fd, bytes));
  return fd;
}

bool is_executable_file(const std::filesystem::path& path) {
  return is_file(path) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  const std::filesystem::path& except) {
  const std::string path = env_var("PATH").value_or("");
  const auto skipped = resolve_path(except);
  for (const auto entry : std::views::split(path, ':')) {
    const std::string folder(entry.begin(), entry.end());
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (is_executable_file(candidate) && !(skipped && resolve_path(candidate) == skipped))
      return candidate;
  }
  return std::nullopt;
}

} // namespace vhm
