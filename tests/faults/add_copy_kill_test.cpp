// A first game copy added with the launcher killed part way, then PLAY: whatever the kill
// left, the window must never start the emulator on a partial game folder. Either the kept
// copy is incomplete, so the window offers no PLAY (only the intake), or PLAY makes the
// game folder whole before the emulator starts. The stand-in emulator records what it
// finds in the game folder as it starts.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "core/data_dir.hpp"
#include "fault_support.hpp"
#include "game/known_files.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Lists every file of the game folder with its size and digest, marks the start as the
// game would (the mount worked), and ends with 0.
constexpr const char* STAND_IN_EMULATOR = R"sh(#!/bin/sh
cd game/VHM || exit 1
for f in *; do
  printf '%s %s %s\n' "$f" "$(wc -c < "$f")" "$(md5sum < "$f" | cut -c1-32)"
done \
  > "$VHM_TEST_RECORD"
echo started > STARTED.VHM
)sh";

// What one try ended in, for the table.
struct Tally {
  int tries = 0;
  int killed = 0;
  int partial_game_folder = 0; // as the kill left it
  int play_offered = 0;
  int offered_on_partial = 0; // PLAY offered on a partial game folder: without the check
                              // before a start, the emulator would have started on it
  int whole_at_start = 0;     // of the tries where PLAY was offered
  int intake_then_add = 0;    // no PLAY offered; adding again worked
  int temporaries_cut = 0;    // tries whose cut left temporaries of the add in the kept copy
  int temporaries_start = 0;  // tries where some were still there after the next start
};

class AddCopyKills : public ::testing::Test {
protected:
  using Files = std::map<std::string, std::string>;

