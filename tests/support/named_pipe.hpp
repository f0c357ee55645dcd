#pragma once
// A named pipe that nothing writes to, put where the launcher expects a file, to show that
// reading or writing there never waits.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace vhm::test {

class NamedPipe {
public:
  explicit NamedPipe(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0)
      ADD_FAILURE() << "mkfifo " << path_ << ": " << std::strerror(errno);
  }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  // Runs the operation; should it still run after a few seconds, which only waiting on the
  // pipe explains, keeps a reading end open (drained) and opens and closes a writing end
  // now and then, so that a reader or writer blocked on the pipe wakes and the test goes
  // on. True when the operation was still running then.
  template <class Operation>
  bool waits_on_it(Operation operation) const {
    std::atomic<bool> done = false;
    bool waited = false;
    std::thread watcher([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done) return;
      waited = true;
      const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      char sink[4096];
      while (!done) {
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        while (reader >= 0 && ::read(reader, sink, sizeof sink) > 0) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (reader >= 0) ::close(reader);
    });
    operation();
    done = true;
    watcher.join();
    return waited;
  }

private:
  std::filesystem::path path_;
};

} // namespace vhm::test
