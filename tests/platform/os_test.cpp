/*
 * Runs the file, pipe, path, text and mount helpers against the real kernel and compares the
 * bytes, modes and error texts that result. Tests that touch files work in a temporary folder of
 * their own and share only the fixed old time and the reader of modification times. The replacing
 * writes are followed from a single file, through the write that skips equal bytes, to a batch,
 * which first stages its contents under temporary names and then renames them at the commit. Named
 * pipes and links stand in the way of several calls to show that these neither block nor write
 * somewhere else.
 */
#include "platform/os.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/named_pipe.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

// The text is the C library's message followed by the errno value, which is 2 for ENOENT and 13
// for EACCES on Linux. Later tests compare whole strings of this form, so a change of the format
// breaks them too.
TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Files, WriteReplacesTheWholeContentAndReadGivesItBack) {
  test::TempDir dir;
  // The explicit length, 12 + 1 + 10 = 23, carries the string past its embedded NUL; without it
  // the constructor would stop after "long content".
  ASSERT_TRUE(write_file(dir / "f", std::string("long content\0with a nul", 23)));
  // Five bytes go over 23, so a write that did not cut the old content off would leave a tail
  // behind "short".
  ASSERT_TRUE(write_file(dir / "f", "short"));
  EXPECT_EQ(read_file(dir / "f").value(), "short");
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(Files, CappedReadStopsOneByteAfterTheCap) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", "0123456789"));
  // The extra byte is how a caller tells a cut file from one that just fits: with cap 4 the result
  // has 5 bytes, while with cap 10 the ten-byte file gives 10 and is known to be whole.
  EXPECT_EQ(read_file_capped(dir / "f", 4).value(), "01234");
  EXPECT_EQ(read_file_capped(dir / "f", 10).value(), "0123456789");
}

TEST(Files, TailReadGivesTheLastBytesOrAllOfAShorterFile) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", "0123456789"));
  ASSERT_TRUE(write_file(dir / "empty", ""));
  ASSERT_TRUE(create_dirs(dir / "folder"));
  struct Case {
    const char* name;
    std::size_t max_bytes;
    std::string read;
  };
  // For the ten-byte file, 4 bytes start at offset 6 and 9 at offset 1; from 10 upwards the start
  // must stay at 0 and not go below it. A cap of 0 is a successful empty read, not an error.
  for (const Case& c :
       {Case{"f", 4, "6789"}, Case{"f", 9, "123456789"}, Case{"f", 10, "0123456789"},
        Case{"f", 50, "0123456789"}, Case{"f", 0, ""}, Case{"empty", 4, ""},
        Case{"missing", 4, "No such file or directory (os error 2)"},
        Case{"folder", 4, "Is a directory (os error 21)"}}) {
    const auto tail = read_file_tail(dir / c.name, c.max_bytes);
    // Content and error text go through one string, so the table needs no separate column for
    // failures.
    EXPECT_EQ(tail ? *tail : tail.error(), c.read) << c.name << " " << c.max_bytes;
  }
}

// Opening a named pipe for reading normally blocks until a writer comes, and /dev/zero never ends,
// so the kind of file has to be settled before any content is read. The check must also look
// through a link, since the device is reached by one.
TEST(Files, ReadsTakeOnlyRegularFilesAndNeverWait) {
  test::TempDir dir;
  const test::NamedPipe pipe(dir / "pipe");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  ASSERT_TRUE(create_dirs(dir / "folder"));
  struct Case {
    const char* name;
    std::string error;
  };
  for (const Case& c : {Case{"pipe", "A named pipe, not a regular file"},
                        Case{"zero", "A device, not a regular file"},
                        Case{"folder", "Is a directory (os error 21)"}}) {
    // Declared outside the lambda, so that the result can still be compared after the watched
    // call.
    Result<Bytes> read;
    // The cap of 1 << 20 bytes keeps the read of /dev/zero finite even if the device were let
    // through; the size printed below would then show it.
    EXPECT_FALSE(pipe.waits_on_it([&] { read = read_file_capped(dir / c.name, 1 << 20); }))
        << c.name;
    EXPECT_EQ(read ? "(read " + std::to_string(read->size()) + " bytes)" : read.error(), c.error)
        << c.name;
  }
}

