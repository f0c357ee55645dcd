// The screens, drawn headless: what is shown and enabled in each state, and what clicks do.

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "game/known_files.hpp"
#include "look/controls.hpp"
#include "look/fonts.hpp"
#include "main/app_state.hpp"
#include "main/chooser.hpp"
#include "main/operations.hpp"
#include "main/screens/main_screen.hpp"
#include "platform/os.hpp"
#include "support/deadline.hpp"
#include "support/gui_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using test::FakeShell;
using test::GuiTest;
using test::ScopedEnv;
using test::TempDir;
using Drawn = std::vector<DrawnControl>;

// The footer is looked up as one control by its exact bytes. \xC2\xB7 is the UTF-8 middle dot, and
// the space after it ends the hex escape, which would otherwise take in any hex digit that
// followed.
const std::string FOOTER = std::string("Launcher ") + LAUNCHER_VERSION + "  \xC2\xB7  " + SITE +
                           "  \xC2\xB7  runs in DOSBox Staging (GPL)";
// Compared whole, so any change of wording on the screen has to be made here too.
const std::string INTAKE =
    "First, add your own copy of the game: Vardenholm version 2.22 (the files with GAME.EXE). "
    "We can't include it - you add it once and it is kept here.";

// Matches the whole text, not a part of it, and returns the first match in the order recorded. The
// result is a copy, so find(draw(), ...)-> works although the list it came from is a temporary. An
// empty result must not be dereferenced, hence the ASSERT on shown() or has_value() before most
// uses.
std::optional<DrawnControl> find(const Drawn& drawn, std::string_view text) {
  const auto it = std::find_if(drawn.begin(), drawn.end(),
                               [&](const DrawnControl& c) { return c.text == text; });
  if (it == drawn.end()) return std::nullopt;
  return *it;
}
// Says only that the frame recorded the control. One that is scrolled out of view is not recorded,
// which the crowded view test relies on.
bool shown(const Drawn& drawn, std::string_view text) { return find(drawn, text).has_value(); }
// Enabled when drawn; a control that is not drawn fails the test.
bool enabled(const Drawn& drawn, std::string_view text) {
  // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
  // void. The && below keeps an absent control from being dereferenced and reports it as not
  // enabled.
  const auto control = find(drawn, text);
  EXPECT_TRUE(control.has_value()) << "not drawn: " << text;
  return control && control->enabled;
}

// Polls until done() holds or the deadline passes. It returns at the first true, so a condition
// that takes a message out of a channel is not asked again after it got one.
bool wait_for(const std::function<bool()>& done) {
  for (const test::Deadline limit; !limit.passed();) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // One last look, so that a condition met during the final sleep still counts.
  return done();
}

// A missing file and an empty one both give "". Callers wait for text that is not empty, since the
// shell creates the redirected file before printf writes into it.
std::string file_text(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Holds a launcher state and a fake shell, and draws the main screen into a recording that the
// tests search by text. Tests set the fields of app directly, so no start-up work or update check
// runs unless a click starts it. Members are built in the order declared: the folders come before
// the paths and environment values made from them, and app is destroyed while these still exist.
class Screens : public GuiTest {
protected:
  Screens() {
    // EXPECT is used since a constructor can't hold a fatal assertion. The body runs after all
    // members are built, so PATH already names this folder.
    EXPECT_TRUE(create_dirs(bin.path()));
    EXPECT_TRUE(create_dirs(data_dir));
    // xdg-open and the emulator stand-ins write down how they were started.
    EXPECT_TRUE(write_file(
        bin.path() / "xdg-open",
        "#!/bin/sh\nprintf '%s' \"$1\" > '" + (home.path() / "opened.txt").string() + "'\n", 0755));
    // Exits at once with success, so a test that starts the emulator and waits for it is not held
    // up.
    EXPECT_TRUE(write_file(home.path() / "dosbox", "#!/bin/sh\nexit 0\n", 0755));
    app.data_dir = data_dir;
    // With a value here the screen draws its normal views. MissingEmulatorShowsOnlyItsReason puts
    // an error in its place.
    app.emulator = EmulatorLocation{home.path() / "dosbox", home.path() / "files"};
    app.hall_frames = HallPicture{{1, 2, 3, 4}, 0.0};
  }

  // Puts the known files into the kept copy, all of them or all but the last.
  void keep_copy(bool complete = true) {
    // Each file holds just "x": the screen goes by which names are there, not by their contents. A
    // failed ASSERT in here leaves only this helper, and the test that called it goes on.
    const auto table = known_game_files();
    ASSERT_TRUE(create_dirs(data_dir / "original"));
    // The 1 is added on the left so that the unsigned size is never lowered below zero. With a
    // table of three files, complete writes indexes 0, 1 and 2; otherwise 2 + 1 < 3 fails and only
    // 0 and 1 are written.
    for (std::size_t i = 0; i + (complete ? 0 : 1) < table.size(); ++i)
      ASSERT_TRUE(write_file(data_dir / "original" / table[i].name, "x"));
  }

  // Draws one frame and takes its controls out of the recording, so each result describes that
  // frame alone. busy is handed in by the test and not worked out from app, so a test that sets
  // game_process must also pass true to see the controls as they are during a game.
  Drawn draw(bool busy = false) {
    bare_frame([&] { draw_main_screen(app, shell, busy); });
    return recording.take();
  }
  // Clicks the control with that text as drawn now; false when it is not drawn.
  bool click_on(std::string_view text, bool busy = false) {
    // A fresh frame gives the rectangle, because an earlier one may be out of date after the
    // layout changed. Whether the control is enabled is not looked at: a disabled one is clicked
    // too and the answer is still true.
    const auto control = find(draw(busy), text);
    if (!control) return false;
    // The frames of the click are drawn with the same busy, so the control under the pointer is in
    // the state the caller asked for.
    click(control->min, control->max, [&] { draw(busy); });
    return true;
  }
  // Takes the open chooser's answer as the frame loop does, once the stand-in has ended.
  void answer_chooser() {
    // receive_chooser_answer is what empties app.chooser, so it has to be called in each round.
    // Waiting on the chooser alone would run into the deadline.
    ASSERT_TRUE(wait_for([&] {
      receive_chooser_answer(app);
      return !app.chooser;
    })) << "the chooser never answered";
  }
  // Expects the section to be closed: the header is a toggle, so a second call would close it and
  // fail the check on the next line.
  void open_advanced() {
    ASSERT_TRUE(click_on("Advanced"));
    ASSERT_TRUE(find(draw(), "Advanced")->on);
  }

  // Declared before data_dir and the environment values, which are built from its path.
  TempDir home;
  TempDir bin;
  std::filesystem::path data_dir = home.path() / "data";
  // The only folder on PATH, so a program such as zenity or xdg-open is found only if a test put
  // it there, and is absent again once the test removes it.
  ScopedEnv path{"PATH", bin.path().c_str()};
  // This and HOME lead into the temporary folder. One test carries out a real removal, menu entry
  // included, and must not reach the folders of the user who runs the tests.
  ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "share").c_str()};
  ScopedEnv home_env{"HOME", home.path().c_str()};
  // Nothing answers at this address, so a self-update started by a click ends in an error and
  // downloads nothing.
  ScopedEnv update_base{"VHM_UPDATE_BASE", "http://127.0.0.1:9/"};
  // The choosers are the stand-in programs on PATH, never a portal on the machine's bus:
  // the bus named is one where nothing listens.
  std::string no_bus = test::unreachable_bus(home.path());
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", no_bus.c_str()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", nullptr};
  // Starts on the main view with no kept copy, which is what a first start looks like.
  LauncherApp app;
  FakeShell shell;
  ControlRecording recording;
};

