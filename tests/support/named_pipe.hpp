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
#include <fstream>
#include <optional>
#include <string>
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

  // Runs the operation; should some thread of this process block on the pipe (the kernel
  // names the wait of a FIFO's open, read or write), keeps a reading end open (drained) and
  // opens and closes a writing end now and then, so that a reader or writer blocked on the
  // pipe wakes and the test goes on. Where the kernel does not name waits, an operation
  // still running after a few seconds counts as waiting; a minute is the bound either way.
  // True when the operation was seen waiting so.
  template <class Operation>
  bool waits_on_it(Operation operation) const {
    std::atomic<bool> done = false;
    bool waited = false;
    std::thread watcher([&] {
      const auto started = std::chrono::steady_clock::now();
      while (!done) {
        const auto waits = pipe_waits();
        const auto taken = std::chrono::steady_clock::now() - started;
        if (waits.value_or(false) || (!waits && taken > std::chrono::seconds(3)) ||
            taken > std::chrono::minutes(1))
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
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
  // Whether a thread of this process waits on a FIFO, as the kernel names its wait;
  // nothing where the kernel does not name waits.
  static std::optional<bool> pipe_waits() {
    bool named = false;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      std::ifstream in(task.path() / "wchan");
      std::string wait;
      std::getline(in, wait);
      if (wait == "wait_for_partner" || wait == "pipe_read" || wait == "pipe_write" ||
          wait == "pipe_wait_readable" || wait == "pipe_wait_writable")
        return true;
      // A thread that runs shows "0"; one that sleeps shows the name of its wait.
      if (!wait.empty() && wait != "0") named = true;
    }
    if (!named) return std::nullopt;
    return false;
  }

  std::filesystem::path path_;
};

} // namespace vhm::test
