#include "update/self_update.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "support/deadline.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "update_test_support.hpp"

namespace vhm {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::test_key;
using test::TestServer;

// A data folder with an installed launcher, and a site where the release tool published a
// newer one; the offer comes from the update check, as it does in the launcher.
class SelfUpdateTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(write_file(installed_, "old launcher", 0755));
    ASSERT_TRUE(write_file(work_ / "VHMRelumen", new_launcher_));
    archive_ = work_ / "vhm-relumen-0.3.0.tar.gz";
    ASSERT_EQ(tool({"pack", (work_ / "VHMRelumen").string(), archive_.string()}), 0);
    publish(archive_);
  }
  int tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"bash", test::release_tool().string()});
    return test::run_bounded(std::move(args));
  }
  void publish(const std::filesystem::path& archive) {
    ASSERT_EQ(tool({"launcher", test_key().private_key().string(), archive.string(), "0.3.0",
                    site_.path().string()}),
              0);
    auto [sender, receiver] = UpdateCheckChannel::make();
    run_update_check(std::move(sender), "1.5.0", test_key().public_text());
    auto result = receiver.try_receive();
    ASSERT_TRUE(result && result->launcher_offer);
    offer_ = *result->launcher_offer;
  }
  // The served archive, changed after it was signed.
  void serve_instead(const std::string& bytes) {
    ASSERT_TRUE(write_file(site_ / offer_.entry.name, bytes));
  }
  std::string served() const { return read_file(site_ / offer_.entry.name).value(); }

  SelfUpdateResult update(const std::filesystem::path& data_dir, std::stop_token stop = {},
                          const ClientTimeouts& timeouts = {}) {
    auto [sender, receiver] = SelfUpdateChannel::make();
    std::thread thread([&, sender = std::move(sender)]() mutable {
      run_self_update(std::move(sender), offer_, data_dir, progress_, stop, timeouts);
    });
    thread.join();
    auto result = receiver.try_receive();
    if (!result) {
      ADD_FAILURE() << "the self-update sent nothing";
      return std::unexpected(std::string("(nothing)"));
    }
    return *result;
  }
  SelfUpdateResult update() { return update(data_.path()); }
  // An offer of the server's endless download: a large body is stated, 70,000 bytes come,
  // then nothing more.
  void offer_stalled_download() {
    offer_.entry.name = "stall/70000";
    offer_.entry.size = 1'000'000;
  }
  // The names in a folder, sorted.
  static std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
  void expect_untouched() {
    EXPECT_EQ(read_file(installed_).value_or(""), "old launcher");
    EXPECT_TRUE(path_absent(data_ / "vhm-relumen.new"));
  }

  test::NoProxyEnv no_proxy_;
  TempDir data_;
  TempDir work_;
  TempDir site_;
  TestServer server_{site_.path()};
  ScopedEnv base_{"VHM_UPDATE_BASE", server_.base().c_str()};
  std::filesystem::path installed_ = data_ / "vhm-relumen";
  std::filesystem::path archive_;
  std::string new_launcher_ = "#!/bin/sh\necho new launcher\n";
  LauncherOffer offer_;
  std::shared_ptr<DownloadProgress> progress_ = std::make_shared<DownloadProgress>(0);
  const std::string mismatch_ =
      std::string("The download doesn't match what ") + SITE + " signed - nothing was changed.";
};

TEST_F(SelfUpdateTest, ReplacesTheInstalledLauncher) {
  // Left over from an earlier attempt that failed.
  ASSERT_TRUE(create_dirs(data_ / "update"));
  ASSERT_TRUE(write_file(data_ / "update/new.tar.gz", "cut short"));
  ASSERT_TRUE(write_file(data_ / "update/VHMRelumen", "cut short"));
  const auto result = update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, installed_);
  EXPECT_EQ(read_file(installed_).value_or(""), new_launcher_);
  EXPECT_EQ(mode_of(installed_), 0755u);
  EXPECT_TRUE(path_absent(data_ / "update"));
  EXPECT_TRUE(path_absent(data_ / "vhm-relumen.new"));
  EXPECT_EQ(progress_->load(), offer_.entry.size);
}

