// The emulator bridge, carried as dosbox/dosbox beside DOSBox 0.74 (dosbox-0.74, with its
// libraries under lib/). It takes the launcher's command line
//
//   --noprimaryconf --nolocalconf --conf FILE --set startup_verbosity=quiet
//
// and starts the first of these that this computer has:
//   1. DOSBox Staging installed natively (dosbox-staging on the search path, which holds a
//      Snap's /snap/bin too): started in our place with the same arguments. A release
//      before 0.82 reads the configuration with [cpu] cpu_cycles given as cycles.
//   2. DOSBox Staging as a Flatpak (io.github.dosbox-staging): `flatpak run` as our child,
//      with the configuration's folder (the launcher's data folder) reachable inside it.
//   3. The carried DOSBox 0.74, as our child, with the configuration translated to its keys.
//   4. Else a message on standard error and exit status 1.
// The first line written to standard error says which one started.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.hpp"
#include "translate.hpp"

namespace fs = std::filesystem;
using namespace vhm::bridge;

namespace {

constexpr const char* FLATPAK_APP = "io.github.dosbox-staging";
constexpr const char* CARRIED = "dosbox-0.74";
// How long `dosbox-staging --version` and `flatpak info` may take to answer.
constexpr std::chrono::seconds ASK_LIMIT{5};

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
  const int fd = ::memfd_create("vhm-dosbox.conf", 0);
  if (fd < 0) std::exit(fail(std::string("memfd_create: ") + std::strerror(errno)));
  write_all(fd, text);
  return "/dev/fd/" + std::to_string(fd);
}

void say_started(const std::string& what) {
  write_all(STDERR_FILENO, "dosbox bridge: " + what + "\n");
}

[[noreturn]] void run_staging(const fs::path& staging, std::vector<std::string> args) {
  const Answer version = ask(staging, {"--version"}, ASK_LIMIT);
  std::string release = version.output.substr(0, version.output.find('\n'));
  if (release.empty()) release = "no version answer";
  if (staging_before_0_82(version.output)) {
    const Arguments parsed = parse_arguments(args);
    if (!parsed.error.empty()) std::exit(fail(parsed.error));
    const std::string in_memory = conf_in_memory(rename_cpu_cycles(read_conf(parsed.conf)));
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--conf") args[i + 1] = in_memory;
    release += "; before 0.82, so cpu_cycles is given as cycles";
  }
  say_started("starting DOSBox Staging " + staging.string() + " (" + release + ")");
  std::vector<char*> argv{const_cast<char*>("dosbox-staging")};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(staging.c_str(), argv.data());
  std::exit(fail("can't start " + staging.string() + ": " + std::strerror(errno)));
}

[[noreturn]] void run_flatpak(const fs::path& flatpak, const std::vector<std::string>& args) {
  const Arguments parsed = parse_arguments(args);
  if (!parsed.error.empty()) std::exit(fail(parsed.error));
  // The configuration and the game folder it mounts are both in the launcher's data folder.
  std::error_code ec;
  const fs::path data_dir = fs::absolute(parsed.conf, ec).parent_path();
  say_started("starting DOSBox Staging as the Flatpak " + std::string(FLATPAK_APP));
  std::vector<std::string> argv{"flatpak", "run", "--filesystem=" + data_dir.string(), FLATPAK_APP};
  argv.insert(argv.end(), args.begin(), args.end());
  run_as_child(flatpak, argv, false);
}

[[noreturn]] void run_carried(const fs::path& dosbox, const std::vector<std::string>& args) {
  const Arguments parsed = parse_arguments(args);
  if (!parsed.error.empty()) std::exit(fail(parsed.error));
  const std::string conf = conf_in_memory(translate_config(read_conf(parsed.conf)));
  // Sound goes to PulseAudio, ALSA or PipeWire; without any, the game runs silent rather
  // than not at all. A player's own choice of driver stands.
  ::setenv("SDL_AUDIODRIVER", "pulseaudio,alsa,pipewire,dummy", 0);
  say_started("starting the carried DOSBox 0.74 " + dosbox.string());
  run_as_child(dosbox, {"dosbox", "-conf", conf}, true);
}

bool executable_file(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);

  if (const auto staging = find_on_path("dosbox-staging")) run_staging(*staging, args);
  if (const auto flatpak = find_on_path("flatpak");
      flatpak && ask(*flatpak, {"info", FLATPAK_APP}, ASK_LIMIT).succeeded)
    run_flatpak(*flatpak, args);

  std::error_code ec;
  const fs::path folder = fs::canonical("/proc/self/exe", ec).parent_path();
  const fs::path carried = folder / CARRIED;
  if (executable_file(carried)) run_carried(carried, args);

  write_all(STDERR_FILENO, "No DOS emulator found: install DOSBox Staging.\n");
  return fail("the carried DOSBox 0.74 is not in " + folder.string() + "; deleting the folder " +
              folder.parent_path().string() +
              " makes the launcher unpack it again at its next start");
}
