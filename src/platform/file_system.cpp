#include "platform/file_system.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <utility>

#include "platform/os.hpp"

namespace vhm {

namespace {

// The numbers of <linux/magic.h> and of the file systems that keep theirs to themselves
// (exFAT, ZFS, NTFS), for those a data folder may sensibly lie on, and a few more that
// tell a support request where it went.
constexpr std::array<std::pair<std::uint64_t, const char*>, 31> TYPES = {{
    {0xEF53, "ext4"},        {0x9123683E, "btrfs"},    {0x58465342, "xfs"},
    {0xF2F52010, "f2fs"},    {0x2FC12FC1, "zfs"},      {0xCA451A4E, "bcachefs"},
    {0x3434, "nilfs2"},      {0x52654973, "reiserfs"}, {0x3153464A, "jfs"},
    {0x01021994, "tmpfs"},   {0x858458F6, "ramfs"},    {0x4D44, "vfat"},
    {0x2011BAB0, "exfat"},   {0x5346544E, "ntfs"},     {0x482B, "hfsplus"},
    {0x15013346, "udf"},     {0x9660, "iso9660"},      {0x73717368, "squashfs"},
    {0x794C7630, "overlay"}, {0x65735546, "fuse"},     {0x6969, "nfs"},
    {0xFF534D42, "cifs"},    {0xFE534D42, "smb2"},     {0x01021997, "9p"},
    {0xF15F, "ecryptfs"},    {0x9FA0, "proc"},         {0x62656572, "sysfs"},
    {0x1373, "devfs"},       {0x64626720, "debugfs"},  {0x27E0EB, "cgroup"},
    {0x63677270, "cgroup2"},
}};

// The type field of the mountinfo line of the mount whose device is device ("8:1"), if
// there is one. A line: mount id, parent id, major:minor, root, mount point, options and
// optional fields, "-", type, source, super options.
std::optional<std::string> mount_type(std::string_view mountinfo, std::string_view device) {
  constexpr auto npos = std::string_view::npos;
  while (!mountinfo.empty()) {
    const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
    const std::size_t first = line.find(' ');
    const std::size_t second = first == npos ? npos : line.find(' ', first + 1);
    const std::size_t separator = line.find(" - ");
    if (second == npos || separator == npos) continue;
    const std::string_view fields = line.substr(second + 1);
    if (!fields.starts_with(device) || !fields.substr(device.size()).starts_with(' ')) continue;
    const std::string_view type = line.substr(separator + 3);
    return std::string(type.substr(0, type.find(' ')));
  }
  return std::nullopt;
}

} // namespace

std::string file_system_type_name(std::uint64_t type) {
  for (const auto& [number, name] : TYPES)
    if (number == type) return name;
  char hex[32];
  std::snprintf(hex, sizeof hex, "unknown (0x%llx)", static_cast<unsigned long long>(type));
  return hex;
}

Result<std::string> file_system_name(const std::filesystem::path& path) {
  struct statfs system;
  VHM_TRY(os_status(retrying([&] { return ::statfs(path.c_str(), &system); }) == 0));
  struct stat info;
  VHM_TRY(os_status(::stat(path.c_str(), &info) == 0));
  const std::string device =
      std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  if (const auto mountinfo = read_file_capped("/proc/self/mountinfo", 4 << 20))
    if (auto type = mount_type(*mountinfo, device); type && !type->empty()) return *type;
  return file_system_type_name(static_cast<std::uint64_t>(system.f_type));
}

} // namespace vhm