// No keep_copy here: the data folder exists but holds no game, and that alone decides between the
// intake and the game controls.
TEST_F(Screens, FirstStartShowsTheIntakeAndNoPlay) {
  const Drawn drawn = draw();
  EXPECT_TRUE(shown(drawn, INTAKE));
  EXPECT_TRUE(enabled(drawn, "Choose game folder..."));
  EXPECT_TRUE(enabled(drawn, "Choose .zip file..."));
  ASSERT_TRUE(shown(drawn, "...or drag the folder or .zip onto this window."));
  EXPECT_EQ(find(drawn, "...or drag the folder or .zip onto this window.")->text_colour, DIM_OLIVE);
  EXPECT_TRUE(shown(drawn, "R E L U M E N"));
  EXPECT_TRUE(shown(drawn, "The 1991 online Q&R game, back on line"));
  for (const char* absent : {"PLAY", "Picture:", "Advanced", "Account and password..."})
    EXPECT_FALSE(shown(drawn, absent)) << absent;
  // The footer sits at the bottom-left of the area; an empty status shows nothing.
  const auto footer = find(drawn, FOOTER);
  ASSERT_TRUE(footer.has_value());
  EXPECT_EQ(footer->text_colour, DIM_OLIVE);
  // The area keeps a margin of 28 in a window of 640 by 540, so the footer starts at x 28 and ends
  // at y 540 - 28 = 512.
  EXPECT_EQ(footer->min.x, 28.0f);
  EXPECT_EQ(footer->max.y, 540.0f - 28.0f);
  // An empty status has no text to look up, so the check counts labels in the two status colours
  // instead.
  EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(),
                          [](const DrawnControl& c) {
                            return c.kind == ControlKind::Label &&
                                   (c.text_colour == LIGHT_GREEN || c.text_colour == LIGHT_RED);
                          }),
            0);
  // The Help button lies over the area's top-right corner, 64 by 24.
  const auto help = find(drawn, "Help");
  ASSERT_TRUE(help.has_value());
  // From x 640 - 28 - 64 = 548 to 612, and from y 28 to 52.
  EXPECT_EQ(help->min, ImVec2(640.0f - 28.0f - 64.0f, 28.0f));
  EXPECT_EQ(help->max, ImVec2(640.0f - 28.0f, 28.0f + 24.0f));
  // ... and takes no room: the Hall picture starts at the area's top-left.
  EXPECT_EQ(shell.repaints.size(), 1u);
}

// A kept copy that lost files says which and what to do, above the intake it brings back.
TEST_F(Screens, IncompleteCopyShowsTheIntakeAgainAndSaysWhy) {
  // The expected sentences are built from the table itself, so they follow it when names change.
  // The last case reads index 5 and counts what is left over, so it needs at least seven files.
  const auto table = known_game_files();
  const auto missing_text = [](const std::string& names) {
    return "Your kept game copy is missing " + names +
           ", so the game can't start. Add your copy of the game again (its folder or .zip, "
           "below) to play.";
  };
  const fs::path kept = data_dir / "original";
  // Everything but the last file, which is why the last name ends the list in the first two cases.
  keep_copy(false);
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string names;
  } cases[] = {
      {"the last file missing", [] {}, table.back().name},
      {"a folder in place of the first",
       [&] {
         // A folder under the right name must count as missing, so the check has to ask for a file
         // and not just for something at that path.
         ASSERT_TRUE(remove_file(kept / table.front().name));
         ASSERT_TRUE(create_dirs(kept / table.front().name));
       },
       table.front().name + ", " + table.back().name},
      {"all but one missing",
       [&] {
         // Starts after index 1, the one file left in place, and stops before the last, which was
         // never written. Five names are spelled out and the rest counted: with ten files nine are
         // missing, so the text ends in "and 4 more".
         for (std::size_t i = 2; i + 1 < table.size(); ++i)
           ASSERT_TRUE(remove_file(kept / table[i].name));
       },
       table[0].name + ", " + table[2].name + ", " + table[3].name + ", " + table[4].name + ", " +
           table[5].name + " and " + std::to_string(table.size() - 1 - 5) + " more"},
  };
  // The cases build on each other. Each damage is done to what the one before left behind, so they
  // can't be reordered or run alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    const Drawn drawn = draw();
    EXPECT_TRUE(shown(drawn, INTAKE));
    EXPECT_FALSE(shown(drawn, "PLAY"));
    const auto said = find(drawn, missing_text(c.names));
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(said->text_colour, LIGHT_RED);
    // y grows downwards, so a smaller bottom edge means the sentence ends before the intake
    // begins.
    EXPECT_LT(said->max.y, find(drawn, INTAKE)->min.y) << "above the intake";
  }
  // With nothing kept at all, it is the first start and nothing is missing.
  ASSERT_TRUE(remove_tree(kept));
  const Drawn first = draw();
  EXPECT_TRUE(shown(first, INTAKE));
  // Counted by the opening words, because no list of names is expected that could complete the
  // sentence.
  EXPECT_EQ(
      std::ranges::count_if(
          first, [](const DrawnControl& c) { return c.text.starts_with("Your kept game copy"); }),
      0);
}

