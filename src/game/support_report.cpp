#include "game/support_report.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"

namespace vhm {

namespace {

// How much of each log the report quotes: its last lines, each cut at a length that no
// message of the launcher or the emulator reaches.
constexpr std::size_t EMULATOR_LOG_LINES = 25;
constexpr std::size_t UPDATE_LOG_LINES = 10;
constexpr std::size_t LOG_LINE_BYTES = 300;
// Enough of a log's end for that many lines, and of its start for the bridge's own lines.
constexpr std::size_t LOG_READ_BYTES = 32 << 10;
// The bridge opens its lines with this; its first line names the emulator it started.
constexpr std::string_view BRIDGE_PREFIX = "dosbox bridge: ";
constexpr std::string_view NONE_FOUND_PREFIX = "No DOS emulator found";
// The configuration files of the DOS side are a few lines long.
constexpr std::size_t CONFIG_READ_BYTES = 1 << 20;
// Shorter values of GAME.CFG are its one-letter choices; none of them is private.
constexpr std::size_t SECRET_MIN_BYTES = 3;

bool is_word_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z') || c == '_' || byte >= 0x80;
}
// A byte that continues a file name: where one follows a home folder's path, the path
// names another folder ("/home/ann" in "/home/anna").
bool is_name_byte(char c) { return is_word_byte(c) || c == '.' || c == '-'; }

// Replaces each whole occurrence of what (one not inside a longer word, as joined tells)
// by with.
std::string replace_whole(std::string_view text, std::string_view what, std::string_view with,
                          bool (*joined)(char)) {
  if (what.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    if (at < from) continue;
    const std::size_t end = at + what.size();
    const bool alone_before = at == 0 || !joined(text[at - 1]) || !joined(what.front());
    const bool alone_after = end == text.size() || !joined(text[end]) || !joined(what.back());
    if (!alone_before || !alone_after) continue;
    out.append(text.substr(from, at - from));
    out.append(with);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

std::string utc_time(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  char text[32] = "";
  if (::gmtime_r(&seconds, &parts) != nullptr)
    (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// A line of a log as the report quotes it: control characters as "?", cut when very long.
std::string log_line(std::string_view line) {
  std::string out(line.substr(0, LOG_LINE_BYTES));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (line.size() > LOG_LINE_BYTES) out += "...";
  return out;
}

// The lines of a log's start in which the bridge said what it started and what it passed
// over: the first line, whatever it says, and the bridge's lines right after it.
std::vector<std::string> bridge_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (!found.empty() && !line.starts_with(BRIDGE_PREFIX)) break;
    found.push_back(line);
  }
  return found;
}

// The last count lines of the log, and when it was last written; a line saying why there
// are none.
void log_end(std::string& report, const fs::path& log, std::string_view name, std::size_t count,
             const PrivateNames& hidden, const std::vector<std::string>& secrets) {
  const auto bytes = read_file_tail(log, LOG_READ_BYTES);
  if (!bytes) {
    report += fill("\n{}: none ({})\n", {name, bytes.error()});
    return;
  }
  std::vector<std::string> lines = text_lines(*bytes);
  std::error_code error;
  const auto written = fs::last_write_time(log, error);
  const std::string when = error ? std::string("time unknown")
                                 : "written " + utc_time(std::chrono::file_clock::to_sys(written));
  if (lines.empty()) {
    report += fill("\n{}: empty ({})\n", {name, when});
    return;
  }
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  report +=
      fill("\n{}, its last {} lines ({}):\n", {name, std::to_string(lines.size() - first), when});
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string line = log_line(lines[i]);
    for (const std::string& secret : secrets)
      line = replace_whole(line, secret, "<hidden>", is_word_byte);
    report += "  " + hide_private_names(line, hidden) + "\n";
  }
}

// What GAME.CFG and VHM.CFG hold that may be private (the game account and its password,
// whatever the Hall program keeps): every line of GAME.CFG but the launcher's own folder
// line and the short choices, and every value of VHM.CFG but those the launcher writes.
std::vector<std::string> config_secrets(const fs::path& game_folder) {
  std::vector<std::string> secrets;
  const auto keep = [&secrets](std::string_view value) {
    value = trim_white_space(value);
    if (value.size() >= SECRET_MIN_BYTES && value != "2.22" && value != "X:\\VHM\\")
      secrets.emplace_back(value);
  };
  if (const auto game_cfg = read_file_within(game_folder / "GAME.CFG", CONFIG_READ_BYTES))
    for (const std::string& line : text_lines(*game_cfg)) keep(line);
  if (const auto vhm_cfg = read_file_within(game_folder / "VHM.CFG", CONFIG_READ_BYTES))
    for (const std::string& line : text_lines(*vhm_cfg)) {
      const auto equals = line.find('=');
      const std::string key =
          upper_case(trim_white_space(std::string_view(line).substr(0, equals)));
      if (equals == std::string::npos || key == "PORT" || key == "CONNECT" || key == "PHONE" ||
          key == "SPEED")
        continue;
      keep(std::string_view(line).substr(equals + 1));
    }
  // The longest first, so that one inside another is hidden whole.
  std::ranges::sort(secrets, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return secrets;
}

std::string kept_copy_state(const fs::path& data_dir, std::span<const KnownGameFile> table) {
  if (path_absent(DataFolder(data_dir).kept_copy())) return "none kept yet";
  const auto kept = read_kept_copy(data_dir, table);
  if (!kept) return kept.error();
  return fill("kept, its {} files checked again and whole", {std::to_string(kept->size())});
}

std::string session_line(const WindowReport& window) {
  std::string line = window.video_driver == "wayland" ? "Wayland window"
                     : window.video_driver == "x11"   ? "X11 window"
                     : window.video_driver.empty()    ? std::string("no window")
                                                      : window.video_driver + " window";
  for (const char* name : {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
    line += fill("; {} {}", {name, env_var(name).value_or("not set")});
  if (window.video_driver == "x11" && !env_var("WAYLAND_DISPLAY").value_or("").empty())
    line += "; through Xwayland (WAYLAND_DISPLAY is set)";
  return line;
}

std::string emulator_line(const Result<EmulatorLocation>& emulator) {
  if (!emulator) return "none: " + emulator.error();
  if (env_var("VHM_DOSBOX")) return "VHM_DOSBOX names " + emulator->executable.string();
  return "the launcher's own bridge, " + emulator->executable.string();
}

std::string staging_line(const std::vector<std::string>& started) {
  if (started.empty()) return "not known: no game has started yet";
  const std::string& first = started.front();
  if (const auto release = staging_release_started(first)) return *release;
  if (first.starts_with(std::string(BRIDGE_PREFIX) + "starting the carried DOSBox"))
    return "none: the carried DOSBox 0.74 ran last";
  if (first.starts_with(std::string(BRIDGE_PREFIX) + "starting DOSBox Staging"))
    return "not named in dosbox.log";
  if (first.starts_with(NONE_FOUND_PREFIX)) return "none found";
  return "not known: dosbox.log does not begin with the bridge's line";
}

} // namespace

PrivateNames private_names() {
  PrivateNames names;
  const auto add_home = [&names](const std::string& home) {
    if (home.empty()) return;
    names.home_folders.push_back(home);
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(home, error);
    if (!error) names.home_folders.push_back(resolved.string());
  };
  const auto add_user = [&names](const std::string& user) {
    if (!user.empty()) names.user_names.push_back(user);
  };
  add_home(env_var("HOME").value_or(""));
  add_user(env_var("USER").value_or(""));
  add_user(env_var("LOGNAME").value_or(""));
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    if (found->pw_dir != nullptr) add_home(found->pw_dir);
    if (found->pw_name != nullptr) add_user(found->pw_name);
  }
  return names;
}

std::string hide_private_names(std::string_view text, const PrivateNames& names) {
  std::vector<std::string> homes;
  for (std::string home : names.home_folders) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // The root folder as a home would turn every path into "~".
    if (home.size() > 1 && home.front() == '/') homes.push_back(std::move(home));
  }
  // The longest first: a home inside another one (a link's target) is then not cut short.
  std::ranges::sort(homes, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& home : homes) out = replace_whole(out, home, "~", is_name_byte);
  for (const std::string& user : names.user_names)
    out = replace_whole(out, user, "<user>", is_word_byte);
  return out;
}

std::optional<std::string> staging_release_started(std::string_view first_line) {
  const std::string start = std::string(BRIDGE_PREFIX) + "starting DOSBox Staging";
  if (!first_line.starts_with(start)) return std::nullopt;
  constexpr std::string_view VERSION = "version ";
  const std::size_t at = first_line.find(VERSION);
  if (at == std::string_view::npos) return std::nullopt;
  // The Flatpak's release is quoted as `flatpak info` gave it: "0.82.2".
  std::string_view rest = first_line.substr(at + VERSION.size());
  if (rest.starts_with('"')) rest.remove_prefix(1);
  const std::string_view release = rest.substr(0, rest.find_first_of(" ;)\""));
  if (release.empty()) return std::nullopt;
  return std::string(release);
}

std::string support_report(const ReportInput& input) {
  const DataFolder data(input.game.data_dir);
  const Settings& settings = input.game.settings;
  const std::vector<std::string> secrets = config_secrets(data.game());

  const auto log_start = read_file_capped(data.emulator_log(), LOG_READ_BYTES);
  std::vector<std::string> started;
  if (log_start) started = bridge_lines(text_lines(*log_start));

  const auto system = file_system_name(data.root());
  std::string report = "Vardenholm Relumen, a report for support\n";
  report += "Made: " + utc_time(std::chrono::system_clock::now()) + "\n";
  report += fill("Launcher: {} ({}), Hall program {}\n",
                 {LAUNCHER_VERSION, PLATFORM,
                  settings.dos_version.empty() ? "not placed yet" : settings.dos_version});
  report += "Session: " + session_line(input.window) + "\n";
  report += "Screen scale: " + input.window.screen_scale + "\n";
  report += fill("OpenGL: {}; {}\n", {input.window.gl_renderer, input.window.gl_version});
  report +=
      fill("Data folder: {} ({})\n",
           {data.root().string(), system ? *system : "file system not known: " + system.error()});
  report += "Game copy: " + kept_copy_state(input.game.data_dir, input.table) + "\n";
  report += fill("Picture: {}, full screen {}\n",
                 {picture_name(settings.picture), settings.fullscreen ? "on" : "off"});
  report += "Server: " + input.server_line.value_or("not checked yet") + "\n";
  report += "Emulator: " + emulator_line(input.game.emulator) + "\n";
  report += "DOSBox Staging release: " + staging_line(started) + "\n";
  if (!started.empty()) {
    report += "The emulator started last, as dosbox.log begins:\n";
    for (const std::string& line : started) {
      std::string shown = log_line(line);
      for (const std::string& secret : secrets)
        shown = replace_whole(shown, secret, "<hidden>", is_word_byte);
      report += "  " + shown + "\n";
    }
  }
  // The report is shown whole, so what it quotes from the logs is hidden as it is added.
  std::string text = hide_private_names(report, input.hidden);
  log_end(text, data.emulator_log(), "dosbox.log", EMULATOR_LOG_LINES, input.hidden, secrets);
  log_end(text, data.update_log(), "update.log", UPDATE_LOG_LINES, input.hidden, secrets);
  return lossy_utf8(text);
}

} // namespace vhm
