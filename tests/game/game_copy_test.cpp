#include "game/game_copy.hpp"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/data_dir.hpp"
#include "game/game_folder.hpp"
#include "game_fixture.hpp"
#include "support/named_pipe.hpp"

namespace vhm {
namespace {

using test::good_entries;
using test::GOOD_FILES;
using test::TEST_TABLE;
using test::ZipEntry;

namespace fs = std::filesystem;

const std::string GAME_EXE_MESSAGE = "This GAME.EXE isn't version 2.22. Vardenholm Relumen needs "
                                     "On Line Q&R 2.22 (GAME.EXE of 439,000 bytes).";
const std::string NO_GAME_EXE_IN_FOLDER = "No GAME.EXE in that folder (or the folders inside it).";
// Begins with the parenthesis that closes the library's reason, so a test joins the file name, the
// reason and this tail.
const std::string UNPACK_TAIL = "). Old zips sometimes use a packing method we can't read: unzip "
                                "it yourself and pick the folder instead.";

// The good files as a reader returns them. DISK.1 isn't among them, since it is added when a copy
// is kept and not when it is read.
GameFileSet good_set() { return GameFileSet(GOOD_FILES.begin(), GOOD_FILES.end()); }

// Sets the method field of the named entry in both its local and its central header.
void patch_method(const fs::path& zip, const std::string& name, std::uint16_t method) {
  auto bytes = read_file(zip);
  ASSERT_TRUE(bytes);
  int patched = 0;
  // Each tuple holds a header's signature, the offset of its method field and the offset of its
  // name: 8 and 30 in a local header, 10 and 46 in a central one. The method is two bytes, low
  // byte first, so 93 is written as 5D 00.
  for (const auto& [signature, method_at, name_at] :
       {std::tuple{std::string("PK\3\4"), 8, 30}, std::tuple{std::string("PK\1\2"), 10, 46}}) {
    for (auto at = bytes->find(signature); at != std::string::npos;
         at = bytes->find(signature, at + 1)) {
      if (bytes->compare(at + name_at, name.size(), name) != 0) continue;
      (*bytes)[at + method_at] = static_cast<char>(method & 0xff);
      (*bytes)[at + method_at + 1] = static_cast<char>(method >> 8);
      ++patched;
    }
  }
  // One local and one central header must have matched. Another count means that the name wasn't
  // found in both or that the signature and name also turned up elsewhere, and the zip would not
  // test what it should.
  ASSERT_EQ(patched, 2);
  ASSERT_TRUE(write_file(zip, *bytes));
}

// Changes one byte of a stored entry's data, so that only its CRC tells.
void damage_stored_data(const fs::path& zip, const std::string& contents) {
  auto bytes = read_file(zip);
  ASSERT_TRUE(bytes);
  // The contents can be found only in an entry that is stored, not deflated. Flipping one bit
  // keeps every length and offset as it was, while the CRC in the headers still belongs to the old
  // data.
  const auto at = bytes->find(contents);
  ASSERT_NE(at, std::string::npos);
  (*bytes)[at] ^= 0x20;
  ASSERT_TRUE(write_file(zip, *bytes));
}

std::string folder_listing(const fs::path& folder) {
  std::string names;
  std::vector<std::string> sorted;
  for (const auto& entry : fs::directory_iterator(folder))
    sorted.push_back(entry.path().filename().string());
  // A directory iterator gives names in no particular order, so they are sorted before being
  // joined. A space follows every name, the last one too, and the expected text has to end with
  // one.
  std::ranges::sort(sorted);
  for (const auto& name : sorted) names += name + " ";
  return names;
}

class GameCopyTest : public test::LauncherFixture {
protected:
  fs::path picked = temp / "picked";
  fs::path original() const { return data_dir / "original"; }
  fs::path game() const { return DataFolder(data_dir).game(); }