TEST_F(Screens, CompleteCopyShowsPlayAndTheGameControls) {
  keep_copy();
  set_status(app, "Your game files are in. Press Play!", StatusMark::Fine);
  const Drawn drawn = draw();
  EXPECT_FALSE(shown(drawn, INTAKE));
  ASSERT_TRUE(enabled(drawn, "PLAY"));
  EXPECT_EQ(find(drawn, "PLAY")->text_colour, LIGHT_GREEN);
  EXPECT_EQ(find(drawn, "PLAY")->border_colour, PALE_GOLD);
  EXPECT_TRUE(shown(drawn, "Picture:"));
  ASSERT_TRUE(shown(drawn, "Sharp, fills the screen (recommended)"));
  // A combo box is recorded under the text of its current choice, so this also shows that Sharp is
  // the default.
  EXPECT_EQ(find(drawn, "Sharp, fills the screen (recommended)")->kind, ControlKind::Combo);
  EXPECT_TRUE(enabled(drawn, "Full screen (Alt+Enter switches while playing)"));
  EXPECT_TRUE(enabled(drawn, "Account and password..."));
  EXPECT_TRUE(
      shown(drawn, "Runs VEDORIDA: account name, saved password, pictures (EGA/CGA/Tandy)"));
  EXPECT_TRUE(enabled(drawn, "Repair game files"));
  EXPECT_TRUE(shown(drawn, "Puts your game files back exactly as you added them"));
  ASSERT_TRUE(shown(drawn, "Advanced"));
  // The section starts closed, and a closed section records none of its controls, as the next
  // check on one of them shows.
  EXPECT_FALSE(find(drawn, "Advanced")->on);
  EXPECT_FALSE(shown(drawn, "Open game folder"));
  const auto status = find(drawn, "Your game files are in. Press Play!");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text_colour, LIGHT_GREEN);
  EXPECT_TRUE(shown(drawn, FOOTER));
}

// Where the compositor may draw no title bar, a mark in the border closes the window; the
// border of an X11 window has none.
TEST_F(Screens, TheCloseMarkInTheBorderClosesTheWindowOnlyWhereTheBorderCloses) {
  keep_copy();
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "the border closes" : "a title bar closes");
    // The fake shell is shared by both rounds, so the flag is cleared before each click.
    shell.closed = false;
    shell.closing_border = closing;
    // The mark is clicked by position: 16 by 16 in the top border, above the area, which only
    // starts at y 28. Without a closing border the same click must do nothing.
    click(ImVec2(608.0f, 0.0f), ImVec2(624.0f, 16.0f), [&] { draw(); });
    EXPECT_EQ(shell.closed, closing);
    EXPECT_EQ(app.view, View::Main);
  }
}

TEST_F(Screens, StatusErrorIsRed) {
  set_status(app, "Something went wrong", StatusMark::Error);
  const auto status = find(draw(), "Something went wrong");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text_colour, LIGHT_RED);
}

TEST_F(Screens, BusyDisablesWhatStartsNewWork) {
  // Without a kept copy busy shows on the two intake buttons; the copy added below brings up the
  // game controls for the rest.
  Drawn drawn = draw(true);
  EXPECT_FALSE(enabled(drawn, "Choose game folder..."));
  EXPECT_FALSE(enabled(drawn, "Choose .zip file..."));

  keep_copy();
  // An empty process object is enough to stand for a running game, since nothing is waited for
  // here.
  app.game_process.emplace();
  open_advanced();
  drawn = draw(true);
  for (const char* off : {"PLAY", "Account and password...", "Repair game files",
                          "Add a different copy...", "Remove from this computer..."})
    EXPECT_FALSE(enabled(drawn, off)) << off;
  for (const char* on : {"Full screen (Alt+Enter switches while playing)", "Open game folder",
                         "Show DOSBox log", "Copy a report for support", "Default", "Help"})
    EXPECT_TRUE(enabled(drawn, on)) << on;

  // The Full screen check box still works and saves.
  ASSERT_TRUE(app.settings.fullscreen);
  ASSERT_TRUE(click_on("Full screen (Alt+Enter switches while playing)", true));
  EXPECT_FALSE(app.settings.fullscreen);
  // Reads the file again, so the change is known to have reached the disk and not just app.
  EXPECT_FALSE(load_settings(data_dir).fullscreen);
  // A disabled button's click does nothing.
  ASSERT_TRUE(click_on("Remove from this computer...", true));
  // click_on reports true for a disabled button, so the unchanged view is what shows that the
  // click had no effect.
  EXPECT_EQ(app.view, View::Main);
}

TEST_F(Screens, MissingEmulatorShowsOnlyItsReason) {
  keep_copy();
  // The copy and the status are set as well, so their absence below is due to this error and not
  // to their never having been there.
  app.emulator = std::unexpected(
      std::string("Unpacking DOSBox: can't make /x/app: Read-only file system (os error 30)"));
  set_status(app, "an old status", StatusMark::Fine);
  const Drawn drawn = draw();
  const auto reason =
      find(drawn, "Unpacking DOSBox: can't make /x/app: Read-only file system (os error 30)");
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(reason->text_colour, LIGHT_RED);
  for (const DrawnControl& control : drawn)
    if (control.kind == ControlKind::Button) {
      // Holds for each button drawn: without an emulator nothing that needs one may be offered.
      EXPECT_EQ(control.text, "Help");
    }
  for (const char* absent : {"an old status", FOOTER.c_str(), INTAKE.c_str(), "PLAY"})
    EXPECT_FALSE(shown(drawn, absent)) << absent;
  EXPECT_TRUE(shown(drawn, "R E L U M E N"));
}

