#include "platform/process.hpp"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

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

} // namespace
} // namespace vhm
