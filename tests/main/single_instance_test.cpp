#include "main/single_instance.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/data_dir.hpp"
#include "platform/instance_lock.hpp"
#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

// The claim is the process's own; each test gives it back.
class SingleInstance : public ::testing::Test {
protected:
  void TearDown() override { release_data_folder(); }
  test::TempDir temp;
  fs::path data = temp / "data";
};

std::atomic<int> show_requests{0};

TEST_F(SingleInstance, TheFirstHoldsTheFolderAndTheNextOneShowsItsWindow) {
  show_requests = 0;
  ASSERT_EQ(claim_data_folder(data), Claim::Own);
  EXPECT_TRUE(is_file(DataFolder(data).lock()));
  serve_show_requests([] { ++show_requests; });

  // A second claim opens the lock file anew, as another launcher would: the lock is refused
  // and the holder is asked to show its window.
  EXPECT_EQ(claim_data_folder(data), Claim::OtherShown);
  EXPECT_EQ(show_requests, 1);
  // The same folder spelt through a link meets the same holder.
  ASSERT_EQ(::symlink(data.c_str(), (temp / "link").c_str()), 0);
  EXPECT_EQ(claim_data_folder(temp / "link"), Claim::OtherShown);
  EXPECT_EQ(show_requests, 2);
  // Nothing but the lock file was written by the claims.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"vhm-relumen.lock"});
}

TEST_F(SingleInstance, AHandOverLetsTheNextLauncherTakeTheFolder) {
  ASSERT_EQ(claim_data_folder(data), Claim::Own);
  serve_show_requests([] {});
  release_data_folder();
  // What the launcher handed over to does: the lock is free, so it is the writer now.
  auto locked = try_lock_file(DataFolder(data).lock());
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_TRUE(locked->has_value());
  locked->reset();
  // And a hand-over that did not start takes it back.
  EXPECT_EQ(claim_data_folder(data), Claim::Own);
}

TEST_F(SingleInstance, AHolderThatDoesNotAnswerIsReportedAsNotReached) {
  // Another process holds the lock but serves no requests (a launcher still starting, or
  // one whose socket could not be made).
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_TRUE(create_dirs(data));
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto locked = try_lock_file(DataFolder(data).lock());
    const char answer = locked && *locked ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    while (true) ::pause();
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  ::close(ready[0]);
  ::close(ready[1]);

  EXPECT_EQ(claim_data_folder(data), Claim::OtherNotReached);
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  // Killed, it left nothing that keeps the next launcher out.
  EXPECT_EQ(claim_data_folder(data), Claim::Own);
}

TEST_F(SingleInstance, AFolderThatCannotHoldALockDoesNotStopTheLauncher) {
  ASSERT_TRUE(write_file(temp / "file", "x"));
  // Not even the folder can be made: the window opens and says what it could not write.
  EXPECT_EQ(claim_data_folder(temp / "file" / "data"), Claim::Own);
  ASSERT_TRUE(create_dirs(DataFolder(data).lock()));
  EXPECT_EQ(claim_data_folder(data), Claim::Own);
}

TEST(AlreadyOpenText, NamesTheFolderReadably) {
  EXPECT_EQ(already_open_text("/home/a/VHM \xff"),
            "Vardenholm Relumen is already open for the data folder /home/a/VHM \xef\xbf\xbd, "
            "but its window did not come forward. Look for it among your windows, or close it "
            "and start again.");
}

} // namespace
} // namespace vhm
