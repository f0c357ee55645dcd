/*
 * Checks how unpack_payload turns a zip archive in memory into a folder under data/app named by an
 * id, and what it reports and leaves behind. make_zip builds small archives from lists of
 * TestEntry, and the PayloadTest fixture gives each test a fresh temporary folder. A typical test
 * prepares the disk, unpacks once or twice, then looks at the returned state or error text, the
 * files with their modes, and leftover work folders. The states hang on the marker .complete: a
 * marked folder that matches the archive is Intact, a marked one that doesn't is Repaired, and a
 * folder without the marker counts as Unpacked. The last test does the same with the archive
 * carried in the program itself.
 */
#include "game/payload.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "game/game_fixture.hpp"
#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

namespace fs = std::filesystem;

// One archive entry. The file type bits of mode choose its kind: a folder's content is ignored, a
// link's content is its target. The defaults let a test write just a name and a text for a plain
// 0644 file.
struct TestEntry {
  std::string name;
  std::string content; // a link's target for links
  mode_t mode = S_IFREG | 0644;
  bool stored = false; // kept as it is rather than deflated
};

// A zip archive in memory, made with libzip as the build tool makes the real one.
std::vector<std::uint8_t> make_zip(const std::vector<TestEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source. This extra one keeps the buffer
  // alive so that the finished bytes can be read back afterwards.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const TestEntry& entry : entries) {
    zip_int64_t index;
    if (S_ISDIR(entry.mode)) {
      index = zip_dir_add(archive, entry.name.c_str(), 0);
    } else {
      // The last argument 0 leaves the buffer with the caller: libzip neither copies nor frees it,
      // and reads it as late as zip_close. The entries must therefore outlive the archive, which
      // is why the loop takes them by reference.
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, 0);
    }
    EXPECT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    // Stored data stands in the archive as its plain bytes, so a test can find and change it
    // there.
    if (entry.stored) {
      EXPECT_EQ(zip_set_file_compression(archive, index, ZIP_CM_STORE, 0), 0);
    }
    // Unix archives keep the mode in the upper 16 bits of the external attributes: S_IFREG | 0644
    // is 0x81A4, recorded as 0x81A40000. The type bits go along, which is how a link is told from
    // a plain file holding the same text.
    EXPECT_EQ(zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                               zip_uint32_t{entry.mode} << 16),
              0);
  }
  // Compression and writing happen here, not in the loop above, so a failure to read an entry's
  // content also shows at this point.
  EXPECT_EQ(zip_close(archive), 0);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(zip_source_open(out), 0);
  std::uint8_t buffer[4096];
  zip_int64_t got;
  // A result of 0 is the end and a negative one an error; both end the loop, and an error leaves
  // the bytes short.
  while ((got = zip_source_read(out, buffer, sizeof buffer)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  zip_source_close(out);
  // Drops the reference taken by zip_source_keep, which frees the buffer; bytes already holds its
  // own copy.
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

// Folders stand before what they contain. Tests that need more copy this list and append to it,
// and the four-letter contents are what the damage cases shorten, lengthen or change.
const std::vector<TestEntry> SMALL_PAYLOAD = {
    {"dosbox/", "", S_IFDIR | 0755},
    {"dosbox/dosbox", "#!/bin/sh\n", S_IFREG | 0755},
    {"dosbox/lib/", "", S_IFDIR | 0755},
    {"dosbox/lib/libx.so", "library", S_IFREG | 0644},
    {"files/", "", S_IFDIR | 0755},
    {"files/VHM.COM", "hall", S_IFREG | 0644},
    {"files/VEDORIDA.COM", "setup", S_IFREG | 0644},
    {"files/HALL.DAX", "data", S_IFREG | 0644},
};
// Twelve lower-case hex digits, the form by which the clean-up knows a payload folder. The work
// folder names in the tests below begin with the same digits.
constexpr std::string_view ID = "0123456789ab";

// lstat reports a link itself rather than its target. The result includes the type bits, so
// comparing with S_IFREG | 0755 checks the kind and the permissions at once. For a missing path
// the check fails and the zeroed info gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

std::string text_of(const fs::path& path) { return read_file(path).value_or("<unreadable>"); }

// The names in the folder that end in ".tmp": work folders of unpacks.
std::vector<std::string> work_folders_in(const fs::path& folder) {
  // Plain files with such a name are listed too. The order is the file system's, so a test should
  // expect at most one name or sort the list. A folder that can't be opened gives an empty list,
  // the same as one without work folders.
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().ends_with(".tmp"))
      found.push_back(it->path().filename().string());
  return found;
}

// The members are initialised in the order they are declared, and each path builds on the one
// before, so the order matters. Only the temporary folder exists at the start: data, app and
// result are just paths until a test or an unpack makes them. A test may replace archive before it
// unpacks.
class PayloadTest : public ::testing::Test {
protected:
  test::TempDir temp;
  fs::path data = temp / "data";
  fs::path app = data / "app";
  fs::path result = app / ID;
  std::vector<std::uint8_t> archive = make_zip(SMALL_PAYLOAD);
};

// Neither data nor app exists yet, so this also covers making the parent folders.
TEST_F(PayloadTest, FirstStartUnpacksEverythingAndLeavesNoWorkingFolder) {
  auto unpacked = unpack_payload(data, archive, ID);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(unpacked->folder, result);
  EXPECT_EQ(unpacked->state, PayloadState::Unpacked);
  EXPECT_EQ(text_of(result / ".complete"), ID);
  EXPECT_EQ(text_of(result / "dosbox/dosbox"), "#!/bin/sh\n");
  EXPECT_EQ(text_of(result / "dosbox/lib/libx.so"), "library");
  EXPECT_EQ(text_of(result / "files/VHM.COM"), "hall");
  EXPECT_EQ(text_of(result / "files/VEDORIDA.COM"), "setup");
  EXPECT_EQ(text_of(result / "files/HALL.DAX"), "data");
  EXPECT_EQ(work_folders_in(app), std::vector<std::string>());
}

TEST_F(PayloadTest, SecondStartOfAWholeFolderWritesNothing) {
  ASSERT_TRUE(unpack_payload(data, archive, ID));
  // What a second unpack would change: the folder's inode, another build's folder, a file
  // of the player's beside the payload's own.
  ASSERT_TRUE(create_dirs(app / "ffffffffffff"));
  // A file the archive doesn't know must not count as damage, or the folder would be replaced and
  // the player's file lost with it.
  ASSERT_TRUE(write_file(result / "files/NOTES.TXT", "the player's"));
  struct stat before {};
  ASSERT_EQ(::stat(result.c_str(), &before), 0);

  auto again = unpack_payload(data, archive, ID);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->folder, result);
  EXPECT_EQ(again->state, PayloadState::Intact);
  struct stat after {};
  ASSERT_EQ(::stat(result.c_str(), &after), 0);
  // Replacing the folder by a newly made one would normally show as another inode, even with equal
  // contents.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(is_dir(app / "ffffffffffff"));
  EXPECT_EQ(text_of(result / "files/NOTES.TXT"), "the player's");
}

