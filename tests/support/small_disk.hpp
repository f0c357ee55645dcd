#pragma once
// A disk that really fills up (or takes no writes at all), for the tests of full and
// read-only disks.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/os.hpp"

namespace vhm::test {

// A tmpfs of a few pages, mounted in a mount namespace of this test process alone, so the
// disk full that the operations meet is the real one, short writes included. Mounting
// needs the right to (root, as on the test machines); without it the test is skipped.
class SmallDisk {
public:
  SmallDisk() = default;
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (!root_.empty()) ::umount2(root_.c_str(), MNT_DETACH);
  }

  // Mounts a disk of `bytes` at `at`; the reason when it cannot.
  std::optional<std::string> mount(const std::filesystem::path& at, std::uint64_t bytes) {
    if (!create_dirs(at)) return "cannot make " + at.string();
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts stay shared: ") + std::strerror(errno);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("vhm-small-disk", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return std::string("no tmpfs: ") + std::strerror(errno);
    root_ = at;
    return std::nullopt;
  }

  // Takes up all free space but `room` bytes (rounded down to whole pages).
  void leave_free(std::uint64_t room) {
    make_room();
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t free_now = free_bytes();
    if (free_now <= room) return;
    UniqueFd filler(::open(filler_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(filler.valid());
    const std::string block(page, 'f');
    for (std::uint64_t written = 0; written + room < free_now; written += page)
      if (::write(filler.get(), block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        break;
    EXPECT_LE(free_bytes(), room + page);
  }
  // Frees what leave_free took.
  void make_room() { (void)remove_file(filler_path()); }

  // From now on nothing on the disk can be written.
  [[nodiscard]] Status make_read_only() const {
    if (::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::unexpected(last_os_error());
    return {};
  }

  [[nodiscard]] std::uint64_t free_bytes() const {
    struct statvfs info {};
    if (::statvfs(root_.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }

private:
  [[nodiscard]] std::filesystem::path filler_path() const { return root_ / "filler"; }
  std::filesystem::path root_;
};

} // namespace vhm::test
