#include "main/chooser.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>

#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using test::ScopedEnv;
using test::TempDir;

// A stand-in chooser program: writes its arguments, one a line, to args.txt beside it,
// prints what the test asked for and exits with the test's code.
void write_fake(const std::filesystem::path& folder, const std::string& name,
                const std::string& output, int code) {
  const std::string script = "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             (folder / "args.txt").string() + "'\n" + "printf '%s' '" + output +
                             "'\n" + "exit " + std::to_string(code) + "\n";
  ASSERT_TRUE(write_file(folder / name, script, 0755));
}

std::string args_of(const std::filesystem::path& folder) {
  const auto bytes = read_file(folder / "args.txt");
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not run>");
}

class Chooser : public ::testing::Test {
protected:
  TempDir bin;
  ScopedEnv path{"PATH", bin.path().c_str()};
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "GNOME"};
};

TEST_F(Chooser, ZenityPickGivesThePathWithoutTheLineEnd) {
  write_fake(bin.path(), "zenity", "/home/me/Vardenholm Games/VH22\n", 0);
  const auto folder = choose_game_folder();
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(folder->has_value());
  EXPECT_EQ(**folder, "/home/me/Vardenholm Games/VH22");
  EXPECT_EQ(args_of(bin.path()),
            "--file-selection\n--directory\n--title=The folder with GAME.EXE\n");

  write_fake(bin.path(), "zenity", "/tmp/vh.ZIP\n", 0);
  const auto zip = choose_zip_file();
  ASSERT_TRUE(zip.has_value() && zip->has_value());
  EXPECT_EQ(**zip, "/tmp/vh.ZIP");
  EXPECT_EQ(args_of(bin.path()), "--file-selection\n--file-filter=Zip file | *.zip *.ZIP\n");
}

TEST_F(Chooser, CancelGivesNothing) {
  // zenity exits 1 when cancelled; a chooser that prints nothing picked nothing either.
  for (const auto& [output, code] :
       {std::pair<std::string, int>{"", 1}, {"", 0}, {"/tmp/half\n", 5}}) {
    SCOPED_TRACE(code);
    write_fake(bin.path(), "zenity", output, code);
    const auto folder = choose_game_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->has_value());
    const auto zip = choose_zip_file();
    ASSERT_TRUE(zip.has_value());
    EXPECT_FALSE(zip->has_value());
  }
}

TEST_F(Chooser, NoChooserProgramIsTheErrorText) {
  // A file of that name that is not executable does not count.
  ASSERT_TRUE(write_file(bin.path() / "zenity", "#!/bin/sh\nexit 0\n", 0644));
  for (const auto& result : {choose_game_folder(), choose_zip_file()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(
        result.error(),
        "No file chooser found on this desktop - drag the folder or .zip onto the window instead.");
  }
}

TEST_F(Chooser, KdialogServesWhenZenityIsAbsentAndOnKde) {
  write_fake(bin.path(), "kdialog", "/srv/game\n", 0);
  const auto folder = choose_game_folder();
  ASSERT_TRUE(folder.has_value() && folder->has_value());
  EXPECT_EQ(**folder, "/srv/game");
  EXPECT_NE(args_of(bin.path()).find("--getexistingdirectory"), std::string::npos);
  EXPECT_NE(args_of(bin.path()).find("The folder with GAME.EXE"), std::string::npos);
  (void)choose_zip_file();
  EXPECT_NE(args_of(bin.path()).find("Zip file (*.zip *.ZIP)"), std::string::npos);

  // With both present, KDE gets kdialog and other desktops zenity.
  TempDir zenity_dir;
  write_fake(zenity_dir.path(), "zenity", "/from/zenity\n", 0);
  const std::string both = bin.path().string() + ":" + zenity_dir.path().string();
  ScopedEnv path_both("PATH", both.c_str());
  EXPECT_EQ(choose_game_folder()->value(), "/from/zenity");
  ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
  EXPECT_EQ(choose_game_folder()->value(), "/srv/game");
}

} // namespace
} // namespace vhm
