/*
 * Starts real programs, mostly small shell scripts, and checks what they receive, how they end and
 * what they leave behind. Outcomes are read from wait statuses, from output files and pipes, and
 * from /proc where a process is not this one's child or must not exist any more. The helpers for
 * waiting and for reading /proc serve several tests, and two tests count the children of the test
 * process. A child left over by one test can therefore fail another, so tests reap what they
 * start.
 */
#include "platform/process.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

// The child's status; a minute is only a bound against a child that never ends.
int wait_bounded(Child& child) {
  // Polls every 10 milliseconds instead of blocking, so that a child that hangs becomes a test
  // failure and not a test run that never finishes.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < deadline;) {
    auto polled = child.try_wait();
    EXPECT_TRUE(polled);
    // Two layers are opened: the outer result says whether the call worked, the inner optional
    // stays empty while the child runs.
    if (polled && *polled) return **polled;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "child did not end";
  ::kill(child.pid(), SIGKILL);
  // After SIGKILL this blocking wait is short, and it reaps the child so that no zombie reaches
  // the tests that count children.
  return child.wait().value_or(-1);
}

TEST(Spawn, RunsInTheWorkingFolderWithStreamsRedirected) {
  test::TempDir dir;
  // Close-on-exec keeps this descriptor itself out of the program, which gets the file only
  // through the streams set below.
  UniqueFd log(::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  ASSERT_TRUE(log.valid());
  // After the script, the first argument becomes $0 and the next $1, so "two words" must arrive as
  // one argument. The cat ends at once because its input is the null device; an inherited terminal
  // would hold it up.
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
  // Both streams lead to the same open file and share its offset, so the error line lands after
  // the output instead of over it.
  EXPECT_EQ(read_file(dir / "log").value(), real->string() + "\ntwo words\nerr\n");
}

// A program that cannot be executed has to fail the spawn call itself, with the system's text, and
// not appear later as a child with an odd exit status. The same goes for a working folder that is
// missing.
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
  // The call worked but holds no status, as the sleeper has most of its 30 seconds left.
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
  // The error_code forms are used because processes come and go during the walk; a failed step
  // ends the loop instead of throwing.
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    // Entries that do not start with a number, such as "self", are not processes.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses.
    const auto stat = read_file(it->path() / "stat");
    // The process may have ended between the listing and this read.
    if (!stat) continue;
    // Searching from the back finds the parenthesis that closes the command. In "42 (a) b) S 7"
    // the rest is " S 7", which gives state S and parent 7; searching from the front would cut
    // inside the name.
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
  // The count at the end means something only if it starts from zero.
  ASSERT_TRUE(children_of_this_process().empty()) << "an earlier test left a child";

  constexpr int STARTED = 4;
  for (int i = 0; i < STARTED; ++i) {
    // Opening creates the file empty, so its mere existence does not show that the program ran.
    // The parent's descriptor closes at the end of each round.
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
    // Although nobody waits for a detached program, the caller still learns that it could not be
    // executed, and this path must not leave a child either.
    const auto started = spawn_detached({.program = failure.program});
    ASSERT_FALSE(started) << failure.program;
    EXPECT_EQ(started.error(), failure.error);
  }

  const auto real = resolve_path(dir.path());
  ASSERT_TRUE(real);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // There is no child to wait for, so the output files are the only sign that the programs ran.
  // The whole line is compared, as a file may still be empty.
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
  // WNOHANG makes the call return 0 for children still running and -1 when there are none, so the
  // loop ends in both cases.
  while (::waitpid(-1, &status, WNOHANG) > 0) {}
}

// Whether the process is gone, or only a zombie that its new parent has yet to reap.
bool process_gone(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // A stat file that cannot be read is taken to mean that the process no longer exists.
  if (!stat) return true;
  const std::size_t paren = stat->rfind(')');
  // In "42 (sleep) Z 1" the state letter stands two places after the last parenthesis, behind one
  // blank. The size is checked first, so a cut-off text is not read past its end.
  return paren != std::string::npos && stat->size() > paren + 2 && (*stat)[paren + 2] == 'Z';
}

