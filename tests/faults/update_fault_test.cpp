// Placing a Hall release and the launcher's self-update, cut short at every file
// operation in turn by fault_shim: killed with SIGKILL, or failing as on a full disk. After each
// cut the files must be either as they were or complete in the new state, settings.json must read
// as one of the two records, and running the operation again (as the next start does) must finish
// it.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "fault_support.hpp"
#include "platform/os.hpp"
#include "update/manifest.hpp"
#include "update/update_test_support.hpp"

namespace vhm {
namespace {

namespace fs = std::filesystem;
using test::copy_tree;
using test::count_operations;
using test::DriverRun;
using test::Fault;
using test::NO_SPACE;
using test::run_driver;
using test::ScopedEnv;
using test::settings_on_disk;
using test::TempDir;

// ---- A Hall release put into the game folder ----

class HallReleaseFaults : public ::testing::Test {
protected:
  // pristine_ is filled once and then only copied, so every cut run starts from the same files and
  // record. The settings get chosen values so that a record which lost or reset one of them
  // matches neither before_ nor after_.
  void SetUp() override {
    before_.fullscreen = false;
    before_.server = "kept.example:4000";
    before_.picture = Picture::Crt;
    before_.dos_version = "1.5.0-0fd5254";
    before_.launcher_version = "0.2.2";
    ASSERT_TRUE(create_dirs(DataFolder(pristine_.path()).game()));
    // Both maps must hold the same names: at() throws for a name that new_files_ lacks, and a name
    // only in new_files_ would never reach the release folder.
    for (const auto& [name, bytes] : old_files_) {
      ASSERT_TRUE(write_file(DataFolder(pristine_.path()).game() / name, bytes));
      before_.installed[name] = std::string(32, 'a');
      ASSERT_TRUE(write_file(release_ / name, new_files_.at(name)));
    }
    ASSERT_TRUE(write_settings(pristine_.path(), before_));
  }
  // The record a complete placing leaves, which the cut runs are held against.
  void place_completely() {
    copy_tree(pristine_.path(), data_);
    // Counting is itself a complete run with no fault, so it also leaves data_ in the new state
    // from which after_ is read. The tests must therefore copy pristine_ again before their first
    // cut.
    total_ = count_operations(args(), scratch_.path());
    after_ = settings_on_disk(data_).value_or(Settings{});
    ASSERT_EQ(after_.dos_version, "1.6.0-1a2b3c4");
    ASSERT_EQ(after_.installed.size(), 3u);
    ASSERT_EQ(after_.server, before_.server);
    // An empty count would let the loops from 1 to total_ pass without testing a single cut.
    ASSERT_GT(total_, 3);
  }

  // Built anew at each call, so a test that points data_ at another disk gets the right folder
  // without further changes.
  std::vector<std::string> args() const {
    return {"hall", data_.string(), release_.path().string(), "1.6.0-1a2b3c4"};
  }
  // Each file is judged by itself: a new VHM.COM beside an old HALL.DAX passes, while a shortened
  // or missing one matches neither text. The settings are compared as a whole record, so
  // place_completely must have set after_ first.
  void expect_each_file_old_or_new(const std::string& when) {
    for (const auto& [name, old_bytes] : old_files_) {
      const auto now = read_file(DataFolder(data_).game() / name).value_or("(missing)");
      EXPECT_TRUE(now == old_bytes || now == new_files_.at(name))
          << name << " is neither old nor new " << when;
    }
    const auto settings = settings_on_disk(data_);
    ASSERT_TRUE(settings.has_value()) << "settings.json does not read " << when;
    EXPECT_TRUE(*settings == before_ || *settings == after_)
        << "settings.json holds a mixture " << when;
  }
  // Holds only for a driver that ended by itself. One killed with SIGKILL gets no chance to clean
  // up, so the kill test does not call this.
  void expect_nothing_half_written(const std::string& when) {
    EXPECT_EQ(test::names_ending_in(DataFolder(data_).game(), ".NEW"), std::vector<std::string>{})
        << when;
    EXPECT_TRUE(path_absent(data_ / "settings.json.new")) << when;
  }
  // Runs on whatever the cut left behind, with no fresh copy, so leftovers are part of what the
  // second run must cope with. Operation 0 means no fault, which makes the Kill given here without
  // effect.
  void expect_recovered(const std::string& when) {
    const DriverRun again = run_driver(args(), 0, Fault::Kill, scratch_.path());
    EXPECT_EQ(again.exit_code, 0) << again.message << " " << when;
    for (const auto& [name, bytes] : new_files_)
      EXPECT_EQ(read_file(DataFolder(data_).game() / name).value_or(""), bytes)
          << name << " " << when;
    EXPECT_EQ(settings_on_disk(data_), after_) << when;
  }