// VHM_DATA may name a folder of the player's, whose update folder holds their own files:
// an update that succeeds or fails takes away only its own download and unpacked launcher.
TEST_F(SelfUpdateTest, ThePlayersFilesInTheStagingFolderStay) {
  ASSERT_TRUE(create_dirs(data_ / "update/old"));
  ASSERT_TRUE(write_file(data_ / "update/notes.txt", "the player's"));
  ASSERT_TRUE(write_file(data_ / "update/old/junk", "the player's too"));
  ASSERT_TRUE(update());
  serve_instead("not the signed archive");
  ASSERT_FALSE(update());
  EXPECT_EQ(read_file(data_ / "update/notes.txt").value_or(""), "the player's");
  EXPECT_EQ(read_file(data_ / "update/old/junk").value_or(""), "the player's too");
  EXPECT_TRUE(path_absent(data_ / "update/new.tar.gz"));
  EXPECT_TRUE(path_absent(data_ / "update/VHMRelumen"));
}

TEST_F(SelfUpdateTest, ArchiveThatDiffersFromTheManifestChangesNothing) {
  std::string changed = served();
  changed[changed.size() / 2] ^= 0x01;
  std::string shorter = served();
  shorter.pop_back();
  for (const auto& bytes : {changed, shorter}) {
    serve_instead(bytes);
    const auto result = update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), mismatch_);
    expect_untouched();
    EXPECT_TRUE(path_absent(data_ / "update"));
  }
}

TEST_F(SelfUpdateTest, LongerArchiveIsRefusedWhileDownloading) {
  serve_instead(served() + "x");
  const auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), offer_.entry.name + ": bigger than expected");
  expect_untouched();
  EXPECT_TRUE(path_absent(data_ / "update"));
}

TEST_F(SelfUpdateTest, DownloadFailureGivesItsText) {
  ASSERT_TRUE(remove_file(site_ / offer_.entry.name));
  const auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), offer_.entry.name + ": http status: 404");
  expect_untouched();
}

TEST_F(SelfUpdateTest, ArchiveWithoutTheLauncherAsARegularFileCannotBeUnpacked) {
  // Each signed and served correctly, but without a regular file named VHMRelumen at the
  // top: a link there would make the installed launcher a copy of what it points to.
  ASSERT_TRUE(write_file(work_ / "secret", "not a launcher"));
  constexpr const char* NOT_A_FILE =
      "Couldn't unpack the update: its launcher is not one plain file.";
  const struct {
    const char* what;
    std::vector<std::string> make; // a command run in an empty folder
    const char* member;            // what goes into the archive
    const char* error;
  } cases[] = {
      {"another name",
       {"sh", "-c", "echo x > other"},
       "other",
       "Couldn't unpack the update: tar found no launcher in it."},
      {"a symbolic link",
       {"ln", "-s", (work_ / "secret").string(), "VHMRelumen"},
       "VHMRelumen",
       NOT_A_FILE},
      {"a folder",
       {"sh", "-c", "mkdir VHMRelumen && echo x > VHMRelumen/inside"},
       "VHMRelumen",
       NOT_A_FILE},
      {"a named pipe", {"mkfifo", "VHMRelumen"}, "VHMRelumen", NOT_A_FILE},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = work_ / ("case" + std::to_string(++n));
    ASSERT_TRUE(create_dirs(folder));
    std::vector<std::string> make = {"env", "-C", folder.string()};
    make.insert(make.end(), c.make.begin(), c.make.end());
    ASSERT_EQ(test::run_bounded(make), 0) << c.what;
    const std::string name = "broken" + std::to_string(n) + ".tar.gz";
    ASSERT_EQ(test::run_bounded(
                  {"tar", "-czf", (work_ / name).string(), "-C", folder.string(), c.member}),
              0);
    const auto bytes = read_file(work_ / name).value();
    ASSERT_TRUE(write_file(site_ / name, bytes));
    offer_.entry.name = name;
    offer_.entry.size = bytes.size();
    offer_.entry.sha256 = sha256_hex(bytes);
    const auto result = update();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    expect_untouched();
  }
}

TEST_F(SelfUpdateTest, MissingTarIsReported) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  const auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "tar: No such file or directory (os error 2)");
  expect_untouched();
}

