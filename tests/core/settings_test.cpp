/*
 * Checks how the launcher's settings.json is read, merged and replaced, working on real files in a
 * temporary folder. Most tests put a text or a record on disk, load it, perhaps save it with the
 * list of fields that changed, and then compare the record, the file's bytes or the returned
 * error. Reading yields a usable record even from a damaged file, so the tests tell apart a file
 * rejected as a whole from one where a single value falls back. Saving starts from what is on
 * disk, takes in the listed fields and updates the caller's record too. The later tests cover
 * files that have to be moved aside first and saves that fail, where the old contents must
 * survive.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/data_dir.hpp"
#include "platform/os.hpp"
#include "support/named_pipe.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and
// without a settings.json until it makes one.
class SettingsFile : public ::testing::Test {
protected:
  test::TempDir dir;
  // Goes through a real file, not a parser call, so the reading of the bytes is tested as well.
  // The check is an EXPECT because ASSERT needs a function that returns void; after a failed write
  // the load still runs.
  Settings load(std::string_view text) {
    EXPECT_TRUE(write_file(dir / "settings.json", text));
    return load_settings(dir.path());
  }
};

// The defaults are spelled out here as literal values. Many later tests compare with Settings{},
// which would follow a changed default without failing.
TEST_F(SettingsFile, MissingFileGivesTheDefaults) {
  const Settings settings = load_settings(dir.path());
  EXPECT_EQ(settings.picture, Picture::Sharp);
  EXPECT_TRUE(settings.fullscreen);
  EXPECT_EQ(settings.server, std::string(SITE) + ":5000");
  EXPECT_TRUE(settings.installed.empty());
  EXPECT_EQ(settings.dos_version, "");
  EXPECT_EQ(settings.launcher_version, "");
}

TEST_F(SettingsFile, NamedPipeGivesTheDefaultsWithoutWaitingAndIsReplacedBySaving) {
  const test::NamedPipe pipe(dir / "settings.json");
  Settings settings;
  // A value other than the default goes in first, so that the comparison with Settings{} below
  // proves the load really returned a record and the lambda really ran.
  settings.server = "changed";
  // Opening a named pipe for reading normally blocks until some process opens it for writing.
  // Nobody writes to this one, so a plain open would hang the load.
  EXPECT_FALSE(pipe.waits_on_it([&] { settings = load_settings(dir.path()); }));
  EXPECT_EQ(settings, Settings{});
  settings.server = "saved.example:5000";
  ASSERT_TRUE(write_settings(dir.path(), settings));
  // The pipe has to be replaced by a regular file. Text written into the pipe would not be there
  // for the next load.
  EXPECT_TRUE(is_file(dir / "settings.json"));
  EXPECT_EQ(load_settings(dir.path()), settings);
}

// Every start saves the launcher's version; a file that already says the same is not
// written again (a flush on every start), and a change still replaces it.
TEST_F(SettingsFile, SavingUnchangedSettingsLeavesTheFileAlone) {
  // The inode number tells an untouched file from a replaced one: a new file that exists beside
  // the old one before taking its name must have a different number. The struct is zeroed, so a
  // failed stat returns 0 and not a stray value.
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat((dir / "settings.json").c_str(), &info), 0);
    return info.st_ino;
  };
  Settings settings;
  settings.launcher_version = "0.2.2";
  ASSERT_TRUE(write_settings(dir.path(), settings));
  const auto first = inode();
  // The listed field already has this value on disk, so the merged record equals the stored one
  // and there is nothing to write.
  ASSERT_TRUE(save_settings(dir.path(), settings, {SettingsField::LauncherVersion}));
  EXPECT_EQ(inode(), first);

  settings.server = "other.example:5000";
  ASSERT_TRUE(save_settings(dir.path(), settings, {SettingsField::Server}));
  EXPECT_NE(inode(), first);
  EXPECT_EQ(load_settings(dir.path()).server, "other.example:5000");
}

// Each value here differs from its default, so a key that was skipped would show up. The order
// inside "installed" doesn't matter, as a std::map compares by sorted key.
TEST_F(SettingsFile, ReadsEveryKey) {
  const Settings settings = load(R"({"picture": "Crt", "fullscreen": false, "server": "h:1",
    "installed": {"VHM.COM": "aa", "HALL.DAX": "bb"}, "dos_version": "1.6", "launcher_version": "0.3.0"})");
  EXPECT_EQ(settings.picture, Picture::Crt);
  EXPECT_FALSE(settings.fullscreen);
  EXPECT_EQ(settings.server, "h:1");
  EXPECT_EQ(settings.installed,
            (std::map<std::string, std::string>{{"HALL.DAX", "bb"}, {"VHM.COM", "aa"}}));
  EXPECT_EQ(settings.dos_version, "1.6");
  EXPECT_EQ(settings.launcher_version, "0.3.0");
}

TEST_F(SettingsFile, AbsentKeysTakeTheirDefaults) {
  const Settings settings = load(R"({"fullscreen": false})");
  Settings expected;
  expected.fullscreen = false;
  EXPECT_EQ(settings, expected);
}

// "server" comes after the unknown values, so reading it correctly shows that each nested object,
// array and null was skipped exactly to its end.
TEST_F(SettingsFile, UnknownKeysAreSkippedWhateverTheirValue) {
  const Settings settings = load(
      R"({"extra": {"a": [1, {"b": null}], "picture": 3}, "more": [true, "x"], "n": null, "server": "s:2"})");
  EXPECT_EQ(settings.server, "s:2");
  EXPECT_EQ(settings.picture, Picture::Sharp);
}

// This is laxer than the top level, where a key given twice, such as "server", makes the whole
// file count as broken.
TEST_F(SettingsFile, RepeatedKeyInsideInstalledKeepsTheLastValue) {
  const Settings settings = load(R"({"installed": {"VHM.COM": "old", "VHM.COM": "new"}})");
  EXPECT_EQ(settings.installed.at("VHM.COM"), "new");
}

// Nothing in these files can be trusted: each gives the whole default record.
TEST_F(SettingsFile, BrokenFilesGiveTheDefaults) {
  // Several of these hold a readable "server" before the mistake, and it must be dropped too: no
  // half-read record comes out. The less obvious cases are the byte 0xff, which is not valid
  // UTF-8, the form feed, which JSON doesn't count as white space, and the comma before the
  // closing brace.
  const char* broken[] = {
      "",
      "   \n",
      "{",
      "[]",
      "\"Sharp\"",
      "null",
      "5",
      R"({"server": "a:1", "server": "b:2"})",
      R"({"server": "a:1"} {"server": "b:2"})",
      R"({"server": "a:1"} x)",
      "{\"server\": \"a\xff:1\"}",
      "{\"server\": \"a:1\"}\f",
      R"({"server": "a:1",})",
      R"({"server": "a:1", "fullscreen": no})",
  };
  for (const char* text : broken) EXPECT_EQ(load(text), Settings{}) << text;
}

// A file where every field differs from its default, with one value swapped for one of the
// wrong type or name: that field falls back to its default and every other one is kept.
TEST_F(SettingsFile, ValueOfTheWrongTypeFallsBackAloneAndKeepsTheOthers) {
  // The values are raw JSON text, quotes included, so that any one can be swapped for a wrong one
  // without further encoding.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"picture", R"("Crt")"},     {"fullscreen", "false"},
      {"server", R"("h:1")"},      {"installed", R"({"VHM.COM": "aa", "HALL.DAX": "bb"})"},
      {"dos_version", R"("1.6")"}, {"launcher_version", R"("0.3.0")"},
  };
  // The same record as the list above, already decoded. The two must be changed together, or every
  // case below fails.
  Settings all_set;
  all_set.picture = Picture::Crt;
  all_set.fullscreen = false;
  all_set.server = "h:1";
  all_set.installed = {{"HALL.DAX", "bb"}, {"VHM.COM", "aa"}};
  all_set.dos_version = "1.6";
  all_set.launcher_version = "0.3.0";

  // Names of pictures are matched by case, so "crt" is as wrong as a number. In "installed" one
  // bad entry empties the whole map: with "VHM.COM" good and "HALL.DAX" set to 1, neither is kept.
  const struct {
    const char* key;
    const char* wrong;
    // Puts the one affected field of the expected record back to its default. The lambdas capture
    // nothing, which is what lets them convert to a plain function pointer.
    void (*reset)(Settings&);
  } cases[] = {
      {"picture", "3", [](Settings& s) { s.picture = Picture::Sharp; }},
      {"picture", R"("crt")", [](Settings& s) { s.picture = Picture::Sharp; }},
      {"picture", R"("Pixel")", [](Settings& s) { s.picture = Picture::Sharp; }},
      {"picture", "null", [](Settings& s) { s.picture = Picture::Sharp; }},
      {"picture", R"(["Crt"])", [](Settings& s) { s.picture = Picture::Sharp; }},
      {"fullscreen", R"("no")", [](Settings& s) { s.fullscreen = true; }},
      {"fullscreen", "0", [](Settings& s) { s.fullscreen = true; }},
      {"fullscreen", "null", [](Settings& s) { s.fullscreen = true; }},
      {"fullscreen", R"({"on": false})", [](Settings& s) { s.fullscreen = true; }},
      {"server", "5000", [](Settings& s) { s.server = DEFAULT_SERVER; }},
      {"server", "true", [](Settings& s) { s.server = DEFAULT_SERVER; }},
      {"server", "-1.5e3", [](Settings& s) { s.server = DEFAULT_SERVER; }},
      {"server", R"(["h", 1, {"x": [null]}])", [](Settings& s) { s.server = DEFAULT_SERVER; }},
      {"installed", R"(["VHM.COM"])", [](Settings& s) { s.installed.clear(); }},
      {"installed", R"("VHM.COM")", [](Settings& s) { s.installed.clear(); }},
      {"installed", R"({"VHM.COM": "aa", "HALL.DAX": 1})",
       [](Settings& s) { s.installed.clear(); }},
      {"installed", R"({"VHM.COM": null, "HALL.DAX": "bb"})",
       [](Settings& s) { s.installed.clear(); }},
      {"installed", R"({"VHM.COM": "aa", "HALL.DAX": {"a": "b"}})",
       [](Settings& s) { s.installed.clear(); }},
      {"installed", R"({"VHM.COM": ["aa"], "HALL.DAX": "bb"})",
       [](Settings& s) { s.installed.clear(); }},
      {"dos_version", "1.5", [](Settings& s) { s.dos_version.clear(); }},
      {"dos_version", "false", [](Settings& s) { s.dos_version.clear(); }},
      {"launcher_version", "null", [](Settings& s) { s.launcher_version.clear(); }},
      {"launcher_version", "{}", [](Settings& s) { s.launcher_version.clear(); }},
  };
  for (const auto& c : cases) {
    // Builds the object with one value swapped. For the first case it gives {"picture": 3,
    // "fullscreen": false, ...}. A length above 1 means something already follows the opening
    // brace, so a comma is due.
    std::string text = "{";
    for (const auto& [key, value] : good) {
      if (text.size() > 1) text += ", ";
      text += "\"" + key + "\": " + (key == c.key ? c.wrong : value);
    }
    text += "}";
    Settings expected = all_set;
    c.reset(expected);
    EXPECT_EQ(load(text), expected) << text;
  }
}

// Blanks, tabs, carriage returns and line feeds may surround the object, unlike the form feed that
// the broken files above include.
TEST_F(SettingsFile, TrailingBlanksAndLineEndsAreAllowed) {
  EXPECT_EQ(load("\t{\"server\": \"a:1\"}\r\n  \n").server, "a:1");
}

TEST_F(SettingsFile, DefaultsWithAVersionAreSavedAsEightExactLines) {
  Settings settings;
  settings.launcher_version = "0.2.2";
  ASSERT_TRUE(write_settings(dir.path(), settings));
  // The file's own bytes are compared, not settings_text, so anything write_settings added would
  // be noticed, such as a line end after the last brace.
  const auto text = read_file(dir / "settings.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string("{\n"
                               "  \"picture\": \"Sharp\",\n"
                               "  \"fullscreen\": true,\n"
                               "  \"server\": \"") +
                       SITE +
                       ":5000\",\n"
                       "  \"installed\": {},\n"
                       "  \"dos_version\": \"\",\n"
                       "  \"launcher_version\": \"0.2.2\"\n"
                       "}");
}

// The entries are given with VHM.COM first and come out with HALL.DAX first, because the map sorts
// its keys. That makes the text depend on the record alone, not on the order in which files were
// installed.
TEST_F(SettingsFile, InstalledIsWrittenInKeyOrder) {
  Settings settings;
  settings.picture = Picture::PixelPerfect;
  settings.fullscreen = false;
  settings.installed = {{"VHM.COM", "1"}, {"HALL.DAX", "2"}};
  EXPECT_EQ(settings_text(settings), std::string("{\n"
                                                 "  \"picture\": \"PixelPerfect\",\n"
                                                 "  \"fullscreen\": false,\n"
                                                 "  \"server\": \"") +
                                         SITE +
                                         ":5000\",\n"
                                         "  \"installed\": {\n"
                                         "    \"HALL.DAX\": \"2\",\n"
                                         "    \"VHM.COM\": \"1\"\n"
                                         "  },\n"
                                         "  \"dos_version\": \"\",\n"
                                         "  \"launcher_version\": \"\"\n"
                                         "}");
}

TEST_F(SettingsFile, EscapesOnlyWhatJsonRequiresAndReadsItBack) {
  Settings settings;
  // Mixes the characters with a short escape, two control characters without one, and DEL, a
  // two-byte UTF-8 letter and a slash, which must pass unchanged. The letter after each \x escape
  // is not a hex digit, or the compiler would read it as part of the number.
  settings.server = "a\"b\\c\td\ne\bf\fg\rh\x01i\x1fj\x7f\xc3\xa9k/";
  settings.dos_version = "\xe2\x82\xac";
  const std::string text = settings_text(settings);
  EXPECT_NE(text.find(R"("a\"b\\c\td\ne\bf\fg\rh\u0001i\u001fj)"
                      "\x7f\xc3\xa9k/\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"\xe2\x82\xac\""), std::string::npos);
  ASSERT_TRUE(write_settings(dir.path(), settings));
  EXPECT_EQ(load_settings(dir.path()), settings);
}

TEST_F(SettingsFile, UnknownKeyIsDroppedByTheNextSave) {
  Settings settings = load(R"({"extra": 1, "fullscreen": false})");
  // Only the server is listed, so "fullscreen" must come through from the file, while "extra" has
  // no field in the record to carry it.
  ASSERT_TRUE(save_settings(dir.path(), settings, {SettingsField::Server}));
  const auto text = read_file(dir / "settings.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("extra"), std::string::npos);
  EXPECT_FALSE(load_settings(dir.path()).fullscreen);
}

// Two launchers on one data folder, each with the record it read at its start: what one
// saves is only the field it changed, so neither undoes the other's change.
TEST_F(SettingsFile, TwoWritersKeepEachOthersChanges) {
  ASSERT_TRUE(write_settings(dir.path(), Settings{}));
  // Both records are read before either is saved, so each is out of date once the other saves.
  // Writing a whole record would then bring back old values.
  Settings first = load_settings(dir.path());
  Settings second = load_settings(dir.path());

  first.fullscreen = false;
  ASSERT_TRUE(save_settings(dir.path(), first, {SettingsField::Fullscreen}));
  // This record still has fullscreen set to true in memory. Since only the server is listed, the
  // false on disk must win.
  second.server = "second.example:5000";
  ASSERT_TRUE(save_settings(dir.path(), second, {SettingsField::Server}));
  EXPECT_FALSE(second.fullscreen) << "the saving record takes in the other's change";

  // The game folder's bookkeeping, saved by the first, keeps the second's server.
  first.installed = {{"VHM.COM", "aa"}};
  first.dos_version = "1.6";
  ASSERT_TRUE(
      save_settings(dir.path(), first, {SettingsField::Installed, SettingsField::DosVersion}));
  first.picture = Picture::Crt;
  ASSERT_TRUE(save_settings(dir.path(), first, {SettingsField::Picture}));

  Settings expected;
  expected.fullscreen = false;
  expected.server = "second.example:5000";
  expected.installed = {{"VHM.COM", "aa"}};
  expected.dos_version = "1.6";
  expected.picture = Picture::Crt;
  EXPECT_EQ(load_settings(dir.path()), expected);
  // The first record was never given a server by this test, so it can hold the second's only
  // because its own saves took it in from the file.
  EXPECT_EQ(first, expected);
}

// Without a file that reads, the record being saved is all there is: it is written whole
// (a broken file kept aside first).
TEST_F(SettingsFile, ChangeOverAMissingOrBrokenFileWritesTheWholeRecord) {
  // The cast gives all entries of the braced list one type, const char*, which the loop needs to
  // deduce it. A null entry stands for having no file.
  for (const char* on_disk : {static_cast<const char*>(nullptr), "{broken", "[1]"}) {
    if (on_disk == nullptr)
      (void)remove_file(dir / "settings.json");
    else
      ASSERT_TRUE(write_file(dir / "settings.json", on_disk));
    Settings settings;
    settings.server = "mine:1";
    settings.fullscreen = false;
    // The listed field is one that wasn't changed, while server and fullscreen were changed but
    // not listed. Both must still reach the file, since there is no stored record to merge with.
    ASSERT_TRUE(save_settings(dir.path(), settings, {SettingsField::Picture}));
    EXPECT_EQ(load_settings(dir.path()), settings) << (on_disk ? on_disk : "(no file)");
  }
}

// A file that cannot be read as a whole is the player's and is never written over: the save
// moves it aside, byte for byte, and says what was wrong; then the record takes its place.
TEST_F(SettingsFile, FileThatCannotBeReadAsAWholeIsKeptAsideBeforeASave) {
  // The text before the blanks is 19 characters long, so with them it comes to 1048577 bytes and
  // the brace makes 1048578, just over 1 << 20. It is valid JSON, so its size is the one thing
  // wrong with it.
  const std::string padded = R"({"server": "mine:1")" + std::string((1 << 20) + 1 - 19, ' ') + "}";
  const struct {
    std::string text;
    const char* trouble;
    bool record; // the fields that can be read are kept
  } cases[] = {
      {R"({"server": "mine:1"} garbage)", "it has a mistake on line 1", false},
      {"{\n  \"server\": \"mine:1\"\n}\n}\n", "it has a mistake on line 4", false},
      {R"({"server": "mine:1", "server": "b:2"})", "\"server\" is given twice", false},
      {"{\n  \"server\": \"mine:1\",\n  \"fullscr",
       "it ends before its last \"}\", as if cut short", false},
      {"{\"server\": \"mine\xff:1\"}", "it has a mistake on line 1", false},
      {padded, "it is over 1 MB, far more than any settings file", false},
      {R"(["mine:1"])", "it doesn't hold its settings in { }", false},
      {R"({"server": "mine:1", "fullscreen": "no"})",
       "\"fullscreen\" has a value the launcher can't use", true},
      {R"({"server": "mine:1", "picture": "crt", "installed": {"VHM.COM": 1}})",
       "\"picture\" and \"installed\" have values the launcher can't use", true},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters, as one of the texts is over a megabyte and would flood a failure
    // message.
    SCOPED_TRACE(c.text.substr(0, 60));
    ASSERT_TRUE(write_file(dir / "settings.json", c.text));
    Settings settings = load_settings(dir.path());
    EXPECT_EQ(settings.server, c.record ? "mine:1" : DEFAULT_SERVER);
    // A field that none of the texts contains, so the save has a real change to make whatever was
    // read.
    settings.launcher_version = "0.2.2";
    const auto saved = save_settings(dir.path(), settings, {SettingsField::LauncherVersion});
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(saved->kept);
    EXPECT_EQ(saved->kept->trouble, c.trouble);
    EXPECT_EQ(saved->kept->record, c.record);
    EXPECT_EQ(read_file(unreadable_settings(dir.path())).value_or("(missing)"), c.text);
    EXPECT_EQ(read_settings_file(dir.path()).trouble, std::nullopt) << "the record is whole";
    EXPECT_EQ(load_settings(dir.path()), settings);
    EXPECT_EQ(settings.server, c.record ? "mine:1" : DEFAULT_SERVER);
  }
}

// A file that holds nothing, or nothing of the player's to lose, is simply replaced.
TEST_F(SettingsFile, NoFileAnEmptyOneOrAWholeOneIsNotKeptAside) {
  // The last entry is whole but has an unknown key. That key is lost in the save, yet it doesn't
  // count as trouble, so no copy is kept.
  for (const char* on_disk : {static_cast<const char*>(nullptr), "", " \n\t", "{}",
                              R"({"server": "mine:1", "extra": [1]})"}) {
    SCOPED_TRACE(on_disk ? on_disk : "(no file)");
    (void)remove_file(dir / "settings.json");
    if (on_disk) {
      ASSERT_TRUE(write_file(dir / "settings.json", on_disk));
    }
    EXPECT_EQ(read_settings_file(dir.path()).trouble, std::nullopt);
    Settings settings = load_settings(dir.path());
    const auto saved = save_settings(dir.path(), settings, {SettingsField::Picture});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->kept);
    EXPECT_TRUE(path_absent(unreadable_settings(dir.path())));
  }
}

// Only the last file that could not be read is kept: a later one takes its place.
TEST_F(SettingsFile, ALaterUnreadableFileReplacesTheKeptOne) {
  for (const char* text : {"{first", "{second"}) {
    ASSERT_TRUE(write_file(dir / "settings.json", text));
    Settings settings;
    ASSERT_TRUE(save_settings(dir.path(), settings, {SettingsField::Server}));
    EXPECT_EQ(read_file(unreadable_settings(dir.path())).value_or(""), text);
  }
  std::error_code error;
  // A default-made directory iterator is the end of any listing, so this counts the folder's
  // entries. If the folder can't be opened the count is 0 and the check fails.
  const auto names = std::distance(fs::directory_iterator(dir.path(), error), {});
  EXPECT_EQ(names, 2) << "settings.json and the one kept file";
}

// Where the file cannot be moved aside (a folder of the player's under the kept name), it is
// not written over either: the save fails and says why.
TEST_F(SettingsFile, AFileThatCannotBeKeptAsideIsLeftAsItIs) {
  ASSERT_TRUE(write_file(dir / "settings.json", R"({"server": "mine:1")"));
  // A file can't be renamed onto a folder, which is what makes the move fail. The file put inside
  // would show if the folder had been cleared to make room.
  ASSERT_TRUE(create_dirs(unreadable_settings(dir.path())));
  ASSERT_TRUE(write_file(unreadable_settings(dir.path()) / "x", "the player's"));
  Settings settings;
  settings.server = "new:1";
  const auto saved = save_settings(dir.path(), settings, {SettingsField::Server});
  ASSERT_FALSE(saved);
  // The message carries both reasons, what is wrong with the settings file and why it couldn't be
  // moved, so the player can mend either one.
  EXPECT_EQ(saved.error(), "Couldn't save the settings (" + (dir / "settings.json").string() +
                               "): it ends before its last \"}\", as if cut short, and it "
                               "couldn't be kept as " +
                               unreadable_settings(dir.path()).string() +
                               ": Is a directory (os error 21). It is left as it is");
  EXPECT_EQ(read_file(dir / "settings.json").value_or(""), R"({"server": "mine:1")");
  EXPECT_EQ(read_file(unreadable_settings(dir.path()) / "x").value_or(""), "the player's");
}

// A file the launcher may not read cannot be copied, but it can be renamed: it is kept whole,
// with its own permissions, and the launcher goes on with a file it can read.
TEST_F(SettingsFile, AFileTheLauncherMayNotReadIsRenamedAside) {
  // Root reads anything, so the save runs in a child that gives up root first.
  const fs::path data = dir / "data";
  ASSERT_TRUE(create_dirs(data));
  ASSERT_TRUE(write_file(data / "settings.json", R"({"server": "private:1"})", 0600));
  // The child may run under another user id, which has to be able to pass through this folder to
  // reach the data folder.
  ASSERT_TRUE(set_mode(dir.path(), 0755));
  if (::geteuid() == 0) {
    // Renaming needs write permission on the folder that holds the file, not on the file itself,
    // so the child's user must own the folder.
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod((data / "settings.json").c_str(), 0), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit status alone. A failed ASSERT here would just return from
  // the test and let the child run on as a second test program, and _exit also skips the clean-up
  // that belongs to the parent.
  if (pid == 0) {
    // The group goes first: once the user id is given up, the process no longer has the right to
    // change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    Settings settings = load_settings(data);
    const auto saved = save_settings(data, settings, {SettingsField::Server});
    const bool right = saved && saved->kept && !saved->kept->record &&
                       saved->kept->trouble == "it can't be read: Permission denied (os error 13)";
    ::_exit(right ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status means something only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not give up root, 3: not kept as it should be";
  struct stat info {};
  ASSERT_EQ(::stat(unreadable_settings(data).c_str(), &info), 0);
  // Still no permissions at all: a rename keeps the same file with its mode, where a copy would
  // have been given a new one.
  EXPECT_EQ(info.st_mode & 0777, 0u);
  EXPECT_EQ(read_file(unreadable_settings(data)).value_or(""), R"({"server": "private:1"})");
  EXPECT_EQ(load_settings(data), Settings{});
}

TEST_F(SettingsFile, FileThatCannotBeWrittenIsNamedAndLeavesNothingBehind) {
  // A folder under the file's own name makes the final replacement fail, after which the temporary
  // has to be gone.
  ASSERT_TRUE(create_dirs(dir / "settings.json" / "inside"));
  Settings settings;
  settings.server = "kept:1";
  const auto saved = save_settings(dir.path(), settings, {SettingsField::Server});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Couldn't save the settings (" + (dir / "settings.json").string() +
                               "): Is a directory (os error 21)");
  EXPECT_TRUE(path_absent(dir / "settings.json.new"));
  EXPECT_EQ(settings.server, "kept:1") << "the record in memory stays";

  // A save doesn't create the data folder. A missing one is reported as an error and is still
  // missing afterwards.
  const auto missing = save_settings(dir / "missing", settings, {SettingsField::Server});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Couldn't save the settings (" +
                                 (dir / "missing" / "settings.json").string() +
                                 "): No such file or directory (os error 2)");
  EXPECT_TRUE(path_absent(dir / "missing"));
}

// A disk that takes no more: the save names the file, the old file stays whole and no part
// of the new one is left beside it.
TEST_F(SettingsFile, ReadOnlyOrFullDiskIsNamedAndTheOldFileStays) {
  const struct {
    const char* what;
    bool read_only; // else full
    std::string error;
  } cases[] = {
      {"read-only", true, "Read-only file system (os error 30)"},
      {"full", false, "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto on_disk = dir / c.what;
    test::SmallDisk disk;
    // A value from mount is the reason it failed, for example where mounting isn't permitted. The
    // skip leaves the whole test, so the second case isn't tried either.
    if (const auto why = disk.mount(on_disk, 1 << 20)) GTEST_SKIP() << *why;
    Settings before;
    before.server = "before:1";
    // The old settings have to be written before the disk is made read-only or filled, as they
    // could not be stored after that.
    ASSERT_TRUE(write_settings(on_disk, before));
    if (c.read_only)
      ASSERT_TRUE(disk.make_read_only());
    else
      disk.leave_free(0);
    Settings settings = before;
    settings.server = std::string(64 * 1024, 's'); // more than a page
    const auto saved = save_settings(on_disk, settings, {SettingsField::Server});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Couldn't save the settings (" + (on_disk / "settings.json").string() +
                                 "): " + c.error);
    // The old record still loads in full, so the failed save did not truncate or partly overwrite
    // settings.json.
    EXPECT_EQ(load_settings(on_disk), before);
    EXPECT_TRUE(path_absent(on_disk / "settings.json.new"));
  }
}

} // namespace
} // namespace vhm
