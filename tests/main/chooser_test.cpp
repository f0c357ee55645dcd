/*
 * Runs ChooserSession and its two address helpers against throwaway programs and a private D-Bus
 * daemon, so no real desktop is asked. The fixtures point the environment at temporary folders; a
 * test then puts a fake zenity, kdialog or portal in place, opens a session and polls it until it
 * answers. Environment and fake must be ready before the session opens. What the fake was asked is
 * read back from the file it wrote. The portal fixture builds on the plain one, so a fake zenity
 * in its bin folder shows whether the session fell back to a program.
 */
#include "main/chooser.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/deadline.hpp"
#include "support/temp_dir.hpp"

namespace vhm {

// Names the answer in a failed expectation.
void PrintTo(const ChooserAnswer& answer, std::ostream* out) {
  // The last branch takes whatever is neither a path nor a failure, so a further alternative in
  // the variant would be printed as cancelled until it gets a branch of its own.
  if (const auto* path = std::get_if<std::filesystem::path>(&answer))
    *out << "picked " << *path;
  else if (const auto* failed = std::get_if<ChooserFailed>(&answer))
    *out << "failed: " << failed->text;
  else
    *out << "cancelled";
}

namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

// A stand-in chooser program: writes its arguments, one a line, to args.txt beside it,
// prints what the test asked for and exits with the test's code. With a gate, it first
// waits until that file exists.
void write_fake(const std::filesystem::path& folder, const std::string& name,
                const std::string& output, int code, const std::string& gate = "") {
  // $$ is the shell's own process id, which lets a test find the running program. Paths stand in
  // single quotes, so spaces are fine, but a single quote in folder, gate or output would break
  // the script. The arguments go through printf '%s\n', so a leading dash or a percent sign in one
  // is written as it is.
  std::string script = "#!/bin/sh\n"
                       "echo $$ > '" +
                       (folder / "pid.txt").string() +
                       "'\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       (folder / "args.txt").string() + "'\n";
  // sleep needs its full path because the fixture leaves only the temporary folder in PATH. The
  // loop has no limit: if the gate never appears, the program runs until it is killed.
  if (!gate.empty()) script += "while [ ! -e '" + gate + "' ]; do /bin/sleep 0.02; done\n";
  // A line end in output lands inside the quotes as a real one, and '%s' adds none, so the caller
  // decides whether the printed path ends with a line end.
  script += "printf '%s' '" + output + "'\nexit " + std::to_string(code) + "\n";
  // A failed assertion here leaves only this function; the calling test goes on and fails at its
  // own checks.
  ASSERT_TRUE(write_file(folder / name, script, 0755));
}

std::string args_of(const std::filesystem::path& folder) {
  // Each run of a fake overwrites args.txt, and all fakes in one folder share it, so this shows
  // the latest run only. The marker text means that no fake has run there.
  const auto bytes = read_file(folder / "args.txt");
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not run>");
}

// Polls the chooser as the frame loop would until it answers (bounded).
ChooserAnswer answer_of(ChooserSession& session) {
  for (const test::Deadline limit; !limit.passed();) {
    if (auto answer = session.poll()) return std::move(*answer);
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the chooser never answered";
  // ADD_FAILURE lets the function go on, which a fatal assertion cannot do in a function that
  // returns a value. The made-up answer then fails the caller's comparison as well.
  return ChooserFailed{"<no answer>"};
}

// Gives the path the full answer type, so that EXPECT_EQ compares two answers and PrintTo can name
// both.
ChooserAnswer picked(const char* path) { return std::filesystem::path(path); }
const ChooserAnswer CANCELLED = ChooserCancelled{};
const ChooserAnswer NO_CHOOSER = ChooserFailed{NO_CHOOSER_TEXT};

// Blocks until the answer is there and drops the session on return. Tests that look at a session
// still open must hold their own.
ChooserAnswer choose(ChooserKind kind) {
  auto session = ChooserSession::open(kind);
  return answer_of(session);
}

// No session bus of the machine's is asked: only the one a test starts.
class Chooser : public ::testing::Test {
protected:
  // Must stay above path, whose initializer reads this folder. As the only entry in PATH it hides
  // any zenity or kdialog installed on the machine.
  TempDir bin;
  ScopedEnv path{"PATH", bin.path().c_str()};
  // Any desktop but KDE would do as the default; the kdialog test sets KDE itself.
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "GNOME"};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  // Cleared along with the bus address, because session_bus_address turns to a socket in this
  // folder when the variable is not set.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", nullptr};
};

TEST_F(Chooser, ZenityPickGivesThePathWithoutTheLineEnd) {
  write_fake(bin.path(), "zenity", "/home/me/Vardenholm Games/VH22\n", 0);
  EXPECT_EQ(choose(ChooserKind::Folder), picked("/home/me/Vardenholm Games/VH22"));
  // The whole list is compared, so an added, missing or reordered option fails here.
  EXPECT_EQ(args_of(bin.path()),
            "--file-selection\n--directory\n--title=The folder with GAME.EXE\n");

  write_fake(bin.path(), "zenity", "/tmp/vh.ZIP\n", 0);
  EXPECT_EQ(choose(ChooserKind::Zip), picked("/tmp/vh.ZIP"));
  EXPECT_EQ(args_of(bin.path()), "--file-selection\n--title=The .zip file with GAME.EXE\n"
                                 "--file-filter=Zip file | *.zip *.ZIP\n");
}

TEST_F(Chooser, CancelGivesNothing) {
  // zenity exits 1 when cancelled; a chooser that prints nothing picked nothing either.
  for (const auto& [output, code] :
       {std::pair<std::string, int>{"", 1}, {"", 0}, {"/tmp/half\n", 5}}) {
    // In the third case a path is printed but the exit code is 5: the code outweighs the output,
    // and the path must not be taken.
    SCOPED_TRACE(code);
    write_fake(bin.path(), "zenity", output, code);
    for (const ChooserKind kind : {ChooserKind::Folder, ChooserKind::Zip}) {
      EXPECT_EQ(choose(kind), CANCELLED);
    }
  }
}

TEST_F(Chooser, NoChooserProgramIsTheErrorText) {
  // A file of that name that is not executable does not count.
  ASSERT_TRUE(write_file(bin.path() / "zenity", "#!/bin/sh\nexit 0\n", 0644));
  for (const ChooserKind kind : {ChooserKind::Folder, ChooserKind::Zip}) {
    // The text is spelled out rather than taken from NO_CHOOSER_TEXT, so a change to the constant
    // shows up here.
    EXPECT_EQ(choose(kind), ChooserAnswer(ChooserFailed{
                                "No file chooser found on this desktop - drag the folder or .zip "
                                "onto the window instead."}));
  }
}

TEST_F(Chooser, KdialogServesWhenZenityIsAbsentAndOnKde) {
  // The desktop is still GNOME here, so kdialog is used only because no zenity can be found.
  write_fake(bin.path(), "kdialog", "/srv/game\n", 0);
  EXPECT_EQ(choose(ChooserKind::Folder), picked("/srv/game"));
  EXPECT_NE(args_of(bin.path()).find("--getexistingdirectory"), std::string::npos);
  EXPECT_NE(args_of(bin.path()).find("The folder with GAME.EXE"), std::string::npos);
  (void)choose(ChooserKind::Zip);
  EXPECT_NE(args_of(bin.path()).find("Zip file (*.zip *.ZIP)"), std::string::npos);
  EXPECT_NE(args_of(bin.path()).find("--title\nThe .zip file with GAME.EXE\n"), std::string::npos);

  // With both present, KDE gets kdialog and other desktops zenity.
  TempDir zenity_dir;
  write_fake(zenity_dir.path(), "zenity", "/from/zenity\n", 0);
  // The kdialog folder comes first, so zenity winning on GNOME shows that the desktop decides and
  // not the order in PATH.
  const std::string both = bin.path().string() + ":" + zenity_dir.path().string();
  ScopedEnv path_both("PATH", both.c_str());
  EXPECT_EQ(choose(ChooserKind::Folder), picked("/from/zenity"));
  ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
  EXPECT_EQ(choose(ChooserKind::Folder), picked("/srv/game"));
}

TEST_F(Chooser, AnOpenChooserProgramIsNotWaitedFor) {
  const auto gate = bin / "go";
  write_fake(bin.path(), "zenity", "/srv/later\n", 0, gate.string());
  auto session = ChooserSession::open(ChooserKind::Folder);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(session.poll().has_value()) << "answered while the chooser is open";
    std::this_thread::sleep_for(20ms);
  }
  // Only the existence of the file counts; the fake looks for it about every 20 ms, then prints
  // and exits.
  ASSERT_TRUE(write_file(gate, ""));
  EXPECT_EQ(answer_of(session), picked("/srv/later"));
}

