#include "main/home.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "game/payload.hpp"
#include "platform/embedded.hpp"
#include "platform/os.hpp"

VHM_EMBEDDED(vhm_icon_png)

namespace vhm {

namespace {

// The start of the menu's Exec key for the program, or nothing when a desktop entry cannot
// hold its path: entries are UTF-8 text, so a byte that is not UTF-8 has no form there, nor
// has a control character the key's escapes (\n, \t, \r) do not cover. The argument is
// quoted, with a backslash before the characters the desktop would interpret inside
// quotes; then every backslash is doubled and those control characters are escaped, as the
// key's value is unescaped once before the quotes are read. A percent sign is written
// "%%", the entry's own form of it; as GLib looks for the program by the Exec's first
// word before it reads field codes, such a path is handed to env, which GLib finds.
std::optional<std::string> exec_command(const fs::path& program) {
  const std::string& path = program.native();
  if (!is_valid_utf8(path)) return std::nullopt;
  std::string quoted = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (const auto escape = std::string_view("\n\t\r").find(c); escape != std::string_view::npos) {
      quoted += '\\';
      quoted += "ntr"[escape];
      continue;
    }
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '"' || c == '$' || c == '`') quoted += "\\\\";
    quoted += c;
  }
  quoted += '"';
  if (path.find('%') != std::string::npos) return "env " + quoted;
  return quoted;
}

// A path as the player can read it: inside the home folder from "~/" on, so that a home
// whose own name is not UTF-8 does not blur the rest.
std::string readable_path(const fs::path& path) {
  if (const auto home = env_var("HOME"); home && !home->empty()) {
    const fs::path inside = path.lexically_relative(*home);
    if (!inside.empty() && !inside.native().starts_with(".."))
      return "~/" + lossy_utf8(inside.native());
  }
  return lossy_utf8(path.native());
}

// The path inside the data home; nothing without one.
std::optional<fs::path> in_data_home(const fs::path& name) {
  return data_home().transform([&](const fs::path& home) { return home / name; });
}

// Where the menu entry's link to the installed launcher goes when the entry cannot hold
// the launcher's own path.
std::optional<fs::path> menu_program_link() { return in_data_home(APP_ID); }

// The path the menu entry names for the launcher installed in data_dir: the launcher
// itself, or the link to it when the entry cannot hold the launcher's own path; nothing
// when it cannot hold either.
std::optional<fs::path> menu_program(const fs::path& data_dir) {
  const fs::path installed = DataFolder(data_dir).program();
  if (exec_command(installed)) return installed;
  const auto link = menu_program_link();
  if (link && exec_command(*link)) return link;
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

} // namespace

std::optional<fs::path> menu_entry_path() {
  return in_data_home("applications/" + std::string(APP_ID) + ".desktop");
}

std::optional<fs::path> menu_icon_path() {
  return in_data_home("icons/hicolor/256x256/apps/" + std::string(APP_ID) + ".png");
}

Result<std::string> desktop_entry_text(const fs::path& data_dir) {
  const auto program = menu_program(data_dir);
  if (!program)
    return std::unexpected(
        fill("a menu entry can't hold the name of {}. Start the launcher "
             "from {}.",
             {readable_path(data_dir), readable_path(DataFolder(data_dir).program())}));
  return fill("[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vardenholm Relumen\n"
              "Comment=The 1991 online Q&R game, back on line\n"
              "Exec={} %f\n"
              "Icon={}\n"
              "StartupWMClass={}\n"
              "Terminal=false\n"
              "Categories=Game;RolePlaying;\n",
              {*exec_command(*program), APP_ID, APP_ID});
}

Status install_into_home(const fs::path& data_dir) {
  const fs::path running = VHM_TRY(current_exe());
  const fs::path installed = DataFolder(data_dir).program();
  // A copy there could never start, and nor could a menu entry naming it.
  if (on_noexec_mount(data_dir))
    return std::unexpected(other_file_system_advice(data_dir, NOEXEC_LACK));
  if (!is_installed_copy(running, installed)) {
    // A copy that a full disk cut short is taken away again rather than left to fill it.
    VHM_TRY(create_dirs(data_dir));
    if (auto copied = replace_file_by_copy(installed, running, {.mode = 0755}); !copied)
      return std::unexpected(fill("{}: {}", {installed.string(), copied.error()}));
  }

  const auto entry = menu_entry_path();
  const auto icon = menu_icon_path();
  if (!entry || !icon) return std::unexpected(std::string("No home folder for the menu entry."));
  const std::string entry_text = VHM_TRY(desktop_entry_text(data_dir));
  if (const auto link = menu_program_link(); link && !exec_command(installed)) {
    std::error_code error;
    const fs::path target = fs::absolute(installed, error);
    if (error) return std::unexpected(os_error_text(error));
    if (!is_link_to(*link, installed)) {
      VHM_TRY(create_dirs(link->parent_path()));
      if (auto made = replace_symlink(*link, target); !made)
        return std::unexpected(fill("{}: {}", {lossy_utf8(link->native()), made.error()}));
    }
  }
  const auto png = vhm_icon_png_bytes();
  const std::string_view png_bytes(reinterpret_cast<const char*>(png.data()), png.size());
  for (const auto& [path, bytes] :
       {std::pair<fs::path, std::string_view>{*icon, png_bytes}, {*entry, entry_text}})
    if (auto written = write_menu_file(path, bytes); !written)
      return std::unexpected(fill("{}: {}", {lossy_utf8(path.native()), written.error()}));
  return {};
}

void remove_menu_entry(const fs::path& data_dir) {
  for (const auto& path : {menu_icon_path(), menu_entry_path()})
    if (path) (void)remove_file(*path);
  if (const auto link = menu_program_link();
      link && is_link_to(*link, DataFolder(data_dir).program()))
    (void)remove_file(*link);
}

} // namespace vhm
