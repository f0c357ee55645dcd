#pragma once
// Thin wrappers over the operating system. Every failure is a value holding the
// system's error text: "<description> (os error <errno>)".

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "platform/result.hpp"

namespace vhm {

namespace fs = std::filesystem;

// Bytes of a file or a download. Kept in a std::string for cheap comparison and slicing.
using Bytes = std::string;

// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int errnum);
[[nodiscard]] std::string os_error_text(const std::error_code& error);
// The same for the current errno.
[[nodiscard]] std::string last_os_error();
[[nodiscard]] inline std::unexpected<std::string> os_failure(int errnum) {
  return std::unexpected(os_error_text(errnum));
}
// Nothing when the system call succeeded, else the text of the current errno.
[[nodiscard]] inline Status os_status(bool succeeded) {
  if (!succeeded) return std::unexpected(last_os_error());
  return {};
}
// Makes the call (one that gives -1 and sets errno on failure) again for as long as a
// signal cuts it short; gives the last result.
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
// the first failure of either.
[[nodiscard]] Status read_in_pieces(const UniqueFd& fd,
                                    const std::function<Status(std::string_view)>& take);
// Writes all of the bytes, however many calls that takes.
[[nodiscard]] Status write_all(const UniqueFd& fd, std::string_view bytes);
// The same for a descriptor this process does not own, such as its standard output.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);
// What one read of the descriptor gives (at most max_bytes), waiting for it if need be;
// empty once the writing end is closed and all is read.
[[nodiscard]] Result<Bytes> read_some(const UniqueFd& fd, std::size_t max_bytes);
// A pipe, both ends close-on-exec: the read end first.
[[nodiscard]] Result<std::pair<UniqueFd, UniqueFd>> make_pipe();
// Makes reads from the descriptor give what is there instead of waiting for more.
[[nodiscard]] Status set_nonblocking(const UniqueFd& fd);
// Appends what a non-blocking descriptor holds now to into, which grows to at most
// max_bytes + 1 bytes, so that a caller can tell an oversized input without holding it;
// true once the writing end is closed and all is read.
[[nodiscard]] Result<bool> read_available(const UniqueFd& fd, Bytes& into, std::size_t max_bytes);

// Opens a regular file for reading (following links) without ever waiting: a named pipe,
// a device or a socket at the path is refused with a text naming what it is, a folder
// with the system's text.
[[nodiscard]] Result<UniqueFd> open_regular_file(const fs::path& path);
// At most max_bytes + 1 bytes of a regular file (open_regular_file), so that a caller can
// tell an oversized file without holding it: a result longer than max_bytes means "bigger
// than the cap". Anything another program could have put at the path is read this way.
[[nodiscard]] Result<Bytes> read_file_capped(const fs::path& path, std::size_t max_bytes);
// The whole regular file when it holds at most max_bytes; a bigger one fails with the
// system's text for "File too large", having been read no further than one byte past.
[[nodiscard]] Result<Bytes> read_file_within(const fs::path& path, std::size_t max_bytes);
// The whole regular file, for files only this program writes (and for tests).
[[nodiscard]] Result<Bytes> read_file(const fs::path& path);
// Creates the file or replaces its whole content in place (mode before umask). A named
// pipe at the path that nobody reads makes it fail instead of wait.
[[nodiscard]] Status write_file(const fs::path& path, std::string_view bytes, mode_t mode = 0666);
// Flushes the folder's entries (a rename in it, say) to the disk.
[[nodiscard]] Status sync_folder(const fs::path& folder);

struct ReplaceOptions {
  // The mode given to the new file whatever the umask; unset, it is made 0666 before umask.
  std::optional<mode_t> mode;
  // Added to the file name for the temporary file beside it.
  std::string_view suffix = ".new";
};
// Replaces the file as one step: a WriteBatch of this one file. A crash, a power cut or a
// full disk part way through leaves the old file whole or the new one, never an empty one.
[[nodiscard]] Status replace_file(const fs::path& path, std::string_view bytes,
                                  const ReplaceOptions& options = {});
// The same with the bytes of another file, copied in pieces.
[[nodiscard]] Status replace_file_by_copy(const fs::path& path, const fs::path& from,
                                          const ReplaceOptions& options = {});
// Replaces the file (replace_file) only when it does not already hold exactly the bytes, so
// that a file that is right needs no write at all, also on a disk that takes none. True
// when it wrote; a file that cannot be read counts as different.
[[nodiscard]] Result<bool> write_if_different(const fs::path& path, std::string_view bytes,
                                              const ReplaceOptions& options = {});

// How a failed commit words its error: the system's text alone, or after the name of the
// file or folder it met ("GAME.EXE: No space left on device (os error 28)").
enum class Naming { Plain, File };

// Files written together and made lasting with one flush each and one per folder. stage()
// writes a new file under a temporary name beside its target (the options' suffix) and
// sets its data on the way to the disk; commit() waits until every staged file is on the
// disk, only then renames each over its target, and then flushes each folder once. After
// a crash or a power cut every target is whole, the old file or the new one, never an empty
// or partial one. Whatever file or link an earlier try left at a temporary name is removed
// and written anew; a folder there is never removed and fails the stage with the system's
// text. A batch dropped uncommitted, or whose commit failed, removes the temporary files
// it made; a file created at its own name stays. Each target is staged at most once.
class WriteBatch {
public:
  WriteBatch() = default;
  WriteBatch(WriteBatch&&) = default;
  WriteBatch& operator=(WriteBatch&&) = delete;
  ~WriteBatch();

