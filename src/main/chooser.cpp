#include "main/chooser.hpp"

#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/os.hpp"
#include "platform/process.hpp"

// FIXME: the XDG desktop portal's FileChooser is not asked. It answers with a D-Bus signal
// on a request object tied to the caller's own bus connection, which the command-line
// D-Bus tools cannot keep open across the call, and no D-Bus library is in the build.
// zenity and kdialog cover GNOME, KDE and most other desktops outside sandboxes.

namespace vhm {

namespace {

constexpr const char* FOLDER_TITLE = "The folder with GAME.EXE";

enum class Target { Folder, Zip };

// An executable file of that name in a folder of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const std::string path = env_var("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    // An empty entry is the current folder, which we do not run choosers from.
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> zenity_args(Target target) {
  if (target == Target::Folder)
    return {"--file-selection", "--directory", std::string("--title=") + FOLDER_TITLE};
  return {"--file-selection", "--file-filter=Zip file | *.zip *.ZIP"};
}

std::vector<std::string> kdialog_args(Target target) {
  const std::string start = env_var("HOME").value_or(".");
  if (target == Target::Folder) return {"--title", FOLDER_TITLE, "--getexistingdirectory", start};
  return {"--getopenfilename", start, "Zip file (*.zip *.ZIP)"};
}

// Runs the chooser and reads the path it prints. Exit status 0 with a path is a pick;
// anything else (the player cancelled, or the chooser could not show itself) is nothing.
std::optional<std::filesystem::path> run_chooser(const std::filesystem::path& program,
                                                 std::vector<std::string> args) {
  auto pipe = make_pipe();
  if (!pipe) return std::nullopt;
  auto& [read_end, write_end] = *pipe;
  SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.in = Stdio::null();
  options.out = Stdio::file(write_end.get());
  auto child = spawn_process(options);
  write_end.reset();
  if (!child) return std::nullopt;
  // A pipe that fails part way gives no path: what came before is not a whole one.
  std::string output = read_all(read_end).value_or(std::string());
  const auto status = child->wait();
  if (!status || *status != 0) return std::nullopt;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output.empty()) return std::nullopt;
  return std::filesystem::path(output);
}

ChooserResult choose(Target target) {
  // On KDE its own chooser looks at home; elsewhere zenity comes first.
  const bool kde = env_var("XDG_CURRENT_DESKTOP").value_or("").find("KDE") != std::string::npos;
  const auto zenity = find_on_path("zenity");
  const auto kdialog = find_on_path("kdialog");
  if (kdialog && (kde || !zenity)) return run_chooser(*kdialog, kdialog_args(target));
  if (zenity) return run_chooser(*zenity, zenity_args(target));
  return std::unexpected(std::string(NO_CHOOSER_TEXT));
}

} // namespace

ChooserResult choose_game_folder() { return choose(Target::Folder); }

ChooserResult choose_zip_file() { return choose(Target::Zip); }

} // namespace vhm
