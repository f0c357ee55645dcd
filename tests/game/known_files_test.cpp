/*
 * Checks the table of known game files and the operations that work from it: hashing, name lookup,
 * the check of a copy, its completion, and the search for a copy on disk. Most tests pass the
 * small TEST_TABLE with contents from GOOD_FILES, so they can reach a full match without real game
 * data. The built-in table is tested by its names, the form of its digests and a few spot checks.
 * Tests that change a set or a table work on their own copy of the shared fixtures, so they can
 * run in any order.
 */
#include "game/known_files.hpp"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "game_fixture.hpp"

#if __has_include("known_files_table.hpp")
#include "known_files_table.hpp"
#endif

namespace vhm {
namespace {

// The message of a failed check, or nothing for a passed one.
std::optional<std::string> message_of(const Status& checked) {
  // A pass becomes nullopt, not an empty string, so a failure that carried an empty text would
  // still differ from a pass.
  if (checked) return std::nullopt;
  return checked.error();
}

using test::GOOD_FILES;
using test::TEST_TABLE;

// Shared by the message cases and the size cap test, which must give exactly the same words.
const std::string GAME_EXE_MESSAGE = "This GAME.EXE isn't version 2.22. Vardenholm Relumen needs "
                                     "On Line Q&R 2.22 (GAME.EXE of 439,000 bytes).";

// Gives each caller a new set, so erasing or replacing entries never reaches the shared
// GOOD_FILES.
GameFileSet good_set() { return GameFileSet(GOOD_FILES.begin(), GOOD_FILES.end()); }

TEST(Md5Hex, GivesLowerCaseDigestsOfRfc1321) {
  // The binary row gives its length of 2 because a plain literal would end at its leading NUL and
  // hash as the empty text.
  const std::pair<std::string, std::string> cases[] = {
      // The digest of the empty text has the bytes 00 and 04: each byte keeps two digits.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : cases) {
    EXPECT_EQ(md5_hex(input), digest) << input;
    EXPECT_EQ(md5_hex(input).size(), 32u);
  }
}

TEST(KnownGameFiles, BuiltInTableIsReleaseTwoTwentyTwo) {
#ifdef VHM_KNOWN_FILES_ROWS
  // The skip returns from the test at run time; the rows below describe the release table and
  // would fail against a replaced one.
  GTEST_SKIP() << "this build carries the table of VHM_KNOWN_FILES";
#endif
  const std::vector<std::string> names = {
      "GAME.EXE",   "8X8D.DAX",    "BACK.DAX",    "BODY.DAX",    "CBODY.DAX",   "CHEAD.DAX",
      "COMSPR.DAX", "CPIC.DAX",    "DUNGCOM.DAX", "ECL0.DAX",    "ECL1.DAX",    "ECL2.DAX",
      "ECL3.DAX",   "ECL5.DAX",    "GEO.DAX",     "HEAD.DAX",    "ITEM.DAX",    "MONCHA.DAX",
      "MONCHR.DAX", "MONITM.DAX",  "MONSPC.DAX",  "PIC.DAX",     "RANDCOM.DAX", "SKY.DAX",
      "SPRIT.DAX",  "SUPPORT.DAX", "TITLE.DAX",   "WALLDEF.DAX", "WILDCOM.DAX"};
  const auto table = known_game_files();
  ASSERT_EQ(table.size(), names.size());
  // Row 0 is GAME.EXE, which is accepted in twelve forms; each data file has exactly one digest.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(table[i].name, names[i]);
    EXPECT_EQ(table[i].digests.size(), i == 0 ? 12u : 1u) << names[i];
    // Digests are compared as text, so an upper-case letter or a lost digit in a row would make a
    // good file look damaged.
    for (const auto& digest : table[i].digests)
      EXPECT_TRUE(digest.size() == 32 &&
                  digest.find_first_not_of("0123456789abcdef") == std::string::npos)
          << digest;
  }
  // Spot checks at the first and last form of GAME.EXE, at ECL5.DAX (row 13) and at WILDCOM.DAX
  // (row 28) would catch rows whose digests had slipped against their names.
  EXPECT_EQ(table[0].digests.front(), "128d7363fad37994028b067167fda92a");
  EXPECT_EQ(table[0].digests.back(), "f92a325851f7f2e3a51cd968eb91e439");
  EXPECT_EQ(table[13].digests.front(), "976382844798f7a0ce282b3de8387d63");
  EXPECT_EQ(table[28].digests.front(), "84aa1daaeccd60790284aaf062e66cfe");
  // Equal addresses show that the call gives a view of the static table, not a copy.
  EXPECT_EQ(&table[0], KNOWN_GAME_FILES.data());
}

TEST(KnownGameFiles, KnownNamesAreExact) {
  // DISK.1 counts as a known name even though the check below accepts any content for it.
  EXPECT_TRUE(is_known_game_file("DISK.1", TEST_TABLE));
  EXPECT_TRUE(is_known_game_file("GAME.EXE", TEST_TABLE));
  EXPECT_TRUE(is_known_game_file("WILDCOM.DAX", TEST_TABLE));
  EXPECT_FALSE(is_known_game_file("game.exe", TEST_TABLE));
  EXPECT_FALSE(is_known_game_file("disk.1", TEST_TABLE));
  EXPECT_FALSE(is_known_game_file("GAME.EXE ", TEST_TABLE));
  EXPECT_FALSE(is_known_game_file("GAME.EX", TEST_TABLE));
  // HEAD.DAX is in the built-in table but not in TEST_TABLE, so this shows that the table passed
  // in decides.
  EXPECT_FALSE(is_known_game_file("HEAD.DAX", TEST_TABLE));
#ifndef VHM_KNOWN_FILES_ROWS
  EXPECT_TRUE(is_known_game_file("HEAD.DAX"));
  // The release names go from ECL3.DAX straight to ECL5.DAX, so a rule that accepted any ECL
  // number would fail here.
  EXPECT_FALSE(is_known_game_file("ECL4.DAX"));
#endif
}

// One way to alter a good set and the outcome it must give; a message of nullopt means the check
// passes.
struct CheckCase {
  const char* what;
  std::function<void(GameFileSet&)> change;
  std::optional<std::string> message;
};

TEST(CheckGameFiles, MessagesNameWhatIsWrongInTableOrder) {
  const CheckCase cases[] = {
      {"complete copy", [](GameFileSet&) {}, std::nullopt},
      {"second GAME.EXE form", [](GameFileSet& set) { set["GAME.EXE"] = test::SECOND_GAME_EXE; },
       std::nullopt},
      {"extra files and any DISK.1",
       [](GameFileSet& set) {
         set["DISK.1"] = "whatever";
         set["README.TXT"] = "extra";
         set["HEAD.DAX"] = "not in this table";
       },
       std::nullopt},
      {"GAME.EXE wrong beats everything",
       [](GameFileSet& set) {
         // The other files are all gone too, yet the message speaks of GAME.EXE alone: a wrong
         // version makes a list of data files pointless.
         set = {{"GAME.EXE", "another version"}};
       },
       GAME_EXE_MESSAGE},
      {"GAME.EXE wrong and a data file damaged",
       [](GameFileSet& set) {
         set["GAME.EXE"] = "another version";
         set["SKY.DAX"] = "damaged";
       },
       GAME_EXE_MESSAGE},
      {"no GAME.EXE", [](GameFileSet& set) { set.erase("GAME.EXE"); },
       "This copy isn't complete 2.22 game files.\nMissing: GAME.EXE"},
      {"two missing, listed in table order",
       [](GameFileSet& set) {
         // Erased in the reverse of the order expected in the message.
         set.erase("WILDCOM.DAX");
         set.erase("BACK.DAX");
       },
       "This copy isn't complete 2.22 game files.\nMissing: BACK.DAX, WILDCOM.DAX"},
      {"one missing and one different",
       [](GameFileSet& set) {
         // Missing and different files get a line each, the missing ones first.
         set.erase("SKY.DAX");
         set["ITEM.DAX"] = "damaged";
       },
       "This copy isn't complete 2.22 game files.\nMissing: SKY.DAX\n"
       "Different from 2.22 (damaged or another version): ITEM.DAX"},
      {"two different",
       [](GameFileSet& set) {
         set["WILDCOM.DAX"] = "x";
         // An empty file is present, so it is reported as different and not as missing.
         set["BACK.DAX"] = "";
       },
       "This copy isn't complete 2.22 game files.\n"
       "Different from 2.22 (damaged or another version): BACK.DAX, WILDCOM.DAX"},
  };
  for (const auto& c : cases) {
    GameFileSet set = good_set();
    c.change(set);
    // Taken after the change, so the comparison below shows that the check itself leaves the set
    // alone.
    const GameFileSet before = set;
    EXPECT_EQ(message_of(check_game_files(set, TEST_TABLE)), c.message) << c.what;
    EXPECT_EQ(set, before) << c.what;
  }
}

TEST(CheckGameFiles, DigestsCompareAsLowerCaseText) {
  auto table = TEST_TABLE;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : table[2].digests.front())
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(message_of(check_game_files(good_set(), table)),
            "This copy isn't complete 2.22 game files.\nDifferent from 2.22 (damaged or another "
            "version): ITEM.DAX");
}