TEST_F(Chooser, DroppingAnOpenChooserProgramEndsIt) {
  // Nothing creates this gate, so the program cannot end by itself and its end must come from
  // dropping the session.
  write_fake(bin.path(), "zenity", "/never\n", 0, (bin / "never").string());
  std::optional<ChooserSession> session = ChooserSession::open(ChooserKind::Zip);
  (void)test::eventually([&] { return is_file(bin / "pid.txt"); });
  const auto pid_text = read_file(bin / "pid.txt");
  ASSERT_TRUE(pid_text);
  const pid_t pid = std::stoi(*pid_text);
  session.reset();
  int status = 0;
  pid_t ended = 0;
  // waitpid gives 0 while the program runs and its pid once it has ended. It can do so only if the
  // session has not already collected the exit status; otherwise it gives -1 and the assertion
  // below fails.
  for (const test::Deadline limit; ended == 0 && !limit.passed();) {
    ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(ended, pid) << "the chooser program is still running";
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(FileUri, LocalPathsAreDecodedAndOthersRefused) {
  // The host may be empty or localhost, and the scheme and hex digits may be in either letter
  // case: a%2fb%25 becomes a/b%. A broken escape or a %00 refuses the whole URI instead of giving
  // part of a path.
  const struct {
    const char* uri;
    const char* path; // nullptr: refused
  } cases[] = {
      {"file:///home/me/VH22", "/home/me/VH22"},
      {"file:///home/me/My%20Games/%D0%98%D0%B3%D1%80%D0%B0%20%E6%97%A5%E6%9C%AC",
       "/home/me/My Games/\u0418\u0433\u0440\u0430 \u65e5\u672c"},
      {"file://localhost/tmp/vh.zip", "/tmp/vh.zip"},
      {"FILE:///tmp/a%2fb%25", "/tmp/a/b%"},
      {"https://example.org/vh.zip", nullptr},
      {"sftp://host/home/me/vh.zip", nullptr},
      {"file://otherhost/tmp/vh.zip", nullptr},
      {"file:", nullptr},
      {"file://", nullptr},
      {"file:///tmp/bad%zz", nullptr},
      {"file:///tmp/short%4", nullptr},
      {"file:///tmp/nul%00byte", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto path = path_from_file_uri(c.uri);
    // Fatal assertions guard both branches, since error() may be read only without a path and the
    // path only when there is one.
    if (c.path == nullptr) {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error(),
                std::string("The chooser gave ") + c.uri + ", which is not on this computer.");
    } else {
      ASSERT_TRUE(path.has_value()) << path.error();
      EXPECT_EQ(*path, c.path);
    }
  }
}

TEST(SessionBusAddress, TheVariableElseTheRuntimeSocket) {
  TempDir runtime;
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().c_str());
  {
    // Nothing creates /run/x, so the variable is given back as it stands, without a look at the
    // socket.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/x");
    EXPECT_EQ(session_bus_address(), "unix:path=/run/x");
  }
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  EXPECT_EQ(session_bus_address(), std::nullopt);
  // A plain file named bus is no bus.
  ASSERT_TRUE(write_file(runtime / "bus", ""));
  EXPECT_EQ(session_bus_address(), std::nullopt);

  // A socket is, and the address escapes what D-Bus addresses cannot carry as it is.
  const auto folder = runtime / "run time";
  ASSERT_TRUE(create_dirs(folder));
  // bind alone creates the socket file; nobody listens on it, so the address is found without a
  // connection being made.
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::string socket_path = (folder / "bus").string();
  // Strictly less keeps one byte for the closing zero, which the zeroed structure already holds.
  ASSERT_LT(socket_path.size(), sizeof where.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), where.sun_path);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  ScopedEnv spaced_runtime("XDG_RUNTIME_DIR", folder.c_str());
  // Only the space in "run time" is expected to be escaped, so the temporary folder's own path
  // must need no escaping.
  EXPECT_EQ(session_bus_address(), "unix:path=" + runtime.path().string() + "/run%20time/bus");
}