// A folder marked complete but damaged by hand, by a disk or by a start cut short is
// unpacked again as a whole, and says so.
TEST_F(PayloadTest, DamagedFolderIsUnpackedAgain) {
  // The small payload has no link, and three of the cases below damage one.
  auto entries = SMALL_PAYLOAD;
  entries.push_back({"files/LATEST.COM", "VHM.COM", S_IFLNK | 0777});
  archive = make_zip(entries);
  // Each make runs on a freshly unpacked folder and does one kind of damage while leaving a
  // .complete file in place. Some cases defeat a simpler check: "HALL" for "hall" keeps the size
  // at 4 bytes, so only the content tells. An ASSERT that fails inside a lambda leaves just that
  // lambda, not the test.
  const struct {
    const char* damage;
    std::function<void()> make;
  } cases[] = {
      {"a file missing", [&] { ASSERT_TRUE(remove_file(result / "files/VHM.COM")); }},
      {"the emulator missing", [&] { ASSERT_TRUE(remove_file(result / "dosbox/dosbox")); }},
      {"a file truncated", [&] { ASSERT_TRUE(write_file(result / "files/HALL.DAX", "da")); }},
      {"a file changed, same size",
       [&] { ASSERT_TRUE(write_file(result / "files/VHM.COM", "HALL")); }},
      {"a file made longer", [&] { ASSERT_TRUE(write_file(result / "files/VHM.COM", "hall!")); }},
      {"the emulator not executable",
       [&] { ASSERT_TRUE(set_mode(result / "dosbox/dosbox", 0644)); }},
      {"a folder gone", [&] { ASSERT_TRUE(remove_tree(result / "dosbox/lib")); }},
      {"a file where a folder was",
       [&] {
         ASSERT_TRUE(remove_tree(result / "dosbox/lib"));
         ASSERT_TRUE(write_file(result / "dosbox/lib", "x"));
       }},
      {"a link gone", [&] { ASSERT_TRUE(remove_file(result / "files/LATEST.COM")); }},
      {"a link pointing elsewhere",
       [&] {
         // symlink fails if the name is taken, so the old link has to go first.
         ASSERT_TRUE(remove_file(result / "files/LATEST.COM"));
         ASSERT_EQ(::symlink("HALL.DAX", (result / "files/LATEST.COM").c_str()), 0);
       }},
      {"a file where a link was",
       [&] {
         // The new file holds "hall", the same text that reading through the link to VHM.COM gave.
         // Only the type of the entry tells the two apart.
         ASSERT_TRUE(remove_file(result / "files/LATEST.COM"));
         ASSERT_TRUE(write_file(result / "files/LATEST.COM", "hall"));
       }},
      {"marked complete but every file gone",
       [&] {
         // The marker stays, so this shows that the marker alone isn't taken as proof of a whole
         // folder.
         ASSERT_TRUE(remove_tree(result / "dosbox"));
         ASSERT_TRUE(remove_tree(result / "files"));
       }},
      {"the marker of another build",
       [&] { ASSERT_TRUE(write_file(result / ".complete", "ffffffffffff")); }},
  };
  for (const auto& c : cases) {
    // The first round has nothing to remove, so an absent folder is as good as a removed one.
    // Starting from nothing keeps one case's damage out of the next.
    ASSERT_TRUE(remove_tree(data) || path_absent(data));
    ASSERT_TRUE(unpack_payload(data, archive, ID));
    c.make();
    // Makes sure the damage left a marker file. Without it the next unpack would report Unpacked
    // instead of Repaired, and the case would test something else.
    ASSERT_TRUE(is_file(result / ".complete")) << c.damage;

    auto again = unpack_payload(data, archive, ID);
    ASSERT_TRUE(again) << c.damage << ": " << again.error();
    EXPECT_EQ(again->state, PayloadState::Repaired) << c.damage;
    EXPECT_EQ(text_of(result / ".complete"), ID) << c.damage;
    EXPECT_EQ(text_of(result / "dosbox/dosbox"), "#!/bin/sh\n") << c.damage;
    EXPECT_EQ(mode_of(result / "dosbox/dosbox"), S_IFREG | 0755) << c.damage;
    EXPECT_EQ(text_of(result / "dosbox/lib/libx.so"), "library") << c.damage;
    EXPECT_EQ(text_of(result / "files/VHM.COM"), "hall") << c.damage;
    EXPECT_EQ(text_of(result / "files/HALL.DAX"), "data") << c.damage;
    // With an error code, read_symlink returns an empty path for something that isn't a link
    // instead of throwing, so the comparison fails and names the case.
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(result / "files/LATEST.COM", error), "VHM.COM") << c.damage;
    EXPECT_EQ(work_folders_in(app), std::vector<std::string>()) << c.damage;
    // Whole again: the next start finds nothing to do.
    auto third = unpack_payload(data, archive, ID);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(third->state, PayloadState::Intact) << c.damage;
  }
}