TEST(CheckGameFiles, AFileOverTheCapNeverMatches) {
  // Even a table that lists the digest of the oversized bytes cannot accept them: a
  // reader stops one byte past the cap, so those bytes are not the whole file.
  const Bytes oversized(MAX_GAME_FILE_BYTES + 1, 'x');
  auto table = TEST_TABLE;
  // Row 1 is BACK.DAX. With the digest listed, only the size is left as a reason to refuse the
  // file.
  table[1].digests.push_back(md5_hex(oversized));
  GameFileSet set = good_set();
  set["BACK.DAX"] = oversized;
  EXPECT_EQ(message_of(check_game_files(set, table)),
            "This copy isn't complete 2.22 game files.\nDifferent from 2.22 (damaged or another "
            "version): BACK.DAX");
  // BACK.DAX is still oversized here, so this also shows the GAME.EXE message winning over the
  // data file's.
  table[0].digests.push_back(md5_hex(oversized));
  set["GAME.EXE"] = oversized;
  EXPECT_EQ(message_of(check_game_files(set, table)), GAME_EXE_MESSAGE);
}

TEST(CompleteGameFileSet, KeepsTheTableFilesAndDisk1) {
  const std::string default_disk_1("1\r\n\x1a", 4);
  // disk_1 tells an absent file (nullopt) from an empty one (""); both must end up with the
  // default content.
  struct Case {
    const char* what;
    std::optional<std::string> disk_1;
    std::string expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, default_disk_1},
      {"empty", "", default_disk_1},
      {"kept byte for byte", std::string("2\0\r\n\xff", 5), std::string("2\0\r\n\xff", 5)},
      {"over the cap", Bytes(MAX_GAME_FILE_BYTES + 1, '1'), default_disk_1},
  };
  for (const auto& c : cases) {
    GameFileSet set = good_set();
    // Neither extra belongs to TEST_TABLE, so both must go, including HEAD.DAX, which the built-in
    // table would keep.
    set["EXTRA.TXT"] = "dropped";
    set["HEAD.DAX"] = "not in this table";
    if (c.disk_1) set["DISK.1"] = *c.disk_1;
    const GameFileSet done = complete_game_file_set(set, TEST_TABLE);
    GameFileSet expected = good_set();
    expected["DISK.1"] = c.expected;
    EXPECT_EQ(done, expected) << c.what;
  }
}

