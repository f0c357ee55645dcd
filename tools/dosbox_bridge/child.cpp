#include "child.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vhm::bridge {

namespace {

// DOSBox 0.74 reports a fatal start-up error with this line and still exits with 0.
constexpr std::string_view FATAL_MARK = "Exit to error:";

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t forwarded_signal = 0;

// A signal meant for the emulator goes on to it; we end when it does.
void forward_signal(int sig) {
  forwarded_signal = sig;
  if (child_pid > 0) ::kill(child_pid, sig);
}

[[noreturn]] void end_by_signal(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> result;
  for (const std::string& arg : argv) result.push_back(const_cast<char*>(arg.c_str()));
  result.push_back(nullptr);
  return result;
}

// In a child that has just been forked: die with the parent, which is the only process the
// launcher knows of. Ends the child at once if the parent is already gone.
void die_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) std::_Exit(1);
}

[[noreturn]] void exec_or_die(const fs::path& program, const std::vector<std::string>& argv) {
  auto args = c_argv(argv);
  ::execv(program.c_str(), args.data());
  const std::string text =
      "dosbox bridge: can't start " + program.string() + ": " + std::strerror(errno) + "\n";
  write_all(STDERR_FILENO, text);
  std::_Exit(127);
}

} // namespace

int fail(const std::string& text) {
  write_all(STDERR_FILENO, "dosbox bridge: " + text + "\n");
  return 1;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t done = ::write(fd, data.data(), data.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(done));
  }
}

std::optional<fs::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / name;
      struct stat info;
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0 && fs::canonical(candidate, ec) != self)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Answer ask(const fs::path& program, const std::vector<std::string>& args,
           std::chrono::milliseconds limit) {
  constexpr std::size_t MAX_OUTPUT = 64 * 1024;
  Answer answer;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    answer.failure = std::string("can't be asked: ") + std::strerror(errno);
    return answer;
  }
  std::vector<std::string> argv{program.filename().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    answer.failure = std::string("can't be asked: ") + std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return answer;
  }
  if (pid == 0) {
    die_with_parent(parent);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    auto c_args = c_argv(argv);
    ::execv(program.c_str(), c_args.data());
    std::_Exit(127);
  }
  ::close(out[1]);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool in_time = true;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      in_time = false;
      break;
    }
    pollfd wait{.fd = out[0], .events = POLLIN, .revents = 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      in_time = false;
      break;
    }
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.output.append(
        buffer, std::min(static_cast<std::size_t>(got), MAX_OUTPUT - answer.output.size()));
  }
  ::close(out[0]);

  // A program that closed its output may still take its time to end.
  int status = 0;
  while (in_time) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      answer.failure = std::string("waitpid: ") + std::strerror(errno);
      return answer;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      in_time = false;
    else
      ::usleep(5000);
  }
  if (!in_time) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    const auto ms = limit.count();
    answer.failure = "no answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                                           : std::to_string(ms) + " ms");
    return answer;
  }
  answer.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFEXITED(status))
    answer.failure = answer.succeeded ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  else
    answer.failure = "killed by signal " + std::to_string(WTERMSIG(status));
  return answer;
}

void run_as_child(const fs::path& program, const std::vector<std::string>& argv,
                  bool watch_fatal_line) {
  int out_pipe[2] = {-1, -1};
  if (watch_fatal_line && ::pipe2(out_pipe, O_CLOEXEC) != 0)
    std::exit(fail(std::string("pipe: ") + std::strerror(errno)));

  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::sigaction(sig, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) std::exit(fail(std::string("fork: ") + std::strerror(errno)));
  if (pid == 0) {
    die_with_parent(parent);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) std::signal(sig, SIG_DFL);
    if (watch_fatal_line) {
      ::dup2(out_pipe[1], STDOUT_FILENO);
      ::dup2(out_pipe[1], STDERR_FILENO);
    }
    exec_or_die(program, argv);
  }
  child_pid = pid;
  if (forwarded_signal != 0) ::kill(pid, forwarded_signal);

  // Pass the output through and watch for the fatal-error line. Only the start of each
  // line matters, so no more than the mark's length of a line is kept.
  bool fatal = false;
  if (watch_fatal_line) {
    ::close(out_pipe[1]);
    std::string line_start;
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (got == 0) break;
      write_all(STDOUT_FILENO, std::string_view(buffer, static_cast<std::size_t>(got)));
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\n') {
          line_start.clear();
        } else if (line_start.size() < FATAL_MARK.size()) {
          line_start += buffer[i];
          if (line_start == FATAL_MARK) fatal = true;
        }
      }
    }
    ::close(out_pipe[0]);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) std::exit(fail(std::string("waitpid: ") + std::strerror(errno)));
  }
  if (WIFSIGNALED(status)) end_by_signal(WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  if (code != 0) std::exit(code);
  if (fatal) std::exit(1);
  // DOSBox 0.74 ends with 0 on SIGTERM; a run that was stopped is still no clean end.
  if (forwarded_signal != 0) end_by_signal(forwarded_signal);
  std::exit(0);
}

} // namespace vhm::bridge
