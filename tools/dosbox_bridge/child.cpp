/*
 * Runs other programs in two ways: one collects a short answer under a deadline, the other stands
 * in for a long-running child and ends the way it ended. The second shares the child's pid and the
 * last stop signal with a signal handler through two globals, so the handler must be installed
 * before the child is started, and the process serves a single child.
 */
#include "child.hpp"

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "platform/os.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace vhm::bridge {

namespace {

// DOSBox 0.74 reports a fatal start-up error with this line and still exits with 0.
constexpr std::string_view FATAL_MARK = "Exit to error:";

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t forwarded_signal = 0;

// A signal meant for the emulator goes on to it; we end when it does.
void forward_signal(int sig) {
  // Recorded even when there is no child yet: run_as_child() sends it on once the pid is known.
  forwarded_signal = sig;
  if (child_pid > 0) ::kill(child_pid, sig);
}

// Ends us by the signal's default action, so our parent sees a death by signal and not an exit
// status. If raise() returns after all, the status is 128 plus the number, 143 for SIGTERM (15).
[[noreturn]] void end_by_signal(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

std::string no_answer_within(std::chrono::milliseconds limit) {
  // 5000 gives "5 s", 1500 gives "1500 ms".
  const auto ms = limit.count();
  return "no answer within " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

} // namespace

int fail(const std::string& text) {
  (void)write_all(STDERR_FILENO, "dosbox bridge: " + text + "\n");
  return 1;
}

Answer ask(const fs::path& program, const std::vector<std::string>& args,
           std::chrono::milliseconds limit) {
  constexpr std::size_t MAX_OUTPUT = 64 * 1024;
  Answer answer;
  auto finished = run_with_limit({.program = program,
                                  .args = args,
                                  .in = Stdio::null(),
                                  .err = Stdio::null(),
                                  .name = program.filename().string(),
                                  .parent_death = ParentDeath::ChildKilled},
                                 limit, MAX_OUTPUT);
  if (!finished) {
    answer.failure = "can't be asked: " + finished.error();
    return answer;
  }
  answer.output = std::move(finished->output);
  // No status means the deadline passed; output read until then is still kept in the answer.
  if (!finished->status) {
    answer.failure = no_answer_within(limit);
    return answer;
  }
  const int status = *finished->status;
  answer.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFEXITED(status))
    answer.failure = answer.succeeded ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  else
    answer.failure = "killed by signal " + std::to_string(WTERMSIG(status));
  return answer;
}

void run_as_child(const fs::path& program, const std::vector<std::string>& argv,
                  bool watch_fatal_line) {
  std::pair<UniqueFd, UniqueFd> output;
  if (watch_fatal_line) {
    auto pipe = make_pipe();
    if (!pipe) std::exit(fail("pipe: " + pipe.error()));
    output = std::move(*pipe);
  }

  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::sigaction(sig, &action, nullptr);
  // With our reader gone, writes fail instead of killing us, and the loop below keeps draining the
  // child's output.
  std::signal(SIGPIPE, SIG_IGN);

  // Both streams share one pipe, so the mark is found on either.
  const Stdio out = watch_fatal_line ? Stdio::file(output.second.get()) : Stdio::inherit();
  auto child = spawn_process({.program = program,
                              .args = {argv.begin() + 1, argv.end()},
                              .out = out,
                              .err = out,
                              .name = argv.front(),
                              .parent_death = ParentDeath::ChildKilled});
  if (!child) {
    (void)fail("can't start " + program.string() + ": " + child.error());
    std::exit(127);
  }
  child_pid = child->pid();
  // Catches up on a signal that came before child_pid was set, when the handler had nobody to send
  // it to.
  if (forwarded_signal != 0) ::kill(child->pid(), forwarded_signal);
  // While we hold the write end open, the read below would never see the end of the output.
  output.second.reset();

  // Pass the output through and watch for the fatal-error line. Only the start of each
  // line matters, so no more than the mark's length of a line is kept.
  bool fatal = false;
  // Kept across reads, so a mark split between two blocks is still found.
  std::string line_start;
  while (watch_fatal_line) {
    const auto got = read_some(output.first, 4096);
    if (!got || got->empty()) break;
    (void)write_all(STDOUT_FILENO, *got);
    for (const char c : *got) {
      if (c == '\n') {
        line_start.clear();
      } else if (line_start.size() < FATAL_MARK.size()) {
        line_start += c;
        if (line_start == FATAL_MARK) fatal = true;
      }
    }
  }
  output.first.reset();

  const auto status = child->wait();
  if (!status) std::exit(fail("waitpid: " + status.error()));
  // The child's own signal or non-zero status goes before the fatal line, and that before a
  // forwarded signal.
  if (WIFSIGNALED(*status)) end_by_signal(WTERMSIG(*status));
  const int code = WEXITSTATUS(*status);
  if (code != 0) std::exit(code);
  if (fatal) std::exit(1);
  // DOSBox 0.74 ends with 0 on SIGTERM; a run that was stopped is still no clean end.
  if (forwarded_signal != 0) end_by_signal(forwarded_signal);
  std::exit(0);
}

} // namespace vhm::bridge
