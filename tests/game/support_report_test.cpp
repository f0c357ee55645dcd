// The report for support, made without a window: what it tells and what it never shows.

#include "game/support_report.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "core/text.hpp"
#include "game/game_fixture.hpp"
#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using test::put_file;
using test::put_files;
using test::ScopedEnv;
using test::TempDir;

// Compares plain text, case and line ends included. An expected part that ends in "\n" therefore
// also proves that nothing follows it on its line, while one that stops at "(written " leaves the
// rest of the line open.
bool holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A player's data folder in a home of the test's own, with logs that name the home and the
// account's name, and the game's configuration holding an account and a password.
class SupportReport : public ::testing::Test {
protected:
  // The members below are initialised before this body runs, so the folder, HOME and the two paths
  // are already in place when the files are written.
  SupportReport() {
    put_files(data_dir / "original", test::GOOD_FILES);
    put_file(data_dir / "original" / "DISK.1", "1\r\n\x1a");
    // The last two lines are the account and the password. Apart from the log, the password stands
    // in this file only, so the report can hide it in the log only by reading it from here.
    put_file(game / "GAME.CFG", dos_text({"2.22", "E", "P", "", "F", "X:\\VHM\\", "N", "Y", "Y",
                                          "4", "AnnTheBold", "Swordfish42"}));
    // The account here is the one in GAME.CFG. ShowsNothingPrivate also looks for the key ACCOUNT
    // itself, so a line of this file copied into the report would fail even with its value hidden.
    put_file(game / "VHM.CFG",
             dos_text({"; written by the launcher", "ACCOUNT=AnnTheBold", "PORT=1",
                       "CONNECT=INTERNET", "PHONE=127.0.0.1:5000", "SPEED=19200"}));
    // The folder's path is known only at run time, so the log lines that name it are put together
    // here; the expected texts have ~ in its place.
    const std::string home_path = home.path().string();
    // These two lines open the log, and the report quotes them in a section of their own, because
    // the 40 lines that follow push them out of the quoted end.
    std::vector<std::string> log = {
        "dosbox bridge: starting DOSBox Staging " + home_path +
            "/bin/dosbox-staging (dosbox-staging, version 0.82.2 (f8c24); it reads [sdl] "
            "windowresolution for window_size, [render] glshader for shader)",
        "dosbox bridge: passed over " + home_path +
            "/bin/dosbox: its --version answer names no DOSBox Staging release: \"DOSBox 0.74\"",
    };
    for (int i = 1; i <= 40; ++i) log.push_back(fill("emulator line {}", {std::to_string(i)}));
    log.push_back("CONFIG: Loaded '" + home_path + "/.local/share/VHM Relumen/vhm.conf'");
    // One line with the user's name, the password and the account, near the end of the log so that
    // it falls within the 25 lines the report quotes.
    log.push_back("SERIAL: modem of vhmtester sent Swordfish42 and AnnTheBold");
    put_file(data_dir / "dosbox.log", text_of(log));
    // A log shorter than the limit is quoted whole, and the heading counts what is there: "its
    // last 1 lines".
    put_file(data_dir / "update.log",
             text_of({"2027-01-03 19:00:00 the update check: " + home_path + "/.cache is full"}));
  }

  // Each line gets its line end, the last one too, so that the logs end as finished lines and an
  // empty list gives an empty text.
  static std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  // Takes the emulator and the settings from the fixture at the time of the call, so a test
  // changes those members first. Without a server line the report says "not checked yet".
  std::string report(std::optional<std::string> server_line = std::nullopt) {
    return support_report({.game = {data_dir, emulator, settings},
                           .window = {.video_driver = "wayland",
                                      .screen_scale = "2 (VHM_SCALE)",
                                      .gl_renderer = "llvmpipe (LLVM 15.0.6, 256 bits)",
                                      .gl_version = "4.5 (Compatibility Profile) Mesa 22.3.6"},
                           .server_line = std::move(server_line),
                           .table = test::TEST_TABLE});
  }

  // Has to stay the first member: members are initialised in the order they are declared, and
  // HOME, the data folder and through it the game and emulator paths are all made from this path.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  // A fixed name in both variables keeps the result apart from whoever runs the tests. The SERIAL
  // line of the log holds the same name, which the report must show as <user>.
  ScopedEnv user{"USER", "vhmtester"};
  ScopedEnv logname{"LOGNAME", "vhmtester"};
  ScopedEnv session{"XDG_SESSION_TYPE", "wayland"};
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "KDE"};
  // A value set on the developer's machine would change the emulator line from "the launcher's own
  // bridge" to "VHM_DOSBOX names".
  ScopedEnv dosbox{"VHM_DOSBOX", nullptr};
  std::filesystem::path data_dir = home.path() / ".local/share/VHM Relumen";
  std::filesystem::path game = data_dir / "game" / "VHM";
  // The fixture puts no file at this path; the report only has to name it. As a Result it can also
  // hold an error, which SaysWhatIsNotThereYet puts in.
  Result<EmulatorLocation> emulator = EmulatorLocation{
      .executable = data_dir / "app/1a2b/dosbox/dosbox", .hall_files = data_dir / "app/1a2b/files"};
  Settings settings{.picture = Picture::Crt, .fullscreen = false, .dos_version = "1.5.0-0fd5254"};
};

