#include "platform/process.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

int wait_bounded(Child& child) {
  for (int i = 0; i < 500; ++i) {
    auto polled = child.try_wait();
    EXPECT_TRUE(polled);
    if (polled && *polled) return **polled;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "child did not end";
  ::kill(child.pid(), SIGKILL);
  return child.wait().value_or(-1);
}

TEST(Spawn, RunsInTheWorkingFolderWithStreamsRedirected) {
  test::TempDir dir;
  UniqueFd log(::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  ASSERT_TRUE(log.valid());
  auto child = spawn_process(
      {.program = "sh",
       .args = {"-c", "pwd; echo \"$1\"; cat; echo err >&2; exit 3", "sh", "two words"},
       .working_dir = dir.path(),
       .in = Stdio::null(),
       .out = Stdio::file(log.get()),
       .err = Stdio::file(log.get())});
  ASSERT_TRUE(child) << child.error();
  const int status = wait_bounded(*child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const auto real = resolve_path(dir.path());
  EXPECT_EQ(read_file(dir / "log").value(), real->string() + "\ntwo words\nerr\n");
}

TEST(Spawn, ReportsAMissingOrNonExecutableProgram) {
  test::TempDir dir;
  EXPECT_EQ(spawn_process({.program = dir / "none"}).error(),
            "No such file or directory (os error 2)");
  ASSERT_TRUE(write_file(dir / "plain", "#!/bin/sh\n"));
  EXPECT_EQ(spawn_process({.program = dir / "plain"}).error(), "Permission denied (os error 13)");
  EXPECT_FALSE(spawn_process({.program = "sh", .working_dir = dir / "none"}));
}

TEST(Spawn, TryWaitSeesASignal) {
  auto child = spawn_process({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child);
  auto polled = child->try_wait();
  ASSERT_TRUE(polled);
  EXPECT_FALSE(*polled);
  ::kill(child->pid(), SIGKILL);
  const int status = wait_bounded(*child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// The processes whose parent is this one, in any state (a zombie included), from /proc.
std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses.
    const auto stat = read_file(it->path() / "stat");
    if (!stat) continue;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    const std::string rest = stat->substr(close + 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(rest.c_str(), " %c %d", &state, &parent) == 2 && parent == ::getpid())
      children.push_back(pid);
  }
  return children;
}

TEST(SpawnDetached, StartedAndFailedProgramsLeaveNoChildBehind) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "plain", "#!/bin/sh\n"));
  ASSERT_TRUE(children_of_this_process().empty()) << "an earlier test left a child";

  constexpr int STARTED = 4;
  for (int i = 0; i < STARTED; ++i) {
    UniqueFd out(
        ::open((dir / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    ASSERT_TRUE(out.valid());
    // The options reach the program as they do for a waited-for child.
    EXPECT_TRUE(spawn_detached({.program = "sh",
                                .args = {"-c", "pwd"},
                                .working_dir = dir.path(),
                                .in = Stdio::null(),
                                .out = Stdio::file(out.get())}));
  }
  // A program that cannot be executed is still reported to the caller.
  const struct {
    fs::path program;
    std::string error;
  } failures[] = {
      {dir / "none", "No such file or directory (os error 2)"},
      {dir / "plain", "Permission denied (os error 13)"},
  };
  for (const auto& failure : failures) {
    const auto started = spawn_detached({.program = failure.program});
    ASSERT_FALSE(started) << failure.program;
    EXPECT_EQ(started.error(), failure.error);
  }

  const auto real = resolve_path(dir.path());
  ASSERT_TRUE(real);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto all_ran = [&] {
    for (int i = 0; i < STARTED; ++i)
      if (read_file(dir / std::to_string(i)).value_or("") != real->string() + "\n") return false;
    return true;
  };
  while (!all_ran() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(all_ran());
  // The launcher never waits for these, so any child of this process still here, running
  // or ended, stays until the launcher ends.
  EXPECT_EQ(children_of_this_process().size(), 0U);
  // Reaps what a failure here left, so that it does not spill into later tests.
  int status = 0;
  while (::waitpid(-1, &status, WNOHANG) > 0) {}
}

} // namespace
} // namespace vhm