TEST(Pipes, ReadAvailableGivesWhatIsThereWithoutWaitingAndTellsTheEnd) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  auto& [read_end, write_end] = *pipe;
  // With the writer open and the pipe empty, a blocking descriptor would hold the first read below
  // for good.
  ASSERT_TRUE(set_nonblocking(read_end));
  // The same buffer goes into three calls and each appends to it: it is empty after the first,
  // "/home/me/" after the second and the whole line after the third.
  Bytes got;
  // Nothing written yet, the writer still open: no wait, and not the end.
  auto ended = read_available(read_end, got, 100);
  ASSERT_TRUE(ended);
  // Two answers are kept apart: the result says whether reading worked, the value in it whether
  // the writer's end was reached.
  EXPECT_FALSE(*ended);
  EXPECT_EQ(got, "");

  ASSERT_TRUE(write_all(write_end, "/home/me/"));
  ended = read_available(read_end, got, 100);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  ASSERT_TRUE(write_all(write_end, "VH22\n"));
  // The end of a pipe shows only once its last write end is closed. Data written before that stays
  // readable, so one call gives both "VH22\n" and the end.
  write_end.reset();
  ended = read_available(read_end, got, 100);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
  EXPECT_EQ(got, "/home/me/VH22\n");

  // More than the cap stops one byte past it, as read_all does.
  auto big = make_pipe();
  ASSERT_TRUE(big && set_nonblocking(big->first));
  ASSERT_TRUE(write_all(big->second, std::string(50, 'x')));
  Bytes capped;
  ended = read_available(big->first, capped, 10);
  ASSERT_TRUE(ended);
  // Of the 50 bytes 39 are still in the pipe, so stopping at the cap must not pass for the end.
  EXPECT_FALSE(*ended);
  EXPECT_EQ(capped.size(), 11u);

  // A descriptor that cannot be read is the system's error.
  const UniqueFd closed;
  Bytes none;
  // A default UniqueFd holds no open descriptor, so the read fails with EBADF instead of reporting
  // an empty pipe.
  const auto failed = read_available(closed, none, 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Bad file descriptor (os error 9)");
}

TEST(Pipes, ReadSomeGivesWhatOneReadGetsAndNothingAtTheEnd) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  auto& [read_end, write_end] = *pipe;
  // The descriptor-number form writes through a descriptor it does not own.
  ASSERT_TRUE(write_all(write_end.get(), "abc"));
  // Three bytes are waiting: the first call asks for 2 and the next gets the one left, without
  // waiting for 100. The fallback "?" keeps a failed read from looking like the empty string that
  // marks the end.
  EXPECT_EQ(read_some(read_end, 2).value_or("?"), "ab");
  EXPECT_EQ(read_some(read_end, 100).value_or("?"), "c");
  write_end.reset();
  EXPECT_EQ(read_some(read_end, 100).value_or("?"), "");
  EXPECT_EQ(read_some(UniqueFd(), 100).error(), "Bad file descriptor (os error 9)");
  EXPECT_EQ(write_all(-1, "x").error(), "Bad file descriptor (os error 9)");
}

// Both ways of replacing a file must treat a folder at the temporary name as an obstacle, never as
// a leftover to clear away, because it may hold someone's files.
TEST(ReplaceFile, AFolderAtTheTemporaryNameFailsTheReplaceAndStays) {
  struct Case {
    const char* how;
    bool by_copy;
  };
  for (const Case& c : {Case{"bytes", false}, Case{"copy", true}}) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir / "target", "old"));
    ASSERT_TRUE(write_file(dir / "source", "new"));
    // ".new" is the suffix used when no options are given. The folder is not empty, so that a
    // recursive removal would show as the loss of the file two levels down.
    ASSERT_TRUE(create_dirs(dir / "target.new/sub"));
    ASSERT_TRUE(write_file(dir / "target.new/sub/precious", "x"));
    const Status replaced = c.by_copy ? replace_file_by_copy(dir / "target", dir / "source")
                                      : replace_file(dir / "target", "new");
    ASSERT_FALSE(replaced) << c.how;
    EXPECT_EQ(replaced.error(), "Is a directory (os error 21)") << c.how;
    EXPECT_EQ(read_file(dir / "target.new/sub/precious").value_or("(gone)"), "x") << c.how;
    // The target is touched only by the final rename, so a failure before that leaves the old
    // content whole.
    EXPECT_EQ(read_file(dir / "target").value_or("(gone)"), "old") << c.how;
  }
}

