#include "core/data_dir.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <pwd.h>
#include <set>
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

// The names are a file format: a data folder made by an earlier version must still be found,
// and removal must take every one of them. Each path lies under a name removal takes.
TEST(DataFolder, EveryPathHasItsNameAndLiesUnderANameRemovalTakes) {
  const DataFolder data("/d");
  const struct {
    std::filesystem::path path;
    const char* expected;
  } cases[] = {
      {data.settings(), "/d/settings.json"},
      {data.update_log(), "/d/update.log"},
      {data.emulator_log(), "/d/dosbox.log"},
      {data.emulator_config(), "/d/vhm.conf"},
      {data.staging_config(), "/d/vhm-staging.conf"},
      {data.payloads(), "/d/app"},
      {data.payload("1.2-abc"), "/d/app/1.2-abc"},
      {data.payload_work("1.2-abc", 77), "/d/app/1.2-abc.77.tmp"},
      {data.kept_copy(), "/d/original"},
      {data.game_drive(), "/d/game"},
      {data.game(), "/d/game/VHM"},
      {data.start_mark(), "/d/game/VHM/STARTED.VHM"},
      {data.update_staging(), "/d/update"},
      {data.update_download(), "/d/update/new.tar.gz"},
      {data.update_unpacked(), "/d/update/VHMRelumen"},
      {data.lock(), "/d/vhm-relumen.lock"},
      {data.program(), "/d/vhm-relumen"},
  };
  const LauncherNames names = launcher_names();
  std::set<std::string> removed(names.parts.begin(), names.parts.end());
  removed.insert(names.program.begin(), names.program.end());
  for (const auto& c : cases) {
    EXPECT_EQ(c.path, std::filesystem::path(c.expected));
    EXPECT_TRUE(removed.contains(c.path.lexically_relative("/d").begin()->string())) << c.path;
  }
}

// A replaced file's temporary goes before the file, and the installed launcher after
// everything else: a removal cut short still leaves a launcher that starts.
TEST(DataFolder, RemovalTakesTemporariesFirstAndTheProgramLast) {
  const LauncherNames names = launcher_names();
  EXPECT_EQ(names.program, (std::vector<std::string>{"vhm-relumen.new", "vhm-relumen"}));
  const auto settings = std::ranges::find(names.parts, "settings.json");
  ASSERT_NE(settings, names.parts.end());
  EXPECT_NE(std::find(names.parts.begin(), settings, "settings.json.new"), settings);
  EXPECT_EQ(std::ranges::find(names.parts, "vhm-relumen"), names.parts.end());
}

} // namespace
} // namespace vhm
