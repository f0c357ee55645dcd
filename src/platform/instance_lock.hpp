#pragma once
// One owner of a folder at a time: an advisory lock on a file, and a local socket through
// which a later process can reach the owner.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/os.hpp"

namespace vhm {

// Takes an exclusive flock(2) on the file, creating it (mode 0666 before umask) when it is
// missing. The lock lasts while the descriptor is open in this process (not in its
// children), and the system drops it however the process ends, so a kill leaves nothing
// stale. Nothing when another open description holds the lock; the system's text when the
// file cannot be opened or locked.
[[nodiscard]] Result<std::optional<UniqueFd>> try_lock_file(const fs::path& path);

// The device and inode of an open file, as text: a name that does not depend on the path.
[[nodiscard]] Result<std::string> file_identity(const UniqueFd& fd);

// A listening stream socket (close-on-exec, non-blocking) bound to the name in the
// abstract namespace, which has no file to leave behind and goes with the process.
[[nodiscard]] Result<UniqueFd> listen_abstract(std::string_view name);
// A connection to the socket bound to the name, blocking and close-on-exec.
[[nodiscard]] Result<UniqueFd> connect_abstract(std::string_view name);
// Waits at most timeout for a connection on the listening socket; nothing when none came.
[[nodiscard]] Result<std::optional<UniqueFd>> accept_within(const UniqueFd& listener,
                                                            std::chrono::milliseconds timeout);
// The user id of the process at the other end of a connected local socket.
[[nodiscard]] Result<uid_t> peer_uid(const UniqueFd& socket);
// One line of at most max_bytes from the socket, without its line end, waiting at most
// timeout for all of it; "no answer" when time ran out or the other end closed first.
[[nodiscard]] Result<std::string> read_line_within(const UniqueFd& socket, std::size_t max_bytes,
                                                   std::chrono::milliseconds timeout);

} // namespace vhm
