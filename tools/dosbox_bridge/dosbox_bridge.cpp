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
//      the configuration from memory with those names (staging.hpp).
//   2. DOSBox Staging as a Flatpak (io.github.dosbox-staging): `flatpak run` as our child,
//      with the configuration's folder (the launcher's data folder) reachable inside it.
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
// stays open across exec on purpose.
std::string conf_in_memory(const std::string& text) {
  auto file = inherited_memory_file("vhm-dosbox.conf", text);
  if (!file) std::exit(fail("memfd_create: " + file.error()));
  return "/dev/fd/" + std::to_string(file->release());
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
  if (!reads_names_as_written(release)) {
    const Arguments parsed = parse_arguments(args);
    if (!parsed.error.empty()) std::exit(fail(parsed.error));
    const std::string in_memory =
        conf_in_memory(config_for_release(read_conf(parsed.conf), release));
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--conf") args[i + 1] = in_memory;
    first_line += "; it reads " + older_names(release);
  }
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
    passed_over.push_back(where + line + " is older than DOSBox Staging " +
                          std::to_string(OLDEST_STAGING.major) + "." +
                          std::to_string(OLDEST_STAGING.minor) +
                          ", the first release that reads the launcher's picture settings");
    return;
  }
  run_staging(program, args, *release, line.substr(1, line.size() - 2));
}

[[noreturn]] void run_flatpak(const fs::path& flatpak, const std::vector<std::string>& args) {
  const Arguments parsed = parse_arguments(args);
  if (!parsed.error.empty()) std::exit(fail(parsed.error));
  // The configuration and the game folder it mounts are both in the launcher's data folder.
  std::error_code ec;
  const fs::path data_dir = fs::absolute(parsed.conf, ec).parent_path();
  say_started("dosbox bridge: starting DOSBox Staging as the Flatpak " + std::string(FLATPAK_APP));
  std::vector<std::string> argv{"flatpak", "run", "--filesystem=" + data_dir.string(), FLATPAK_APP};
  argv.insert(argv.end(), args.begin(), args.end());
  run_as_child(flatpak, argv, false);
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
  if (const auto flatpak = find_on_path("flatpak", self)) {
    const Answer info = ask(*flatpak, {"info", FLATPAK_APP}, ASK_LIMIT);
    if (info.succeeded) run_flatpak(*flatpak, args);
    // A flatpak without the application says so at once; only a hang is worth a line.
    if (info.failure.starts_with("no answer"))
      passed_over.push_back("the Flatpak " + std::string(FLATPAK_APP) + ": `flatpak info` gave " +
                            info.failure);
  }

  const fs::path folder = self.parent_path();
  const fs::path carried = folder / CARRIED;
  if (is_executable_file(carried)) run_carried(carried, args);

  say_started("No DOS emulator found: install DOSBox Staging.");
  return fail("the carried DOSBox 0.74 is not in " + folder.string() + "; deleting the folder " +
              folder.parent_path().string() +
              " makes the launcher unpack it again at its next start");
}
