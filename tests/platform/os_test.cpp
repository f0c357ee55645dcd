#include "platform/os.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/named_pipe.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Files, WriteReplacesTheWholeContentAndReadGivesItBack) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", std::string("long content\0with a nul", 23)));
  ASSERT_TRUE(write_file(dir / "f", "short"));
  EXPECT_EQ(read_file(dir / "f").value(), "short");
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(Files, CappedReadStopsOneByteAfterTheCap) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", "0123456789"));
  EXPECT_EQ(read_file_capped(dir / "f", 4).value(), "01234");
  EXPECT_EQ(read_file_capped(dir / "f", 10).value(), "0123456789");
}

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
    Result<Bytes> read;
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
  ASSERT_TRUE(set_nonblocking(read_end));
  Bytes got;
  // Nothing written yet, the writer still open: no wait, and not the end.
  auto ended = read_available(read_end, got, 100);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  EXPECT_EQ(got, "");

  ASSERT_TRUE(write_all(write_end, "/home/me/"));
  ended = read_available(read_end, got, 100);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  ASSERT_TRUE(write_all(write_end, "VH22\n"));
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
  EXPECT_FALSE(*ended);
  EXPECT_EQ(capped.size(), 11u);

  // A descriptor that cannot be read is the system's error.
  const UniqueFd closed;
  Bytes none;
  const auto failed = read_available(closed, none, 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Bad file descriptor (os error 9)");
}

TEST(ReplaceFile, AFolderAtTheTemporaryNameFailsTheReplaceAndStays) {
  struct Case {
    const char* how;
    Leftover leftover;
    bool by_copy;
  };
  for (const Case& c : {Case{"bytes, removing", Leftover::Remove, false},
                        Case{"bytes, keeping", Leftover::Keep, false},
                        Case{"copy, removing", Leftover::Remove, true},
                        Case{"copy, keeping", Leftover::Keep, true}}) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir / "target", "old"));
    ASSERT_TRUE(write_file(dir / "source", "new"));
    ASSERT_TRUE(create_dirs(dir / "target.new/sub"));
    ASSERT_TRUE(write_file(dir / "target.new/sub/precious", "x"));
    const ReplaceOptions options{.leftover = c.leftover};
    const Status replaced = c.by_copy
                                ? replace_file_by_copy(dir / "target", dir / "source", options)
                                : replace_file(dir / "target", "new", options);
    ASSERT_FALSE(replaced) << c.how;
    EXPECT_EQ(replaced.error(), "Is a directory (os error 21)") << c.how;
    EXPECT_EQ(read_file(dir / "target.new/sub/precious").value_or("(gone)"), "x") << c.how;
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
      ASSERT_TRUE(write_file(temporary, "half"));
    }
    if (left == Left::LinkElsewhere) std::filesystem::create_symlink(dir / "outside", temporary);
    // Only one case leaves a pipe at the temporary name; the others watch an unused one.
    const test::NamedPipe pipe(left == Left::NamedPipe ? temporary : dir / "unused");
    Status replaced;
    EXPECT_FALSE(pipe.waits_on_it([&] {
      replaced =
          replace_file(dir / "target", "new", {.suffix = ".NEW", .leftover = Leftover::Keep});
    })) << which;
    ASSERT_TRUE(replaced) << which << ": " << replaced.error();
    EXPECT_EQ(read_file(dir / "target").value_or("(gone)"), "new") << which;
    EXPECT_TRUE(path_absent(temporary)) << which;
    EXPECT_EQ(read_file(dir / "outside").value_or("(gone)"), "not ours") << which;
  }
}

TEST(WriteBatch, StagedFilesTakeTheirPlaceOnlyAtTheCommit) {
  test::TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "sub"));
  ASSERT_TRUE(write_file(dir / "a", "old a"));
  ASSERT_TRUE(write_file(dir / "source", "copied"));
  {
    WriteBatch batch;
    ASSERT_TRUE(batch.stage(dir / "a", "new a"));
    ASSERT_TRUE(batch.stage(dir / "sub/b", "new b", {.mode = 0600, .suffix = ".NEW"}));
    ASSERT_TRUE(batch.stage_copy(dir / "c", dir / "source"));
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
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const char* left : {"a.new", "sub/b.NEW", "c.new"})
    EXPECT_TRUE(path_absent(dir / left)) << left;
}

