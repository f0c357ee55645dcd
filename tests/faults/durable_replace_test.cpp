// Every file the launcher replaces reaches the disk before it takes the old one's place,
// so that after a power cut the player finds the old files or the new ones, never an empty
// or partial one: fault_shim notes the writes, flushes and renames of one run of
// fault_driver. Before each rename, every file written at or below the renamed path must
// have been flushed since its last write, and every folder below it since a file was made
// in it; after the rename, the folder it went into must be flushed. The files of one
// operation are written first and flushed together, so the folder's flush may come after
// later renames, but never before the rename it makes last.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_dir.hpp"
#include "core/digest.hpp"
#include "fault_support.hpp"
#include "platform/os.hpp"
#include "update/update_test_support.hpp"

namespace vhm {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

struct Operation {
  std::string call;
  fs::path path;
  fs::path to; // renames only
};

std::vector<Operation> read_trace(const fs::path& trace_path) {
  std::vector<Operation> trace;
  std::istringstream lines(read_file(trace_path).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Operation operation;
    std::string path;
    std::string to;
    std::getline(fields, operation.call, '\t');
    std::getline(fields, path, '\t');
    std::getline(fields, to, '\t');
    operation.path = path;
    operation.to = to;
    trace.push_back(std::move(operation));
  }
  return trace;
}

// Whether the path is the folder or lies below it.
bool within(const fs::path& path, const fs::path& folder) {
  const auto [left, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return left == folder.end();
}

// The renamed targets; a failure for every rename that is not flushed on both sides.
std::set<fs::path> expect_flushed_renames(const std::vector<Operation>& trace,
                                          const std::string& what) {
  std::set<fs::path> renamed;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].call != "rename") continue;
    const Operation& rename = trace[i];
    renamed.insert(rename.to);
    // What was made or written below the renamed path, and whether it was flushed since.
    std::map<fs::path, bool> flushed;
    for (std::size_t j = 0; j < i; ++j) {
      const Operation& before = trace[j];
      if (before.call == "rename" || !within(before.path, rename.path)) continue;
      if (before.call == "fsync") {
        flushed[before.path] = true;
        continue;
      }
      flushed[before.path] = false;
      if (before.call != "open") continue;
      for (fs::path folder = before.path.parent_path(); within(folder, rename.path);
           folder = folder.parent_path())
        flushed[folder] = false;
    }
    EXPECT_FALSE(flushed.empty()) << what << ": nothing was written before renaming to "
                                  << rename.to;
    for (const auto& [path, done] : flushed)
      EXPECT_TRUE(done) << what << ": " << rename.to << " took its place before " << path
                        << " was flushed";
    bool folder_flushed = false;
    for (std::size_t j = i + 1; j < trace.size(); ++j)
      folder_flushed =
          folder_flushed || (trace[j].call == "fsync" && trace[j].path == rename.to.parent_path());
    EXPECT_TRUE(folder_flushed) << what << ": the folder of " << rename.to
                                << " was not flushed after the rename";
  }
  return renamed;
}

class DurableReplace : public ::testing::Test {
protected:
  void SetUp() override {
    std::string table;
    for (const auto& [name, contents] : copy_) {
      if (name != "DISK.1") table += name + " " + md5_hex(contents) + "\n";
    }
    ASSERT_TRUE(write_file(work_ / "table.txt", table));
    for (const auto& [name, contents] : copy_)
      ASSERT_TRUE(create_dirs(work_ / "copy") && write_file(work_ / "copy" / name, contents));
    for (const char* name : HALL_NAMES) {
      ASSERT_TRUE(create_dirs(work_ / "hall") && write_file(work_ / "hall" / name, "carried"));
      ASSERT_TRUE(create_dirs(work_ / "release") && write_file(work_ / "release" / name, "new"));
    }
    // A payload of a file, a folder inside a folder, a link and an executable.
    const fs::path payload = work_ / "payload";
    ASSERT_TRUE(create_dirs(payload / "dosbox/lib") && create_dirs(payload / "files"));
    ASSERT_TRUE(write_file(payload / "dosbox/dosbox", "emulator", 0755));
    ASSERT_TRUE(write_file(payload / "dosbox/lib/libsdl.so.2", "library"));
    ASSERT_TRUE(write_file(payload / "files/VHM.COM", "hall"));
    ASSERT_EQ(::symlink("libsdl.so.2", (payload / "dosbox/lib/libsdl.so").c_str()), 0);
    ASSERT_EQ(test::run_bounded({"sh", "-c", "cd \"$1\" && zip -qry \"$2\" dosbox files", "sh",
                                 payload.string(), (work_ / "payload.zip").string()}),
              0);
  }