  // Goes through the same entry point as the launcher, but checks against the small test table.
  void add(const fs::path& path) { add_game_copy(app, path, TEST_TABLE); }
  void expect_status(const std::string& text, bool is_error) {
    EXPECT_EQ(app.status, text);
    EXPECT_EQ(app.status_is_error, is_error);
  }
  void expect_good_copy_in(const fs::path& folder) {
    for (const auto& [name, contents] : GOOD_FILES)
      EXPECT_EQ(test::contents_of(folder / name), contents) << name;
    // The default DISK.1 is four bytes: "1", CR, LF and 1A, the DOS end-of-file character. This
    // check therefore fits only copies that were added without a DISK.1 of their own.
    EXPECT_EQ(test::contents_of(folder / "DISK.1"), std::string("1\r\n\x1a", 4));
  }
};

// Finding the folder.

TEST_F(GameCopyTest, FindsGameExeUpToThreeLevelsDown) {
  // The depth counts the folders below the picked one: C is three levels down, so a limit of 3
  // finds it and 2 doesn't. With 0 only the given folder itself is looked at. A start that is
  // missing or is a file gives no result rather than an error.
  test::put_file(picked / "A" / "B" / "C" / "game.exe", "x");
  EXPECT_EQ(find_game_exe_folder(picked, 3), picked / "A" / "B" / "C");
  EXPECT_EQ(find_game_exe_folder(picked, 2), std::nullopt);
  EXPECT_EQ(find_game_exe_folder(picked / "A" / "B" / "C", 0), picked / "A" / "B" / "C");
  EXPECT_EQ(find_game_exe_folder(temp / "missing", 3), std::nullopt);
  EXPECT_EQ(find_game_exe_folder(picked / "A" / "B" / "C" / "game.exe", 3), std::nullopt)
      << "a file is no folder";

  const fs::path deep = temp / "deep";
  test::put_files(deep / "A" / "B" / "C" / "D", GOOD_FILES);
  EXPECT_EQ(find_game_exe_folder(deep, 3), std::nullopt);
  // D lies four levels down, one more than an add searches, so even a complete copy there is
  // reported as having no GAME.EXE, and nothing is written.
  add(deep);
  expect_status(NO_GAME_EXE_IN_FOLDER, true);
  EXPECT_TRUE(path_absent(original()));
}

TEST_F(GameCopyTest, GameExeHereStopsTheSearch) {
  // Only GAME.EXE lies in the picked folder, while a complete copy waits one level below. The
  // search stops at the first, so the add reports the other four files as missing. DISK.1 isn't in
  // that list, because a copy may come without it.
  test::put_file(picked / "GAME.EXE", GOOD_FILES.at("GAME.EXE"));
  test::put_files(picked / "complete", GOOD_FILES);
  EXPECT_EQ(find_game_exe_folder(picked, 3), picked);
  add(picked);
  expect_status("This copy isn't complete 2.22 game files.\nMissing: BACK.DAX, ITEM.DAX, SKY.DAX, "
                "WILDCOM.DAX",
                true);
}

TEST_F(GameCopyTest, AnyEntryNamedGameExeCounts) {
  // The entry's type is not looked at: a folder of that name marks the folder too.
  ASSERT_TRUE(create_dirs(picked / "Game.Exe"));
  EXPECT_EQ(find_game_exe_folder(picked, 3), picked);
}

TEST_F(GameCopyTest, FollowsLinkedFolders) {
  test::put_files(temp / "elsewhere", GOOD_FILES);
  ASSERT_TRUE(create_dirs(picked));
  ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), (picked / "link").c_str()), 0);
  // The result is the path through the link, not the folder it points to.
  EXPECT_EQ(find_game_exe_folder(picked, 3), picked / "link");
}

// Reading a folder.

TEST_F(GameCopyTest, ReadsKnownFilesUnderUpperCaseNames) {
  test::put_file(picked / "game.exe", GOOD_FILES.at("GAME.EXE"));
  test::put_file(picked / "Back.Dax", GOOD_FILES.at("BACK.DAX"));
  test::put_file(picked / "item.DAX", GOOD_FILES.at("ITEM.DAX"));
  test::put_file(picked / "disk.1", "2");
  test::put_file(picked / "README.TXT", "not a game file");
  test::put_file(picked / "sub" / "WILDCOM.DAX", "subfolders are not read");
  // A folder and a dangling link under names from the game are left out without an error. Reading
  // doesn't judge completeness either; that comes later, when the set is checked.
  ASSERT_TRUE(create_dirs(picked / "SKY.DAX")); // not a regular file
  ASSERT_EQ(::symlink((temp / "nowhere").c_str(), (picked / "HEAD.DAX").c_str()), 0);
  const auto set = read_game_folder(picked, TEST_TABLE);
  ASSERT_TRUE(set) << set.error();
  const GameFileSet expected = {{"GAME.EXE", GOOD_FILES.at("GAME.EXE")},
                                {"BACK.DAX", GOOD_FILES.at("BACK.DAX")},
                                {"ITEM.DAX", GOOD_FILES.at("ITEM.DAX")},
                                {"DISK.1", "2"}};
  EXPECT_EQ(*set, expected);
}

TEST_F(GameCopyTest, FollowsLinkedFiles) {
  test::put_file(temp / "real-sky", GOOD_FILES.at("SKY.DAX"));
  ASSERT_TRUE(create_dirs(picked));
  ASSERT_EQ(::symlink((temp / "real-sky").c_str(), (picked / "SKY.DAX").c_str()), 0);
  const auto set = read_game_folder(picked, TEST_TABLE);
  ASSERT_TRUE(set) << set.error();
  // The key comes from the link's name, as the file behind it is called real-sky.
  EXPECT_EQ(set->at("SKY.DAX"), GOOD_FILES.at("SKY.DAX"));
}

TEST_F(GameCopyTest, UpperCasesLettersThatBecomeAscii) {
  // Full upper-casing turns the dotless i and the long s into I and S.
  test::put_file(picked / "d\u0131\u017fk.1", "kept");
  const auto set = read_game_folder(picked, TEST_TABLE);
  ASSERT_TRUE(set) << set.error();
  // The name goes from d, dotless i, long s, k to DISK. Upper-casing that handled ASCII letters
  // alone would leave it unknown, and the file would be missing from the set.
  EXPECT_EQ(*set, (GameFileSet{{"DISK.1", "kept"}}));
}