// The banner, Advanced, the removal question and a two-line status together are taller
// than the window: the middle scrolls, and the status line keeps its place above the
// footer.
TEST_F(Screens, CrowdedMainViewScrollsAboveTheStatusLine) {
  keep_copy();
  open_advanced();
  ASSERT_TRUE(click_on("Remove from this computer..."));
  // The offer alone brings up the banner; no download is running in this test.
  app.launcher_offer =
      LauncherOffer{"0.3.0", ManifestEntry{"linux", "vhm-relumen-0.3.0.tar.gz", "ab", 2048}};
  const std::string status =
      "Can't unpack GAME.EXE from that zip (invalid Zip archive: CRC error). Old zips sometimes "
      "use a packing method we can't read: unzip it yourself and pick the folder instead.";
  set_status(app, status, StatusMark::Error);

  // Checks the lower part of one frame and returns the top of the status line, to be compared
  // before and after scrolling. It returns a float, so it can't use ASSERT and gives 0 when either
  // line is missing.
  const auto status_and_footer = [&](const Drawn& drawn) {
    const auto line = find(drawn, status);
    const auto footer = find(drawn, FOOTER);
    EXPECT_TRUE(line && footer);
    if (!line || !footer) return 0.0f;
    EXPECT_EQ(line->text_colour, LIGHT_RED);
    // Two lines of text, wholly above the footer, and the footer where it always is.
    EXPECT_GE(line->max.y - line->min.y, 2.0f * ImGui::GetFontSize());
    EXPECT_LT(line->max.y, footer->min.y);
    EXPECT_EQ(footer->max.y, 540.0f - 28.0f);
    for (const DrawnControl& control : drawn) {
      // Leaves out the two lines themselves and what starts at or above y 28 + 186 = 214. The
      // remaining controls are held to the limit below.
      if (control.text == status || control.text == FOOTER || control.min.y <= 28.0f + 186.0f)
        continue;
      // What the middle cuts off at its bottom does not show.
      EXPECT_LE(std::min(control.max.y, control.clip_max.y), line->min.y)
          << control.text << " runs into the status line";
    }
    return line->min.y;
  };
  Drawn drawn = draw();
  const float status_top = status_and_footer(drawn);
  // At the top, the removal question lies below what the middle shows.
  EXPECT_TRUE(shown(drawn, "New launcher 0.3.0 is ready."));
  EXPECT_FALSE(shown(drawn, "Yes, remove"));

  // The wheel over the middle brings it into view; the status line stays where it was.
  ImGui::GetIO().MousePos = ImVec2(320.0f, 330.0f);
  for (int i = 0; i < 4; ++i) {
    // The toolkit clears the wheel at the end of each frame, so it is set anew for each one.
    // Negative values scroll down.
    ImGui::GetIO().MouseWheel = -5.0f;
    (void)draw();
  }
  drawn = draw();
  park_mouse();
  EXPECT_TRUE(enabled(drawn, "Yes, remove"));
  EXPECT_TRUE(enabled(drawn, "Cancel"));
  // Exactly equal, not just close: scrolling the middle must not move the status line at all.
  EXPECT_EQ(status_and_footer(drawn), status_top);
}

TEST_F(Screens, BannerOffersTheUpdateAndShowsProgress) {
  app.launcher_offer =
      LauncherOffer{"0.3.0", ManifestEntry{"linux", "vhm-relumen-0.3.0.tar.gz", "ab", 2048}};
  Drawn drawn = draw();
  EXPECT_TRUE(shown(drawn, "New launcher 0.3.0 is ready."));
  ASSERT_TRUE(enabled(drawn, "Update now"));
  EXPECT_EQ(find(drawn, "Update now")->text_colour, LIGHT_GREEN);
  EXPECT_TRUE(shown(drawn, "Downloads it, then starts it in place of this one"));

  app.game_process.emplace();
  EXPECT_FALSE(enabled(draw(true), "Update now"));
  app.game_process.reset();

  // The percentage is cut, not rounded: 512 of 2048 is 25, and 2047 of 2048 is 99.95 and shows as
  // 99, so 100% appears only when all has arrived. An announced size of 0 must not divide by zero;
  // it counts as 1, so 7 bytes give 700%.
  struct Case {
    std::uint64_t size, counted;
    const char* text;
  };
  for (const Case& c : {Case{2048, 0, "Updating the launcher to 0.3.0... 0%"},
                        Case{2048, 512, "Updating the launcher to 0.3.0... 25%"},
                        Case{2048, 2047, "Updating the launcher to 0.3.0... 99%"},
                        Case{0, 7, "Updating the launcher to 0.3.0... 700%"}}) {
    SCOPED_TRACE(c.text);
    app.launcher_offer->entry.size = c.size;
    auto progress = std::make_shared<DownloadProgress>(c.counted);
    // Only the receiving end is kept and the sender is gone after this line. The progress text
    // needs just the job and its count, not an answer.
    app.self_update = SelfUpdateJob{progress, SelfUpdateChannel::make().second};
    drawn = draw(true);
    EXPECT_TRUE(shown(drawn, c.text));
    EXPECT_FALSE(shown(drawn, "Update now"));
    EXPECT_TRUE(enabled(drawn, "Cancel"));
  }
}

// Cancel reaches the download's thread through its stop request, once: the button is off
// until the thread has answered.
TEST_F(Screens, CancelAsksTheLauncherDownloadToStop) {
  app.launcher_offer =
      LauncherOffer{"0.3.0", ManifestEntry{"linux", "vhm-relumen-0.3.0.tar.gz", "ab", 2048}};
  // The test plays the download itself: it keeps both ends, gives the sender to its own thread and
  // the receiver to the job.
  auto [sender, receiver] = SelfUpdateChannel::make();
  app.self_update = SelfUpdateJob{std::make_shared<DownloadProgress>(512), std::move(receiver)};
  // The thread answers only after a stop request, so the result awaited below can't arrive unless
  // Cancel made one.
  app.self_update_worker = std::jthread([sender = std::move(sender)](std::stop_token stop) mutable {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sender.send(std::unexpected(std::string("vhm-relumen-0.3.0.tar.gz: stopped")));
  });
  Drawn drawn = draw(true);
  EXPECT_TRUE(shown(drawn, "Updating the launcher to 0.3.0... 25%"));
  EXPECT_TRUE(shown(drawn, "Stops the download; nothing is changed"));
  ASSERT_TRUE(click_on("Cancel", true));
  EXPECT_TRUE(app.self_update->cancelled);
  // The thread may have answered by now, but nobody has taken the answer yet, so the job is still
  // there and its button must stay off.
  EXPECT_FALSE(enabled(draw(true), "Cancel"));
  std::optional<SelfUpdateResult> result;
  // The answer can be taken only once, so the condition stores it in result for the check after
  // the wait.
  ASSERT_TRUE(wait_for([&] {
    result = app.self_update->result.try_receive();
    return result.has_value();
  })) << "the download's thread was not asked to stop";
  EXPECT_EQ(*result, std::unexpected(std::string("vhm-relumen-0.3.0.tar.gz: stopped")));
}

