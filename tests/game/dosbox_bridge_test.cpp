// The emulator bridge, run with fake DOSBox Staging and flatpak programs on its search path
// and a fake of the carried DOSBox 0.74 beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include "core/data_dir.hpp"
#include "game/emulator.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "run_child.hpp"
#include "support/deadline.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using namespace std::chrono_literals;

const fs::path BRIDGE = VHM_DOSBOX_BRIDGE;

// The launcher's configuration for play, Sharp picture, in a window.
const std::string PLAY_CONF = R"([sdl]
fullscreen = false
window_size = large

[render]
aspect = auto
integer_scaling = off
shader = sharp

[dosbox]
machine = ega
memsize = 16

[cpu]
core = normal
cputype = 386
cpu_cycles = 8000

[mouse]
mouse_capture = nomouse

[serial]
serial1 = modem listenport:0

[dos]
xms = true
ems = true
umb = true

[autoexec]
mount x "/home/ann/.local/share/VHM Relumen/game"
x:
cd \VHM
call VHMRUN
exit
)";

const std::string PLAY_CONF_074 = R"([sdl]
fullscreen = false
fullresolution = desktop
autolock = false
output = opengl
picture = sharp
title = Vardenholm

[render]
aspect = true
scaler = none

[dosbox]
machine = ega
memsize = 16

[cpu]
core = normal
cputype = 386
cycles = fixed 8000

[serial]
serial1 = modem listenport:0

[dos]
xms = true
ems = true
umb = true

[autoexec]
@echo off
mount x "/home/ann/.local/share/VHM Relumen/game"
x:
cd \VHM
call VHMRUN
exit
)";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The stand-ins for DOSBox Staging and flatpak, shell scripts that say which releases they
// copy and where the facts came from.
const fs::path FAKES = VHM_BRIDGE_FAKES;

// The DOSBox Staging releases that fakes/staging.sh copies.
const std::string R081 = "0.81.2";
const std::string R082 = "0.82.2";
const std::string R083 = "0.83.0-rc1";

// The configuration as a release reads it: only the key names that it knows by older names
// changed, as the bridge is to write it.
std::string in_names_of(const std::string& release, std::string text) {
  if (release == R083) return text;
  if (release == R081) text = replaced(text, "cpu_cycles = 8000", "cycles = 8000");
  return replaced(replaced(text, "window_size = large", "windowresolution = large"),
                  "shader = sharp", "glshader = sharp");
}

// The bridge as it lies in an unpacked payload: dosbox/dosbox, with the fakes of the
// carried DOSBox 0.74 beside it and of the installed programs on the search path. The
// test's folder is the launcher's data folder, its game folder holding the programs that
// the configuration runs.
class BridgeTest : public ::testing::Test {
protected:
  test::TempDir temp;
  fs::path bin = temp / "bin";
  fs::path dosbox_dir = temp / "app" / "0123456789ab" / "dosbox";
  fs::path bridge = dosbox_dir / "dosbox";
  fs::path conf = temp / "vhm.conf";
  fs::path staging_conf = DataFolder(temp.path()).staging_config();
  fs::path game = DataFolder(temp.path()).game();
  // The command of the Flatpak, run in its sandbox.
  fs::path flatpak_app = temp / "sandbox" / "dosbox-staging";
  std::unique_ptr<test::ScopedEnv> path_env;

  void SetUp() override {
    ASSERT_TRUE(create_dirs(bin));
    ASSERT_TRUE(create_dirs(dosbox_dir));
    ASSERT_TRUE(create_dirs(game));
    ASSERT_TRUE(create_dirs(flatpak_app.parent_path()));
    for (const char* program : {"VHMRUN.BAT", "VEDORIDA.COM"})
      ASSERT_TRUE(write_file(game / program, "stand-in"));
    ASSERT_TRUE(write_file(bridge, read_file(BRIDGE).value_or(""), 0755));
    ASSERT_TRUE(write_file(conf, PLAY_CONF));
    // Only the fakes are on the search path; they call what they need by full path.
    path_env = std::make_unique<test::ScopedEnv>("PATH", bin.c_str());
  }

  void fake(const fs::path& path, const std::string& body) {
    ASSERT_TRUE(write_file(path, "#!/bin/sh\n" + body, 0755));
  }

  std::string record(std::string_view name) const { return (temp / name).string(); }

  // The fake carried DOSBox 0.74: records its arguments and the configuration it was given.
  void fake_classic(const std::string& then) {
    fake(dosbox_dir / "dosbox-0.74", "printf '%s\\n' \"$@\" > '" + record("args") +
                                         "'\n/bin/cat \"$2\" > '" + record("translated") + "'\n" +
                                         then);
  }

  // A program on the path, under the name given, that answers --version with `version` (a
  // shell command) and else records its name, its arguments and the configuration it was
  // given, found by its canonical path as DOSBox Staging finds it: for the tests of the
  // bridge's reading of that answer.
  void fake_staging(const std::string& version, const std::string& then = "exit 0\n",
                    const std::string& name = "dosbox-staging") {
    fake(bin / name, "if [ \"$1\" = --version ]; then " + version + "; fi\n" +
                         "printf '%s\\n' \"$@\" > '" + record("staging-args") +
                         "'\necho \"$0\" > '" + record("staging-name") +
                         "'\n/bin/cat -- \"$(/usr/bin/realpath -e -- \"$4\")\" > '" +
                         record("staging.conf") + "'\n" + then);
  }

