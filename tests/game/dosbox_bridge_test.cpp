// The emulator bridge, run with fake DOSBox Staging and flatpak programs on its search path
// and a fake of the carried DOSBox 0.74 beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include "platform/os.hpp"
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

// The bridge as it lies in an unpacked payload: dosbox/dosbox, with the fakes of the
// carried DOSBox 0.74 beside it and of the installed programs on the search path.
class BridgeTest : public ::testing::Test {
protected:
  test::TempDir temp;
  fs::path bin = temp / "bin";
  fs::path dosbox_dir = temp / "app" / "0123456789ab" / "dosbox";
  fs::path bridge = dosbox_dir / "dosbox";
  fs::path conf = temp / "vhm.conf";
  std::unique_ptr<test::ScopedEnv> path_env;

  void SetUp() override {
    ASSERT_TRUE(create_dirs(bin));
    ASSERT_TRUE(create_dirs(dosbox_dir));
    ASSERT_TRUE(write_file(bridge, read_file(BRIDGE).value_or(""), 0755));
    ASSERT_TRUE(write_file(conf, PLAY_CONF));
    // Only the fakes are on the search path; they call what they need by full path.
    path_env = std::make_unique<test::ScopedEnv>("PATH", bin.c_str());
  }

  void fake(const fs::path& path, const std::string& body) {
    ASSERT_TRUE(write_file(path, "#!/bin/sh\n" + body, 0755));
  }

  // The fake carried DOSBox 0.74: records its arguments and the configuration it was given.
  void fake_classic(const std::string& then) {
    fake(dosbox_dir / "dosbox-0.74", "printf '%s\\n' \"$@\" > '" + (temp / "args").string() +
                                         "'\n/bin/cat \"$2\" > '" + (temp / "translated").string() +
                                         "'\n" + then);
  }

  // A fake DOSBox Staging on the path, under the name given, that answers --version with
  // `version` and records its name, its arguments and the configuration it reads.
  void fake_staging(const std::string& version, const std::string& then = "exit 0\n",
                    const std::string& name = "dosbox-staging") {
    fake(bin / name, "if [ \"$1\" = --version ]; then " + version + "; fi\n" +
                         "printf '%s\\n' \"$@\" > '" + (temp / "staging-args").string() +
                         "'\necho \"$0\" > '" + (temp / "staging-name").string() +
                         "'\n/bin/cat \"$4\" > '" + (temp / "staging.conf").string() + "'\n" +
                         then);
  }

  // A fake flatpak on the path: `flatpak info` answers whether the application is there.
  void fake_flatpak(bool installed, const std::string& then = "exit 0\n") {
    fake(bin / "flatpak", std::string("if [ \"$1\" = info ]; then [ \"$2\" = "
                                      "io.github.dosbox-staging ] && exit ") +
                              (installed ? "0" : "1") + "; exit 1; fi\nprintf '%s\\n' \"$@\" > '" +
                              (temp / "flatpak-args").string() + "'\n/bin/cat \"$7\" > '" +
                              (temp / "flatpak.conf").string() + "'\n" + then);
  }

  std::vector<std::string> launcher_args() const {
    return {"--noprimaryconf", "--nolocalconf", "--conf",
            conf.string(),     "--set",         "startup_verbosity=quiet"};
  }