  TempDir pristine_;
  TempDir release_;
  TempDir scratch_;
  TempDir work_;
  // Initialized from work_, which must stay declared above it. It is not const because the small
  // disk test moves it.
  fs::path data_ = work_ / "data";
  // Old and new differ in both letter and length, so a cut or mixed file equals neither. Two files
  // grow and HALL.DAX shrinks, from 70,000 to 65,000 bytes, which would show an old tail left
  // after new bytes.
  std::map<std::string, std::string> old_files_ = {{"VHM.COM", std::string(48'000, 'o')},
                                                   {"VEDORIDA.COM", std::string(9'000, 'v')},
                                                   {"HALL.DAX", std::string(70'000, 'h')}};
  std::map<std::string, std::string> new_files_ = {{"VHM.COM", std::string(50'000, 'O')},
                                                   {"VEDORIDA.COM", std::string(12'000, 'V')},
                                                   {"HALL.DAX", std::string(65'000, 'H')}};
  Settings before_;
  Settings after_;
  long total_ = 0;
};

TEST_F(HallReleaseFaults, KilledAtEveryFileOperation) {
  place_completely();
  const long total = total_;
  for (long at = 1; at <= total; ++at) {
    const std::string when =
        "after a kill at operation " + std::to_string(at) + " of " + std::to_string(total);
    copy_tree(pristine_.path(), data_);
    const DriverRun run = run_driver(args(), at, Fault::Kill, scratch_.path());
    // The count came from an undisturbed run over the same files, so every number up to it must be
    // reached. A run that ends normally here means that the number of operations is not
    // repeatable.
    EXPECT_TRUE(run.killed) << when;
    expect_each_file_old_or_new(when);
    expect_recovered(when);
  }
}

TEST_F(HallReleaseFaults, FullDiskFromEveryFileOperation) {
  place_completely();
  const long total = total_;
  for (long at = 1; at <= total; ++at) {
    const std::string when = "with the disk full from operation " + std::to_string(at);
    copy_tree(pristine_.path(), data_);
    const DriverRun run = run_driver(args(), at, Fault::DiskFull, scratch_.path());
    // Success is allowed, since the driver may get past a failed operation; the file and recovery
    // checks below apply either way.
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 3) << when;
      // The same opening is expected whichever operation failed, so a change to the order of
      // placing or to the wording must be matched here and in the small disk test.
      EXPECT_TRUE(run.message.starts_with("Couldn't update VHM.COM: "))
          << run.message << " " << when;
      EXPECT_TRUE(run.message.ends_with(NO_SPACE)) << run.message << " " << when;
      expect_nothing_half_written(when);
    }
    expect_each_file_old_or_new(when);
    expect_recovered(when);
  }
}

TEST_F(HallReleaseFaults, ARealFullDiskKeepsEveryFileWholeAndTheNextTryFinishes) {
  test::SmallDisk disk;
  if (const auto why = disk.mount(work_ / "disk", 1 << 20)) GTEST_SKIP() << *why;
  // Must come before place_completely, so that the complete run and its record belong to the
  // folder on the small disk.
  data_ = work_ / "disk" / "data";
  place_completely();
  int failures = 0;
  // The new files come to 127,000 bytes together: the first four amounts are below that, and
  // 512,000 is well above it.
  for (const std::uint64_t room : {0, 24'576, 57'344, 98'304, 512'000}) {
    const std::string when = "with " + std::to_string(room) + " bytes free";
    copy_tree(pristine_.path(), data_);
    // The old files are copied first, as they would not fit once the space is taken. The driver's
    // error text and count go to scratch_, outside the small disk, so a failure can still be
    // reported.
    disk.leave_free(room);
    const DriverRun run = run_driver(args(), 0, Fault::Kill, scratch_.path());
    if (run.exit_code != 0) {
      ++failures;
      EXPECT_EQ(run.exit_code, 3) << when;
      EXPECT_TRUE(run.message.starts_with("Couldn't update VHM.COM: "))
          << run.message << " " << when;
      EXPECT_TRUE(run.message.ends_with(NO_SPACE)) << run.message << " " << when;
    }
    // A NAME.NEW cut short by the full disk is taken away, not left to fill it.
    expect_nothing_half_written(when);
    expect_each_file_old_or_new(when);
    disk.make_room();
    expect_recovered(when);
  }
  // If every amount were enough, the checks for a failed run would never have been made.
  EXPECT_GT(failures, 0) << "the disk never filled up";
}

// ---- The launcher replacing itself ----

class SelfUpdateFaults : public ::testing::Test {
protected:
  // The archive is packed by the release tool into the folder given to the test server, and its
  // size and hash are taken from the finished bytes, so the driver is told what it will really
  // download.
  void SetUp() override {
    ASSERT_TRUE(write_file(pristine_ / "vhm-relumen", old_launcher_, 0755));
    ASSERT_TRUE(write_file(work_ / "VHMRelumen", new_launcher_));
    const fs::path archive = site_ / "vhm-relumen-0.3.0.tar.gz";
    ASSERT_EQ(test::run_bounded({"bash", test::release_tool().string(), "pack",
                                 (work_ / "VHMRelumen").string(), archive.string()}),
              0);
    const auto bytes = read_file(archive);
    ASSERT_TRUE(bytes);
    // The data folder is fixed here as text, at index 1; changing data_ later does not change it.
    args_ = {"self-update",
             data_.string(),
             "0.3.0",
             archive.filename().string(),
             std::to_string(bytes->size()),
             sha256_hex(*bytes)};
  }
  void expect_old_or_new(const std::string& when) {
    const auto now = read_file(data_ / "vhm-relumen").value_or("(missing)");
    EXPECT_TRUE(now == old_launcher_ || now == new_launcher_)
        << "the installed launcher is broken " << when;
    struct stat info {};
    ASSERT_EQ(::stat((data_ / "vhm-relumen").c_str(), &info), 0) << when;
    // The mask drops the file type bits, so 0100755 becomes 0755. The right bytes without the
    // execute bits would still be a launcher that can't start.
    EXPECT_EQ(info.st_mode & 0777, 0755u) << when;
  }
  // A failed attempt takes away the staging folder and the copy beside the launcher.
  void expect_nothing_left(const std::string& when) {
    EXPECT_TRUE(path_absent(data_ / "update")) << when;
    EXPECT_TRUE(path_absent(data_ / "vhm-relumen.new")) << when;
  }
  void expect_recovered(const std::string& when) {
    const DriverRun again = run_driver(args_, 0, Fault::Kill, scratch_.path());
    EXPECT_EQ(again.exit_code, 0) << again.message << " " << when;
    EXPECT_EQ(read_file(data_ / "vhm-relumen").value_or(""), new_launcher_) << when;
    // After a kill the staging folder may still be there, so the second run has to clear it as
    // well as install the launcher.
    EXPECT_TRUE(path_absent(data_ / "update")) << when;
  }

  test::NoProxyEnv no_proxy_;
  TempDir pristine_;
  TempDir site_;
  TempDir scratch_;
  TempDir work_;
  fs::path data_ = work_ / "data";
  // The order of these members matters: the server needs site_, and base_ needs the server's
  // address. They are destroyed in reverse, so the variable is restored before the server goes,
  // and the server before its folder.
  test::TestServer server_{site_.path()};
  ScopedEnv base_{"VHM_UPDATE_BASE", server_.base().c_str()};
  // Padded with # signs, which the shell reads as a comment, to 100,028 bytes here and 150,028 in
  // the new one, so a copy has a middle at which it can be cut short.
  std::string old_launcher_ = "#!/bin/sh\necho old launcher\n" + std::string(100'000, '#');
  std::string new_launcher_ = "#!/bin/sh\necho new launcher\n" + std::string(150'000, '#');
  std::vector<std::string> args_;
};

TEST_F(SelfUpdateFaults, KilledAtEveryFileOperation) {
  copy_tree(pristine_.path(), data_);
  const long total = count_operations(args_, scratch_.path());
  ASSERT_GT(total, 3);
  for (long at = 1; at <= total; ++at) {
    const std::string when =
        "after a kill at operation " + std::to_string(at) + " of " + std::to_string(total);
    // The counting run or the previous turn left the new launcher in place, so without this copy a
    // cut would not start from the old one.
    copy_tree(pristine_.path(), data_);
    const DriverRun run = run_driver(args_, at, Fault::Kill, scratch_.path());
    EXPECT_TRUE(run.killed) << when;
    expect_old_or_new(when);
    expect_recovered(when);
  }
}

TEST_F(SelfUpdateFaults, FullDiskFromEveryFileOperation) {
  copy_tree(pristine_.path(), data_);
  const long total = count_operations(args_, scratch_.path());
  for (long at = 1; at <= total; ++at) {
    const std::string when = "with the disk full from operation " + std::to_string(at);
    copy_tree(pristine_.path(), data_);
    const DriverRun run = run_driver(args_, at, Fault::DiskFull, scratch_.path());
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 3) << when;
      EXPECT_TRUE(run.message.ends_with(NO_SPACE)) << run.message << " " << when;
      // Stricter than after a kill: a run that reports failure must have left the old launcher,
      // never the new one.
      EXPECT_EQ(read_file(data_ / "vhm-relumen").value_or(""), old_launcher_) << when;
      expect_nothing_left(when);
    }
    expect_old_or_new(when);
    expect_recovered(when);
  }
}

TEST_F(SelfUpdateFaults, ARealFullDiskKeepsTheInstalledLauncherAndTheNextTryFinishes) {
  test::SmallDisk disk;
  if (const auto why = disk.mount(work_ / "disk", 1 << 20)) GTEST_SKIP() << *why;
  data_ = work_ / "disk" / "data";
  // Without this the driver would go on working in the folder that SetUp named, and the small disk
  // would never be tested.
  args_[1] = data_.string();
  int failures = 0;
  // One copy of the new launcher takes 150,028 bytes: the first three amounts can't hold it,
  // 172,032 holds one copy but not two, and 512,000 holds three.
  for (const std::uint64_t room : {0, 8'192, 90'112, 172'032, 512'000}) {
    const std::string when = "with " + std::to_string(room) + " bytes free";
    copy_tree(pristine_.path(), data_);
    disk.leave_free(room);
    const DriverRun run = run_driver(args_, 0, Fault::Kill, scratch_.path());
    if (run.exit_code != 0) {
      ++failures;
      EXPECT_EQ(run.exit_code, 3) << when;
      EXPECT_TRUE(run.message.ends_with(NO_SPACE)) << run.message << " " << when;
      EXPECT_EQ(read_file(data_ / "vhm-relumen").value_or(""), old_launcher_) << when;
      expect_nothing_left(when);
    }
    expect_old_or_new(when);
    // Recovery is tried only once there is space again, and the next turn's copy of pristine_
    // needs that space too.
    disk.make_room();
    expect_recovered(when);
  }
  EXPECT_GT(failures, 0) << "the disk never filled up";
}

} // namespace
} // namespace vhm
