// Adding a game copy over a kept one, cut short at every file operation: every kept file
// must stay whole, either as it was or as the new copy has it (the copy is written file by
// file, so a cut can leave some files of each), settings.json must read as one of the two
// records, and adding the copy again must finish the job.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_dir.hpp"
#include "fault_support.hpp"
#include "game/known_files.hpp"
#include "platform/os.hpp"

namespace vhm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each test copies the folder built in pristine_ to data_, runs the driver's add-copy on it with a
// fault, and holds what is left against old_copy_, new_copy_ and the two settings records.
// place_completely has to run before the loops, because it fills total_, which bounds them, and
// after_, the second record that expect_consistent accepts. data_ is copied afresh before each
// fault, so one cut does not build on another, and expect_recovered then works on exactly what
// that cut left.
class GameCopyFaults : public ::testing::Test {
protected:
  using Files = std::map<std::string, std::string>;

  void SetUp() override {
    // Two accepted forms of every file, so an old and a new copy differ in each.
    std::string table;
    // DISK.1 gets no line in the table, yet kept_copy still checks it, as that goes through all of
    // old_copy_. Both maps need the same names, since at() throws for one that new_copy_ lacks.
    for (const auto& [name, contents] : old_copy_) {
      if (name == "DISK.1") continue;
      table += name + " " + md5_hex(contents) + " " + md5_hex(new_copy_.at(name)) + "\n";
    }
    ASSERT_TRUE(write_file(work_ / "table.txt", table));
    ASSERT_TRUE(create_dirs(work_ / "hall"));
    for (const char* name : {"VHM.COM", "VEDORIDA.COM", "HALL.DAX"})
      ASSERT_TRUE(write_file(work_ / "hall" / name, std::string(20'000, name[0])));
    put(work_ / "new", new_copy_);
    put(pristine_ / "original", old_copy_);
    // The old copy goes to two places: original, which kept_copy reads, and the game folder, which
    // expect_recovered compares file by file.
    put(DataFolder(pristine_.path()).game(), old_copy_);
    Settings settings;
    settings.server = "kept.example:4000";
    settings.fullscreen = false;
    ASSERT_TRUE(write_settings(pristine_.path(), settings));
    before_ = settings;
  }
  static void put(const fs::path& folder, const Files& files) {
    ASSERT_TRUE(create_dirs(folder));
    for (const auto& [name, contents] : files) ASSERT_TRUE(write_file(folder / name, contents));
  }
  // Built anew at each call, so a test that moves data_ to another disk gets the new path without
  // further steps.
  std::vector<std::string> args() const {
    return {"add-copy", data_.string(), (work_ / "new").string(), (work_ / "table.txt").string(),
            (work_ / "hall").string()};
  }
  // Which copy the kept folder holds: "old", "new", "whole files of both" or, when a file
  // is neither its old nor its new content, "broken".
  std::string kept_copy() const {
    // A new GAME.EXE beside an old MAPS.DAX clears both flags and gives "whole files of both". A
    // file that can't be read counts as "(missing)", which equals neither content, so it makes the
    // copy "broken".
    bool all_old = true;
    bool all_new = true;
    for (const auto& [name, old_contents] : old_copy_) {
      const auto now = read_file(data_ / "original" / name).value_or("(missing)");
      if (now != old_contents && now != new_copy_.at(name)) return "broken";
      all_old = all_old && now == old_contents;
      all_new = all_new && now == new_copy_.at(name);
    }
    return all_old ? "old" : all_new ? "new" : "whole files of both";
  }
  void place_completely() {
    test::copy_tree(pristine_.path(), data_);
    // The counting run has no fault, so it also does the whole job: the kept copy and the record
    // read below are its result.
    total_ = test::count_operations(args(), scratch_.path());
    ASSERT_EQ(kept_copy(), "new");
    after_ = test::settings_on_disk(data_).value_or(Settings{});
    ASSERT_EQ(after_.server, before_.server);
    // count_operations gives 0 when there is no count to read, and the loops up to total_ would
    // then pass without trying a single fault.
    ASSERT_GT(total_, 5);
  }
  void expect_consistent(const std::string& when) {
    const std::string kept = kept_copy();
    EXPECT_NE(kept, "broken") << "a kept file is broken " << when;
    const auto settings = test::settings_on_disk(data_);
    // This must stay an ASSERT: it leaves the function when there is no record, before the
    // optional is dereferenced.
    ASSERT_TRUE(settings.has_value()) << "settings.json does not read " << when;
    EXPECT_TRUE(*settings == before_ || *settings == after_)
        << "settings.json holds a mixture " << when;
  }
  void expect_recovered(const std::string& when) {
    // Operation 0 means no fault, so the Kill passed here has no effect.
    const auto again = test::run_driver(args(), 0, test::Fault::Kill, scratch_.path());
    EXPECT_EQ(again.exit_code, 0) << again.message << " " << when;
    EXPECT_EQ(kept_copy(), "new") << when;
    for (const auto& [name, contents] : new_copy_)
      EXPECT_EQ(read_file(DataFolder(data_).game() / name).value_or(""), contents)
          << name << " " << when;
    EXPECT_EQ(test::settings_on_disk(data_), after_) << when;
  }

  // Old and new contents differ in both letter and length, so a cut file can't pass for a whole
  // one: the first 90,000 bytes of the new GAME.EXE are as long as the old file but hold G, not g.
  Files old_copy_ = {{"GAME.EXE", std::string(90'000, 'g')},
                     {"MAPS.DAX", std::string(60'000, 'm')},
                     {"TEXT.DAX", std::string(40'000, 't')},
                     {"DISK.1", "old disk label"}};
  Files new_copy_ = {{"GAME.EXE", std::string(91'000, 'G')},
                     {"MAPS.DAX", std::string(61'000, 'M')},
                     {"TEXT.DAX", std::string(41'000, 'T')},
                     {"DISK.1", "new disk label"}};
  TempDir pristine_;
  TempDir work_;
  TempDir scratch_;
  // Members are initialised in the order they are declared, so this has to come after work_.
  fs::path data_ = work_ / "data";
  Settings before_;
  Settings after_;
  long total_ = 0;
};

TEST_F(GameCopyFaults, KilledAtEveryFileOperation) {
  place_completely();
  for (long at = 1; at <= total_; ++at) {
    const std::string when =
        "after a kill at operation " + std::to_string(at) + " of " + std::to_string(total_);
    test::copy_tree(pristine_.path(), data_);
    const auto run = test::run_driver(args(), at, test::Fault::Kill, scratch_.path());
    // at stays within the operations counted without a fault, so each run should reach its own and
    // die there.
    EXPECT_TRUE(run.killed) << when;
    expect_consistent(when);
    expect_recovered(when);
  }
}

TEST_F(GameCopyFaults, FullDiskFromEveryFileOperation) {
  place_completely();
  for (long at = 1; at <= total_; ++at) {
    const std::string when = "with the disk full from operation " + std::to_string(at);
    test::copy_tree(pristine_.path(), data_);
    const auto run = test::run_driver(args(), at, test::Fault::DiskFull, scratch_.path());
    // A run may exit 0 in spite of the fault; the checks of the files and the record below hold
    // for it all the same.
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 3) << when;
      EXPECT_TRUE(run.message.ends_with(test::NO_SPACE)) << run.message << " " << when;
    }
    expect_consistent(when);
    expect_recovered(when);
  }
}

TEST_F(GameCopyFaults, ARealFullDiskKeepsEveryKeptFileWhole) {
  test::SmallDisk disk;
  if (const auto why = disk.mount(work_ / "disk", 2 << 20)) GTEST_SKIP() << *why;
  // data_ has to move before place_completely, which copies to it and passes it to the driver.
  data_ = work_ / "disk" / "data";
  place_completely();
  int failures = 0;
  // One new copy is 91,000 + 61,000 + 41,000 + 14 = 193,014 bytes, so the first four sizes are too
  // small for even one set and the last two have room for it.
  for (const std::uint64_t room : {0, 40'960, 98'304, 163'840, 262'144, 1'000'000}) {
    const std::string when = "with " + std::to_string(room) + " bytes free";
    test::copy_tree(pristine_.path(), data_);
    // The space is taken only after the pristine tree is in place, as that copy needs room itself.
    disk.leave_free(room);
    const auto run = test::run_driver(args(), 0, test::Fault::Kill, scratch_.path());
    if (run.exit_code != 0) {
      ++failures;
      EXPECT_EQ(run.exit_code, 3) << when;
      EXPECT_TRUE(run.message.ends_with(test::NO_SPACE)) << run.message << " " << when;
    }
    expect_consistent(when);
    EXPECT_EQ(test::names_ending_in(data_ / "original", ".NEW"), std::vector<std::string>())
        << when;
    disk.make_room();
    expect_recovered(when);
  }
  // Without a failed run, the checks of the exit code and message would not have been tried at
  // all.
  EXPECT_GT(failures, 0) << "the disk never filled up";
}

} // namespace
} // namespace vhm
