/*
 * Checks how the launcher writes DOSBox's configuration, starts it on the game folder and judges
 * how it ended. A shell script takes the emulator's place and records its arguments, working
 * folder and standard input, which the tests compare with what the launcher has to pass. Tests
 * that start it share one path: the fixture lays out a kept copy and an equal game folder,
 * start_emulator works on app, and the result is read from app.status, app.status_is_error and
 * app.game_process. The child runs alongside the test, so it has to be waited for before its
 * records or its log are read.
 */
#include "game/emulator.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "core/data_dir.hpp"
#include "game_fixture.hpp"
#include "support/deadline.hpp"
#include "support/small_disk.hpp"

namespace vhm {
namespace {

namespace fs = std::filesystem;

const std::string PLAYING = "Playing. Close the game window or leave the Hall to come back here.";
const std::string SETUP_OPEN = "Setup is open: S saves, Esc closes it.";

// The whole configuration for one data folder, one window mode, one picture and one command.
std::string expected_config(const fs::path& data_dir, const char* fullscreen, const char* scaling,
                            const char* shader, const char* command) {
  // The autoexec lines run in order: STARTED.VHM is written after the change to \VHM on x: and
  // before the game's command, so the mark tells that the game folder was reached. VHMRUN is a
  // batch file and needs "call", since DOS doesn't return to the calling batch file without it and
  // "exit" would not run. VEDORIDA is a program and needs none.
  return std::string("[sdl]\nfullscreen = ") + fullscreen +
         "\nwindow_size = large\n\n[render]\naspect = auto\ninteger_scaling = " + scaling +
         "\nshader = " + shader +
         "\n\n[dosbox]\nmachine = ega\nmemsize = 16\n\n[cpu]\ncore = normal\ncputype = "
         "386\ncpu_cycles = 8000\n\n"
         "[mouse]\nmouse_capture = nomouse\n\n[serial]\nserial1 = modem listenport:0\n\n"
         "[dos]\nxms = true\nems = true\numb = true\n\n[autoexec]\nmount x \"" +
         (data_dir / "game").string() + "\"\nx:\ncd \\VHM\necho started>STARTED.VHM\n" + command +
         "\nexit\n";
}

// Waits for the child (a minute at most, a bound against a fault), then stops it.
int wait_bounded(Child& child) {
  for (const test::Deadline limit; !limit.passed();) {
    auto status = child.try_wait();
    if (!status) ADD_FAILURE() << status.error();
    // A failed try_wait ends the loop with -1. WIFEXITED(-1) is false, because the low seven bits
    // are set, so a caller that checks for a clean exit fails as well.
    if (!status || status->has_value()) return status ? **status : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child.pid(), SIGKILL);
  ADD_FAILURE() << "the fake emulator did not end";
  // The kill alone would leave a zombie; this wait collects it.
  return child.wait().value_or(-1);
}

// A stand-in for the emulator that records what it was given, where it ran, what its
// standard input is, and writes a line to each output stream.
constexpr const char* FAKE_EMULATOR = R"(#!/bin/sh
record="$VHM_TEST_RECORD"
printf '%s\n' "$@" > "$record.args"
pwd > "$record.cwd"
readlink /proc/$$/fd/0 > "$record.stdin"
run=$(cat "$record.runs" 2>/dev/null || echo 0)
run=$((run + 1))
echo "$run" > "$record.runs"
echo "run $run on standard output"
echo "run $run on standard error" >&2
)";

class EmulatorTest : public test::LauncherFixture {
protected:
  // The order of these three members matters: record_env is built from record.c_str(), so record
  // has to be initialized before it and, by the reverse order of destruction, outlives it. The
  // script reads the variable as the prefix of its .args, .cwd, .stdin and .runs files.
  fs::path fake = temp / "app" / "dosbox" / "dosbox";
  fs::path record = temp / "record";
  test::ScopedEnv record_env{"VHM_TEST_RECORD", record.c_str()};

