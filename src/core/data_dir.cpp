#include "core/data_dir.hpp"

#include <algorithm>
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

bool is_payload_id(std::string_view text) {
  return text.size() == PAYLOAD_ID_DIGITS && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Removes the entries of the folder whose names the test picks (links themselves, never
// what they point to), then the folder when nothing else is left in it. Something else than
// a folder under the launcher's name goes as a whole, as it did before the player could share.
template <class Picks>
Status remove_entries(const fs::path& folder, Picks picks) {
  std::error_code error;
  const auto type = fs::symlink_status(folder, error).type();
  if (type == fs::file_type::not_found) return {};
  if (type != fs::file_type::directory) return remove_tree(folder);
  Status first_failure;
  fs::directory_iterator it(folder, error);
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path path = it->path();
    if (!picks(path.filename().string())) continue;
    if (auto removed = remove_tree(path); !removed && first_failure && !path_absent(path))
      first_failure = removed;
  }
  if (error && first_failure) first_failure = std::unexpected(os_error_text(error));
  // Fails, as it should, while anything is left in it.
  (void)fs::remove(folder, error);
  return first_failure;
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

bool is_payload_name(std::string_view name) { return is_payload_id(name); }

bool is_payload_work_name(std::string_view name) {
  if (!name.ends_with(PAYLOAD_WORK_SUFFIX)) return false;
  name.remove_suffix(PAYLOAD_WORK_SUFFIX.size());
  if (is_payload_id(name)) return true;
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || !is_payload_id(name.substr(0, dot))) return false;
  const std::string_view process = name.substr(dot + 1);
  return !process.empty() &&
         std::ranges::all_of(process, [](char c) { return c >= '0' && c <= '9'; });
}

Status remove_data_name(const fs::path& data_dir, std::string_view name) {
  const DataFolder data(data_dir);
  if (name == data_name("app"))
    return remove_entries(data.payloads(), [](const std::string& entry) {
      return is_payload_name(entry) || is_payload_work_name(entry);
    });
  if (name == data_name("update"))
    return remove_entries(data.update_staging(), [&data](const std::string& entry) {
      return entry == data.update_download().filename() ||
             entry == data.update_unpacked().filename();
    });
  const fs::path path = data_dir / name;
  if (auto removed = remove_tree(path); !removed && !path_absent(path)) return removed;
  return {};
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