// A session bus of the test's own (Debian's dbus-daemon) with, when asked, the stand-in
// portal on it; the chooser finds it through DBUS_SESSION_BUS_ADDRESS.
class PortalChooser : public Chooser {
protected:
  TempDir bus_dir;
  std::optional<Child> daemon;
  std::optional<Child> portal;
  // Set over the empty value from the base fixture once the daemon has told its address. As a
  // member of the derived class it is destroyed before the base's one.
  std::optional<ScopedEnv> address;

  void SetUp() override {
    const std::string config =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type>\n"
        "<listen>unix:dir=" +
        bus_dir.path().string() +
        "</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    ASSERT_TRUE(write_file(bus_dir / "bus.conf", config));
    // --nofork keeps the daemon in the process that was spawned, so the pid held in daemon is the
    // one TearDown signals and waits for.
    const std::string line = start_with_line(
        "/usr/bin/dbus-daemon",
        {"--config-file=" + (bus_dir / "bus.conf").string(), "--nofork", "--print-address"},
        daemon);
    ASSERT_FALSE(line.empty()) << "dbus-daemon gave no address";
    address.emplace("DBUS_SESSION_BUS_ADDRESS", line.c_str());
  }

  void TearDown() override {
    stop_portal();
    // TearDown also runs after a failed SetUp, when there may be no daemon to stop.
    if (!daemon) return;
    ::kill(daemon->pid(), SIGTERM);
    (void)daemon->wait();
  }

