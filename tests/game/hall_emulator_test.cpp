// The carried payload with its real emulator: the carried DOSBox 0.74 through the emulator
// bridge, on an X server of the test's own, runs VHMRUN.BAT; the Hall program dials a
// game server that the test runs on 127.0.0.1. No DOSBox Staging is on the search path,
// so the bridge takes the carried emulator. Skipped where Xvfb or xdotool is missing
// (scripts/setup installs them), or where the build carries a DOSBox Staging instead.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "core/data_dir.hpp"
#include "game/emulator.hpp"
#include "game/payload.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "run_child.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view GREETING = "WELCOME TO VARDENHOLM";

std::optional<fs::path> on_path(const std::string& name) {
  const auto path = env_var("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Polls the condition every 50 ms until it holds or the time is up.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The game server: greets every caller with one line, keeps the line open until the
// caller hangs up, and counts calls and hang-ups.
class GameServer {
public:
  GameServer() {
    listen_fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_fd_.get(), 4) != 0 ||
        ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("game server: " + last_os_error());
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~GameServer() {
    stop_ = true;
    thread_.join();
  }
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int calls() const { return calls_; }
  [[nodiscard]] int hang_ups() const { return hang_ups_; }

private:
  void serve() {
    std::vector<UniqueFd> callers;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_fd_.get(), POLLIN, 0}};
      for (const auto& caller : callers) fds.push_back({caller.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0 || !callers[i - 1].valid()) continue;
        char buffer[256];
        if (::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
          callers[i - 1].reset();
          ++hang_ups_;
        }
      }
      std::erase_if(callers, [](const UniqueFd& fd) { return !fd.valid(); });
      if (fds[0].revents & POLLIN) {
        UniqueFd caller(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!caller.valid()) continue;
        const std::string line = std::string(GREETING) + "\r\n";
        (void)!::send(caller.get(), line.data(), line.size(), MSG_NOSIGNAL);
        ++calls_;
        callers.push_back(std::move(caller));
      }
    }
  }

  UniqueFd listen_fd_;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> calls_ = 0;
  std::atomic<int> hang_ups_ = 0;
  std::thread thread_;
};

class HallEmulatorTest : public ::testing::Test {
protected:
  test::TempDir temp;
  // A space in the data folder's name, as in the real one: the mount line quotes it.
  fs::path data = temp / "VHM Relumen";
  fs::path game = data / "game" / "VHM";
  fs::path emulator;
  std::optional<Child> xvfb;
  std::optional<GameServer> server;
  std::vector<std::unique_ptr<test::ScopedEnv>> env;

  void SetUp() override {
    // The search path holds the test's tools and nothing else.
    ASSERT_TRUE(create_dirs(temp / "bin"));
    for (const char* tool : {"Xvfb", "xdotool"}) {
      const auto found = on_path(tool);
      if (!found) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
      ASSERT_EQ(::symlink(found->c_str(), (temp / "bin" / tool).c_str()), 0);
    }
    env.push_back(std::make_unique<test::ScopedEnv>("PATH", (temp / "bin").c_str()));

    // The payload as the launcher unpacks it: the bridge, the emulator and the Hall files.
    auto unpacked = unpack_carried_payload(data);
    ASSERT_TRUE(unpacked) << unpacked.error();
    emulator = unpacked->folder / "dosbox/dosbox";
    if (!is_file(unpacked->folder / "dosbox/dosbox-0.74"))
      GTEST_SKIP() << "this build carries a DOSBox Staging of its own (VHM_EMULATOR_DIR)";
    ASSERT_TRUE(create_dirs(game));
    for (const char* name : {"VHM.COM", "VEDORIDA.COM", "HALL.DAX"})
      ASSERT_TRUE(replace_file_by_copy(game / name, unpacked->folder / "files" / name));

    server.emplace();
    ASSERT_TRUE(write_file(game / "VHMRUN.BAT",
                           "@ECHO OFF\r\n:AGAIN\r\nVHM\r\nIF ERRORLEVEL 7 GOTO "
                           "END\r\nIF ERRORLEVEL 6 GOTO AGAIN\r\n:END\r\n"));
    ASSERT_TRUE(
        write_file(game / "VHM.CFG", "; Vardenholm Relumen - written by the launcher\r\nPORT=1\r\n"
                                     "CONNECT=INTERNET\r\nPHONE=127.0.0.1:" +
                                         std::to_string(server->port()) + "\r\nSPEED=19200\r\n"));
    ASSERT_TRUE(write_file(data / "vhm.conf", emulator_config()));
    start_xvfb();
    // DOSBox 0.74 keeps a configuration of its own under HOME: not the real one's.
    ASSERT_TRUE(create_dirs(temp / "home"));
    env.push_back(std::make_unique<test::ScopedEnv>("HOME", (temp / "home").c_str()));
    env.push_back(std::make_unique<test::ScopedEnv>("SDL_AUDIODRIVER", "dummy"));
  }

