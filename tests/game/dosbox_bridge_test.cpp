// The emulator bridge, run with fake dosbox-staging and dosbox programs on its search path.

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
output = openglnb
windowresolution = 1280x960
autolock = false

[render]
aspect = true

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

class BridgeTest : public ::testing::Test {
protected:
  test::TempDir temp;
  fs::path bin = temp / "bin";
  fs::path conf = temp / "vhm.conf";
  std::unique_ptr<test::ScopedEnv> path_env;

  void SetUp() override {
    ASSERT_TRUE(create_dirs(bin));
    ASSERT_TRUE(write_file(conf, PLAY_CONF));
    // Only the fakes are on the search path; they call what they need by full path.
    path_env = std::make_unique<test::ScopedEnv>("PATH", bin.c_str());
  }

  void fake(const std::string& name, const std::string& body) {
    ASSERT_TRUE(write_file(bin / name, "#!/bin/sh\n" + body, 0755));
  }

  // The fake DOSBox 0.74: records its arguments and the configuration it was given.
  void fake_classic(const std::string& then) {
    fake("dosbox", "printf '%s\\n' \"$@\" > '" + (temp / "args").string() +
                       "'\n/bin/cat \"$2\" > '" + (temp / "translated").string() + "'\n" + then);
  }

  test::RunResult run(std::vector<std::string> args = {}) {
    if (args.empty())
      args = {"--noprimaryconf", "--nolocalconf", "--conf",
              conf.string(),     "--set",         "startup_verbosity=quiet"};
    return test::run_program(BRIDGE, args, temp.path());
  }
};

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST_F(BridgeTest, StagingRunsWithTheSameArgumentsAndItsStatusPasses) {
  fake("dosbox-staging", "printf '%s\\n' \"$@\"\necho staging-error >&2\nexit 5\n");
  fake_classic("exit 0\n");
  const auto result = run();
  EXPECT_TRUE(exited_with(result.status, 5)) << result.status;
  EXPECT_EQ(result.out, "--noprimaryconf\n--nolocalconf\n--conf\n" + conf.string() +
                            "\n--set\nstartup_verbosity=quiet\n");
  EXPECT_EQ(result.err, "staging-error\n");
  EXPECT_TRUE(path_absent(temp / "args"));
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
       replaced(replaced(PLAY_CONF_074, "fullscreen = false", "fullscreen = true"), "call VHMRUN",
                "VEDORIDA")},
      {"hand-written: CR LF, comments, an unknown section, other values",
       "# mine\r\n[voodoo]\r\nvoodoo_memsize = 4\r\n[SDL]\r\nwindow_size = "
       "800x600\r\nfullscreen=false\r\n"
       "[mouse]\r\nmouse_capture = onclick\r\n[cpu]\r\ncpu_cycles = max\r\n[render]\r\naspect = "
       "off\r\n"
       "[autoexec]\r\n@ECHO OFF\r\nvhm\r\n",
       "[sdl]\noutput = openglnb\nwindowresolution = 800x600\nfullscreen = false\nautolock = "
       "true\n\n"
       "[cpu]\ncycles = max\n\n[render]\naspect = false\n\n[autoexec]\n@ECHO OFF\nvhm\n"},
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

TEST_F(BridgeTest, NoEmulatorOnThePath) {
  const auto result = run();
  EXPECT_TRUE(exited_with(result.status, 1)) << result.status;
  EXPECT_EQ(result.err,
            "No DOS emulator found: install DOSBox Staging, or Debian's dosbox package.\n");
  EXPECT_EQ(result.out, "");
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
  // Like DOSBox 0.74, the fake ends with 0 on SIGTERM.
  const fs::path pid_file = temp / "emulator.pid";
  fake_classic("trap 'exit 0' TERM\necho $$ > '" + pid_file.string() +
               "'\nwhile :; do /bin/sleep 0.1; done\n");
  for (int sig : {SIGKILL, SIGTERM}) {
    (void)remove_file(pid_file);
    UniqueFd out(::open((temp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    auto bridge = spawn_process({.program = BRIDGE,
                                 .args = {"--noprimaryconf", "--nolocalconf", "--conf",
                                          conf.string(), "--set", "startup_verbosity=quiet"},
                                 .in = Stdio::null(),
                                 .out = Stdio::file(out.get()),
                                 .err = Stdio::file(out.get())});
    ASSERT_TRUE(bridge) << bridge.error();
    for (int i = 0; i < 200 && !is_file(pid_file); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    const pid_t emulator = std::stoi(read_file(pid_file).value_or("0"));
    ASSERT_GT(emulator, 0);

    ::kill(bridge->pid(), sig);
    const int status = test::wait_with_deadline(*bridge, 10s);
    // A stopped emulator is no clean end, even when the emulator itself says 0.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
    for (int i = 0; i < 250 && !process_gone(emulator); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(emulator)) << "the emulator outlived the bridge after signal " << sig;
    if (!process_gone(emulator)) ::kill(emulator, SIGKILL);
  }
}

} // namespace
} // namespace vhm
