#include "main/app_state.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "game/emulator.hpp"
#include "game/game_fixture.hpp"
#include "game/known_files.hpp"
#include "look/controls.hpp"
#include "main/operations.hpp"
#include "platform/os.hpp"
#include "support/deadline.hpp"
#include "support/gui_fixture.hpp"
#include "support/loopback.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using namespace std::chrono_literals;

// Matches the delay exactly, so a test can tell a 200 ms request from a 500 ms one. A test that
// asks about one particular frame clears shell.repaints before that frame.
bool asked_for(const test::FakeShell& shell, std::chrono::nanoseconds delay) {
  return std::find(shell.repaints.begin(), shell.repaints.end(), delay) != shell.repaints.end();
}

// The state is put together by hand rather than by create_launcher_app, so nothing is unpacked and
// no background check runs unless the test starts one. The folder is declared before the state, so
// it is destroyed after it and still exists while the state goes away.
class FrameLoop : public test::GuiTest {
protected:
  test::TempDir dir;
  test::FakeShell shell;
  LauncherApp app;

  void SetUp() override {
    app.data_dir = dir / "data";
    ASSERT_TRUE(create_dirs(app.data_dir));
    // A program that exists is enough here: the tests of this fixture put their own child into
    // app.game_process instead of launching this one.
    app.emulator = EmulatorLocation{.executable = "/bin/true", .hall_files = dir / "files"};
  }

  // One whole ImGui frame: what update_frame draws must fall between NewFrame and Render. A
  // finished job is noticed in such a frame, so after sending a result or ending a process a test
  // has to step at least one more.
  void frame_loop() {
    ImGui::NewFrame();
    update_frame(app, shell);
    ImGui::Render();
  }

  // Frames until the emulator handle is gone (bounded).
  void frames_until_game_ends() {
    // The sleep is skipped once the handle is gone, so the caller continues directly after the
    // frame that saw the end. Tests that check what the very next frame does depend on no extra
    // frame slipping in.
    for (const test::Deadline limit; app.game_process && !limit.passed();) {
      frame_loop();
      if (app.game_process) std::this_thread::sleep_for(10ms);
    }
    // A fatal assertion leaves just the function it stands in, so the calling test still runs on
    // after this failure.
    ASSERT_FALSE(app.game_process) << "the emulator stand-in did not end";
  }

  // Puts a one-byte placeholder under each known game file name in the kept copy. The copy is
  // complete by its names alone, which is what placing a Hall release needs in these tests.
  void keep_complete_copy() {
    ASSERT_TRUE(create_dirs(app.data_dir / "original"));
    for (const auto& file : known_game_files())
      ASSERT_TRUE(write_file(app.data_dir / "original" / file.name, "x"));
  }

  // Runs the script with sh and returns at once. The child belongs to the caller, who stores it in
  // app.game_process, where the following frames watch for its end.
  Child start(const std::string& script) {
    auto child = spawn_process({.program = "sh", .args = {"-c", script}});
    EXPECT_TRUE(child);
    return std::move(*child);
  }
};

// The stand-in leaves the start mark where the configuration would, once in the game folder.
std::string reaching_the_game(const fs::path& data_dir, const std::string& then) {
  // The semicolon before the last part makes it run in any case, and its result becomes the
  // shell's. With "exit 1" the script is "mkdir -p '<game>' && echo started > '<mark>'; exit 1",
  // which leaves the mark and ends with 1. The quotes keep a folder name with spaces in one piece.
  return "mkdir -p '" + DataFolder(data_dir).game().string() + "' && echo started > '" +
         DataFolder(data_dir).start_mark().string() + "'; " + then;
}

// Two facts decide the message: how the process ended and whether the start mark is there. An end
// with 0 is a farewell with the mark and an error without it.
TEST_F(FrameLoop, TheEmulatorsEndIsReported) {
  // Expected both for "exit 1" and for the shell that kills itself with signal 9, so an end by a
  // signal, which has no exit code, must read like an end with an error code.
  const std::string stopped =
      "DOSBox stopped with an error. \"Show DOSBox log\" under Advanced says why.";
  const struct {
    std::string script;
    std::string status;
    bool is_error;
  } cases[] = {
      {reaching_the_game(app.data_dir, "exit 0"), "Game closed. Farewell - may your road be safe.",
       false},
      // A failed mount: the emulator ends with 0 without ever reaching the game folder.
      {"exit 0",
       "DOSBox closed without opening the game folder, so the game didn't run. \"Show DOSBox "
       "log\" under Advanced may say why.",
       true},
      {reaching_the_game(app.data_dir, "exit 1"), stopped, true},
      {reaching_the_game(app.data_dir, "kill -9 $$"), stopped, true},
  };
  // The mark goes before each case. Otherwise the second case, a plain "exit 0", would find the
  // mark the first one left and be taken for a game that ran.
  for (const auto& c : cases) {
    (void)remove_file(DataFolder(app.data_dir).start_mark());
    app.game_process = start(c.script);
    frames_until_game_ends();
    EXPECT_EQ(app.status, c.status) << c.script;
    EXPECT_EQ(app.status_is_error, c.is_error) << c.script;
  }
}

// The two delays tell the reasons for a repaint apart: a running game asks for 500 ms, an awaited
// channel for 200 ms. With no check under way the shorter one must not appear.
TEST_F(FrameLoop, ARunningGameAsksForARepaintWithinHalfASecond) {
  app.game_process = start("sleep 30");
  frame_loop();
  EXPECT_TRUE(asked_for(shell, 500ms));
  EXPECT_FALSE(asked_for(shell, 200ms));
  ::kill(app.game_process->pid(), SIGKILL);
  // Frames after the kill let the state notice the end and drop its handle before the fixture is
  // taken down.
  frames_until_game_ends();
}

TEST_F(FrameLoop, AnAwaitedCheckAsksForARepaintWithin200Milliseconds) {
  // The test keeps the sending end, so the check stays unanswered for as long as the test likes
  // and no network is involved.
  auto [sender, receiver] = UpdateCheckChannel::make();
  app.update_check.emplace(std::move(receiver));
  frame_loop();
  EXPECT_TRUE(asked_for(shell, 200ms));
  EXPECT_FALSE(asked_for(shell, 500ms));
  // An empty result, without errors, offer or release, still counts as an answer: the next frame
  // must end the check and stop asking for the 200 ms repaint. The list is cleared in between so
  // that the request of the earlier frame can't be mistaken for a new one.
  sender.send({});
  shell.repaints.clear();
  frame_loop();
  EXPECT_FALSE(app.update_check);
  EXPECT_FALSE(asked_for(shell, 200ms));
}

