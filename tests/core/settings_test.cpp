#include "core/settings.hpp"

#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "support/named_pipe.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

class SettingsFile : public ::testing::Test {
protected:
  test::TempDir dir;
  Settings load(std::string_view text) {
    EXPECT_TRUE(write_file(dir / "settings.json", text));
    return load_settings(dir.path());
  }
};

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
  settings.server = "changed";
  EXPECT_FALSE(pipe.waits_on_it([&] { settings = load_settings(dir.path()); }));
  EXPECT_EQ(settings, Settings{});
  settings.server = "saved.example:5000";
  save_settings(dir.path(), settings);
  EXPECT_TRUE(is_file(dir / "settings.json"));
  EXPECT_EQ(load_settings(dir.path()), settings);
}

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

TEST_F(SettingsFile, UnknownKeysAreSkippedWhateverTheirValue) {
  const Settings settings = load(
      R"({"extra": {"a": [1, {"b": null}], "picture": 3}, "more": [true, "x"], "n": null, "server": "s:2"})");
  EXPECT_EQ(settings.server, "s:2");
  EXPECT_EQ(settings.picture, Picture::Sharp);
}

TEST_F(SettingsFile, RepeatedKeyInsideInstalledKeepsTheLastValue) {
  const Settings settings = load(R"({"installed": {"VHM.COM": "old", "VHM.COM": "new"}})");
  EXPECT_EQ(settings.installed.at("VHM.COM"), "new");
}

// Each of these must give the whole default record, never a mixture.
TEST_F(SettingsFile, BrokenFilesGiveTheDefaults) {
  const char* broken[] = {
      "",
      "   \n",
      "{",
      "[]",
      "\"Sharp\"",
      "null",
      R"({"server": "a:1", "server": "b:2"})",
      R"({"server": "a:1", "fullscreen": "yes"})",
      R"({"server": "a:1", "fullscreen": null})",
      R"({"server": 5000})",
      R"({"server": "a:1", "picture": "sharp"})",
      R"({"server": "a:1", "picture": "Pixel"})",
      R"({"server": "a:1", "installed": {"VHM.COM": 1}})",
      R"({"server": "a:1", "installed": {"VHM.COM": null}})",
      R"({"server": "a:1", "installed": ["VHM.COM"]})",
      R"({"server": "a:1", "installed": {"VHM.COM": {}}})",
      R"({"server": "a:1", "dos_version": 1.5})",
      R"({"server": "a:1"} {"server": "b:2"})",
      R"({"server": "a:1"} x)",
      "{\"server\": \"a\xff:1\"}",
      "{\"server\": \"a:1\"}\f",
      R"({"server": "a:1",})",
  };
  for (const char* text : broken) EXPECT_EQ(load(text), Settings{}) << text;
}

TEST_F(SettingsFile, TrailingBlanksAndLineEndsAreAllowed) {
  EXPECT_EQ(load("\t{\"server\": \"a:1\"}\r\n  \n").server, "a:1");
}

TEST_F(SettingsFile, DefaultsWithAVersionAreSavedAsEightExactLines) {
  Settings settings;
  settings.launcher_version = "0.2.2";
  save_settings(dir.path(), settings);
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
  settings.server = "a\"b\\c\td\ne\bf\fg\rh\x01i\x1fj\x7f\xc3\xa9k/";
  settings.dos_version = "\xe2\x82\xac";
  const std::string text = settings_text(settings);
  EXPECT_NE(text.find(R"("a\"b\\c\td\ne\bf\fg\rh\u0001i\u001fj)"
                      "\x7f\xc3\xa9k/\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"\xe2\x82\xac\""), std::string::npos);
  save_settings(dir.path(), settings);
  EXPECT_EQ(load_settings(dir.path()), settings);
}

TEST_F(SettingsFile, UnknownKeyIsDroppedByTheNextSave) {
  const Settings settings = load(R"({"extra": 1, "fullscreen": false})");
  save_settings(dir.path(), settings);
  const auto text = read_file(dir / "settings.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("extra"), std::string::npos);
}

TEST_F(SettingsFile, SavingIntoAMissingFolderIsIgnored) {
  save_settings(dir / "missing", Settings{});
  EXPECT_TRUE(path_absent(dir / "missing"));
}

} // namespace
} // namespace vhm