// Runs the real self-update on its own thread, up to the failed connection.
TEST_F(Screens, UpdateNowStartsTheSelfUpdateAndClearsTheStatus) {
  app.launcher_offer =
      LauncherOffer{"0.3.0", ManifestEntry{"linux", "vhm-relumen-0.3.0.tar.gz", "ab", 2048}};
  set_status(app, "an old problem", StatusMark::Error);
  ASSERT_TRUE(click_on("Update now"));
  ASSERT_TRUE(app.self_update.has_value());
  EXPECT_EQ(app.status, "");
  EXPECT_FALSE(app.status_is_error);
  // Nothing has been counted yet, so the text starts at 0% whatever the thread is doing meanwhile.
  EXPECT_TRUE(shown(draw(true), "Updating the launcher to 0.3.0... 0%"));
  // The thread asks a closed port and reports one failure.
  std::optional<SelfUpdateResult> result;
  ASSERT_TRUE(wait_for([&] {
    result = app.self_update->result.try_receive();
    return result.has_value();
  }));
  EXPECT_FALSE(result->has_value());
}

TEST_F(Screens, HelpViewHasTheTopicsButNoStatusNorFooter) {
  keep_copy();
  set_status(app, "a status", StatusMark::Fine);
  ASSERT_TRUE(click_on("Help"));
  ASSERT_EQ(app.view, View::Help);
  const Drawn drawn = draw();
  EXPECT_TRUE(shown(drawn, "Back"));
  for (const char* absent : {"a status", FOOTER.c_str(), "PLAY", "R E L U M E N", "Help"})
    EXPECT_FALSE(shown(drawn, absent)) << absent;
  std::vector<std::string> headers;
  for (const DrawnControl& control : drawn)
    if (control.kind == ControlKind::Header) {
      headers.push_back(control.text);
      EXPECT_EQ(control.text_colour, LIGHT_GREEN);
      // Looked at after the push, so the size is 1 only for the first header: that topic starts
      // open and the others closed.
      EXPECT_EQ(control.on, headers.size() == 1) << control.text;
    }
  const std::vector<std::string> topics = {"Getting started",
                                           "Your account and characters",
                                           "Keys in the Dirurerezez' Udiz",
                                           "Keys in the game",
                                           "Function keys (F1-F10) on laptops",
                                           "Screen and picture",
                                           "Your keyboard",
                                           "Updates",
                                           "If something goes wrong",
                                           "Where your files are, and removing",
                                           "About"};
  // Compares the order as well as the names, and fails on a topic too many.
  EXPECT_EQ(headers, topics);
  EXPECT_TRUE(shown(
      drawn, "2. Press Play. The Dirurerezez' Udiz opens and calls the realm over the internet."));

  ASSERT_TRUE(click_on("Back"));
  EXPECT_EQ(app.view, View::Main);
  // The status is hidden while help is open but not cleared, so it is there again afterwards.
  EXPECT_TRUE(shown(draw(), "a status"));
}

TEST_F(Screens, HelpTopicsOpenWithTheirTextsSitesAndKeys) {
  app.view = View::Help;
  draw();
  // From the bottom up, so that no opened topic pushes the next header out of view.
  for (const char* topic : {"About", "Where your files are, and removing",
                            "If something goes wrong", "Screen and picture", "Keys in the game"})
    ASSERT_TRUE(click_on(topic)) << topic;
  const Drawn drawn = draw();
  EXPECT_TRUE(shown(drawn, "Asking for help: press Advanced > Copy a report for support and paste "
                           "it into your message. It says what the launcher found (DOSBox, your "
                           "desktop and screen, the end of its logs), without your password, your "
                           "account name or your home folder's name."));
  EXPECT_TRUE(shown(drawn, "Alt+letter"));
  EXPECT_EQ(find(drawn, "Alt+letter")->text_colour, LIGHT_CYAN);
  EXPECT_TRUE(shown(drawn, "Menu shortcut (the capital letter of each option)"));
  EXPECT_TRUE(shown(
      drawn,
      "To leave the game: Encamp (Alt+E), then Quit and Yes - your character is saved and you "
      "are back in the Hall. Q in the Hall closes the window."));
  EXPECT_TRUE(shown(drawn, "Old monitor"));
  EXPECT_TRUE(shown(
      drawn,
      "The mouse isn't used by the game - the pointer hides over the game window. Move it out "
      "of the window, or switch with Alt+Tab."));
  // The real data folder is put into the help text, so this holds only if the placeholder was
  // replaced.
  EXPECT_TRUE(shown(drawn, "Everything is kept in: " + data_dir.string()));
  EXPECT_TRUE(
      shown(drawn, std::string("Vardenholm Relumen - ") + SITE +
                       ". The game runs in DOSBox Staging (" + EMULATOR_SITE +
                       "), free software under the GNU GPL; its source is on our download page. "
                       "Vardenholm belongs to its owners: you need your own copy."));
  // A brace in any drawn text would be a placeholder that was left unfilled.
  for (const DrawnControl& control : drawn)
    EXPECT_EQ(control.text.find("{"), std::string::npos) << control.text;
}

// The font atlas starts with the characters of the launcher's own texts: none of its views
// shows a fallback glyph for a frame and costs a rebuild at the start.
TEST_F(Screens, TheLaunchersOwnTextsNeedNoGlyphBeyondTheFirstAtlas) {
  // Draws one frame in the state the test has reached and asks whether it needed a character the
  // atlas lacks. The steps below open more with each call, so the views are covered one after
  // another.
  const auto expect_no_new_glyph = [&](const char* view) {
    SCOPED_TRACE(view);
    (void)draw();
    EXPECT_FALSE(fonts_outdated());
  };
  expect_no_new_glyph("the intake with the footer");
  app.launcher_offer =
      LauncherOffer{"0.3.0", ManifestEntry{"linux", "vhm-relumen-0.3.0.tar.gz", "ab", 2048}};
  keep_copy();
  open_advanced();
  expect_no_new_glyph("the game controls, the banner and the advanced section");
  ASSERT_TRUE(click_on("Remove from this computer..."));
  expect_no_new_glyph("the removal question");
  ASSERT_TRUE(click_on("Help"));
  (void)draw();
  // "Getting started" is not in the list: it is open from the start, and a click would close it
  // and hide its text from the check.
  for (const char* topic :
       {"About", "Where your files are, and removing", "If something goes wrong", "Updates",
        "Your keyboard", "Screen and picture", "Function keys (F1-F10) on laptops",
        "Keys in the game", "Keys in the Dirurerezez' Udiz", "Your account and characters"})
    ASSERT_TRUE(click_on(topic)) << topic;
  expect_no_new_glyph("every help topic");
}

