// The emulator bridge, carried as dosbox/dosbox beside DOSBox 0.74 (dosbox-0.74, with its
// libraries under lib/). It takes the launcher's command line
//
//   --noprimaryconf --nolocalconf --conf FILE --set startup_verbosity=quiet
//
// and starts the first of these that this computer has:
//   1. DOSBox Staging installed natively, started in our place with the same arguments:
//      dosbox-staging on the search path (which holds a Snap's /snap/bin too), then dosbox
//      on the search path when its --version answer names DOSBox Staging, as the packages
//      of most distributions and Staging's own install name it. A candidate that gives no
//      answer within ASK_LIMIT, fails, names no Staging release or one older than
//      OLDEST_STAGING is passed over. A release that knows some keys by older names reads
//      the configuration with those names from a file of its own in the data folder
//      (staging.hpp).
//   2. DOSBox Staging as a Flatpak (io.github.dosbox-staging): `flatpak run` as our child,
//      with the configuration's folder (the launcher's data folder) reachable inside it.
//      Its release, from `flatpak info`, is taken as a native one's; one that cannot be
//      read gets the names as written.
//   3. The carried DOSBox 0.74, as our child, with the configuration translated to its keys.
//   4. Else a message on standard error and exit status 1.
// The first line written to standard error says which one started; a line for each
// candidate passed over, and why, follows it.
//
// Asked for --version itself, the bridge says what it is and starts nothing: a copy of it
// found as dosbox on the search path is then passed over, never taken for Staging.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "child.hpp"
#include "core/data_dir.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "staging.hpp"
#include "translate.hpp"

namespace fs = std::filesystem;
using namespace vhm;
using namespace vhm::bridge;

namespace {

constexpr const char* FLATPAK_APP = "io.github.dosbox-staging";
constexpr const char* CARRIED = "dosbox-0.74";
// How long `dosbox-staging --version` and `flatpak info` may take to answer: enough for a
// cold start from a slow disk.
constexpr std::chrono::seconds ASK_LIMIT{5};
// What the bridge answers to --version; the start tells a copy of it apart from Staging.
constexpr std::string_view OWN_VERSION_ANSWER =
    "dosbox bridge: no emulator itself; it starts DOSBox Staging or the carried DOSBox 0.74";

// The configuration file named by the launcher's command line, or why there is none.
struct Arguments {
  std::string conf;
  std::string error;
};

Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--noprimaryconf" || arg == "--nolocalconf") {
      // DOSBox 0.74 reads no other configuration once it is given one with -conf.
    } else if (arg == "--conf" && i + 1 < args.size() && parsed.conf.empty()) {
      parsed.conf = args[++i];
    } else if (arg == "--set" && i + 1 < args.size() &&
               args[i + 1].starts_with("startup_verbosity=")) {
      ++i; // DOSBox 0.74 has no such setting.
    } else {
      parsed.error = "unsupported argument: " + arg;
      return parsed;
    }
  }
  if (parsed.conf.empty()) parsed.error = "no --conf file given";
  return parsed;
}

// The whole configuration file. DOSBox 0.74 falls back to another configuration and waits
// at its prompt when the file is missing, so a missing file ends the run here.
std::string read_conf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) std::exit(fail("can't read the configuration " + path + ": " + std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) std::exit(fail("can't read the configuration " + path));
  return text;
}

// A configuration that lives in memory only; the emulator opens it as /dev/fd/N. The file
// stays open across exec on purpose. DOSBox 0.74 opens that path as it is; DOSBox Staging
// does not (see conf_for_release).
std::string conf_in_memory(const std::string& text) {
  auto file = inherited_memory_file("vhm-dosbox.conf", text);
  if (!file) std::exit(fail("memfd_create: " + file.error()));
  return "/dev/fd/" + std::to_string(file->release());
}