TEST_F(GameCopyTest, UnlistableFolderGivesTheSystemText) {
  test::put_file(temp / "plain", "x");
  // The reader passes on the system's text. An add of such a path has its own wording for it, as
  // AddingPathsByKind shows.
  EXPECT_EQ(read_game_folder(temp / "plain", TEST_TABLE).error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_game_folder(temp / "missing", TEST_TABLE).error(),
            "No such file or directory (os error 2)");
}

TEST_F(GameCopyTest, HugeGameExeIsReadOnlyToTheCap) {
  test::put_files(picked, GOOD_FILES);
  {
    // A sparse file of 4 GiB: nothing but the cap keeps it out of memory.
    const int fd = ::open((picked / "GAME.EXE").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The shift is done in off_t, because 4 << 30 doesn't fit a 32-bit int. The file grows to 4
    // GiB without taking up that much disk.
    const int sized = ::ftruncate(fd, off_t{4} << 30);
    ::close(fd);
    if (sized != 0) GTEST_SKIP() << "no sparse 4 GiB file here";
  }
  const auto set = read_game_folder(picked, TEST_TABLE);
  ASSERT_TRUE(set) << set.error();
  // Reading stops one byte past the cap. That byte is enough to tell a file that is too large from
  // one that just fills the cap, and the rest never reaches memory.
  EXPECT_EQ(set->at("GAME.EXE").size(), MAX_GAME_FILE_BYTES + 1);

  add(picked);
  expect_status(GAME_EXE_MESSAGE, true);
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  // On Linux ru_maxrss is in KiB, so the bound is 512 MiB, an eighth of the file. It is the peak
  // of the whole process, so memory used by tests run earlier in it counts too.
  EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "peak memory in KiB";
}

// Reading a zip.

TEST_F(GameCopyTest, ZipTakesTheShortestGameExeAndItsFolder) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    GameFileSet expected;
  };
  auto with = [](std::vector<ZipEntry> a, const std::vector<ZipEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The GAME.EXE with the shortest path wins, and its folder decides what else is read. "GAME.EXE"
  // has 8 characters against 13 for "copy/GAME.EXE", so the top level is taken. "B/game.exe" and
  // "A/GAME.EXE" both have 10, and B wins because it comes first in the archive, not by its
  // letter. The folder prefix must match in case, the file names after it need not.
  const Case cases[] = {
      {"top level beats a folder",
       with(good_entries("copy/"), {{"GAME.EXE", "top"}, {"SKY.DAX", "top sky"}}),
       {{"GAME.EXE", "top"}, {"SKY.DAX", "top sky"}}},
      {"only folder DISK/GAME",
       with(good_entries("DISK/GAME/"), {{"DISK/GAME/MORE/ITEM.DAX", "deeper, skipped"},
                                         {"DISK/SKY.DAX", "outside"},
                                         {"OTHER/BACK.DAX", "no"}}),
       good_set()},
      {"prefix is case-sensitive",
       with({{"DISK/GAME/GAME.EXE", GOOD_FILES.at("GAME.EXE")}},
            {{"Disk/Game/BACK.DAX", "other folder"}, {"DISK/GAME/back.dax", "back data"}}),
       {{"GAME.EXE", GOOD_FILES.at("GAME.EXE")}, {"BACK.DAX", "back data"}}},
      {"equally short: the first in archive order",
       {{"B/game.exe", "from B"},
        {"A/GAME.EXE", "from A"},
        {"A/ITEM.DAX", "A item"},
        {"B/ITEM.DAX", "B item"}},
       {{"GAME.EXE", "from B"}, {"ITEM.DAX", "B item"}}},
      {"names of any case, later duplicate wins",
       {{"Game.Exe", "x"},
        {"wildcom.dax", "first"},
        {"WILDCOM.DAX", "second"},
        {"readme.txt", "skipped"}},
       {{"GAME.EXE", "x"}, {"WILDCOM.DAX", "second"}}},
  };
  for (const auto& c : cases) {
    const fs::path zip = temp / "copy.zip";
    test::make_zip(zip, c.entries);
    const auto set = read_game_zip(zip, TEST_TABLE);
    ASSERT_TRUE(set) << c.what << ": " << set.error();
    EXPECT_EQ(*set, c.expected) << c.what;
  }
}

TEST_F(GameCopyTest, ZipReadsStoredAndDeflatedEntries) {
  // Stored and deflated entries are mixed in one archive, so the method has to be looked up for
  // each entry. The long run of one character makes DISK.1 much smaller when packed than when
  // read.
  std::vector<ZipEntry> entries = good_entries("", ZIP_CM_STORE);
  entries[1].method = ZIP_CM_DEFLATE;
  entries[3].method = ZIP_CM_DEFLATE;
  entries.push_back({"DISK.1", std::string(100000, '1'), ZIP_CM_DEFLATE});
  test::make_zip(temp / "copy.zip", entries);
  const auto set = read_game_zip(temp / "copy.zip", TEST_TABLE);
  ASSERT_TRUE(set) << set.error();
  GameFileSet expected = good_set();
  expected["DISK.1"] = std::string(100000, '1');
  EXPECT_EQ(*set, expected);
}