  [[nodiscard]] Status stage(const fs::path& path, std::string_view bytes,
                             const ReplaceOptions& options = {});
  [[nodiscard]] Status stage_copy(const fs::path& path, const fs::path& from,
                                  const ReplaceOptions& options = {});
  // stage() only when the file does not already hold exactly the bytes (write_if_different);
  // true when it staged.
  [[nodiscard]] Result<bool> stage_if_different(const fs::path& path, std::string_view bytes,
                                                const ReplaceOptions& options = {});
  // Writes a new file at its own name, never through a link there, with the given mode:
  // for a folder that is itself renamed into place once it is whole. commit() flushes the
  // file and its folder, and renames nothing.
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
  // Removes the temporary files not renamed yet and forgets everything staged.
  void discard();
  template <class Fill>
  Status add(const fs::path& path, fs::path temporary, std::optional<mode_t> mode, Fill fill);

  std::vector<Staged> staged_;
  std::set<fs::path> folders_;
};

// Creates the folder and every missing parent with mode 0777 before the umask.
[[nodiscard]] Status create_dirs(const fs::path& path);
// Removes a folder with everything in it, or a single link or file. Symbolic links are
// removed as links and never followed.
[[nodiscard]] Status remove_tree(const fs::path& path);
// Removes one file or symbolic link.
[[nodiscard]] Status remove_file(const fs::path& path);
// Makes path a symbolic link to target as one step (a link made beside it, then renamed
// over it), in place of the file or link there; a folder there makes it fail.
[[nodiscard]] Status replace_symlink(const fs::path& path, const fs::path& target);
[[nodiscard]] Status rename_path(const fs::path& from, const fs::path& to);
// Swaps two existing paths as one step, so that neither name is ever without an entry.
// File systems that cannot (some network and FUSE ones) fail with "Invalid argument".
[[nodiscard]] Status exchange_paths(const fs::path& first, const fs::path& second);
[[nodiscard]] Status set_mode(const fs::path& path, mode_t mode);
// All symbolic links, "." and ".." resolved; the path must exist.
[[nodiscard]] Result<fs::path> resolve_path(const fs::path& path);
// The path of the running executable.
[[nodiscard]] Result<fs::path> current_exe();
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
