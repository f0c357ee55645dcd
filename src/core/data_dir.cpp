#include "core/data_dir.hpp"

#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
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

} // namespace

fs::path choose_data_dir() { return from_working_folder(data_dir_as_given()); }

fs::path game_folder(const fs::path& data_dir) { return data_dir / "game" / "VHM"; }

fs::path installed_launcher(const fs::path& data_dir) { return data_dir / APP_ID; }

fs::path lock_file(const fs::path& data_dir) { return data_dir / (std::string(APP_ID) + ".lock"); }

void remove_leftover_temporaries(const fs::path& data_dir) {
  const LauncherNames names = launcher_names();
  const std::string_view temporary = ReplaceOptions{}.suffix;
  for (const auto& list : {names.parts, names.program}) {
    for (const std::string& name : list) {
      if (name.ends_with(temporary) && !is_dir(data_dir / name)) (void)remove_file(data_dir / name);
    }
  }
  // Only files: a folder of that name is nothing the launcher made.
  std::error_code error;
  const fs::path game = game_folder(data_dir);
  for (fs::directory_iterator it(game, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->path().filename().string().ends_with(GAME_FILE_TEMPORARY_SUFFIX) &&
        !it->is_directory(type_error) && !type_error)
      (void)remove_file(it->path());
  }
}

LauncherNames launcher_names() {
  const std::string temporary(ReplaceOptions{}.suffix);
  const std::string settings = "settings.json";
  const std::string program = APP_ID;
  return {
      .parts = {settings, settings + temporary, "update.log", "dosbox.log", "vhm.conf", "app",
                "original", "game", "update", lock_file({}).filename().string()},
      .program = {program + temporary, program},
  };
}

} // namespace vhm
