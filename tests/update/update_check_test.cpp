/*
 * Drives the update check, the update log and the Hall installer against real files and a real
 * local HTTP server. For the check, the release tool signs and publishes into a site folder, the
 * server serves it, VHM_UPDATE_BASE points the check there, and the one result is read back from a
 * channel. Publishing therefore has to come before the check in each test, and tests damage the
 * site after publishing when they want a signed manifest and its files to disagree. The log and
 * installer tests need no server: they call the functions on temporary folders and look at what is
 * left on disk.
 */
#include "update/update_check.hpp"

#include <sys/stat.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "support/named_pipe.hpp"
#include "support/temp_dir.hpp"
#include "update_test_support.hpp"

namespace vhm {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::test_key;
using test::TestServer;

// Runs the check on its own thread, as the launcher does, and takes its one message.
UpdateCheckResult check(std::string installed_version,
                        std::string_view public_key = test_key().public_text()) {
  auto [sender, receiver] = UpdateCheckChannel::make();
  // The lambda is mutable because the sender is moved on out of its capture. The strings are held
  // by reference, which works because join comes before this function returns.
  std::thread thread([&, sender = std::move(sender)]() mutable {
    run_update_check(std::move(sender), installed_version, public_key);
  });
  thread.join();
  // After join the check has ended, so a message that isn't here yet will not come; there is no
  // need to wait.
  auto result = receiver.try_receive();
  // ASSERT macros need a function returning void, so this records the failure and hands back an
  // empty result.
  if (!result) ADD_FAILURE() << "the check sent nothing";
  return result.value_or(UpdateCheckResult{});
}

// A site folder served by the local server and filled by the release tool.
class UpdateCheckTest : public ::testing::Test {
protected:
  // Gives the tool's exit code, or -1 when it could not start, was killed by a signal or passed
  // the deadline.
  int tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"bash", test::release_tool().string()});
    return test::run_bounded(std::move(args));
  }
  // A Hall release of the given files, published with the release tool.
  void publish_hall(const std::string& version,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir hall;
    for (const auto& [name, bytes] : files) ASSERT_TRUE(write_file(hall / name, bytes));
    ASSERT_EQ(tool({"hall", test_key().private_key().string(), hall.path().string(), version,
                    site_.path().string()}),
              0);
  }
  void publish_launcher(const std::string& version) {
    TempDir work;
    ASSERT_TRUE(write_file(work / "exe", "#!/bin/sh\n"));
    // The tool carries this file name into the manifest entry, where NewerLauncherIsOffered looks
    // for it.
    const auto archive = work / ("vhm-relumen-" + version + ".tar.gz");
    ASSERT_EQ(tool({"pack", (work / "exe").string(), archive.string()}), 0);
    ASSERT_EQ(tool({"launcher", test_key().private_key().string(), archive.string(), version,
                    site_.path().string()}),
              0);
  }
  // A launcher manifest written by hand, for shapes the tool does not make.
  void publish_launcher_text(const std::string& text) {
    ASSERT_TRUE(write_file(site_ / "launcher.txt", text));
    // Signing comes last because the signature covers the bytes of launcher.txt as they are on
    // disk.
    ASSERT_TRUE(test_key().sign(site_ / "launcher.txt", site_ / "launcher.sig"));
  }

  // The order of these members matters: the server needs the folder's path, and base_ needs the
  // port the server got. They are destroyed in reverse, so the server stops before its folder
  // goes.
  test::NoProxyEnv no_proxy_;
  TempDir site_;
  TestServer server_{site_.path()};
  ScopedEnv base_{"VHM_UPDATE_BASE", server_.base().c_str()};
};

// With no manifest on the site the check reports no error. A server that can't be reached is a
// different case, see UpdateCheckOffline.
TEST_F(UpdateCheckTest, NothingPublishedGivesAnEmptyResult) {
  const auto result = check("1.5.0-0fd5254");
  EXPECT_TRUE(result.errors.empty());
  EXPECT_FALSE(result.launcher_offer);
  EXPECT_FALSE(result.hall_release);
}