// Covers both forms of work folder name, with a process id (ID.4242.tmp) and without (ID.tmp). The
// plain file has a matching name too, but the clean-up takes folders and links, so it is the one
// name left at the end.
TEST_F(PayloadTest, WorkFoldersOfEarlierStartsGoEvenWhenTheFolderIsWhole) {
  ASSERT_TRUE(unpack_payload(data, archive, ID));
  ASSERT_TRUE(create_dirs(app / "0123456789ab.4242.tmp/dosbox"));
  ASSERT_TRUE(create_dirs(app / "0123456789ab.tmp"));
  ASSERT_TRUE(write_file(app / "ffffffffffff.17.tmp", "a plain file stays"));

  auto again = unpack_payload(data, archive, ID);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->state, PayloadState::Intact);
  EXPECT_EQ(work_folders_in(app), std::vector<std::string>{"ffffffffffff.17.tmp"});
}

// The leftover must not be unpacked into: STALE.TXT would then move into the result along with the
// real files.
TEST_F(PayloadTest, LeftoverWorkingFolderIsReplaced) {
  ASSERT_TRUE(create_dirs(app / "0123456789ab.tmp/files"));
  ASSERT_TRUE(write_file(app / "0123456789ab.tmp/files/STALE.TXT", "cut short"));

  ASSERT_TRUE(unpack_payload(data, archive, ID));
  EXPECT_EQ(work_folders_in(app), std::vector<std::string>());
  EXPECT_TRUE(path_absent(result / "files/STALE.TXT"));
  EXPECT_EQ(text_of(result / "files/VHM.COM"), "hall");
}

