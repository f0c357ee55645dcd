#pragma once
// What the game-file tests share: a small table of known files of their own (no file
// made here can match the real release), folders and zips of a copy, and a launcher
// state with carried Hall files.

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include <zip.h>

#include "game/known_files.hpp"
#include "main/app_state.hpp"
#include "main/operations.hpp"
#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm::test {

// The contents of a good copy under the test table: two accepted forms of GAME.EXE.
inline const std::map<std::string, std::string> GOOD_FILES = {
    {"GAME.EXE", "game exe, first form"},
    {"BACK.DAX", "back data"},
    {"ITEM.DAX", "item data"},
    {"SKY.DAX", "sky data"},
    {"WILDCOM.DAX", "wildcom data"},
};
inline const std::string SECOND_GAME_EXE = "game exe, second form";

inline std::vector<KnownGameFile> make_test_table() {
  return {
      {"GAME.EXE", {md5_hex(GOOD_FILES.at("GAME.EXE")), md5_hex(SECOND_GAME_EXE)}},
      {"BACK.DAX", {md5_hex(GOOD_FILES.at("BACK.DAX"))}},
      {"ITEM.DAX", {md5_hex(GOOD_FILES.at("ITEM.DAX"))}},
      {"SKY.DAX", {md5_hex(GOOD_FILES.at("SKY.DAX"))}},
      {"WILDCOM.DAX", {md5_hex(GOOD_FILES.at("WILDCOM.DAX"))}},
  };
}
inline const std::vector<KnownGameFile> TEST_TABLE = make_test_table();

inline void put_file(const std::filesystem::path& path, std::string_view contents) {
  ASSERT_TRUE(create_dirs(path.parent_path()));
  ASSERT_TRUE(write_file(path, contents));
}

inline void put_files(const std::filesystem::path& folder,
                      const std::map<std::string, std::string>& files) {
  for (const auto& [name, contents] : files) put_file(folder / name, contents);
}

inline std::string contents_of(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : "<unreadable: " + bytes.error() + ">";
}

struct ZipEntry {
  std::string name;
  std::string contents;
  zip_int32_t method = ZIP_CM_DEFLATE;
  zip_uint16_t encryption = ZIP_EM_NONE;
};

// Writes a real zip archive with libzip; entries keep the given order.
inline void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << "zip_open " << error;
  for (const auto& entry : entries) {
    zip_source_t* source =
        zip_source_buffer(archive, entry.contents.data(), entry.contents.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    ASSERT_EQ(zip_set_file_compression(archive, index, entry.method, 0), 0)
        << zip_strerror(archive);
    if (entry.encryption != ZIP_EM_NONE) {
      ASSERT_EQ(zip_file_set_encryption(archive, index, entry.encryption, "secret"), 0)
          << zip_strerror(archive);
    }
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// The good copy as zip entries under a folder prefix.
inline std::vector<ZipEntry> good_entries(const std::string& prefix,
                                          zip_int32_t method = ZIP_CM_DEFLATE) {
  std::vector<ZipEntry> entries;
  for (const auto& [name, contents] : GOOD_FILES)
    entries.push_back({prefix + name, contents, method});
  return entries;
}

// Carried Hall files and a data folder, as the payload would leave them.
struct LauncherFixture : ::testing::Test {
  TempDir temp;
  std::filesystem::path data_dir = temp / "data dir";
  std::filesystem::path hall_dir = temp / "app" / "files";
  LauncherApp app;

  static inline const std::map<std::string, std::string> CARRIED = {
      {"VHM.COM", "carried hall program"},
      {"VEDORIDA.COM", "carried setup"},
      {"HALL.DAX", "carried hall data"}};

  void SetUp() override {
    put_files(hall_dir, CARRIED);
    ASSERT_TRUE(create_dirs(data_dir));
    app.data_dir = data_dir;
    app.emulator =
        EmulatorLocation{.executable = temp / "app" / "dosbox" / "dosbox", .hall_files = hall_dir};
  }
};

} // namespace vhm::test