TEST_F(UpdateCheckTest, NewerLauncherIsOffered) {
  publish_launcher("0.3.0");
  const auto result = check("1.5.0");
  // The streamed text is evaluated only when the expectation fails, that is when errors has a
  // front.
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  ASSERT_TRUE(result.launcher_offer);
  EXPECT_EQ(result.launcher_offer->version, "0.3.0");
  EXPECT_EQ(result.launcher_offer->entry.platform, "linux");
  EXPECT_EQ(result.launcher_offer->entry.name, "vhm-relumen-0.3.0.tar.gz");
  // Size and hash are worked out again from the archive being served, so the offer must describe
  // exactly those bytes.
  const auto archive = read_file(site_ / "vhm-relumen-0.3.0.tar.gz").value();
  EXPECT_EQ(result.launcher_offer->entry.size, archive.size());
  EXPECT_EQ(result.launcher_offer->entry.sha256, sha256_hex(archive));
}

TEST_F(UpdateCheckTest, SameLauncherVersionIsNoOffer) {
  publish_launcher(LAUNCHER_VERSION);
  const auto result = check("1.5.0");
  EXPECT_TRUE(result.errors.empty());
  EXPECT_FALSE(result.launcher_offer);
}

TEST_F(UpdateCheckTest, NewerLauncherForOtherPlatformsOnlyIsAnError) {
  // 64 hex digits, the length of a SHA-256. The value can be made up because no archive stands
  // behind these entries.
  const std::string sha = "SHA " + std::string(64, 'a') + "\n";
  // "Linux" with a capital must not match "linux". As 9.0.0 is newer, finding no entry is an error
  // and not silence.
  publish_launcher_text("VHMLAUNCH 1\nVERSION 9.0.0\nFILE windows w.zip 1\n" + sha +
                        "FILE Linux l.tgz 1\n" + sha);
  const auto result = check("1.5.0");
  EXPECT_EQ(result.errors, std::vector<std::string>{"launcher 9.0.0 has nothing for linux"});
  EXPECT_FALSE(result.launcher_offer);
}

TEST_F(UpdateCheckTest, FirstLinuxEntryIsTaken) {
  const std::string sha = "SHA " + std::string(64, 'a') + "\n";
  publish_launcher_text("VHMLAUNCH 1\nVERSION 9.0.0\nFILE windows w.zip 1\n" + sha +
                        "FILE linux first.tgz 2\n" + sha + "FILE linux second.tgz 3\n" + sha);
  const auto result = check("1.5.0");
  // The offer rests on the manifest alone: first.tgz doesn't exist on the site.
  ASSERT_TRUE(result.launcher_offer);
  EXPECT_EQ(result.launcher_offer->entry.name, "first.tgz");
}

TEST_F(UpdateCheckTest, NewerHallReleaseIsDeliveredWhole) {
  publish_hall("1.6.0-1a2b3c4",
               {{"HALL.DAX", "hall data"}, {"VEDORIDA.COM", "setup"}, {"VHM.COM", "hall program"}});
  // An installed version that can't be read as one counts as outdated, so the release is still
  // delivered.
  for (const char* installed : {"1.5.0-0fd5254", "", "not a version"}) {
    const auto result = check(installed);
    EXPECT_TRUE(result.errors.empty()) << installed;
    ASSERT_TRUE(result.hall_release) << installed;
    EXPECT_EQ(result.hall_release->version, "1.6.0-1a2b3c4");
    // Comparing vectors checks the order of the files too, not just names and bytes.
    EXPECT_EQ(result.hall_release->files,
              (std::vector<std::pair<std::string, Bytes>>{{"HALL.DAX", "hall data"},
                                                          {"VEDORIDA.COM", "setup"},
                                                          {"VHM.COM", "hall program"}}));
  }
}

TEST_F(UpdateCheckTest, InstalledHallReleaseIsNotFetchedAgain) {
  publish_hall("1.6.0", {{"VHM.COM", "hall program"}});
  // What follows the dash is ignored, so 1.6.0-other equals 1.6.0; 1.7 has two parts and still
  // ranks above it.
  for (const char* installed : {"1.6.0-other", "1.7"}) {
    const auto result = check(installed);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_FALSE(result.hall_release) << installed;
  }
  // The manifest is enough to decide; the files themselves must not be downloaded.
  EXPECT_FALSE(server_.requested("/release/VHM.COM"));
}

TEST_F(UpdateCheckTest, WrongSecondFileSpoilsTheReleaseButAllAreTried) {
  struct Case {
    const char* served;
    std::string error;
  };
  const Case cases[] = {
      {"bb", "release/B.DAX: doesn't match the manifest"},  // shorter than stated
      {"bbX", "release/B.DAX: doesn't match the manifest"}, // right size, other bytes
      {"bbbb", "release/B.DAX: bigger than expected"},      // longer than stated
  };
  // Published once, so the signed manifest keeps stating three bytes "bbb" while each case changes
  // what is served. The stated size also limits the download: a fourth byte gives its own error.
  publish_hall("1.6.0", {{"A.DAX", "aaa"}, {"B.DAX", "bbb"}, {"C.DAX", "ccc"}});
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file(site_ / "release/B.DAX", c.served));
    const auto result = check("1.5.0");
    EXPECT_EQ(result.errors, std::vector<std::string>{c.error}) << c.served;
    EXPECT_FALSE(result.hall_release) << c.served;
    // C.DAX comes after the bad file, so a request for it shows that the check went on.
    EXPECT_TRUE(server_.requested("/release/C.DAX"));
  }
}