// The process's pending signals, for the thread and the whole process ("SigPnd ShdPnd" in
// hex, as /proc shows them); empty when it is gone.
std::string pending_signals(pid_t pid) {
  const auto status = read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  std::string pending;
  for (const std::string_view key : {"SigPnd:\t", "ShdPnd:\t"}) {
    const std::size_t at = status.find(key);
    // A vanished process gives an empty status text, so the first key is already missing and the
    // result is empty.
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    // Each value runs from behind its key to the end of the line. With nothing pending, the two
    // are 16 zeros each, joined by a blank.
    pending +=
        (pending.empty() ? "" : " ") + status.substr(start, status.find('\n', start) - start);
  }
  return pending;
}

bool gone_within_seconds(pid_t pid, int seconds) {
  // Fifty polls of 20 milliseconds make a second, so 10 seconds are up to 500 polls. The last look
  // after the loop decides the answer.
  for (int i = 0; i < seconds * 50 && !process_gone(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return process_gone(pid);
}

TEST(RunWithLimit, GivesTheOutputAndHowTheProgramEnded) {
  using namespace std::chrono_literals;
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::size_t max_output;
    std::string output;
    std::optional<int> exit_code; // nothing: killed by SIGKILL
  } cases[] = {
      {"output and status", {"-c", "printf out; echo err >&2; exit 3"}, 100, "out", 3},
      {"only standard output is read", {"-c", "echo err >&2"}, 100, "", 0},
      // Output past the cap is read and dropped, so that the program is not held up by a
      // full pipe and ends in time.
      {"output past the cap", {"-c", "head -c 200000 /dev/zero | tr '\\0' x"}, 5, "xxxxx", 0},
      {"killed by a signal", {"-c", "printf before; kill -9 $$"}, 100, "before", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto finished = run_with_limit({.program = "sh", .args = c.args}, 10s, c.max_output);
    ASSERT_TRUE(finished) << c.what << ": " << finished.error();
    // The cap is exact here: with 5, just five of the 200000 bytes are kept, without the extra
    // byte that the capped file and pipe reads give.
    EXPECT_EQ(finished->output, c.output) << c.what;
    // A status is there whenever the program ended by itself, even by a signal; an empty one means
    // that the time limit struck.
    ASSERT_TRUE(finished->status) << c.what;
    if (c.exit_code) {
      EXPECT_TRUE(WIFEXITED(*finished->status) && WEXITSTATUS(*finished->status) == *c.exit_code)
          << c.what << ": " << *finished->status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(*finished->status) && WTERMSIG(*finished->status) == SIGKILL)
          << c.what << ": " << *finished->status;
    }
  }
}

TEST(RunWithLimit, KillsAProgramThatOverrunsTheLimit) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  const std::string pid_file = (dir / "pid").string();
  // Still writing, and having closed its output but still running: both overrun.
  for (const std::string& script : {"echo $$ > " + pid_file + "; printf early; exec sleep 30",
                                    "echo $$ > " + pid_file + "; exec >&-; exec sleep 30"}) {
    // Through exec the sleep takes over the shell's process, so the number written to the file is
    // that of the process to be killed. The second script closes its output first: the reader then
    // sees the end at once, and the limit has to cover the wait for the exit as well.
    const auto finished = run_with_limit({.program = "sh", .args = {"-c", script}}, 300ms, 100);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_FALSE(finished->status) << script;
    if (script.find("early") != std::string::npos) {
      // What was written before the limit is still handed over, though the run has no status.
      EXPECT_EQ(finished->output, "early");
    }
    // A missing file becomes 0 and fails the assertion below, where an empty text would make stoi
    // throw.
    const pid_t pid = std::stoi(read_file(pid_file).value_or("0"));
    ASSERT_GT(pid, 0);
    // Looked at once, without polling: the program must already be gone when the call returns.
    EXPECT_TRUE(process_gone(pid)) << script;
  }
  EXPECT_EQ(children_of_this_process().size(), 0U);
}