TEST(WriteBatch, ABatchDroppedOrFailedLeavesNoTemporaryAndNamesTheFile) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", "old a"));
  {
    WriteBatch dropped;
    ASSERT_TRUE(dropped.stage(dir / "a", "new a"));
    ASSERT_TRUE(dropped.stage(dir / "kept", "kept", {.leftover = Leftover::Keep}));
  }
  EXPECT_EQ(read_file(dir / "a").value_or("(gone)"), "old a");
  EXPECT_TRUE(path_absent(dir / "a.new"));
  EXPECT_EQ(read_file(dir / "kept.new").value_or("(gone)"), "kept");

  // The renames go in the order of staging: those before the failing one stay done.
  ASSERT_TRUE(create_dirs(dir / "b/in the way"));
  WriteBatch failing;
  ASSERT_TRUE(failing.stage(dir / "a", "new a"));
  ASSERT_TRUE(failing.stage(dir / "b", "new b"));
  ASSERT_TRUE(failing.stage(dir / "c", "new c"));
  const Status committed = failing.commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "b: Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "a").value_or("(gone)"), "new a");
  EXPECT_TRUE(path_absent(dir / "c"));
  for (const char* left : {"a.new", "b.new", "c.new"}) EXPECT_TRUE(path_absent(dir / left)) << left;
  EXPECT_TRUE(is_dir(dir / "b/in the way"));
}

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
  ASSERT_EQ(::lstat((dir / "tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::lstat((dir / "link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_file(dir / "outside").value_or("(gone)"), "not ours");
}

TEST(Files, CreateDirsMakesParentsAndRespectsTheUmask) {
  test::TempDir dir;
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
  const auto real = resolve_path(dir.path());
  ASSERT_TRUE(real);
  EXPECT_EQ(resolve_path(dir / "l/b/../b").value(), *real / "a/b");
  EXPECT_FALSE(resolve_path(dir / "none"));
  EXPECT_TRUE(current_exe().has_value());
}

TEST(Text, LossyUtf8ReplacesInvalidBytes) {
  EXPECT_EQ(lossy_utf8("plain \xc3\xa9"), "plain \xc3\xa9");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"),
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"); // surrogate: not UTF-8
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));
}

TEST(Text, CodePointsOfValidAndInvalidUtf8) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::u32string expected;
  };
  const Case cases[] = {
      {"ascii and latin-1", "a\xc3\xa9", U"a\u00e9"},
      {"cyrillic", "\xd0\x94\xd0\xb0", U"\u0414\u0430"},
      {"three bytes", "\xe6\x97\xa5", U"\u65e5"},
      {"four bytes", "\xf0\x9f\x98\x80", U"\U0001f600"},
      {"stray continuation byte", "\x80x", U"\ufffdx"},
      {"byte never in utf-8", "\xff\xfe", U"\ufffd\ufffd"},
      {"overlong", "\xc0\x80", U"\ufffd\ufffd"},
      {"surrogate", "\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},
      // A sequence cut short stands for one replacement, and the next character survives.
      {"cut short before ascii", "\xe2\x82z", U"\ufffdz"},
      {"cut short at the end", "a\xf0\x9f\x98", U"a\ufffd"},
      {"nul inside", std::string_view("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view rest = c.bytes;
    std::u32string decoded;
    while (!rest.empty()) decoded.push_back(take_code_point(rest));
    EXPECT_EQ(decoded, c.expected);
    // Each replacement stands for exactly the bytes lossy_utf8 replaces.
    std::string_view again = c.bytes;
    std::string replaced;
    while (!again.empty()) {
      const std::string_view before = again;
      if (take_code_point(again) == REPLACEMENT_CHARACTER && !before.starts_with("\xef\xbf\xbd"))
        replaced += "\xef\xbf\xbd";
      else
        replaced += before.substr(0, before.size() - again.size());
    }
    EXPECT_EQ(replaced, lossy_utf8(c.bytes));
  }
  std::string_view empty;
  EXPECT_EQ(take_code_point(empty), U'\0');
}

TEST(Text, FillPutsValuesInOrder) {
  EXPECT_EQ(fill("{}: {}", {"a", "b"}), "a: b");
  EXPECT_EQ(fill("no holes", {"a"}), "no holes");
  EXPECT_EQ(fill("{} and {}", {"only"}), "only and {}");
}

} // namespace
} // namespace vhm
