/*
 * Works out where the program's data lives and whether an installed launcher should run instead of
 * this one. The data folder comes from the environment, then the user database, then the current
 * directory, and the game and launcher paths are built beneath it. The hand-off compares the
 * running program with the launcher in that folder and starts the latter only when the settings
 * there record a newer version.
 */
#include "main/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include "build_config.hpp"
#include "main/settings.hpp"
#include "main/version.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {

std::optional<fs::path> data_home() {
  // A relative XDG_DATA_HOME is passed over as if unset, so the result does not depend on the
  // current directory.
  if (const auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg);
  if (const auto home = env_var("HOME"); home && !home->empty())
    return fs::path(*home) / ".local/share";
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are checked. pw_dir points into
  // buffer and must be copied into the path before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir) / ".local/share";
  return std::nullopt;
}

fs::path choose_data_dir() {
  if (const auto value = env_var("VHM_DATA")) return fs::path(*value);
  if (const auto home = data_home()) return *home / "VHM Relumen";
  return fs::path(".") / "VHM Relumen";
}

fs::path game_folder(const fs::path& data_dir) { return data_dir / "game" / "VHM"; }

fs::path installed_launcher(const fs::path& data_dir) { return data_dir / APP_ID; }

bool hand_off_to_installed(const fs::path& data_dir, const std::vector<std::string>& args) {
  const auto exe = current_exe();
  if (!exe) return false;
  const auto running = resolve_path(*exe);
  if (!running) return false;
  const fs::path installed = installed_launcher(data_dir);
  const auto installed_resolved = resolve_path(installed);
  // Resolved paths are compared, so a launcher reached through a symlink still counts as this
  // program and does not start itself again.
  if (installed_resolved && *installed_resolved == *running) return false;
  if (!is_file(installed)) return false;
  const Settings settings = load_settings(data_dir);
  if (!is_newer(settings.launcher_version, LAUNCHER_VERSION)) return false;
  // A bare file name would be looked up on the search path.
  const fs::path program = installed.has_parent_path() ? installed : fs::path(".") / installed;
  return spawn_detached({.program = program, .args = args}).has_value();
}

} // namespace vhm
