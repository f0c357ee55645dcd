#pragma once
// Which launcher runs on a data folder: a newer installed copy takes over from an older
// program; then the first launcher holds the folder's lock for its whole life, and a later
// one asks it to show its window rather than open a second window on the same files.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/os.hpp"

namespace vhm {

// Starts the installed copy with args when it is another file than the running program
// and the settings record a newer launcher version than this one. True when it started
// (the caller then exits); any failure on the way gives false and a normal start.
[[nodiscard]] bool hand_off_to_installed(const std::filesystem::path& data_dir,
                                         const std::vector<std::string>& args);

enum class Claim {
  // This process holds the data folder (or the folder cannot be locked at all, and it goes
  // on as if it were alone).
  Own,
  // Another launcher holds it and was asked to show its window.
  OtherShown,
  // Another launcher holds it but did not answer.
  OtherNotReached,
};

// Takes the lock of the data folder, creating the folder for its lock file, before anything
// else is written there. When another launcher holds it, asks that one to show its window
// and writes nothing.
[[nodiscard]] Claim claim_data_folder(const std::filesystem::path& data_dir);

// Answers, from a thread of its own, each request of another launcher to show this one's
// window, calling on_request for it; a request made before waits until then. Called once
// the window is made: a thread started earlier would slow the toolkit's start (the C
// library locks every character read from then on, and the X input method reads its table
// of half a megabyte a character at a time). Nothing comes unless claim_data_folder gave
// Own with a lock.
void serve_show_requests(std::function<void()> on_request);

// The name of the socket a holder of the lock file takes requests on: it belongs to the
// lock file as the system knows it, so that two spellings of the same folder (a link, a
// relative path) meet, and to the user. Empty when the file cannot be told.
[[nodiscard]] std::string show_socket_name(const UniqueFd& lock);

// Lets the lock and the requests go before this process hands over to another launcher
// that is to take the data folder. Without a lock held nothing happens.
void release_data_folder();

// What a second launcher tells the player when the first one could not be reached.
[[nodiscard]] std::string already_open_text(const std::filesystem::path& data_dir);

} // namespace vhm