  test::RunResult run(std::vector<std::string> args = {}) {
    if (args.empty()) args = launcher_args();
    return test::run_program(bridge, args, temp.path());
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
const std::string STAGING_081 = answers("dosbox-staging, version 0.81.2 (3a5e1)\\n\\nCopyright");
const std::string STAGING_082 = answers("dosbox-staging, version 0.82.2 (f8c24)\\n\\nCopyright");
const std::string STAGING_083 = answers("dosbox-staging, version 0.83.0 (1c0de)\\n\\nCopyright");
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

TEST_F(BridgeTest, TheChoiceOfEmulator) {
  const std::string names_as_written = key_names(PLAY_CONF);
  const std::string older_names = "[sdl] fullscreen windowresolution [render] aspect "
                                  "integer_scaling glshader [dosbox] machine memsize [cpu] core "
                                  "cputype cycles [mouse] mouse_capture [serial] serial1 [dos] "
                                  "xms ems umb";
  const std::string carried_names = key_names(PLAY_CONF_074);
  const std::string staging = (bin / "dosbox-staging").string();
  const std::string dosbox = (bin / "dosbox").string();
  const std::string carried =
      "dosbox bridge: starting the carried DOSBox 0.74 " + (dosbox_dir / "dosbox-0.74").string();
  const std::string passed = "dosbox bridge: passed over ";
  const std::string no_release = ": its --version answer names no DOSBox Staging release: ";
  enum Flatpak { NO_FLATPAK, NOT_INSTALLED, INSTALLED };
  const struct {
    const char* what;
    std::optional<std::string> staging; // the answer of dosbox-staging to --version
    std::optional<std::string> dosbox;  // the answer of dosbox
    Flatpak flatpak;
    bool carried;
    const char* started;          // "dosbox-staging", "dosbox", "flatpak", "carried" or "" for none
    std::vector<std::string> log; // the bridge's lines in dosbox.log
    std::string keys;             // the key names of the configuration that reached the emulator
  } cases[] = {
      {"dosbox is Staging 0.81",
       std::nullopt,
       STAGING_081,
       NO_FLATPAK,
       true,
       "dosbox",
       {"dosbox bridge: starting DOSBox Staging " + dosbox +
        " (dosbox-staging, version 0.81.2 (3a5e1); it reads cycles, windowresolution and glshader "
        "in place of cpu_cycles, window_size and shader)"},
       older_names},
      {"dosbox is Staging 0.82",
       std::nullopt,
       STAGING_082,
       NO_FLATPAK,
       true,
       "dosbox",
       {"dosbox bridge: starting DOSBox Staging " + dosbox +
        " (dosbox-staging, version 0.82.2 (f8c24); it reads windowresolution and glshader in "
        "place of window_size and shader)"},
       replaced(older_names, "cycles", "cpu_cycles")},
      {"dosbox is Staging 0.83",
       std::nullopt,
       STAGING_083,
       NO_FLATPAK,
       true,
       "dosbox",
       {"dosbox bridge: starting DOSBox Staging " + dosbox +
        " (dosbox-staging, version 0.83.0 (1c0de))"},
       names_as_written},
      {"dosbox is Staging 0.80",
       std::nullopt,
       STAGING_080,
       NO_FLATPAK,
       true,
       "carried",
       {carried, passed + dosbox +
                     ": \"dosbox-staging, version 0.80.1 (cafe1)\" is older than DOSBox Staging "
                     "0.81, the first release that reads the launcher's picture settings"},
       carried_names},
      {"dosbox is DOSBox 0.74",
       std::nullopt,
       DOSBOX_074,
       NO_FLATPAK,
       true,
       "carried",
       {carried, passed + dosbox + no_release +
                     "\"DOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\""},
       carried_names},
      {"dosbox is DOSBox-X",
       std::nullopt,
       DOSBOX_X,
       NO_FLATPAK,
       true,
       "carried",
       {carried, passed + dosbox + no_release + "\"DOSBox-X version 2024.12.04 SDL2, 64-bit\""},
       carried_names},
      {"dosbox is another copy of the bridge",
       std::nullopt,
       BRIDGE_COPY,
       NO_FLATPAK,
       true,
       "carried",
       {carried, passed + dosbox + ": another copy of this bridge"},
       carried_names},
      {"dosbox-staging hangs on --version, dosbox is Staging 0.83",
       HANGS,
       STAGING_083,
       NO_FLATPAK,
       true,
       "dosbox",
       {"dosbox bridge: starting DOSBox Staging " + dosbox +
            " (dosbox-staging, version 0.83.0 (1c0de))",
        passed + staging + ": --version gave no answer within 5 s"},
       names_as_written},
      {"dosbox-staging exits 1 on --version",
       FAILS,
       std::nullopt,
       NO_FLATPAK,
       true,
       "carried",
       {carried, passed + staging + ": --version failed (exit status 1)"},
       carried_names},
      {"dosbox-staging answers garbage",
       GARBAGE,
       std::nullopt,
       NO_FLATPAK,
       true,
       "carried",
       {carried, passed + staging + no_release + "\"?ELF?garbage\""},
       carried_names},
      {"dosbox-staging 0.83 comes before dosbox",
       STAGING_083,
       STAGING_082,
       INSTALLED,
       true,
       "dosbox-staging",
       {"dosbox bridge: starting DOSBox Staging " + staging +
        " (dosbox-staging, version 0.83.0 (1c0de))"},
       names_as_written},
      {"dosbox-staging exits 1, the Flatpak",
       FAILS,
       DOSBOX_074,
       INSTALLED,
       true,
       "flatpak",
       {"dosbox bridge: starting DOSBox Staging as the Flatpak io.github.dosbox-staging",
        passed + staging + ": --version failed (exit status 1)",
        passed + dosbox + no_release +
            "\"DOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\""},
       names_as_written},
      {"flatpak without the application",
       std::nullopt,
       std::nullopt,
       NOT_INSTALLED,
       true,
       "carried",
       {carried},
       carried_names},
      {"nothing at all",
       std::nullopt,
       FAILS,
       NOT_INSTALLED,
       false,
       "",
       {"No DOS emulator found: install DOSBox Staging.",
        passed + dosbox + ": --version failed (exit status 1)",
        "dosbox bridge: the carried DOSBox 0.74 is not in " + dosbox_dir.string() +
            "; deleting the folder " + dosbox_dir.parent_path().string() +
            " makes the launcher unpack it again at its next start"},
       ""},
  };
  for (const auto& c : cases) {
    for (const char* name : {"staging-args", "staging-name", "flatpak-args", "args", "staging.conf",
                             "translated", "flatpak.conf"})
      (void)remove_file(temp / name);
    for (const char* name : {"dosbox-staging", "dosbox", "flatpak"}) (void)remove_file(bin / name);
    (void)remove_file(dosbox_dir / "dosbox-0.74");
    if (c.staging) fake_staging(*c.staging);
    if (c.dosbox == BRIDGE_COPY)
      ASSERT_TRUE(write_file(bin / "dosbox", read_file(BRIDGE).value_or(""), 0755));
    else if (c.dosbox)
      fake_staging(*c.dosbox, "exit 0\n", "dosbox");
    if (c.flatpak != NO_FLATPAK) fake_flatpak(c.flatpak == INSTALLED);
    if (c.carried) fake_classic("exit 0\n");

    const auto result = run();
    const std::string started = c.started;
    EXPECT_TRUE(exited_with(result.status, started.empty() ? 1 : 0))
        << c.what << ": " << result.status << " " << result.err;
    EXPECT_EQ(result.err, lines(c.log)) << c.what;
    const std::string staging_name = read_file(temp / "staging-name").value_or("");
    EXPECT_EQ(staging_name, started == "dosbox-staging" || started == "dosbox"
                                ? (bin / started).string() + "\n"
                                : "")
        << c.what;
    EXPECT_EQ(is_file(temp / "flatpak-args"), started == "flatpak") << c.what;
    EXPECT_EQ(is_file(temp / "args"), started == "carried") << c.what;

    std::string reached;
    if (!staging_name.empty()) {
      reached = read_file(temp / "staging.conf").value_or("");
      const std::string args = read_file(temp / "staging-args").value_or("");
      if (c.keys == names_as_written) {
        // Read as written: the launcher's own file, untouched.
        EXPECT_EQ(args, lines(launcher_args())) << c.what;
        EXPECT_EQ(reached, PLAY_CONF) << c.what;
      } else {
        // Older names: the same lines from memory, with only the key names changed.
        EXPECT_TRUE(std::regex_match(
            args, std::regex("--noprimaryconf\n--nolocalconf\n--conf\n/dev/fd/[0-9]+\n--set\n"
                             "startup_verbosity=quiet\n")))
            << c.what << ": " << args;
        std::string expected = PLAY_CONF;
        if (c.keys.find(" cycles") != std::string::npos)
          expected = replaced(expected, "cpu_cycles = 8000", "cycles = 8000");
        expected = replaced(replaced(expected, "window_size = large", "windowresolution = large"),
                            "shader = sharp", "glshader = sharp");
        EXPECT_EQ(reached, expected) << c.what;
      }
    }
    if (started == "flatpak") reached = read_file(temp / "flatpak.conf").value_or("");
    if (started == "carried") reached = read_file(temp / "translated").value_or("");
    EXPECT_EQ(key_names(reached), c.keys) << c.what;
    if (started == "flatpak") {
      std::vector<std::string> expected{"run", "--filesystem=" + temp.path().string(),
                                        "io.github.dosbox-staging"};
      for (const std::string& arg : launcher_args()) expected.push_back(arg);
      EXPECT_EQ(read_file(temp / "flatpak-args").value_or(""), lines(expected));
    }
    if (started.empty()) {
      EXPECT_EQ(result.out, "");
    }
    // The row as it came out, in the test's XML report.
    RecordProperty("choice_" + std::to_string(&c - cases),
                   std::string(c.what) + " | " + (started.empty() ? "nothing" : started) + " | " +
                       first_line(result.err) + " | " + c.keys);
  }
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
  fake_flatpak(true, "echo flatpak-out\nexit 4\n");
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
       "fullresolution = desktop\nautolock = true\noutput = opengl\npicture = sharp\n\n"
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
    if (flatpak)
      fake_flatpak(true, runs_until_stopped);
    else
      fake_classic(runs_until_stopped);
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
      for (const auto deadline = std::chrono::steady_clock::now() + 60s;
           !whole_line() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(whole_line()) << "the emulator stand-in never said its id";
      const pid_t emulator = std::stoi(read_file(pid_file).value_or("0"));
      ASSERT_GT(emulator, 0);

      ::kill(child->pid(), sig);
      const int status = test::wait_with_deadline(*child, 10s);
      // A stopped emulator is no clean end, even when the emulator itself says 0.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << (flatpak ? "flatpak " : "carried ") << sig << ": " << status;
      for (const test::Deadline limit; !process_gone(emulator) && !limit.passed();)
        std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(process_gone(emulator)) << "the emulator outlived the bridge after signal " << sig
                                          << (flatpak ? " (flatpak)" : "");
      if (!process_gone(emulator)) ::kill(emulator, SIGKILL);
    }
  }
}

} // namespace
} // namespace vhm
