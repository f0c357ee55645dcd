/*
 * Tests a file lock with one holder at a time, and abstract local sockets that carry single lines
 * between two ends. The lock is contested within this process and against a forked child that gets
 * killed. The socket tests that talk follow one order: listen on a name, connect, accept, then
 * write and read with a time limit. Results have two layers: an error means the call failed, while
 * an empty value inside a success means the lock was taken or no connection came in time.
 */
#include "platform/instance_lock.hpp"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_wait.hpp"

namespace vhm {
namespace {

using namespace std::chrono_literals;

// A child process that takes the lock, says so through a pipe and then waits to be killed.
pid_t hold_in_child(const fs::path& path) {
  // The parent's read blocks until the child has tried the lock, so a caller never tests against a
  // lock that is still to be taken.
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto locked = try_lock_file(path);
    // A failed call and a lock held by someone else both answer 'n', and the parent's check then
    // fails.
    const char answer = locked && *locked ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  EXPECT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y');
  return pid;
}

void kill_and_wait(pid_t pid) {
  ::kill(pid, SIGKILL);
  // The signal alone does not mean the child is gone. Waiting for its end ensures that its
  // descriptors are closed and the lock is free before the caller tries again.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(FileLock, OneHolderAtATimeUntilItLetsGo) {
  test::TempDir dir;
  const fs::path path = dir / "x.lock";
  auto first = try_lock_file(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value()) << "the first taker gets the lock";
  EXPECT_TRUE(is_file(path));
  // The lock belongs to the open file, so a second opening in this very process is refused
  // as one in another process would be.
  auto second = try_lock_file(path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->has_value());

  // Resetting closes the descriptor, and the lock goes with the open file.
  first->reset();
  auto third = try_lock_file(path);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->has_value()) << "free again once the holder closed it";
}

TEST(FileLock, AKilledHolderLeavesNoStaleLock) {
  test::TempDir dir;
  const fs::path path = dir / "x.lock";
  const pid_t holder = hold_in_child(path);
  auto while_held = try_lock_file(path);
  ASSERT_TRUE(while_held) << while_held.error();
  EXPECT_FALSE(while_held->has_value());

  kill_and_wait(holder);
  auto after = try_lock_file(path);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->has_value());
}

TEST(FileLock, ChildrenDoNotInheritIt) {
  test::TempDir dir;
  auto locked = try_lock_file(dir / "x.lock");
  ASSERT_TRUE(locked && locked->has_value());
  // A program started from here would otherwise keep the same open file, and so the lock, after
  // this process had let go.
  const int flags = ::fcntl((*locked)->get(), F_GETFD);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST(FileLock, WhatCannotBeLockedGivesTheSystemText) {
  test::TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "folder.lock"));
  ASSERT_TRUE(write_file(dir / "file", "x"));
  // The paths fail at different points: the lock path is itself a folder, its parent does not
  // exist, or its parent is a regular file.
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "folder.lock", "Is a directory (os error 21)"},
      {dir / "missing" / "x.lock", "No such file or directory (os error 2)"},
      {dir / "file" / "x.lock", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto locked = try_lock_file(c.path);
    ASSERT_FALSE(locked) << c.path;
    EXPECT_EQ(locked.error(), c.error) << c.path;
  }
}

TEST(FileLock, IdentityIsTheFileNotItsSpelling) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "x.lock", ""));
  ASSERT_TRUE(create_dirs(dir / "sub"));
  // The link's target is resolved from sub, so sub/up/x.lock leads back to x.lock in the top
  // folder.
  ASSERT_EQ(::symlink("..", (dir / "sub" / "up").c_str()), 0);
  const auto direct = open_file(dir / "x.lock", O_RDONLY);
  const auto linked = open_file(dir / "sub" / "up" / "x.lock", O_RDONLY);
  ASSERT_TRUE(write_file(dir / "y.lock", ""));
  const auto other = open_file(dir / "y.lock", O_RDONLY);
  ASSERT_TRUE(direct && linked && other);
  EXPECT_EQ(file_identity(*direct).value(), file_identity(*linked).value());
  EXPECT_NE(file_identity(*direct).value(), file_identity(*other).value());
}

// A name of this test process's own, so parallel runs do not meet.
std::string socket_name(std::string_view what) {
  return "vhm-relumen-test/" + std::to_string(::getpid()) + "/" + std::string(what);
}

