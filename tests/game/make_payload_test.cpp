// The build tool that packs the payload: layout, modes, methods and stable bytes.

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include "game/payload.hpp"
#include "platform/os.hpp"
#include "run_child.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

// The path of the built tool, set by the build as a macro.
const fs::path MAKE_PAYLOAD = VHM_MAKE_PAYLOAD;

// Lays out a small emulator and Hall tree; `stamp` sets every file's time, `reverse`
// the order of creation and the permission bits (only the owner's execute bit matters),
// so that two trees differ in all that must not matter.
void make_trees(const fs::path& root, time_t stamp, bool reverse) {
  struct File {
    std::string name;
    std::string content;
    bool program;
  };
  std::vector<File> files = {{"dosbox/dosbox", "#!/bin/sh\n", false},
                             {"dosbox/dosbox-0.74",
                              "\x7f"
                              "ELF",
                              true},
                             {"dosbox/lib/libx.so", "lib", false},
                             {"dosbox/resources/a.txt", "a", false},
                             {"files/VHM.COM", "hall", false},
                             {"files/VEDORIDA.COM", "setup", false},
                             {"files/HALL.DAX", "data", false}};
  // Creating the files in the other order may change the order in which a folder lists them, which
  // must not show in the archive.
  if (reverse) std::reverse(files.begin(), files.end());
  for (const auto& [name, content, program] : files) {
    ASSERT_TRUE(create_dirs((root / name).parent_path()));
    // Both modes of a program have the owner's execute bit and both modes of other files lack it.
    // dosbox/dosbox is laid out without it, yet is expected in the archive as 0755.
    const mode_t mode = program ? (reverse ? 0750 : 0700) : (reverse ? 0664 : 0600);
    ASSERT_TRUE(write_file(root / name, content, mode));
    // The mode given at creation is cut by the umask, for example 0664 to 0644 under 022, so it is
    // set again exactly.
    ASSERT_EQ(::chmod((root / name).c_str(), mode), 0);
    // Set last, because writing the content would move the modification time again.
    const utimbuf times{stamp, stamp};
    ASSERT_EQ(::utime((root / name).c_str(), &times), 0);
  }
}

TEST(MakePayload, PacksFoldersAndFilesWithFixedModesAndStableBytes) {
  test::TempDir temp;
  make_trees(temp / "one", 1'000'000'000, false);
  make_trees(temp / "two", 1'700'000'000, true);
  for (const char* tree : {"one", "two"}) {
    // The arguments are the archive to write, the emulator folder and the Hall folder, in that
    // order.
    const auto run =
        test::run_program(MAKE_PAYLOAD,
                          {(temp / tree).string() + ".zip", (temp / tree / "dosbox").string(),
                           (temp / tree / "files").string()},
                          temp.path());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  }
  // A failed read becomes an empty string, which the next line refuses; otherwise two unreadable
  // archives would compare as equal.
  const Bytes one = read_file(temp / "one.zip").value_or("");
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one, read_file(temp / "two.zip").value_or(""))
      << "the same content must give the same archive";

  int error = 0;
  // ZIP_CHECKCONS makes libzip apply stricter consistency checks while opening.
  zip_t* archive = zip_open((temp / "one.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr);
  // Compared by index, so the order counts as well: a folder comes before its contents and names
  // are sorted by byte, whatever order the files were created in.
  const struct {
    const char* name;
    mode_t mode;
    zip_uint16_t method;
  } expected[] = {
      {"dosbox/", S_IFDIR | 0755, ZIP_CM_STORE},
      {"dosbox/dosbox", S_IFREG | 0755, ZIP_CM_DEFLATE},
      {"dosbox/dosbox-0.74", S_IFREG | 0755, ZIP_CM_DEFLATE},
      {"dosbox/lib/", S_IFDIR | 0755, ZIP_CM_STORE},
      {"dosbox/lib/libx.so", S_IFREG | 0644, ZIP_CM_DEFLATE},
      {"dosbox/resources/", S_IFDIR | 0755, ZIP_CM_STORE},
      {"dosbox/resources/a.txt", S_IFREG | 0644, ZIP_CM_DEFLATE},
      {"files/", S_IFDIR | 0755, ZIP_CM_STORE},
      {"files/HALL.DAX", S_IFREG | 0644, ZIP_CM_DEFLATE},
      {"files/VEDORIDA.COM", S_IFREG | 0644, ZIP_CM_DEFLATE},
      {"files/VHM.COM", S_IFREG | 0644, ZIP_CM_DEFLATE},
  };
  // Must hold before the loop, which uses the indexes of this table on the archive.
  ASSERT_EQ(zip_get_num_entries(archive, 0), std::ssize(expected));
  // Starts at -1 so that a 0 can only come from the call.
  int comment_length = -1;
  zip_get_archive_comment(archive, &comment_length, 0);
  EXPECT_EQ(comment_length, 0);
  for (zip_uint64_t i = 0; i < std::size(expected); ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
    EXPECT_STREQ(stat.name, expected[i].name);
    EXPECT_EQ(stat.comp_method, expected[i].method) << stat.name;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive, i, 0, &system, &attributes), 0);
    EXPECT_EQ(system, ZIP_OPSYS_UNIX) << stat.name;
    // The Unix mode sits in the upper 16 bits: a regular file with 0755 is 0x81ED, stored as
    // 0x81ED0000.
    EXPECT_EQ(attributes >> 16, expected[i].mode) << stat.name;
  }
  // Frees the archive without writing anything back, as it was only read.
  zip_discard(archive);

  // And the launcher unpacks what the tool packs.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(one.data()),
                                            one.size());
  // Any twelve-character id will do here, since the caller supplies it along with the bytes.
  auto unpacked = unpack_payload(temp / "data", bytes, "0123456789ab");
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read_file(unpacked->folder / "files/VHM.COM").value_or(""), "hall");
}

} // namespace
} // namespace vhm