TEST(CompleteGameFileSet, BuiltInTableGivesThirtyFiles) {
  GameFileSet set;
  // "x" matches no digest, yet the files are kept: completing a set goes by names and leaves
  // contents to the check.
  for (const auto& row : known_game_files()) set[row.name] = "x";
  set["OTHER.DAT"] = "y";
  const GameFileSet done = complete_game_file_set(set);
  // The extra one is DISK.1: 29 release rows make 30 files. Counting from the table keeps the test
  // valid for a build with another table.
  EXPECT_EQ(done.size(), known_game_files().size() + 1);
  EXPECT_TRUE(done.contains("DISK.1"));
  EXPECT_FALSE(done.contains("OTHER.DAT"));
}

TEST(HasOriginalCopy, LooksOnlyAtFileTypes) {
  test::TempDir temp;
  const auto original = temp / "original";
  EXPECT_FALSE(has_original_copy(temp.path(), TEST_TABLE));
  test::put_files(original, GOOD_FILES);
  EXPECT_TRUE(has_original_copy(temp.path(), TEST_TABLE)) << "DISK.1 is not needed";

  // A link to a file counts as the file.
  ASSERT_TRUE(rename_path(original / "SKY.DAX", temp / "sky"));
  ASSERT_EQ(::symlink((temp / "sky").c_str(), (original / "SKY.DAX").c_str()), 0);
  EXPECT_TRUE(has_original_copy(temp.path(), TEST_TABLE));

  // Removing the target leaves the link in place but pointing at nothing.
  ASSERT_TRUE(remove_file(temp / "sky"));
  EXPECT_FALSE(has_original_copy(temp.path(), TEST_TABLE)) << "broken link";
  ASSERT_TRUE(remove_file(original / "SKY.DAX"));
  EXPECT_FALSE(has_original_copy(temp.path(), TEST_TABLE)) << "missing";
  ASSERT_TRUE(create_dirs(original / "SKY.DAX"));
  EXPECT_FALSE(has_original_copy(temp.path(), TEST_TABLE)) << "a folder";
  ASSERT_TRUE(remove_tree(original / "SKY.DAX"));
  // The name differs from SKY.DAX only in case, so this expectation needs a file system that tells
  // case apart.
  test::put_file(original / "sky.dax", "lower-case name");
  EXPECT_FALSE(has_original_copy(temp.path(), TEST_TABLE)) << "names are used exactly";
}

} // namespace
} // namespace vhm