TEST(RunWithLimit, ProgramsThatCannotStartAreTheSystemsError) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  EXPECT_EQ(run_with_limit({.program = dir / "none"}, 1s, 100).error(),
            "No such file or directory (os error 2)");
}

TEST(Spawn, TheProgramSeesTheNameItIsGiven) {
  using namespace std::chrono_literals;
  // The command line the started shell sees, NULs as blanks.
  const auto read_own_command_line = [](std::optional<std::string> name) {
    // In the script $$ is the shell's own number, so tr prints the arguments of the shell and not
    // its own. Without a name the first one is the program as it was given, "sh", not the path
    // where it was found.
    const auto finished = run_with_limit(
        {.program = "sh", .args = {"-c", "tr '\\0' ' ' < /proc/$$/cmdline"}, .name = name}, 10s,
        1000);
    return finished ? finished->output : finished.error();
  };
  EXPECT_TRUE(read_own_command_line("renamed").starts_with("renamed -c "))
      << read_own_command_line("renamed");
  EXPECT_TRUE(read_own_command_line(std::nullopt).starts_with("sh -c "));
}

// The sleeper is a grandchild of the test, so it cannot be waited for here; its fate is read from
// /proc instead.
TEST(Spawn, AChildKilledWithItsParentEndsWhenTheParentDoes) {
  for (const auto parent_death : {ParentDeath::ChildKilled, ParentDeath::ChildLives}) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    // A parent of its own, which starts the sleeper, says its pid and ends.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      auto sleeper =
          spawn_process({.program = "sleep", .args = {"30"}, .parent_death = parent_death});
      // A failed spawn sends -1 through the pipe, so it is the test process that reports it and
      // not the fork.
      const pid_t pid = sleeper ? sleeper->pid() : -1;
      (void)!::write(pipe->second.get(), &pid, sizeof pid);
      ::_exit(0);
    }
    // With its own write end closed, the test reads an end of file if the parent dies without
    // writing, instead of waiting forever.
    pipe->second.reset();
    pid_t sleeper = -1;
    ASSERT_EQ(::read(pipe->first.get(), &sleeper, sizeof sleeper),
              static_cast<ssize_t>(sizeof sleeper));
    ASSERT_GT(sleeper, 0);
    int status = 0;
    // Waiting for the parent makes its death certain before the sleeper is examined.
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    if (parent_death == ParentDeath::ChildKilled) {
      // The signal and the reaping by the new parent take a moment, so this side polls for up to
      // 10 seconds.
      EXPECT_TRUE(gone_within_seconds(sleeper, 10));
    } else {
      // The parent has been reaped, so a signal for its death would have been sent by now:
      // none is pending, and the child is still there.
      EXPECT_EQ(pending_signals(sleeper), "0000000000000000 0000000000000000");
      EXPECT_FALSE(process_gone(sleeper));
      ::kill(sleeper, SIGKILL);
    }
  }
}

TEST(ExecInPlace, TheProgramTakesOverThisProcess) {
  test::TempDir dir;
  UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  ASSERT_TRUE(out.valid());
  // A successful call replaces the process that makes it, so it is made in a fork and not in the
  // test program.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The call returns only on failure. The error then goes to the output file, where it shows up
    // in the comparison below, and exit code 1 marks the run as failed.
    const std::string error =
        exec_in_place({.program = "sh",
                       .args = {"-c", "echo $$; tr '\\0' ' ' < /proc/$$/cmdline"},
                       .out = Stdio::file(out.get()),
                       .name = "in-place"});
    (void)!::write(out.get(), error.data(), error.size());
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string output = read_file(dir / "out").value_or("");
  // Same process, new program and name.
  EXPECT_TRUE(output.starts_with(std::to_string(pid) + "\nin-place -c ")) << output;

  // This one runs in the test process itself, which survives only because the program does not
  // exist and the call returns.
  EXPECT_EQ(exec_in_place({.program = dir / "none"}), "No such file or directory (os error 2)");
}

