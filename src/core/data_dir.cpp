#include "core/data_dir.hpp"

#include <iterator>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/os.hpp"

namespace vhm {

std::optional<fs::path> data_home() {
  if (const auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg);
  if (const auto home = env_var("HOME"); home && !home->empty())
    return fs::path(*home) / ".local/share";
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir) / ".local/share";
  return std::nullopt;
}

namespace {

fs::path data_dir_as_given() {
  if (const auto value = env_var("VHM_DATA")) return fs::path(*value);
  if (const auto home = data_home()) return *home / "VHM Relumen";
  return fs::path("VHM Relumen");
}

// A relative choice means a folder below the working folder at start-up. It is fixed then,
// because the menu entry starts the installed copy from wherever the desktop is, and an
// empty path would name no folder for removal at all.
fs::path from_working_folder(const fs::path& chosen) {
  if (chosen.is_absolute()) return chosen;
  std::error_code error;
  const fs::path working = fs::current_path(error);
  // Without a working folder the relative path is all there is; removal refuses an empty one.
  if (error) return chosen;
  return chosen.empty() ? working : working / chosen;
}

// A replaced file passes through its name with ReplaceOptions' default suffix, which a cut
// leaves behind.
enum class Replaced { No, Yes };
// Removal takes the parts first and the program last.
enum class Group { Parts, Program };
struct Entry {
  std::string_view text;
  Replaced replaced = Replaced::No;
  Group group = Group::Parts;
};

// In removal order.
constexpr Entry ENTRIES[] = {
    {"settings.json", Replaced::Yes},
    {"update.log"},
    {"dosbox.log"},
    {"vhm.conf"},
    {"app"},
    {"original"},
    {"game"},
    {"update"},
    {"vhm-relumen.lock"},
    {APP_ID, Replaced::Yes, Group::Program},
};

// The path of a row of the table: a name that is not in it does not compile.
consteval std::string_view row(std::string_view text) {
  for (const Entry& entry : ENTRIES)
    if (entry.text == text) return text;
  throw "not a name of the data folder";
}

std::string temporary_name(const Entry& entry) {
  return std::string(entry.text) + std::string(ReplaceOptions{}.suffix);
}

} // namespace

fs::path choose_data_dir() { return from_working_folder(data_dir_as_given()); }

fs::path DataFolder::settings() const { return root_ / row("settings.json"); }
fs::path DataFolder::update_log() const { return root_ / row("update.log"); }
fs::path DataFolder::emulator_log() const { return root_ / row("dosbox.log"); }
fs::path DataFolder::emulator_config() const { return root_ / row("vhm.conf"); }
fs::path DataFolder::payloads() const { return root_ / row("app"); }
fs::path DataFolder::payload(std::string_view id) const { return payloads() / id; }
fs::path DataFolder::payload_work(std::string_view id, pid_t process) const {
  return payloads() / fill("{}.{}{}", {id, std::to_string(process), PAYLOAD_WORK_SUFFIX});
}
fs::path DataFolder::kept_copy() const { return root_ / row("original"); }
fs::path DataFolder::game_drive() const { return root_ / row("game"); }
fs::path DataFolder::game() const { return game_drive() / "VHM"; }
fs::path DataFolder::start_mark() const { return game() / START_MARK; }
fs::path DataFolder::update_staging() const { return root_ / row("update"); }
fs::path DataFolder::update_download() const { return update_staging() / "new.tar.gz"; }
fs::path DataFolder::update_unpacked() const { return update_staging() / "VHMRelumen"; }
fs::path DataFolder::lock() const { return root_ / row("vhm-relumen.lock"); }
fs::path DataFolder::program() const { return root_ / row(APP_ID); }

void remove_leftover_temporaries(const fs::path& data_dir) {
  for (const Entry& entry : ENTRIES) {
    const fs::path temporary = data_dir / temporary_name(entry);
    if (entry.replaced == Replaced::Yes && !is_dir(temporary)) (void)remove_file(temporary);
  }
  // Only files: a folder of that name is nothing the launcher made.
  std::error_code error;
  const fs::path game = DataFolder(data_dir).game();
  for (fs::directory_iterator it(game, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->path().filename().string().ends_with(GAME_FILE_TEMPORARY_SUFFIX) &&
        !it->is_directory(type_error) && !type_error)
      (void)remove_file(it->path());
  }
}

LauncherNames launcher_names() {
  LauncherNames names;
  for (const Entry& entry : ENTRIES) {
    auto& group = entry.group == Group::Program ? names.program : names.parts;
    // The temporary goes first, so that a removal cut short keeps the real file.
    if (entry.replaced == Replaced::Yes) group.push_back(temporary_name(entry));
    group.emplace_back(entry.text);
  }
  return names;
}

} // namespace vhm
