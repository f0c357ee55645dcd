#include "platform/os.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <ranges>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vhm {

std::string os_error_text(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  // For ENOENT this gives "No such file or directory (os error 2)".
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& error) {
  // Values of these two categories are errno numbers on Linux; a number from another category
  // would get an unrelated text.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

std::string last_os_error() { return os_error_text(errno); }

std::optional<std::string> env_var(const char* name) {
  if (const char* value = std::getenv(name)) return value;
  return std::nullopt;
}

// release() empties the owner before the call, so a failed close is not repeated by the
// destructor: Linux has freed the number by then and may have given it to another file. An empty
// owner counts as closed.
Status UniqueFd::close() { return os_status(fd_ < 0 || ::close(release()) == 0); }

Result<UniqueFd> open_file(const fs::path& path, int flags, mode_t mode) {
  UniqueFd fd(retrying([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
  VHM_TRY(os_status(fd.valid()));
  return fd;
}

Status read_in_pieces(const UniqueFd& fd, const std::function<Status(std::string_view)>& take) {
  char buffer[65536];
  while (true) {
    const ssize_t got = retrying([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got <= 0) return os_status(got == 0);
    // The view points into the buffer that the next read overwrites, so take must use or copy it
    // before returning. Its error ends the reading.
    VHM_TRY(take(std::string_view(buffer, static_cast<std::size_t>(got))));
  }
}

Status write_all(const UniqueFd& fd, std::string_view bytes) { return write_all(fd.get(), bytes); }

Status write_all(int fd, std::string_view bytes) {
  // A write may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
  while (!bytes.empty()) {
    const ssize_t done = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (done < 0) return std::unexpected(last_os_error());
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return {};
}

// Makes a single read, so fewer bytes than asked for is normal; an empty result for a non-zero
// max_bytes is the end of the data.
Result<Bytes> read_some(const UniqueFd& fd, std::size_t max_bytes) {
  Bytes bytes(max_bytes, '\0');
  const ssize_t got = retrying([&] { return ::read(fd.get(), bytes.data(), max_bytes); });
  if (got < 0) return std::unexpected(last_os_error());
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Result<bool> wait_readable(const UniqueFd& fd, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  // The time left is worked out inside the lambda, so a repeated poll waits only for the rest.
  const int ready = retrying([&] {
    // Rounding up keeps a last 0.4 ms from becoming 0, which would report a timeout before the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{.fd = fd.get(), .events = POLLIN, .revents = 0};
    // A deadline already past must give 0, a single look without waiting; a negative timeout would
    // make poll wait without end.
    return ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
  });
  if (ready < 0) return std::unexpected(last_os_error());
  // A hang-up or an error on the descriptor counts as ready too, so true does not promise data;
  // the read that follows tells.
  return ready > 0;
}

Status set_nonblocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  return os_status(flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) == 0);
}

// True means the end was reached; false means that nothing more is there yet or that the cap was
// passed, which the caller tells apart by the size of into.
Result<bool> read_available(const UniqueFd& fd, Bytes& into, std::size_t max_bytes) {
  char buffer[65536];
  while (into.size() <= max_bytes) {
    const std::size_t left = max_bytes - into.size(); // one byte more is asked for
    // With a cap of 10 and 8 bytes held, 3 are asked for, and an eleventh byte shows that the cap
    // was passed. Comparing before adding keeps left + 1 from overflowing when the cap is
    // SIZE_MAX.
    const std::size_t ask = left < sizeof buffer ? left + 1 : sizeof buffer;
    const ssize_t got = retrying([&] { return ::read(fd.get(), buffer, ask); });
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got < 0) return std::unexpected(last_os_error());
    if (got == 0) return true;
    into.append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

Result<UniqueFd> open_regular_file(const fs::path& path) {
  // Without O_NONBLOCK opening a named pipe would wait for a writer.
  UniqueFd fd = VHM_TRY(open_file(path, O_RDONLY | O_NONBLOCK));
  struct stat info;
  VHM_TRY(os_status(::fstat(fd.get(), &info) == 0));
  if (S_ISREG(info.st_mode)) return fd;
  if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
  const char* kind = S_ISFIFO(info.st_mode)   ? "A named pipe"
                     : S_ISSOCK(info.st_mode) ? "A socket"
                                              : "A device";
  return std::unexpected(std::string(kind) + ", not a regular file");
}

// A result one byte longer than max_bytes means the file is bigger than the cap; callers have to
// compare the size themselves.
Result<Bytes> read_file_capped(const fs::path& path, std::size_t max_bytes) {
  const UniqueFd fd = VHM_TRY(open_regular_file(path));
  // A regular file never makes a read wait, so this stops only at its end or past the cap.
  Bytes bytes;
  VHM_TRY(read_available(fd, bytes, max_bytes));
  return bytes;
}

Result<Bytes> read_file_within(const fs::path& path, std::size_t max_bytes) {
  Bytes bytes = VHM_TRY(read_file_capped(path, max_bytes));
  if (bytes.size() > max_bytes) return os_failure(EFBIG);
  return bytes;
}

Result<Bytes> read_file_tail(const fs::path& path, std::size_t max_bytes) {
  const UniqueFd fd = VHM_TRY(open_regular_file(path));
  struct stat info;
  VHM_TRY(os_status(::fstat(fd.get(), &info) == 0));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes)
    VHM_TRY(os_status(::lseek(fd.get(), static_cast<off_t>(size - max_bytes), SEEK_SET) >= 0));
  Bytes bytes;
  VHM_TRY(read_available(fd, bytes, max_bytes));
  // A file that grew while it was read: its end is what counts.
  if (bytes.size() > max_bytes) bytes.erase(0, bytes.size() - max_bytes);
  return bytes;
}

Result<Bytes> read_file(const fs::path& path) { return read_file_capped(path, SIZE_MAX); }

// Truncates and writes in place, so the old content is gone even if the write fails; replace_file
// keeps it until the rename. The mode counts only when the file is created, less the umask.
Status write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd = VHM_TRY(open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, mode));
  VHM_TRY(write_all(fd, bytes));
  // Closing here instead of in the destructor lets a delayed write error reach the caller.
  return fd.close();
}

Status sync_folder(const fs::path& folder) {
  const UniqueFd fd = VHM_TRY(open_file(folder, O_RDONLY | O_DIRECTORY));
  // Some file systems cannot flush a folder and say so; their renames are as durable as
  // they get.
  return os_status(::fsync(fd.get()) == 0 || errno == EINVAL);
}

namespace {

// A filler of a staged file with the bytes, and a taker of pieces that writes them to out.
auto writing(std::string_view bytes) {
  // Only the view is captured: the bytes must outlive the filler.
  return [bytes](const UniqueFd& fd) { return write_all(fd, bytes); };
}
auto writing(const UniqueFd& out) {
  return [&out](std::string_view piece) { return write_all(out, piece); };
}

} // namespace

WriteBatch::~WriteBatch() { discard(); }

// Files made by create() have no temporary name, and commit() clears the name of each renamed
// file, so both kinds stay on the disk. Clearing staged_ closes the descriptors still open.
void WriteBatch::discard() {
  // Only a file can be unlinked: a folder of the temporary name stays as it was.
  for (const Staged& file : staged_)
    if (!file.temporary.empty()) (void)::unlink(file.temporary.c_str());
  staged_.clear();
  folders_.clear();
}

// A permission change the file system has no way to make (FAT through FUSE has no chmod at
// all) is no failure: the file keeps the bits that file system gives every file, and what
// compares modes later must compare only what it keeps.
static bool keeps_no_modes(int errnum) {
  return errnum == ENOSYS || errnum == EOPNOTSUPP || errnum == ENOTSUP;
}

template <class Fill>
Status WriteBatch::add(const fs::path& path, fs::path temporary, std::optional<mode_t> mode,
                       Fill fill) {
  // What an earlier try left is unlinked first, so that neither a link nor a named pipe is
  // written through.
  const fs::path at = temporary.empty() ? path : temporary;
  VHM_TRY(os_status(::unlink(at.c_str()) == 0 || errno == ENOENT));
  staged_.push_back({.path = path, .temporary = std::move(temporary)});
  UniqueFd fd = VHM_TRY(open_file(at, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  VHM_TRY(fill(fd));
  if (mode) VHM_TRY(os_status(::fchmod(fd.get(), *mode) == 0 || keeps_no_modes(errno)));
  // Starts the writing to the disk now, so that the flushes of commit() mostly wait for
  // what is already under way; a failure here shows again in those flushes.
  (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  staged_.back().fd = std::move(fd);
  folders_.insert(path.has_parent_path() ? path.parent_path() : fs::path("."));
  return {};
}

Status WriteBatch::stage(const fs::path& path, std::string_view bytes,
                         const ReplaceOptions& options) {
  // The suffix is appended to the full name, so "a.txt" with ".tmp" is staged as "a.txt.tmp".
  // Being in the same folder lets the rename replace the old file in one step.
  return add(path, fs::path(path) += options.suffix, options.mode, writing(bytes));
}

Status WriteBatch::stage_copy(const fs::path& path, const fs::path& from,
                              const ReplaceOptions& options) {
  // Opened before add() touches the disk, so an unusable source leaves nothing staged.
  const UniqueFd in = VHM_TRY(open_regular_file(from));
  return add(path, fs::path(path) += options.suffix, options.mode,
             [&in](const UniqueFd& out) { return read_in_pieces(in, writing(out)); });
}

// An old file at the path is unlinked right away, not at commit(), and discard() does not remove
// the new one.
Status WriteBatch::create(const fs::path& path, std::string_view bytes, mode_t mode) {
  return add(path, {}, mode, writing(bytes));
}

void WriteBatch::flush_folder(const fs::path& folder) { folders_.insert(folder); }

Status WriteBatch::commit(Naming naming) {
  const auto failure = [this, naming](const fs::path& path, const std::string& error) {
    // Worded before the discard, which drops the path.
    auto text = naming == Naming::File ? path.filename().string() + ": " + error : error;
    discard();
    return std::unexpected(std::move(text));
  };
  // Every new file is on the disk before any of them takes an old one's place; closing
  // reports a delayed write error.
  for (Staged& file : staged_) {
    Status flushed = os_status(::fsync(file.fd.get()) == 0);
    if (flushed) flushed = file.fd.close();
    if (!flushed) return failure(file.path, flushed.error());
  }
  // The renames happen one by one: if the third fails, the first two files are already replaced
  // and stay so, and the remaining temporaries are discarded.
  for (Staged& file : staged_) {
    if (file.temporary.empty()) continue;
    if (auto renamed = rename_path(file.temporary, file.path); !renamed)
      return failure(file.path, renamed.error());
    file.temporary.clear();
  }
  // Each folder once, after the last rename in it, so that the renames themselves last.
  for (const fs::path& folder : folders_)
    if (auto flushed = sync_folder(folder); !flushed) return failure(folder, flushed.error());
  // No temporary name is left at this point, so this only empties the batch.
  discard();
  return {};
}

Status replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& options) {
  WriteBatch batch;
  VHM_TRY(batch.stage(path, bytes, options));
  return batch.commit(Naming::Plain);
}

Status replace_file_by_copy(const fs::path& path, const fs::path& from,
                            const ReplaceOptions& options) {
  WriteBatch batch;
  VHM_TRY(batch.stage_copy(path, from, options));
  return batch.commit(Naming::Plain);
}

// A file that is missing or cannot be read counts as different. When the content is equal nothing
// is staged, so options.mode is not applied either.
Result<bool> WriteBatch::stage_if_different(const fs::path& path, std::string_view bytes,
                                            const ReplaceOptions& options) {
  // Read one byte past the new content at most: a bigger file differs anyway.
  if (const auto current = read_file_capped(path, bytes.size()); current && *current == bytes)
    return false;
  VHM_TRY(stage(path, bytes, options));
  return true;
}

Result<bool> write_if_different(const fs::path& path, std::string_view bytes,
                                const ReplaceOptions& options) {
  WriteBatch batch;
  if (!VHM_TRY(batch.stage_if_different(path, bytes, options))) return false;
  VHM_TRY(batch.commit(Naming::Plain));
  return true;
}

// stat follows links: a link to a file counts as a file, and a dangling one as neither file nor
// folder.
static bool has_type(const fs::path& path, mode_t type) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

Status create_dirs(const fs::path& path) {
  std::error_code error;
  // An empty path is what parent_path() gives for a bare name; there is nothing to create then.
  if (!path.empty()) fs::create_directories(path, error);
  return error ? std::unexpected(os_error_text(error)) : Status();
}

// Works depth first, naming each entry relative to its open parent folder. A symbolic link is
// removed itself, and what it points to is left alone.
static Status remove_tree_at(int parent_fd, const char* name) {
  struct stat info;
  VHM_TRY(os_status(::fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0));
  if (!S_ISDIR(info.st_mode)) return os_status(::unlinkat(parent_fd, name, 0) == 0);
  // O_NOFOLLOW makes this fail if a link has taken the folder's place since the check above.
  UniqueFd dir_fd(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.valid()) return std::unexpected(last_os_error());
  DIR* dir = ::fdopendir(dir_fd.get());
  if (dir == nullptr) return std::unexpected(last_os_error());
  (void)dir_fd.release(); // closedir closes it
  // A Status is true on success, so a true first_failure means that nothing has failed yet. The
  // loop goes on after a failure to remove what it can.
  Status first_failure;
  // errno tells the end of the folder from a failed read.
  for (errno = 0; const dirent* entry = ::readdir(dir); errno = 0) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    auto removed = remove_tree_at(::dirfd(dir), entry->d_name);
    if (!removed && first_failure) first_failure = removed;
  }
  if (errno != 0 && first_failure) first_failure = std::unexpected(last_os_error());
  ::closedir(dir);
  // A folder with something left in it could not be removed, and trying would replace the real
  // reason with "not empty".
  if (!first_failure) return first_failure;
  return os_status(::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0);
}

Status remove_tree(const fs::path& path) { return remove_tree_at(AT_FDCWD, path.c_str()); }

Status remove_file(const fs::path& path) { return os_status(::unlink(path.c_str()) == 0); }

Status replace_symlink(const fs::path& path, const fs::path& target) {
  // symlink() cannot replace an existing path, so the link is made beside it and renamed over it.
  // The target is stored as given; a relative one is resolved from the link's folder.
  const fs::path temporary = fs::path(path) += ".new";
  VHM_TRY(os_status(::unlink(temporary.c_str()) == 0 || errno == ENOENT));
  VHM_TRY(os_status(::symlink(target.c_str(), temporary.c_str()) == 0));
  Status renamed = rename_path(temporary, path);
  if (!renamed) (void)::unlink(temporary.c_str());
  return renamed;
}

Status rename_path(const fs::path& from, const fs::path& to) {
  return os_status(::rename(from.c_str(), to.c_str()) == 0);
}

// Both paths must exist and lie on one file system; they swap in one step, so neither name is
// missing in between.
Status exchange_paths(const fs::path& first, const fs::path& second) {
  return os_status(
      ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0);
}

Status set_mode(const fs::path& path, mode_t mode) {
  return os_status(::chmod(path.c_str(), mode) == 0 || keeps_no_modes(errno));
}

// The path itself, or the nearest folder above it that exists, with its links resolved.
static fs::path nearest_existing(const fs::path& path) {
  std::error_code error;
  for (fs::path at = fs::absolute(path, error); !error && !at.empty(); at = at.parent_path()) {
    if (auto resolved = fs::canonical(at, error); !error) return resolved;
    if (at == at.root_path()) break;
    error.clear();
  }
  return "/";
}

// A field of the mount table, its spaces, tabs, line breaks and backslashes written back.
static std::string mount_field(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits(field.substr(i + 1, 3));
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

std::string file_system_of(const fs::path& path) {
  const fs::path place = nearest_existing(path);
  const auto table = read_file_capped("/proc/self/mountinfo", 4 << 20);
  std::string found = "an unknown file system";
  std::size_t longest = 0;
  if (!table) return found;
  // Each line: id, parent, device, root, mount point, options, optional fields, "-",
  // type, source, options. The last of the longest mount points above the path is the
  // one on top.
  for (const auto line : std::views::split(*table, '\n')) {
    std::vector<std::string_view> fields;
    for (const auto field : std::views::split(std::string_view(line.begin(), line.end()), ' '))
      fields.emplace_back(field.begin(), field.end());
    const auto dash = std::ranges::find(fields, "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 2) continue;
    const fs::path mount_point = mount_field(fields[4]);
    if (std::mismatch(mount_point.begin(), mount_point.end(), place.begin(), place.end()).first !=
        mount_point.end())
      continue;
    const std::size_t length = mount_point.native().size();
    if (length < longest) continue;
    longest = length;
    found = mount_field(*(dash + 1)) + " at " + mount_point.string();
  }
  return found;
}

bool on_noexec_mount(const fs::path& path) {
  struct statvfs info {};
  return ::statvfs(nearest_existing(path).c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}

Result<fs::path> resolve_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::unexpected(os_error_text(error));
  return resolved;
}

// Linux appends " (deleted)" to this path once the running file has been unlinked.
Result<fs::path> current_exe() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_error_text(error));
  return exe;
}

bool is_file(const fs::path& path) { return has_type(path, S_IFREG); }

bool is_dir(const fs::path& path) { return has_type(path, S_IFDIR); }

// lstat sees a dangling link as present. Errors other than ENOENT, such as a folder that may not
// be searched, do not count as absent.
bool path_absent(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The pattern "{} of {}" with "3" and "7" gives "3 of 7". Only the pattern is searched, so a "{}"
// inside a value stays as it is; surplus values are dropped and surplus holes remain in the text.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  for (const std::string_view value : values) {
    const std::size_t hole = pattern.find("{}");
    if (hole == std::string_view::npos) break;
    text.append(pattern.substr(0, hole)).append(value);
    pattern.remove_prefix(hole + 2);
  }
  return text.append(pattern);
}

void release_free_memory() { (void)malloc_trim(0); }

} // namespace vhm
