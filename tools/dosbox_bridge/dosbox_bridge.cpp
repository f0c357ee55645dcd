// The emulator bridge: carried as dosbox/dosbox when the build has no DOSBox Staging of
// its own. It takes the launcher's command line
//
//   --noprimaryconf --nolocalconf --conf FILE --set startup_verbosity=quiet
//
// and runs whichever emulator this computer has:
//   - dosbox-staging on the search path: started in our place with the same arguments;
//   - else dosbox on the search path (Debian's DOSBox 0.74): the configuration is
//     translated to its keys and it runs as our child; its output passes through to our
//     standard output, and its exit status becomes ours;
//   - else a message on standard error and exit status 1.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "translate.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* NO_EMULATOR =
    "No DOS emulator found: install DOSBox Staging, or Debian's dosbox package.\n";
// DOSBox 0.74 reports a fatal start-up error with this line and still exits with 0.
constexpr std::string_view FATAL_MARK = "Exit to error:";

int fail(const std::string& text) {
  const std::string line = "dosbox bridge: " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

// The first executable file of that name on the search path, leaving out this very
// program so that a bridge found on the path never starts itself.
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

// The configuration file named by the launcher's command line, or why there is none.
struct Arguments {
  std::string conf;
  std::string error;
};

Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--noprimaryconf" || arg == "--nolocalconf") {
      // DOSBox 0.74 reads no other configuration once it is given one with -conf.
    } else if (arg == "--conf" && i + 1 < args.size() && parsed.conf.empty()) {
      parsed.conf = args[++i];
    } else if (arg == "--set" && i + 1 < args.size() &&
               args[i + 1].starts_with("startup_verbosity=")) {
      ++i; // DOSBox 0.74 has no such setting.
    } else {
      parsed.error = "unsupported argument: " + arg;
      return parsed;
    }
  }
  if (parsed.conf.empty()) parsed.error = "no --conf file given";
  return parsed;
}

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

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return; // Nobody reads our output any more; the emulator runs on regardless.
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

int run_classic(const fs::path& dosbox, const std::vector<std::string>& args) {
  const Arguments parsed = parse_arguments(args);
  if (!parsed.error.empty()) return fail(parsed.error);

  // DOSBox 0.74 falls back to another configuration and waits at its prompt when the
  // file is missing, so a missing file must end the run here.
  std::ifstream in(parsed.conf, std::ios::binary);
  if (!in) return fail("can't read the configuration " + parsed.conf + ": " + std::strerror(errno));
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("can't read the configuration " + parsed.conf);
  const std::string translated = vhm::bridge::translate_config(source);

  // The translation lives in memory only; the emulator opens it through /dev/fd.
  const int conf_fd = ::memfd_create("vhm-dosbox.conf", 0);
  if (conf_fd < 0) return fail(std::string("memfd_create: ") + std::strerror(errno));
  write_all(conf_fd, translated.data(), translated.size());
  const std::string conf_path = "/dev/fd/" + std::to_string(conf_fd);

  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::sigaction(sig, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The emulator must not outlive the bridge: the launcher only knows the bridge.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(1);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) std::signal(sig, SIG_DFL);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(out_pipe[1], STDERR_FILENO);
    const std::string program = dosbox.string();
    const char* argv[] = {"dosbox", "-conf", conf_path.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    const std::string text =
        "dosbox bridge: can't start " + program + ": " + std::strerror(errno) + "\n";
    write_all(STDERR_FILENO, text.data(), text.size());
    std::_Exit(127);
  }
  child_pid = pid;
  if (forwarded_signal != 0) ::kill(pid, forwarded_signal);
  ::close(out_pipe[1]);
  ::close(conf_fd);

  // Pass the output through and watch for the fatal-error line. Only the start of each
  // line matters, so no more than the mark's length of a line is kept.
  bool fatal = false;
  std::string line_start;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    write_all(STDOUT_FILENO, buffer, static_cast<std::size_t>(got));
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

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFSIGNALED(status)) end_by_signal(WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  if (code != 0) return code;
  if (fatal) return 1;
  // DOSBox 0.74 ends with 0 on SIGTERM; a run that was stopped is still no clean end.
  if (forwarded_signal != 0) end_by_signal(forwarded_signal);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);

  if (const auto staging = find_on_path("dosbox-staging")) {
    std::vector<char*> argv_staging{const_cast<char*>("dosbox-staging")};
    for (int i = 1; i < argc; ++i) argv_staging.push_back(argv[i]);
    argv_staging.push_back(nullptr);
    ::execv(staging->c_str(), argv_staging.data());
    return fail("can't start " + staging->string() + ": " + std::strerror(errno));
  }
  if (const auto dosbox = find_on_path("dosbox")) return run_classic(*dosbox, args);

  write_all(STDERR_FILENO, NO_EMULATOR, std::strlen(NO_EMULATOR));
  return 1;
}