  void TearDown() override {
    if (xvfb) {
      ::kill(xvfb->pid(), SIGTERM);
      (void)test::wait_with_deadline(*xvfb, 10s);
    }
  }

  // The launcher's configuration for play: Sharp picture, in a window.
  [[nodiscard]] std::string
  emulator_config(std::string_view autoexec = "call VHMRUN\nexit\n") const {
    return "[sdl]\nfullscreen = false\nwindow_size = large\n\n[render]\naspect = "
           "auto\ninteger_scaling = off\n"
           "shader = sharp\n\n[dosbox]\nmachine = ega\nmemsize = 16\n\n[cpu]\ncore = "
           "normal\ncputype = 386\n"
           "cpu_cycles = 8000\n\n[mouse]\nmouse_capture = nomouse\n\n[serial]\nserial1 = modem "
           "listenport:0\n\n"
           "[dos]\nxms = true\nems = true\numb = true\n\n[autoexec]\nmount x \"" +
           (data / "game").string() + "\"\nx:\ncd \\VHM\n" + std::string(autoexec);
  }

  // An X server of our own (-noreset avoids a reset race at client exits); it tells
  // its display number on standard output.
  void start_xvfb() {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    auto started = spawn_process(
        {.program = "Xvfb",
         .args = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-noreset", "-nolisten", "tcp"},
         .in = Stdio::null(),
         .out = Stdio::file(write_end.get()),
         .err = Stdio::null()});
    ASSERT_TRUE(started) << started.error();
    xvfb.emplace(std::move(*started));
    write_end.reset();
    std::string number;
    pollfd fd{read_end.get(), POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&fd, 1, 10000) > 0) {
      char buffer[16];
      const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb told no display";
    display_ = ":" + number.substr(0, number.find('\n'));
    env.push_back(std::make_unique<test::ScopedEnv>("DISPLAY", display_.c_str()));
  }

  // The emulator as the launcher starts it: the exact arguments, DataDir as working
  // folder, no input, both output streams into one truncated dosbox.log.
  Child start_emulator() { return start_emulator_in(data); }
  Child start_emulator_in(const fs::path& data_dir) {
    UniqueFd log(
        ::open((data / "dosbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    auto child = spawn_process(
        {.program = emulator,
         .args = {"--noprimaryconf", "--nolocalconf", "--conf", (data_dir / "vhm.conf").string(),
                  "--set", "startup_verbosity=quiet"},
         .working_dir = data_dir,
         .in = Stdio::null(),
         .out = Stdio::file(log.get()),
         .err = Stdio::file(log.get())});
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }

  [[nodiscard]] std::string hall_log() const {
    return read_file(game / "HALLRUN.LOG").value_or("");
  }
  [[nodiscard]] std::string dosbox_log() const {
    return read_file(data / "dosbox.log").value_or("");
  }

  static int count(std::string_view text, std::string_view part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
      ++n;
    return n;
  }

  // Presses a key in the emulator's window, as a player would. The window is found by the
  // launcher's class, which the bridge gives it.
  void press(const std::string& key) {
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
          const auto found = test::run_program(
              "xdotool", {"search", "--onlyvisible", "--class", "^vhm-relumen$"}, temp.path(), 10s);
          window = found.out.substr(0, found.out.find('\n'));
          return !window.empty();
        },
        20s))
        << "no DOSBox window of the class vhm-relumen";
    const auto focus =
        test::run_program("xdotool", {"windowfocus", "--sync", window}, temp.path(), 10s);
    ASSERT_TRUE(WIFEXITED(focus.status) && WEXITSTATUS(focus.status) == 0) << focus.err;
    const auto pressed = test::run_program("xdotool", {"key", key}, temp.path(), 10s);
    ASSERT_TRUE(WIFEXITED(pressed.status) && WEXITSTATUS(pressed.status) == 0) << pressed.err;
  }

  // Waits, polling without blocking as the launcher's frame loop does, for the end.
  static std::optional<int> polled_end(Child& child, std::chrono::milliseconds limit) {
    std::optional<int> status;
    (void)eventually(
        [&] {
          auto polled = child.try_wait();
          if (polled && polled->has_value()) status = **polled;
          return status.has_value();
        },
        limit);
    return status;
  }

  // The wait status once the emulator ends within the limit; one still running then is
  // killed, and the test fails with its log.
  std::optional<int> ended(Child& child, std::chrono::milliseconds limit, const char* when) {
    const auto status = polled_end(child, limit);
    if (!status) {
      ::kill(child.pid(), SIGKILL);
      (void)child.wait();
      ADD_FAILURE() << "the emulator did not end " << when << "\ndosbox.log:\n" << dosbox_log();
    }
    return status;
  }

  std::string display_;
};

