#include "platform/os.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vhm {

std::string os_error_text(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

std::string last_os_error() { return os_error_text(errno); }

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Status UniqueFd::close() {
  if (fd_ < 0) return {};
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_os_error());
  return {};
}

Result<UniqueFd> open_file(const fs::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  return UniqueFd(fd);
}

Result<Bytes> read_all(const UniqueFd& fd, std::size_t max_bytes) {
  Bytes bytes;
  char buffer[65536];
  const std::size_t wanted = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
  while (bytes.size() < wanted) {
    const std::size_t ask = std::min(sizeof buffer, wanted - bytes.size());
    const ssize_t got = ::read(fd.get(), buffer, ask);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Status write_all(const UniqueFd& fd, std::string_view bytes) { return write_all(fd.get(), bytes); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return {};
}

Result<Bytes> read_some(const UniqueFd& fd, std::size_t max_bytes) {
  Bytes bytes(max_bytes, '\0');
  ssize_t got;
  do {
    got = ::read(fd.get(), bytes.data(), max_bytes);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(last_os_error());
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Status set_nonblocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(last_os_error());
  return {};
}

Result<bool> read_available(const UniqueFd& fd, Bytes& into, std::size_t max_bytes) {
  char buffer[4096];
  while (into.size() <= max_bytes) {
    const std::size_t ask = std::min(sizeof buffer, max_bytes + 1 - into.size());
    const ssize_t got = ::read(fd.get(), buffer, ask);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      return std::unexpected(last_os_error());
    }
    if (got == 0) return true;
    into.append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

Result<UniqueFd> open_regular_file(const fs::path& path) {
  // Without O_NONBLOCK opening a named pipe would wait for a writer.
  UniqueFd fd = VHM_TRY(open_file(path, O_RDONLY | O_NONBLOCK));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error());
  if (S_ISREG(info.st_mode)) return fd;
  if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
  const char* kind = S_ISFIFO(info.st_mode)   ? "A named pipe"
                     : S_ISSOCK(info.st_mode) ? "A socket"
                                              : "A device";
  return std::unexpected(std::string(kind) + ", not a regular file");
}

Result<Bytes> read_file_capped(const fs::path& path, std::size_t max_bytes) {
  const UniqueFd fd = VHM_TRY(open_regular_file(path));
  return read_all(fd, max_bytes);
}

Result<Bytes> read_file_within(const fs::path& path, std::size_t max_bytes) {
  Bytes bytes = VHM_TRY(read_file_capped(path, max_bytes));
  if (bytes.size() > max_bytes) return os_failure(EFBIG);
  return bytes;
}

Result<Bytes> read_file(const fs::path& path) { return read_file_capped(path, SIZE_MAX); }

Status write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd = VHM_TRY(open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, mode));
  VHM_TRY(write_all(fd, bytes));
  return fd.close();
}

Status sync_file(const UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) return std::unexpected(last_os_error());
  return {};
}

Status sync_folder(const fs::path& folder) {
  const UniqueFd fd = VHM_TRY(open_file(folder, O_RDONLY | O_DIRECTORY));
  // Some file systems cannot flush a folder and say so; their renames are as durable as
  // they get.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(last_os_error());
  return {};
}

namespace {

// Copies everything the first descriptor gives to the second.
Status copy_bytes(const UniqueFd& in, const UniqueFd& out) {
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (got == 0) return {};
    VHM_TRY(write_all(out, std::string_view(buffer, static_cast<std::size_t>(got))));
  }
}

// Makes the temporary file anew, fills it, gives it its mode and flushes it. What an earlier
// try left there is unlinked first, so that neither a link nor a named pipe is written
// through; a folder is not unlinked and fails the write with the system's text.
template <class Fill>
Status write_temporary(const fs::path& temporary, const ReplaceOptions& options, Fill fill) {
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_os_error());
  UniqueFd fd = VHM_TRY(open_file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  VHM_TRY(fill(fd));
  if (options.mode && ::fchmod(fd.get(), *options.mode) != 0)
    return std::unexpected(last_os_error());
  VHM_TRY(sync_file(fd));
  return fd.close();
}

// The one way a file is replaced: the temporary file beside it is written and flushed,
// renamed over the target, and the folder flushed so that the rename itself lasts.
template <class Fill>
Status replace_with(const fs::path& path, const ReplaceOptions& options, Fill fill) {
  fs::path temporary = path;
  temporary += options.suffix;
  Status placed = write_temporary(temporary, options, fill);
  if (placed) placed = rename_path(temporary, path);
  if (placed) return sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
  // Only a file can be unlinked: a folder of the temporary name stays as it was.
  if (options.leftover == Leftover::Remove) (void)::unlink(temporary.c_str());
  return placed;
}

} // namespace

Status replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& options) {
  return replace_with(path, options, [bytes](const UniqueFd& fd) { return write_all(fd, bytes); });
}

Status replace_file_by_copy(const fs::path& path, const fs::path& from,
                            const ReplaceOptions& options) {
  const UniqueFd in = VHM_TRY(open_regular_file(from));
  return replace_with(path, options, [&in](const UniqueFd& out) { return copy_bytes(in, out); });
}

Result<bool> write_if_different(const fs::path& path, std::string_view bytes,
                                const ReplaceOptions& options) {
  // Read one byte past the new content at most: a bigger file differs anyway.
  if (const auto current = read_file_capped(path, bytes.size()); current && *current == bytes)
    return false;
  VHM_TRY(replace_file(path, bytes, options));
  return true;
}

Status create_dirs(const fs::path& path) {
  if (path.empty()) return {};
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

static Status remove_tree_at(int parent_fd, const char* name) {
  struct stat info;
  if (::fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_os_error());
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent_fd, name, 0) != 0) return std::unexpected(last_os_error());
    return {};
  }
  const int dir_fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return std::unexpected(last_os_error());
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(dir_fd);
    return os_failure(error);
  }
  Status first_failure;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0 && first_failure) first_failure = std::unexpected(last_os_error());
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    auto removed = remove_tree_at(::dirfd(dir), entry->d_name);
    if (!removed && first_failure) first_failure = removed;
  }
  ::closedir(dir);
  if (!first_failure) return first_failure;
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) return std::unexpected(last_os_error());
  return {};
}

Status remove_tree(const fs::path& path) { return remove_tree_at(AT_FDCWD, path.c_str()); }

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

Status replace_symlink(const fs::path& path, const fs::path& target) {
  fs::path temporary = path;
  temporary += ".new";
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_os_error());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) return std::unexpected(last_os_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = last_os_error();
    (void)::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

Status rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

Status exchange_paths(const fs::path& first, const fs::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected(last_os_error());
  return {};
}

Status set_mode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(last_os_error());
  return {};
}

Status copy_file_bytes(const fs::path& from, const fs::path& to) {
  const UniqueFd in = VHM_TRY(open_regular_file(from));
  UniqueFd out = VHM_TRY(open_file(to, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666));
  VHM_TRY(copy_bytes(in, out));
  return out.close();
}

Result<fs::path> resolve_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(last_os_error());
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

Result<fs::path> current_exe() {
  std::string buffer(4096, '\0');
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::unexpected(last_os_error());
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool is_file(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_dir(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool path_absent(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  std::size_t start = 0;
  while (true) {
    const std::size_t hole = pattern.find("{}", start);
    if (hole == std::string_view::npos || value == values.end()) break;
    text.append(pattern.substr(start, hole - start));
    text.append(*value++);
    start = hole + 2;
  }
  text.append(pattern.substr(start));
  return text;
}

} // namespace vhm