// The folder already stands under its final name but has no marker, so its files can't be relied
// on and are replaced.
TEST_F(PayloadTest, ResultFolderWithoutMarkerIsUnpackedAfresh) {
  ASSERT_TRUE(create_dirs(result / "files"));
  ASSERT_TRUE(write_file(result / "files/VHM.COM", "half copied"));

  auto unpacked = unpack_payload(data, archive, ID);
  ASSERT_TRUE(unpacked) << unpacked.error();
  // Never finished, so nothing was damaged: the first unpack is quiet.
  EXPECT_EQ(unpacked->state, PayloadState::Unpacked);
  EXPECT_EQ(text_of(result / "files/VHM.COM"), "hall");
  EXPECT_EQ(text_of(result / ".complete"), ID);
}

// app may hold the player's own things (VHM_DATA can name a folder they use): the clean-up
// takes only folders and links of the launcher's forms, another build's payload and work
// folders of every form, and never follows a link.
TEST_F(PayloadTest, CleanupRemovesOnlyTheLaunchersFormsAndNoLinkTarget) {
  // Stands for a place beyond the data folder that links in app point to. Its file must survive
  // the removal of such a link.
  test::TempDir outside;
  ASSERT_TRUE(write_file(outside / "keep.txt", "not ours"));
  ASSERT_TRUE(create_dirs(app / "ffffffffffff/dosbox"));
  ASSERT_TRUE(write_file(app / "ffffffffffff/.complete", "ffffffffffff"));
  ASSERT_TRUE(create_dirs(app / "eeeeeeeeeeee.tmp"));
  ASSERT_TRUE(create_dirs(app / "eeeeeeeeeeee.4242.tmp/dosbox"));
  // Has the name of another build's payload but is a link: the link itself goes, its target stays.
  ASSERT_EQ(::symlink(outside.path().c_str(), (app / "dddddddddddd").c_str()), 0);
  // Each name misses the launcher's forms in some way, such as 10 or 13 digits instead of 12, or
  // "12a" where a process id should be. A looser pattern in the clean-up would delete one of them
  // and fail here.
  const std::vector<std::pair<std::string, std::string>> players = {
      {"notes.txt", "a plain file"},
      {"my-project/src/main.c", "int main() {}"},
      {"notes/todo.txt", "back up the saves"},
      {"FFFFFFFFFFFF/x", "upper case: not an id"},
      {"ffffffffff/x", "ten digits: not an id"},
      {"fffffffffffff/x", "thirteen digits: not an id"},
      {"ffffffffffff.tmp.old/x", "not a work folder's form"},
      {"ffffffffffff.12a.tmp/x", "not a process id"},
      {"ffffffffffff..tmp/x", "no process id"},
      {"build.tmp/x", "ends like a work folder"},
  };
  for (const auto& [name, text] : players) test::put_file(app / name, text);
  // A link whose name has none of the forms must stay, so being a link isn't enough to be removed.
  ASSERT_EQ(::symlink(outside.path().c_str(), (app / "link").c_str()), 0);

  ASSERT_TRUE(unpack_payload(data, archive, ID));
  for (const char* gone :
       {"ffffffffffff", "eeeeeeeeeeee.tmp", "eeeeeeeeeeee.4242.tmp", "dddddddddddd"})
    EXPECT_TRUE(path_absent(app / gone)) << gone;
  for (const auto& [name, text] : players) EXPECT_EQ(text_of(app / name), text) << name;
  EXPECT_TRUE(fs::is_symlink(app / "link"));
  EXPECT_EQ(text_of(outside / "keep.txt"), "not ours");
  EXPECT_TRUE(is_file(result / ".complete"));
}

