#include "update/self_update.hpp"

#include <sys/stat.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.hpp"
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

  SelfUpdateResult update() {
    auto [sender, receiver] = SelfUpdateChannel::make();
    std::thread thread([&, sender = std::move(sender)]() mutable {
      run_self_update(std::move(sender), offer_, data_.path(), progress_);
    });
    thread.join();
    auto result = receiver.try_receive();
    if (!result) {
      ADD_FAILURE() << "the self-update sent nothing";
      return std::unexpected(std::string("(nothing)"));
    }
    return *result;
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
  ASSERT_TRUE(create_dirs(data_ / "update/old"));
  ASSERT_TRUE(write_file(data_ / "update/old/junk", "junk"));
  const auto result = update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, installed_);
  EXPECT_EQ(read_file(installed_).value_or(""), new_launcher_);
  EXPECT_EQ(mode_of(installed_), 0755u);
  EXPECT_TRUE(path_absent(data_ / "update"));
  EXPECT_TRUE(path_absent(data_ / "vhm-relumen.new"));
  EXPECT_EQ(progress_->load(), offer_.entry.size);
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
  const struct {
    const char* what;
    std::vector<std::string> make; // a command run in an empty folder
    const char* member;            // what goes into the archive
  } cases[] = {
      {"another name", {"sh", "-c", "echo x > other"}, "other"},
      {"a symbolic link", {"ln", "-s", (work_ / "secret").string(), "VHMRelumen"}, "VHMRelumen"},
      {"a folder", {"sh", "-c", "mkdir VHMRelumen && echo x > VHMRelumen/inside"}, "VHMRelumen"},
      {"a named pipe", {"mkfifo", "VHMRelumen"}, "VHMRelumen"},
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
    EXPECT_EQ(result.error(), "Couldn't unpack the update.") << c.what;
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
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  expect_untouched();
}

} // namespace
} // namespace vhm