  // DOSBox Staging of a release that fakes/staging.sh copies, at the path given. The player
  // stays in the Hall for hall_seconds; by default 1.6 s with 0.82.2, which refuses an exit
  // in its first 1.5 s, and no time with the others.
  void fake_release(const fs::path& at, const std::string& release,
                    std::optional<std::string> hall_seconds = std::nullopt) {
    if (!hall_seconds) hall_seconds = release == R082 ? "1.6" : "0";
    fake(at, "export FAKE_STAGING_RELEASE='" + release + "' FAKE_STAGING_RECORD='" +
                 temp.path().string() +
                 "' FAKE_STAGING_NAME=\"$0\" FAKE_HALL_SECONDS=" + *hall_seconds +
                 "\nexec /bin/sh '" + (FAKES / "staging.sh").string() + "' \"$@\"\n");
  }

  // flatpak on the path (fakes/flatpak.sh), with DOSBox Staging installed when there is a
  // version for its Version line (an empty one: no such line); flatpak_app is its command.
  void fake_flatpak(const std::optional<std::string>& version) {
    fake(bin / "flatpak", (version ? "export FAKE_FLATPAK_VERSION='" + *version + "'\n"
                                   : std::string("unset FAKE_FLATPAK_VERSION\n")) +
                              "export FAKE_FLATPAK_RECORD='" + temp.path().string() +
                              "' FAKE_FLATPAK_APP='" + flatpak_app.string() + "'\nexec /bin/sh '" +
                              (FAKES / "flatpak.sh").string() + "' \"$@\"\n");
  }

  std::vector<std::string> launcher_args(const fs::path& given = {}) const {
    return {"--noprimaryconf", "--nolocalconf",
            "--conf",          given.empty() ? conf.string() : given.string(),
            "--set",           "startup_verbosity=quiet"};
  }

  test::RunResult run(std::vector<std::string> args = {}) {
    if (args.empty()) args = launcher_args();
    return test::run_program(bridge, args, temp.path());
  }

  // The DOS commands a fake Staging ran when the whole [autoexec] of the launcher's
  // configuration reached it and the emulator closed at its exit.
  std::string the_game_ran() const {
    const std::string drive = (temp / "game").string();
    return "Z:\\>mount x \"" + drive + "\"\n(drive X is the folder " + drive +
           ")\nZ:\\>x:\nX:\\>cd \\VHM\nX:\\VHM>echo started>STARTED.VHM\nX:\\VHM>call "
           "VHMRUN\n(ran " +
           (game / "VHMRUN.BAT").string() + ")\nX:\\VHM>exit\n(ended)\n";
  }
};

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string lines(const std::vector<std::string>& items) {
  std::string result;
  for (const std::string& item : items) result += item + "\n";
  return result;
}

// Answers to --version, as shell commands of the fakes.
std::string answers(std::string_view text) { return "printf '" + std::string(text) + "'; exit 0"; }
const std::string STAGING_080 = answers("dosbox-staging, version 0.80.1 (cafe1)\\n");
// DOSBox 0.74 begins its answer with an empty line.
const std::string DOSBOX_074 =
    answers("\\nDOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\\n\\nDOSBox is written by");
const std::string DOSBOX_X = answers("DOSBox-X version 2024.12.04 SDL2, 64-bit\\n");
const std::string HANGS = "exec /bin/sleep 60";
const std::string FAILS = "exit 1";
const std::string GARBAGE = answers("\\177ELF\\001garbage\\n");
// The bridge itself, copied onto the path as dosbox.
const std::string BRIDGE_COPY = "the bridge";

bool copied_release(const std::string& found) {
  return found == R081 || found == R082 || found == R083;
}

// The key names of a configuration, by section, as "[sdl] fullscreen window_size [render] ...".
std::string key_names(const std::string& config) {
  std::string names;
  std::istringstream in(config);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[autoexec]")) break;
    if (line.starts_with("["))
      names += (names.empty() ? "" : " ") + line;
    else if (line.find(" = ") != std::string::npos)
      names += " " + line.substr(0, line.find(" = "));
  }
  return names;
}