TEST_F(Screens, PictureChoiceSavesOnlyAChange) {
  keep_copy();
  const std::string face = "Sharp, fills the screen (recommended)";
  // Opens the list; the choice itself takes a second click, on a line of the list.
  ASSERT_TRUE(click_on(face));
  // The current mode: nothing is written.
  ASSERT_TRUE(path_absent(data_dir / "settings.json"));
  Drawn drawn = draw();
  // The closed face and the current line carry the same text, so find could return the face. The
  // kind tells them apart.
  auto line = std::find_if(drawn.begin(), drawn.end(), [&](const DrawnControl& c) {
    return c.kind == ControlKind::Selectable && c.text == face;
  });
  ASSERT_NE(line, drawn.end());
  EXPECT_TRUE(line->on);
  const DrawnControl current_line = *line;
  click(current_line.min, current_line.max, [&] { draw(); });
  EXPECT_TRUE(path_absent(data_dir / "settings.json"));
  EXPECT_EQ(app.settings.picture, Picture::Sharp);

  // Choosing a line closed the list, so it is opened again. The new frame then replaces drawn, and
  // line must not be used after that.
  ASSERT_TRUE(click_on(face));
  drawn = draw();
  const auto crt = std::find_if(drawn.begin(), drawn.end(), [](const DrawnControl& c) {
    return c.kind == ControlKind::Selectable && c.text == "Old monitor look (CRT)";
  });
  ASSERT_NE(crt, drawn.end());
  const DrawnControl crt_line = *crt;
  click(crt_line.min, crt_line.max, [&] { draw(); });
  EXPECT_EQ(app.settings.picture, Picture::Crt);
  EXPECT_EQ(load_settings(data_dir).picture, Picture::Crt);
  EXPECT_TRUE(shown(draw(), "Old monitor look (CRT)"));
}

TEST_F(Screens, ServerFieldSavesWhenLeftAndDefaultAlwaysSaves) {
  keep_copy();
  open_advanced();
  // Emptied first, so that the typed characters are the whole value.
  app.settings.server = "";
  // The toolkit hides a label that starts with ##, but the control is still recorded under it.
  const auto field = find(draw(), "##server");
  ASSERT_TRUE(field.has_value());
  click(field->min, field->max, [&] { draw(); });
  // One character per frame, each followed by a draw that lets the field take it in.
  ImGui::GetIO().AddInputCharacter('h');
  draw();
  ImGui::GetIO().AddInputCharacter('x');
  draw();
  // Typing changes the setting in memory at once, while the file waits until the field is left.
  EXPECT_EQ(app.settings.server, "hx");
  EXPECT_TRUE(path_absent(data_dir / "settings.json"));
  // A click elsewhere takes the focus from the field, and that is what saves.
  click(ImVec2(600.0f, 300.0f), ImVec2(602.0f, 302.0f), [&] { draw(); });
  EXPECT_EQ(load_settings(data_dir).server, "hx");

  // With the file gone and the value already the default, only a save that does not depend on a
  // change can bring the file back.
  ASSERT_TRUE(remove_file(data_dir / "settings.json"));
  app.settings.server = DEFAULT_SERVER;
  ASSERT_TRUE(click_on("Default"));
  EXPECT_EQ(app.settings.server, DEFAULT_SERVER);
  EXPECT_EQ(load_settings(data_dir).server, DEFAULT_SERVER);
  EXPECT_FALSE(path_absent(data_dir / "settings.json"));
}

TEST_F(Screens, OpenButtonsHandThePathToXdgOpen) {
  keep_copy();
  open_advanced();
  ASSERT_TRUE(click_on("Open game folder"));
  // xdg-open runs as a process of its own, so its file appears some time after the click.
  ASSERT_TRUE(wait_for([&] { return !file_text(home.path() / "opened.txt").empty(); }));
  EXPECT_EQ(file_text(home.path() / "opened.txt"), DataFolder(data_dir).game().string());
  // Removed so that the second wait can't be satisfied by the first button's answer.
  ASSERT_TRUE(remove_file(home.path() / "opened.txt"));
  ASSERT_TRUE(click_on("Show DOSBox log"));
  ASSERT_TRUE(wait_for([&] { return !file_text(home.path() / "opened.txt").empty(); }));
  EXPECT_EQ(file_text(home.path() / "opened.txt"), (data_dir / "dosbox.log").string());

  // Without xdg-open nothing is reported.
  ASSERT_TRUE(remove_file(bin.path() / "xdg-open"));
  // PATH has no other xdg-open, so this start fails, and the status stays as empty as it was.
  ASSERT_TRUE(click_on("Open game folder"));
  EXPECT_EQ(app.status, "");
}

TEST_F(Screens, CopyAReportPutsItOnTheClipboardAndSaysSo) {
  keep_copy();
  // What the shell knows of the session reaches the report from here: x11 becomes "X11 window".
  shell.facts = {.video_driver = "x11", .screen_scale = "1.5 (VHM_SCALE)"};
  // The last answer of the server is set by hand, so the report has a time to show without asking
  // the network.
  app.server.last =
      ServerReach{.host = "127.0.0.1:5000", .round_trip = std::chrono::milliseconds(4)};
  open_advanced();
  // Also while the game runs: it starts nothing and changes nothing.
  app.game_process.emplace();
  ASSERT_TRUE(click_on("Copy a report for support", true));
  app.game_process.reset();
  EXPECT_EQ(app.status, "Report copied. Paste it wherever you ask for help.");
  EXPECT_FALSE(app.status_is_error);
  // HOME is the temporary folder and the data folder lies in it, so the report writes ~/data. The
  // check after the loop makes sure that the full path appears nowhere else either.
  for (const char* line :
       {"Session: X11 window;", "Screen scale: 1.5 (VHM_SCALE)\n",
        "Server: Server 127.0.0.1:5000 answers (4 ms)\n", "Data folder: ~/data ("})
    EXPECT_NE(shell.clipboard.find(line), std::string::npos) << line << " in:\n" << shell.clipboard;
  EXPECT_EQ(shell.clipboard.find(home.path().string()), std::string::npos) << shell.clipboard;

  // A clipboard that refuses: said as an error.
  shell.clipboard_failure = "SDL_SetClipboardText: no selection owner";
  ASSERT_TRUE(click_on("Copy a report for support"));
  EXPECT_EQ(app.status, "Couldn't copy the report: SDL_SetClipboardText: no selection owner");
  EXPECT_TRUE(app.status_is_error);
}

