#pragma once
// Waits until a thread of this process sits in a system call that waits, as the kernel
// shows it: a test that stops or wakes a wait then knows the wait has begun, however slow
// the machine is.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace vhm::test {

// The calling thread's id, as /proc/self/task names it.
inline pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The number of the system call the thread is blocked in; nothing while it runs on a
// processor, or when it has ended.
inline std::optional<long> blocked_in(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string first;
  if (!(in >> first) || first == "running") return std::nullopt;
  try {
    return std::stol(first);
  } catch (...) {
    return std::nullopt;
  }
}

// True once the thread whose id is given (0 until the thread has said it) is seen blocked
// in poll, which every wait for a socket here is made of; false when the limit passed
// first.
inline bool waits_in_poll(const std::atomic<pid_t>& thread, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const pid_t id = thread.load(); id != 0)
      if (const auto call = blocked_in(id); call == SYS_poll || call == SYS_ppoll) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

} // namespace vhm::test
