#include "core/data_dir.hpp"

#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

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

std::string temporary_name(const DataName& entry) {
  return std::string(entry.text) + std::string(ReplaceOptions{}.suffix);
}

} // namespace

// A relative choice means a folder below the working folder at start-up. It is fixed then,
// because the menu entry starts the installed copy from wherever the desktop is, and an
// empty path would name no folder for removal at all.
fs::path choose_data_dir() {
  fs::path chosen("VHM Relumen");
  if (const auto value = env_var("VHM_DATA"))
    chosen = *value;
  else if (const auto home = data_home())
    chosen = *home / chosen;
  if (chosen.is_absolute()) return chosen;
  std::error_code error;
  const fs::path working = fs::current_path(error);
  // Without a working folder the relative path is all there is; removal refuses an empty one.
  if (error) return chosen;
  return chosen.empty() ? working : working / chosen;
}

fs::path DataFolder::payload_work(std::string_view id, pid_t process) const {
  return payloads() / fill("{}.{}{}", {id, std::to_string(process), PAYLOAD_WORK_SUFFIX});
}

void remove_leftover_temporaries(const fs::path& data_dir) {
  for (const DataName& entry : DATA_NAMES) {
    const fs::path temporary = data_dir / temporary_name(entry);
    if (entry.replaced == DataName::Replaced::Yes && !is_dir(temporary))
      (void)remove_file(temporary);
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
  for (const DataName& entry : DATA_NAMES) {
    auto& group = entry.group == DataName::Group::Program ? names.program : names.parts;
    // The temporary goes first, so that a removal cut short keeps the real file.
    if (entry.replaced == DataName::Replaced::Yes) group.push_back(temporary_name(entry));
    group.emplace_back(entry.text);
  }
  return names;
}

} // namespace vhm
