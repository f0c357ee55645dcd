// Runs one operation that writes the player's files, for tests/faults/fault_test.cpp to
// cut short with fault_shim (a SIGKILL or a full disk at the Nth file operation).
//   fault_driver hall <data dir> <release folder> <version>
//   fault_driver self-update <data dir> <version> <archive name> <size> <sha256>
//   fault_driver unpack <data dir> <payload zip> <payload id>
//   fault_driver add-copy <data dir> <folder or zip> <table: "NAME md5 [md5...]" lines> <Hall
//   files>
//   fault_driver repair <data dir> <table> <Hall files>
//   fault_driver play <data dir> <table> <Hall files>   (starts <Hall files>/dosbox, waits)
//   fault_driver start <data dir> <table>   (the leftover clean-up of a start)
//   fault_driver install-home <data dir>   (the driver installs itself, with a menu entry)
// Exit status 0 when the operation reports success, 3 with its message on standard error
// when it reports a failure, 2 on wrong use.

#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "game/game_copy.hpp"
#include "game/payload.hpp"
#include "main/home.hpp"
#include "main/operations.hpp"
#include "platform/os.hpp"
#include "update/self_update.hpp"
#include "update/update_check.hpp"

namespace fs = std::filesystem;

namespace {

int report(bool ok, const std::string& message) {
  if (ok) return 0;
  std::fprintf(stderr, "%s\n", message.c_str());
  return 3;
}

int place_hall_release(const fs::path& data_dir, const fs::path& release_dir,
                       const std::string& version) {
  vhm::HallRelease release{.version = version};
  for (const char* name : {"VHM.COM", "VEDORIDA.COM", "HALL.DAX"}) {
    auto bytes = vhm::read_file(release_dir / name);
    if (!bytes) return report(false, bytes.error());
    release.files.emplace_back(name, std::move(*bytes));
  }
  vhm::Settings settings = vhm::load_settings(data_dir);
  const auto outcome =
      vhm::install_hall_release(release, vhm::DataFolder(data_dir).game(), settings, data_dir);
  return report(outcome.has_value(), outcome ? *outcome : outcome.error());
}

int self_update(const fs::path& data_dir, std::span<char*> args) {
  vhm::LauncherOffer offer{.version = args[0]};
  offer.entry = {.platform = "linux",
                 .name = args[1],
                 .sha256 = args[3],
                 .size = std::strtoull(args[2], nullptr, 10)};
  auto [sender, receiver] = vhm::SelfUpdateChannel::make();
  vhm::run_self_update(std::move(sender), offer, data_dir,
                       std::make_shared<vhm::DownloadProgress>(0));
  auto result = receiver.try_receive();
  if (!result) return report(false, "the self-update sent nothing");
  return report(result->has_value(), result->has_value() ? std::string() : result->error());
}

int unpack(const fs::path& data_dir, const fs::path& zip, std::string_view id) {
  const auto archive = vhm::read_file(zip);
  if (!archive) return report(false, archive.error());
  const auto unpacked = vhm::unpack_payload(
      data_dir, std::span(reinterpret_cast<const std::uint8_t*>(archive->data()), archive->size()),
      id);
  return report(unpacked.has_value(), unpacked.has_value() ? std::string() : unpacked.error());
}

// The table of known files, one "NAME md5 [md5...]" line each.
std::vector<vhm::KnownGameFile> read_table(const std::string& text) {
  std::vector<vhm::KnownGameFile> table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    vhm::KnownGameFile row;
    if (!(words >> row.name)) continue;
    for (std::string digest; words >> digest;) row.digests.push_back(digest);
    table.push_back(std::move(row));
  }
  return table;
}

vhm::LauncherApp launcher_app(const fs::path& data_dir, const fs::path& hall_files) {
  vhm::LauncherApp app;
  app.data_dir = data_dir;
  app.settings = vhm::load_settings(data_dir);
  app.emulator =
      vhm::EmulatorLocation{.executable = hall_files / "dosbox", .hall_files = hall_files};
  return app;
}

int add_copy(const fs::path& data_dir, const fs::path& source, const fs::path& table_path,
             const fs::path& hall_files) {
  const auto text = vhm::read_file(table_path);
  if (!text) return report(false, text.error());
  vhm::LauncherApp app = launcher_app(data_dir, hall_files);
  vhm::add_game_copy(app, source, read_table(*text));
  return report(!app.status_is_error, app.status);
}

int repair(const fs::path& data_dir, const fs::path& table_path, const fs::path& hall_files) {
  const auto text = vhm::read_file(table_path);
  if (!text) return report(false, text.error());
  vhm::LauncherApp app = launcher_app(data_dir, hall_files);
  vhm::repair_game_files(app, read_table(*text));
  return report(!app.status_is_error, app.status);
}

// PLAY as the window does it, then the end of the emulator as the frame loop reads it.
int play(const fs::path& data_dir, const fs::path& table_path, const fs::path& hall_files) {
  const auto text = vhm::read_file(table_path);
  if (!text) return report(false, text.error());
  vhm::LauncherApp app = launcher_app(data_dir, hall_files);
  vhm::start_emulator(app, vhm::EmulatorMode::Play, read_table(*text));
  if (!app.game_process) return report(false, app.status);
  const auto status = app.game_process->wait();
  if (!status) return report(false, status.error());
  const auto outcome = vhm::emulator_outcome(data_dir, *status);
  return report(outcome.has_value(), outcome ? std::string() : outcome.error());
}

int start(const fs::path& data_dir, const fs::path& table_path) {
  const auto text = vhm::read_file(table_path);
  if (!text) return report(false, text.error());
  vhm::remove_start_leftovers(data_dir, read_table(*text));
  return 0;
}

int install_home(const fs::path& data_dir) {
  const auto installed = vhm::install_into_home(data_dir);
  return report(installed.has_value(), installed ? std::string() : installed.error());
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "hall") return place_hall_release(argv[2], argv[3], argv[4]);
  if (args.size() == 6 && args[0] == "self-update")
    return self_update(argv[2], std::span(argv + 3, 4));
  if (args.size() == 4 && args[0] == "unpack") return unpack(argv[2], argv[3], args[3]);
  if (args.size() == 5 && args[0] == "add-copy")
    return add_copy(argv[2], argv[3], argv[4], argv[5]);
  if (args.size() == 4 && args[0] == "repair") return repair(argv[2], argv[3], argv[4]);
  if (args.size() == 4 && args[0] == "play") return play(argv[2], argv[3], argv[4]);
  if (args.size() == 3 && args[0] == "start") return start(argv[2], argv[3]);
  if (args.size() == 2 && args[0] == "install-home") return install_home(argv[2]);
  std::fprintf(
      stderr,
      "usage: fault_driver hall|self-update|unpack|add-copy|repair|play|start|install-home ...\n");
  return 2;
}
