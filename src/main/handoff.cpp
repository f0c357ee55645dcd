/*
 * Decides whether this process gives way to the installed copy: path checks come first, then the
 * recorded version, and the spawn last.
 */
#include "main/handoff.hpp"

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/version.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {

bool hand_off_to_installed(const fs::path& data_dir, const std::vector<std::string>& args) {
  const auto exe = current_exe();
  if (!exe) return false;
  const auto running = resolve_path(*exe);
  if (!running) return false;
  const fs::path installed = DataFolder(data_dir).program();
  const auto installed_resolved = resolve_path(installed);
  // Keeps an installed copy from starting itself over and over when the settings record a version
  // newer than its own.
  if (installed_resolved && *installed_resolved == *running) return false;
  if (!is_file(installed)) return false;
  const Settings settings = load_settings(data_dir);
  // Compares the version the settings record; the installed file itself is not asked.
  if (!is_newer(settings.launcher_version, LAUNCHER_VERSION)) return false;
  // A bare file name would be looked up on the search path.
  const fs::path program = installed.has_parent_path() ? installed : fs::path(".") / installed;
  // Main claims the data folder only after this returns false, so the started copy doesn't meet
  // this process's claim.
  return spawn_detached({.program = program, .args = args}).has_value();
}

} // namespace vhm
