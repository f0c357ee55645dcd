// Unpacking the payload cut short at every file operation: the next start must unpack it
// completely, and a folder marked complete must never be a partial one.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.hpp"
#include "game/payload.hpp"
#include "update/update_test_support.hpp"

namespace vhm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class PayloadFaults : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(create_dirs(source_ / "dosbox/lib"));
    ASSERT_TRUE(create_dirs(source_ / "files"));
    ASSERT_TRUE(write_file(source_ / "dosbox/dosbox", std::string(300'000, 'd'), 0755));
    ASSERT_TRUE(write_file(source_ / "dosbox/lib/libsdl.so.2", std::string(120'000, 'l'), 0644));
    ASSERT_TRUE(write_file(source_ / "files/VHM.COM", std::string(48'000, 'v'), 0644));
    ASSERT_TRUE(write_file(source_ / "files/HALL.DAX", std::string(64'000, 'h'), 0644));
    ASSERT_EQ(::symlink("libsdl.so.2", (source_ / "dosbox/lib/libsdl.so").c_str()), 0);
    ASSERT_EQ(test::run_bounded({"sh", "-c", "cd \"$1\" && zip -qry \"$2\" dosbox files", "sh",
                                 source_.path().string(), zip_.string()}),
              0);
  }
  std::vector<std::string> args() const {
    return {"unpack", data_.string(), zip_.string(), "0123456789ab"};
  }
  fs::path unpacked() const { return data_ / "app/0123456789ab"; }

  // The work folders in app, whatever process made them.
  std::vector<std::string> work_folders() const {
    return test::names_ending_in(data_ / "app", ".tmp");
  }
  // Every file of the source, byte for byte and with its mode, and the link.
  void expect_complete(const std::string& when) {
    for (const char* name :
         {"dosbox/dosbox", "dosbox/lib/libsdl.so.2", "files/VHM.COM", "files/HALL.DAX"}) {
      EXPECT_EQ(read_file(unpacked() / name).value_or("(missing)"),
                read_file(source_ / name).value_or(""))
          << name << " " << when;
    }
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(unpacked() / "dosbox/lib/libsdl.so", error), "libsdl.so.2") << when;
    EXPECT_TRUE(is_file(unpacked() / ".complete")) << when;
  }
  // What the next start does.
  void expect_recovered(const std::string& when) {
    const auto archive = read_file(zip_).value();
    const auto again = unpack_payload(
        data_, std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
        "0123456789ab");
    ASSERT_TRUE(again) << again.error() << " " << when;
    expect_complete(when);
    EXPECT_EQ(work_folders(), std::vector<std::string>()) << when;
  }

  TempDir source_;
  TempDir work_;
  TempDir scratch_;
  fs::path zip_ = work_ / "payload.zip";
  fs::path data_ = work_ / "data";
};

TEST_F(PayloadFaults, KilledAtEveryFileOperation) {
  const long total = test::count_operations(args(), scratch_.path());
  ASSERT_GT(total, 5);
  expect_complete("after a complete unpack");
  for (long at = 1; at <= total; ++at) {
    const std::string when =
        "after a kill at operation " + std::to_string(at) + " of " + std::to_string(total);
    ASSERT_TRUE(remove_tree(data_) || path_absent(data_));
    const test::DriverRun run = test::run_driver(args(), at, test::Fault::Kill, scratch_.path());
    EXPECT_TRUE(run.killed) << when;
    if (is_file(unpacked() / ".complete")) expect_complete(when + ", marked complete");
    expect_recovered(when);
  }
}

TEST_F(PayloadFaults, FullDiskFromEveryFileOperation) {
  const long total = test::count_operations(args(), scratch_.path());
  for (long at = 1; at <= total; ++at) {
    const std::string when = "with the disk full from operation " + std::to_string(at);
    ASSERT_TRUE(remove_tree(data_) || path_absent(data_));
    const test::DriverRun run =
        test::run_driver(args(), at, test::Fault::DiskFull, scratch_.path());
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 3) << when;
      EXPECT_TRUE(run.message.ends_with(test::NO_SPACE)) << run.message << " " << when;
      EXPECT_FALSE(is_file(unpacked() / ".complete")) << when;
      // A failed unpack takes its work folder with it.
      EXPECT_EQ(work_folders(), std::vector<std::string>()) << when;
    } else {
      expect_complete(when);
    }
    expect_recovered(when);
  }
}

TEST_F(PayloadFaults, ARealFullDiskLeavesNoPartialResultAndTheNextStartUnpacks) {
  test::SmallDisk disk;
  if (const auto why = disk.mount(work_ / "disk", 1 << 20)) GTEST_SKIP() << *why;
  data_ = work_ / "disk" / "data";
  int failures = 0;
  for (const std::uint64_t room : {0, 65'536, 196'608, 389'120, 800'000}) {
    const std::string when = "with " + std::to_string(room) + " bytes free";
    (void)remove_tree(data_);
    disk.leave_free(room);
    const test::DriverRun run = test::run_driver(args(), 0, test::Fault::Kill, scratch_.path());
    if (run.exit_code != 0) {
      ++failures;
      EXPECT_EQ(run.exit_code, 3) << when;
      EXPECT_TRUE(run.message.ends_with(test::NO_SPACE)) << run.message << " " << when;
      EXPECT_TRUE(path_absent(unpacked())) << when;
      // Nothing of the work folder stays to fill the disk.
      EXPECT_EQ(work_folders(), std::vector<std::string>()) << when;
    } else {
      expect_complete(when);
    }
    disk.make_room();
    expect_recovered(when);
  }
  EXPECT_GT(failures, 0) << "the disk never filled up";
}

// The carried payload itself on a 20 MiB disk, with less and less of it free: an unpack
// either finishes or fails naming the file that did not fit, and leaves nothing of its
// work folder behind to fill the disk further; the next start with room unpacks it.
TEST(CarriedPayloadOnASmallDisk, LeavesNothingHalfWritten) {
  TempDir work;
  test::SmallDisk disk;
  if (const auto why = disk.mount(work / "disk", 20 << 20)) GTEST_SKIP() << *why;
  const fs::path data = work / "disk" / "data";
  auto whole = unpack_carried_payload(data);
  ASSERT_TRUE(whole) << whole.error();
  const std::uint64_t free_with = disk.free_bytes();
  ASSERT_TRUE(remove_tree(data));
  const std::uint64_t size = disk.free_bytes() - free_with;
  ASSERT_GT(size, 0u);

  int failures = 0;
  for (const double share : {0.0, 0.1, 0.5, 0.9, 0.99}) {
    const std::string when = "with " + std::to_string(share) + " of the payload's size free";
    (void)remove_tree(data);
    disk.leave_free(static_cast<std::uint64_t>(share * static_cast<double>(size)));
    auto unpacked = unpack_carried_payload(data);
    if (!unpacked) {
      ++failures;
      EXPECT_TRUE(unpacked.error().starts_with("Unpacking DOSBox: ")) << unpacked.error();
      EXPECT_TRUE(unpacked.error().ends_with(test::NO_SPACE)) << unpacked.error();
      EXPECT_TRUE(path_absent(data / "app" / payload_id())) << when;
    }
    EXPECT_EQ(test::names_ending_in(data / "app", ".tmp"), std::vector<std::string>()) << when;
    disk.make_room();
    auto again = unpack_carried_payload(data);
    ASSERT_TRUE(again) << when << ": " << again.error();
    EXPECT_NE(again->state, PayloadState::Repaired) << when;
  }
  EXPECT_GT(failures, 0) << "the disk never filled up";
}

} // namespace
} // namespace vhm