TEST_F(HallEmulatorTest, HallDialsTheServerRestartsOnRAndLeavesOnQ) {
  Child dosbox = start_emulator();
  const auto greeted = [&](int times) {
    return server->calls() >= times &&
           count(hall_log(), "SERVER " + std::string(GREETING) + "\r\n") >= times;
  };

  const bool first_call = eventually([&] { return greeted(1); }, 40s);
  EXPECT_TRUE(first_call) << "calls: " << server->calls() << "\nHALLRUN.LOG:\n"
                          << hall_log() << "\ndosbox.log:\n"
                          << dosbox_log();
  if (first_call) {
    press("r");
    // The batch file runs the Hall again, which hangs up first and dials anew.
    const bool second_call = eventually([&] { return greeted(2); }, 40s);
    EXPECT_TRUE(second_call) << "HALLRUN.LOG:\n" << hall_log() << "\ndosbox.log:\n" << dosbox_log();
    EXPECT_GE(server->hang_ups(), 1);
    if (second_call) press("q");
  }

  const auto status = ended(dosbox, 30s, "after Q");
  if (!status) return;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << dosbox_log();
  const std::string record =
      "DIAL 127.0.0.1:" + std::to_string(server->port()) + "\r\nMODEM CONNECT";
  EXPECT_EQ(count(hall_log(), record), 2) << hall_log();
  EXPECT_EQ(count(hall_log(), "KEY R\r\n"), 1) << hall_log();
  EXPECT_TRUE(hall_log().ends_with("KEY Q\r\n")) << hall_log();
  EXPECT_TRUE(eventually([&] { return server->hang_ups() == 2; }, 10s)) << server->hang_ups();
}

TEST_F(HallEmulatorTest, StoppedOrKilledEmulatorEndsWithAnErrorStatus) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    const int hang_ups = server->hang_ups();
    const int calls = server->calls();
    Child dosbox = start_emulator();
    const bool called = eventually([&] { return server->calls() > calls; }, 40s);
    ::kill(dosbox.pid(), sig);
    const auto status = polled_end(dosbox, 10s);
    ASSERT_TRUE(called) << dosbox_log();
    ASSERT_TRUE(status) << "the emulator did not end after signal " << sig;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << sig << ": " << *status;
    // The emulator behind the bridge goes too: its call to the server drops.
    EXPECT_TRUE(eventually([&] { return server->hang_ups() > hang_ups; }, 10s)) << sig;
  }
}

TEST_F(HallEmulatorTest, TheCarriedEmulatorTakesTheTranslatedConfiguration) {
  // DOSBox's own CONFIG command tells what it took; each answer goes into a file of the
  // game folder.
  const struct {
    const char* section_key;
    const char* value;
  } cases[] = {
      {"cpu cycles", "fixed 8000"},
      {"cpu cputype", "386"},
      {"cpu core", "normal"},
      {"dosbox machine", "ega"},
      {"dosbox memsize", "16"},
      {"serial serial1", "modem listenport:0"},
      {"sdl fullscreen", "false"},
      {"sdl fullresolution", "desktop"},
      {"sdl output", "opengl"},
      {"sdl picture", "sharp"},
      {"sdl windowresolution", "original"},
      {"sdl title", "Vardenholm"},
      {"render scaler", "none"},
      {"sdl autolock", "false"},
      {"render aspect", "true"},
      {"dos ems", "true"},
  };
  std::string autoexec;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    autoexec += "config -get \"" + std::string(cases[i].section_key) + "\" > GOT" +
                std::to_string(i) + ".TXT\n";
  ASSERT_TRUE(write_file(data / "vhm.conf", emulator_config(autoexec + "exit\n")));
  Child dosbox = start_emulator();
  const auto status = ended(dosbox, 60s, "by itself");
  if (!status) return;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << dosbox_log();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string got = read_file(game / ("GOT" + std::to_string(i) + ".TXT")).value_or("?");
    EXPECT_EQ(got.substr(0, got.find_first_of("\r\n")), cases[i].value) << cases[i].section_key;
  }
  // The bridge names what it started at the top of the log.
  EXPECT_TRUE(dosbox_log().starts_with("dosbox bridge: starting the carried DOSBox 0.74 " +
                                       (emulator.parent_path() / "dosbox-0.74").string() + "\n"))
      << dosbox_log();
}

