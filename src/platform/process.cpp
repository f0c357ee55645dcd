#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// The argument vector, built before fork so that the child only makes async-signal-safe
// calls: the texts, and the pointers to them that execvp takes.
struct Arguments {
  std::vector<std::string> texts;
  std::vector<char*> argv;
};

Arguments arguments(const SpawnOptions& options) {
  Arguments a{.texts = {options.name.value_or(options.program.string())}};
  a.texts.insert(a.texts.end(), options.args.begin(), options.args.end());
  for (auto& arg : a.texts) a.argv.push_back(arg.data());
  a.argv.push_back(nullptr);
  return a;
}

// Sends errno up the report pipe and ends the child.
[[noreturn]] void fail_in_child(int report_fd) {
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Sets up the streams and folder, then execs; gives the errno of the step that failed.
// Only async-signal-safe calls, as it runs in the child after fork.
int exec_prepared(const Arguments& a, const SpawnOptions& options, int null_fd) {
  const Stdio* streams[3] = {&options.in, &options.out, &options.err};
  // Move every source descriptor above 2 first, so that a dup2 onto 0, 1 or 2 cannot
  // close a descriptor that a later stream still needs.
  int sources[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (streams[i]->kind == Stdio::Kind::Inherit) continue;
    sources[i] = streams[i]->kind == Stdio::Kind::Null
                     ? null_fd
                     : ::fcntl(streams[i]->fd, F_DUPFD_CLOEXEC, 3);
    if (sources[i] < 0) return errno;
  }
  for (int i = 0; i < 3; ++i)
    if (sources[i] >= 0 && ::dup2(sources[i], i) < 0) return errno;
  if (options.working_dir && ::chdir(options.working_dir->c_str()) != 0) return errno;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execvp(options.program.c_str(), a.argv.data());
  return errno;
}

// Whether the started program stays a child of the caller, or is handed to init (or the
// nearest subreaper), which reaps it when it ends.
enum class Detach { No, Yes };

// Forks and starts the program; gives the pid of the direct child, which for Detach::Yes
// has already been reaped. A failed exec is reported the same way in both cases.
Result<pid_t> start(const SpawnOptions& options, Detach detach) {
  const Arguments a = arguments(options);
  const bool killed_with_parent =
      detach == Detach::No && options.parent_death == ParentDeath::ChildKilled;
  const pid_t parent = ::getpid();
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
    if (killed_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have ended before the request: then nobody is left to end this one.
      if (::getppid() != parent) ::_exit(1);
    }
    errno = exec_prepared(a, options, null_fd.get());
    fail_in_child(report_write.get());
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

Result<std::optional<int>> Child::try_wait() { return reap(pid_, WNOHANG); }

Result<int> Child::wait() { return *VHM_TRY(reap(pid_, 0)); }

Result<Child> spawn_process(const SpawnOptions& options) {
  return Child(VHM_TRY(start(options, Detach::No)));
}

Status spawn_detached(const SpawnOptions& options) {
  VHM_TRY(start(options, Detach::Yes));
  return {};
}

Result<Finished> run_with_limit(SpawnOptions options, std::chrono::milliseconds limit,
                                std::size_t max_output) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto [out, out_for_child] = VHM_TRY(make_pipe());
  options.out = Stdio::file(out_for_child.get());
  Child child = VHM_TRY(spawn_process(options));
  out_for_child.reset();

  Finished finished;
  bool reading = true;
  // A failed wait ends the reading as running out of time does.
  while (reading && wait_readable(out, deadline).value_or(false)) {
    const auto got = read_some(out, 4096);
    reading = got && !got->empty();
    if (reading) finished.output += got->substr(0, max_output - finished.output.size());
  }
  // A program that closed its output may still take its time to end.
  while (!reading) {
    finished.status = VHM_TRY(child.try_wait());
    if (finished.status || std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(5000);
  }
  if (!finished.status) {
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
  }
  return finished;
}

std::string exec_in_place(const SpawnOptions& options) {
  const Arguments a = arguments(options);
  const auto null_fd = open_file("/dev/null", O_RDWR);
  if (!null_fd) return null_fd.error();
  return os_error_text(exec_prepared(a, options, null_fd->get()));
}

Result<UniqueFd> inherited_memory_file(const char* name, std::string_view bytes) {
  UniqueFd fd(::memfd_create(name, 0));
  VHM_TRY(os_status(fd.valid()));
  VHM_TRY(write_all(fd, bytes));
  return fd;
}

bool is_executable_file(const fs::path& path) {
  return is_file(path) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view name, const fs::path& except) {
  const std::string path = env_var("PATH").value_or("");
  const auto skipped = resolve_path(except);
  for (const auto entry : std::views::split(path, ':')) {
    const std::string folder(entry.begin(), entry.end());
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / name;
    if (is_executable_file(candidate) && !(skipped && resolve_path(candidate) == skipped))
      return candidate;
  }
  return std::nullopt;
}

} // namespace vhm