// Points the --conf argument at the configuration in the names the release reads, written
// whole beside the launcher's (in its data folder) and replaced at every such start. It
// must be a regular file with a plain path: every Staging release resolves the --conf path
// with std::filesystem::canonical, which fails for what /dev/fd/N leads to when N is a
// memory file or a pipe, and then runs its default configuration with no [autoexec] at all.
// The file stays after the run, so that its log can be read against it. Gives its path.
fs::path conf_for_release(std::vector<std::string>& args, Release release) {
  const Arguments parsed = parse_arguments(args);
  if (!parsed.error.empty()) std::exit(fail(parsed.error));
  const fs::path path = DataFolder(fs::path(parsed.conf).parent_path()).staging_config();
  if (auto written = write_if_different(path, config_for_release(read_conf(parsed.conf), release));
      !written)
    std::exit(fail("can't write the configuration " + path.string() + ": " + written.error()));
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--conf") args[i + 1] = path.string();
  return path;
}

// For the log: what a release reads in place of the launcher's names, and from where.
std::string reads_older_names(Release release, const fs::path& conf) {
  return "it reads " + older_names(release) + ", from " + conf.string();
}

// For the log: why a release is too old to start.
std::string older_than_supported(const std::string& what) {
  return what + " is older than DOSBox Staging " + std::to_string(OLDEST_STAGING.major) + "." +
         std::to_string(OLDEST_STAGING.minor) +
         ", the first release that reads the launcher's picture settings";
}

// The candidates passed over so far, each with why: written after the line that names the
// choice, which stays the first line of the log.
std::vector<std::string> passed_over;

// Names the choice on standard error, followed by the candidates passed over.
void say_started(const std::string& what) {
  std::string text = what + "\n";
  for (const std::string& note : passed_over) text += "dosbox bridge: passed over " + note + "\n";
  (void)write_all(STDERR_FILENO, text);
}

// A line of a program's answer as the log quotes it: at most 80 bytes, control characters
// as "?".
std::string quoted_line(std::string_view answer) {
  while (!answer.empty() && (answer.front() == '\n' || answer.front() == '\r'))
    answer.remove_prefix(1);
  std::string line(answer.substr(0, std::min(answer.find_first_of("\r\n"), std::size_t{80})));
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "\"" + line + "\"";
}

[[noreturn]] void run_staging(const fs::path& staging, std::vector<std::string> args,
                              Release release, std::string first_line) {
  if (!reads_names_as_written(release))
    first_line += "; " + reads_older_names(release, conf_for_release(args, release));
  say_started("dosbox bridge: starting DOSBox Staging " + staging.string() + " (" + first_line +
              ")");
  const std::string error =
      exec_in_place({.program = staging, .args = args, .name = staging.filename().string()});
  std::exit(fail("can't start " + staging.string() + ": " + error));
}

// Starts the program in our place when its --version answer names a Staging release the
// bridge supports; else notes why it was passed over and returns.
void try_staging(const fs::path& program, const std::vector<std::string>& args) {
  const Answer version = ask(program, {"--version"}, ASK_LIMIT);
  const std::string where = program.string() + ": ";
  if (!version.succeeded) {
    passed_over.push_back(where + (version.failure.starts_with("no answer")
                                       ? "--version gave " + version.failure
                                       : "--version failed (" + version.failure + ")"));
    return;
  }
  const std::string line = quoted_line(version.output);
  if (version.output.starts_with(OWN_VERSION_ANSWER)) {
    passed_over.push_back(where + "another copy of this bridge");
    return;
  }
  const std::optional<Release> release = staging_release(version.output);
  if (!release) {
    passed_over.push_back(where + "its --version answer names no DOSBox Staging release: " + line);
    return;
  }
  if (*release < OLDEST_STAGING) {
    passed_over.push_back(where + older_than_supported(line));
    return;
  }
  run_staging(program, args, *release, line.substr(1, line.size() - 2));
}

[[noreturn]] void run_flatpak(const fs::path& flatpak, const std::vector<std::string>& args,
                              const std::string& about) {
  const Arguments parsed = parse_arguments(args);
  if (!parsed.error.empty()) std::exit(fail(parsed.error));
  // The configuration and the game folder it mounts are both in the launcher's data folder.
  std::error_code ec;
  const fs::path data_dir = fs::absolute(parsed.conf, ec).parent_path();
  say_started("dosbox bridge: starting DOSBox Staging as the Flatpak " + std::string(FLATPAK_APP) +
              " (" + about + ")");
  std::vector<std::string> argv{"flatpak", "run", "--filesystem=" + data_dir.string(), FLATPAK_APP};
  argv.insert(argv.end(), args.begin(), args.end());
  run_as_child(flatpak, argv, false);
}