TEST_F(UpdateCheckTest, ErrorsComeLauncherFirst) {
  publish_hall("1.6.0", {{"VHM.COM", "x"}});
  publish_launcher("0.3.0");
  // Changed after signing. The text also lacks a version, but the signature error is the one
  // reported.
  ASSERT_TRUE(write_file(site_ / "launcher.txt", "VHMLAUNCH 1\n"));
  // The manifest stays valid and still names the file, so here a 404 is an error, unlike a 404 for
  // a manifest.
  ASSERT_TRUE(remove_file(site_ / "release/VHM.COM"));
  const auto result = check("1.5.0");
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{"launcher.txt: the signature doesn't verify - not installed",
                                      "release/VHM.COM: http status: 404"}));
}

TEST_F(UpdateCheckTest, ShippedCheckTrustsOnlyTheBuiltInKey) {
  publish_hall("1.6.0", {{"VHM.COM", "x"}});
  publish_launcher("0.3.0");
  auto [sender, receiver] = UpdateCheckChannel::make();
  // No key is passed, so the built-in one applies, and test_key's signatures must fail for both
  // parts. Sending can't wait for a receiver here, as this same thread receives afterwards.
  run_update_check(std::move(sender), "1.5.0");
  const auto result = receiver.try_receive();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->errors,
            (std::vector<std::string>{
                "launcher.txt: the signature doesn't verify - not installed",
                "release/manifest.txt: the signature doesn't verify - not installed"}));
  EXPECT_FALSE(result->launcher_offer);
  EXPECT_FALSE(result->hall_release);
}

TEST_F(UpdateCheckTest, ReachesTheServerThroughAProxyVariable) {
  publish_launcher("0.3.0");
  // Names under .invalid never resolve, so success is possible only through the proxy. The address
  // is plain http and lacks the final slash that server_.base() has; HTTPS_PROXY must apply all
  // the same.
  ScopedEnv base("VHM_UPDATE_BASE", "http://vhm-updates.invalid");
  // The test server is the proxy here too; it serves the same folder for any host.
  ScopedEnv proxy("HTTPS_PROXY", ("127.0.0.1:" + std::to_string(server_.port())).c_str());
  const auto result = check("1.5.0");
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  EXPECT_TRUE(result.launcher_offer);
  EXPECT_TRUE(server_.requested("/launcher.sig"));
  for (const auto& line : server_.requests()) EXPECT_TRUE(line.starts_with("PROXY ")) << line;
}

TEST(UpdateCheckOffline, PortWith404AndNoServerIsAnErrorNotAbsence) {
  test::NoProxyEnv no_proxy;
  // An error text naming port 4040 contains "404". Searching the text for that status would
  // mistake an unreachable server for a site with nothing published.
  const int port = 4040;
  if (test::port_in_use(port)) GTEST_SKIP() << "something listens on port " << port;
  ScopedEnv base("VHM_UPDATE_BASE", "http://127.0.0.1:4040/");
  const auto result = check("1.5.0");
  // Stops here on a wrong count, because the lines below index both errors.
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_TRUE(result.errors[0].starts_with("launcher.txt: ")) << result.errors[0];
  EXPECT_TRUE(result.errors[1].starts_with("release/manifest.txt: ")) << result.errors[1];
}

class UpdateLogTest : public ::testing::Test {
protected:
  std::string log() const { return read_file(data_ / "update.log").value_or("(none)"); }
  TempDir data_;
};

