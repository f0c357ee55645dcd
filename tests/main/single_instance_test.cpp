#include "main/single_instance.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "main/child_process.hpp"
#include "platform/instance_lock.hpp"
#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

// The claim is the process's own; each test gives it back.
class SingleInstance : public ::testing::Test {
protected:
  void TearDown() override { release_data_folder(); }
  test::TempDir temp;
  fs::path data = temp / "data";
};

std::atomic<int> show_requests{0};

TEST_F(SingleInstance, TheFirstHoldsTheFolderAndTheNextOneShowsItsWindow) {
  show_requests = 0;
  ASSERT_EQ(claim_data_folder(data), Claim::Own);
  EXPECT_TRUE(is_file(DataFolder(data).lock()));
  serve_show_requests([] { ++show_requests; });

  // A second claim opens the lock file anew, as another launcher would: the lock is refused
  // and the holder is asked to show its window.
  EXPECT_EQ(claim_data_folder(data), Claim::OtherShown);
  EXPECT_EQ(show_requests, 1);
  // The same folder spelt through a link meets the same holder.
  ASSERT_EQ(::symlink(data.c_str(), (temp / "link").c_str()), 0);
  EXPECT_EQ(claim_data_folder(temp / "link"), Claim::OtherShown);
  EXPECT_EQ(show_requests, 2);
  // Nothing but the lock file was written by the claims.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"vhm-relumen.lock"});
}

std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The claim starts no thread: from the first thread on, the C library locks every
// character read, and the toolkit's start reads the X input method's table of half a
// megabyte a character at a time. The thread that answers comes with serving.
TEST_F(SingleInstance, OnlyServingStartsAThread) {
  const std::size_t before = thread_count();
  ASSERT_EQ(claim_data_folder(data), Claim::Own);
  EXPECT_EQ(thread_count(), before);
  serve_show_requests([] {});
  EXPECT_EQ(thread_count(), before + 1);
  release_data_folder();
  EXPECT_EQ(thread_count(), before);
}

TEST_F(SingleInstance, AHandOverLetsTheNextLauncherTakeTheFolder) {
  ASSERT_EQ(claim_data_folder(data), Claim::Own);
  serve_show_requests([] {});
  release_data_folder();
  // What the launcher handed over to does: the lock is free, so it is the writer now.
  auto locked = try_lock_file(DataFolder(data).lock());
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_TRUE(locked->has_value());
  locked->reset();
  // And a hand-over that did not start takes it back.
  EXPECT_EQ(claim_data_folder(data), Claim::Own);
}

// Forks a process that takes the data folder's lock and then does what it is given; gives
// its pid once the lock is taken, -1 when it could not be.
pid_t fork_holder(const fs::path& data, const std::function<void(const UniqueFd& lock)>& then) {
  int ready[2];
  if (!create_dirs(data) || ::pipe(ready) != 0) return -1;
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto locked = try_lock_file(DataFolder(data).lock());
    const char answer = locked && *locked ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    if (answer != 'y') ::_exit(1);
    then(**locked);
    ::_exit(0);
  }
  char answer = 0;
  const bool locked = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
  ::close(ready[0]);
  ::close(ready[1]);
  return locked ? holder : -1;
}

TEST_F(SingleInstance, AHolderThatDoesNotAnswerIsReportedAsNotReached) {
  // Another process holds the lock but serves no requests (a launcher still starting, or
  // one whose socket could not be made).
  const pid_t holder = fork_holder(data, [](const UniqueFd&) {
    while (true) ::pause();
  });
  ASSERT_GT(holder, 0);

  EXPECT_EQ(claim_data_folder(data), Claim::OtherNotReached);
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  // Killed, it left nothing that keeps the next launcher out.
  EXPECT_EQ(claim_data_folder(data), Claim::Own);
}

// Two launchers started at the same moment: the second finds the lock taken before the
// holder has made its socket, and must still reach it once it has.
TEST_F(SingleInstance, AHolderThatMakesItsSocketJustAfterTheLockIsStillAsked) {
  const pid_t holder = fork_holder(data, [](const UniqueFd& lock) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto listener = listen_abstract(show_socket_name(lock));
    if (!listener) ::_exit(1);
    const auto connection = accept_within(*listener, std::chrono::seconds(10));
    if (!connection || !*connection) ::_exit(1);
    const auto request = read_line_within(**connection, 64, std::chrono::seconds(10));
    (void)write_all(**connection, "shown\n");
    ::_exit(request && *request == "show" ? 0 : 1);
  });
  ASSERT_GT(holder, 0);

  EXPECT_EQ(claim_data_folder(data), Claim::OtherShown);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder was not asked";
}

TEST_F(SingleInstance, AFolderThatCannotHoldALockDoesNotStopTheLauncher) {
  ASSERT_TRUE(write_file(temp / "file", "x"));
  // Not even the folder can be made: the window opens and says what it could not write.
  EXPECT_EQ(claim_data_folder(temp / "file" / "data"), Claim::Own);
  ASSERT_TRUE(create_dirs(DataFolder(data).lock()));
  EXPECT_EQ(claim_data_folder(data), Claim::Own);
}

TEST(AlreadyOpenText, NamesTheFolderReadably) {
  EXPECT_EQ(already_open_text("/home/a/VHM \xff"),
            "Vardenholm Relumen is already open for the data folder /home/a/VHM \xef\xbf\xbd, "
            "but its window did not come forward. Look for it among your windows, or close it "
            "and start again.");
}

