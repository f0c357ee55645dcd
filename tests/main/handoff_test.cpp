// The hand-off to a newer installed copy, with a stand-in for that copy that records the
// arguments it was started with.

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "main/child_process.hpp"
#include "main/handoff.hpp"
#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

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
