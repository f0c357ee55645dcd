/*
 * Runs prepare_game_folder on a temporary folder and checks what it leaves behind. The fixture
 * lays out carried Hall files and a launcher state; a test then arranges files in the game folder,
 * sets app.settings to match or contradict them, and prepares. Results are compared byte for byte
 * on disk and in app.settings, whose installed digests and dos_version decide whether an unforced
 * run may replace a Hall file. The later tests cover the rules for merging the two CFG files, runs
 * that must write nothing, and failures, which must leave the settings as they were.
 */
#include "game/game_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/data_dir.hpp"
#include "game/known_files.hpp"
#include "game_fixture.hpp"
#include "support/named_pipe.hpp"

namespace vhm {
namespace {

namespace fs = std::filesystem;

// IF ERRORLEVEL n holds for exit codes of n or more, so 7 has to be tested before 6: 7 and up
// leave, exactly 6 runs VHM again, and lower codes fall through to END.
const std::string VHMRUN_BAT = "@ECHO OFF\r\n:AGAIN\r\nVHM\r\nIF ERRORLEVEL 7 GOTO END\r\nIF "
                               "ERRORLEVEL 6 GOTO AGAIN\r\n:END\r\n";
// Ten lines, of which the launcher dictates the sixth, the folder as seen from DOS. The third line
// from the top that looks missing is the empty fourth one, and it counts.
const std::string DEFAULT_GAME_CFG = "2.22\r\nE\r\nP\r\n\r\nF\r\nX:\\VHM\\\r\nN\r\nY\r\nY\r\n4\r\n";
// Expected where no line of an older VHM.CFG is kept; a file with lines of its own gets no such
// heading.
const std::string COMMENT = "; Vardenholm Relumen - written by the launcher\r\n";

// The four settings the launcher owns, in the order it writes them, after whatever lines it keeps.
std::string launcher_lines(const std::string& phone) {
  return "PORT=1\r\nCONNECT=INTERNET\r\nPHONE=" + phone + "\r\nSPEED=19200\r\n";
}

class GameFolderTest : public test::LauncherFixture {
protected:
  // data_dir belongs to the base class, so it is already set when this initialiser runs.
  fs::path game = DataFolder(data_dir).game();

