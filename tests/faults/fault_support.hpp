#pragma once
// What the fault tests share: running tests/faults/fault_driver with fault_shim preloaded
// and the fault at a chosen file operation (support/small_disk.hpp has a disk that really
// fills up).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vhm::test {

namespace fs = std::filesystem;

enum class Fault { Kill, DiskFull };

struct DriverRun {
  bool killed = false;
  int exit_code = -1;
  std::string message; // standard error
};

inline constexpr std::string_view NO_SPACE = "No space left on device (os error 28)";

// Runs fault_driver with the shim preloaded and the fault at operation `at` (0: none).
inline DriverRun run_driver(const std::vector<std::string>& args, long at, Fault fault,
                            const fs::path& scratch) {
  const fs::path err_path = scratch / "driver.err";
  const fs::path count_path = scratch / "driver.count";
  DriverRun run;
  {
    UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const std::string at_text = std::to_string(at);
    // A sanitizer runtime must come first among the libraries; here the shim does, and
    // it only passes calls on.
    const std::string asan =
        std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
        ":verify_asan_link_order=0";
    const ScopedEnv preload("LD_PRELOAD", VHM_FAULT_SHIM);
    const ScopedEnv fault_at("VHM_FAULT_AT", at_text.c_str());
    const ScopedEnv mode("VHM_FAULT_MODE", fault == Fault::Kill ? "kill" : "enospc");
    const ScopedEnv count("VHM_FAULT_COUNT", count_path.c_str());
    const ScopedEnv asan_options("ASAN_OPTIONS", asan.c_str());
    auto child = spawn_process({.program = VHM_FAULT_DRIVER,
                                .args = args,
                                .in = Stdio::null(),
                                .out = Stdio::null(),
                                .err = Stdio::file(err.get())});
    if (!child) {
      ADD_FAILURE() << child.error();
      return run;
    }
    const auto status = child->wait();
    if (!status) {
      ADD_FAILURE() << status.error();
      return run;
    }
    run.killed = WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
    run.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  run.message = read_file(err_path).value_or("");
  if (!run.message.empty() && run.message.back() == '\n') run.message.pop_back();
  return run;
}

// How many file operations the driver makes when nothing fails.
inline long count_operations(const std::vector<std::string>& args, const fs::path& scratch) {
  const DriverRun run = run_driver(args, 0, Fault::Kill, scratch);
  EXPECT_EQ(run.exit_code, 0) << run.message;
  const auto text = read_file(scratch / "driver.count");
  return text ? std::stol(*text) : 0;
}

inline void copy_tree(const fs::path& from, const fs::path& to) {
  (void)remove_tree(to);
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  ASSERT_FALSE(error) << error.message();
}

inline std::optional<Settings> settings_on_disk(const fs::path& data_dir) {
  const auto bytes = read_file(data_dir / "settings.json");
  if (!bytes) return std::nullopt;
  return parse_settings(*bytes);
}

// The names in a folder that end in `suffix` (files left half-written, say).
inline std::vector<std::string> names_ending_in(const fs::path& folder, std::string_view suffix) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(suffix)) found.push_back(name);
  }
  return found;
}

} // namespace vhm::test