TEST_F(UpdateLogTest, AppendsStampedLines) {
  append_update_log(data_.path(), {"first problem", "second problem"});
  const std::string text = log();
  const auto space = text.find(' ');
  ASSERT_NE(space, std::string::npos);
  const std::string stamp = text.substr(0, space);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GT(std::stoll(stamp), 1'600'000'000);
  // Both lines must carry the same stamp, so one call stamps all its messages alike.
  EXPECT_EQ(text, stamp + " first problem\n" + stamp + " second problem\n");
}

TEST_F(UpdateLogTest, DropsOldContentOnlyPastTheLimit) {
  struct Case {
    std::size_t old_size;
    bool kept;
  };
  // The size before appending decides: 65'536 bytes are kept even though the new line goes past
  // that, and one byte more drops the old text entirely.
  for (const Case c :
       {Case{60'000, true}, Case{65'536, true}, Case{65'537, false}, Case{70'000, false}}) {
    const std::string old(c.old_size, 'o');
    ASSERT_TRUE(write_file(data_ / "update.log", old));
    append_update_log(data_.path(), {"new"});
    const std::string text = log();
    ASSERT_EQ(text.starts_with(old), c.kept) << c.old_size;
    const std::string added = text.substr(c.kept ? c.old_size : 0);
    EXPECT_TRUE(added.ends_with(" new\n")) << c.old_size;
    // The first non-digit must be the space of " new\n", five characters from the end. With a
    // ten-digit stamp the text has 15 characters and the space is at 10.
    EXPECT_EQ(added.find_first_not_of("0123456789"), added.size() - 5) << added;
  }
}

TEST_F(UpdateLogTest, UnwritableLogIsIgnored) {
  // A folder under the log's name makes opening it for writing fail.
  ASSERT_TRUE(create_dirs(data_ / "update.log"));
  append_update_log(data_.path(), {"lost"});
  EXPECT_TRUE(is_dir(data_ / "update.log"));
}

// Whatever is put at the log's name, appending neither waits nor holds more than the log
// may grow to.
TEST_F(UpdateLogTest, LogThatIsNoRegularFileIsNeitherWaitedOnNorReadWhole) {
  {
    // Opening a pipe blocks until the other end is opened, so a plain open would hang here.
    const test::NamedPipe pipe(data_ / "update.log");
    EXPECT_FALSE(pipe.waits_on_it([&] { append_update_log(data_.path(), {"lost"}); }));
  }
  ASSERT_TRUE(remove_file(data_ / "update.log"));
  // /dev/zero never ends, so reading the old log whole would never finish.
  std::filesystem::create_symlink("/dev/zero", data_ / "update.log");
  append_update_log(data_.path(), {"lost"});
  // The link must survive: appending may not swap it for a new file.
  EXPECT_EQ(std::filesystem::read_symlink(data_ / "update.log"), "/dev/zero");
}

// Putting a release into a game folder with settings in a data folder.
class InstallHallReleaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(create_dirs(game_));
    // The release contains VHM.COM but not OTHER.DAX, so one entry is to be replaced and the other
    // left alone. These settings are not saved here, which lets a test expect no settings.json
    // after a failure.
    settings_.installed = {{"VHM.COM", "old-md5"}, {"OTHER.DAX", "kept"}};
    settings_.dos_version = "1.5.0-0fd5254";
  }
  // Renaming a new file over an old one changes the inode, so an equal number before and after
  // means the file was not replaced.
  static ino_t inode(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  }

  TempDir data_;
  // Built from data_, which must be declared before it.
  std::filesystem::path game_ = data_ / "game/VHM";
  Settings settings_;
  // The failure tests rely on this order: VHM.COM is written first, HALL.DAX second and
  // VEDORIDA.COM last.
  HallRelease release_{
      .version = "1.6.0-1a2b3c4",
      .files = {{"VHM.COM", "new hall"}, {"HALL.DAX", "new data"}, {"VEDORIDA.COM", "new setup"}}};
};

TEST_F(InstallHallReleaseTest, PutsFilesInPlaceAndRecordsThem) {
  ASSERT_TRUE(write_file(game_ / "VHM.COM", "old hall"));
  const auto status = install_hall_release(release_, game_, settings_, data_.path());
  // The message drops the part after the dash, while the settings keep the full version.
  EXPECT_EQ(status.value_or(""), "The Hall program (VHM.COM) is updated to 1.6.0.");
  EXPECT_TRUE(status.has_value());
  for (const auto& [name, bytes] : release_.files) {
    EXPECT_EQ(read_file(game_ / name).value_or(""), bytes) << name;
    EXPECT_TRUE(path_absent(game_ / (name + ".NEW"))) << name;
  }
  EXPECT_EQ(settings_.dos_version, "1.6.0-1a2b3c4");
  // Two old entries plus three new ones, with VHM.COM in both: 2 + 3 - 1 = 4.
  EXPECT_EQ(settings_.installed.size(), 4u);
  for (const auto& [name, bytes] : release_.files)
    EXPECT_EQ(settings_.installed.at(name).size(), 32u) << name;
  EXPECT_EQ(settings_.installed.at("OTHER.DAX"), "kept");
  // The installer saves the settings itself, besides changing the object passed in.
  EXPECT_EQ(load_settings(data_.path()), settings_);
}

