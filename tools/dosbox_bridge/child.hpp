#pragma once
// Starting the emulator and the programs the bridge asks about.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vhm::bridge {

// Writes "dosbox bridge: TEXT" and a line end to standard error; gives 1, the status for a
// failed start.
int fail(const std::string& text);

// What a short-lived program said on its standard output (at most 64 KiB of it), and how it
// ended. A program still running at the deadline is killed and counts as failed.
struct Answer {
  bool succeeded = false; // exited by itself with status 0
  std::string output;
  // Why it failed, for the log: "no answer within 5 s", "exit status 1", "killed by signal 11".
  std::string failure;
};
[[nodiscard]] Answer ask(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit);

// Runs the emulator as our child and ends as it does: its exit status becomes ours, a
// signal that ends it ends us alike, and the signals that stop a program (TERM, HUP, INT,
// QUIT) sent to us go on to it. It dies with us if we are killed outright. With
// watch_fatal_line, its output passes through us and a line starting "Exit to error:"
// makes a clean exit a failure, as DOSBox 0.74 reports fatal start-up errors that way;
// without, it writes to our output itself. Never returns: the bridge ends here.
[[noreturn]] void run_as_child(const std::filesystem::path& program,
                               const std::vector<std::string>& argv, bool watch_fatal_line);

} // namespace vhm::bridge