TEST(ReplaceFile, WhateverFileIsLeftAtTheTemporaryNameIsWrittenAnew) {
  enum class Left { HalfFile, LinkElsewhere, NamedPipe };
  for (const Left left : {Left::HalfFile, Left::LinkElsewhere, Left::NamedPipe}) {
    const int which = static_cast<int>(left);
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir / "outside", "not ours"));
    ASSERT_TRUE(write_file(dir / "target", "old"));
    const std::filesystem::path temporary = dir / "target.NEW";
    if (left == Left::HalfFile) {
      // "half" is one byte longer than "new": writing over it without truncation would end as
      // "newf".
      ASSERT_TRUE(write_file(temporary, "half"));
    }
    if (left == Left::LinkElsewhere) std::filesystem::create_symlink(dir / "outside", temporary);
    // Only one case leaves a pipe at the temporary name; the others watch an unused one.
    const test::NamedPipe pipe(left == Left::NamedPipe ? temporary : dir / "unused");
    Status replaced;
    // Opening a pipe for writing blocks until a reader comes, so the old entry has to be removed,
    // not opened.
    EXPECT_FALSE(pipe.waits_on_it([&] {
      replaced = replace_file(dir / "target", "new", {.suffix = ".NEW"});
    })) << which;
    ASSERT_TRUE(replaced) << which << ": " << replaced.error();
    EXPECT_EQ(read_file(dir / "target").value_or("(gone)"), "new") << which;
    EXPECT_TRUE(path_absent(temporary)) << which;
    // In the link case this file would hold "new" if the temporary had been opened through the
    // link.
    EXPECT_EQ(read_file(dir / "outside").value_or("(gone)"), "not ours") << which;
  }
}

// A modification time far in the past, so that a rewrite shows even on coarse clocks.
constexpr time_t OLD_TIME = 1'000'000'000;

// Gives -1 when the file cannot be examined. That differs from OLD_TIME, so a missing file never
// counts as left untouched.
time_t modified_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
}

// The pairs "one" to "on" and "on" to "one" catch a comparison that stops at the shorter length. A
// missing file given empty bytes must still be created, while an existing empty file is left
// alone.
TEST(WriteIfDifferent, WritesOnlyWhenTheBytesDiffer) {
  const struct {
    const char* before; // nothing: no file
    const char* bytes;
    bool writes;
  } cases[] = {
      {nullptr, "one", true}, {nullptr, "", true}, {"one", "one", false}, {"", "", false},
      {"one", "on", true},    {"on", "one", true}, {"one", "", true},     {"one", "two", true},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.before ? c.before : "-") + " -> " + c.bytes;
    test::TempDir dir;
    const auto file = dir / "f";
    if (c.before) {
      ASSERT_TRUE(write_file(file, c.before));
      // The first entry is the access time, the second the modification time. They are set after
      // the write, which would otherwise move them to the present.
      const timespec times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    const auto written = write_if_different(file, c.bytes);
    ASSERT_TRUE(written) << name << ": " << written.error();
    EXPECT_EQ(*written, c.writes) << name;
    EXPECT_EQ(read_file(file).value_or("(gone)"), c.bytes) << name;
    // The clock checks the returned flag independently: a rewrite with equal bytes would leave the
    // content right but move the time away from OLD_TIME.
    EXPECT_EQ(modified_at(file) != OLD_TIME, c.writes) << name;
    EXPECT_TRUE(path_absent(dir / "f.new")) << name;
  }
}

TEST(WriteIfDifferent, FailuresAndWhatIsNotAFile) {
  test::TempDir dir;
  // Below a file: the system's text, and the file stays.
  ASSERT_TRUE(write_file(dir / "plain", "x"));
  const auto below = write_if_different(dir / "plain/inside", "y");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(dir / "plain").value_or("(gone)"), "x");

  // The temporary name is the one the options give: a folder there fails the write.
  ASSERT_TRUE(write_file(dir / "game", "old"));
  ASSERT_TRUE(create_dirs(dir / "game.NEW"));
  const auto blocked = write_if_different(dir / "game", "new", {.suffix = ".NEW"});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "game").value_or("(gone)"), "old");

  // A named pipe in the file's place is neither read nor written through, and is replaced.
  const test::NamedPipe pipe(dir / "pipe");
  // Starts as false, so the check for true below can pass only if the lambda ran and stored its
  // own result.
  Result<bool> replaced = false;
  EXPECT_FALSE(pipe.waits_on_it([&] { replaced = write_if_different(dir / "pipe", "entry"); }));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(*replaced);
  EXPECT_EQ(read_file(dir / "pipe").value_or("(gone)"), "entry");
}

