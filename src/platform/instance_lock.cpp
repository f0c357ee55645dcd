/*
 * Settles which process owns a folder and lets others reach the owner. The lock belongs to an open
 * descriptor, so whoever gets the UniqueFd has to keep it for as long as it wants to be the owner.
 * listen_abstract and connect_abstract meet because both build their address from the name through
 * abstract_address; accepted connections then go to peer_uid and read_line_within. A lock held
 * elsewhere and a wait without a visitor are successes holding an empty optional, while errors are
 * text.
 */
#include "platform/instance_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "platform/os.hpp"

namespace vhm {

namespace {

// The address of an abstract name: a leading zero byte, then the name without an ending
// zero, its length telling where it ends.
Result<std::pair<sockaddr_un, socklen_t>> abstract_address(std::string_view name) {
  sockaddr_un address{.sun_family = AF_UNIX};
  // One byte of sun_path goes to the leading zero: of Linux's 108 bytes a name may take 107.
  if (name.size() + 1 > sizeof address.sun_path)
    return std::unexpected(std::string("the socket name is too long"));
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length must stop at the name's end, as the kernel counts further zero bytes as part of an
  // abstract name. For five characters it is 2 + 1 + 5 = 8.
  return std::pair{address,
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

} // namespace

Result<std::optional<UniqueFd>> try_lock_file(const fs::path& path) {
  auto opened = open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
  // A read-only folder that already has the file: a lock needs no write access.
  if (!opened) {
    auto read_only = open_file(path, O_RDONLY | O_NOFOLLOW);
    struct stat info {};
    // A folder refuses O_RDWR but opens read-only, so the type is checked here. The error reported
    // stays that of the first open.
    if (!read_only || ::fstat(read_only->get(), &info) != 0 || !S_ISREG(info.st_mode))
      return std::unexpected(opened.error());
    opened = std::move(read_only);
  }
  if (retrying([&] { return ::flock(opened->get(), LOCK_EX | LOCK_NB); }) == 0)
    return std::optional(std::move(*opened));
  // This also happens when the same process holds the lock through another open of the file.
  if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
  return std::unexpected(last_os_error());
}

Result<std::string> file_identity(const UniqueFd& fd) {
  struct stat info {};
  VHM_TRY(os_status(::fstat(fd.get(), &info) == 0));
  return std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino);
}

Result<UniqueFd> listen_abstract(std::string_view name) {
  const auto [address, length] = VHM_TRY(abstract_address(name));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  VHM_TRY(os_status(fd.valid() &&
                    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                    ::listen(fd.get(), 8) == 0));
  return fd;
}

Result<UniqueFd> connect_abstract(std::string_view name) {
  const auto [address, length] = VHM_TRY(abstract_address(name));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  VHM_TRY(os_status(fd.valid() && retrying([&] { return ::connect(fd.get(), at, length); }) == 0));
  return fd;
}

Result<std::optional<UniqueFd>> accept_within(const UniqueFd& listener,
                                              std::chrono::milliseconds timeout) {
  if (!VHM_TRY(wait_readable(listener, std::chrono::steady_clock::now() + timeout)))
    return std::optional<UniqueFd>();
  // On Linux the new socket does not inherit the listener's non-blocking mode, so it blocks.
  UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  // The one who knocked went away again, or a signal cut in: nobody to serve now.
  if (!fd.valid() &&
      (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR))
    return std::optional<UniqueFd>();
  VHM_TRY(os_status(fd.valid()));
  return std::optional(std::move(fd));
}

// The kernel supplies these credentials; nothing the other end writes to the socket changes them.
Result<uid_t> peer_uid(const UniqueFd& socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  VHM_TRY(os_status(::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0));
  return credentials.uid;
}

Result<std::string> read_line_within(const UniqueFd& socket, std::size_t max_bytes,
                                     std::chrono::milliseconds timeout) {
  // One deadline covers the whole line, so bytes that trickle in do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  // A line of exactly max_bytes still gets its line end read: with 3, "abc\n" is returned, while
  // "abcd" makes the size 4 and ends the loop.
  while (line.size() <= max_bytes) {
    if (!VHM_TRY(wait_readable(socket, deadline))) return std::unexpected(std::string("no answer"));
    char byte;
    // Reading single bytes leaves what follows the line end in the socket. MSG_DONTWAIT keeps a
    // blocking socket from waiting past the deadline.
    const ssize_t got = ::recv(socket.get(), &byte, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return std::unexpected(last_os_error());
    if (got == 0) return std::unexpected(std::string("no answer"));
    if (byte == '\n') return line;
    line += byte;
  }
  return std::unexpected(std::string("the answer is too long"));
}

} // namespace vhm