// A row passes only when the emulator read the whole configuration without a line of
// complaint (the fakes log theirs on standard error, which the row compares whole) and ran
// the whole [autoexec]: mount, folder, the start mark and the Hall, then its exit.
TEST_F(BridgeTest, TheChoiceOfEmulator) {
  const std::string launcher_conf =
      emulator_config(temp.path(), Settings{.fullscreen = false}, EmulatorMode::Play);
  ASSERT_EQ(mount_path(temp.path()), (temp / "game").string()) << "the table expects the full path";
  ASSERT_TRUE(write_file(conf, launcher_conf));
  const std::string names_as_written = key_names(launcher_conf);
  const std::string names_081 = "[sdl] fullscreen windowresolution [render] aspect "
                                "integer_scaling glshader [dosbox] machine memsize [cpu] core "
                                "cputype cycles [mouse] mouse_capture [serial] serial1 [dos] "
                                "xms ems umb";
  const std::string names_082 = replaced(names_081, "cycles", "cpu_cycles");
  const std::string carried_names = key_names(PLAY_CONF_074);
  const std::string staging = (bin / "dosbox-staging").string();
  const std::string dosbox = (bin / "dosbox").string();
  const std::string carried =
      "dosbox bridge: starting the carried DOSBox 0.74 " + (dosbox_dir / "dosbox-0.74").string();
  const std::string passed = "dosbox bridge: passed over ";
  const std::string no_release = ": its --version answer names no DOSBox Staging release: ";
  const std::string reads_081 = "it reads cycles, windowresolution and glshader in place of "
                                "cpu_cycles, window_size and shader, from " +
                                staging_conf.string();
  const std::string reads_082 =
      "it reads windowresolution and glshader in place of window_size and shader, from " +
      staging_conf.string();
  // The first line of the log for a Staging started, with what the bridge says of it.
  const auto starting = [](const std::string& program, const std::string& about) {
    return "dosbox bridge: starting DOSBox Staging " + program + " (" + about + ")";
  };
  const std::string as_flatpak = "as the Flatpak io.github.dosbox-staging";
  const std::string about_081 = "dosbox-staging, version 0.81.2; " + reads_081;
  const std::string about_082 = "dosbox-staging, version 0.82.2 (f8c24); " + reads_082;
  const std::string about_083 = "dosbox-staging, version 0.83.0-RC1 (81835)";
  const std::string too_old =
      " is older than DOSBox Staging 0.81, the first release that reads the launcher's picture "
      "settings";
  const std::string own = "vhm.conf";
  const std::string renamed = "vhm-staging.conf";
  enum Flatpak { NO_FLATPAK, NOT_INSTALLED, INSTALLED };
  const struct {
    const char* what;
    // Found as dosbox-staging and as dosbox: a release the fakes copy, or the shell command
    // of a program that answers --version and is passed over.
    std::optional<std::string> staging;
    std::optional<std::string> dosbox;
    Flatpak flatpak = NO_FLATPAK;
    std::string flatpak_version;    // its Version line, "" for none
    std::string sandboxed;          // the release in the Flatpak's sandbox
    const char* language = nullptr; // the player's LC_ALL and LANG
    bool carried = true;
    const char* started = "";     // "dosbox-staging", "dosbox", "flatpak", "carried" or "" for none
    std::vector<std::string> log; // the bridge's lines in dosbox.log
    std::string keys;             // the key names that reached the emulator
    std::string reads;            // the file a Staging read, in the data folder
  } cases[] = {
      {.what = "dosbox-staging is 0.81",
       .staging = R081,
       .started = "dosbox-staging",
       .log = {starting(staging, about_081)},
       .keys = names_081,
       .reads = renamed},
      {.what = "dosbox-staging is 0.82",
       .staging = R082,
       .started = "dosbox-staging",
       .log = {starting(staging, about_082)},
       .keys = names_082,
       .reads = renamed},
      {.what = "dosbox-staging is 0.83",
       .staging = R083,
       .started = "dosbox-staging",
       .log = {starting(staging, about_083)},
       .keys = names_as_written,
       .reads = own},
      {.what = "dosbox is Staging 0.81",
       .dosbox = R081,
       .started = "dosbox",
       .log = {starting(dosbox, about_081)},
       .keys = names_081,
       .reads = renamed},
      {.what = "dosbox is Staging 0.82",
       .dosbox = R082,
       .started = "dosbox",
       .log = {starting(dosbox, about_082)},
       .keys = names_082,
       .reads = renamed},
      {.what = "dosbox is Staging 0.83",
       .dosbox = R083,
       .started = "dosbox",
       .log = {starting(dosbox, about_083)},
       .keys = names_as_written,
       .reads = own},
      {.what = "the Flatpak is 0.81",
       .flatpak = INSTALLED,
       .flatpak_version = "0.81.2",
       .sandboxed = R081,
       .started = "flatpak",
       .log = {starting(as_flatpak, "version \"0.81.2\"; " + reads_081)},
       .keys = names_081,
       .reads = renamed},
      {.what = "the Flatpak is 0.82",
       .flatpak = INSTALLED,
       .flatpak_version = "0.82.2",
       .sandboxed = R082,
       .started = "flatpak",
       .log = {starting(as_flatpak, "version \"0.82.2\"; " + reads_082)},
       .keys = names_082,
       .reads = renamed},
      {.what = "the Flatpak is 0.83",
       .flatpak = INSTALLED,
       .flatpak_version = "0.83.0-rc1",
       .sandboxed = R083,
       .started = "flatpak",
       .log = {starting(as_flatpak, "version \"0.83.0-rc1\"")},
       .keys = names_as_written,
       .reads = own},
      {.what = "the Flatpak is 0.82, the player's language Polish",
       .flatpak = INSTALLED,
       .flatpak_version = "0.82.2",
       .sandboxed = R082,
       .language = "pl_PL.UTF-8",
       .started = "flatpak",
       .log = {starting(as_flatpak, "version \"0.82.2\"; " + reads_082)},
       .keys = names_082,
       .reads = renamed},
      {.what = "the Flatpak names no version",
       .flatpak = INSTALLED,
       .sandboxed = R083,
       .started = "flatpak",
       .log = {starting(as_flatpak,
                        "`flatpak info` names no version: it gets the names as written")},
       .keys = names_as_written,
       .reads = own},
      {.what = "the Flatpak's version names no release",
       .flatpak = INSTALLED,
       .flatpak_version = "nightly",
       .sandboxed = R083,
       .started = "flatpak",
       .log = {starting(as_flatpak,
                        "its version \"nightly\" names no release: it gets the names as written")},
       .keys = names_as_written,
       .reads = own},
      {.what = "the Flatpak is 0.80",
       .flatpak = INSTALLED,
       .flatpak_version = "0.80.1",
       .sandboxed = R081,
       .started = "carried",
       .log = {carried,
               passed + "the Flatpak io.github.dosbox-staging: version \"0.80.1\"" + too_old},
       .keys = carried_names},
      {.what = "dosbox is Staging 0.80",
       .dosbox = STAGING_080,
       .started = "carried",
       .log = {carried, passed + dosbox + ": \"dosbox-staging, version 0.80.1 (cafe1)\"" + too_old},
       .keys = carried_names},
      {.what = "dosbox is DOSBox 0.74",
       .dosbox = DOSBOX_074,
       .started = "carried",
       .log = {carried, passed + dosbox + no_release +
                            "\"DOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\""},
       .keys = carried_names},
      {.what = "dosbox is DOSBox-X",
       .dosbox = DOSBOX_X,
       .started = "carried",
       .log = {carried,
               passed + dosbox + no_release + "\"DOSBox-X version 2024.12.04 SDL2, 64-bit\""},
       .keys = carried_names},
      {.what = "dosbox is another copy of the bridge",
       .dosbox = BRIDGE_COPY,
       .started = "carried",
       .log = {carried, passed + dosbox + ": another copy of this bridge"},
       .keys = carried_names},
      {.what = "dosbox-staging hangs on --version, dosbox is Staging 0.83",
       .staging = HANGS,
       .dosbox = R083,
       .started = "dosbox",
       .log = {starting(dosbox, about_083),
               passed + staging + ": --version gave no answer within 5 s"},
       .keys = names_as_written,
       .reads = own},
      {.what = "dosbox-staging exits 1 on --version",
       .staging = FAILS,
       .started = "carried",
       .log = {carried, passed + staging + ": --version failed (exit status 1)"},
       .keys = carried_names},
      {.what = "dosbox-staging answers garbage",
       .staging = GARBAGE,
       .started = "carried",
       .log = {carried, passed + staging + no_release + "\"?ELF?garbage\""},
       .keys = carried_names},
      {.what = "dosbox-staging 0.83 comes before dosbox and the Flatpak",
       .staging = R083,
       .dosbox = R082,
       .flatpak = INSTALLED,
       .flatpak_version = "0.82.2",
       .sandboxed = R082,
       .started = "dosbox-staging",
       .log = {starting(staging, about_083)},
       .keys = names_as_written,
       .reads = own},
      {.what = "dosbox-staging exits 1, dosbox is DOSBox 0.74, the Flatpak",
       .staging = FAILS,
       .dosbox = DOSBOX_074,
       .flatpak = INSTALLED,
       .flatpak_version = "0.83.0-rc1",
       .sandboxed = R083,
       .started = "flatpak",
       .log = {starting(as_flatpak, "version \"0.83.0-rc1\""),
               passed + staging + ": --version failed (exit status 1)",
               passed + dosbox + no_release +
                   "\"DOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\""},
       .keys = names_as_written,
       .reads = own},
      {.what = "flatpak without the application",
       .flatpak = NOT_INSTALLED,
       .started = "carried",
       .log = {carried},
       .keys = carried_names},
      {.what = "nothing at all",
       .dosbox = FAILS,
       .flatpak = NOT_INSTALLED,
       .carried = false,
       .log = {"No DOS emulator found: install DOSBox Staging.",
               passed + dosbox + ": --version failed (exit status 1)",
               "dosbox bridge: the carried DOSBox 0.74 is not in " + dosbox_dir.string() +
                   "; deleting the folder " + dosbox_dir.parent_path().string() +
                   " makes the launcher unpack it again at its next start"}},
  };
  for (const auto& c : cases) {
    for (const char* name :
         {"staging-args", "staging-name", "staging-conf-path", "staging.conf", "staging-keys",
          "staging-dos", "flatpak-args", "flatpak-locale", "args", "translated"})
      (void)remove_file(temp / name);
    for (const char* name : {"dosbox-staging", "dosbox", "flatpak"}) (void)remove_file(bin / name);
    for (const fs::path& path : {dosbox_dir / "dosbox-0.74", flatpak_app, staging_conf,
                                 DataFolder(temp.path()).start_mark()})
      (void)remove_file(path);
    for (const auto& [found, name] :
         {std::pair{c.staging, "dosbox-staging"}, {c.dosbox, "dosbox"}}) {
      if (!found) continue;
      if (copied_release(*found))
        fake_release(bin / name, *found);
      else if (*found == BRIDGE_COPY)
        ASSERT_TRUE(write_file(bin / name, read_file(BRIDGE).value_or(""), 0755));
      else
        fake_staging(*found, "exit 0\n", name);
    }
    if (c.flatpak != NO_FLATPAK)
      fake_flatpak(c.flatpak == INSTALLED ? std::optional(c.flatpak_version) : std::nullopt);
    if (!c.sandboxed.empty()) fake_release(flatpak_app, c.sandboxed);
    if (c.carried) fake_classic("exit 0\n");
    std::optional<test::ScopedEnv> lc_all;
    std::optional<test::ScopedEnv> lang;
    if (c.language) {
      lc_all.emplace("LC_ALL", c.language);
      lang.emplace("LANG", c.language);
    }

    const auto result = run();
    const std::string started = c.started;
    const bool staging_started =
        started == "dosbox-staging" || started == "dosbox" || started == "flatpak";
    EXPECT_TRUE(exited_with(result.status, started.empty() ? 1 : 0))
        << c.what << ": " << result.status << " " << result.err;
    EXPECT_EQ(result.err, lines(c.log)) << c.what;
    EXPECT_EQ(read_file(temp / "staging-name").value_or(""),
              started == "flatpak" ? flatpak_app.string() + "\n"
              : staging_started    ? (bin / started).string() + "\n"
                                   : "")
        << c.what;
    EXPECT_EQ(is_file(temp / "flatpak-args"), started == "flatpak") << c.what;
    EXPECT_EQ(is_file(temp / "args"), started == "carried") << c.what;
    EXPECT_EQ(is_file(staging_conf), c.reads == renamed) << c.what;

    std::string reached;
    std::string reached_from = "memory";
    if (staging_started) {
      reached = read_file(temp / "staging-keys").value_or("");
      reached_from = read_file(temp / "staging-conf-path").value_or("(none)\n");
      const fs::path read = temp / c.reads;
      EXPECT_EQ(reached_from, resolve_path(read).value_or(read).string() + "\n") << c.what;
      EXPECT_EQ(reached, c.keys + "\n") << c.what;
      const std::string release = started == "flatpak"          ? c.sandboxed
                                  : started == "dosbox-staging" ? c.staging.value_or("")
                                                                : c.dosbox.value_or("");
      EXPECT_EQ(read_file(temp / "staging.conf").value_or(""), in_names_of(release, launcher_conf))
          << c.what;
      EXPECT_EQ(read_file(temp / "staging-dos").value_or(""), the_game_ran()) << c.what;
      EXPECT_TRUE(is_file(DataFolder(temp.path()).start_mark())) << c.what;
      const std::vector<std::string> args = launcher_args(read);
      EXPECT_EQ(read_file(temp / "staging-args").value_or(""), lines(args)) << c.what;
      if (started == "flatpak") {
        std::vector<std::string> expected{"run", "--filesystem=" + temp.path().string(),
                                          "io.github.dosbox-staging"};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(read_file(temp / "flatpak-args").value_or(""), lines(expected)) << c.what;
        // Asked in English, the emulator still gets the player's language.
        EXPECT_EQ(read_file(temp / "flatpak-locale").value_or(""),
                  env_var("LC_ALL").value_or("(unset)") + "\n")
            << c.what;
      }
      reached_from = first_line(reached_from);
      reached = first_line(reached);
    }
    if (started == "carried") {
      reached = key_names(read_file(temp / "translated").value_or(""));
      EXPECT_EQ(reached, c.keys) << c.what;
    }
    if (started.empty()) {
      reached_from = "";
      EXPECT_EQ(result.out, "");
    }
    // The row as it came out, in the test's XML report.
    RecordProperty("choice_" + std::to_string(&c - cases),
                   std::string(c.what) + " | " + (started.empty() ? "nothing" : started) + " | " +
                       first_line(result.err) + " | " + reached_from + " | " + reached);
  }
}