TEST_F(GameCopyTest, ZipFailuresGiveTheirTexts) {
  const fs::path zip = temp / "copy.zip";

  // GAME.EXE.BAK contains the name but isn't it: the last part of the path has to match as a
  // whole.
  test::make_zip(zip, {{"README.TXT", "no game here"}, {"GAME/GAME.EXE.BAK", "no"}});
  EXPECT_EQ(read_game_zip(zip, TEST_TABLE).error(), "No GAME.EXE in that zip.");

  EXPECT_EQ(read_game_zip(temp / "missing.zip", TEST_TABLE).error(),
            "No such file or directory (os error 2)");

  test::put_file(zip, "this is not a zip archive at all, just text");
  EXPECT_EQ(read_game_zip(zip, TEST_TABLE).error(),
            "Can't read that zip: invalid Zip archive: Not a zip archive");

  // Cut before the central directory.
  test::make_zip(zip, good_entries("", ZIP_CM_STORE));
  auto whole = read_file(zip);
  ASSERT_TRUE(whole);
  // A zip's directory stands at its end, so half of the file still holds entries but nothing that
  // lists them.
  ASSERT_TRUE(write_file(zip, whole->substr(0, whole->size() / 2)));
  const auto truncated = read_game_zip(zip, TEST_TABLE);
  ASSERT_FALSE(truncated);
  // Only the start of the text is compared, as the rest is the detail of how the archive is
  // broken.
  EXPECT_TRUE(truncated.error().starts_with("Can't read that zip: invalid Zip archive: "))
      << truncated.error();

  // The archive is read through seeks, which a named pipe or a folder cannot do; the pipe
  // must not block the launcher waiting for a writer either.
  ASSERT_EQ(::mkfifo((temp / "pipe.zip").c_str(), 0600), 0);
  for (const fs::path& path : {temp / "pipe.zip", temp.path()})
    EXPECT_EQ(read_game_zip(path, TEST_TABLE).error(),
              "Can't read that zip: unsupported Zip archive: Operation not supported")
        << path;
}

TEST_F(GameCopyTest, ZipRefusesMethodsOtherThanStoreAndDeflate) {
  // Shrink, implode, bzip2, LZMA and zstd: the last three the archive library could read.
  for (const std::uint16_t method : {1, 6, 12, 14, 93}) {
    const fs::path zip = temp / "copy.zip";
    test::make_zip(zip, good_entries("", ZIP_CM_STORE));
    // Only the number in the headers changes; the data stays stored and readable. The refusal must
    // therefore come from the method itself and not from a failed attempt to unpack.
    patch_method(zip, "ITEM.DAX", method);
    EXPECT_EQ(read_game_zip(zip, TEST_TABLE).error(),
              "compression method not supported: " + std::to_string(method));
  }
}

TEST_F(GameCopyTest, ZipEntryWithDamagedCrcIsNotTaken) {
  const fs::path zip = temp / "copy.zip";
  test::make_zip(zip, good_entries("", ZIP_CM_STORE));
  // The archive's structure is intact, so it opens and lists normally. The error shows up only
  // when the entry's data is read, which is why the text names the file and advises unzipping by
  // hand.
  damage_stored_data(zip, GOOD_FILES.at("ITEM.DAX"));
  const auto set = read_game_zip(zip, TEST_TABLE);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "Can't unpack ITEM.DAX from that zip (invalid Zip archive: CRC error" + UNPACK_TAIL);
}

TEST_F(GameCopyTest, ZipEntryWithDamagedDeflateStreamIsNotTaken) {
  const fs::path zip = temp / "copy.zip";
  std::vector<ZipEntry> entries = good_entries("", ZIP_CM_STORE);
  entries.push_back({"DISK.1", std::string(5000, 'q'), ZIP_CM_DEFLATE});
  test::make_zip(zip, entries);
  // The deflated run of q's sits right after its local header; garble its start.
  auto bytes = read_file(zip);
  ASSERT_TRUE(bytes);
  // Searches backward from the first central header, so it finds the name in the local header of
  // DISK.1, the last entry, and not the one in the directory at the end.
  const auto header = bytes->rfind("DISK.1", bytes->find("PK\1\2"));
  ASSERT_NE(header, std::string::npos);
  // The name has 6 characters, so the packed data begins at header + 6. A first byte of FF
  // announces deflate's reserved block type 3, which no decoder can accept.
  for (std::size_t i = 0; i < 4; ++i) (*bytes)[header + 6 + i] = '\xff';
  ASSERT_TRUE(write_file(zip, *bytes));
  const auto set = read_game_zip(zip, TEST_TABLE);
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("Can't unpack DISK.1 from that zip (")) << set.error();
  EXPECT_TRUE(set.error().ends_with(UNPACK_TAIL)) << set.error();
}