  // The game folder has to be made here, because preparing does not create it: the last step of
  // FailuresGiveTheirTexts expects an error without it.
  void SetUp() override {
    LauncherFixture::SetUp();
    ASSERT_TRUE(create_dirs(game));
  }
  // game_setup is called anew for every run, so a test can change app.settings or app.emulator in
  // between. A failed ASSERT here ends this helper but not the test that called it.
  void prepare(Force force) {
    const auto done = prepare_game_folder(game_setup(app), force);
    ASSERT_TRUE(done) << done.error();
  }
  // A missing file gives an "<unreadable: ...>" text instead of stopping, so the comparison fails
  // and shows the reason.
  std::string in_game(const std::string& name) const { return test::contents_of(game / name); }
  std::map<std::string, std::string> carried_digests() const {
    std::map<std::string, std::string> digests;
    for (const auto& [name, contents] : CARRIED) digests[name] = md5_hex(contents);
    return digests;
  }
  // The state a Hall update leaves: its files in place, recorded, and its version.
  void as_after_hall_update() {
    // File and record agree on purpose: the files then count as unchanged since they were
    // recorded, and the version alone decides what an unforced run does.
    for (const auto& [name, contents] : CARRIED) {
      test::put_file(game / name, "updated " + name);
      app.settings.installed[name] = md5_hex("updated " + name);
    }
    app.settings.dos_version = "1.6.0-abcdef0";
  }
  // Sets the file's times far back, so that any write shows.
  void age(const fs::path& path) {
    // The two entries are the access time and the modification time.
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  }
  // A file that can't be examined counts as touched, so a deleted file does not pass as unchanged.
  bool untouched(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_mtim.tv_sec == 946684800;
  }
};

TEST_F(GameFolderTest, FreshFolderGetsEverything) {
  app.settings.server = DEFAULT_SERVER;
  prepare(Force::No);
  for (const auto& [name, contents] : CARRIED) EXPECT_EQ(in_game(name), contents) << name;
  EXPECT_EQ(app.settings.installed, carried_digests());
  // Written out, where later tests use CARRIED_HALL_VERSION, so a new carried version has to be
  // entered here too.
  EXPECT_EQ(app.settings.dos_version, "1.5.0-0fd5254");
  EXPECT_EQ(in_game("VHMRUN.BAT"), VHMRUN_BAT);
  EXPECT_EQ(VHMRUN_BAT.size(), 84u);
  EXPECT_EQ(in_game("GAME.CFG"), DEFAULT_GAME_CFG);
  EXPECT_EQ(DEFAULT_GAME_CFG.size(), 38u);
  EXPECT_EQ(in_game("VHM.CFG"), COMMENT + launcher_lines(std::string(SITE) + ":5000"));
  // Reads the settings back from disk, which shows that the run saved them as well as changing
  // them in memory.
  EXPECT_EQ(load_settings(data_dir), app.settings) << "saved";
}

TEST_F(GameFolderTest, UnforcedRunKeepsANewerHallUpdate) {
  as_after_hall_update();
  const auto update_digests = app.settings.installed;
  prepare(Force::No);
  for (const auto& [name, contents] : CARRIED) EXPECT_EQ(in_game(name), "updated " + name);
  EXPECT_EQ(app.settings.installed, update_digests);
  EXPECT_EQ(app.settings.dos_version, "1.6.0-abcdef0");
  EXPECT_EQ(load_settings(data_dir).dos_version, "1.6.0-abcdef0");

  // A deleted file is put back from the carried ones even then.
  ASSERT_TRUE(remove_file(game / "HALL.DAX"));
  prepare(Force::No);
  EXPECT_EQ(in_game("HALL.DAX"), CARRIED.at("HALL.DAX"));
  EXPECT_EQ(in_game("VHM.COM"), "updated VHM.COM");
  // Records are kept per file: HALL.DAX now has the carried digest while VHM.COM still has that of
  // the update.
  EXPECT_EQ(app.settings.installed.at("HALL.DAX"), md5_hex(CARRIED.at("HALL.DAX")));
}

TEST_F(GameFolderTest, UnforcedRunRefreshesWhatThisLauncherLeft) {
  // An older launcher build left other Hall files of an older version; they are still as
  // it left them, so this build's carried files replace them.
  as_after_hall_update();
  // The one difference from the test above: 1.4.9 is older than the carried version, 1.6.0 was
  // newer.
  app.settings.dos_version = "1.4.9";
  prepare(Force::No);
  for (const auto& [name, contents] : CARRIED) EXPECT_EQ(in_game(name), contents);
  EXPECT_EQ(app.settings.installed, carried_digests());
  EXPECT_EQ(app.settings.dos_version, CARRIED_HALL_VERSION);
}

TEST_F(GameFolderTest, UnforcedRunLeavesHandChangesAlone) {
  prepare(Force::No);
  test::put_file(game / "VHM.COM", "replaced by hand");
  prepare(Force::No);
  EXPECT_EQ(in_game("VHM.COM"), "replaced by hand");
  // Keeping the old digest matters: recording the changed file would make it look like the
  // launcher's own, and a later version could then overwrite it.
  EXPECT_EQ(app.settings.installed.at("VHM.COM"), md5_hex(CARRIED.at("VHM.COM")))
      << "record unchanged";

  ASSERT_TRUE(remove_file(game / "VHM.COM"));
  prepare(Force::No);
  EXPECT_EQ(in_game("VHM.COM"), CARRIED.at("VHM.COM"));
}

TEST_F(GameFolderTest, UnforcedRunWithoutRecords) {
  // A file equal to the carried one gets recorded; one that differs is left alone.
  test::put_file(game / "VHM.COM", CARRIED.at("VHM.COM"));
  test::put_file(game / "HALL.DAX", "someone else's");
  prepare(Force::No);
  EXPECT_EQ(in_game("HALL.DAX"), "someone else's");
  EXPECT_EQ(in_game("VEDORIDA.COM"), CARRIED.at("VEDORIDA.COM"));
  auto expected = carried_digests();
  // A file that was left alone gets no record, so it is not taken for one the launcher installed.
  expected.erase("HALL.DAX");
  EXPECT_EQ(app.settings.installed, expected);
}

TEST_F(GameFolderTest, ForcedRunPutsTheCarriedFilesBack) {
  as_after_hall_update();
  test::put_file(game / "VEDORIDA.COM", "changed by hand");
  prepare(Force::Yes);
  for (const auto& [name, contents] : CARRIED) EXPECT_EQ(in_game(name), contents);
  EXPECT_EQ(app.settings.installed, carried_digests());
  // Force also takes the version back, here from 1.6.0, along with files that no longer match
  // their record.
  EXPECT_EQ(app.settings.dos_version, CARRIED_HALL_VERSION);
}

// No record or version protects this file, even without force. One that already has the right text
// is still not rewritten, as UnchangedConfigFilesAreNotWritten checks.
TEST_F(GameFolderTest, VhmRunIsAlwaysWritten) {
  test::put_file(game / "VHMRUN.BAT", "@ECHO changed\r\n");
  prepare(Force::No);
  EXPECT_EQ(in_game("VHMRUN.BAT"), VHMRUN_BAT);
}

TEST_F(GameFolderTest, GameCfgKeepsTheGamesLines) {
  const std::string twelve_lines = " 2.22 \nK\nP\n1\nF\nC:\\OLD\\\nN\nN\nY\n3\nextra\nmore\n";
  const std::string nine_lines = "2.22\nE\nP\n\nF\nC:\\\nN\nY\nY\n";
  const std::pair<std::string, std::string> cases[] = {
      {twelve_lines,
       " 2.22 \r\nK\r\nP\r\n1\r\nF\r\nX:\\VHM\\\r\nN\r\nN\r\nY\r\n3\r\nextra\r\nmore\r\n"},
      {"2.22\r\nA\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\nH\r\nI",
       "2.22\r\nA\r\nB\r\nC\r\nD\r\nX:\\VHM\\\r\nF\r\nG\r\nH\r\nI\r\n"},
      {"2.21\nE\nP\n\nF\nC:\\\nN\nY\nY\n4\n", DEFAULT_GAME_CFG},
      {nine_lines, DEFAULT_GAME_CFG},
      {"", DEFAULT_GAME_CFG},
      {std::string("2.22\n\xff\nP\n\nF\nX\nN\nY\nY\n4\n"),
       "2.22\r\n\xef\xbf\xbd\r\nP\r\n\r\nF\r\nX:\\VHM\\\r\nN\r\nY\r\nY\r\n4\r\n"},
  };
  for (const auto& [old_text, expected] : cases) {
    test::put_file(game / "GAME.CFG", old_text);
    prepare(Force::No);
    EXPECT_EQ(in_game("GAME.CFG"), expected) << old_text;
  }
}

TEST_F(GameFolderTest, VhmCfgKeepsThePlayersLines) {
  app.settings.server = "play.example:23";
  struct Case {
    std::string old_text;
    std::string expected;
  };
  // The launcher's keys are found whatever their case and surrounding spaces, and even without an
  // equals sign, as with "connect"; their old lines go and new ones are appended. The whole key
  // must match, so PHONEBOOK stays. Two blank lines are content to keep, which is why that case
  // gets no heading.
  const Case cases[] = {
      {"; my own note\n phone = old.example:1 \nCOLOR=3\nport=2\nSpeed = 9600\nconnect\n",
       "; my own note\r\nCOLOR=3\r\n" + launcher_lines("play.example:23")},
      {"PHONE=old\r\nPORT=1\r\n", COMMENT + launcher_lines("play.example:23")},
      {"\n\n", "\r\n\r\n" + launcher_lines("play.example:23")},
      {"PHONEBOOK=x\n=y\n", "PHONEBOOK=x\r\n=y\r\n" + launcher_lines("play.example:23")},
  };
  for (const auto& c : cases) {
    test::put_file(game / "VHM.CFG", c.old_text);
    prepare(Force::No);
    EXPECT_EQ(in_game("VHM.CFG"), c.expected) << c.old_text;
  }
}

TEST_F(GameFolderTest, PhoneIsTheServerSetting) {
  const std::string fallback = std::string(SITE) + ":5000";
  // Control characters are dropped, U+0085 included, and Unicode spaces are trimmed from the ends.
  // What is left empty falls back to the default: "\n" loses its one character and gives the
  // site's address.
  const std::pair<std::string, std::string> cases[] = {
      {"", fallback},
      {"   \t", fallback},
      {"  host.example:4000 ", "host.example:4000"},
      {"\u00a0host.example:4000\u3000", "host.example:4000"},
      // settings.json is edited by hand at times: a line break must not add lines.
      {"host.example:4000\r\nSPEED=300", "host.example:4000SPEED=300"},
      {"host.example\x1b:4000\x7f\u0085", "host.example:4000"},
      {"\n", fallback},
  };
  for (const auto& [server, phone] : cases) {
    // Every case starts without a VHM.CFG, hence the heading in the expected text. The first case
    // has none to remove, which path_absent allows for.
    ASSERT_TRUE(remove_file(game / "VHM.CFG") || path_absent(game / "VHM.CFG"));
    app.settings.server = server;
    prepare(Force::No);
    EXPECT_EQ(in_game("VHM.CFG"), COMMENT + launcher_lines(phone)) << server;
  }
}

TEST_F(GameFolderTest, UnchangedConfigFilesAreNotWritten) {
  prepare(Force::No);
  age(game / "GAME.CFG");
  age(game / "VHM.CFG");
  age(game / "VHM.COM");
  age(game / "VHMRUN.BAT");
  prepare(Force::No);
  EXPECT_TRUE(untouched(game / "GAME.CFG"));
  EXPECT_TRUE(untouched(game / "VHM.CFG"));
  EXPECT_TRUE(untouched(game / "VHM.COM"));
  EXPECT_TRUE(untouched(game / "VHMRUN.BAT"));
  // The server goes into VHM.CFG alone, so GAME.CFG must keep its old time.
  app.settings.server = "other.example:1";
  prepare(Force::No);
  EXPECT_TRUE(untouched(game / "GAME.CFG"));
  EXPECT_FALSE(untouched(game / "VHM.CFG"));
}

TEST_F(GameFolderTest, FailuresGiveTheirTexts) {
  // Compared again after the failures below, to show that a run that stops halfway records
  // nothing.
  const Settings before = app.settings;

  app.emulator = std::unexpected(std::string("No payload here."));
  EXPECT_EQ(prepare_game_folder(game_setup(app), Force::No).error(), "No payload here.");
  app.emulator = EmulatorLocation{.executable = "dosbox", .hall_files = hall_dir};

  ASSERT_TRUE(remove_file(hall_dir / "HALL.DAX"));
  EXPECT_EQ(prepare_game_folder(game_setup(app), Force::No).error(),
            "The launcher's own HALL.DAX can't be read. Close the launcher and start it again: "
            "it puts its own files back when it starts.");
  EXPECT_EQ(app.settings, before) << "a failure before the end leaves the settings";
  EXPECT_TRUE(path_absent(data_dir / "settings.json"));
  test::put_file(hall_dir / "HALL.DAX", CARRIED.at("HALL.DAX"));

  // The files are put in place together: those before HALL.DAX were not, and their
  // temporary files are gone.
  EXPECT_TRUE(path_absent(game / "VEDORIDA.COM"));
  EXPECT_TRUE(path_absent(game / "VEDORIDA.COM.NEW"));
  // A folder under the file's name makes putting the file in place fail. Each such obstacle is
  // removed again before the next step, which would otherwise fail for the wrong reason.
  ASSERT_TRUE(create_dirs(game / "VEDORIDA.COM" / "in the way"));
  EXPECT_EQ(prepare_game_folder(game_setup(app), Force::Yes).error(),
            "VEDORIDA.COM: Is a directory (os error 21)");
  EXPECT_EQ(app.settings, before);
  ASSERT_TRUE(remove_tree(game / "VEDORIDA.COM"));

  ASSERT_TRUE(create_dirs(game / "VHMRUN.BAT"));
  EXPECT_EQ(prepare_game_folder(game_setup(app), Force::No).error(),
            "VHMRUN.BAT: Is a directory (os error 21)");
  EXPECT_EQ(app.settings, before);
  ASSERT_TRUE(remove_tree(game / "VHMRUN.BAT"));

  // An unreadable GAME.CFG counts as empty; writing it then fails.
  ASSERT_TRUE(create_dirs(game / "GAME.CFG"));
  EXPECT_EQ(prepare_game_folder(game_setup(app), Force::No).error(),
            "GAME.CFG: Is a directory (os error 21)");
  EXPECT_EQ(app.settings, before) << "recorded only once the files are in place";
  EXPECT_TRUE(path_absent(data_dir / "settings.json"));
  ASSERT_TRUE(remove_tree(game / "GAME.CFG"));

  ASSERT_TRUE(create_dirs(game / "VHM.CFG"));
  EXPECT_EQ(prepare_game_folder(game_setup(app), Force::No).error(),
            "VHM.CFG: Is a directory (os error 21)");
  ASSERT_TRUE(remove_tree(game / "VHM.CFG"));

  // Without the folder the first Hall file can't be written, and the error names it.
  ASSERT_TRUE(remove_tree(game));
  EXPECT_EQ(prepare_game_folder(game_setup(app), Force::No).error(),
            "VHM.COM: No such file or directory (os error 2)");
}

// A named pipe (or any other file that is not a regular one) in place of a file the
// launcher reads counts as unreadable and is replaced, without waiting for a writer.
TEST_F(GameFolderTest, NamedPipesInPlaceOfItsFilesAreReplacedWithoutWaiting) {
  app.settings.server = DEFAULT_SERVER;
  prepare(Force::No);
  for (const std::string name : {"GAME.CFG", "VHM.CFG", "VHM.COM"}) {
    // Taken before the pipe replaces the file. A pipe offers no old lines to keep, so the new file
    // has to equal the one made from nothing.
    const std::string expected = in_game(name);
    ASSERT_TRUE(remove_file(game / name));
    const test::NamedPipe pipe(game / name);
    // Opening a pipe for reading normally blocks until a writer comes, so a plain open in prepare
    // would hang here.
    EXPECT_FALSE(pipe.waits_on_it([&] { prepare(Force::No); })) << name;
    EXPECT_TRUE(is_file(game / name)) << name;
    EXPECT_EQ(in_game(name), expected) << name;
  }
}

} // namespace
} // namespace vhm