  // Starts the program with its output on a pipe and gives its first line (empty when
  // none came within 30 s, a bound against a fault).
  static std::string start_with_line(const std::string& program, std::vector<std::string> args,
                                     std::optional<Child>& child) {
    auto pipe = make_pipe();
    if (!pipe) return "";
    auto started = spawn_process({.program = program,
                                  .args = std::move(args),
                                  .in = Stdio::null(),
                                  .out = Stdio::file(pipe->second.get()),
                                  .err = Stdio::null()});
    // With the parent's copy of the write end closed, a program that dies early ends the read at
    // once instead of leaving poll to run out its time.
    pipe->second.reset();
    if (!started) return "";
    // Stored before the line is read, so the caller can still stop a program that never prints
    // one.
    child = std::move(*started);
    std::string line;
    char c = 0;
    pollfd wanted{.fd = pipe->first.get(), .events = POLLIN, .revents = 0};
    while (::poll(&wanted, 1, 30000) > 0 && ::read(pipe->first.get(), &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }

  void stop_portal() {
    if (!portal) return;
    ::kill(portal->pid(), SIGTERM);
    (void)portal->wait();
    // Forgets the child once it is waited for, so a second call does nothing instead of signalling
    // a pid that may belong to another process by then.
    portal.reset();
  }

  void start_portal(const std::string& mode, const std::string& uri = "") {
    stop_portal();
    std::vector<std::string> args = {(bus_dir / "record.txt").string(), mode};
    if (!uri.empty()) args.push_back(uri);
    // The line "ready" is waited for so that no session opens before the portal reports itself up.
    ASSERT_EQ(start_with_line(FAKE_PORTAL, std::move(args), portal), "ready");
  }

  std::string record() {
    // A missing record reads as empty text, so searches in it find nothing and the waiting loops
    // simply go on.
    const auto bytes = read_file(bus_dir / "record.txt");
    return bytes ? *bytes : std::string();
  }
};

TEST_F(PortalChooser, PickedFolderCarriesTheTitleAndTheDirectoryOption) {
  start_portal("pick", "file:///home/me/VH22");
  EXPECT_EQ(choose(ChooserKind::Folder), picked("/home/me/VH22"));
  const std::string asked = record();
  EXPECT_NE(asked.find("signature=ssa{sv}\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("parent_window=\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("title=The folder with GAME.EXE\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("directory=true\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("modal=true\n"), std::string::npos) << asked;
  // Only the start of the token is checked, which leaves the rest free to differ between requests.
  EXPECT_NE(asked.find("handle_token=vhm"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("filters="), std::string::npos) << asked;
  EXPECT_EQ(asked.find("closed="), std::string::npos) << "an answered request was closed";
}

TEST_F(PortalChooser, PickedZipCarriesTheFilter) {
  start_portal("pick", "file:///tmp/vh.ZIP");
  EXPECT_EQ(choose(ChooserKind::Zip), picked("/tmp/vh.ZIP"));
  const std::string asked = record();
  EXPECT_NE(asked.find("filters=Zip file:0:*.zip,0:*.ZIP\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("title=The .zip file with GAME.EXE\n"), std::string::npos) << asked;
  // For a zip the option must be left out altogether, not sent as false.
  EXPECT_EQ(asked.find("directory="), std::string::npos) << asked;
}

TEST_F(PortalChooser, ThePickedUriIsDecodedOrRefused) {
  const struct {
    const char* uri;
    const char* path; // nullptr: refused with the error
    const char* error;
  } cases[] = {
      {"file:///home/me/My%20Games/%D0%98%D0%B3%D1%80%D0%B0%20%E6%97%A5%E6%9C%AC",
       "/home/me/My Games/\u0418\u0433\u0440\u0430 \u65e5\u672c", nullptr},
      {"smb://nas/games/VH22", nullptr,
       "The chooser gave smb://nas/games/VH22, which is not on this computer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    start_portal("pick", c.uri);
    // Each case sets either path or error, and path decides which answer is expected.
    EXPECT_EQ(choose(ChooserKind::Folder),
              c.path != nullptr ? picked(c.path) : ChooserAnswer(ChooserFailed{c.error}));
  }
}

// The portal's Cancel button answers 1, its close button and Escape 2: both are the
// player's no, and no other chooser is asked.
TEST_F(PortalChooser, ClosingTheChooserGivesNothingWithoutAskingAnotherChooser) {
  // A zenity that would answer is in place, so a wrong fallback shows up as a picked path and not
  // as a missing program.
  write_fake(bin.path(), "zenity", "/from/zenity\n", 0);
  for (const char* mode : {"cancel", "other"}) {
    SCOPED_TRACE(mode);
    start_portal(mode);
    for (const ChooserKind kind : {ChooserKind::Folder, ChooserKind::Zip})
      EXPECT_EQ(choose(kind), CANCELLED);
    EXPECT_EQ(args_of(bin.path()), "<not run>");
  }
}

TEST_F(PortalChooser, OlderPortalsOwnRequestPathIsFollowed) {
  start_portal("own-path", "file:///srv/own");
  EXPECT_EQ(choose(ChooserKind::Folder), picked("/srv/own"));
}

// Whatever keeps the portal from serving hands over to the chooser programs.
TEST_F(PortalChooser, APortalThatCannotServeFallsBackToTheChooserPrograms) {
  const struct {
    const char* what;
    const char* mode; // nullptr: nobody owns the portal's name
  } cases[] = {
      {"nobody owns the name", nullptr},
      {"no FileChooser", "no-chooser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_fake(bin.path(), "zenity", "/from/zenity\n", 0);
    // With no mode the daemon still runs, so the bus can be reached but has no portal on it.
    if (c.mode != nullptr) start_portal(c.mode);
    EXPECT_EQ(choose(ChooserKind::Folder), picked("/from/zenity"));
    if (c.mode != nullptr) {
      // The recorded title proves that the request reached the portal first and that zenity was
      // the second choice.
      EXPECT_NE(record().find("title="), std::string::npos) << "the portal was not asked";
    }

    // The same fault again with no program left: the failure must now end in the error text.
    ASSERT_TRUE(remove_file(bin / "zenity"));
    if (c.mode != nullptr) start_portal(c.mode);
    EXPECT_EQ(choose(ChooserKind::Zip), NO_CHOOSER);
    stop_portal();
  }
}

TEST_F(PortalChooser, NoSessionBusFallsBackToTheChooserPrograms) {
  write_fake(bin.path(), "zenity", "/from/zenity\n", 0);
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* bus_address :
       {static_cast<const char*>(nullptr), "unix:path=/nonexistent/bus", "nonsense"}) {
    SCOPED_TRACE(bus_address == nullptr ? "unset" : bus_address);
    ScopedEnv unset("DBUS_SESSION_BUS_ADDRESS", bus_address);
    EXPECT_EQ(choose(ChooserKind::Folder), picked("/from/zenity"));
  }
}

TEST_F(PortalChooser, AnUnansweredRequestDoesNotHoldTheFrameAndIsClosedWhenDropped) {
  start_portal("silent");
  std::optional<ChooserSession> session = ChooserSession::open(ChooserKind::Folder);
  for (const test::Deadline limit;
       record().find("handle_token=") == std::string::npos && !limit.passed();) {
    ASSERT_FALSE(session->poll().has_value());
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(record().find("handle_token="), std::string::npos) << "the portal was not asked";
  // A poll that waited for the answer, even briefly, would make these take seconds.
  const auto before = std::chrono::steady_clock::now();
  // Twenty polls within 2 s leave under 100 ms for each on average, generous for a slow machine
  // yet too short for real waiting.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(session->poll().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "polling waited for the answer";

  // Dropping the session is the only thing that ends this request, as the silent portal never
  // answers it.
  session.reset();
  for (const test::Deadline limit;
       record().find("closed=") == std::string::npos && !limit.passed();)
    std::this_thread::sleep_for(10ms);
  // The record must hold a request's object path; its end varies, so only the fixed start is
  // compared.
  EXPECT_NE(record().find("closed=/org/freedesktop/portal/desktop/request/"), std::string::npos)
      << record();
}

} // namespace
} // namespace vhm
