#include "main/home.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "platform/embedded.hpp"
#include "platform/os.hpp"

VHM_EMBEDDED(vhm_icon_png)

namespace vhm {

namespace {

// The program's path as one argument of the menu's Exec key, or nothing when a desktop
// entry cannot hold it: entries are UTF-8 text without control characters, so a line
// break or a byte that is not UTF-8 has no exact form there, and a percent sign has one
// that desktops do not all read. The argument is quoted, with
// a backslash before the characters the desktop would interpret inside quotes; then every
// backslash is doubled, as the key's value is unescaped once before the quotes are read.
std::optional<std::string> exec_argument(const fs::path& program) {
  const std::string& path = program.native();
  if (!is_valid_utf8(path)) return std::nullopt;
  std::string quoted = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    // "%%" is the entry's own form of a percent sign, but GLib looks for the program by
    // the path before it reads field codes, finds none and refuses to start the entry.
    if (c == '%') return std::nullopt;
    if (c == '"' || c == '$' || c == '`') quoted += "\\\\";
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The path the menu entry names for the launcher installed in data_dir: the launcher
// itself, or the link to it when the entry cannot hold the launcher's own path; nothing
// when it cannot hold either.
std::optional<fs::path> menu_program(const fs::path& data_dir) {
  const fs::path installed = DataFolder(data_dir).program();
  if (exec_argument(installed)) return installed;
  const auto link = menu_program_link();
  if (link && exec_argument(*link)) return link;
  return std::nullopt;
}

// Whether path is a link this launcher made to the program.
bool is_link_to(const fs::path& path, const fs::path& program) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return false;
  const fs::path target = fs::read_symlink(path, error);
  return !error && target == fs::absolute(program, error);
}

// Equal when both resolve to the same file, and also when neither resolves: then there is
// nothing this program could sensibly copy over.
bool is_installed_copy(const fs::path& running, const fs::path& installed) {
  const auto running_resolved = resolve_path(running);
  const auto installed_resolved = resolve_path(installed);
  if (!running_resolved && !installed_resolved) return true;
  return running_resolved && installed_resolved && *running_resolved == *installed_resolved;
}

// Writes a file of the menu (entry or icon), making its folder first. Replaced as a whole,
// so that a power cut never leaves an empty menu entry.
Status write_menu_file(const fs::path& path, std::string_view bytes) {
  VHM_TRY(create_dirs(path.parent_path()));
  VHM_TRY(write_if_different(path, bytes));
  return {};
}

// A copy that a full disk cut short is taken away again rather than left to fill it.
Status install_copy(const fs::path& running, const fs::path& data_dir) {
  VHM_TRY(create_dirs(data_dir));
  const fs::path installed = DataFolder(data_dir).program();
  if (auto copied = replace_file_by_copy(installed, running, {.mode = 0755}); !copied)
    return std::unexpected(fill("{}: {}", {installed.string(), copied.error()}));
  return {};
}

// Removes each of the names inside folder; the first failure that leaves one behind (a
// name that is not there is no failure).
Status remove_names(const fs::path& folder, const std::vector<std::string>& names) {
  Status first_failure;
  for (const auto& name : names) {
    const fs::path path = folder / name;
    if (auto removed = remove_tree(path); !removed && first_failure && !path_absent(path))
      first_failure = removed;
  }
  return first_failure;
}

// The data folder goes only when nothing of the player's is left in it. A symbolic link in
// its place is the player's own and stays.
void remove_folder_if_empty(const fs::path& folder) {
  std::error_code error;
  if (fs::symlink_status(folder, error).type() == fs::file_type::directory)
    (void)fs::remove(folder, error);
}

} // namespace

std::optional<fs::path> menu_entry_path() {
  const auto home = data_home();
  if (!home) return std::nullopt;
  return *home / "applications" / (std::string(APP_ID) + ".desktop");
}

std::optional<fs::path> menu_icon_path() {
  const auto home = data_home();
  if (!home) return std::nullopt;
  return *home / "icons/hicolor/256x256/apps" / (std::string(APP_ID) + ".png");
}

std::optional<fs::path> menu_program_link() {
  const auto home = data_home();
  if (!home) return std::nullopt;
  return *home / APP_ID;
}

Result<std::string> desktop_entry_text(const fs::path& data_dir) {
  const auto program = menu_program(data_dir);
  if (!program)
    return std::unexpected(
        fill("a menu entry can't hold the name of {}", {lossy_utf8(data_dir.native())}));
  const std::string id = APP_ID;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vardenholm Relumen\n"
         "Comment=The 1991 online Q&R game, back on line\n"
         "Exec=" +
         *exec_argument(*program) +
         " %f\n"
         "Icon=" +
         id +
         "\n"
         "StartupWMClass=" +
         id +
         "\n"
         "Terminal=false\n"
         "Categories=Game;RolePlaying;\n";
}

std::optional<std::string> install_into_home(const fs::path& data_dir) {
  const auto running = current_exe();
  if (!running) return running.error();
  if (!is_installed_copy(*running, DataFolder(data_dir).program())) {
    if (auto installed = install_copy(*running, data_dir); !installed) return installed.error();
  }

  const auto entry = menu_entry_path();
  const auto icon = menu_icon_path();
  if (!entry || !icon) return "No home folder for the menu entry.";
  const auto entry_text = desktop_entry_text(data_dir);
  if (!entry_text) return entry_text.error();
  const fs::path installed = DataFolder(data_dir).program();
  if (const auto link = menu_program_link(); link && !exec_argument(installed)) {
    std::error_code error;
    const fs::path target = fs::absolute(installed, error);
    if (error) return os_error_text(error);
    if (!is_link_to(*link, installed)) {
      if (auto made = create_dirs(link->parent_path()); !made) return made.error();
      if (auto made = replace_symlink(*link, target); !made)
        return fill("{}: {}", {lossy_utf8(link->native()), made.error()});
    }
  }
  const auto png = vhm_icon_png_bytes();
  const std::string_view png_bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (auto written = write_menu_file(*icon, png_bytes); !written)
    return fill("{}: {}", {lossy_utf8(icon->native()), written.error()});
  if (auto written = write_menu_file(*entry, *entry_text); !written)
    return fill("{}: {}", {lossy_utf8(entry->native()), written.error()});
  return std::nullopt;
}

void remove_everything(LauncherApp& app) {
  app.confirm_removal = false;
  // Only a working folder that could not be found at start-up leaves the path empty; it names
  // no folder, and "nothing there" must not pass for a removal.
  if (app.data_dir.empty()) {
    set_status(app, "There is no data folder to remove.", StatusMark::Error);
    return;
  }
  // The installed program goes after the rest and the menu entry last, so that a removal
  // that stops part way still leaves the player a way to start the launcher and try again.
  const LauncherNames names = launcher_names();
  Status removed = remove_names(app.data_dir, names.parts);
  if (removed) removed = remove_names(app.data_dir, names.program);
  if (!removed) {
    set_status(app, removed.error(), StatusMark::Error);
    return;
  }
  remove_folder_if_empty(app.data_dir);
  // An icon or menu entry that is already gone, or cannot go, must not keep the window open
  // once the launcher's own parts are gone.
  for (const auto& path : {menu_icon_path(), menu_entry_path()}) {
    if (path) (void)remove_file(*path);
  }
  if (const auto link = menu_program_link();
      link && is_link_to(*link, DataFolder(app.data_dir).program()))
    (void)remove_file(*link);
  app.close_requested = true;
}

} // namespace vhm