TEST_F(SelfUpdateTest, StagingFolderThatCannotBeMadeIsReported) {
  ASSERT_TRUE(write_file(data_ / "blocker", ""));
  const auto result = [&] {
    auto [sender, receiver] = SelfUpdateChannel::make();
    run_self_update(std::move(sender), offer_, data_ / "blocker", progress_);
    return *receiver.try_receive();
  }();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Couldn't make the folder for the download (" +
                                (data_ / "blocker" / "update").string() +
                                "): Not a directory (os error 20)");
  expect_untouched();
}

TEST_F(SelfUpdateTest, StalledDownloadIsCancelledAtOnceAndLeavesNothing) {
  offer_stalled_download();
  std::stop_source stop;
  std::optional<SelfUpdateResult> result;
  std::thread thread([&] { result = update(data_.path(), stop.get_token()); });
  // The stall limit (30 s) is far off: only the stop can end the download this soon.
  for (const test::Deadline limit; progress_->load() < 70'000 && !limit.passed();)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(progress_->load(), 70'000u) << "the first part of the body never came";
  stop.request_stop();
  thread.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "stall/70000: stopped");
  expect_untouched();
  EXPECT_EQ(names_in(data_.path()), std::vector<std::string>{"vhm-relumen"});
}

TEST_F(SelfUpdateTest, StalledDownloadEndsAtTheStallLimit) {
  offer_stalled_download();
  // The overall limit stays well above the stall limit, so only the stall can end it first.
  const auto result =
      update(data_.path(), {},
             ClientTimeouts{.overall = std::chrono::seconds(60), .stall = std::chrono::seconds(1)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "stall/70000: the server sent nothing for 1 second");
  EXPECT_EQ(progress_->load(), 70'000u);
  expect_untouched();
  EXPECT_EQ(names_in(data_.path()), std::vector<std::string>{"vhm-relumen"});
}

// A data folder on a small disk of its own, with a launcher too big for what is left at
// each step: whatever step runs out of space, the attempt takes away all it wrote, names
// the file it could not write and leaves the installed launcher as it was.
TEST_F(SelfUpdateTest, FullDiskLeavesNothingBehindAtAnyStep) {
  constexpr std::size_t MiB = 1 << 20;
  constexpr std::size_t LAUNCHER_BYTES = 3 * MiB;
  std::string big_launcher(LAUNCHER_BYTES, '\0');
  std::uint32_t state = 12345;
  for (char& byte : big_launcher) { // no pattern gzip could shrink
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  ASSERT_TRUE(write_file(work_ / "VHMRelumen", big_launcher));
  const auto big_archive = work_ / "vhm-relumen-big.tar.gz";
  ASSERT_EQ(tool({"pack", (work_ / "VHMRelumen").string(), big_archive.string()}), 0);
  publish(big_archive);
  const std::size_t archive_bytes = offer_.entry.size;

  const struct {
    const char* step;
    std::size_t disk_bytes;
    std::size_t left_bytes; // free space before the update; 0 leaves the disk as it is
    std::string error;
  } cases[] = {
      {"the download", 2 * MiB, 0,
       "Couldn't write the download ({}/update/new.tar.gz): "
       "No space left on device (os error 28)"},
      {"the unpacking", 20 * MiB, archive_bytes + MiB,
       "Couldn't unpack the update ({}/update/VHMRelumen): No space left on device (os error 28)"},
      {"the copy beside the launcher", 20 * MiB, archive_bytes + LAUNCHER_BYTES + MiB / 2,
       "Couldn't put the new launcher in place ({}/vhm-relumen): "
       "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir folder;
    const auto on_disk = folder / "disk";
    test::SmallDisk disk;
    if (const auto why = disk.mount(on_disk, c.disk_bytes)) GTEST_SKIP() << *why;
    ASSERT_TRUE(write_file(on_disk / "vhm-relumen", "old launcher", 0755));
    std::vector<std::string> before = {"vhm-relumen"};
    if (c.left_bytes > 0) {
      disk.leave_free(c.left_bytes);
      before.insert(before.begin(), "filler");
    }
    const auto result = update(on_disk);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fill(c.error, {on_disk.string()}));
    EXPECT_EQ(read_file(on_disk / "vhm-relumen").value_or(""), "old launcher");
    EXPECT_EQ(names_in(on_disk), before);
  }
}

} // namespace
} // namespace vhm