// The folder "shut" has mode 0555 and yet contains a file. For a user other than root, that works
// only if a folder's mode is set after its contents are written. The emulator is the one exception
// to the recorded bits: 0644 in the archive becomes 0755 on disk.
TEST_F(PayloadTest, RecordedPermissionBitsAreApplied) {
  archive = make_zip({
      {"dosbox/", "", S_IFDIR | 0755},
      // Recorded without the execute bits: unpacking makes the emulator executable anyway.
      {"dosbox/dosbox", "x", S_IFREG | 0644},
      {"dosbox/helper", "x", S_IFREG | 0750},
      {"dosbox/private/", "", S_IFDIR | 0700},
      {"dosbox/private/key", "k", S_IFREG | 0600},
      {"dosbox/shut/", "", S_IFDIR | 0555},
      {"dosbox/shut/inside", "i", S_IFREG | 0444},
      {"files/", "", S_IFDIR | 0755},
      {"files/VHM.COM", "hall", S_IFREG | 0644},
  });
  ASSERT_TRUE(unpack_payload(data, archive, ID));
  const struct {
    const char* name;
    mode_t mode;
  } cases[] = {
      {"dosbox", S_IFDIR | 0755},
      {"dosbox/dosbox", S_IFREG | 0755},
      {"dosbox/helper", S_IFREG | 0750},
      {"dosbox/private", S_IFDIR | 0700},
      {"dosbox/private/key", S_IFREG | 0600},
      {"dosbox/shut", S_IFDIR | 0555},
      {"dosbox/shut/inside", S_IFREG | 0444},
      {"files/VHM.COM", S_IFREG | 0644},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_of(result / c.name), c.mode) << c.name;
}

// Covers a link to a file and one to a folder, both with targets relative to the link's own place:
// "lib" in dosbox/libs means dosbox/lib. mode_of sees the link itself while text_of reads through
// it.
TEST_F(PayloadTest, LinkThatStaysInsideIsCreated) {
  auto entries = SMALL_PAYLOAD;
  entries.push_back({"files/LATEST.COM", "VHM.COM", S_IFLNK | 0777});
  entries.push_back({"dosbox/libs", "lib", S_IFLNK | 0777});
  archive = make_zip(entries);
  auto unpacked = unpack_payload(data, archive, ID);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_TRUE(S_ISLNK(mode_of(result / "files/LATEST.COM")));
  EXPECT_EQ(text_of(result / "files/LATEST.COM"), "hall");
  EXPECT_EQ(text_of(result / "dosbox/libs/libx.so"), "library");
}