TEST_F(Screens, ChoosersCancelledAbsentOrPicked) {
  for (const char* choose : {"Choose game folder...", "Choose .zip file..."}) {
    SCOPED_TRACE(choose);
    (void)remove_file(bin.path() / "zenity");
    // No chooser on this desktop: said on the status line as an error.
    set_status(app, "before", StatusMark::Fine);
    // No zenity is on PATH at this point, in the second round too because the loop begins by
    // removing it. The click itself reports this, so there is no answer to wait for.
    ASSERT_TRUE(click_on(choose));
    EXPECT_EQ(app.status, NO_CHOOSER_TEXT);
    EXPECT_TRUE(app.status_is_error);

    // Cancelled: nothing changes.
    ASSERT_TRUE(write_file(bin.path() / "zenity", "#!/bin/sh\nexit 1\n", 0755));
    // A known text on the line, so that an unchanged status can be told from one that was cleared.
    set_status(app, "before", StatusMark::Fine);
    ASSERT_TRUE(click_on(choose));
    answer_chooser();
    EXPECT_EQ(app.status, "before");

    // Picked: the copy is added, which here fails for want of GAME.EXE and says so.
    ASSERT_TRUE(create_dirs(home.path() / "empty"));
    // Prints the chosen path and ends with success, as zenity does after a choice. The folder
    // named is empty, so both buttons end in an error.
    ASSERT_TRUE(write_file(bin.path() / "zenity",
                           "#!/bin/sh\nprintf '%s\\n' '" + (home.path() / "empty").string() + "'\n",
                           0755));
    ASSERT_TRUE(click_on(choose));
    answer_chooser();
    EXPECT_NE(app.status, "before");
    EXPECT_TRUE(app.status_is_error);
  }
}

TEST_F(Screens, AddADifferentCopyUsesTheFolderChooser) {
  keep_copy();
  open_advanced();
  set_status(app, "before", StatusMark::Fine);
  ASSERT_TRUE(click_on("Add a different copy..."));
  // No chooser is on PATH, so this text shows that the button asked for one.
  EXPECT_EQ(app.status, NO_CHOOSER_TEXT);
}

TEST_F(Screens, RemovalIsConfirmedInPlace) {
  keep_copy();
  open_advanced();
  ASSERT_TRUE(click_on("Remove from this computer..."));
  EXPECT_EQ(app.view, View::ConfirmRemoval);
  // The answers do not depend on busy.
  app.game_process.emplace();
  Drawn drawn = draw(true);
  EXPECT_FALSE(shown(drawn, "Remove from this computer..."));
  EXPECT_TRUE(
      shown(drawn,
            "Deletes your game files, saved account and settings, the menu entry and this program. "
            "Your characters stay on the server."));
  EXPECT_TRUE(enabled(drawn, "Yes, remove"));
  EXPECT_TRUE(enabled(drawn, "Cancel"));
  ASSERT_TRUE(click_on("Cancel", true));
  EXPECT_EQ(app.view, View::Main);
  EXPECT_TRUE(shown(draw(true), "Remove from this computer..."));
  app.game_process.reset();

  ASSERT_TRUE(click_on("Remove from this computer..."));
  // A real removal, carried out on the temporary data folder.
  ASSERT_TRUE(click_on("Yes, remove"));
  EXPECT_EQ(app.view, View::Main);
  // Only the launcher's own files were in there, so the folder itself goes as well.
  EXPECT_TRUE(path_absent(data_dir));
}

// One view at a time: going to the help pages leaves the removal question behind.
TEST_F(Screens, HelpAndBackLeaveTheRemovalQuestion) {
  keep_copy();
  open_advanced();
  ASSERT_TRUE(click_on("Remove from this computer..."));
  ASSERT_TRUE(click_on("Help"));
  EXPECT_EQ(app.view, View::Help);
  EXPECT_FALSE(shown(draw(), "Yes, remove"));
  ASSERT_TRUE(click_on("Back"));
  EXPECT_EQ(app.view, View::Main);
  const Drawn drawn = draw();
  // Found without opening Advanced again: the section stays open across the help pages, and only
  // the question is dropped.
  EXPECT_TRUE(enabled(drawn, "Remove from this computer..."));
  EXPECT_FALSE(shown(drawn, "Yes, remove"));
}

// Each round clears the status first, so any text found afterwards comes from that click.
TEST_F(Screens, PlayAccountAndRepairCallTheirOperations) {
  keep_copy();
  for (const char* name : {"Repair game files", "Account and password...", "PLAY"}) {
    SCOPED_TRACE(name);
    set_status(app, "", StatusMark::Fine);
    ASSERT_TRUE(click_on(name));
    // Every one of them ends by reporting on the status line.
    EXPECT_NE(app.status, "");
    // If a click started the emulator, its end is awaited here, so that no process outlives the
    // test or is still set when the next button is pressed.
    if (app.game_process) {
      (void)app.game_process->wait();
      app.game_process.reset();
    }
  }
}