// The fake of DOSBox Staging refuses what the real releases refuse, in their words, so that
// the choice table above fails for a hand-over that the real ones would not take: the
// memory file that the bridge handed to the releases needing older names as /dev/fd/N
// until they were given a file of their own, a pipe, a path to nothing, keys they do not
// know, and an exit too early for 0.82.
TEST_F(BridgeTest, TheFakeStagingRefusesWhatTheRealReleasesRefuse) {
  const std::string launcher_conf =
      emulator_config(temp.path(), Settings{.fullscreen = false}, EmulatorMode::Play);
  const fs::path fake_path = temp / "fake-staging";
  const fs::path regular = temp / "given.conf";
  enum class Given { File, Link, MemoryFile, Pipe, Missing, Folder };
  const std::string cant_open = "CONFIG: Can't open custom config file '";
  const struct {
    const char* what;
    std::string release;
    Given given;
    bool older_names; // the configuration in the names the release reads, else as written
    std::optional<std::string> hall_seconds;
    std::vector<std::string> lines; // what it logs; "{}" stands for the --conf path
    bool reached_the_game;          // the start mark and the Hall
    bool reaches_exit;              // the configuration's exit, which closes it but for 0.82
  } cases[] = {
      {"0.83 given the launcher's file", R083, Given::File, false, {}, {}, true, true},
      {"0.83 given a link to it", R083, Given::Link, false, {}, {}, true, true},
      {"0.81 in its own names", R081, Given::File, true, {}, {}, true, true},
      {"0.82 in its own names", R082, Given::File, true, {}, {}, true, true},
      {"the old hand-over: 0.82 given its names in a memory file",
       R082,
       Given::MemoryFile,
       true,
       {},
       {cant_open + "{}'"},
       false,
       false},
      {"the old hand-over: 0.81 given its names in a memory file",
       R081,
       Given::MemoryFile,
       true,
       {},
       {cant_open + "{}'"},
       false,
       false},
      {"0.83 given a memory file",
       R083,
       Given::MemoryFile,
       false,
       {},
       {cant_open + "{}'"},
       false,
       false},
      {"0.81 given a pipe", R081, Given::Pipe, true, {}, {cant_open + "{}'"}, false, false},
      {"0.82 given a missing file",
       R082,
       Given::Missing,
       true,
       {},
       {cant_open + "{}'"},
       false,
       false},
      {"0.83 given a folder", R083, Given::Folder, false, {}, {cant_open + "{}'"}, false, false},
      {"0.81 given the names as written",
       R081,
       Given::File,
       false,
       {},
       {"CONFIG: Invalid option 'window_size'", "CONFIG: Invalid option 'shader'",
        "CONFIG: Invalid option 'cpu_cycles'"},
       true,
       true},
      {"0.82 given the names as written",
       R082,
       Given::File,
       false,
       {},
       {"CONFIG: Invalid option 'window_size'", "CONFIG: Invalid option 'shader'"},
       true,
       true},
      {"0.82 with the Hall left at once", R082, Given::File, true, "0", {}, true, true},
      {"0.81 with the Hall left at once", R081, Given::File, true, "0", {}, true, true},
  };
  for (const auto& c : cases) {
    (void)remove_file(DataFolder(temp.path()).start_mark());
    (void)remove_file(temp / "staging-dos");
    (void)remove_file(temp / "staging-exit-ms");
    (void)remove_file(regular);
    fake_release(fake_path, c.release, c.hall_seconds);
    const std::string text = c.older_names ? in_names_of(c.release, launcher_conf) : launcher_conf;
    std::string given;
    UniqueFd kept_open;
    switch (c.given) {
    case Given::File:
    case Given::Link:
      ASSERT_TRUE(write_file(regular, text));
      given = regular.string();
      if (c.given == Given::Link) {
        given = (temp / "link.conf").string();
        (void)remove_file(given);
        fs::create_symlink(regular, given);
      }
      break;
    case Given::MemoryFile: {
      auto memory = inherited_memory_file("vhm-dosbox.conf", text);
      ASSERT_TRUE(memory) << memory.error();
      kept_open = std::move(*memory);
      given = "/dev/fd/" + std::to_string(kept_open.get());
      break;
    }
    case Given::Pipe: {
      auto pipe = make_pipe();
      ASSERT_TRUE(pipe) << pipe.error();
      ASSERT_TRUE(write_all(pipe->second, text));
      pipe->second.reset();
      kept_open = std::move(pipe->first);
      ASSERT_EQ(::fcntl(kept_open.get(), F_SETFD, 0), 0);
      given = "/dev/fd/" + std::to_string(kept_open.get());
      break;
    }
    case Given::Missing: given = (temp / "missing.conf").string(); break;
    case Given::Folder: given = game.string(); break;
    }
    const auto result = test::run_program(fake_path, launcher_args(given), temp.path());
    kept_open.reset();
    EXPECT_TRUE(exited_with(result.status, 0)) << c.what << ": " << result.status;
    // 0.82 refuses the exit when it comes within 1.5 s of the start. How soon a Hall left at
    // once gets there depends on the machine, so the rule is checked against the time the
    // fake measured.
    const std::string exit_ms = read_file(temp / "staging-exit-ms").value_or("");
    EXPECT_EQ(!exit_ms.empty(), c.reaches_exit) << c.what;
    const bool refused = c.release == R082 && !exit_ms.empty() && std::stol(exit_ms) < 1500;
    std::string expected = lines(c.lines);
    if (const std::size_t at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, given);
    if (refused) expected += "Preventing an early 'exit' call from terminating.\n";
    EXPECT_EQ(result.err, expected) << c.what << ", the exit after " << exit_ms << " ms";
    RecordProperty("fake_" + std::to_string(&c - cases),
                   std::string(c.what) +
                       (exit_ms.empty() ? "" : ", exit after " + first_line(exit_ms) + " ms") +
                       (refused ? ", refused" : "") + " | " + first_line(result.err));
    const std::string dos = read_file(temp / "staging-dos").value_or("");
    EXPECT_EQ(is_file(DataFolder(temp.path()).start_mark()), c.reached_the_game) << c.what << ":\n"
                                                                                 << dos;
    EXPECT_EQ(dos.find("(ran " + (game / "VHMRUN.BAT").string() + ")") != std::string::npos,
              c.reached_the_game)
        << c.what << ":\n"
        << dos;
    const bool closed = c.reaches_exit && !refused;
    EXPECT_EQ(dos.ends_with("X:\\VHM>exit\n(ended)\n"), closed) << c.what << ":\n" << dos;
    if (!closed) {
      EXPECT_TRUE(dos.ends_with("(stays at the prompt until the window is closed)\n"))
          << c.what << ":\n"
          << dos;
    }
  }
}