TEST_F(GameCopyTest, ZipRefusesEncryptedEntries) {
  for (const zip_uint16_t method : {ZIP_EM_AES_256, ZIP_EM_TRAD_PKWARE}) {
    if (!zip_encryption_method_supported(method, 1)) continue;
    std::vector<ZipEntry> entries = good_entries("");
    // One encrypted entry is enough to have the whole zip refused, even though the others could be
    // read.
    entries[2].encryption = method;
    test::make_zip(temp / "copy.zip", entries);
    EXPECT_EQ(read_game_zip(temp / "copy.zip", TEST_TABLE).error(),
              "unsupported Zip archive: Password required to decrypt file")
        << method;
  }
  // Comes after the loop, so the older encryption has already been checked where it is supported.
  // The skip makes it visible that the AES case wasn't run.
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
    GTEST_SKIP() << "this libzip cannot write encrypted entries";
}

TEST_F(GameCopyTest, ZipEntryThatInflatesPastTheCapCountsAsDifferent) {
  std::vector<ZipEntry> entries = good_entries("");
  entries.push_back({"DISK.1", "1"});
  // The zeros are twice the cap, but reading stops at one byte past it, as it does for a file in a
  // folder. BACK.DAX is used because a wrong GAME.EXE has a message of its own, which would hide
  // the list of files that differ.
  entries[0].contents = std::string(MAX_GAME_FILE_BYTES * 2, '\0'); // BACK.DAX
  test::make_zip(temp / "copy.zip", entries);
  const auto set = read_game_zip(temp / "copy.zip", TEST_TABLE);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->at("BACK.DAX").size(), MAX_GAME_FILE_BYTES + 1);
  add(temp / "copy.zip");
  expect_status("This copy isn't complete 2.22 game files.\nDifferent from 2.22 (damaged or "
                "another version): BACK.DAX",
                true);
}

// Adding a copy.

TEST_F(GameCopyTest, AddingAFolderKeepsTheCopyTwice) {
  // The files lie one level below the picked folder, so the add also has to find them.
  test::put_files(picked / "Vardenholm", GOOD_FILES);
  test::put_file(picked / "Vardenholm" / "SAVE.DAT", "not a game file");
  add(picked);
  expect_status("Your game files are in. Press Play!", false);
  expect_good_copy_in(original());
  expect_good_copy_in(game());
  // The exact list shows that SAVE.DAT was not taken along and that DISK.1 was added although the
  // copy had none.
  EXPECT_EQ(folder_listing(original()), "BACK.DAX DISK.1 GAME.EXE ITEM.DAX SKY.DAX WILDCOM.DAX ");
  // The game folder was prepared, forced, and the settings saved.
  for (const auto& [name, contents] : CARRIED)
    EXPECT_EQ(test::contents_of(game() / name), contents);
  EXPECT_TRUE(is_file(game() / "VHMRUN.BAT"));
  EXPECT_EQ(app.settings.dos_version, CARRIED_HALL_VERSION);
  // Reads the settings back from the disk, so this fails if the new dos_version was set only in
  // memory.
  EXPECT_EQ(load_settings(data_dir), app.settings);
  EXPECT_TRUE(has_original_copy(data_dir, TEST_TABLE));
}

TEST_F(GameCopyTest, AddingPathsByKind) {
  test::make_zip(temp / "copy.ZIP", good_entries("Vardenholm/"));
  test::make_zip(temp / "copy.rar", good_entries(""));
  test::make_zip(temp / ".zip", good_entries(""));
  struct Case {
    fs::path path;
    std::string status;
    bool is_error;
  };
  // The ending decides, not the contents: copy.rar is a real zip and is still refused. A file
  // named just ".zip" has no ending in that sense. A path that ends in .zip in any case goes
  // straight to the zip reader, so its errors are the system's, even with a slash behind it, where
  // opening a plain file as a folder fails. The good zip comes last, so the game folder checked
  // after the loop is its work.
  const Case cases[] = {
      {temp / "copy.rar", "Please pick the game's folder, or a .zip file of it.", true},
      {temp / ".zip", "Please pick the game's folder, or a .zip file of it.", true},
      {temp / "missing", "Please pick the game's folder, or a .zip file of it.", true},
      {temp / "missing.Zip", "No such file or directory (os error 2)", true},
      {temp.path().string() + "/copy.rar/", "Please pick the game's folder, or a .zip file of it.",
       true},
      {temp.path().string() + "/copy.ZIP/", "Not a directory (os error 20)", true},
      {temp / "copy.ZIP", "Your game files are in. Press Play!", false},
  };
  for (const auto& c : cases) {
    add(c.path);
    EXPECT_EQ(app.status, c.status) << c.path;
    EXPECT_EQ(app.status_is_error, c.is_error) << c.path;
  }
  expect_good_copy_in(game());
}

TEST_F(GameCopyTest, AWrongCopyWritesNothing) {
  test::put_files(picked, GOOD_FILES);
  test::put_file(picked / "GAME.EXE", "another version");
  add(picked);
  expect_status(GAME_EXE_MESSAGE, true);
  // The whole set is checked before the first write, so a refused copy leaves neither folder
  // behind.
  EXPECT_TRUE(path_absent(original()));
  EXPECT_TRUE(path_absent(game()));
}