// flatpak translates the labels of `flatpak info` into the player's language, so it is asked
// in the C locale, where its "Version:" line has that name. The emulator gets the player's
// own locale back.
Answer ask_flatpak_info(const fs::path& flatpak) {
  const std::optional<std::string> locale = env_var("LC_ALL");
  ::setenv("LC_ALL", "C", 1);
  Answer info = ask(flatpak, {"info", FLATPAK_APP}, ASK_LIMIT);
  if (locale)
    ::setenv("LC_ALL", locale->c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  return info;
}

// Starts the Flatpak when it is installed and its release, if it names one, is supported;
// else notes why it was passed over, where that is worth a line, and returns.
void try_flatpak(const fs::path& flatpak, std::vector<std::string> args) {
  const std::string name = "the Flatpak " + std::string(FLATPAK_APP);
  const Answer info = ask_flatpak_info(flatpak);
  if (!info.succeeded) {
    // A flatpak without the application says so at once; only a hang is worth a line.
    if (info.failure.starts_with("no answer"))
      passed_over.push_back(name + ": `flatpak info` gave " + info.failure);
    return;
  }
  const std::string version(flatpak_version(info.output));
  const std::optional<Release> release = release_number(version);
  if (!release) {
    run_flatpak(flatpak, args,
                (version.empty() ? std::string("`flatpak info` names no version")
                                 : "its version " + quoted_line(version) + " names no release") +
                    ": it gets the names as written");
  }
  const std::string about = "version " + quoted_line(version);
  if (*release < OLDEST_STAGING) {
    passed_over.push_back(name + ": " + older_than_supported(about));
    return;
  }
  if (reads_names_as_written(*release)) run_flatpak(flatpak, args, about);
  const fs::path conf = conf_for_release(args, *release);
  run_flatpak(flatpak, args, about + "; " + reads_older_names(*release, conf));
}

[[noreturn]] void run_carried(const fs::path& dosbox, const std::vector<std::string>& args) {
  const Arguments parsed = parse_arguments(args);
  if (!parsed.error.empty()) std::exit(fail(parsed.error));
  const std::string conf = conf_in_memory(translate_config(read_conf(parsed.conf)));
  // The emulator's SDL takes the first driver of this list that starts: PulseAudio (also
  // PipeWire's own PulseAudio server), then PipeWire itself, then ALSA. Its own order puts
  // ALSA before PipeWire, and ALSA starts without a device to play on, so under PipeWire
  // without its PulseAudio server the game was silent. Without any of them the game runs
  // silent rather than not at all. A player's own choice of driver stands.
  ::setenv("SDL_AUDIODRIVER", "pulseaudio,pipewire,alsa,dummy", 0);
  // The game's window is the launcher's on the desktop: its X11 class and Wayland app id
  // are the launcher's, so the menu entry (StartupWMClass) gives it its name and icon.
  ::setenv("SDL_VIDEO_X11_WMCLASS", APP_ID, 1);
  ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", APP_ID, 1);
  say_started("dosbox bridge: starting the carried DOSBox 0.74 " + dosbox.string());
  run_as_child(dosbox, {"dosbox", "-conf", conf}, true);
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    (void)write_all(STDOUT_FILENO, std::string(OWN_VERSION_ANSWER) + "\n");
    return 0;
  }

  // A copy of the bridge found on the path never starts itself.
  const fs::path self = current_exe().value_or(fs::path());
  for (const char* name : {"dosbox-staging", "dosbox"})
    if (const auto staging = find_on_path(name, self)) try_staging(*staging, args);
  if (const auto flatpak = find_on_path("flatpak", self)) try_flatpak(*flatpak, args);

  const fs::path folder = self.parent_path();
  const fs::path carried = folder / CARRIED;
  if (is_executable_file(carried)) run_carried(carried, args);

  say_started("No DOS emulator found: install DOSBox Staging.");
  return fail("the carried DOSBox 0.74 is not in " + folder.string() + "; deleting the folder " +
              folder.parent_path().string() +
              " makes the launcher unpack it again at its next start");
}
