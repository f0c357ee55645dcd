#pragma once
// The kind of file system a path lies on, by the names the kernel gives them.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace vhm {

// The name of a file system type as statfs(2) gives it in f_type ("ext4", "btrfs", "tmpfs",
// "vfat", "exfat", "fuse"...); "unknown (0x...)" for a type this table lacks. The ext
// family shares one number, given as "ext4".
[[nodiscard]] std::string file_system_type_name(std::uint64_t type);

// The file system that holds path: the type the kernel lists for its mount in
// /proc/self/mountinfo, which also tells ext2 from ext4 and names the program behind a FUSE
// mount ("fuse.exfat", "fuseblk"), else the name of statfs's type; the system's error text
// when the path cannot be asked about.
[[nodiscard]] Result<std::string> file_system_name(const std::filesystem::path& path);

} // namespace vhm