TEST_F(InstallHallReleaseTest, RecordsTheMd5OfEachFile) {
  const HallRelease release{.version = "2", .files = {{"VHM.COM", "abc"}}};
  (void)install_hall_release(release, game_, settings_, data_.path());
  // The well-known MD5 of "abc".
  EXPECT_EQ(settings_.installed.at("VHM.COM"), "900150983cd24fb0d6963f7d28e17f72");
  // Installing again with nothing left to write is still a success with the same message.
  EXPECT_EQ(install_hall_release(release, game_, settings_, data_.path()).value_or(""),
            "The Hall program (VHM.COM) is updated to 2.");
}

TEST_F(InstallHallReleaseTest, IdenticalFilesAreNotWrittenButRecorded) {
  for (const auto& [name, bytes] : release_.files) ASSERT_TRUE(write_file(game_ / name, bytes));
  std::map<std::string, ino_t> before;
  for (const auto& [name, bytes] : release_.files) before[name] = inode(game_ / name);
  const auto status = install_hall_release(release_, game_, settings_, data_.path());
  EXPECT_TRUE(status.has_value());
  for (const auto& [name, bytes] : release_.files)
    EXPECT_EQ(inode(game_ / name), before[name]) << name;
  EXPECT_EQ(settings_.dos_version, "1.6.0-1a2b3c4");
  // The record is refreshed even when the file on disk already matched.
  EXPECT_NE(settings_.installed.at("VHM.COM"), "old-md5");
  EXPECT_EQ(load_settings(data_.path()), settings_);
}

TEST_F(InstallHallReleaseTest, FailingWriteStopsAndLeavesSettingsAlone) {
  // A folder where HALL.DAX.NEW should go makes writing the second file fail.
  ASSERT_TRUE(create_dirs(game_ / "HALL.DAX.NEW"));
  ASSERT_TRUE(write_file(game_ / "VHM.COM", "old hall"));
  const Settings before = settings_;
  const auto status = install_hall_release(release_, game_, settings_, data_.path());
  EXPECT_FALSE(status.has_value());
  // The prefix names VHM.COM whichever file failed; the failing file follows it. Error 21 is
  // EISDIR on Linux.
  EXPECT_EQ(status.error(), "Couldn't update VHM.COM: HALL.DAX: Is a directory (os error 21)");
  // Settings change only after the files are in place, so a failed install leaves them as they
  // were, in memory and on disk.
  EXPECT_EQ(settings_, before);
  EXPECT_TRUE(path_absent(data_ / "settings.json"));
  // The files are put in place together: the first was written but not put in place.
  EXPECT_EQ(read_file(game_ / "VHM.COM").value_or(""), "old hall");
  EXPECT_TRUE(path_absent(game_ / "VHM.COM.NEW"));
  EXPECT_TRUE(path_absent(game_ / "VEDORIDA.COM")); // never reached
}

TEST_F(InstallHallReleaseTest, FailingRenameTakesTheNewFileAway) {
  // With a folder at VHM.COM, writing VHM.COM.NEW works but renaming it over the folder fails,
  // which reaches the step after writing.
  ASSERT_TRUE(create_dirs(game_ / "VHM.COM" / "inside"));
  const Settings before = settings_;
  const auto status = install_hall_release(release_, game_, settings_, data_.path());
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with("Couldn't update VHM.COM: VHM.COM: ")) << status.error();
  EXPECT_TRUE(status.error().ends_with(")")) << status.error();
  EXPECT_EQ(settings_, before);
  EXPECT_TRUE(path_absent(game_ / "VHM.COM.NEW"));
}

TEST_F(InstallHallReleaseTest, NamedPipeInPlaceOfAFileIsReplacedWithoutWaiting) {
  // Reading the present file to compare it would block on a pipe without a writer, so the
  // installer has to replace it unread.
  const test::NamedPipe pipe(game_ / "VHM.COM");
  Result<std::string> status;
  EXPECT_FALSE(pipe.waits_on_it(
      [&] { status = install_hall_release(release_, game_, settings_, data_.path()); }));
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(is_file(game_ / "VHM.COM"));
  EXPECT_EQ(read_file(game_ / "VHM.COM").value_or(""), "new hall");
}

} // namespace
} // namespace vhm