TEST_F(PayloadTest, EntriesLeadingOutsideAreRefused) {
  // The absolute path and the file behind the absolute link would both land here if they were let
  // through.
  const fs::path victim = temp / "victim";
  // The extra entries follow the whole small payload, so an otherwise good archive must fail
  // because of them. Where a link is followed by a file placed through it, the expected text names
  // the link: it is refused before the file comes up.
  const struct {
    std::vector<TestEntry> extra;
    std::string expected;
  } cases[] = {
      {{{"../victim", "escaped"}},
       "Unpacking DOSBox: ../victim: the path leads outside the folder"},
      {{{"files/../../../victim", "escaped"}},
       "Unpacking DOSBox: files/../../../victim: the path leads outside the folder"},
      {{{victim.string(), "escaped"}},
       "Unpacking DOSBox: " + victim.string() + ": the path leads outside the folder"},
      {{{"files/out", "../../..", S_IFLNK | 0777}, {"files/out/victim", "escaped"}},
       "Unpacking DOSBox: files/out: the link points outside the folder"},
      {{{"files/abs", temp.path().string(), S_IFLNK | 0777}, {"files/abs/victim", "escaped"}},
       "Unpacking DOSBox: files/abs: the link points outside the folder"},
      // Lexically inside, but through a link to "." it could climb: every ".." is refused.
      {{{"dosbox/here", "lib/..", S_IFLNK | 0777}},
       "Unpacking DOSBox: dosbox/here: the link points outside the folder"},
  };
  for (const auto& c : cases) {
    auto entries = SMALL_PAYLOAD;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    archive = make_zip(entries);
    auto unpacked = unpack_payload(data, archive, ID);
    ASSERT_FALSE(unpacked) << c.expected;
    EXPECT_EQ(unpacked.error(), c.expected);
    EXPECT_TRUE(path_absent(victim)) << c.expected;
    // A refusal is for the whole archive: the good entries don't stay behind either, in the result
    // or in a work folder.
    EXPECT_TRUE(path_absent(result)) << c.expected;
    EXPECT_EQ(work_folders_in(app), std::vector<std::string>()) << c.expected;
  }
}

TEST_F(PayloadTest, ReaderFailuresGiveTheirTexts) {
  // The bytes begin like a zip file but hold no archive structure. The text for this has no
  // "Unpacking DOSBox" in front, unlike the failures that concern an entry.
  const std::vector<std::uint8_t> garbage = {'P', 'K', 1, 2, 3};
  auto broken = unpack_payload(data, garbage, ID);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Not a zip archive");

  // A folder where the marker should go: writing the marker fails with the system's text.
  auto entries = SMALL_PAYLOAD;
  // Unpacking this entry succeeds; the conflict comes when the marker is written as a file of the
  // same name. The error must still remove the work folder.
  entries.push_back({".complete/", "", S_IFDIR | 0755});
  archive = make_zip(entries);
  auto unmarked = unpack_payload(data, archive, ID);
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error(), "Unpacking DOSBox: .complete: Is a directory (os error 21)");
  EXPECT_TRUE(path_absent(result));
  EXPECT_EQ(work_folders_in(app), std::vector<std::string>());
}

TEST_F(PayloadTest, AnEntryThatDoesNotMatchItsChecksumIsRefused) {
  // One byte of a stored entry's data changed after the archive was made: the size and
  // the structure still hold, only the checksum tells.
  auto entries = SMALL_PAYLOAD;
  // Long enough to occur once in the archive, so the search below finds the entry's data and
  // nothing else.
  const std::string content = "the carried emulator's program, as it was packed";
  entries.push_back({"dosbox/program", content, S_IFREG | 0755, true});
  archive = make_zip(entries);
  const auto at = std::search(archive.begin(), archive.end(), content.begin(), content.end());
  ASSERT_NE(at, archive.end());
  // Turns the "c" of "carried" from 0x63 into 0x43, a "C". Because the entry is stored, no
  // compressed stream can break first and give another error.
  at[4] ^= 0x20;

  auto unpacked = unpack_payload(data, archive, ID);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error(), "Unpacking DOSBox: dosbox/program: CRC error");
  EXPECT_TRUE(path_absent(result));
  EXPECT_EQ(work_folders_in(app), std::vector<std::string>());
}

TEST_F(PayloadTest, ReadOnlyDataFolderGivesTheUnpackingText) {
  // Root writes anywhere, so the unpack runs in a child that gives up root first.
  ASSERT_TRUE(create_dirs(data));
  // The child may run as another user, who has to be able to pass through the temporary folder.
  // Otherwise the failure would come from there and not from the read-only data folder.
  ASSERT_TRUE(set_mode(temp.path(), 0755));
  // Set after the folder is made: it can still be entered and listed, but nothing can be created
  // in it.
  ASSERT_TRUE(set_mode(data, 0555));
  int pipe_fds[2];
  // The child is a separate process whose variables and test results the parent doesn't see, so
  // the pipe brings the text back.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit code 2 makes the parent's status check fail. A run that isn't root skips this and is
    // refused by the folder as it is.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto unpacked = unpack_payload(data, archive, ID);
    // The child ends below with _exit, so it doesn't run the fixture's destructors, which would
    // remove the folder under the parent, or go on with the remaining tests.
    const std::string text = unpacked ? std::string("unpacked") : unpacked.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // Reads until the child's end of the pipe closes. The parent has closed its own writing end just
  // before; with that open, read would wait forever instead of returning 0.
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text,
            "Unpacking DOSBox: can't make " + app.string() + ": Permission denied (os error 13)");
  EXPECT_TRUE(path_absent(app));
}