TEST_F(GameCopyTest, ASecondCopyLeavesTheGamesOwnFilesAlone) {
  test::put_files(picked, GOOD_FILES);
  // The first copy brings its own DISK.1, the second has none. The default is then expected in
  // both folders, so a label from an earlier copy doesn't live on.
  test::put_file(picked / "DISK.1", "first");
  add(picked);
  expect_status("Your game files are in. Press Play!", false);
  test::put_file(game() / "PLAYER.SAV", "made by the game");
  // ITEM.DAX belongs to the copy and is replaced by the second add. PLAYER.SAV and NOTES.TXT
  // aren't names the launcher writes, so they stay.
  test::put_file(game() / "ITEM.DAX", "changed by play");
  test::put_file(original() / "NOTES.TXT", "the player's");

  test::make_zip(temp / "second.zip", good_entries("", ZIP_CM_STORE));
  add(temp / "second.zip");
  expect_status("Your game files are in. Press Play!", false);
  expect_good_copy_in(original());
  expect_good_copy_in(game());
  EXPECT_EQ(test::contents_of(game() / "PLAYER.SAV"), "made by the game");
  EXPECT_EQ(test::contents_of(original() / "NOTES.TXT"), "the player's");
}

TEST_F(GameCopyTest, PreparingFailureEndsTheAdd) {
  test::put_files(picked, GOOD_FILES);
  app.emulator = std::unexpected(std::string("The payload is broken."));
  add(picked);
  expect_status("The payload is broken.", true);
  // The kept copy is written before the game folder is prepared, so it is whole even though the
  // add ends with an error.
  expect_good_copy_in(original());
}

TEST_F(GameCopyTest, WriteFailuresNameTheFolderOrTheFile) {
  test::put_file(temp / "plain", "x");
  // When the folder can't be made, the error names the folder, because no file has been tried yet.
  // Once it exists, the error names the file.
  EXPECT_EQ(write_game_files(good_set(), temp / "plain" / "sub").error(),
            (temp / "plain" / "sub").string() + ": Not a directory (os error 20)");
  // Files are written in name order and a failure isn't rolled back: BACK.DAX and GAME.EXE come
  // before ITEM.DAX and are there, SKY.DAX comes after it and isn't.
  ASSERT_TRUE(create_dirs(temp / "out" / "ITEM.DAX"));
  EXPECT_EQ(write_game_files(good_set(), temp / "out").error(),
            "ITEM.DAX: Is a directory (os error 21)");
  // Files before the failing one in name order were written.
  EXPECT_EQ(test::contents_of(temp / "out" / "GAME.EXE"), GOOD_FILES.at("GAME.EXE"));
  EXPECT_TRUE(path_absent(temp / "out" / "SKY.DAX"));
}

// Repairing.

TEST_F(GameCopyTest, RepairPutsTheKeptCopyBack) {
  test::put_files(picked, GOOD_FILES);
  add(picked);
  ASSERT_FALSE(app.status_is_error) << app.status;
  ASSERT_TRUE(remove_file(game() / "SKY.DAX"));
  test::put_file(game() / "ITEM.DAX", "changed by hand");
  // A repair overwrites a changed Hall file, whereas the check before a start leaves it alone, as
  // HealingLeavesAChangedHallFile shows.
  test::put_file(game() / "VHM.COM", "changed by hand");
  test::put_file(game() / "PLAYER.SAV", "made by the game");
  // DISK.1 is never checked: the kept one goes back as it is.
  test::put_file(original() / "DISK.1", "kept label");

  repair_game_files(app, TEST_TABLE);
  expect_status("Game files put back as you added them.", false);
  EXPECT_EQ(test::contents_of(game() / "SKY.DAX"), GOOD_FILES.at("SKY.DAX"));
  EXPECT_EQ(test::contents_of(game() / "ITEM.DAX"), GOOD_FILES.at("ITEM.DAX"));
  EXPECT_EQ(test::contents_of(game() / "DISK.1"), "kept label");
  EXPECT_EQ(test::contents_of(game() / "VHM.COM"), CARRIED.at("VHM.COM")) << "forced";
  EXPECT_EQ(test::contents_of(game() / "PLAYER.SAV"), "made by the game");
}

