// Built with the table of known_files_override.txt in place of the release table, as
// the VHM_KNOWN_FILES build setting does for a whole build.
#include <gtest/gtest.h>

#include "game/known_files.hpp"

namespace vhm {
namespace {

// The message of a failed check, or nothing for a passed one.
std::optional<std::string> message_of(const Status& checked) {
  if (checked) return std::nullopt;
  return checked.error();
}

TEST(KnownFilesOverride, TheBuildCarriesTheTableOfTheTextFile) {
  const auto table = known_game_files();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, "GAME.EXE");
  EXPECT_EQ(table[0].digests, (std::vector<std::string>{"0cc175b9c0f1b6a831c399e269772661",
                                                        "900150983cd24fb0d6963f7d28e17f72"}));
  EXPECT_EQ(table[1].name, "DATA.DAX");
  EXPECT_EQ(table[1].digests, std::vector<std::string>{"d41d8cd98f00b204e9800998ecf8427e"});

  // Every operation uses it by default.
  EXPECT_TRUE(is_known_game_file("DATA.DAX"));
  EXPECT_FALSE(is_known_game_file("BACK.DAX"));
  EXPECT_EQ(message_of(check_game_files({{"GAME.EXE", "abc"}, {"DATA.DAX", ""}})), std::nullopt);
  EXPECT_EQ(message_of(check_game_files({{"GAME.EXE", "a"}})),
            "This copy isn't complete 2.22 game files.\nMissing: DATA.DAX");
  EXPECT_EQ(complete_game_file_set({{"GAME.EXE", "a"}, {"DATA.DAX", ""}, {"BACK.DAX", "x"}}).size(),
            3u);
}

} // namespace
} // namespace vhm