// The file in the older names is the bridge's own: whatever stands at its name is replaced
// by the whole text, never added to or written through, and it stays for the next start.
TEST_F(BridgeTest, TheFileInOlderNamesIsReplacedWholeAndStays) {
  const std::string launcher_conf =
      emulator_config(temp.path(), Settings{.fullscreen = false}, EmulatorMode::Play);
  ASSERT_TRUE(write_file(conf, launcher_conf));
  const fs::path outside = temp / "outside.conf";
  const std::string expected = in_names_of(R081, launcher_conf);
  const struct {
    const char* what;
    std::function<void()> before;
    std::string error; // the bridge's line when it cannot write it
  } cases[] = {
      {"none yet", [] {}, ""},
      {"a longer one of an earlier start",
       [&] { ASSERT_TRUE(write_file(staging_conf, expected + expected + "[extra]\nkey = 1\n")); },
       ""},
      {"the same text", [&] { ASSERT_TRUE(write_file(staging_conf, expected)); }, ""},
      {"a link to a file elsewhere",
       [&] {
         ASSERT_TRUE(write_file(outside, "the player's own"));
         fs::create_symlink(outside, staging_conf);
       },
       ""},
      {"a folder", [&] { ASSERT_TRUE(create_dirs(staging_conf / "inside")); },
       "dosbox bridge: can't write the configuration " + staging_conf.string() +
           ": Is a directory (os error 21)\n"},
  };
  fake_release(bin / "dosbox-staging", R081);
  for (const auto& c : cases) {
    (void)remove_tree(staging_conf);
    (void)remove_file(temp / "staging-args");
    c.before();
    const auto result = run();
    if (!c.error.empty()) {
      EXPECT_TRUE(exited_with(result.status, 1)) << c.what << ": " << result.status;
      EXPECT_EQ(result.err, c.error) << c.what;
      EXPECT_TRUE(path_absent(temp / "staging-args")) << c.what << ": started all the same";
      continue;
    }
    EXPECT_TRUE(exited_with(result.status, 0)) << c.what << ": " << result.err;
    EXPECT_FALSE(fs::is_symlink(staging_conf)) << c.what;
    EXPECT_EQ(read_file(staging_conf).value_or(""), expected) << c.what;
    EXPECT_EQ(read_file(temp / "staging.conf").value_or(""), expected) << c.what;
    EXPECT_TRUE(path_absent(staging_conf.string() + ".new")) << c.what;
  }
  EXPECT_EQ(read_file(outside).value_or(""), "the player's own");
}

