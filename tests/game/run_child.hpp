#pragma once
// Running a program for a test: its output in files, a deadline, a kill when it is missed.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm::test {

// Waits for the child until the deadline; a child still running then is killed, and the
// test fails. Gives the wait status.
inline int wait_with_deadline(Child& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto status = child.try_wait();
    if (!status) {
      ADD_FAILURE() << status.error();
      return -1;
    }
    if (status->has_value()) return **status;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "process " << child.pid() << " still running after " << limit.count()
                    << " ms: killed";
      ::kill(child.pid(), SIGKILL);
      return child.wait().value_or(-1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct RunResult {
  int status = -1; // wait status
  std::string out;
  std::string err;
};

// Runs the program with standard input from the null device, its two output streams in
// files of the folder, and waits at most the limit.
inline RunResult run_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& folder,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto out_path = folder / "run.out";
  const auto err_path = folder / "run.err";
  UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  RunResult result;
  auto child = spawn_process({.program = program,
                              .args = args,
                              .in = Stdio::null(),
                              .out = Stdio::file(out.get()),
                              .err = Stdio::file(err.get())});
  if (!child) {
    ADD_FAILURE() << child.error();
    return result;
  }
  result.status = wait_with_deadline(*child, limit);
  result.out = read_file(out_path).value_or("");
  result.err = read_file(err_path).value_or("");
  return result;
}

} // namespace vhm::test