TEST(LocalSocket, ALineGoesBothWaysAndThePeerIsKnown) {
  const std::string name = socket_name("talk");
  auto listener = listen_abstract(name);
  ASSERT_TRUE(listener) << listener.error();
  // The connection is queued on the listener before anyone accepts it, so one thread can play both
  // ends.
  auto client = connect_abstract(name);
  ASSERT_TRUE(client) << client.error();
  auto served = accept_within(*listener, 5s);
  ASSERT_TRUE(served) << served.error();
  ASSERT_TRUE(served->has_value());
  const UniqueFd& server = **served;

  EXPECT_EQ(peer_uid(server).value(), ::getuid());
  EXPECT_EQ(peer_uid(*client).value(), ::getuid());
  // Only the text before the line end may be returned, without the line end and without "rest".
  ASSERT_TRUE(write_all(*client, "show\nrest"));
  EXPECT_EQ(read_line_within(server, 64, 5s).value(), "show");
  ASSERT_TRUE(write_all(server, "shown\n"));
  EXPECT_EQ(read_line_within(*client, 64, 5s).value(), "shown");
}

TEST(LocalSocket, OneListenerPerNameAndNoneMeansNoConnection) {
  const std::string name = socket_name("taken");
  auto first = listen_abstract(name);
  ASSERT_TRUE(first) << first.error();
  // The first listener is still open here, which is what makes the name taken.
  auto second = listen_abstract(name);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");

  auto nobody = connect_abstract(socket_name("nobody"));
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "Connection refused (os error 111)");

  // The name goes with the socket: nothing stays behind to be cleared.
  first->reset();
  EXPECT_TRUE(listen_abstract(name));
}

TEST(LocalSocket, WaitsEndWithoutAConnectionOrALine) {
  const std::string name = socket_name("quiet");
  auto listener = listen_abstract(name);
  ASSERT_TRUE(listener) << listener.error();
  auto none = accept_within(*listener, 50ms);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  const struct {
    std::string sent;
    bool close_after;
    std::size_t max_bytes;
    std::string error;
  } cases[] = {
      {"", false, 64, "no answer"},          // nothing within the time
      {"half a li", false, 64, "no answer"}, // no line end within the time
      {"", true, 64, "no answer"},           // the other end closed
      {"far too long\n", false, 4, "the answer is too long"},
  };
  for (const auto& c : cases) {
    // Each case gets its own connection, so bytes left unread by one cannot reach the next.
    auto sender = connect_abstract(name);
    ASSERT_TRUE(sender);
    auto receiver = accept_within(*listener, 5s);
    ASSERT_TRUE(receiver && receiver->has_value());
    ASSERT_TRUE(write_all(*sender, c.sent));
    if (c.close_after) sender->reset();
    // The first two cases wait out the full 100 ms. The last has 12 characters before its line end
    // against a limit of 4, so it fails on length and not on time.
    auto line = read_line_within(**receiver, c.max_bytes, 100ms);
    ASSERT_FALSE(line) << c.sent;
    EXPECT_EQ(line.error(), c.error) << c.sent;
  }
}

TEST(LocalSocket, ShuttingTheListenerDownEndsAWaitForAConnection) {
  auto listener = listen_abstract(socket_name("shutdown"));
  ASSERT_TRUE(listener) << listener.error();
  // Written by the waiting thread and read by this one, hence atomic; it stays 0 until that thread
  // has stored its id.
  std::atomic<pid_t> waiter = 0;
  auto waiting = std::async(std::launch::async, [&] {
    waiter = test::this_thread_id();
    return accept_within(*listener, 24h);
  });
  // The shutdown must come while the wait is on, not before it starts.
  ASSERT_TRUE(test::waits_in_poll(waiter, 60s)) << "the wait for a connection never began";
  // Shutting down wakes the poll but leaves the descriptor open, so the other thread never holds a
  // number that was closed or reused.
  ASSERT_EQ(::shutdown(listener->get(), SHUT_RDWR), 0);
  // Without the wake-up this wait would last a day; the bound only keeps a fault from
  // hanging the suite.
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  const auto ended = waiting.get();
  // An error and an empty result are both accepted as the end of the wait; only a connection would
  // be wrong, since nobody connected.
  EXPECT_TRUE(!ended || !ended->has_value());
}

} // namespace
} // namespace vhm