  void SetUp() override {
#ifdef VHM_SANITIZED
    // Hundreds of processes: the table runs once, in the plain build.
    GTEST_SKIP() << "a multi-process table, run in the plain build only";
#endif
    std::string table_text;
    for (const auto& [name, contents] : copy_) {
      if (name == "DISK.1") continue;
      table_text += name + " " + md5_hex(contents) + "\n";
      table_.push_back({name, {md5_hex(contents)}});
    }
    ASSERT_TRUE(write_file(work_ / "table.txt", table_text));
    ASSERT_TRUE(create_dirs(hall_));
    for (const char* name : {"VHM.COM", "VEDORIDA.COM", "HALL.DAX"})
      ASSERT_TRUE(write_file(hall_ / name, std::string(20'000, name[0])));
    ASSERT_TRUE(write_file(hall_ / "dosbox", STAND_IN_EMULATOR));
    ASSERT_TRUE(set_mode(hall_ / "dosbox", 0755));
    ASSERT_TRUE(create_dirs(work_ / "folder"));
    for (const auto& [name, contents] : copy_)
      ASSERT_TRUE(write_file(work_ / "folder" / name, contents));
    make_zip(work_ / "copy.zip");
  }

  void make_zip(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const auto& [name, contents] : copy_) {
      zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
      ASSERT_NE(source, nullptr);
      ASSERT_GE(zip_file_add(archive, ("Game/" + name).c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
  }

  std::vector<std::string> add_args(const fs::path& source) const {
    return {"add-copy", data_.string(), source.string(), (work_ / "table.txt").string(),
            hall_.string()};
  }
  std::vector<std::string> play_args() const {
    return {"play", data_.string(), (work_ / "table.txt").string(), hall_.string()};
  }

  bool game_folder_whole() const {
    for (const auto& [name, contents] : copy_)
      if (read_file(DataFolder(data_).game() / name).value_or("(missing)") != contents)
        return false;
    return true;
  }

  // The record the stand-in wrote: "NAME SIZE MD5" for each of the copy's files.
  bool record_shows_whole_copy() const {
    const auto record = read_file(record_).value_or("");
    for (const auto& [name, contents] : copy_) {
      const std::string line =
          name + " " + std::to_string(contents.size()) + " " + md5_hex(contents) + "\n";
      if (record.find(line) == std::string::npos) return false;
    }
    return true;
  }

  std::vector<std::string> start_args() const {
    return {"start", data_.string(), (work_ / "table.txt").string()};
  }

  // After a kill: what the next start leaves of the add's temporaries in the kept copy, what
  // the window would offer then, and what PLAY or a new add then gives.
  void after_kill(const std::string& when, const fs::path& source, Tally& tally) {
    const fs::path kept = DataFolder(data_).kept_copy();
    if (!test::names_ending_in(kept, GAME_FILE_TEMPORARY_SUFFIX).empty()) ++tally.temporaries_cut;
    const auto started = test::run_driver(start_args(), 0, test::Fault::Kill, scratch_.path());
    EXPECT_EQ(started.exit_code, 0) << started.message << " " << when;
    const auto left = test::names_ending_in(kept, GAME_FILE_TEMPORARY_SUFFIX);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left) << " left after a start, " << when;
    if (!left.empty()) ++tally.temporaries_start;
    const bool partial = !game_folder_whole();
    if (partial) ++tally.partial_game_folder;
    if (!has_original_copy(data_, table_)) {
      const auto again = test::run_driver(add_args(source), 0, test::Fault::Kill, scratch_.path());
      EXPECT_EQ(again.exit_code, 0) << again.message << " " << when;
      if (again.exit_code == 0) ++tally.intake_then_add;
      return;
    }
    ++tally.play_offered;
    if (partial) ++tally.offered_on_partial;
    (void)remove_file(record_);
    const auto play = test::run_driver(play_args(), 0, test::Fault::Kill, scratch_.path());
    EXPECT_EQ(play.exit_code, 0) << play.message << " " << when;
    EXPECT_TRUE(record_shows_whole_copy())
        << "the emulator started on a partial game folder " << when << ":\n"
        << read_file(record_).value_or("(no record)");
    if (play.exit_code == 0 && record_shows_whole_copy()) ++tally.whole_at_start;
  }

  static void print_row(const std::string& source, const std::string& kill_points,
                        const Tally& tally) {
    std::cout << "| " << source << " | " << kill_points << " | " << tally.tries << " | "
              << tally.killed << " | " << tally.partial_game_folder << " | " << tally.play_offered
              << " | " << tally.offered_on_partial << " | " << tally.whole_at_start << " | "
              << tally.intake_then_add << " | " << tally.temporaries_cut << " | "
              << tally.temporaries_start << " |\n";
  }

  Files copy_ = {{"GAME.EXE", std::string(200'000, 'g')},
                 {"MAPS.DAX", std::string(150'000, 'm')},
                 {"TEXT.DAX", std::string(100'000, 't')},
                 {"WALL.DAX", std::string(80'000, 'w')},
                 {"DISK.1", "disk label"}};
  std::vector<KnownGameFile> table_;
  TempDir work_;
  TempDir scratch_;
  fs::path hall_ = work_ / "hall";
  fs::path data_ = work_ / "data";
  fs::path record_ = work_ / "record.txt";
  test::ScopedEnv record_env_{"VHM_TEST_RECORD", record_.c_str()};
};

// Columns of the printed table: source, kill points, tries, killed, game folder partial,
// PLAY offered, PLAY offered on a partial game folder, whole at the emulator's start,
// no PLAY offered and a new add worked, the add's temporaries left in the kept copy by the
// cut, and still there after the next start.

// At each file operation of the add in turn.
// The writes of an add are the same from a folder and from a zip (reads are not counted),
// so the folder alone is cut at each of them; the random kills below take both.
TEST_F(AddCopyKills, KilledAtEveryFileOperationThenPlay) {
  {
    const char* kind = "folder";
    const fs::path source = work_ / "folder";
    (void)remove_tree(data_);
    const long total = test::count_operations(add_args(source), scratch_.path());
    ASSERT_GT(total, 10) << kind;
    Tally tally;
    for (long at = 1; at <= total; ++at) {
      const std::string when = std::string(kind) + ", killed at operation " + std::to_string(at) +
                               " of " + std::to_string(total);
      (void)remove_tree(data_);
      const auto run = test::run_driver(add_args(source), at, test::Fault::Kill, scratch_.path());
      ++tally.tries;
      EXPECT_TRUE(run.killed) << when;
      if (run.killed) ++tally.killed;
      after_kill(when, source, tally);
    }
    print_row(kind, "each file operation, 1 to " + std::to_string(total), tally);
    EXPECT_GT(tally.play_offered, 0) << "no kill came after the kept copy was whole";
    EXPECT_GT(tally.offered_on_partial, 0) << "no kill left a whole kept copy and a partial game "
                                              "folder, the case the check is for";
    EXPECT_GT(tally.temporaries_cut, 0) << "no kill left a temporary in the kept copy";
  }
}

// At random moments, the add running at full speed without the shim.
TEST_F(AddCopyKills, KilledAtRandomMomentsThenPlay) {
  std::mt19937 random(std::random_device{}());
  for (const char* kind : {"folder", "zip"}) {
    const fs::path source = kind == std::string("folder") ? work_ / "folder" : work_ / "copy.zip";
    const std::vector<std::string> args = add_args(source);
    // How long one whole add takes here, to spread the kills over it.
    (void)remove_tree(data_);
    const auto begun = std::chrono::steady_clock::now();
    auto whole = spawn_process({.program = VHM_FAULT_DRIVER, .args = args});
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->wait().value_or(-1), 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begun);
    std::uniform_int_distribution<long> delay_us(0, took.count());

    Tally tally;
    for (int attempt = 0; attempt < 30; ++attempt) {
      (void)remove_tree(data_);
      const long delay = delay_us(random);
      auto child = spawn_process({.program = VHM_FAULT_DRIVER,
                                  .args = args,
                                  .in = Stdio::null(),
                                  .out = Stdio::null(),
                                  .err = Stdio::null()});
      ASSERT_TRUE(child) << child.error();
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      ::kill(child->pid(), SIGKILL);
      const int status = child->wait().value_or(-1);
      ++tally.tries;
      if (WIFSIGNALED(status)) ++tally.killed;
      after_kill(std::string(kind) + ", killed after " + std::to_string(delay) + " us", source,
                 tally);
    }
    print_row(kind, "random, 0 to " + std::to_string(took.count()) + " us", tally);
  }
}

} // namespace
} // namespace vhm