TEST(WriteBatch, StagedFilesTakeTheirPlaceOnlyAtTheCommit) {
  test::TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "sub"));
  ASSERT_TRUE(write_file(dir / "a", "old a"));
  ASSERT_TRUE(write_file(dir / "source", "copied"));
  {
    // The batch ends before the final checks, which therefore also show that its end does not undo
    // what was committed.
    WriteBatch batch;
    ASSERT_TRUE(batch.stage(dir / "a", "new a"));
    ASSERT_TRUE(batch.stage(dir / "sub/b", "new b", {.mode = 0600, .suffix = ".NEW"}));
    ASSERT_TRUE(batch.stage_copy(dir / "c", dir / "source"));
    // Between staging and commit the new bytes exist only under the temporary names, so someone
    // reading "a" still gets the old content.
    EXPECT_EQ(read_file(dir / "a").value_or("(gone)"), "old a");
    EXPECT_TRUE(path_absent(dir / "sub/b"));
    EXPECT_EQ(read_file(dir / "sub/b.NEW").value_or("(gone)"), "new b");
    const Status committed = batch.commit();
    ASSERT_TRUE(committed) << committed.error();
  }
  EXPECT_EQ(read_file(dir / "a").value_or("(gone)"), "new a");
  EXPECT_EQ(read_file(dir / "sub/b").value_or("(gone)"), "new b");
  EXPECT_EQ(read_file(dir / "c").value_or("(gone)"), "copied");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "sub/b").c_str(), &info), 0);
  // The mask drops the file type bits. The mode was given at staging, and the rename carries it
  // over to the final name.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const char* left : {"a.new", "sub/b.NEW", "c.new"})
    EXPECT_TRUE(path_absent(dir / left)) << left;
}

TEST(WriteBatch, ABatchDroppedOrFailedLeavesNoTemporaryAndNamesTheFile) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", "old a"));
  {
    WriteBatch dropped;
    // No commit follows: the end of the scope alone has to remove "a.new" and leave "a" as it was.
    ASSERT_TRUE(dropped.stage(dir / "a", "new a"));
  }
  EXPECT_EQ(read_file(dir / "a").value_or("(gone)"), "old a");
  EXPECT_TRUE(path_absent(dir / "a.new"));

  // The renames go in the order of staging: those before the failing one stay done.
  ASSERT_TRUE(create_dirs(dir / "b/in the way"));
  // "b" is a folder with something in it, so renaming a file onto it fails with EISDIR. By then
  // "a" is in place, and "c" is never tried.
  WriteBatch failing;
  ASSERT_TRUE(failing.stage(dir / "a", "new a"));
  ASSERT_TRUE(failing.stage(dir / "b", "new b"));
  ASSERT_TRUE(failing.stage(dir / "c", "new c"));
  const Status committed = failing.commit();
  ASSERT_FALSE(committed);
  // The name in front tells which of the staged files failed, which the system's text alone would
  // not.
  EXPECT_EQ(committed.error(), "b: Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "a").value_or("(gone)"), "new a");
  EXPECT_TRUE(path_absent(dir / "c"));
  // The batch is still alive here, so the failed commit itself has removed the temporaries, not
  // the end of the object.
  for (const char* left : {"a.new", "b.new", "c.new"}) EXPECT_TRUE(path_absent(dir / left)) << left;
  EXPECT_TRUE(is_dir(dir / "b/in the way"));
}