// An add never keeps DISK.1 empty or leaves it out; a kept copy where that happened since is
// completed the same way, on the disk, before anything of it reaches the game folder, and the
// status says so.
TEST_F(GameCopyTest, RepairCompletesAKeptCopyWhoseDisk1IsEmptyOrGone) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string said;
  } cases[] = {
      {"emptied", [](const fs::path& kept) { test::put_file(kept / "DISK.1", ""); },
       "The kept copy's DISK.1 was empty, so the launcher filled it in as it does when a copy "
       "is added."},
      {"gone", [](const fs::path& kept) { ASSERT_TRUE(remove_file(kept / "DISK.1")); },
       "The kept copy had no DISK.1, so the launcher added it as it does when a copy is added."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)remove_tree(data_dir);
    test::put_files(picked, GOOD_FILES);
    add(picked);
    ASSERT_FALSE(app.status_is_error) << app.status;
    ASSERT_EQ(test::contents_of(original() / "DISK.1"), DEFAULT_DISK_1);
    c.damage(original());
    // The game folder's DISK.1 is emptied as well. Otherwise it would already hold the default,
    // and nothing would show where the new contents came from.
    test::put_file(game() / "DISK.1", "");

    // Read without completing it on the disk, the kept copy still never gives an empty one.
    const auto healed = heal_game_folder(game_setup(app), TEST_TABLE);
    ASSERT_TRUE(healed) << healed.error();
    // Only the game folder changes here. The kept copy stays damaged on the disk, which the repair
    // below proves by still reporting that it completed it.
    EXPECT_EQ(*healed, std::vector<std::string>{"DISK.1"});
    EXPECT_EQ(test::contents_of(game() / "DISK.1"), DEFAULT_DISK_1);

    test::put_file(game() / "DISK.1", "");
    repair_game_files(app, TEST_TABLE);
    expect_status("Game files put back as you added them.\n" + c.said, false);
    EXPECT_EQ(test::contents_of(game() / "DISK.1"), DEFAULT_DISK_1);
    EXPECT_EQ(test::contents_of(original() / "DISK.1"), DEFAULT_DISK_1);
    expect_good_copy_in(game());

    // The first repair has completed the kept copy on the disk, so the second finds nothing to add
    // and leaves out the extra sentence.
    repair_game_files(app, TEST_TABLE);
    expect_status("Game files put back as you added them.", false);
  }
}

const std::string KEPT_DAMAGED_HEAD = "The kept copy of your game files is damaged (";
const std::string KEPT_DAMAGED_TAIL = "). Please add your game copy again.";

// A kept copy that is no longer what was checked at the add is never copied on, by a
// repair or by the check before a start: the player is asked to add it again.
TEST_F(GameCopyTest, ADamagedKeptCopyIsNeverCopiedOn) {
  // names holds the damaged files as the message lists them: in name order, joined by commas, with
  // changed and missing ones alike.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string names;
  };
  const Case cases[] = {
      {"GAME.EXE cut to 0 bytes",
       [](const fs::path& kept) { test::put_file(kept / "GAME.EXE", ""); }, "GAME.EXE"},
      {"a file changed and one gone",
       [](const fs::path& kept) {
         test::put_file(kept / "SKY.DAX", "sky data, changed");
         ASSERT_TRUE(remove_file(kept / "BACK.DAX"));
       },
       "BACK.DAX, SKY.DAX"},
      {"a folder in place of a file",
       [](const fs::path& kept) {
         ASSERT_TRUE(remove_file(kept / "ITEM.DAX"));
         ASSERT_TRUE(create_dirs(kept / "ITEM.DAX"));
       },
       "ITEM.DAX"},
  };
  for (const auto& c : cases) {
    (void)remove_tree(data_dir);
    test::put_files(picked, GOOD_FILES);
    add(picked);
    ASSERT_FALSE(app.status_is_error) << app.status;
    // Gives both the repair and the check something to put back. In the last two cases the kept
    // GAME.EXE and WILDCOM.DAX are still good, and yet they must not be copied: one damaged file
    // stops the whole copy, not just its own part.
    test::put_file(game() / "GAME.EXE", "changed in the game folder");
    ASSERT_TRUE(remove_file(game() / "WILDCOM.DAX"));
    c.damage(original());

    repair_game_files(app, TEST_TABLE);
    expect_status(KEPT_DAMAGED_HEAD + c.names + KEPT_DAMAGED_TAIL, true);
    const auto healed = heal_game_folder(game_setup(app), TEST_TABLE);
    ASSERT_FALSE(healed) << c.what;
    EXPECT_EQ(healed.error(), KEPT_DAMAGED_HEAD + c.names + KEPT_DAMAGED_TAIL) << c.what;
    // Nothing of the kept copy reached the game folder.
    EXPECT_EQ(test::contents_of(game() / "GAME.EXE"), "changed in the game folder") << c.what;
    EXPECT_TRUE(path_absent(game() / "WILDCOM.DAX")) << c.what;
  }
}

