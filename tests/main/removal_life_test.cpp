// A whole life of a data folder that the player shares with files of their own, through the
// functions the window calls, and then "Yes, remove": nothing of the launcher's may stay, and
// every file of the player's must, byte for byte.

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <imgui.h>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "core/data_dir.hpp"
#include "game/game_fixture.hpp"
#include "game/payload.hpp"
#include "main/app_state.hpp"
#include "main/home.hpp"
#include "main/operations.hpp"
#include "main/single_instance.hpp"
#include "platform/os.hpp"
#include "support/deadline.hpp"
#include "support/gui_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using namespace std::chrono_literals;

// Every path below root (links not followed), each with what it is: "<folder>",
// "-> <target>" for a link, else the file's bytes.
using Tree = std::map<std::string, std::string>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().lexically_relative(root).string();
    std::error_code type_error;
    if (it->is_symlink(type_error))
      tree[name] = "-> " + fs::read_symlink(it->path(), type_error).string();
    else if (it->is_directory(type_error))
      tree[name] = "<folder>";
    else
      tree[name] = read_file(it->path()).value_or("<unreadable>");
  }
  EXPECT_FALSE(error) << root << ": " << error.message();
  return tree;
}

class RemovalLife : public test::GuiTest {
protected:
  test::TempDir dir;
  test::FakeShell shell;
  fs::path data = dir / "data";
  fs::path home = dir / "home";
  fs::path outside = dir / "outside";
  test::ScopedEnv home_env{"HOME", home.c_str()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", nullptr};
  // Nothing listens on the discard port: the update check fails at once and logs why.
  test::ScopedEnv base{"VHM_UPDATE_BASE", "http://127.0.0.1:9/"};
  // The bridge, with a DOSBox Staging on the path that it gives a file of its own.
  test::ScopedEnv emulator{"VHM_DOSBOX", VHM_DOSBOX_BRIDGE};
  test::ScopedEnv path{"PATH", (dir / "bin").c_str()};
  test::ScopedEnv files{"VHM_FILES", nullptr};

  ~RemovalLife() override { release_data_folder(); }

  void frame() {
    ImGui::NewFrame();
    update_frame(*app, shell);
    ImGui::Render();
  }

  template <class Done>
  void frames_until(Done done, const char* what) {
    for (const test::Deadline limit; !done() && !limit.passed();) {
      frame();
      if (!done()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(done()) << what;
  }

  std::optional<LauncherApp> app;
};

TEST_F(RemovalLife, LeavesNothingOfTheLaunchersAndEveryFileOfThePlayers) {
  // The player's own files, some with names like the launcher's but in other places.
  test::put_file(data / "notes.txt", "the player's notes");
  test::put_file(data / "notes.new", "not a temporary of the launcher's");
  test::put_file(data / "settings.json.bak", "{\"a backup\": \"of the player's\"}");
  test::put_file(data / "Game/README", "another case than the launcher's folder");
  test::put_file(data / "saves/settings.json", "named like ours, one folder down");
  test::put_file(data / "saves/vhm-relumen", "named like ours, one folder down");
  test::put_file(data / "saves/game/VHM/GAME.EXE", "a game folder of the player's");
  test::put_file(data / "saves/original/VHM.COM.NEW", "named like a temporary");
  // And some inside the folders the launcher shares with the player, which a start clears of
  // what earlier runs of the launcher left there.
  test::put_file(data / "app/my-project/src/main.c", "int main(void) { return 0; }\n");
  test::put_file(data / "app/notes/todo.txt", "back up the saves");
  test::put_file(data / "app/build.tmp/out.o", "named like a work folder");
  test::put_file(data / "update/notes.txt", "what changed");
  test::put_file(data / "update/VHMRelumen.old", "named like the staging's");
  ASSERT_TRUE(create_dirs(data / "empty"));
  test::put_file(outside / "precious", "reached only through a link");
  fs::create_symlink(outside, data / "link to outside");
  const Tree players = tree_of(data);
  const Tree outside_before = tree_of(outside);

  // A stand-in DOSBox Staging 0.81, which reads some keys by older names: it reaches the
  // game folder as the configuration does and saves there as the game would.
  const fs::path game = DataFolder(data).game();
  ASSERT_TRUE(create_dirs(dir / "bin"));
  ASSERT_TRUE(write_file(dir / "bin/dosbox-staging",
                         "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'dosbox-staging, version "
                         "0.81.2'; exit 0; fi\necho started > '" +
                             (game / START_MARK).string() + "'\necho saved > '" +
                             (game / "HERO.SAV").string() + "'\n",
                         0755));

  // Start-up as the program does it: the lock, then the window's state (the payload, the
  // installed copy and menu entry, the settings) and after the first frame the update check.
  // What a self-update and an unpack cut short before this start left, among them.
  const DataFolder layout(data);
  test::put_file(layout.update_download(), "half a download of an earlier run");
  test::put_file(layout.payload_work("0123456789ab", 77) / "dosbox/dosbox", "an older unpack");
  test::put_file(layout.payload("ba9876543210") / ".complete", "ba9876543210");
  // And a settings file edited by hand, which the start keeps aside.
  const std::string edited = R"({"server": "mine.example:5000",})";
  test::put_file(layout.settings(), edited);
  ASSERT_EQ(claim_data_folder(data), Claim::Own);
  app.emplace(create_launcher_app(data, std::nullopt));
  start_background_checks(*app);
  ASSERT_TRUE(app->emulator) << app->emulator.error();
  const Tree started = tree_of(data);
  for (const auto& [name, what] : players) {
    const auto found = started.find(name);
    EXPECT_TRUE(found != started.end() && found->second == what) << name << " after the start";
  }
  for (const auto& gone : {layout.update_download(), layout.payload_work("0123456789ab", 77),
                           layout.payload("ba9876543210")})
    EXPECT_TRUE(path_absent(gone)) << gone << " after the start";
  EXPECT_EQ(read_file(unreadable_settings(data)).value_or("(missing)"), edited);
  frames_until([&] { return !app->update_check; }, "the update check never answered");
  EXPECT_TRUE(is_file(DataFolder(data).update_log()));

  // A game copy, played.
  test::put_files(dir / "copy", test::GOOD_FILES);
  add_game_copy(*app, dir / "copy", test::TEST_TABLE);
  ASSERT_EQ(app->status, "Your game files are in. Press Play!");
  start_emulator(*app, EmulatorMode::Play, test::TEST_TABLE);
  ASSERT_TRUE(app->game_process) << app->status;
  frames_until([&] { return !app->game_process; }, "the stand-in emulator never ended");
  ASSERT_EQ(app->status, "Game closed. Farewell - may your road be safe.");
  EXPECT_TRUE(is_file(game / "HERO.SAV"));

  // A Hall update.
  install_hall_release(*app, HallRelease{.version = "2.30.0", .files = {{"VHM.COM", "new hall"}}});
  ASSERT_EQ(app->status, "The Hall program (VHM.COM) is updated to 2.30.0.");

  // What cuts leave: a self-update stopped while staging, with the new launcher half copied
  // beside the installed one; a settings file and game files half replaced; a payload
  // unpack of another process stopped part way.
  test::put_file(layout.update_download(), "half a download");
  test::put_file(layout.update_unpacked(), "half a launcher");
  test::put_file(data / "vhm-relumen.new", "half a launcher");
  test::put_file(data / "settings.json.new", "{\"picture\":");
  test::put_file(data / "vhm-staging.conf.new", "[sdl]\nfull");
  test::put_file(game / "VHM.COM.NEW", "half a Hall");
  test::put_file(layout.kept_copy() / "GAME.EXE.NEW", "half a game");
  test::put_file(layout.payload_work(payload_id(), 4242) / "dosbox/dosbox", "half a bridge");

  // Every name removal knows was made by this life, so that the check below covers each.
  const LauncherNames names = launcher_names();
  for (const auto& list : {names.parts, names.program})
    for (const auto& name : list) EXPECT_FALSE(path_absent(data / name)) << name;
  std::cout << "What the life left in the data folder besides the player's files:\n";
  for (const auto& [name, what] : tree_of(data))
    if (!players.contains(name))
      std::cout << "  " << name << (what == "<folder>" ? "/" : "") << "\n";

  remove_everything(*app);
  EXPECT_TRUE(app->close_requested) << app->status;
  EXPECT_EQ(tree_of(data), players);
  EXPECT_EQ(tree_of(outside), outside_before);
  for (const auto& path : {menu_entry_path(), menu_icon_path()}) {
    ASSERT_TRUE(path);
    EXPECT_TRUE(path_absent(*path)) << *path;
  }
}

} // namespace
} // namespace vhm