TEST(MemoryFile, OnlyTheInheritedFileReachesTheProgram) {
  using namespace std::chrono_literals;
  // This descriptor has to stay open across the exec, while the one for the plain file must be
  // closed by it.
  const auto memory = inherited_memory_file("test.conf", "[sdl]\nfullscreen = false\n");
  ASSERT_TRUE(memory) << memory.error();
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "plain", "plain file"));
  const auto plain = open_file(dir / "plain", O_RDONLY);
  ASSERT_TRUE(plain);
  // The number is the same in the program if the descriptor was inherited. On Linux opening
  // /dev/fd/N opens the file afresh, so reading starts at its first byte wherever the offset
  // stood.
  const auto cat = [](const UniqueFd& fd) {
    return run_with_limit(
        {.program = "sh",
         .args = {"-c", "cat /dev/fd/" + std::to_string(fd.get()) + " 2>/dev/null"}},
        10s, 1000);
  };
  const auto inherited = cat(*memory);
  ASSERT_TRUE(inherited && inherited->status);
  EXPECT_EQ(inherited->output, "[sdl]\nfullscreen = false\n");
  EXPECT_EQ(WEXITSTATUS(*inherited->status), 0);
  const auto closed = cat(*plain);
  ASSERT_TRUE(closed && closed->status);
  EXPECT_EQ(closed->output, "");
  // The exit code tells a descriptor that is not there from an inherited file that happens to be
  // empty.
  EXPECT_NE(WEXITSTATUS(*closed->status), 0);
}

TEST(FindOnPath, TakesTheFirstExecutableFileAndPassesOverTheOneExcepted) {
  test::TempDir dir;
  // The first two folders hold a "tool" that must be passed over: a file without execute bits, and
  // a folder, whose execute bits only allow entering it. The other two hold proper candidates, so
  // the order decides between them.
  for (const char* folder : {"plain", "folder", "first", "second"})
    ASSERT_TRUE(create_dirs(dir / folder));
  ASSERT_TRUE(write_file(dir / "plain" / "tool", "#!/bin/sh\n", 0644));
  ASSERT_TRUE(create_dirs(dir / "folder" / "tool"));
  ASSERT_TRUE(write_file(dir / "first" / "tool", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(write_file(dir / "second" / "tool", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(replace_symlink(dir / "link-to-first", dir / "first" / "tool"));
  // The path starts with an empty entry and has another in the middle; neither may stop the search
  // or hide the folders after it.
  const std::string path = ":" + (dir / "plain").string() + "::" + (dir / "folder").string() + ":" +
                           (dir / "first").string() + ":" + (dir / "second").string();
  test::ScopedEnv env("PATH", path.c_str());

  EXPECT_EQ(find_on_path("tool"), dir / "first" / "tool");
  // The file excepted is known by its real path, whatever link names it.
  EXPECT_EQ(find_on_path("tool", dir / "link-to-first"), dir / "second" / "tool");
  // An exception that names no existing file excludes nothing, so the first candidate is found
  // again.
  EXPECT_EQ(find_on_path("tool", dir / "none"), dir / "first" / "tool");
  EXPECT_EQ(find_on_path("missing"), std::nullopt);
  EXPECT_TRUE(is_executable_file(dir / "first" / "tool"));
  for (const char* not_executable : {"plain/tool", "folder/tool", "none"})
    EXPECT_FALSE(is_executable_file(dir / not_executable)) << not_executable;
}

} // namespace
} // namespace vhm