// The digest in lower-case hex, 32 digits for MD5, worked out with OpenSSL so that the expected id
// doesn't come from the code under test.
std::string md5_of(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    char two[3];
    // Two digits and the closing zero fill the buffer. The padding matters: a byte of 10 must give
    // "0a", since a lost zero would shift all later digits.
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

} // namespace
} // namespace vhm

#include "platform/embedded.hpp"
// Stands between two namespace blocks so that it expands at global scope. The test below reads the
// carried archive through vhm_payload_bytes().
VHM_EMBEDDED(vhm_payload)

namespace vhm {
namespace {

// The id is the first 12 of the 32 hex digits of the archive's MD5, so another archive gets
// another folder. The temporary folder serves as the data folder directly, which puts the result
// in temp/app under that id.
TEST(CarriedPayload, UnpacksTheEmulatorAndTheHallFiles) {
  EXPECT_EQ(payload_id(), md5_of(vhm_payload_bytes()).substr(0, 12));

  test::TempDir temp;
  auto unpacked = unpack_carried_payload(temp.path());
  ASSERT_TRUE(unpacked) << unpacked.error();
  const fs::path folder = unpacked->folder;
  EXPECT_EQ(folder, temp / "app" / payload_id());
  EXPECT_EQ(text_of(folder / ".complete"), payload_id());
  EXPECT_EQ(mode_of(folder / "dosbox/dosbox"), S_IFREG | 0755);
  EXPECT_EQ(mode_of(folder / "dosbox"), S_IFDIR | 0755);
  // The carried DOSBox 0.74 runs from where it is unpacked: its program, the libraries it
  // loads, its licence, the notice of its sources and our change to them. (A build may carry a
  // DOSBox Staging of its own instead.)
  if (fs::exists(fs::path(VHM_BINARY_DIR) / "payload/dosbox/dosbox-0.74")) {
    EXPECT_EQ(mode_of(folder / "dosbox/dosbox-0.74"), S_IFREG | 0755);
    for (const char* name :
         {"lib/libSDL-1.2.so.0", "lib/libSDL2-2.0.so.0", "lib/libSDL_net-1.2.so.0", "COPYING",
          "NOTICE", "licences/dosbox-0.74-picture.patch", "licences/dosbox-0.74-title.patch",
          "licences/sdl2-2.26.5-wayland-hidden-activation.patch"})
      EXPECT_EQ(mode_of(folder / "dosbox" / name), S_IFREG | 0644) << name;
    // A search that finds nothing returns npos, so these two checks look for a phrase and leave
    // the rest of the text free to change.
    EXPECT_NE(text_of(folder / "dosbox/NOTICE").find("Debian's source package dosbox 0.74-3-4"),
              std::string::npos);
    EXPECT_NE(text_of(folder / "dosbox/COPYING").find("GNU GENERAL PUBLIC LICENSE"),
              std::string::npos);
  }
  // The Hall files are the ones the build assembled, byte for byte.
  for (const char* name : {"VHM.COM", "VEDORIDA.COM", "HALL.DAX"}) {
    // This loop compares with the files in the build tree, so that tree must still be in place
    // when the test runs.
    EXPECT_EQ(mode_of(folder / "files" / name), S_IFREG | 0644) << name;
    EXPECT_EQ(text_of(folder / "files" / name),
              text_of(fs::path(VHM_BINARY_DIR) / "payload/files" / name))
        << name;
  }
  EXPECT_EQ(work_folders_in(temp / "app"), std::vector<std::string>());
  // The archive's own sizes and CRC-32s find the unpacked folder whole.
  auto again = unpack_carried_payload(temp.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->state, PayloadState::Intact);
}

} // namespace
} // namespace vhm
