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

enum class Name {
  Settings,
  UpdateLog,
  EmulatorLog,
  EmulatorConfig,
  Payloads,
  KeptCopy,
  Game,
  UpdateStaging,
  Lock,
  Program,
  Count
};
// A replaced file passes through its name with ReplaceOptions' default suffix, which a cut
// leaves behind.
enum class Replaced { No, Yes };
// Removal takes the parts first and the program last.
enum class Group { Parts, Program };
struct Entry {
  Name name;
  std::string_view text;
  Replaced replaced = Replaced::No;
  Group group = Group::Parts;
};

// In removal order.
constexpr Entry ENTRIES[] = {
    {Name::Settings, "settings.json", Replaced::Yes},
    {Name::UpdateLog, "update.log"},
    {Name::EmulatorLog, "dosbox.log"},
    {Name::EmulatorConfig, "vhm.conf"},
    {Name::Payloads, "app"},
    {Name::KeptCopy, "original"},
    {Name::Game, "game"},
    {Name::UpdateStaging, "update"},
    {Name::Lock, "vhm-relumen.lock"},
    {Name::Program, "vhm-relumen", Replaced::Yes, Group::Program},
};

constexpr bool one_row_per_name_in_order() {
  if (std::size(ENTRIES) != static_cast<std::size_t>(Name::Count)) return false;
  for (std::size_t i = 0; i < std::size(ENTRIES); ++i)
    if (static_cast<std::size_t>(ENTRIES[i].name) != i) return false;
  return true;
}
static_assert(one_row_per_name_in_order());
static_assert(ENTRIES[static_cast<std::size_t>(Name::Program)].text == std::string_view(APP_ID));

fs::path at(const fs::path& root, Name name) {
  return root / ENTRIES[static_cast<std::size_t>(name)].text;
}

std::string temporary_name(const Entry& entry) {
  return std::string(entry.text) + std::string(ReplaceOptions{}.suffix);
}

} // namespace

fs::path choose_data_dir() { return from_working_folder(data_dir_as_given()); }

fs::path DataFolder::settings() const { return at(root_, Name::Settings); }
fs::path DataFolder::update_log() const { return at(root_, Name::UpdateLog); }
fs::path DataFolder::emulator_log() const { return at(root_, Name::EmulatorLog); }
fs::path DataFolder::emulator_config() const { return at(root_, Name::EmulatorConfig); }
fs::path DataFolder::payloads() const { return at(root_, Name::Payloads); }
fs::path DataFolder::payload(std::string_view id) const { return payloads() / id; }
fs::path DataFolder::payload_work(std::string_view id, pid_t process) const {
  return payloads() / fill("{}.{}{}", {id, std::to_string(process), PAYLOAD_WORK_SUFFIX});
}
fs::path DataFolder::kept_copy() const { return at(root_, Name::KeptCopy); }
fs::path DataFolder::game_drive() const { return at(root_, Name::Game); }
fs::path DataFolder::game() const { return game_drive() / "VHM"; }
fs::path DataFolder::start_mark() const { return game() / START_MARK; }
fs::path DataFolder::update_staging() const { return at(root_, Name::UpdateStaging); }
fs::path DataFolder::update_download() const { return update_staging() / "new.tar.gz"; }
fs::path DataFolder::update_unpacked() const { return update_staging() / "VHMRelumen"; }
fs::path DataFolder::lock() const { return at(root_, Name::Lock); }
fs::path DataFolder::program() const { return at(root_, Name::Program); }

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