// The first frame runs before anything is sent and must leave the check in place. The second takes
// the result apart: errors to the log file, the launcher offer and the Hall release into the
// state.
TEST_F(FrameLoop, TheCheckResultIsLoggedAndKept) {
  auto [sender, receiver] = UpdateCheckChannel::make();
  app.update_check.emplace(std::move(receiver));
  frame_loop();
  EXPECT_TRUE(app.update_check);
  UpdateCheckResult result;
  result.errors = {"launcher.txt: first", "release/manifest.txt: second"};
  result.launcher_offer =
      LauncherOffer{.version = "0.3.0", .entry = {.platform = "linux", .name = "l.tar.gz"}};
  result.hall_release = HallRelease{.version = "1.6.0-abc", .files = {{"VHM.COM", "new hall"}}};
  sender.send(std::move(result));
  frame_loop();
  EXPECT_FALSE(app.update_check);
  ASSERT_TRUE(app.launcher_offer);
  EXPECT_EQ(app.launcher_offer->version, "0.3.0");
  // No kept copy yet: the release waits in memory.
  ASSERT_TRUE(app.pending_hall_release);
  // The searched texts begin with a space and end with a newline, so each error must follow
  // something else on its line and be the last thing on it. Two errors run together on one line
  // would not match.
  const std::string log = read_file(app.data_dir / "update.log").value_or("");
  EXPECT_NE(log.find(" launcher.txt: first\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" release/manifest.txt: second\n"), std::string::npos) << log;
}

// Follows one release through three stages: it waits while the game runs, still waits in the frame
// that notices the end, and is placed in the frame after that. Placing it a frame earlier would
// replace the farewell before it was ever drawn.
TEST_F(FrameLoop, AHallReleaseGoesInAfterTheGameHasEnded) {
  keep_complete_copy();
  ASSERT_TRUE(create_dirs(DataFolder(app.data_dir).game()));
  app.pending_hall_release =
      HallRelease{.version = "1.6.0-abc", .files = {{"VHM.COM", "new hall"}}};
  // The short sleep keeps the process alive over the next frame, which has to see a running game
  // and a release that stays pending.
  app.game_process = start(reaching_the_game(app.data_dir, "sleep 0.3"));
  frame_loop();
  EXPECT_TRUE(app.pending_hall_release) << "placed while the game runs";
  frames_until_game_ends();
  EXPECT_EQ(app.status, "Game closed. Farewell - may your road be safe.");
  EXPECT_TRUE(app.pending_hall_release) << "the frame that sees the end shows the farewell first";
  frame_loop();
  EXPECT_FALSE(app.pending_hall_release);
  // The player reads the short version while the settings keep the full one: "1.6.0-abc" is shown
  // as "1.6.0" and stored as "1.6.0-abc".
  EXPECT_EQ(app.status, "The Hall program (VHM.COM) is updated to 1.6.0.");
  EXPECT_FALSE(app.status_is_error);
  EXPECT_EQ(read_file(DataFolder(app.data_dir).game() / "VHM.COM").value_or(""), "new hall");
  EXPECT_EQ(app.settings.dos_version, "1.6.0-abc");
}

// Whatever the view, the frame in which something the launcher waited for ended asks for
// another: the frame after a game's end then puts the waiting Hall release in.
TEST_F(FrameLoop, TheEndOfWhatWasAwaitedAsksForAnotherFrame) {
  keep_complete_copy();
  ASSERT_TRUE(create_dirs(DataFolder(app.data_dir).game()));
  // The help pages stand for a view that doesn't show the game's state, so the request for another
  // frame can't depend on the main view being drawn.
  app.view = View::Help;
  app.pending_hall_release =
      HallRelease{.version = "1.6.0-abc", .files = {{"VHM.COM", "new hall"}}};
  app.game_process = start(reaching_the_game(app.data_dir, "exit 0"));
  // Written out instead of using frames_until_game_ends because the requests must be cleared
  // before each frame. What is left after the loop then comes from the one frame that saw the game
  // end.
  for (const test::Deadline limit; app.game_process && !limit.passed();) {
    shell.repaints.clear();
    frame_loop();
    if (app.game_process) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(app.game_process);
  EXPECT_TRUE(asked_for(shell, 0ms)) << "nothing asks for the frame that places the release";
  // Placing the release is news as well and asks for a further frame. The frame after that has
  // nothing to tell and must not ask for an immediate one, or the window would redraw without
  // pause.
  shell.repaints.clear();
  frame_loop();
  EXPECT_FALSE(app.pending_hall_release);
  EXPECT_TRUE(asked_for(shell, 0ms));
  shell.repaints.clear();
  frame_loop();
  EXPECT_FALSE(asked_for(shell, 0ms)) << "a frame without news asked for another";

  // The result is sent before the first frame that knows of the check, so a single frame both
  // finds and takes it.
  auto [sender, receiver] = UpdateCheckChannel::make();
  app.update_check.emplace(std::move(receiver));
  sender.send({});
  frame_loop();
  EXPECT_TRUE(asked_for(shell, 0ms)) << "the update check's result";
}

// A background job wakes the window once its result can be taken, whatever the view.
TEST_F(FrameLoop, ABackgroundJobWakesTheWindowWithItsResult) {
  const test::LoopbackServer server(test::Serving::Refuses);
  test::ScopedEnv base("VHM_UPDATE_BASE", ("http://" + server.address() + "/").c_str());
  // Atomic because the callback runs on the job's thread while the test reads the count from its
  // own.
  std::atomic<int> wakes = 0;
  app.wake = [&wakes] { ++wakes; };
  app.view = View::Help;
  start_update_check(app);
  (void)test::eventually([&] { return wakes != 0; });
  // The wait ends at the first wake or at its deadline, and the count must then be exactly one.
  ASSERT_EQ(wakes, 1) << "the update check never woke the window";
  // A single frame with no waiting: the job has to hand over its result before it wakes the
  // window. In the other order this frame could find nothing, and no later wake would come for it.
  frame_loop();
  EXPECT_FALSE(app.update_check) << "woken before its result was there";
}

// The server is checked at start-up, again a minute later, and at once when the setting
// names another server; not while the game runs or the help pages show.
TEST_F(FrameLoop, TheServerIsCheckedInTheBackground) {
  const test::LoopbackServer up(test::Serving::Answers);
  const test::LoopbackServer refusing(test::Serving::Refuses);
  std::atomic<int> wakes = 0;
  app.wake = [&wakes] { ++wakes; };
  app.settings.server = " " + up.address() + " ";
  EXPECT_FALSE(next_server_check(app)) << "a state made without start-up checks the server";
  const auto began = std::chrono::steady_clock::now();
  // Sets the due time to now, as a start would, so the next frame begins the first check.
  app.server.next = began;

  // Steps frames until the running check has been taken in. It is used for both servers, and the
  // loop does nothing when no check is running.
  const auto answer = [&] {
    for (const test::Deadline limit; app.server.running && !limit.passed();) {
      frame_loop();
      if (app.server.running) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(app.server.running) << "the check never answered";
  };
  frame_loop();
  ASSERT_TRUE(app.server.running);
  // While a check runs there is no next one, so a slow server can't pile up checks.
  EXPECT_FALSE(next_server_check(app)) << "a second check while one runs";
  answer();
  ASSERT_TRUE(app.server.last);
  EXPECT_TRUE(app.server.last->round_trip);
  EXPECT_EQ(app.server.last->host, "127.0.0.1");
  // The thread wakes the window just after it sent the answer.
  (void)test::eventually([&] { return wakes != 0; });
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(asked_for(shell, 0ms));
  // The next check is a minute away, and the window is asked to draw then.
  ASSERT_TRUE(next_server_check(app));
  // The due time is counted from a moment after the test began, so it lies at least 60 seconds
  // past that beginning.
  EXPECT_GE(*next_server_check(app) - began, 60s);
  // A range, because the requested delay is the time left until the check is due: 60 seconds less
  // whatever passed since it was scheduled. The lower bound leaves five seconds for a slow
  // machine.
  EXPECT_TRUE(std::any_of(shell.repaints.begin(), shell.repaints.end(),
                          [](auto delay) { return delay > 55s && delay <= 60s; }));

  // Another address makes a check due at once. The help view and the running game are then tried
  // one after the other while that check is due, so an empty answer can only come from the view or
  // the game.
  app.settings.server = refusing.address();
  app.view = View::Help;
  EXPECT_FALSE(next_server_check(app)) << "checked while the help pages show";
  app.view = View::Main;
  app.game_process = start("sleep 30");
  EXPECT_FALSE(next_server_check(app)) << "checked while the game runs";
  ::kill(app.game_process->pid(), SIGKILL);
  // The last of these frames is the one that sees the game end, and the check must already be
  // running after it. The same frame therefore both drops the game and starts the overdue check.
  frames_until_game_ends();
  // The other server is checked at once.
  ASSERT_TRUE(app.server.running);
  answer();
  ASSERT_TRUE(app.server.last);
  // The round trip holds either a time or the reason there is none, so a failed check is kept as a
  // result like any other.
  EXPECT_EQ(app.server.last->round_trip, std::unexpected(std::string("refused")));

  // An empty setting means the default server, as the game folder has it: it asks for no
  // new check when the last one asked the default server.
  app.server.address = DEFAULT_SERVER;
  // The empty setting stands for the same address as the last check's, so the scheduled time must
  // come back unchanged. Comparing the raw texts would see a change and ask for a check at once.
  app.settings.server = "";
  EXPECT_EQ(next_server_check(app), app.server.next);
}

// A release that couldn't be written leaves the state together with the error. If it stayed
// pending, each following frame would try and fail again.
TEST_F(FrameLoop, AFailedHallReleaseIsNotTriedAgain) {
  keep_complete_copy();
  // No game folder: writing the file fails.
  app.pending_hall_release = HallRelease{.version = "1.6.0", .files = {{"VHM.COM", "new hall"}}};
  frame_loop();
  EXPECT_FALSE(app.pending_hall_release);
  EXPECT_TRUE(app.status_is_error);
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // prefix. The reason that follows is left open.
  EXPECT_EQ(app.status.rfind("Couldn't update VHM.COM: VHM.COM", 0), 0u) << app.status;
}

// Sends each kind of result through the same channel and checks the status and whether the window
// closes. A path starts the new launcher and closes the window; an error text leaves the window
// open.
TEST_F(FrameLoop, SelfUpdateResults) {
  const auto marker = dir / "started";
  ASSERT_TRUE(
      write_file(dir / "new-launcher", "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755));
  const struct {
    // Either the path of the unpacked launcher or the reason there is none. The case with a
    // missing file is a successful update whose launcher can't be started, so its error comes from
    // the start itself.
    SelfUpdateResult result;
    // Matters only for a result that is an error: "stopped" after a cancel is no failure. When the
    // new launcher is already there, a cancel came too late and the launcher is started all the
    // same.
    bool cancelled;
    bool closes;
    std::string status;
    bool is_error;
  } cases[] = {
      {std::unexpected(std::string("Couldn't unpack the update (/d/update/VHMRelumen): No space "
                                   "left on device (os error 28)")),
       false, false,
       "The update didn't work: Couldn't unpack the update (/d/update/VHMRelumen): No space left "
       "on device (os error 28)",
       true},
      {std::unexpected(std::string("a.tar.gz: the server sent nothing for 30 seconds")), false,
       false, "The update didn't work: a.tar.gz: the server sent nothing for 30 seconds", true},
      {std::unexpected(std::string("a.tar.gz: stopped")), true, false,
       "The launcher update is cancelled; nothing was changed.", false},
      {dir / "missing", false, false,
       "The update didn't work: No such file or directory (os error 2)", true},
      {dir / "new-launcher", true, true, "", false},
      {dir / "new-launcher", false, true, "", false},
  };
  for (const auto& c : cases) {
    set_status(app, "", StatusMark::Fine); // as "Update now" does
    auto [sender, receiver] = SelfUpdateChannel::make();
    app.self_update.emplace(
        SelfUpdateJob{std::make_shared<DownloadProgress>(0), std::move(receiver), c.cancelled});
    // Nothing has been sent yet, so this frame must keep the job and go on asking for repaints.
    frame_loop();
    EXPECT_TRUE(app.self_update);
    EXPECT_TRUE(asked_for(shell, 200ms) && asked_for(shell, 500ms));
    sender.send(c.result);
    // The shell outlives the cases, so a close asked for by one case must not count for the next.
    shell.closed = false;
    frame_loop();
    EXPECT_FALSE(app.self_update) << c.status;
    EXPECT_EQ(shell.closed, c.closes) << c.status;
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.status_is_error, c.is_error) << c.status;
  }
  (void)test::eventually([&] { return is_file(marker); });
  // The new launcher is a process of its own, and the window may close before its script has run;
  // hence the wait for the marker above.
  EXPECT_TRUE(is_file(marker)) << "the new launcher was not started";
}

// A settings file that cannot be written is said once, not at every change after it, and
// again only after a save has worked in between.
TEST_F(FrameLoop, SettingsThatCannotBeSavedAreReportedOnce) {
  const auto file = app.data_dir / "settings.json";
  const std::string unsaved = "Couldn't save the settings (" + file.string() +
                              "): Is a directory (os error 21). Your changes last until the "
                              "launcher closes.";
  // A folder with something in it takes the place of the settings file. Saving then fails whoever
  // runs the test, while a read-only file would not stop root.
  ASSERT_TRUE(create_dirs(file / "inside"));
  app.settings.fullscreen = false;
  save_settings_change(app, SettingsField::Fullscreen);
  EXPECT_EQ(app.status, unsaved);
  EXPECT_TRUE(app.status_is_error);
  EXPECT_FALSE(app.settings.fullscreen) << "the change holds in memory";

  // Puts other news on the status line, so a repeated complaint from the failing saves below would
  // overwrite it and show up.
  set_status(app, "Game closed. Farewell - may your road be safe.", StatusMark::Fine);
  for (const auto field : {SettingsField::Server, SettingsField::Picture}) {
    save_settings_change(app, field);
    EXPECT_EQ(app.status, "Game closed. Farewell - may your road be safe.");
  }

  ASSERT_TRUE(remove_tree(file));
  // Only the server field is named here, yet the full-screen change whose save failed earlier must
  // be in the file too: a save writes what is held in memory, not just the field that changed.
  save_settings_change(app, SettingsField::Server);
  EXPECT_FALSE(load_settings(app.data_dir).fullscreen) << "saved with the next change";
  EXPECT_EQ(app.status, "Game closed. Farewell - may your road be safe.");

  // The save in between worked, so the failure is worth telling again when the folder is back in
  // the way.
  ASSERT_TRUE(remove_file(file));
  ASSERT_TRUE(create_dirs(file / "inside"));
  save_settings_change(app, SettingsField::Server);
  EXPECT_EQ(app.status, unsaved);
}

TEST_F(FrameLoop, OnlyTheFirstDroppedPathIsAddedAndNoneWhileBusy) {
  ASSERT_TRUE(create_dirs(dir / "empty-folder"));
  ASSERT_TRUE(write_file(dir / "copy.rar", "x"));
  // The order shows which path was taken. The folder leads to the message about GAME.EXE, while
  // the .rar file would lead to the request for a folder or a .zip file.
  shell.dropped = {dir / "empty-folder", dir / "copy.rar"};
  frame_loop();
  EXPECT_EQ(app.status, "No GAME.EXE in that folder (or the folders inside it).");

  set_status(app, "", StatusMark::Fine);
  app.game_process = start("sleep 30");
  // If this drop were taken, its refusal would appear on the status line. The line staying empty
  // shows that it was ignored while the game runs.
  shell.dropped = {dir / "copy.rar"};
  frame_loop();
  EXPECT_EQ(app.status, "");
  ::kill(app.game_process->pid(), SIGKILL);
  frames_until_game_ends();
}

// Compares the whole text and gives the first match, or nothing. The result is a copy, so its
// rectangle stays usable after the recorded list is gone.
std::optional<DrawnControl> find_drawn(const std::vector<DrawnControl>& drawn,
                                       std::string_view text) {
  for (const auto& control : drawn)
    if (control.text == text) return control;
  return std::nullopt;
}

// The desktop's chooser as a stand-in zenity that answers once the test lets it; a session
// bus where nothing listens, so no portal.
class ChooserFrameLoop : public FrameLoop {
protected:
  // The order of these members matters because they are initialised from top to bottom: the search
  // path and the bus address are made from the folder, and the bus override from the address text
  // above it.
  test::TempDir bin;
  // The search path holds this folder alone, so the chooser written here is the only one to be
  // found and no real dialog can open. The script therefore names /bin/sleep in full.
  test::ScopedEnv path{"PATH", bin.path().c_str()};
  std::string no_bus = test::unreachable_bus(bin.path());
  test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", no_bus.c_str()};
  // Unset, because a session bus is usually found below this folder as well, and a real desktop
  // portal could then answer.
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", nullptr};

  // The script waits until a file named "go" appears next to it, then prints the output and ends
  // with the code. An empty output with code 1 is what zenity gives when the player cancels.
  // Printing through '%s' keeps a percent sign or a backslash in a path as it is.
  void write_chooser(const std::string& output, int code) {
    ASSERT_TRUE(write_file(bin / "zenity",
                           "#!/bin/sh\nwhile [ ! -e '" + (bin / "go").string() +
                               "' ]; do /bin/sleep 0.02; done\nprintf '%s' '" + output +
                               "'\nexit " + std::to_string(code) + "\n",
                           0755));
  }

  void frames_until_chooser_answers() {
    for (const test::Deadline limit; app.chooser && !limit.passed();) {
      frame_loop();
      if (app.chooser) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(app.chooser) << "the chooser never answered";
  }
};

TEST_F(ChooserFrameLoop, AnOpenChooserTakesNoOtherInputAndItsAnswerIsTakenLater) {
  ASSERT_TRUE(create_dirs(dir / "empty-folder"));
  ASSERT_TRUE(write_file(dir / "copy.rar", "x"));
  const struct {
    const char* what;
    // Zenity ends the picked path with a newline. It must be taken off, or the folder would not be
    // found and the message would be another one.
    std::string output;
    int code;
    const char* status;
  } cases[] = {
      {"cancelled", "", 1, "Earlier news."},
      {"picked", (dir / "empty-folder").string() + "\n", 0,
       "No GAME.EXE in that folder (or the folders inside it)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)remove_file(bin / "go");
    // The "go" file of the previous case has just been removed. If it were still there, this
    // chooser would answer at once and the frames below would not see an open one.
    write_chooser(c.output, c.code);
    // A message that both a cancelled chooser and an ignored drop must leave alone, so any
    // unwanted change of the status shows.
    set_status(app, "Earlier news.", StatusMark::Fine);
    open_chooser(app, ChooserKind::Folder);
    ASSERT_TRUE(app.chooser);
    EXPECT_TRUE(busy(app));
    shell.repaints.clear();
    // The drop arrives while the chooser is open, and two frames follow, so it must not be taken
    // late either.
    shell.dropped = {dir / "copy.rar"};
    frame_loop();
    frame_loop();
    EXPECT_TRUE(app.chooser) << "answered before the chooser closed";
    EXPECT_EQ(app.status, "Earlier news.") << "a drop was taken while the chooser is open";
    EXPECT_FALSE(app.status_is_error);
    EXPECT_TRUE(asked_for(shell, 100ms));

    // From here on the script can end. Until this file exists the chooser can't have answered, so
    // the checks above don't depend on timing.
    ASSERT_TRUE(write_file(bin / "go", ""));
    frames_until_chooser_answers();
    EXPECT_FALSE(busy(app));
    EXPECT_EQ(app.status, c.status);
  }
}

TEST_F(ChooserFrameLoop, TheWindowSaysItIsWaitingAndTakesNoClicks) {
  write_chooser("", 1);
  ControlRecording recording;
  frame_loop();
  const auto before = recording.take();
  // The rectangle is kept from a frame without a chooser and used for both clicks. The two differ
  // only in whether the chooser is open, so a missed click can't be blamed on the position.
  const auto help = find_drawn(before, "Help");
  ASSERT_TRUE(help);
  EXPECT_FALSE(find_drawn(before, "Waiting for the file chooser..."));

  open_chooser(app, ChooserKind::Zip);
  frame_loop();
  EXPECT_TRUE(find_drawn(recording.take(), "Waiting for the file chooser..."));
  test::GuiTest::click(help->min, help->max, [&] { frame_loop(); });
  EXPECT_NE(app.view, View::Help) << "a click went through while the chooser is open";

  ASSERT_TRUE(write_file(bin / "go", ""));
  frames_until_chooser_answers();
  (void)recording.take();
  // What the waiting frames recorded was thrown away just before, so the list checked below holds
  // this one frame, drawn after the answer.
  frame_loop();
  EXPECT_FALSE(find_drawn(recording.take(), "Waiting for the file chooser..."));
  test::GuiTest::click(help->min, help->max, [&] { frame_loop(); });
  EXPECT_EQ(app.view, View::Help) << "the same click once the chooser has answered";
}

// No zenity is written into the search path and no bus can be reached, so opening fails in the
// call itself. The error is there without a single frame, and no chooser is left to wait for.
TEST_F(ChooserFrameLoop, NoChooserAtAllIsSaidOnTheStatusLineAtOnce) {
  set_status(app, "Earlier news.", StatusMark::Fine);
  open_chooser(app, ChooserKind::Zip);
  EXPECT_FALSE(app.chooser);
  EXPECT_EQ(app.status,
            "No file chooser found on this desktop - drag the folder or .zip onto the window "
            "instead.");
  EXPECT_TRUE(app.status_is_error);
}

TEST_F(FrameLoop, TheHallPictureIsMadeOnceOnTheFirstFrame) {
  // A start time that isn't zero shows that the picture takes the shell's clock. The second frame
  // must find the picture already made, or four more textures would be uploaded each frame.
  shell.now = 12.5;
  frame_loop();
  ASSERT_TRUE(app.hall_frames);
  EXPECT_EQ(shell.textures.size(), 4u);
  EXPECT_EQ(app.hall_frames->started_at, 12.5);
  frame_loop();
  EXPECT_EQ(shell.textures.size(), 4u);
}

TEST_F(FrameLoop, RemovalClosesTheWindow) {
  app.close_requested = true;
  frame_loop();
  EXPECT_TRUE(shell.closed);
}

// The home folder lies in the temporary folder and the variable for the data home is unset, so
// what a start writes below the home stays out of the real one.
class StartUp : public test::GuiTest {
protected:
  test::TempDir dir;
  test::ScopedEnv home{"HOME", (dir / "home").c_str()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", nullptr};
  // Nothing listens on the discard port: the update check fails at once.
  test::ScopedEnv base{"VHM_UPDATE_BASE", "http://127.0.0.1:9/"};
  // Cleared along with the next one, so that a setting in the developer's own environment can't
  // decide which emulator or Hall files a start uses.
  test::ScopedEnv dosbox{"VHM_DOSBOX", nullptr};
  test::ScopedEnv files{"VHM_FILES", nullptr};
};

// An older, an empty and an unreadable version all give way to the running launcher's. A newer
// one, such as 9.3.0, stays, so running an older launcher for once doesn't lower the record.
TEST_F(StartUp, RaisesTheRecordedLauncherVersionButNeverLowersIt) {
  const struct {
    const char* recorded;
    const char* after;
  } cases[] = {{"0.2.1", LAUNCHER_VERSION},
               {"", LAUNCHER_VERSION},
               {"junk", LAUNCHER_VERSION},
               {"9.3.0", "9.3.0"}};
  for (const auto& c : cases) {
    const auto data = dir / (std::string("data-") + c.recorded);
    ASSERT_TRUE(create_dirs(data));
    Settings settings;
    settings.launcher_version = c.recorded;
    ASSERT_TRUE(write_settings(data, settings));
    const LauncherApp app = create_launcher_app(data, std::nullopt);
    EXPECT_EQ(app.settings.launcher_version, c.after);
    // Read again from disk, because a version raised in memory alone would be lost at the next
    // start.
    EXPECT_EQ(load_settings(data).launcher_version, c.after) << "not saved at start-up";
  }
}

// The update check and the server's check wait for the window's first frame, which calls
// start_background_checks; then both are under way or due at once.
TEST_F(StartUp, TheBackgroundChecksStartOnlyWhenAsked) {
  // Making the state must not start either check. Afterwards one is under way, and the other is
  // merely due and would begin with the next frame.
  LauncherApp app = create_launcher_app(dir / "data", std::nullopt);
  EXPECT_FALSE(app.update_check);
  EXPECT_FALSE(next_server_check(app));

  const auto asked = std::chrono::steady_clock::now();
  start_background_checks(app);
  EXPECT_TRUE(app.update_check);
  const auto due = next_server_check(app);
  ASSERT_TRUE(due);
  // The due time may lie slightly after the moment noted above, but not by a whole interval: the
  // first check must not wait its minute.
  EXPECT_LE(*due - asked, std::chrono::seconds(1));
}

TEST_F(StartUp, UnpacksThePayloadAndFindsTheEmulator) {
  const LauncherApp app = create_launcher_app(dir / "data", std::nullopt);
  ASSERT_TRUE(app.emulator) << app.emulator.error();
  EXPECT_TRUE(is_file(app.emulator->executable));
  EXPECT_TRUE(is_file(app.emulator->hall_files / "VHM.COM"));
  EXPECT_EQ(app.status, "");
  EXPECT_TRUE(is_file(dir / "data" / "vhm-relumen"));
}

TEST_F(StartUp, AnEmulatorNamedByTheEnvironmentMustExist) {
  test::ScopedEnv named("VHM_DOSBOX", (dir / "no-dosbox").c_str());
  const LauncherApp app = create_launcher_app(dir / "data", std::nullopt);
  ASSERT_FALSE(app.emulator);
  EXPECT_EQ(app.emulator.error(), "VHM_DOSBOX names " + (dir / "no-dosbox").string() +
                                      ", which is not a file. Point it at a DOSBox program, or "
                                      "unset it to use the launcher's own.");
}

// Checked while the state is made, or on its own thread started before (as the window does
// while it opens): the first start unpacks, a damaged payload is put back and said once.
TEST_F(StartUp, ADamagedPayloadIsPutBackAndSaysSoOnce) {
  for (const bool in_advance : {false, true}) {
    SCOPED_TRACE(in_advance ? "checked in advance" : "checked while the state is made");
    const fs::path data = dir / (in_advance ? "advance" : "data");
    // One start of the launcher. With an empty check the payload is looked at while the state is
    // made; otherwise the state takes over the check that was begun just before.
    const auto start = [&] {
      return create_launcher_app(data, std::nullopt, {},
                                 in_advance ? start_payload_check(data) : PayloadCheck());
    };
    fs::path emulator;
    {
      // The first state ends with this block, before its emulator is deleted. Only the path is
      // carried out of it.
      const LauncherApp first = start();
      ASSERT_TRUE(first.emulator) << first.emulator.error();
      emulator = first.emulator->executable;
      EXPECT_TRUE(is_file(emulator));
      EXPECT_EQ(first.status, "");
    }
    ASSERT_TRUE(remove_file(emulator));

    const LauncherApp second = start();
    ASSERT_TRUE(second.emulator) << second.emulator.error();
    EXPECT_TRUE(is_file(emulator));
    EXPECT_EQ(second.status,
              "Some of the launcher's own files were missing or damaged; they are back.");
    EXPECT_FALSE(second.status_is_error);

    // The third start finds the payload whole, so the message belongs to the repair and doesn't
    // come back.
    const LauncherApp third = start();
    EXPECT_EQ(third.status, "");
  }
}

// The payload folder damaged after a first start, each way a hand, a disk or a start cut
// short can leave it: the next start puts it back, and PLAY runs through the unpacked
// bridge to the emulator (a stand-in DOSBox Staging on the search path) with the carried
// Hall files in the game folder.
TEST_F(StartUp, ADamagedPayloadIsWholeAgainForPlay) {
  const fs::path bin = dir / "bin";
  ASSERT_TRUE(create_dirs(bin));
  // Answers the version question and stops there; any other call adds "played" to a log in the
  // working folder. Appending means that a second run would show as a second line.
  ASSERT_TRUE(write_file(bin / "dosbox-staging",
                         "#!/bin/sh\n"
                         "[ \"$1\" = --version ] && { echo 'dosbox-staging, version 0.82.0'; "
                         "exit 0; }\n"
                         "echo played >> \"$PWD/stand-in.log\"\n",
                         0755));
  const std::string path = bin.string() + ":" + env_var("PATH").value_or("/usr/bin:/bin");
  test::ScopedEnv search_path("PATH", path.c_str());
  const fs::path built = fs::path(VHM_BINARY_DIR) / "payload";

  const struct {
    const char* damage;
    // Receives the payload folder of a finished first start and damages it in one way. Each of
    // them leaves the completeness mark in place.
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a Hall file missing",
       [](const fs::path& p) { ASSERT_TRUE(remove_file(p / "files/VHM.COM")); }},
      {"a Hall file truncated",
       [](const fs::path& p) { ASSERT_TRUE(write_file(p / "files/HALL.DAX", "HA")); }},
      {"a Hall file changed",
       [](const fs::path& p) {
         auto bytes = read_file(p / "files/VEDORIDA.COM").value();
         // Changes bits of one byte in the middle and keeps the length, so a check that compares
         // just names and sizes would miss it.
         bytes[bytes.size() / 2] ^= 0x55;
         ASSERT_TRUE(write_file(p / "files/VEDORIDA.COM", bytes));
       }},
      {"the bridge missing",
       [](const fs::path& p) { ASSERT_TRUE(remove_file(p / "dosbox/dosbox")); }},
      {"the bridge truncated",
       [](const fs::path& p) {
         // The four bytes every ELF program begins with, in an executable file: it looks right by
         // its beginning and its mode and yet is cut short. The text is split in two because the E
         // would otherwise be read as another hex digit of the escape.
         ASSERT_TRUE(write_file(p / "dosbox/dosbox",
                                "\x7f"
                                "ELF",
                                0755));
       }},
      {"marked complete with every file gone",
       [](const fs::path& p) {
         ASSERT_TRUE(remove_tree(p / "dosbox"));
         ASSERT_TRUE(remove_tree(p / "files"));
       }},
  };
  for (const auto& c : cases) {
    const fs::path data = dir / "data";
    // The cases share one folder, so it is cleared first. For the first case there is nothing to
    // remove, and an absent folder is just as good.
    ASSERT_TRUE(remove_tree(data) || path_absent(data));
    fs::path payload;
    {
      const LauncherApp first = create_launcher_app(data, std::nullopt);
      ASSERT_TRUE(first.emulator) << first.emulator.error();
      // The emulator is <payload>/dosbox/dosbox, so two steps up lead to the payload folder.
      payload = first.emulator->executable.parent_path().parent_path();
    }
    c.make(payload);
    // With the mark still there, the next start can only notice the damage by looking at the files
    // themselves.
    ASSERT_TRUE(is_file(payload / ".complete")) << c.damage;

    LauncherApp app = create_launcher_app(data, std::nullopt);
    ASSERT_TRUE(app.emulator) << c.damage << ": " << app.emulator.error();
    EXPECT_EQ(app.status,
              "Some of the launcher's own files were missing or damaged; they are back.")
        << c.damage;
    // Compared with the payload as built, and not just for being there, so a file put back with
    // wrong contents fails as well.
    for (const char* name :
         {"dosbox/dosbox", "files/VHM.COM", "files/VEDORIDA.COM", "files/HALL.DAX"})
      EXPECT_EQ(read_file(payload / name).value_or("(missing)"),
                read_file(built / name).value_or(""))
          << c.damage << ": " << name;

    // A kept copy and its game folder, as adding one leaves them.
    for (const fs::path& folder : {data / "original", DataFolder(data).game()}) {
      test::put_files(folder, test::GOOD_FILES);
      test::put_file(folder / "DISK.1", "1");
    }
    start_emulator(app, EmulatorMode::Play, test::TEST_TABLE);
    ASSERT_TRUE(app.game_process) << c.damage << ": " << app.status;
    // Asks the child directly instead of stepping frames, because the test wants the exit code.
    // The answer is nested: first whether asking worked, then whether the process has ended, then
    // its code.
    for (const test::Deadline limit; app.game_process && !limit.passed();) {
      const auto ended = app.game_process->try_wait();
      ASSERT_TRUE(ended) << ended.error();
      if (*ended) {
        EXPECT_EQ(**ended, 0) << c.damage << ": " << read_file(data / "dosbox.log").value_or("");
        app.game_process.reset();
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    ASSERT_FALSE(app.game_process) << c.damage << ": the stand-in did not end";
    EXPECT_EQ(read_file(data / "stand-in.log").value_or(""), "played\n") << c.damage;
    // PLAY has to put the carried Hall program into the game folder, so the repaired file must
    // have arrived there too.
    EXPECT_EQ(read_file(DataFolder(data).game() / "VHM.COM").value_or("(missing)"),
              read_file(built / "files/VHM.COM").value_or(""))
        << c.damage;
  }
}

TEST_F(StartUp, PartialFilesOfAnEarlierStartAreRemoved) {
  const fs::path data = dir / "data";
  const fs::path game = DataFolder(data).game();
  // A folder whose name ends like a partial file. The clean-up must take files only, or a player's
  // saves could go with it.
  ASSERT_TRUE(create_dirs(game / "SAVES.NEW"));
  const fs::path kept = DataFolder(data).kept_copy();
  // Names that a write cut short can leave behind. The launcher's own files carry a small ".new";
  // the files in the game folder and the kept copy carry a capital ".NEW".
  const std::vector<fs::path> cut = {
      data / "settings.json.new", data / "vhm-relumen.new", data / "vhm-staging.conf.new",
      game / "GAME.EXE.NEW",      kept / "GAME.EXE.NEW",    kept / "WILDCOM.DAX.NEW",
      kept / "DISK.1.NEW"};
  for (const fs::path& path : cut) test::put_file(path, "cut short");
  // Not the launcher's: a file that only looks like one, and folders in the game folder and
  // the kept copy; in the kept copy, names that no add makes.
  ASSERT_TRUE(write_file(data / "notes.new", "the player's"));
  ASSERT_TRUE(write_file(game / "GAME.EXE", "the game"));
  ASSERT_TRUE(create_dirs(kept / "SKY.DAX.NEW"));
  // Near misses for the kept copy: a name that is no game file, the suffix in small letters, and
  // the suffix twice.
  for (const char* name : {"NOTES.NEW", "GAME.EXE.new", "GAME.EXE.NEW.NEW"})
    ASSERT_TRUE(write_file(kept / name, "the player's"));

  (void)create_launcher_app(data, std::nullopt);
  for (const fs::path& path : cut) EXPECT_TRUE(path_absent(path)) << path;
  EXPECT_TRUE(is_dir(game / "SAVES.NEW"));
  EXPECT_TRUE(is_dir(kept / "SKY.DAX.NEW"));
  for (const char* name : {"NOTES.NEW", "GAME.EXE.new", "GAME.EXE.NEW.NEW"})
    EXPECT_EQ(read_file(kept / name).value_or(""), "the player's") << name;
  EXPECT_EQ(read_file(data / "notes.new").value_or(""), "the player's");
  EXPECT_EQ(read_file(game / "GAME.EXE").value_or(""), "the game");
}

TEST_F(StartUp, AnUnmakeableDataFolderIsReportedAsAnError) {
  // A plain file where a parent folder is expected makes the creation fail for any user, root
  // included.
  ASSERT_TRUE(write_file(dir / "file", "x"));
  const LauncherApp app = create_launcher_app(dir / "file" / "data", std::nullopt);
  // The menu-entry problem comes below the first, which it does not hide.
  EXPECT_EQ(app.status, "Can't make " + (dir / "file" / "data").string() +
                            ": Not a directory (os error 20)\n"
                            "Couldn't add the menu entry: Not a directory (os error 20)");
  EXPECT_TRUE(app.status_is_error);
  // Without a data folder there is nowhere to unpack to, so the state is still made but holds an
  // error in place of the emulator.
  EXPECT_FALSE(app.emulator);
}

TEST_F(StartUp, SettingsFileThatCannotBeWrittenIsReported) {
  const auto file = dir / "data" / "settings.json";
  ASSERT_TRUE(create_dirs(file / "inside"));
  const LauncherApp app = create_launcher_app(dir / "data", std::nullopt);
  EXPECT_EQ(app.status, "Couldn't save the settings (" + file.string() +
                            "): Is a directory (os error 21). Your changes last until the "
                            "launcher closes.");
  EXPECT_TRUE(app.status_is_error);
  // The start has already told of the failure and notes that here, so the saves after it can stay
  // quiet.
  EXPECT_TRUE(app.settings_failure_shown);
}

// The start keeps a settings file it cannot read as a whole, goes on with what it could read
// and says so once, naming the kept file; later saves say nothing more.
TEST_F(StartUp, ASettingsFileThatCannotBeReadIsKeptAndSaidOnce) {
  const struct {
    const char* text;
    // The {} is filled in with the path of the kept file when the case is checked.
    std::string status;
    // Shows how much of the file was used. A key given twice spoils the whole file, so the default
    // server applies; a bad value spoils just its own setting, so "mine:1" is still read.
    const char* server;
  } cases[] = {
      {R"({"server": "mine:1", "server": "b:2"})",
       "Your settings file couldn't be read (\"server\" is given twice), so the launcher uses its "
       "own settings. Your file is kept as {}.",
       DEFAULT_SERVER},
      {R"({"server": "mine:1", "fullscreen": "no"})",
       "Some of your settings couldn't be read (\"fullscreen\" has a value the launcher can't "
       "use), so the launcher uses its own for those. Your settings file is kept as {}.",
       "mine:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path data = dir / "data";
    (void)remove_tree(data);
    test::put_file(DataFolder(data).settings(), c.text);
    LauncherApp app = create_launcher_app(data, std::nullopt);
    EXPECT_EQ(app.status, fill(c.status, {unreadable_settings(data).string()}));
    EXPECT_TRUE(app.status_is_error);
    EXPECT_EQ(read_file(unreadable_settings(data)).value_or("(missing)"), c.text);
    EXPECT_EQ(app.settings.server, c.server);
    EXPECT_EQ(load_settings(data), app.settings) << "saved at once, as every start does";

    set_status(app, "", StatusMark::Fine);
    // A later change is saved without a word, and the kept file must still hold the player's
    // original text rather than the newly written settings.
    app.settings.fullscreen = false;
    save_settings_change(app, SettingsField::Fullscreen);
    EXPECT_EQ(app.status, "") << "said once";
    EXPECT_EQ(read_file(unreadable_settings(data)).value_or("(missing)"), c.text);
  }
}

// What the start said before stays beside it.
TEST_F(StartUp, TheKeptSettingsFileIsSaidBesideAnEarlierMessage) {
  const fs::path data = dir / "data";
  // An unfinished JSON object, which can't be read at all.
  test::put_file(DataFolder(data).settings(), "{");
  // A home that is a file: no menu entry can be made in it.
  ASSERT_TRUE(write_file(dir / "home-file", "x"));
  test::ScopedEnv no_home("HOME", (dir / "home-file").c_str());
  const LauncherApp app = create_launcher_app(data, std::nullopt);
  // The newline separates the two messages. Just their beginnings are compared, because the
  // reasons after them depend on the system.
  const auto lines = app.status.find('\n');
  ASSERT_NE(lines, std::string::npos) << app.status;
  EXPECT_TRUE(app.status.starts_with("Couldn't add the menu entry: ")) << app.status;
  EXPECT_TRUE(app.status.substr(lines + 1).starts_with("Your settings file couldn't be read"))
      << app.status;
}

// What the start-up says of the menu entry is a failure, in red, and stays on the status
// line above what later steps say (news and failures alike), with or without a copy given:
// a home that no menu entry can name, and a data folder on a disk too full for the
// installed copy.
TEST_F(StartUp, TheMenuEntrysFailureIsShownWhateverFollows) {
  ASSERT_TRUE(write_file(dir / "copy.rar", "x"));
  const std::string pick = "Please pick the game's folder, or a .zip file of it.";
  const std::string back =
      "Some of the launcher's own files were missing or damaged; they are back.";
  {
    SCOPED_TRACE("a home with a byte that is not UTF-8");
    // The byte E9 opens a sequence of three bytes in UTF-8, so at the end of a name it is invalid.
    // Linux accepts it in a file name all the same.
    const fs::path odd_home = dir / "caf\xE9";
    test::ScopedEnv odd("HOME", odd_home.c_str());
    const fs::path data = odd_home / ".local/share/VHM Relumen";
    // Named from the home on, which is what blurs.
    const std::string menu = "Couldn't add the menu entry: a menu entry can't hold the name of "
                             "~/.local/share/VHM Relumen. Start the launcher from "
                             "~/.local/share/VHM Relumen/vhm-relumen.";
    const LauncherApp alone = create_launcher_app(data, std::nullopt);
    EXPECT_EQ(alone.status, menu);
    EXPECT_TRUE(alone.status_is_error);
    // Each start here meets the same menu problem, so its message must lead every time, with the
    // refused copy or the repaired payload on the line below.
    const LauncherApp with_copy = create_launcher_app(data, dir / "copy.rar");
    EXPECT_EQ(with_copy.status, menu + "\n" + pick);
    EXPECT_TRUE(with_copy.status_is_error);
    ASSERT_TRUE(with_copy.emulator) << with_copy.emulator.error();
    ASSERT_TRUE(remove_file(with_copy.emulator->executable));
    const LauncherApp repaired = create_launcher_app(data, std::nullopt);
    EXPECT_EQ(repaired.status, menu + "\n" + back);
    EXPECT_TRUE(repaired.status_is_error);
  }
  {
    SCOPED_TRACE("no room for the installed copy");
    test::SmallDisk disk;
    // Room for the payload, not for this test program as the installed launcher.
    const auto program_bytes = fs::file_size(current_exe().value());
    // The limit is 24 MiB, or 25,165,824 bytes. A test program smaller than that might fit, and
    // the failure this part is about would not happen.
    ASSERT_GT(program_bytes, 24u << 20) << "the disk would hold the program too";
    // Mounting can be refused where the tests run. The reason is then given and the test is
    // skipped, not failed.
    if (const auto why = disk.mount(dir / "disk", 24u << 20)) GTEST_SKIP() << *why;
    const fs::path data = dir / "disk/data";
    const std::string menu = "Couldn't add the menu entry: " + (data / "vhm-relumen").string() +
                             ": No space left on device (os error 28)";
    const LauncherApp full = create_launcher_app(data, dir / "copy.rar");
    EXPECT_EQ(full.status, menu + "\n" + pick);
    EXPECT_TRUE(full.status_is_error);
    EXPECT_TRUE(full.emulator) << full.emulator.error();
    // The copy that ran out of room must not leave a partial program under the launcher's name.
    EXPECT_TRUE(path_absent(data / "vhm-relumen"));
  }
}

TEST_F(StartUp, ThePathArgumentIsAdded) {
  ASSERT_TRUE(write_file(dir / "copy.rar", "x"));
  const LauncherApp app = create_launcher_app(dir / "data", dir / "copy.rar");
  EXPECT_EQ(app.status, "Please pick the game's folder, or a .zip file of it.");
  EXPECT_TRUE(app.status_is_error);
}

// A server on 127.0.0.1 that takes connections and never answers.
class SilentServer {
public:
  // The port is left at zero, so the system picks a free one and parallel runs don't collide. The
  // socket is closed when a program is started, so no child process can hold it open.
  SilentServer() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* name = reinterpret_cast<sockaddr*>(&address);
    // The order counts: bind assigns the port, listen opens it, and getsockname writes the chosen
    // port back into the address, from which the URL is made. The checks stop at the first
    // failure, and the socket already held by its member is closed when the constructor throws.
    if (!listener_.valid() || bind(listener_.get(), name, length) != 0 ||
        listen(listener_.get(), 4) != 0 || getsockname(listener_.get(), name, &length) != 0)
      throw std::runtime_error("no listening socket");
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }

  [[nodiscard]] const std::string& url() const { return url_; }
  // Waits up to the deadline for a connection and keeps it open.
  bool accept_one(std::chrono::seconds deadline) {
    pollfd ready{listener_.get(), POLLIN, 0};
    // Poll takes milliseconds, so 30 seconds become 30000. A timeout and a failure both count as
    // no connection.
    if (poll(&ready, 1, static_cast<int>(deadline.count() * 1000)) != 1) return false;
    peer_ = UniqueFd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return peer_.valid();
  }
  // Whether the peer closes the kept connection within the deadline.
  bool peer_closes(std::chrono::seconds deadline) {
    // Waits in steps of 100 ms until the end time. Bytes of the request may still be waiting to be
    // read; they are read and dropped, since only what follows them matters.
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd ready{peer_.get(), POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) continue;
      const ssize_t count = read(peer_.get(), buffer, sizeof buffer);
      // A read of zero bytes is the orderly end of the stream and the answer wanted here. A
      // negative count is an error, such as a reset, and isn't taken for a close.
      if (count <= 0) return count == 0;
    }
    return false;
  }

private:
  UniqueFd listener_;
  // Kept open between the two calls. If the server closed it first, the test could no longer see
  // the launcher do so.
  UniqueFd peer_;
  std::string url_;
};

TEST_F(StartUp, TheUpdateCheckIsStoppedNotAbandonedWhenTheStateGoesAway) {
  // With the default time limits only a stop ends this check: the server never answers.
  SilentServer server;
  test::ScopedEnv silent("VHM_UPDATE_BASE", server.url().c_str());
  {
    // The state lives in this block alone, so leaving the block is what has to stop the check.
    LauncherApp app = create_launcher_app(dir / "data", std::nullopt);
    start_background_checks(app);
    // The connection must exist before the state goes away; otherwise there would be nothing whose
    // closing could be watched.
    ASSERT_TRUE(server.accept_one(30s)) << "the update check never asked";
  }
  // Had the check been left running, its connection would stay open.
  EXPECT_TRUE(server.peer_closes(30s));
}

// The self-update's own names go, and the folder with them when nothing else is in it; the
// player's own files there stay, and the folder with them.
TEST_F(StartUp, OnlyTheStagingNamesOfAnEarlierUpdateAreRemoved) {
  // Here the unpacked name is a folder with another folder in it, so its removal has to reach all
  // the way down before the staging folder can go.
  const DataFolder alone(dir / "alone");
  test::put_file(alone.update_download(), "half a download");
  test::put_file(alone.update_unpacked() / "deep" / "f", "a folder the archive held");
  (void)create_launcher_app(alone.root(), std::nullopt);
  EXPECT_TRUE(path_absent(alone.update_staging()));

  const DataFolder shared(dir / "shared");
  // The same two names, this time with a plain file under the unpacked one, so the clean-up must
  // cope with either kind.
  test::put_file(shared.update_download(), "half a download");
  test::put_file(shared.update_unpacked(), "half a launcher");
  // Names close to the launcher's own: one that merely begins like the staging's, and one that
  // lies a folder deeper. A clean-up that went by prefix or searched subfolders would take them.
  const std::map<std::string, std::string> players = {
      {"notes.txt", "what changed"},
      {"VHMRelumen.old", "named like the staging's"},
      {"deep/new.tar.gz", "one folder down"},
  };
  test::put_files(shared.update_staging(), players);
  (void)create_launcher_app(shared.root(), std::nullopt);
  EXPECT_TRUE(path_absent(shared.update_download()));
  EXPECT_TRUE(path_absent(shared.update_unpacked()));
  for (const auto& [name, text] : players)
    EXPECT_EQ(read_file(shared.update_staging() / name).value_or("(missing)"), text) << name;
}

} // namespace
} // namespace vhm