TEST_F(BridgeTest, WhichVersionAnswersNameAStagingRelease) {
  const struct {
    const char* answer; // printf's format
    bool staging;
  } cases[] = {
      {"dosbox-staging, version 0.82.2 (f8c24)\\n", true},
      {"DOSBox Staging 0.83.0\\n", true},
      {"\\n  dosbox-staging, version 1.0.0-alpha\\n", true},
      {"DOSBOX-STAGING, version 0.81.0\\r\\n", true},
      {"dosbox-staging, version 0.82\\n", true},
      {"dosbox-staging\\n", false},
      {"dosbox-staging, version 99999999999999999999999.1\\n", false},
      {"dosbox-staging, version 0.80.1\\n", false},
      {"dosbox-staging, version 0.77.1-3e5c\\n", false},
      {"This is dosbox-staging, version 0.82.2\\n", false},
      {"dosbox (dosbox-x), version 0.82.2\\n", false},
      {"DOSBox version 0.82\\n", false},
      {"", false},
  };
  fake_classic("exit 0\n");
  for (const auto& c : cases) {
    (void)remove_file(temp / "staging-name");
    (void)remove_file(temp / "args");
    fake_staging(std::string("printf '") + c.answer + "'; exit 0");
    const auto result = run();
    EXPECT_TRUE(exited_with(result.status, 0)) << c.answer;
    EXPECT_EQ(is_file(temp / "staging-name"), c.staging) << c.answer << ": " << result.err;
    EXPECT_EQ(is_file(temp / "args"), !c.staging) << c.answer;
  }
}

