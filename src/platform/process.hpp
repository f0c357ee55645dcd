#pragma once
// Starting child processes and asking, without blocking, whether they have ended; running a
// program to its end under a time limit, or in place of this process.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/os.hpp"

namespace vhm {

// Where a standard stream of a child goes.
struct Stdio {
  enum class Kind { Inherit, Null, File } kind = Kind::Inherit;
  int fd = -1; // for Kind::File: duplicated into the child, the caller keeps its own

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, -1}; }
  static Stdio file(int fd) { return {Kind::File, fd}; }
};

// What becomes of a child when this process dies first.
enum class ParentDeath { ChildLives, ChildKilled };

struct SpawnOptions {
  // Looked up on PATH when it holds no "/".
  fs::path program;
  std::vector<std::string> args;
  std::optional<fs::path> working_dir;
  Stdio in, out, err;
  // The name the program is given as its own (argv[0]); the program as given when unset.
  std::optional<std::string> name;
  // ChildKilled: the system kills the child with SIGKILL when this process ends first, a
  // kill that cannot be caught included (not for spawn_detached).
  ParentDeath parent_death = ParentDeath::ChildLives;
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

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Nothing while the process runs; its wait status once it has ended.
  [[nodiscard]] Result<std::optional<int>> try_wait();
  // Blocks until the process ends and gives its wait status.
  [[nodiscard]] Result<int> wait();

private:
  pid_t pid_ = -1;
};

// Starts the program. An error is the system's text, also when the program cannot be
// executed (the child reports that back before the call returns).
[[nodiscard]] Result<Child> spawn_process(const SpawnOptions& options);
// The same for a program that is never waited for: init, or the nearest subreaper, reaps
// it, so it leaves no zombie behind.
[[nodiscard]] Status spawn_detached(const SpawnOptions& options);

// What a program wrote to its standard output, and how it ended.
struct Finished {
  std::string output;
  // Its wait status; nothing when it was killed for running past the time limit.
  std::optional<int> status;
};
// Runs the program to its end with at most max_output bytes of its standard output read
// into the result (options.out is not used), the rest dropped. A program still running or
// holding its output open when the limit has passed is killed. Errors as spawn_process.
[[nodiscard]] Result<Finished> run_with_limit(SpawnOptions options, std::chrono::milliseconds limit,
                                              std::size_t max_output);

// Runs the program in place of this process; returns only when that fails, with the
// system's text.
[[nodiscard]] std::string exec_in_place(const SpawnOptions& options);

// A file in memory only, holding the bytes, which the programs this process starts or
// becomes inherit (unlike every other descriptor here): they can open it as /dev/fd/N.
[[nodiscard]] Result<UniqueFd> inherited_memory_file(const char* name, std::string_view bytes);

// Whether the path is a regular file (links followed) that this process may execute.
[[nodiscard]] bool is_executable_file(const fs::path& path);
// The first executable file of that name in the folders of PATH; an empty entry (the
// current folder) is not looked in. The file `except` names (links resolved) is passed over.
[[nodiscard]] std::optional<fs::path> find_on_path(std::string_view name,
                                                   const fs::path& except = {});

} // namespace vhm
