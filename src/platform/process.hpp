#pragma once
// Starting child processes and asking, without blocking, whether they have ended.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/fd.hpp"
#include "platform/result.hpp"

namespace vhm {

// Where a standard stream of a child goes.
struct Stdio {
  enum class Kind { Inherit, Null, File } kind = Kind::Inherit;
  int fd = -1; // for Kind::File: duplicated into the child, the caller keeps its own

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, -1}; }
  static Stdio file(int fd) { return {Kind::File, fd}; }
};

struct SpawnOptions {
  // Looked up on PATH when it holds no "/".
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  Stdio in = Stdio::inherit();
  Stdio out = Stdio::inherit();
  Stdio err = Stdio::inherit();
};

// A started child. Dropping it neither waits for nor stops the process.
class Child {
public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Nothing while the process runs; its wait status once it has ended.
  [[nodiscard]] Result<std::optional<int>> try_wait();
  // Blocks until the process ends and gives its wait status.
  [[nodiscard]] Result<int> wait();

private:
  pid_t pid_ = -1;
};

// Starts the program. An error is the system's error text (also when the program
// cannot be executed, which the child reports back before the call returns).
[[nodiscard]] Result<Child> spawn_process(const SpawnOptions& options);

// Starts a program that is never waited for: it is not a child of this process (init, or
// the nearest subreaper, reaps it), so it leaves no zombie behind. An error is the system's
// error text, also when the program cannot be executed.
[[nodiscard]] Status spawn_detached(const SpawnOptions& options);

} // namespace vhm