TEST_F(BridgeTest, OlderReleasesReadTheOlderKeyNamesAndNothingElseChanges) {
  // Hand-written: CR LF, letter case, a key that merely contains a name, the names in
  // other sections and in [autoexec].
  const std::string written = "[cpu]\r\ncore = normal\r\nCPU_Cycles=max\r\n"
                              "cpu_cycles_protected = 60000\r\n[SDL]\r\n  Window_Size = 800x600\r\n"
                              "[render]\r\nshader=crt-auto # mine\r\n[other]\r\ncpu_cycles = 1\r\n"
                              "[autoexec]\r\nset shader=none\r\n";
  const std::string in_081 =
      "[cpu]\r\ncore = normal\r\ncycles =max\r\n"
      "cpu_cycles_protected = 60000\r\n[SDL]\r\nwindowresolution = 800x600\r\n"
      "[render]\r\nglshader =crt-auto # mine\r\n[other]\r\ncpu_cycles = 1\r\n"
      "[autoexec]\r\nset shader=none\r\n";
  const std::string in_082 = replaced(in_081, "cycles =max", "CPU_Cycles=max");
  const struct {
    const char* answer;
    const std::string& read;
  } cases[] = {
      {"dosbox-staging, version 0.81.2", in_081},
      {"dosbox-staging, version 0.82.0", in_082},
      {"dosbox-staging, version 0.83.0-alpha", written},
      {"dosbox-staging, version 1.0.0", written},
  };
  ASSERT_TRUE(write_file(conf, written));
  for (const auto& c : cases) {
    fake_staging(std::string("echo '") + c.answer + "'; exit 0");
    const auto result = run();
    EXPECT_TRUE(exited_with(result.status, 0)) << c.answer;
    EXPECT_EQ(read_file(temp / "staging.conf").value_or(""), c.read) << c.answer;
  }
}

TEST_F(BridgeTest, StagingRunsInOurPlaceAndItsStatusPasses) {
  fake_staging("echo 'dosbox-staging, version 0.83.1'; exit 0",
               "echo staging-out\necho staging-error >&2\nexit 5\n");
  const auto result = run();
  EXPECT_TRUE(exited_with(result.status, 5)) << result.status;
  EXPECT_EQ(result.out, "staging-out\n");
  EXPECT_EQ(result.err, "dosbox bridge: starting DOSBox Staging " +
                            (bin / "dosbox-staging").string() +
                            " (dosbox-staging, version 0.83.1)\nstaging-error\n");
}

TEST_F(BridgeTest, FlatpakStatusPasses) {
  fake_flatpak(R083);
  fake(flatpak_app, "echo flatpak-out\nexit 4\n");
  const auto result = run();
  EXPECT_TRUE(exited_with(result.status, 4)) << result.status;
  EXPECT_EQ(result.out, "flatpak-out\n");
}

TEST_F(BridgeTest, ClassicDosboxGetsTheTranslatedConfiguration) {
  const struct {
    const char* what;
    std::string staging;
    std::string classic;
  } cases[] = {
      {"play", PLAY_CONF, PLAY_CONF_074},
      {"setup in full screen with the CRT picture",
       replaced(replaced(replaced(replaced(PLAY_CONF, "fullscreen = false", "fullscreen = true"),
                                  "shader = sharp", "shader = crt-auto"),
                         "integer_scaling = off", "integer_scaling = auto"),
                "call VHMRUN", "VEDORIDA"),
       replaced(replaced(replaced(PLAY_CONF_074, "fullscreen = false", "fullscreen = true"),
                         "picture = sharp", "picture = crt"),
                "call VHMRUN", "VEDORIDA")},
      {"play with the pixel-perfect picture",
       replaced(PLAY_CONF, "integer_scaling = off", "integer_scaling = vertical"),
       replaced(PLAY_CONF_074, "picture = sharp", "picture = pixelperfect")},
      {"hand-written: CR LF, comments, an unknown section, other values",
       "# mine\r\n[voodoo]\r\nvoodoo_memsize = 4\r\n[SDL]\r\nwindow_size = "
       "800x600\r\nfullscreen=false\r\n"
       "[mouse]\r\nmouse_capture = onclick\r\n[cpu]\r\ncpu_cycles = max\r\n[render]\r\naspect = "
       "off\r\n"
       "[autoexec]\r\n@ECHO OFF\r\nvhm\r\n",
       "[sdl]\nwindowresolution = 800x600\nfullscreen = false\n"
       "fullresolution = desktop\nautolock = true\noutput = opengl\npicture = sharp\n"
       "title = Vardenholm\n\n"
       "[cpu]\ncycles = max\n\n[render]\naspect = false\nscaler = none\n\n"
       "[autoexec]\n@ECHO OFF\nvhm\n"},
  };
  fake_classic("echo 'DOSBox version 0.74-3'\nexit 0\n");
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file(conf, c.staging));
    const auto result = run();
    EXPECT_TRUE(exited_with(result.status, 0)) << c.what;
    EXPECT_EQ(read_file(temp / "translated").value_or(""), c.classic) << c.what;
    // DOSBox 0.74 takes single-dash options only, and reads the translation from memory.
    EXPECT_TRUE(std::regex_match(read_file(temp / "args").value_or(""),
                                 std::regex("-conf\n/dev/fd/[0-9]+\n")))
        << read_file(temp / "args").value_or("");
    EXPECT_EQ(result.out, "DOSBox version 0.74-3\n") << c.what;
  }
}

