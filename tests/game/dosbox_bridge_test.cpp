// The emulator bridge, run with fake DOSBox Staging and flatpak programs on its search path
// and a fake of the carried DOSBox 0.74 beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sys/wait.h>
#include <thread>

#include "platform/os.hpp"
#include "run_child.hpp"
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

  // A fake DOSBox Staging on the path that answers --version with `version` and records
  // its arguments and the configuration it reads.
  void fake_staging(const std::string& version, const std::string& then = "exit 0\n") {
    fake(bin / "dosbox-staging", "if [ \"$1\" = --version ]; then " + version + "; fi\n" +
                                     "printf '%s\\n' \"$@\" > '" +
                                     (temp / "staging-args").string() + "'\n/bin/cat \"$4\" > '" +
                                     (temp / "staging.conf").string() + "'\n" + then);
  }

  // A fake flatpak on the path: `flatpak info` answers whether the application is there.
  void fake_flatpak(bool installed, const std::string& then = "exit 0\n") {
    fake(bin / "flatpak", std::string("if [ \"$1\" = info ]; then [ \"$2\" = "
                                      "io.github.dosbox-staging ] && exit ") +
                              (installed ? "0" : "1") + "; exit 1; fi\nprintf '%s\\n' \"$@\" > '" +
                              (temp / "flatpak-args").string() + "'\n" + then);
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

TEST_F(BridgeTest, ChoosesInstalledStagingThenFlatpakThenTheCarriedEmulator) {
  const std::string v0812 = "echo 'dosbox-staging, version 0.81.2'; exit 0";
  const std::string v0820 = "echo 'dosbox-staging, version 0.82.0'; exit 0";
  enum Flatpak { NO_FLATPAK, NOT_INSTALLED, INSTALLED };
  const struct {
    const char* what;
    std::optional<std::string> staging; // its answer to --version
    Flatpak flatpak;
    bool carried;
    const char* started; // "staging", "flatpak", "carried" or "" for none
    std::string first_err_line;
  } cases[] = {
      {"everything: the installed Staging", v0820, INSTALLED, true, "staging",
       "dosbox bridge: starting DOSBox Staging " + (bin / "dosbox-staging").string() +
           " (dosbox-staging, version 0.82.0)"},
      {"an older installed Staging", v0812, INSTALLED, true, "staging",
       "dosbox bridge: starting DOSBox Staging " + (bin / "dosbox-staging").string() +
           " (dosbox-staging, version 0.81.2; before 0.82, so cpu_cycles is given as cycles)"},
      {"Staging without a version answer", "exit 1", NO_FLATPAK, true, "staging",
       "dosbox bridge: starting DOSBox Staging " + (bin / "dosbox-staging").string() +
           " (no version answer)"},
      {"the Flatpak", std::nullopt, INSTALLED, true, "flatpak",
       "dosbox bridge: starting DOSBox Staging as the Flatpak io.github.dosbox-staging"},
      {"flatpak without the application", std::nullopt, NOT_INSTALLED, true, "carried",
       "dosbox bridge: starting the carried DOSBox 0.74 " + (dosbox_dir / "dosbox-0.74").string()},
      {"nothing installed", std::nullopt, NO_FLATPAK, true, "carried",
       "dosbox bridge: starting the carried DOSBox 0.74 " + (dosbox_dir / "dosbox-0.74").string()},
      {"nothing at all", std::nullopt, NOT_INSTALLED, false, "",
       "No DOS emulator found: install DOSBox Staging."},
  };
  for (const auto& c : cases) {
    for (const char* name : {"staging-args", "flatpak-args", "args", "staging.conf"})
      (void)remove_file(temp / name);
    (void)remove_file(bin / "dosbox-staging");
    (void)remove_file(bin / "flatpak");
    (void)remove_file(dosbox_dir / "dosbox-0.74");
    if (c.staging) fake_staging(*c.staging);
    if (c.flatpak != NO_FLATPAK) fake_flatpak(c.flatpak == INSTALLED);
    if (c.carried) fake_classic("exit 0\n");

    const auto result = run();
    const std::string started = c.started;
    EXPECT_TRUE(exited_with(result.status, started.empty() ? 1 : 0))
        << c.what << ": " << result.status << " " << result.err;
    EXPECT_EQ(first_line(result.err), c.first_err_line) << c.what;
    EXPECT_EQ(is_file(temp / "staging-args"), started == "staging") << c.what;
    EXPECT_EQ(is_file(temp / "flatpak-args"), started == "flatpak") << c.what;
    EXPECT_EQ(is_file(temp / "args"), started == "carried") << c.what;

    if (started == "staging" && c.staging == v0812) {
      // The older release reads the configuration from memory, with the older key.
      EXPECT_TRUE(std::regex_match(
          read_file(temp / "staging-args").value_or(""),
          std::regex("--noprimaryconf\n--nolocalconf\n--conf\n/dev/fd/[0-9]+\n--set\n"
                     "startup_verbosity=quiet\n")))
          << read_file(temp / "staging-args").value_or("");
      EXPECT_EQ(read_file(temp / "staging.conf").value_or(""),
                replaced(PLAY_CONF, "cpu_cycles = 8000", "cycles = 8000"));
    } else if (started == "staging") {
      EXPECT_EQ(read_file(temp / "staging-args").value_or(""), lines(launcher_args())) << c.what;
      EXPECT_EQ(read_file(temp / "staging.conf").value_or(""), PLAY_CONF) << c.what;
    }
    if (started == "flatpak") {
      std::vector<std::string> expected{"run", "--filesystem=" + temp.path().string(),
                                        "io.github.dosbox-staging"};
      for (const std::string& arg : launcher_args()) expected.push_back(arg);
      EXPECT_EQ(read_file(temp / "flatpak-args").value_or(""), lines(expected));
    }
    if (started.empty()) {
      EXPECT_EQ(result.err, "No DOS emulator found: install DOSBox Staging.\n"
                            "dosbox bridge: the carried DOSBox 0.74 is not in " +
                                dosbox_dir.string() + "; deleting the folder " +
                                dosbox_dir.parent_path().string() +
                                " makes the launcher unpack it again at its next start\n");
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST_F(BridgeTest, OlderStagingReleasesReadCyclesInsteadOfCpuCycles) {
  const struct {
    const char* answer;
    bool older;
  } cases[] = {
      {"dosbox-staging, version 0.81.2", true},  {"dosbox-staging, version 0.77.1-3e5c", true},
      {"dosbox-staging, version 0.82.0", false}, {"dosbox-staging, version 0.83.0-alpha", false},
      {"dosbox-staging, version 1.0.0", false},  {"dosbox-staging", false},
  };
  // Hand-written: CR LF, another key that merely contains the name, the key elsewhere.
  const std::string written = "[cpu]\r\ncore = normal\r\nCPU_Cycles=max\r\n"
                              "cpu_cycles_protected = 60000\r\n[other]\r\ncpu_cycles = 1\r\n";
  const std::string renamed = "[cpu]\r\ncore = normal\r\ncycles =max\r\n"
                              "cpu_cycles_protected = 60000\r\n[other]\r\ncpu_cycles = 1\r\n";
  ASSERT_TRUE(write_file(conf, written));
  for (const auto& c : cases) {
    fake_staging(std::string("echo '") + c.answer + "'; exit 0");
    const auto result = run();
    EXPECT_TRUE(exited_with(result.status, 0)) << c.answer;
    EXPECT_EQ(read_file(temp / "staging.conf").value_or(""), c.older ? renamed : written)
        << c.answer;
  }
}

TEST_F(BridgeTest, StagingRunsInOurPlaceAndItsStatusPasses) {
  fake_staging("echo 'dosbox-staging, version 0.82.0'; exit 0",
               "echo staging-out\necho staging-error >&2\nexit 5\n");
  const auto result = run();
  EXPECT_TRUE(exited_with(result.status, 5)) << result.status;
  EXPECT_EQ(result.out, "staging-out\n");
  EXPECT_EQ(result.err, "dosbox bridge: starting DOSBox Staging " +
                            (bin / "dosbox-staging").string() +
                            " (dosbox-staging, version 0.82.0)\nstaging-error\n");
}

TEST_F(BridgeTest, AStagingThatNeverAnswersItsVersionIsStillStarted) {
  // The question has a deadline; the release then counts as a current one.
  fake_staging("exec /bin/sleep 60");
  const auto started = std::chrono::steady_clock::now();
  const auto result = run();
  EXPECT_TRUE(exited_with(result.status, 0)) << result.status;
  EXPECT_EQ(read_file(temp / "staging.conf").value_or(""), PLAY_CONF);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 19s);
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
      for (int i = 0; i < 200 && !is_file(pid_file); ++i) std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_for(100ms);
      const pid_t emulator = std::stoi(read_file(pid_file).value_or("0"));
      ASSERT_GT(emulator, 0);

      ::kill(child->pid(), sig);
      const int status = test::wait_with_deadline(*child, 10s);
      // A stopped emulator is no clean end, even when the emulator itself says 0.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << (flatpak ? "flatpak " : "carried ") << sig << ": " << status;
      for (int i = 0; i < 250 && !process_gone(emulator); ++i) std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(process_gone(emulator)) << "the emulator outlived the bridge after signal " << sig
                                          << (flatpak ? " (flatpak)" : "");
      if (!process_gone(emulator)) ::kill(emulator, SIGKILL);
    }
  }
}

} // namespace
} // namespace vhm
