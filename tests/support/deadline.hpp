#pragma once
// The bound of a wait that polls for a state: a minute by default, far beyond what any such
// wait takes on a loaded machine, and there only to end a test that a fault would hang.

#include <chrono>
#include <thread>

namespace vhm::test {

class Deadline {
public:
  explicit Deadline(std::chrono::milliseconds limit = std::chrono::minutes(1))
      : end_(std::chrono::steady_clock::now() + limit) {}

  [[nodiscard]] bool passed() const { return std::chrono::steady_clock::now() >= end_; }

private:
  std::chrono::steady_clock::time_point end_;
};

// True once the condition holds, looked at every 10 ms; false when the limit passed first.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  const Deadline deadline(limit);
  while (!condition()) {
    if (deadline.passed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace vhm::test
