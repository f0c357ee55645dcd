// Times add_game_copy, as a player's drop would run it, on a copy made by make_inputs.py
// with its own known-files table. Prints one figure in milliseconds per run.
//   add_copy_bench <folder or zip> <table: "NAME md5 [md5...]" lines> <work folder> <runs>
// With "check" after the runs it adds the copy once and times instead the check that every
// PLAY makes of the game folder against the kept copy (heal_game_folder), with nothing to
// put back: the kept copy read and its digests checked, the game folder read and compared.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_copy.hpp"
#include "game/payload.hpp"
#include "main/operations.hpp"
#include "platform/os.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<vhm::KnownGameFile> read_table(const fs::path& path) {
  const auto text = vhm::read_file(path);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), text.error().c_str());
    std::exit(1);
  }
  std::vector<vhm::KnownGameFile> table;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    vhm::KnownGameFile file;
    if (!(words >> file.name)) continue;
    for (std::string digest; words >> digest;) file.digests.push_back(digest);
    table.push_back(std::move(file));
  }
  return table;
}

} // namespace

int main(int argc, char** argv) {
  const bool check = argc == 6 && std::string(argv[5]) == "check";
  if (argc != 5 && !check) {
    std::fprintf(stderr,
                 "usage: add_copy_bench <folder or zip> <table> <work folder> <runs> [check]\n");
    return 2;
  }
  const fs::path source = argv[1];
  const auto table = read_table(argv[2]);
  const fs::path work = argv[3];
  const int runs = std::atoi(argv[4]);

  // The Hall files come from this build's payload, unpacked once outside the timing, as
  // they are on any start after the first.
  (void)vhm::remove_tree(work);
  const auto unpacked = vhm::unpack_carried_payload(work / "payload");
  if (!unpacked) {
    std::fprintf(stderr, "payload: %s\n", unpacked.error().c_str());
    return 1;
  }
  if (check) {
    vhm::LauncherApp app;
    app.data_dir = work / "data";
    app.emulator = vhm::EmulatorLocation{.executable = unpacked->folder / "dosbox" / "dosbox",
                                         .hall_files = unpacked->folder / "files"};
    vhm::add_game_copy(app, source, table);
    if (app.status_is_error) {
      std::fprintf(stderr, "adding the copy failed: %s\n", app.status.c_str());
      return 1;
    }
    for (int run = 0; run < runs; ++run) {
      const auto started = std::chrono::steady_clock::now();
      const auto healed = vhm::heal_game_folder(vhm::game_setup(app), table);
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - started;
      if (!healed || !healed->empty()) {
        std::fprintf(stderr, "the check failed or put files back: %s\n",
                     healed ? "files put back" : healed.error().c_str());
        return 1;
      }
      std::printf("%.3f\n", took.count());
    }
    return 0;
  }
  for (int run = 0; run < runs; ++run) {
    vhm::LauncherApp app;
    app.data_dir = work / ("data" + std::to_string(run));
    app.emulator = vhm::EmulatorLocation{.executable = unpacked->folder / "dosbox" / "dosbox",
                                         .hall_files = unpacked->folder / "files"};
    if (auto made = vhm::create_dirs(app.data_dir); !made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    vhm::add_game_copy(app, source, table);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    if (app.status_is_error) {
      std::fprintf(stderr, "adding the copy failed: %s\n", app.status.c_str());
      return 1;
    }
    std::printf("%.3f\n", took.count());
    (void)vhm::remove_tree(app.data_dir);
  }
  return 0;
}