// Unlike staged files, created ones are there before the commit, with no temporary name, which is
// why "tool" can be read first.
TEST(WriteBatch, CreatedFilesAreWrittenAtTheirOwnNameAndNeverThroughALink) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "outside", "not ours"));
  std::filesystem::create_symlink(dir / "outside", dir / "link");
  WriteBatch batch;
  ASSERT_TRUE(batch.create(dir / "tool", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(batch.create(dir / "link", "new", 0644));
  EXPECT_EQ(read_file(dir / "tool").value_or("(gone)"), "#!/bin/sh\n");
  const Status committed = batch.commit();
  ASSERT_TRUE(committed) << committed.error();
  struct stat info {};
  // lstat examines the entry itself; stat would follow a remaining link and report the regular
  // file behind it.
  ASSERT_EQ(::lstat((dir / "tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::lstat((dir / "link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_file(dir / "outside").value_or("(gone)"), "not ours");
}

TEST(Files, CreateDirsMakesParentsAndRespectsTheUmask) {
  test::TempDir dir;
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test early. With 022 a new folder gets 0777 & ~022 = 0755.
  const mode_t old = ::umask(022);
  const auto made = create_dirs(dir / "a/b/c");
  ::umask(old);
  ASSERT_TRUE(made);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_TRUE(write_file(dir / "file", "x"));
  EXPECT_FALSE(create_dirs(dir / "file/sub"));
}

TEST(RemoveTree, NeverFollowsSymbolicLinks) {
  test::TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "outside/keep"));
  ASSERT_TRUE(write_file(dir / "outside/keep/precious", "x"));
  ASSERT_TRUE(create_dirs(dir / "tree/sub"));
  ASSERT_TRUE(write_file(dir / "tree/sub/file", "x"));
  // One link lies inside the tree and one is handed over as the tree itself; following either
  // would delete "precious".
  std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/link");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "top-link");

  ASSERT_TRUE(remove_tree(dir / "tree"));
  EXPECT_TRUE(path_absent(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside/keep/precious").value(), "x");

  // A link given at the top is removed itself.
  ASSERT_TRUE(remove_tree(dir / "top-link"));
  EXPECT_TRUE(path_absent(dir / "top-link"));
  EXPECT_TRUE(is_file(dir / "outside/keep/precious"));

  EXPECT_EQ(remove_tree(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(Paths, ResolveFollowsLinksAndDots) {
  test::TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "a/b"));
  std::filesystem::create_directory_symlink(dir / "a", dir / "l");
  // The temporary folder may itself be reached through a link, so the expected path starts from
  // its resolved form.
  const auto real = resolve_path(dir.path());
  ASSERT_TRUE(real);
  EXPECT_EQ(resolve_path(dir / "l/b/../b").value(), *real / "a/b");
  EXPECT_FALSE(resolve_path(dir / "none"));
  EXPECT_TRUE(current_exe().has_value());
}

TEST(Text, FillPutsValuesInOrder) {
  EXPECT_EQ(fill("{}: {}", {"a", "b"}), "a: b");
  EXPECT_EQ(fill("no holes", {"a"}), "no holes");
  // Values without a hole are dropped, and holes without a value stay as they are, so a wrong
  // count never fails.
  EXPECT_EQ(fill("{} and {}", {"only"}), "only and {}");
}

// The file system a path lies on is the mount on top at the longest mount point above it,
// compared by whole names (a folder "disk2" beside the mount point "disk" is not on it),
// also for a path not made yet; noexec is told apart.
TEST(FileSystemOf, TheNearestMountAboveThePathByWholeNames) {
  test::TempDir temp;
  // The kernel's mount tables write a blank as \040, so a name read from them has to be decoded
  // before it can match this path.
  const fs::path at = temp / "small disk";
  test::SmallDisk disk;
  // Mounting needs rights that a test run may not have; the test is then skipped with the reason,
  // not failed.
  if (const auto why = disk.mount(at, 1 << 20)) GTEST_SKIP() << *why;
  const std::string outside = file_system_of(temp.path());
  EXPECT_NE(outside, "an unknown file system");
  EXPECT_EQ(file_system_of(at), "tmpfs at " + at.string());
  EXPECT_EQ(file_system_of(at / "not/made/yet"), "tmpfs at " + at.string());
  ASSERT_TRUE(create_dirs(temp / "small disk2"));
  EXPECT_EQ(file_system_of(temp / "small disk2"), outside);
  EXPECT_FALSE(on_noexec_mount(at / "not/made/yet"));
  // The remount changes the flag on the same mount point, so the same path answers false before it
  // and true after it.
  ASSERT_EQ(::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_NOEXEC, nullptr), 0)
      << last_os_error();
  EXPECT_TRUE(on_noexec_mount(at / "not/made/yet"));
  EXPECT_FALSE(on_noexec_mount(temp / "small disk2"));
}

} // namespace
} // namespace vhm
