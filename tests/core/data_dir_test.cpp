#include "core/data_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace vhm {
namespace {

std::filesystem::path account_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry ? entry->pw_dir : "";
}

TEST(DataDir, ChosenFromTheEnvironmentInOrder) {
  const std::string account = account_home();
  ASSERT_FALSE(account.empty());
  // A relative or empty choice is taken from the working folder at start-up, so that the
  // menu entry can start the installed copy from anywhere.
  const std::filesystem::path working = std::filesystem::current_path();
  const struct {
    const char* vhm_data;
    const char* xdg;
    const char* home;
    std::filesystem::path expected;
  } cases[] = {
      {"/d/v", "/x", "/h", "/d/v"},
      {"relative", "/x", "/h", working / "relative"},
      {"a/../b", "/x", "/h", working / "a/../b"},
      {"", "/x", "/h", working},
      {nullptr, "/x/data", "/h", "/x/data/VHM Relumen"},
      {nullptr, "x/relative", "/h", "/h/.local/share/VHM Relumen"},
      {nullptr, "", "/h", "/h/.local/share/VHM Relumen"},
      {nullptr, nullptr, "/h", "/h/.local/share/VHM Relumen"},
      {nullptr, "", nullptr, account + "/.local/share/VHM Relumen"},
      {nullptr, nullptr, "", account + "/.local/share/VHM Relumen"},
      {nullptr, nullptr, "relative home", working / "relative home/.local/share/VHM Relumen"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv vhm("VHM_DATA", c.vhm_data);
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(choose_data_dir(), c.expected)
        << (c.vhm_data ? c.vhm_data : "-") << " " << (c.xdg ? c.xdg : "-") << " "
        << (c.home ? c.home : "-");
  }
}

TEST(DataDir, GameFolderAndInstalledLauncher) {
  EXPECT_EQ(game_folder("/d"), std::filesystem::path("/d/game/VHM"));
  EXPECT_EQ(installed_launcher("/d"), std::filesystem::path("/d/vhm-relumen"));
}

} // namespace
} // namespace vhm