TEST_F(BridgeTest, ClassicOutputAndStatusPassThrough) {
  const struct {
    const char* script;
    int code;
    const char* out;
  } cases[] = {
      {"echo one; echo two >&2; exit 0\n", 0, "one\ntwo\n"},
      {"echo failing; exit 3\n", 3, "failing\n"},
      // DOSBox 0.74 ends with 0 after a fatal start-up error: its line decides.
      {"echo 'Exit to error: Cannot init SDL No available video device'; exit 0\n", 1,
       "Exit to error: Cannot init SDL No available video device\n"},
      {"printf 'a\\nExit to err'; printf 'or: split across writes\\n'; exit 0\n", 1,
       "a\nExit to error: split across writes\n"},
      {"echo 'MODEM: Exit to error: only at the start of a line counts'; exit 0\n", 0,
       "MODEM: Exit to error: only at the start of a line counts\n"},
  };
  for (const auto& c : cases) {
    fake_classic(c.script);
    const auto result = run();
    EXPECT_TRUE(exited_with(result.status, c.code)) << c.script << " gave " << result.status;
    EXPECT_EQ(result.out, c.out) << c.script;
  }
}

TEST_F(BridgeTest, RefusedCommandLinesNeverStartTheEmulator) {
  fake_classic("exit 0\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--noprimaryconf", "--nolocalconf", "--conf", (temp / "missing.conf").string()},
       "dosbox bridge: can't read the configuration " + (temp / "missing.conf").string() +
           ": No such file or directory\n"},
      {{"--noprimaryconf", "--nolocalconf"}, "dosbox bridge: no --conf file given\n"},
      {{"--conf", conf.string(), "-fullscreen"},
       "dosbox bridge: unsupported argument: -fullscreen\n"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.args);
    EXPECT_TRUE(exited_with(result.status, 1)) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(path_absent(temp / "args")) << c.err;
  }
}

TEST_F(BridgeTest, EmulatorEndedBySignalEndsTheBridgeAlike) {
  fake_classic("kill -HUP $$\n");
  const auto result = run();
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGHUP) << result.status;
}

// Whether the process is gone (or only a zombie waiting for a parent that reaps it).
bool process_gone(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::size_t paren = stat->rfind(')');
  return paren != std::string::npos && stat->size() > paren + 2 && (*stat)[paren + 2] == 'Z';
}

TEST_F(BridgeTest, StoppingTheBridgeStopsTheEmulator) {
  // Like DOSBox 0.74, the fakes end with 0 on SIGTERM. The Flatpak runs as our child too.
  const fs::path pid_file = temp / "emulator.pid";
  const std::string runs_until_stopped = "trap 'exit 0' TERM\necho $$ > '" + pid_file.string() +
                                         "'\nwhile :; do /bin/sleep 0.1; done\n";
  for (const bool flatpak : {false, true}) {
    if (flatpak) {
      fake_flatpak(R083);
      fake(flatpak_app, runs_until_stopped);
    } else {
      fake_classic(runs_until_stopped);
    }
    for (int sig : {SIGKILL, SIGTERM}) {
      (void)remove_file(pid_file);
      UniqueFd out(::open((temp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      auto child = spawn_process({.program = bridge,
                                  .args = launcher_args(),
                                  .in = Stdio::null(),
                                  .out = Stdio::file(out.get()),
                                  .err = Stdio::file(out.get())});
      ASSERT_TRUE(child) << child.error();
      // The stand-in has written its whole line, so its trap is set and its id complete.
      const auto whole_line = [&] { return read_file(pid_file).value_or("").ends_with('\n'); };
      (void)test::eventually(whole_line);
      ASSERT_TRUE(whole_line()) << "the emulator stand-in never said its id";
      const pid_t emulator = std::stoi(read_file(pid_file).value_or("0"));
      ASSERT_GT(emulator, 0);

      ::kill(child->pid(), sig);
      const int status = test::wait_with_deadline(*child, 10s);
      // A stopped emulator is no clean end, even when the emulator itself says 0.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << (flatpak ? "flatpak " : "carried ") << sig << ": " << status;
      (void)test::eventually([&] { return process_gone(emulator); });
      EXPECT_TRUE(process_gone(emulator)) << "the emulator outlived the bridge after signal " << sig
                                          << (flatpak ? " (flatpak)" : "");
      if (!process_gone(emulator)) ::kill(emulator, SIGKILL);
    }
  }
}

} // namespace
} // namespace vhm
