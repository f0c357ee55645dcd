#pragma once
// Thin wrappers over the operating system. Every failure is a value holding the
// system's error text: "<description> (os error <errno>)".

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace vhm {

namespace fs = std::filesystem;

// A move-only owner of a file descriptor.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor, empty afterwards either way; a delayed write error shows only here.
  [[nodiscard]] Status close();
  void reset() { (void)close(); }

private:
  int fd_ = -1;
};

// Bytes of a file or a download, in a std::string for cheap comparison and slicing.
using Bytes = std::string;

// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int errnum);
[[nodiscard]] std::string os_error_text(const std::error_code& error);
[[nodiscard]] std::string last_os_error(); // of the current errno
[[nodiscard]] inline std::unexpected<std::string> os_failure(int errnum) {
  return std::unexpected(os_error_text(errnum));
}
// Nothing when the system call succeeded, else the text of the current errno.
[[nodiscard]] inline Status os_status(bool succeeded) {
  return succeeded ? Status() : std::unexpected(last_os_error());
}
// Repeats a call that gives -1 and sets errno for as long as a signal cuts it short.
template <class Call>
auto retrying(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// The environment variable's value, or nothing when it is not set.
[[nodiscard]] std::optional<std::string> env_var(const char* name);

// Opens the file close-on-exec (flags as for open(2)), retrying when a signal cuts in.
[[nodiscard]] Result<UniqueFd> open_file(const fs::path& path, int flags, mode_t mode = 0);
// Gives take() everything the descriptor gives until its end, piece by piece, and stops at
// the first failure.
[[nodiscard]] Status read_in_pieces(const UniqueFd& fd,
                                    const std::function<Status(std::string_view)>& take);
// Writes all of the bytes, however many calls that takes.
[[nodiscard]] Status write_all(const UniqueFd& fd, std::string_view bytes);
[[nodiscard]] Status write_all(int fd, std::string_view bytes); // such as standard output
// What one read of the descriptor gives (at most max_bytes), waiting for it if need be;
// empty once the writing end is closed and all is read.
[[nodiscard]] Result<Bytes> read_some(const UniqueFd& fd, std::size_t max_bytes);
// A pipe, both ends close-on-exec: the read end first.
[[nodiscard]] Result<std::pair<UniqueFd, UniqueFd>> make_pipe();
// Waits until the descriptor has something to read, or its end; false when time ran out.
[[nodiscard]] Result<bool> wait_readable(const UniqueFd& fd,
                                         std::chrono::steady_clock::time_point deadline);
// Makes reads from the descriptor give what is there instead of waiting for more.
[[nodiscard]] Status set_nonblocking(const UniqueFd& fd);
// Appends what a non-blocking descriptor holds now to into, up to max_bytes + 1 bytes (so
// that a caller can tell an oversized input); true once the writing end is closed and read.
[[nodiscard]] Result<bool> read_available(const UniqueFd& fd, Bytes& into, std::size_t max_bytes);

// Opens a regular file for reading (following links) without ever waiting; a named pipe,
// a device, a socket or a folder at the path is refused.
[[nodiscard]] Result<UniqueFd> open_regular_file(const fs::path& path);
// At most max_bytes + 1 bytes of a regular file (open_regular_file): longer than max_bytes
// means "bigger than the cap". Anything another program could have put there is read so.
[[nodiscard]] Result<Bytes> read_file_capped(const fs::path& path, std::size_t max_bytes);
// The whole regular file when it holds at most max_bytes; a bigger one fails with the
// system's text for "File too large".
[[nodiscard]] Result<Bytes> read_file_within(const fs::path& path, std::size_t max_bytes);
// The last max_bytes bytes of a regular file (all of a shorter one): the end of a log
// that may have grown long.
[[nodiscard]] Result<Bytes> read_file_tail(const fs::path& path, std::size_t max_bytes);
// The whole regular file, for files only this program writes (and for tests).
[[nodiscard]] Result<Bytes> read_file(const fs::path& path);
// Creates the file or replaces its content in place (mode before umask); fails rather than
// wait on a named pipe that nobody reads.
[[nodiscard]] Status write_file(const fs::path& path, std::string_view bytes, mode_t mode = 0666);
// Flushes the folder's entries (a rename in it, say) to the disk.
[[nodiscard]] Status sync_folder(const fs::path& folder);

struct ReplaceOptions {
  std::optional<mode_t> mode;       // the new file's whatever the umask; unset, 0666 before it
  std::string_view suffix = ".new"; // added to the file name for the temporary beside it
};
// Replaces the file as one step: a WriteBatch of this one file.
[[nodiscard]] Status replace_file(const fs::path& path, std::string_view bytes,
                                  const ReplaceOptions& options = {});
// The same with the bytes of another file, copied in pieces.
[[nodiscard]] Status replace_file_by_copy(const fs::path& path, const fs::path& from,
                                          const ReplaceOptions& options = {});
// replace_file only when the file does not already hold exactly the bytes, so that a right
// file needs no write, also on a full disk. True when it wrote; an unreadable file differs.
[[nodiscard]] Result<bool> write_if_different(const fs::path& path, std::string_view bytes,
                                              const ReplaceOptions& options = {});

// How a failed commit words its error: the system's text alone, or after the name of the
// file or folder it met ("GAME.EXE: No space left on device (os error 28)").
enum class Naming { Plain, File };

// Files written together and made lasting with one flush each and one per folder. stage()
// writes a new file under a temporary name beside its target (the options' suffix) and
// starts its data on the way to the disk; commit() waits until every staged file is on the
// disk, only then renames each over its target, then flushes each folder once. After a
// crash or a power cut every target is the old file or the new one, never an empty or
// partial one. A file or link an earlier try left at a temporary name is written anew; a
// folder there fails the stage. A batch dropped uncommitted, or whose commit failed,
// removes its temporary files; a file created at its own name stays. Each target is
// staged at most once.
class WriteBatch {
public:
  ~WriteBatch();

  [[nodiscard]] Status stage(const fs::path& path, std::string_view bytes,
                             const ReplaceOptions& options = {});
  [[nodiscard]] Status stage_copy(const fs::path& path, const fs::path& from,
                                  const ReplaceOptions& options = {});
  // stage() only when the file does not already hold exactly the bytes; true when it staged.
  [[nodiscard]] Result<bool> stage_if_different(const fs::path& path, std::string_view bytes,
                                                const ReplaceOptions& options = {});
  // Writes a new file at its own name, never through a link there: for a folder that is
  // itself renamed into place once whole. commit() flushes it and its folder, renames nothing.
  [[nodiscard]] Status create(const fs::path& path, std::string_view bytes, mode_t mode);
  // Has commit() flush the folder too (one that gains subfolders or links, say).
  void flush_folder(const fs::path& folder);
  [[nodiscard]] Status commit(Naming naming = Naming::File);

private:
  struct Staged {
    fs::path path;
    fs::path temporary; // empty once renamed, or for a file created at its own name
    UniqueFd fd;
  };
  void discard(); // removes the temporary files not renamed yet, forgets everything
  template <class Fill>
  Status add(const fs::path& path, fs::path temporary, std::optional<mode_t> mode, Fill fill);

  std::vector<Staged> staged_;
  std::set<fs::path> folders_;
};

// Creates the folder and every missing parent with mode 0777 before the umask.
[[nodiscard]] Status create_dirs(const fs::path& path);
// Removes a folder with everything in it, or a single link or file; links are never followed.
[[nodiscard]] Status remove_tree(const fs::path& path);
// Removes one file or symbolic link.
[[nodiscard]] Status remove_file(const fs::path& path);
// Makes path a symbolic link to target as one step (made beside it, renamed over it), in
// place of the file or link there; a folder there makes it fail.
[[nodiscard]] Status replace_symlink(const fs::path& path, const fs::path& target);
[[nodiscard]] Status rename_path(const fs::path& from, const fs::path& to);
// Swaps two existing paths as one step, so that neither name is ever without an entry; some
// network and FUSE file systems cannot ("Invalid argument").
[[nodiscard]] Status exchange_paths(const fs::path& first, const fs::path& second);
// A file system that stores no permission bits (its chmod is not implemented) leaves the
// path as it is, and that is no failure.
[[nodiscard]] Status set_mode(const fs::path& path, mode_t mode);
// All symbolic links, "." and ".." resolved; the path must exist.
[[nodiscard]] Result<fs::path> resolve_path(const fs::path& path);
// The path of the running executable.
[[nodiscard]] Result<fs::path> current_exe();
// The file system the path lies on (the nearest folder of it that exists), as the mount
// table names it: its type and where it is mounted ("fuse.fusefat at /media/stick"); "an
// unknown file system" when the table says nothing of it.
[[nodiscard]] std::string file_system_of(const fs::path& path);
// Whether the path's file system (that of its nearest folder that exists) lets no program
// on it start: mounted noexec.
[[nodiscard]] bool on_noexec_mount(const fs::path& path);

// File type queries that follow links and treat any error as "no".
[[nodiscard]] bool is_file(const fs::path& path);
[[nodiscard]] bool is_dir(const fs::path& path);
// True when nothing (not even a dangling link) is at the path.
[[nodiscard]] bool path_absent(const fs::path& path);
// Gives the memory that the heap holds free back to the system. The C library keeps what a
// finished job freed for later allocations, which a window that waits for input never makes.
void release_free_memory();
// Replaces every occurrence of "{}" in turn by the arguments.
[[nodiscard]] std::string fill(std::string_view pattern,
                               std::initializer_list<std::string_view> values);

} // namespace vhm