// The hand-off to a newer installed copy, with a stand-in for that copy that records the
// arguments it was started with.

using test::ScopedEnv;
using test::TempDir;

// Writes each argument on a line of its own into args.txt beside itself; the file
// appears whole, by a rename, so that a reader never sees half of it.
constexpr const char* STAND_IN = R"(#!/bin/sh
here=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a"; done > "$here/args.part"
mv "$here/args.part" "$here/args.txt"
)";

const std::vector<std::string> ARGS = {"/home/ann/My Game", "--second", "", "third arg"};
constexpr const char* RECORDED = "/home/ann/My Game\n--second\n\nthird arg\n";

class HandOffTest : public ::testing::Test {
protected:
  TempDir temp;
  fs::path data_dir = temp / "data";
  fs::path recorded = data_dir / "args.txt";

  void SetUp() override {
    ASSERT_TRUE(create_dirs(data_dir));
    ASSERT_TRUE(write_file(DataFolder(data_dir).program(), STAND_IN, 0755));
  }

  void record_version(const std::string& version) {
    Settings settings;
    settings.launcher_version = version;
    ASSERT_TRUE(write_settings(data_dir, settings));
  }

  // The recorded arguments once the stand-in has written them, or nothing after the limit.
  std::optional<std::string> wait_for_record() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = read_file(recorded)) return *text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
};

TEST_F(HandOffTest, NewerRecordedVersionStartsTheInstalledCopyWithTheSameArguments) {
  for (const char* version : {"0.2.10", "0.3", "1.0.0-rc1"}) {
    SCOPED_TRACE(version);
    (void)remove_file(recorded);
    record_version(version);
    ASSERT_TRUE(hand_off_to_installed(data_dir, ARGS));
    EXPECT_EQ(wait_for_record(), RECORDED);
  }
}

// The hand-off starts the program by its path and passes the arguments as they are, so any
// name Linux allows reaches the installed copy exactly.
TEST_F(HandOffTest, AnyDataFolderAndArgumentPassExactly) {
  const std::string game_copy = "/home/ann/a \"quoted\"\nline caf\xE9 $HOME %f.zip";
  for (const char* name : {"spaces in it", "a \"quoted\" name", "line\nbreak", "caf\xE9"}) {
    SCOPED_TRACE(name);
    data_dir = temp / name;
    recorded = data_dir / "args.txt";
    SetUp();
    record_version("0.3");
    ASSERT_TRUE(hand_off_to_installed(data_dir, {game_copy}));
    EXPECT_EQ(wait_for_record(), game_copy + "\n");
  }
}

TEST_F(HandOffTest, EqualOlderOrUnusableVersionsStayHere) {
  for (const char* version : {"0.2.2", "0.2.2-build7", "0.2.1", "0.1.99", "", "newest", "0.2.x"}) {
    SCOPED_TRACE(version);
    record_version(version);
    EXPECT_FALSE(hand_off_to_installed(data_dir, ARGS));
  }
  EXPECT_TRUE(path_absent(recorded));
}

TEST_F(HandOffTest, NoSettingsFileStaysHere) {
  EXPECT_FALSE(hand_off_to_installed(data_dir, ARGS));
  EXPECT_TRUE(path_absent(recorded));
}

TEST_F(HandOffTest, InstalledCopyThatIsNotAFileStaysHere) {
  record_version("9.9.9");
  ASSERT_TRUE(remove_file(DataFolder(data_dir).program()));
  ASSERT_TRUE(create_dirs(DataFolder(data_dir).program()));
  EXPECT_FALSE(hand_off_to_installed(data_dir, ARGS));
}

TEST_F(HandOffTest, InstalledCopyThatCannotStartStaysHere) {
  record_version("9.9.9");
  ASSERT_TRUE(write_file(DataFolder(data_dir).program(), "not a program", 0644));
  ASSERT_TRUE(set_mode(DataFolder(data_dir).program(), 0644));
  // Root may execute any file with an execute bit; this one has none.
  EXPECT_FALSE(hand_off_to_installed(data_dir, ARGS));
}

TEST_F(HandOffTest, TheInstalledCopyNeverHandsOffToItself) {
  // The installed path is this very program, and the record says a newer one ran.
  record_version("9.9.9");
  ASSERT_TRUE(remove_file(DataFolder(data_dir).program()));
  fs::create_symlink(*current_exe(), DataFolder(data_dir).program());
  EXPECT_FALSE(hand_off_to_installed(data_dir, ARGS));
}

// The real program, started as the player would: with a newer recorded version it starts
// the installed copy and ends with status 0 without opening a window; otherwise it goes
// on to open its window, which here cannot work and so ends with status 1.
TEST_F(HandOffTest, TheProgramHandsOffAndExitsWithoutAWindow) {
  const fs::path program = fs::path(VHM_BINARY_DIR) / "VHMRelumen";
  ASSERT_TRUE(is_file(program)) << program;
  ScopedEnv data("VHM_DATA", data_dir.c_str());
  ScopedEnv video("SDL_VIDEODRIVER", "no-such-driver");
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);

  const auto run = [&]() -> std::optional<int> {
    auto child = spawn_process({.program = program, .args = ARGS, .err = Stdio::null()});
    if (!child) return std::nullopt;
    const auto status = test::wait_with_limit(*child, std::chrono::seconds(30));
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  };

  record_version("0.2.2");
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(path_absent(recorded));

  record_version("0.2.10");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(wait_for_record(), RECORDED);
}

} // namespace
} // namespace vhm