TEST_F(SupportReport, TellsWhatTheLauncherKnows) {
  // The line is set behind the report's own label unchanged, hence the doubled "Server: Server"
  // expected below.
  const std::string text = report("Server 127.0.0.1:5000 answers (3 ms)");
  // Entries that end in an open bracket stop before what differs by machine or by run, such as the
  // file system's name or the time a log was written.
  for (const std::string& line : std::vector<std::string>{
           "Vardenholm Relumen, a report for support\n",
           fill("Launcher: {} (linux), Hall program 1.5.0-0fd5254\n", {LAUNCHER_VERSION}),
           std::string(
               "Session: Wayland window; XDG_SESSION_TYPE wayland; XDG_CURRENT_DESKTOP KDE\n"),
           std::string("Screen scale: 2 (VHM_SCALE)\n"),
           std::string("OpenGL: llvmpipe (LLVM 15.0.6, 256 bits); 4.5 (Compatibility Profile) "
                       "Mesa 22.3.6\n"),
           std::string("Data folder: ~/.local/share/VHM Relumen ("),
           std::string("Game copy: kept, its 6 files checked again and whole\n"),
           std::string("Picture: Crt, full screen off\n"),
           std::string("Server: Server 127.0.0.1:5000 answers (3 ms)\n"),
           std::string("Emulator: the launcher's own bridge, ~/.local/share/VHM "
                       "Relumen/app/1a2b/dosbox/dosbox\n"),
           std::string("DOSBox Staging release: 0.82.2\n"),
           std::string("The emulator started last, as dosbox.log begins:\n"
                       "  dosbox bridge: starting DOSBox Staging ~/bin/dosbox-staging "
                       "(dosbox-staging, version 0.82.2 (f8c24); it reads [sdl] windowresolution "
                       "for window_size, [render] glshader for shader)\n"
                       "  dosbox bridge: passed over ~/bin/dosbox: its --version answer names no "
                       "DOSBox Staging release: \"DOSBox 0.74\"\n"
                       "\n"),
           std::string("dosbox.log, its last 25 lines (written "),
           std::string("  emulator line 18\n"),
           std::string("  emulator line 40\n"),
           std::string("update.log, its last 1 lines (written "),
           std::string("  2027-01-03 19:00:00 the update check: ~/.cache is full\n"),
       })
    EXPECT_TRUE(holds(text, line)) << "missing: " << line << "\nin:\n" << text;
  // The file system is named, whichever it is here.
  EXPECT_FALSE(holds(text, "file system not known")) << text;
  // Only the end of a long log.
  EXPECT_FALSE(holds(text, "emulator line 17\n")) << text;
  EXPECT_TRUE(is_valid_utf8(text));
}

TEST_F(SupportReport, ShowsNothingPrivate) {
  const std::string text = report();
  // The home folder, the account's name, and what GAME.CFG and VHM.CFG hold, also where a
  // log repeats them.
  for (const std::string& secret :
       {home.path().string(), std::string("vhmtester"), std::string("Swordfish42"),
        std::string("AnnTheBold"), std::string("ACCOUNT")})
    EXPECT_FALSE(holds(text, secret)) << "shows " << secret << ":\n" << text;
  // The absence of the secrets would also hold if the log lines were dropped. These two checks
  // show that the lines are kept, with only the private parts replaced.
  EXPECT_TRUE(holds(text, "  SERIAL: modem of <user> sent <hidden> and <hidden>\n")) << text;
  EXPECT_TRUE(holds(text, "  CONFIG: Loaded '~/.local/share/VHM Relumen/vhm.conf'\n")) << text;
}

TEST_F(SupportReport, SaysWhatIsNotThereYet) {
  ASSERT_TRUE(remove_tree(data_dir / "original"));
  ASSERT_TRUE(remove_file(data_dir / "dosbox.log"));
  // An empty log and a missing one are told apart: this one is "empty" with its time of writing,
  // the removed dosbox.log is "none" with the system's error.
  ASSERT_TRUE(write_file(data_dir / "update.log", ""));
  settings.dos_version.clear();
  // The error's text is expected word for word after "Emulator: none: ".
  emulator =
      std::unexpected(std::string("DOSBox is missing (x). Please download VHM Relumen again."));
  const std::string text = report();
  for (const char* line : {
           "Hall program not placed yet\n",
           "Game copy: none kept yet\n",
           "Server: not checked yet\n",
           "Emulator: none: DOSBox is missing (x). Please download VHM Relumen again.\n",
           "DOSBox Staging release: not known: no game has started yet\n",
           "dosbox.log: none (No such file or directory (os error 2))\n",
           "update.log: empty (written ",
       })
    EXPECT_TRUE(holds(text, line)) << "missing: " << line << "\nin:\n" << text;
  // With no dosbox.log there is no first line to quote, so the whole section about the last start
  // is left out.
  EXPECT_FALSE(holds(text, "as dosbox.log begins")) << text;
}