  std::vector<std::string> add_copy() const {
    return {"add-copy", data_.string(), (work_ / "copy").string(), (work_ / "table.txt").string(),
            (work_ / "hall").string()};
  }
  std::vector<std::string> repair() const {
    return {"repair", data_.string(), (work_ / "table.txt").string(), (work_ / "hall").string()};
  }
  std::vector<std::string> hall_release() const {
    return {"hall", data_.string(), (work_ / "release").string(), "1.6.0-1a2b3c4"};
  }
  std::vector<std::string> unpack() const {
    return {"unpack", data_.string(), (work_ / "payload.zip").string(), PAYLOAD_ID};
  }
  std::vector<fs::path> in_game(std::vector<std::string> names) const {
    std::vector<fs::path> paths;
    for (const auto& name : names) paths.push_back(DataFolder(data_).game() / name);
    return paths;
  }

  static constexpr const char* PAYLOAD_ID = "0123456789ab";
  static constexpr const char* HALL_NAMES[] = {"VHM.COM", "VEDORIDA.COM", "HALL.DAX"};
  std::map<std::string, std::string> copy_ = {
      {"GAME.EXE", "game program"}, {"MAPS.DAX", "maps"}, {"DISK.1", "disk label"}};
  TempDir temp_;
  TempDir scratch_;
  // Resolved, as the shim notes every path.
  fs::path work_ = fs::canonical(temp_.path());
  fs::path data_ = work_ / "data";
  fs::path home_ = work_ / "home";
};

TEST_F(DurableReplace, EveryReplacedFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
  const ScopedEnv home("HOME", home_.c_str());
  const ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  struct Case {
    std::string what;
    std::vector<std::string> before; // run first, without a trace
    std::vector<std::string> args;
    std::vector<fs::path> replaced;
  };
  const fs::path menu = home_ / ".local/share";
  std::vector<Case> cases = {
      {"adding a copy (the kept copy, the game folder, settings)",
       {},
       add_copy(),
       in_game({"GAME.EXE", "MAPS.DAX", "DISK.1", "VHM.COM", "VEDORIDA.COM", "HALL.DAX",
                "VHMRUN.BAT", "GAME.CFG", "VHM.CFG"})},
      // VHMRUN.BAT is already right after the add: left as it is.
      {"repairing from the kept copy", add_copy(), repair(),
       in_game({"GAME.EXE", "MAPS.DAX", "DISK.1"})},
      {"placing a Hall release", add_copy(), hall_release(),
       in_game({"VHM.COM", "VEDORIDA.COM", "HALL.DAX"})},
      {"unpacking the payload at the first start",
       {},
       unpack(),
       {DataFolder(data_).payload(PAYLOAD_ID)}},
      {"installing the launcher with its menu entry",
       {},
       {"install-home", data_.string()},
       {DataFolder(data_).program(), menu / "applications/vhm-relumen.desktop",
        menu / "icons/hicolor/256x256/apps/vhm-relumen.png"}}};
  for (const auto name : {"GAME.EXE", "MAPS.DAX", "DISK.1"})
    cases[0].replaced.push_back(data_ / "original" / name);
  // The settings change with an added copy and a placed release; a repair leaves them as
  // they are, and an unchanged settings file is not written again.
  for (Case* c : {&cases[0], &cases[2]}) c->replaced.push_back(data_ / "settings.json");

  for (const auto& c : cases) {
    (void)remove_tree(data_);
    (void)remove_tree(home_);
    if (!c.before.empty()) {
      const auto run = test::run_driver(c.before, 0, test::Fault::Kill, scratch_.path());
      ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.message;
    }
    const fs::path trace_path = scratch_ / "trace";
    test::DriverRun run;
    {
      const ScopedEnv trace("VHM_FAULT_TRACE", trace_path.c_str());
      run = test::run_driver(c.args, 0, test::Fault::Kill, scratch_.path());
    }
    ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.message;
    const std::set<fs::path> renamed = expect_flushed_renames(read_trace(trace_path), c.what);
    for (const auto& path : c.replaced)
      EXPECT_TRUE(renamed.contains(path)) << c.what << ": " << path << " was not replaced whole";
  }
}

} // namespace
} // namespace vhm
