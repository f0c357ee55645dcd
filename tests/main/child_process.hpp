#pragma once
// Running a piece of a test in a forked child (for cases that change the user id or the
// mount table, which must not leak into the other tests) and waiting for processes with
// a time limit.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process.hpp"

namespace vhm::test {

// The wait status of the child, or nothing when it had to be killed after the limit.
inline std::optional<int> wait_with_limit(Child& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto status = child.try_wait();
    if (!status) return std::nullopt;
    if (*status) return **status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child.pid(), SIGKILL);
  (void)child.wait();
  return std::nullopt;
}

// What a forked child reported: its text, or why no text came.
struct ChildReport {
  bool finished = false;
  std::string text;
};

// Runs body in a forked child and gives back the text it returns. The child ends with
// _exit, so nothing of the test framework runs twice.
inline ChildReport run_in_child(const std::function<std::string()>& body,
                                std::chrono::seconds limit = std::chrono::seconds(30)) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string text = body();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t wrote = ::write(pipe_fds[1], text.data() + done, text.size() - done);
      if (wrote <= 0) ::_exit(2);
      done += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildReport report;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wanted{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    report.text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  Child child(pid);
  const auto status = wait_with_limit(child, std::chrono::seconds(5));
  report.finished = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return report;
}

} // namespace vhm::test