// The screens driven by keys and gamepad buttons as the window's back end hands them to
// the toolkit (the back end's own mapping of SDL's controller buttons is the toolkit's).
class KeysOnly : public Screens {
protected:
  // Both flags turn on moving by key and gamepad, and the toolkit heeds gamepad input only if the
  // back end says there is one. KeyMap is filled so that each key stands for itself, which lets
  // press use an ImGuiKey as index into KeysDown.
  KeysOnly() {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  }
  // Held down for one frame, then let go, and what the window draws after the event.
  Drawn press(ImGuiKey key, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    // A press is the change from up to down, so the key has to be let go after its frame. Left
    // down, the next press of it would not be a new one.
    io.KeysDown[key] = true;
    io.KeyShift = shift;
    draw();
    io.KeysDown[key] = false;
    io.KeyShift = false;
    return settle();
  }
  // The same for the gamepad, where 1 is fully pressed and 0 is released.
  Drawn press_pad(ImGuiNavInput gamepad_button) {
    ImGui::GetIO().NavInputs[gamepad_button] = 1.0f;
    draw();
    ImGui::GetIO().NavInputs[gamepad_button] = 0.0f;
    return settle();
  }
  // The frames until the focus has settled where it goes.
  Drawn settle() {
    draw();
    draw();
    return draw();
  }
  // Gives "" when nothing has the focus, so a comparison with a control's name then fails instead
  // of crashing.
  static std::string focused(const Drawn& drawn) {
    for (const DrawnControl& control : drawn)
      if (control.focused) return control.text;
    return "";
  }
  // Presses Tab until that control has the focus.
  void tab_to(std::string_view text) {
    // Looks before each press, so nothing is pressed if the focus is already there. The limit
    // makes a control that can't be reached fail the test instead of looping for ever.
    for (int tab = 0; tab < 30; ++tab) {
      if (focused(draw()) == text) return;
      press(ImGuiKey_Tab);
    }
    FAIL() << "Tab never reached " << text;
  }
};

TEST_F(KeysOnly, FocusStartsOnPlayOrOnChoosingTheFolder) {
  // The focus is placed during the first frame, so the second is the one to read.
  draw();
  EXPECT_EQ(focused(draw()), "Choose game folder...");
  keep_copy();
  // The focused control is gone: the focus goes where a new window would put it.
  EXPECT_EQ(focused(settle()), "PLAY");
}

TEST_F(KeysOnly, HelpAdvancedAndTheRemovalQuestionThereAndBack) {
  keep_copy();
  draw();
  // Shift+Tab goes backwards: Help comes just before PLAY in the order.
  EXPECT_EQ(focused(press(ImGuiKey_Tab, true)), "Help");
  EXPECT_EQ(focused(press(ImGuiKey_Enter)), "Back");
  EXPECT_EQ(app.view, View::Help);
  // Escape with the focus on Back: the focus goes back to PLAY, and moves on from there.
  EXPECT_EQ(focused(press(ImGuiKey_Escape)), "PLAY");
  EXPECT_EQ(focused(press(ImGuiKey_Tab)), "Sharp, fills the screen (recommended)");
  tab_to("Help");
  press(ImGuiKey_Enter);
  // Away from Back this time, to show that Escape leaves the help pages whichever control has the
  // focus.
  tab_to("Getting started");
  press(ImGuiKey_Escape);
  EXPECT_EQ(app.view, View::Main);

  tab_to("Advanced");
  // Space works the focused header just as a click does.
  press(ImGuiKey_Space);
  ASSERT_TRUE(find(draw(), "Advanced")->on);
  tab_to("Remove from this computer...");
  // The question's Cancel has the focus, so a second Enter is no removal.
  EXPECT_EQ(focused(press(ImGuiKey_Enter)), "Cancel");
  EXPECT_EQ(app.view, View::ConfirmRemoval);
  EXPECT_EQ(focused(press(ImGuiKey_Escape)), "PLAY");
  EXPECT_EQ(app.view, View::Main);
  // Escape answered the question with no: the data folder is still there.
  EXPECT_TRUE(is_dir(data_dir));

  // PLAY reports on the status line however it goes (here the stand-in copy is no game).
  tab_to("PLAY");
  set_status(app, "", StatusMark::Fine);
  press(ImGuiKey_Enter);
  EXPECT_NE(app.status, "");
}

// The chooser script would run for 30 seconds, so it is still open when Escape comes. Its exec
// makes the sleep replace the shell, so there is only one process to end.
TEST_F(KeysOnly, EscapeGivesUpWaitingForTheChooser) {
  // PATH holds the stand-ins only, so the wait is named by its full path.
  ASSERT_TRUE(write_file(bin.path() / "zenity", "#!/bin/sh\nexec /bin/sleep 30\n", 0755));
  set_status(app, "before", StatusMark::Fine);
  draw();
  // The focus starts on "Choose game folder...", so Enter opens the folder chooser.
  press(ImGuiKey_Enter);
  ASSERT_TRUE(app.chooser.has_value());
  // While it waits, Tab moves nothing.
  EXPECT_EQ(focused(press(ImGuiKey_Tab)), "Choose game folder...");
  press(ImGuiKey_Escape);
  // Gone right after the key, without receive_chooser_answer being called by the test.
  EXPECT_FALSE(app.chooser.has_value());
  EXPECT_EQ(app.status, "before");
  EXPECT_EQ(focused(draw()), "Choose game folder...");
}

TEST_F(KeysOnly, GamepadMovesPressesAndGoesBack) {
  keep_copy();
  draw();
  // Starts from PLAY, which has the focus after the first frame, and goes down one row per press.
  EXPECT_EQ(focused(press_pad(ImGuiNavInput_DpadDown)), "Sharp, fills the screen (recommended)");
  EXPECT_EQ(focused(press_pad(ImGuiNavInput_DpadDown)),
            "Full screen (Alt+Enter switches while playing)");
  EXPECT_EQ(focused(press_pad(ImGuiNavInput_DpadDown)), "Account and password...");
  // The two buttons share a row, so Right moves between them, and Up from the second leads to the
  // check box above both.
  EXPECT_EQ(focused(press_pad(ImGuiNavInput_DpadRight)), "Repair game files");
  EXPECT_EQ(focused(press_pad(ImGuiNavInput_DpadUp)),
            "Full screen (Alt+Enter switches while playing)");
  // Kept to compare with, so the check holds whichever way the box was set before.
  const bool fullscreen = app.settings.fullscreen;
  press_pad(ImGuiNavInput_Activate);
  EXPECT_NE(app.settings.fullscreen, fullscreen);
  // Goes up until Help has the focus, four presses at most. If it is not reached, the view check
  // below fails.
  for (int up = 0; up < 4 && focused(draw()) != "Help"; ++up) press_pad(ImGuiNavInput_DpadUp);
  press_pad(ImGuiNavInput_Activate);
  EXPECT_EQ(app.view, View::Help);
  press_pad(ImGuiNavInput_Cancel);
  EXPECT_EQ(app.view, View::Main);
}

} // namespace
} // namespace vhm
