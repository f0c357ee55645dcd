/*
 * Checks that a file system is named correctly, both from a bare type number and from a path whose
 * mount has to be found. The numbers are compared with a fixed table, the paths with fixed names
 * for /proc and /sys and otherwise with what findmnt reports, so the expected value follows the
 * machine the test runs on.
 */
#include "platform/file_system.hpp"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

TEST(FileSystemTypeName, NamesTheTypesOfStatfs) {
  struct Case {
    std::uint64_t type;
    const char* name;
  };
  // The last number is in no table entry, so the answer carries the number itself in hexadecimal.
  for (const Case& c :
       {Case{0xEF53, "ext4"}, Case{0x9123683E, "btrfs"}, Case{0x01021994, "tmpfs"},
        Case{0x4D44, "vfat"}, Case{0x2011BAB0, "exfat"}, Case{0x65735546, "fuse"},
        Case{0x58465342, "xfs"}, Case{0x6969, "nfs"}, Case{0x12345678, "unknown (0x12345678)"}})
    EXPECT_EQ(file_system_type_name(c.type), c.name) << std::hex << c.type;
}

// What util-linux's findmnt, which reads the same table by another way, says of the mount
// that holds path.
std::string findmnt_type(const std::filesystem::path& path) {
  const std::string command = "findmnt -n -o FSTYPE --target '" + path.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::array<char, 256> line{};
  // No first line, as when findmnt is not installed, gives an empty string, which the caller takes
  // as a reason to skip.
  std::string out = std::fgets(line.data(), line.size(), pipe) != nullptr ? line.data() : "";
  (void)::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(FileSystemName, IsTheTypeOfTheMountThatHoldsThePath) {
  test::TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "deeper/still"));
  EXPECT_EQ(file_system_name("/proc/self").value_or("?"), "proc");
  EXPECT_EQ(file_system_name("/sys/kernel").value_or("?"), "sysfs");
  for (const std::filesystem::path& path : {dir / "deeper/still", std::filesystem::path("/dev")}) {
    const std::string expected = findmnt_type(path);
    if (expected.empty()) GTEST_SKIP() << "findmnt (util-linux) gave no type for " << path;
    EXPECT_EQ(file_system_name(path).value_or("?"), expected) << path;
  }
  EXPECT_EQ(file_system_name(dir / "missing").error(), "No such file or directory (os error 2)");
}

} // namespace
} // namespace vhm