TEST_F(GameCopyTest, RepairNeverWaitsOnAKeptFileNorHoldsMoreThanAGameFile) {
  test::put_files(picked, GOOD_FILES);
  add(picked);
  ASSERT_FALSE(app.status_is_error) << app.status;
  const fs::path disk_1 = original() / "DISK.1";
  ASSERT_TRUE(remove_file(disk_1));
  {
    // Opening a pipe for reading waits until someone opens it for writing, and here nobody does. A
    // repair that simply opened the kept file would hang.
    const test::NamedPipe pipe(disk_1);
    EXPECT_FALSE(pipe.waits_on_it([&] { repair_game_files(app, TEST_TABLE); }));
    // A DISK.1 that is empty or gone gets filled in, but one that isn't a regular file or is too
    // large counts as damage.
    expect_status(KEPT_DAMAGED_HEAD + "DISK.1" + KEPT_DAMAGED_TAIL, true);
  }
  ASSERT_TRUE(remove_file(disk_1));
  {
    // Sparse: one byte more than any game file may hold.
    UniqueFd big(::open(disk_1.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::ftruncate(big.get(), static_cast<off_t>(MAX_GAME_FILE_BYTES + 1)), 0);
  }
  repair_game_files(app, TEST_TABLE);
  expect_status(KEPT_DAMAGED_HEAD + "DISK.1" + KEPT_DAMAGED_TAIL, true);
}

// The check before a start: the game folder is made equal to the kept copy file by file,
// and the Hall files that are gone come back; everything else stays.
TEST_F(GameCopyTest, HealingPutsBackWhatIsMissingOrChanged) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<std::string> put_back;
  };
  // put_back lists the game's files in name order, followed by the Hall's. The change at equal
  // size shows that contents are compared and not just lengths. VHMRUN.BAT and GAME.CFG are
  // expected after every case, but never listed, even when the whole folder was deleted.
  const Case cases[] = {
      {"nothing changed", [] {}, {}},
      {"a file removed", [&] { ASSERT_TRUE(remove_file(game() / "SKY.DAX")); }, {"SKY.DAX"}},
      {"a file changed, same size",
       [&] { test::put_file(game() / "ITEM.DAX", "ITEM data"); },
       {"ITEM.DAX"}},
      {"a file longer",
       [&] { test::put_file(game() / "BACK.DAX", "back data and more"); },
       {"BACK.DAX"}},
      {"a file cut short", [&] { test::put_file(game() / "GAME.EXE", "game"); }, {"GAME.EXE"}},
      {"DISK.1 changed", [&] { test::put_file(game() / "DISK.1", "2"); }, {"DISK.1"}},
      {"a Hall file removed",
       [&] { ASSERT_TRUE(remove_file(game() / "VEDORIDA.COM")); },
       {"VEDORIDA.COM"}},
      {"the game folder deleted",
       [&] { ASSERT_TRUE(remove_tree(data_dir / "game")); },
       {"BACK.DAX", "DISK.1", "GAME.EXE", "ITEM.DAX", "SKY.DAX", "WILDCOM.DAX", "VHM.COM",
        "VEDORIDA.COM", "HALL.DAX"}},
  };
  test::put_files(picked, GOOD_FILES);
  add(picked);
  ASSERT_FALSE(app.status_is_error) << app.status;
  // The cases share one game folder. Each healing makes it whole again, which the next case relies
  // on to have only its own damage.
  for (const auto& c : cases) {
    c.damage();
    // Written after the damage, because the last case deletes the whole folder, and a save made
    // earlier would go with it.
    test::put_file(game() / "PLAYER.SAV", "made by the game");
    const auto healed = heal_game_folder(game_setup(app), TEST_TABLE);
    ASSERT_TRUE(healed) << c.what << ": " << healed.error();
    EXPECT_EQ(*healed, c.put_back) << c.what;
    expect_good_copy_in(game());
    for (const auto& [name, contents] : CARRIED)
      EXPECT_EQ(test::contents_of(game() / name), contents) << c.what;
    EXPECT_EQ(test::contents_of(game() / "PLAYER.SAV"), "made by the game") << c.what;
    EXPECT_TRUE(is_file(game() / "VHMRUN.BAT")) << c.what;
    EXPECT_TRUE(is_file(game() / "GAME.CFG")) << c.what;
  }
}

// A Hall file the player or an update changed is not the kept copy's business.
TEST_F(GameCopyTest, HealingLeavesAChangedHallFile) {
  test::put_files(picked, GOOD_FILES);
  add(picked);
  ASSERT_FALSE(app.status_is_error) << app.status;
  test::put_file(game() / "VHM.COM", "the player's own");
  const auto healed = heal_game_folder(game_setup(app), TEST_TABLE);
  ASSERT_TRUE(healed) << healed.error();
  // The list is empty, so the check didn't touch the changed file and wouldn't report it to the
  // player. Only a Hall file that is gone is put back.
  EXPECT_TRUE(healed->empty());
  EXPECT_EQ(test::contents_of(game() / "VHM.COM"), "the player's own");
}

// A folder at a temporary name is the player's (or another program's); the write fails on
// it and leaves it.
TEST_F(GameCopyTest, AFolderAtATemporaryNameFailsTheWriteAndStays) {
  test::put_files(picked, GOOD_FILES);
  struct Case {
    fs::path folder;
    bool repair;
    std::string status;
  };
  // A file is first written under its own name with ".NEW" added, and a folder there blocks that.
  // The message names the file that was meant, SKY.DAX or DISK.1, not the temporary one. The first
  // case blocks the kept copy during an add, the second the game folder during a repair.
  for (const Case& c :
       {Case{original() / "SKY.DAX.NEW", false, "SKY.DAX: Is a directory (os error 21)"},
        Case{game() / "DISK.1.NEW", true, "DISK.1: Is a directory (os error 21)"}}) {
    (void)remove_tree(data_dir);
    ASSERT_TRUE(create_dirs(data_dir));
    // A repair needs a kept copy to work from, so the add has to succeed before the folder is put
    // in its way.
    if (c.repair) add(picked);
    test::put_file(c.folder / "inside" / "precious", "kept");
    if (c.repair)
      repair_game_files(app, TEST_TABLE);
    else
      add(picked);
    expect_status(c.status, true);
    EXPECT_EQ(test::contents_of(c.folder / "inside" / "precious"), "kept") << c.folder;
  }
}

} // namespace
} // namespace vhm
