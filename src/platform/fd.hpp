#pragma once
// A move-only owner of a file descriptor.

#include <unistd.h>
#include <utility>

#include "platform/result.hpp"

namespace vhm {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing (the descriptor now belongs to someone else).
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor and says whether the system reported a failure (a delayed write
  // error shows only here); the owner is empty afterwards either way.
  [[nodiscard]] Status close();
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

} // namespace vhm