TEST_F(HallEmulatorTest, AFatalStartUpErrorIsAFailure) {
  // No video driver of that name: DOSBox 0.74 says "Exit to error:" and ends with 0.
  test::ScopedEnv video("SDL_VIDEODRIVER", "no-such-driver");
  Child dosbox = start_emulator();
  const auto status = polled_end(dosbox, 30s);
  ASSERT_TRUE(status) << dosbox_log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << dosbox_log();
  EXPECT_NE(dosbox_log().find("\nExit to error: "), std::string::npos) << dosbox_log();
}

// A printable form of a path for the table of odd paths.
std::string shown(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

// Any name Linux allows for the data folder: the launcher's own configuration mounts the
// game folder, the Hall runs there and writes its log, and the end reads as a game that
// ran. The table of what the mount line received goes to the output.
TEST_F(HallEmulatorTest, AnyDataFolderNameRunsTheHall) {
  const std::string names[] = {
      "spaces in the name", "a \"quoted\" name", "line\nbreak",
      "caf\xE9 latin-1",    "caf\xC3\xA9 utf-8", "100% back\\slash",
  };
  Settings settings;
  settings.fullscreen = false;
  for (const auto& name : names) {
    const fs::path odd = temp / "odd" / name;
    const fs::path odd_game = DataFolder(odd).game();
    ASSERT_TRUE(create_dirs(odd_game));
    for (const char* file : {"VHM.COM", "VEDORIDA.COM", "HALL.DAX", "VHMRUN.BAT", "VHM.CFG"})
      ASSERT_TRUE(replace_file_by_copy(odd_game / file, game / file));
    const std::string config = vhm::emulator_config(odd, settings, EmulatorMode::Play);
    ASSERT_TRUE(write_file(odd / "vhm.conf", config));
    const int calls = server->calls();
    Child dosbox = start_emulator_in(odd);
    const bool greeted = eventually(
        [&] {
          return server->calls() > calls &&
                 read_file(odd_game / "HALLRUN.LOG").value_or("").find(GREETING) !=
                     std::string::npos;
        },
        40s);
    EXPECT_TRUE(greeted) << shown(name) << "\ndosbox.log:\n" << dosbox_log();
    if (greeted) press("q");
    const auto status = ended(dosbox, 30s, "after Q");
    if (!status) continue;
    EXPECT_TRUE(emulator_outcome(odd, *status)) << shown(name) << "\n" << dosbox_log();
    EXPECT_TRUE(read_file(odd_game / "HALLRUN.LOG").value_or("").ends_with("KEY Q\r\n"))
        << shown(name);
    const std::string mount_line = config.substr(config.find("mount x "));
    std::cout << "| " << shown((odd / "game").native()) << " | "
              << shown(mount_line.substr(0, mount_line.find('\n'))) << " | "
              << (greeted ? "Hall ran, log written" : "no Hall") << " |\n";
  }
}

// DOSBox ends with 0 when its mount failed and the rest of the configuration ran on Z:;
// the missing start mark tells the launcher that the game never ran.
TEST_F(HallEmulatorTest, AFailedMountIsNoGameThatRan) {
  const fs::path odd = temp / "odd" / "a \"quoted\" name";
  ASSERT_TRUE(create_dirs(DataFolder(odd).game()));
  Settings settings;
  std::string config = vhm::emulator_config(odd, settings, EmulatorMode::Play);
  // The full path, quotes and all, as a launcher without the fallback would write it.
  const std::string relative = "mount x \"game\"";
  ASSERT_NE(config.find(relative), std::string::npos);
  config.replace(config.find(relative), relative.size(),
                 "mount x \"" + (odd / "game").string() + "\"");
  ASSERT_TRUE(write_file(odd / "vhm.conf", config));
  Child dosbox = start_emulator_in(odd);
  const auto status = ended(dosbox, 60s, "by itself");
  if (!status) return;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << dosbox_log();
  const auto outcome = emulator_outcome(odd, *status);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "DOSBox closed without opening the game folder, so the game didn't "
                             "run. \"Show DOSBox log\" under Advanced may say why.");
}

} // namespace
} // namespace vhm