TEST_F(SupportReport, NamesADamagedCopyTheEmulatorOfVhmDosboxAndAnXwaylandWindow) {
  ASSERT_TRUE(write_file(data_dir / "original" / "SKY.DAX", "changed"));
  // The variable changes only the wording of the emulator line. The path shown there is still that
  // of the emulator passed in, not this one.
  const ScopedEnv named("VHM_DOSBOX", (home.path() / "bin/dosbox-x").c_str());
  const ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  // Called directly, since report() always passes a Wayland window. An X11 window while
  // WAYLAND_DISPLAY is set is what the report calls Xwayland.
  const std::string text = support_report({.game = {data_dir, emulator, settings},
                                           .window = {.video_driver = "x11"},
                                           .table = test::TEST_TABLE});
  for (const char* line : {
           "Game copy: The kept copy of your game files is damaged (SKY.DAX). Please add your "
           "game copy again.\n",
           "Emulator: VHM_DOSBOX names ~/.local/share/VHM Relumen/app/1a2b/dosbox/dosbox\n",
           "Session: X11 window; XDG_SESSION_TYPE wayland; XDG_CURRENT_DESKTOP KDE; through "
           "Xwayland (WAYLAND_DISPLAY is set)\n",
       })
    EXPECT_TRUE(holds(text, line)) << "missing: " << line << "\nin:\n" << text;
}

// The release ends before a blank, a semicolon, a bracket or a closing quote: "0.82.2 (f8c24)"
// gives 0.82.2, while the suffix in "0.83.0-RC1" stays. The word "version" alone is not enough:
// the Flatpak line that "names no version" and plain DOSBox's "version 0.74-3" both give nothing.
TEST(StagingReleaseStarted, IsTheReleaseTheBridgeNamedOnItsFirstLine) {
  struct Case {
    const char* first_line;
    std::optional<std::string> release;
  };
  for (const Case& c : {
           Case{"dosbox bridge: starting DOSBox Staging /usr/bin/dosbox (dosbox-staging, version "
                "0.81.2; it reads [cpu] cycles for cpu_cycles)",
                "0.81.2"},
           Case{"dosbox bridge: starting DOSBox Staging /usr/bin/dosbox-staging (dosbox-staging, "
                "version 0.82.2 (f8c24); it reads [sdl] windowresolution for window_size)",
                "0.82.2"},
           Case{"dosbox bridge: starting DOSBox Staging /opt/bin/dosbox-staging (dosbox-staging, "
                "version 0.83.0-RC1 (81835))",
                "0.83.0-RC1"},
           Case{"dosbox bridge: starting DOSBox Staging as the Flatpak io.github.dosbox-staging "
                "(version \"0.82.2\"; it reads [cpu] cycles for cpu_cycles)",
                "0.82.2"},
           Case{"dosbox bridge: starting DOSBox Staging as the Flatpak io.github.dosbox-staging "
                "(`flatpak info` names no version: it gets the names as written)",
                std::nullopt},
           Case{"dosbox bridge: starting DOSBox Staging as the Flatpak io.github.dosbox-staging",
                std::nullopt},
           Case{"dosbox bridge: starting the carried DOSBox 0.74 /x/dosbox-0.74", std::nullopt},
           Case{"DOSBox version 0.74-3", std::nullopt},
           Case{"", std::nullopt},
       })
    EXPECT_EQ(staging_release_started(c.first_line), c.release) << c.first_line;
}

TEST(HidePrivateNames, HidesHomesAtPathBoundariesAndUserNamesAsWords) {
  // One home has a slash at its end and one has none, and both must match. The root folder and the
  // empty text would match in any path, so they must hide nothing.
  const PrivateNames names{.home_folders = {"/home/ann/", "/data/homes/ann", "/", ""},
                           .user_names = {"ann"}};
  struct Case {
    const char* text;
    const char* shown;
  };
  // A home goes before the name inside it: "/home/ann/x y" becomes "~/x y", not "/home/<user>/x
  // y". A match must end where the folder's name ends, so "/home/anna" stays, and a user name
  // counts only as a whole word, so "joanne" stays too.
  for (const Case& c : {
           Case{"/home/ann/x y", "~/x y"},
           Case{"'/home/ann'", "'~'"},
           Case{"file:///home/ann/a.txt", "file://~/a.txt"},
           Case{"/data/homes/ann/.local", "~/.local"},
           // Another folder whose name begins like the home's: only the account's name as a
           // word would be hidden, and it is not one here.
           Case{"/home/anna/x", "/home/anna/x"},
           Case{"ann@laptop logged in as ann.", "<user>@laptop logged in as <user>."},
           Case{"joanne and Anna", "joanne and Anna"},
           // The root folder as a home hides nothing.
           Case{"/usr/bin", "/usr/bin"},
       })
    EXPECT_EQ(hide_private_names(c.text, names), c.shown) << c.text;
}

} // namespace
} // namespace vhm
