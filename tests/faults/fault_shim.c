// Preloaded into tests/faults/fault_driver to make it fail part way: it counts every call
// that changes a file or folder and, at the Nth, either kills the process or (as a full
// disk would) fails that call and every later one that needs space with ENOSPC.
//   VHM_FAULT_AT     N, 1 for the first operation; 0 or unset: no fault, only counting
//   VHM_FAULT_MODE   "kill" (SIGKILL just before the Nth operation) or "enospc"
//   VHM_FAULT_COUNT  a file that gets the number of operations seen, at a normal exit
//   VHM_FAULT_TRACE  a file that gets one line per write, flush and rename, in order:
//                    "open\t<path>", "write\t<path>", "fsync\t<path>" or
//                    "rename\t<from>\t<to>", every path with its folder fully resolved
// Writes to standard output and error are neither counted nor failed. The variables are
// removed from the environment at start, so programs the driver starts (tar) run plainly.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long fault_at;
static int fault_kills;
static long seen;
static char count_path[4096];
static int trace_fd = -1;

__attribute__((constructor)) static void read_settings(void) {
  const char* at = getenv("VHM_FAULT_AT");
  const char* mode = getenv("VHM_FAULT_MODE");
  const char* count = getenv("VHM_FAULT_COUNT");
  fault_at = at != NULL ? atol(at) : 0;
  fault_kills = mode == NULL || strcmp(mode, "enospc") != 0;
  const char* trace = getenv("VHM_FAULT_TRACE");
  if (count != NULL) snprintf(count_path, sizeof count_path, "%s", count);
  // Straight to the system, so that the trace itself is neither counted nor traced.
  if (trace != NULL)
    trace_fd = (int)syscall(SYS_openat, AT_FDCWD, trace,
                            O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  unsetenv("VHM_FAULT_TRACE");
  unsetenv("LD_PRELOAD");
  unsetenv("VHM_FAULT_AT");
  unsetenv("VHM_FAULT_MODE");
  unsetenv("VHM_FAULT_COUNT");
}

__attribute__((destructor)) static void write_count(void) {
  if (count_path[0] == '\0') return;
  FILE* out = fopen(count_path, "w");
  if (out == NULL) return;
  fprintf(out, "%ld\n", seen);
  fclose(out);
}

// The path with its folder resolved (the last part may not exist yet, or be a link).
static void full_path(int dirfd, const char* path, char* out, size_t size) {
  char joined[2 * PATH_MAX];
  if (path[0] == '/') {
    snprintf(joined, sizeof joined, "%s", path);
  } else {
    char base[PATH_MAX] = ".";
    if (dirfd != AT_FDCWD) {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      const ssize_t length = readlink(link, base, sizeof base - 1);
      base[length > 0 ? length : 0] = '\0';
    } else if (getcwd(base, sizeof base) == NULL) {
      snprintf(base, sizeof base, ".");
    }
    snprintf(joined, sizeof joined, "%s/%s", base, path);
  }
  char* slash = strrchr(joined, '/');
  char folder[PATH_MAX];
  *slash = '\0';
  if (realpath(joined[0] != '\0' ? joined : "/", folder) == NULL)
    snprintf(folder, sizeof folder, "%s", joined);
  snprintf(out, size, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, slash + 1);
}

static void fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, out, size - 1);
  out[length > 0 ? length : 0] = '\0';
}

static void trace_line(const char* call, const char* path, const char* to) {
  char line[3 * PATH_MAX];
  const int length =
      snprintf(line, sizeof line, "%s\t%s%s%s\n", call, path, to ? "\t" : "", to ? to : "");
  if (length > 0) (void)syscall(SYS_write, trace_fd, line, (size_t)length);
}

static void trace_fd_call(const char* call, int fd) {
  if (trace_fd < 0 || fd <= 2 || fd == trace_fd) return;
  char path[PATH_MAX];
  fd_path(fd, path, sizeof path);
  trace_line(call, path, NULL);
}

static void trace_path_call(const char* call, int dirfd, const char* path, int to_dirfd,
                            const char* to) {
  if (trace_fd < 0) return;
  char from_full[PATH_MAX];
  char to_full[PATH_MAX];
  full_path(dirfd, path, from_full, sizeof from_full);
  if (to != NULL) full_path(to_dirfd, to, to_full, sizeof to_full);
  trace_line(call, from_full, to != NULL ? to_full : NULL);
}

// Counts one operation; true when it must fail with ENOSPC. needs_space is false for
// operations a full disk still allows (renames, removals, mode changes).
static int fault(int needs_space) {
  ++seen;
  if (fault_at <= 0 || seen < fault_at) return 0;
  if (fault_kills) {
    if (seen == fault_at) raise(SIGKILL);
    return 0;
  }
  return needs_space;
}

#define REAL(name)                                                                                 \
  static __typeof__(&name) real_##name;                                                            \
  if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)