  void SetUp() override {
    LauncherFixture::SetUp();
    test::put_file(fake, FAKE_EMULATOR);
    ASSERT_TRUE(set_mode(fake, 0755));
    ASSERT_TRUE(create_dirs(DataFolder(data_dir).game()));
    // A kept copy, as an add leaves it; the start checks the game folder against it.
    test::put_files(data_dir / "original", test::GOOD_FILES);
    // DISK.1 gets the same non-empty text in both folders. An empty one in the kept copy would be
    // filled in by the start, and a difference between the two would be put back, so either would
    // add lines to the status that most tests expect to be plain.
    test::put_file(data_dir / "original" / "DISK.1", "1");
    test::put_files(DataFolder(data_dir).game(), test::GOOD_FILES);
    test::put_file(DataFolder(data_dir).game() / "DISK.1", "1");
    // With the Hall's files already in place a start has nothing to put back, and the status is
    // PLAYING or SETUP_OPEN alone.
    test::put_files(DataFolder(data_dir).game(), CARRIED);
  }
  void start(EmulatorMode mode) { start_emulator(app, mode, test::TEST_TABLE); }
  // Waits for a child that app still holds, because the script may still be writing its records
  // while the fixture goes away. Tests that reset game_process have waited for it themselves.
  void TearDown() override {
    if (app.game_process) (void)wait_bounded(*app.game_process);
  }
  std::string log() const { return test::contents_of(data_dir / "dosbox.log"); }
};

TEST_F(EmulatorTest, ConfigurationFollowsTheSettings) {
  struct Case {
    EmulatorMode mode;
    bool fullscreen;
    Picture picture;
    std::string expected;
  };
  // Together the cases fix the mapping of each picture: PixelPerfect gives integer scaling
  // "vertical" with the sharp shader, Crt gives "auto" with crt-auto, and Sharp gives "off" with
  // sharp. The mode decides only the command near the end of the autoexec part.
  const Case cases[] = {
      {EmulatorMode::Play, false, Picture::PixelPerfect,
       expected_config(data_dir, "false", "vertical", "sharp", "call VHMRUN")},
      {EmulatorMode::Setup, true, Picture::Crt,
       expected_config(data_dir, "true", "auto", "crt-auto", "VEDORIDA")},
      {EmulatorMode::Play, true, Picture::Sharp,
       expected_config(data_dir, "true", "off", "sharp", "call VHMRUN")},
  };
  for (const auto& c : cases) {
    app.settings.fullscreen = c.fullscreen;
    app.settings.picture = c.picture;
    const std::string config = emulator_config(app.data_dir, app.settings, c.mode);
    EXPECT_EQ(config, c.expected);
    // 36 is the count of line ends in expected_config, blank lines included: 29 up to and
    // including "[autoexec]"'s preceding blank line, then 7 from the "[autoexec]" heading to
    // "exit".
    EXPECT_EQ(std::ranges::count(config, '\n'), 36);
  }
  // The data folder of this fixture has a space in its name; the quotes keep it whole.
  EXPECT_NE(emulator_config(app.data_dir, app.settings, EmulatorMode::Play)
                .find("mount x \"" + (data_dir / "game").string() + "\"\n"),
            std::string::npos);
  // Guards the premise: without a space in the fixture's path the check above would say nothing
  // about the quotes.
  EXPECT_NE(data_dir.string().find(' '), std::string::npos);
}

// The check before PLAY completes a kept copy whose DISK.1 was emptied, as an add would,
// so that no empty DISK.1 reaches the game folder, and says what it did.
TEST_F(EmulatorTest, PlayCompletesAnEmptiedKeptDisk1First) {
  test::put_file(data_dir / "original" / "DISK.1", "");
  test::put_file(DataFolder(data_dir).game() / "DISK.1", "");
  start(EmulatorMode::Play);
  // The sentences come in the order of the work: first the kept copy is completed, then the game
  // folder is compared with it. The one file put back is the game folder's empty DISK.1, which now
  // differs from the filled one; completing the kept copy is not counted.
  EXPECT_EQ(app.status, "The kept copy's DISK.1 was empty, so the launcher filled it in as it "
                        "does when a copy is added.\nPut back 1 game file that was missing or "
                        "changed.\n" +
                            PLAYING);
  EXPECT_FALSE(app.status_is_error);
  EXPECT_EQ(test::contents_of(DataFolder(data_dir).game() / "DISK.1"), DEFAULT_DISK_1);
  EXPECT_EQ(test::contents_of(data_dir / "original" / "DISK.1"), DEFAULT_DISK_1);
}

TEST_F(EmulatorTest, StartsTheEmulatorOnTheGameFolder) {
  app.settings.picture = Picture::Crt;
  // The old log is far longer than the two lines the script prints, so a log that was appended to,
  // or overwritten without being cut, would still show some of it.
  test::put_file(data_dir / "dosbox.log", std::string(10000, 'o') + "\nold run\n");
  start(EmulatorMode::Play);
  EXPECT_EQ(app.status, PLAYING);
  EXPECT_FALSE(app.status_is_error);
  ASSERT_TRUE(app.game_process.has_value());
  const int status = wait_bounded(*app.game_process);
  // The child has been collected by the wait above. Dropping the handle keeps TearDown from
  // waiting for it a second time.
  app.game_process.reset();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(test::contents_of(record.string() + ".args"),
            "--noprimaryconf\n--nolocalconf\n--conf\n" + (data_dir / "vhm.conf").string() +
                "\n--set\nstartup_verbosity=quiet\n");
  // The working folder has to be the data folder, because mount_path falls back to the bare name
  // "game" for paths the emulator may not read back, and that name is resolved from here.
  EXPECT_EQ(test::contents_of(record.string() + ".cwd"), data_dir.string() + "\n");
  EXPECT_EQ(test::contents_of(record.string() + ".stdin"), "/dev/null\n");
  // Both streams share one log, and the lines stand in the order in which the script wrote them.
  EXPECT_EQ(log(), "run 1 on standard output\nrun 1 on standard error\n");
  EXPECT_EQ(test::contents_of(data_dir / "vhm.conf"),
            emulator_config(app.data_dir, app.settings, EmulatorMode::Play));
  // The game folder was prepared first.
  EXPECT_EQ(test::contents_of(DataFolder(data_dir).game() / "VHM.COM"), CARRIED.at("VHM.COM"));
  // VHMRUN.BAT is not among the files SetUp puts there, so the start made it; the plain PLAYING
  // status above shows that it isn't counted as a file put back.
  EXPECT_TRUE(is_file(DataFolder(data_dir).game() / "VHMRUN.BAT"));

  // The log holds the last start only.
  start(EmulatorMode::Setup);
  EXPECT_EQ(app.status, SETUP_OPEN);
  EXPECT_FALSE(app.status_is_error);
  ASSERT_TRUE(app.game_process.has_value());
  (void)wait_bounded(*app.game_process);
  app.game_process.reset();
  // The number comes from the script's .runs file, which outlasts a run. "run 2" therefore proves
  // a second process, and the absence of "run 1" that the log was begun anew.
  EXPECT_EQ(log(), "run 2 on standard output\nrun 2 on standard error\n");
  EXPECT_NE(test::contents_of(data_dir / "vhm.conf").find("\nVEDORIDA\nexit\n"), std::string::npos);
}

// PLAY with the data folder on a disk that has become read-only: the status names the
// file that could not be written and keeps the system's text.
TEST_F(EmulatorTest, ReadOnlyDataFolderNamesWhatCouldNotBeWritten) {
  // The two cases show the order of the writes. With the game folder intact the start gets as far
  // as vhm.conf; with a changed VHMRUN.BAT it already stops there, as that file is rewritten
  // earlier. The lambdas capture nothing, which lets them convert to plain function pointers.
  const struct {
    const char* what;
    void (*change)(const fs::path& data_dir); // after a first start, before read-only
    std::string status;                       // with {} for the data folder
  } cases[] = {
      {"game folder as it was", [](const fs::path&) {},
       "Couldn't write the emulator's settings ({}/vhm.conf): Read-only file system (os error 30)"},
      {"a changed VHMRUN.BAT",
       [](const fs::path& data_dir) {
         test::put_file(DataFolder(data_dir).game() / "VHMRUN.BAT", "x");
       },
       "VHMRUN.BAT: Read-only file system (os error 30)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder;
    const fs::path on_disk = folder / "disk";
    // Declared after folder, so it is destroyed first, before the directory that holds its mount
    // point.
    test::SmallDisk disk;
    // The disk has 4 MiB. Where mounting isn't possible, the reason is returned and the test is
    // skipped instead of failing.
    if (const auto why = disk.mount(on_disk, 4 << 20)) GTEST_SKIP() << *why;
    app.data_dir = on_disk;
    test::put_files(on_disk / "original", test::GOOD_FILES);
    test::put_file(on_disk / "original" / "DISK.1", "1");
    start(EmulatorMode::Play);
    // The new disk holds only the kept copy, so everything is put back: the five files of
    // GOOD_FILES, DISK.1 and the three Hall files make 9.
    ASSERT_EQ(app.status, "Put back 9 game files that were missing or changed.\n" + PLAYING);
    (void)wait_bounded(*app.game_process);
    // The child has dosbox.log open for writing, so it has to end before the disk becomes
    // read-only. The empty handle also makes the check after the second start mean that no process
    // was begun.
    app.game_process.reset();
    c.change(on_disk);
    const std::string before = test::contents_of(on_disk / "vhm.conf");
    ASSERT_TRUE(disk.make_read_only());

    start(EmulatorMode::Play);
    EXPECT_EQ(app.status, fill(c.status, {on_disk.string()}));
    EXPECT_TRUE(app.status_is_error);
    EXPECT_FALSE(app.game_process.has_value());
    EXPECT_EQ(test::contents_of(on_disk / "vhm.conf"), before);
  }
}

TEST_F(EmulatorTest, ANewStartLetsTheOldHandleGo) {
  start(EmulatorMode::Play);
  ASSERT_TRUE(app.game_process.has_value());
  // A second handle on the same process. The next start replaces the one in app, and without this
  // pid the test could no longer collect the first child.
  Child first(app.game_process->pid());
  start(EmulatorMode::Play);
  ASSERT_TRUE(app.game_process.has_value());
  // A pid stays taken until its process is waited for, so two children that were not collected
  // can't share a number.
  EXPECT_NE(app.game_process->pid(), first.pid());
  // The first process was neither waited for nor stopped: it still ends on its own.
  const int status = wait_bounded(first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(EmulatorTest, FailuresSetTheStatusAndKeepTheHandle) {
  start(EmulatorMode::Play);
  ASSERT_TRUE(app.game_process.has_value());
  const pid_t running = app.game_process->pid();

  // Each case breaks one thing in arrange and mends it in undo. Without the undo, an earlier step
  // of the next start would fail first and its message would hide the one under test.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string status;
    std::function<void()> undo;
  };
  const Case cases[] = {
      {"missing emulator", [&] { ASSERT_TRUE(remove_file(fake)); },
       "Couldn't start DOSBox: No such file or directory (os error 2)",
       [&] { test::put_file(fake, FAKE_EMULATOR); }},
      {"emulator not executable", [&] { ASSERT_TRUE(set_mode(fake, 0644)); },
       "Couldn't start DOSBox: Permission denied (os error 13)",
       [&] { ASSERT_TRUE(set_mode(fake, 0755)); }},
      {"no emulator",
       [&] { app.emulator = std::unexpected(std::string("The emulator is missing.")); },
       "The emulator is missing.",
       [&] { app.emulator = EmulatorLocation{.executable = fake, .hall_files = hall_dir}; }},
      {"game folder cannot be prepared", [&] { ASSERT_TRUE(remove_file(hall_dir / "VHM.COM")); },
       "The launcher's own VHM.COM can't be read. Close the launcher and start it again: it "
       "puts its own files back when it starts.",
       [&] { test::put_file(hall_dir / "VHM.COM", CARRIED.at("VHM.COM")); }},
      {"vhm.conf cannot be written",
       [&] {
         ASSERT_TRUE(remove_file(data_dir / "vhm.conf"));
         ASSERT_TRUE(create_dirs(data_dir / "vhm.conf" / "x"));
       },
       "Couldn't write the emulator's settings (" + (data_dir / "vhm.conf").string() +
           "): Is a directory (os error 21)",
       [&] { ASSERT_TRUE(remove_tree(data_dir / "vhm.conf")); }},
      {"dosbox.log cannot be opened",
       [&] {
         ASSERT_TRUE(remove_file(data_dir / "dosbox.log"));
         ASSERT_TRUE(create_dirs(data_dir / "dosbox.log" / "x"));
       },
       "Couldn't make the emulator's log (" + (data_dir / "dosbox.log").string() +
           "): Is a directory (os error 21)",
       [&] { ASSERT_TRUE(remove_tree(data_dir / "dosbox.log")); }},
  };
  for (const auto& c : cases) {
    // An ASSERT that fails inside a lambda leaves only that lambda, so the loop goes on to the
    // start and its checks.
    c.arrange();
    start(EmulatorMode::Play);
    EXPECT_EQ(app.status, c.status) << c.what;
    EXPECT_TRUE(app.status_is_error) << c.what;
    ASSERT_TRUE(app.game_process.has_value()) << c.what;
    // A failed start must leave the handle of the earlier run alone; the pid shows that it is
    // still the same process.
    EXPECT_EQ(app.game_process->pid(), running) << c.what;
    c.undo();
  }
  start(EmulatorMode::Play);
  EXPECT_EQ(app.status, PLAYING) << "everything put back";
  // The successful start above has replaced the handle in app, so the first child is collected
  // here through its pid, and TearDown waits for the newer one.
  Child first(running);
  (void)wait_bounded(first);
}

// The mount line carries the full path only where every emulator reads it back unchanged;
// otherwise it names the folder "game" in the emulator's working folder, the data folder.
TEST(MountPath, FullPathOnlyWhenItPassesUnchanged) {
  struct Case {
    std::string data_dir;
    std::string mounted;
  };
  // A byte outside ASCII is enough for the short form, whether it stands alone (E9) or in a valid
  // UTF-8 pair (C3 A9). The limit counts the whole mounted path: "/d/" is 3 bytes and "/game" is
  // 5, so 192 letters make exactly 200 and keep the full path, while 193 make 201 and don't.
  const Case cases[] = {
      {"/home/ann/.local/share/VHM Relumen", "/home/ann/.local/share/VHM Relumen/game"},
      {"/d/a-b_c.d+e,f@g", "/d/a-b_c.d+e,f@g/game"},
      {"/d/say \"hi\"", "game"},
      {"/d/line\nbreak", "game"},
      {"/d/tab\there", "game"},
      {"/d/caf\xE9", "game"},
      {"/d/caf\xC3\xA9", "game"},
      {"/d/100%", "game"},
      {"/d/back\\slash", "game"},
      {"/d/<in>|out", "game"},
      {"/d/#hash", "game"},
      // 200 bytes in all at most.
      {"/d/" + std::string(193, 'a'), "game"},
      {"/d/" + std::string(192, 'a'), "/d/" + std::string(192, 'a') + "/game"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mount_path(c.data_dir), c.mounted) << c.data_dir;
    // The settings don't matter here. The point is that emulator_config writes the same name that
    // mount_path gives, in quotes and on a line of its own.
    Settings settings;
    EXPECT_NE(emulator_config(c.data_dir, settings, EmulatorMode::Play)
                  .find("\nmount x \"" + c.mounted + "\"\n"),
              std::string::npos)
        << c.data_dir;
  }
}

TEST_F(EmulatorTest, TheEndOfTheEmulatorTellsWhetherTheGameRan) {
  struct Case {
    const char* what;
    bool mark;
    int wait_status;
    std::string error; // empty: the game ran and ended
  };
  const std::string stopped =
      "DOSBox stopped with an error. \"Show DOSBox log\" under Advanced says why.";
  const std::string never_ran = "DOSBox closed without opening the game folder, so the game "
                                "didn't run. \"Show DOSBox log\" under Advanced may say why.";
  // The numbers are raw wait statuses as Linux encodes them: an exit code sits in the second byte,
  // so 1 << 8 is "exited with 1", and a bare SIGKILL in the low bits is "ended by that signal".
  // The last case shows the precedence: an error status is reported as such even when the mark is
  // absent too.
  const Case cases[] = {
      {"ran and exited with 0", true, 0, ""},
      {"exited with 0 without reaching the game folder", false, 0, never_ran},
      {"exited with 1", true, 1 << 8, stopped},
      {"killed", true, SIGKILL, stopped},
      {"exited with 1 without reaching the game folder", false, 1 << 8, stopped},
  };
  for (const auto& c : cases) {
    (void)remove_file(DataFolder(data_dir).start_mark());
    if (c.mark) test::put_file(DataFolder(data_dir).start_mark(), "started\r\n");
    const auto outcome = emulator_outcome(data_dir, c.wait_status);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome) << c.what << ": " << outcome.error();
    } else {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_EQ(outcome.error(), c.error) << c.what;
    }
  }
}

// Every start begins without the mark, so an old run's mark cannot pass for this one's.
TEST_F(EmulatorTest, AStartRemovesTheMarkOfTheRunBefore) {
  test::put_file(DataFolder(data_dir).start_mark(), "from the run before");
  start(EmulatorMode::Play);
  ASSERT_TRUE(app.game_process.has_value()) << app.status;
  (void)wait_bounded(*app.game_process);
  app.game_process.reset();
  // The script never writes the mark, so its absence shows that the start removed the old one. An
  // exit status of 0 is then still judged as a game that didn't run.
  EXPECT_TRUE(path_absent(DataFolder(data_dir).start_mark()));
  EXPECT_FALSE(emulator_outcome(data_dir, 0));

  // A folder at the mark's name cannot be removed: the start stops there.
  ASSERT_TRUE(create_dirs(DataFolder(data_dir).start_mark() / "x"));
  start(EmulatorMode::Play);
  EXPECT_TRUE(app.status_is_error);
  EXPECT_EQ(app.status, "STARTED.VHM: Is a directory (os error 21)");
  EXPECT_FALSE(app.game_process.has_value());
}

// The start checks the game folder against the kept copy first and says what it put back.
TEST_F(EmulatorTest, AStartPutsBackTheGameFilesAndSaysSo) {
  const fs::path game = DataFolder(data_dir).game();
  struct Case {
    const char* what;
    std::function<void()> damage;
    EmulatorMode mode;
    std::string status;
  };
  // The cases run one after another on the same folders. Each start repairs the damage of its own
  // case, so the next one begins with a whole game folder.
  const Case cases[] = {
      {"nothing missing", [] {}, EmulatorMode::Play, PLAYING},
      {"a file removed", [&] { ASSERT_TRUE(remove_file(game / "SKY.DAX")); }, EmulatorMode::Play,
       "Put back 1 game file that was missing or changed.\n" + PLAYING},
      {"a file changed, for setup", [&] { test::put_file(game / "GAME.EXE", "GAME EXE"); },
       EmulatorMode::Setup, "Put back 1 game file that was missing or changed.\n" + SETUP_OPEN},
      {"the game folder deleted", [&] { ASSERT_TRUE(remove_tree(data_dir / "game")); },
       EmulatorMode::Play, "Put back 9 game files that were missing or changed.\n" + PLAYING},
  };
  for (const auto& c : cases) {
    c.damage();
    start(c.mode);
    EXPECT_EQ(app.status, c.status) << c.what;
    EXPECT_FALSE(app.status_is_error) << c.what;
    ASSERT_TRUE(app.game_process.has_value()) << c.what;
    (void)wait_bounded(*app.game_process);
    app.game_process.reset();
    for (const auto& [name, contents] : test::GOOD_FILES)
      EXPECT_EQ(test::contents_of(game / name), contents) << c.what;
    for (const auto& [name, contents] : CARRIED)
      EXPECT_EQ(test::contents_of(game / name), contents) << c.what;
  }
}

TEST_F(EmulatorTest, ADamagedKeptCopyStopsTheStart) {
  // Unlike an empty DISK.1, which the launcher can fill in, an empty GAME.EXE can't be made good
  // from anything at hand, so the start is refused. Removing the game folder's own GAME.EXE gives
  // the start a reason to copy the damaged one, and the checks below show that it doesn't.
  test::put_file(data_dir / "original" / "GAME.EXE", "");
  ASSERT_TRUE(remove_file(DataFolder(data_dir).game() / "GAME.EXE"));
  start(EmulatorMode::Play);
  EXPECT_EQ(app.status, "The kept copy of your game files is damaged (GAME.EXE). Please add your "
                        "game copy again.");
  EXPECT_TRUE(app.status_is_error);
  EXPECT_FALSE(app.game_process.has_value());
  EXPECT_TRUE(path_absent(DataFolder(data_dir).game() / "GAME.EXE"));
  // The script writes .runs on each run, so no such file means that it wasn't run at all.
  EXPECT_TRUE(path_absent(record.string() + ".runs")) << "the emulator was started";
}

} // namespace
} // namespace vhm