#define FAIL_ENOSPC(result)                                                                        \
  do {                                                                                             \
    errno = ENOSPC;                                                                                \
    return (result);                                                                               \
  } while (0)

static int changes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// Only making a new file needs space; a full disk still opens (and truncates) one that is
// there.
static int open_common(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  if (changes(flags) &&
      fault((flags & O_CREAT) != 0 && faccessat(dirfd, path, F_OK, AT_EACCESS) != 0))
    FAIL_ENOSPC(-1);
  if (changes(flags)) trace_path_call("open", dirfd, path, 0, NULL);
  typedef int (*openat_t)(int, const char*, int, ...);
  static openat_t real;
  if (!real) real = (openat_t)dlsym(RTLD_NEXT, name);
  return real(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_common("openat", AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_common("openat64", AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_common("openat", dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_common("openat64", dirfd, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
  return open_common("openat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
  return open_common("openat64", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  REAL(write);
  if (fd > 2 && size > 0 && fault(1)) FAIL_ENOSPC(-1);
  trace_fd_call("write", fd);
  return real_write(fd, buffer, size);
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  REAL(pwrite);
  if (fd > 2 && size > 0 && fault(1)) FAIL_ENOSPC(-1);
  trace_fd_call("write", fd);
  return real_pwrite(fd, buffer, size, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  REAL(pwrite64);
  if (fd > 2 && size > 0 && fault(1)) FAIL_ENOSPC(-1);
  trace_fd_call("write", fd);
  return real_pwrite64(fd, buffer, size, offset);
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
  REAL(writev);
  if (fd > 2 && fault(1)) FAIL_ENOSPC(-1);
  trace_fd_call("write", fd);
  return real_writev(fd, parts, count);
}
ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  REAL(sendfile);
  if (fault(1)) FAIL_ENOSPC(-1);
  trace_fd_call("write", out);
  return real_sendfile(out, in, offset, count);
}
ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
  REAL(sendfile64);
  if (fault(1)) FAIL_ENOSPC(-1);
  trace_fd_call("write", out);
  return real_sendfile64(out, in, offset, count);
}
ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t count,
                        unsigned flags) {
  REAL(copy_file_range);
  if (fault(1)) FAIL_ENOSPC(-1);
  trace_fd_call("write", out);
  return real_copy_file_range(in, in_offset, out, out_offset, count, flags);
}
int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  if (fault(length > 0)) FAIL_ENOSPC(-1);
  return real_ftruncate(fd, length);
}
int ftruncate64(int fd, off64_t length) {
  REAL(ftruncate64);
  if (fault(length > 0)) FAIL_ENOSPC(-1);
  return real_ftruncate64(fd, length);
}
int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  if (fault(1)) FAIL_ENOSPC(-1);
  return real_mkdir(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(mkdirat);
  if (fault(1)) FAIL_ENOSPC(-1);
  return real_mkdirat(dirfd, path, mode);
}
int symlink(const char* target, const char* path) {
  REAL(symlink);
  if (fault(1)) FAIL_ENOSPC(-1);
  return real_symlink(target, path);
}
int symlinkat(const char* target, int dirfd, const char* path) {
  REAL(symlinkat);
  if (fault(1)) FAIL_ENOSPC(-1);
  return real_symlinkat(target, dirfd, path);
}
int rename(const char* from, const char* to) {
  REAL(rename);
  (void)fault(0);
  trace_path_call("rename", AT_FDCWD, from, AT_FDCWD, to);
  return real_rename(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  (void)fault(0);
  trace_path_call("rename", from_dir, from, to_dir, to);
  return real_renameat(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  REAL(renameat2);
  (void)fault(0);
  trace_path_call("rename", from_dir, from, to_dir, to);
  return real_renameat2(from_dir, from, to_dir, to, flags);
}
// Flushing a file can meet a full disk (space reserved late, as on some file systems);
// flushing a folder's entries is taken to need none.
static int flush_needs_space(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}
int fsync(int fd) {
  REAL(fsync);
  if (fault(flush_needs_space(fd))) FAIL_ENOSPC(-1);
  trace_fd_call("fsync", fd);
  return real_fsync(fd);
}
int fdatasync(int fd) {
  REAL(fdatasync);
  if (fault(flush_needs_space(fd))) FAIL_ENOSPC(-1);
  trace_fd_call("fsync", fd);
  return real_fdatasync(fd);
}
int unlink(const char* path) {
  REAL(unlink);
  (void)fault(0);
  return real_unlink(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  (void)fault(0);
  return real_unlinkat(dirfd, path, flags);
}
int rmdir(const char* path) {
  REAL(rmdir);
  (void)fault(0);
  return real_rmdir(path);
}
int remove(const char* path) {
  REAL(remove);
  (void)fault(0);
  return real_remove(path);
}
int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  (void)fault(0);
  return real_chmod(path, mode);
}
int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  (void)fault(0);
  return real_fchmod(fd, mode);
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  (void)fault(0);
  return real_fchmodat(dirfd, path, mode, flags);
}
