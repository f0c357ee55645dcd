// Installation into the home folder, the menu entry and removal, with real files in
// temporary homes.

#include "main/home.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <span>
#include <thread>

#include "core/data_dir.hpp"
#include "main/child_process.hpp"
#include "main/operations.hpp"
#include "platform/os.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using test::ScopedEnv;
using test::TempDir;

mode_t file_mode(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A modification time far in the past, so that a rewrite shows even on coarse clocks.
constexpr time_t OLD_TIME = 1'000'000'000;

void make_old(const fs::path& path) {
  const timespec times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

time_t modified_at(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtim.tv_sec;
}

std::string exec_line(const std::string& entry) {
  const auto start = entry.find("\nExec=");
  if (start == std::string::npos) return {};
  const auto end = entry.find('\n', start + 1);
  return entry.substr(start + 1, end - start - 1);
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A home folder of its own for every test, and no stray variables from the machine.
class HomeTest : public ::testing::Test {
protected:
  TempDir temp;
  fs::path home = temp / "home";
  ScopedEnv home_env{"HOME", home.c_str()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", nullptr};
  ScopedEnv data_env{"VHM_DATA", nullptr};
  fs::path data_dir = temp / "data/VHM Relumen";
  fs::path entry = home / ".local/share/applications/vhm-relumen.desktop";
  fs::path icon = home / ".local/share/icons/hicolor/256x256/apps/vhm-relumen.png";
};

// ---------------------------------------------------------------------------------------
// Paths and the desktop entry

TEST_F(HomeTest, MenuPathsFollowTheDataHome) {
  EXPECT_EQ(menu_entry_path(), entry);
  EXPECT_EQ(menu_icon_path(), icon);
  ScopedEnv xdg("XDG_DATA_HOME", "/xdg/share");
  EXPECT_EQ(menu_entry_path(), fs::path("/xdg/share/applications/vhm-relumen.desktop"));
  EXPECT_EQ(menu_icon_path(), fs::path("/xdg/share/icons/hicolor/256x256/apps/vhm-relumen.png"));
}

TEST(DesktopEntry, HasExactlyTheNineLines) {
  EXPECT_EQ(desktop_entry_text("/home/ann/.local/share/VHM Relumen"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vardenholm Relumen\n"
            "Comment=The 1991 online Q&R game, back on line\n"
            "Exec=\"/home/ann/.local/share/VHM Relumen/vhm-relumen\" %f\n"
            "Icon=vhm-relumen\n"
            "StartupWMClass=vhm-relumen\n"
            "Terminal=false\n"
            "Categories=Game;RolePlaying;\n");
}

// The desktop finds the menu entry of a window by its class on X11 and its application id on
// Wayland: both must be the entry's name, which is also its StartupWMClass.
TEST_F(HomeTest, TheWindowsClassAndApplicationIdAreTheMenuEntrysName) {
  const auto text = desktop_entry_text("/home/ann/.local/share/VHM Relumen");
  ASSERT_TRUE(text);
  const auto at = text->find("\nStartupWMClass=");
  ASSERT_NE(at, std::string::npos) << *text;
  const std::string startup_class = text->substr(at + 16, text->find('\n', at + 1) - (at + 16));
  ASSERT_TRUE(menu_entry_path());
  const std::string entry_name = menu_entry_path()->filename().string();
  std::vector<std::string> variables;
  for (const auto& [name, value] : WINDOW_CLASS_VARIABLES) {
    variables.emplace_back(name);
    EXPECT_EQ(std::string(value) + ".desktop", entry_name) << name;
    EXPECT_EQ(value, startup_class) << name;
  }
  EXPECT_EQ(variables,
            (std::vector<std::string>{"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"}));
}

TEST(DesktopEntry, QuotesTheProgramPath) {
  struct Case {
    std::string data_dir;
    std::string exec;
  };
  // The quoting puts a backslash before a quotation mark, dollar sign, backtick and
  // backslash; the value's own escaping then doubles every backslash.
  const Case cases[] = {
      {"/d/a \"b\"", R"(Exec="/d/a \\"b\\"/vhm-relumen" %f)"},
      {"/d/$HOME", R"(Exec="/d/\\$HOME/vhm-relumen" %f)"},
      {"/d/back\\slash", R"(Exec="/d/back\\\\slash/vhm-relumen" %f)"},
      {"/d/`id`", R"(Exec="/d/\\`id\\`/vhm-relumen" %f)"},
      {"/d/caf\xC3\xA9", "Exec=\"/d/caf\xC3\xA9/vhm-relumen\" %f"},
      // The path as given: neither made absolute nor resolved.
      {"rel/../x", R"(Exec="rel/../x/vhm-relumen" %f)"},
      {"", R"(Exec="vhm-relumen" %f)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exec_line(desktop_entry_text(c.data_dir).value_or("")), c.exec) << c.data_dir;
}

// The Exec value read as the desktop entry specification has it: the value's escapes
// first (\s, \n, \t, \r, \\), then the arguments split at blanks outside quotation marks,
// where a backslash takes the next quotation mark, backtick, dollar sign or backslash as
// it is; "%%" is a percent sign and a field code drops out when no file is given.
std::vector<std::string> exec_arguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    const char next = value[++i];
    const std::string_view from = "sntr\\";
    const std::string_view to = " \n\t\r\\";
    const auto at = from.find(next);
    if (at == std::string_view::npos) {
      unescaped += '\\';
      unescaped += next;
    } else {
      unescaped += to[at];
    }
  }
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size() &&
          std::string_view("\"`$\\").find(unescaped[i + 1]) != std::string_view::npos)
        arg += unescaped[++i];
      else if (c == '"')
        quoted = false;
      else
        arg += c;
    } else if (c == ' ') {
      if (in_arg) args.push_back(std::exchange(arg, ""));
      in_arg = false;
    } else {
      in_arg = true;
      if (c == '"')
        quoted = true;
      else
        arg += c;
    }
  }
  if (in_arg) args.push_back(arg);
  std::vector<std::string> result;
  for (auto& each : args) {
    if (each == "%f") continue;
    std::string plain;
    for (std::size_t i = 0; i < each.size(); ++i) {
      plain += each[i];
      if (each[i] == '%' && i + 1 < each.size() && each[i + 1] == '%') ++i;
    }
    result.push_back(plain);
  }
  return result;
}

// Any name Linux allows for the data folder: the entry stays valid and its Exec, read as
// the desktop reads it, starts the installed launcher: by its own path where the entry can
// hold that exactly (a percent sign only through env, as GLib looks the first word up
// before it reads field codes) and through a link of a plain name where it cannot.
TEST_F(HomeTest, AnyDataDirNameGivesAValidEntryThatStartsTheLauncher) {
  const fs::path link = home / ".local/share/vhm-relumen";
  enum class Way { Itself, ThroughEnv, ThroughLink };
  struct Case {
    std::string name;
    Way way;
  };
  const Case cases[] = {
      {"spaces in the name", Way::Itself},
      {"a \"quoted\" name", Way::Itself},
      {"back\\slash $HOME `id`", Way::Itself},
      {"100% sure", Way::ThroughEnv},
      {"%f %% %", Way::ThroughEnv},
      {"caf\xC3\xA9", Way::Itself},
      {"line\nbreak", Way::Itself},
      {"tab\there\rand there", Way::Itself},
      {"bell\a", Way::ThroughLink},
      {"caf\xE9 latin-1", Way::ThroughLink},
  };
  for (const auto& c : cases) {
    const fs::path odd = temp / "data" / c.name;
    ASSERT_TRUE(install_into_home(odd)) << c.name;
    const auto text = read_file(entry);
    ASSERT_TRUE(text) << c.name;
    const std::string exec = exec_line(*text);
    ASSERT_TRUE(exec.starts_with("Exec=")) << c.name;
    auto args = exec_arguments(exec.substr(5));
    if (c.way == Way::ThroughEnv) {
      ASSERT_FALSE(args.empty()) << c.name;
      EXPECT_EQ(args[0], "env") << c.name;
      args.erase(args.begin());
    }
    ASSERT_EQ(args.size(), 1u) << c.name << ": " << exec;
    EXPECT_EQ(fs::path(args[0]), c.way == Way::ThroughLink ? link : odd / "vhm-relumen") << c.name;
    EXPECT_EQ(resolve_path(args[0]), resolve_path(odd / "vhm-relumen")) << c.name;

    const fs::path report = temp / "validate.txt";
    const UniqueFd out(::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(out.valid());
    auto validate = spawn_process({.program = "desktop-file-validate",
                                   .args = {entry.string()},
                                   .out = Stdio::file(out.get()),
                                   .err = Stdio::file(out.get())});
    ASSERT_TRUE(validate) << validate.error();
    const auto validated = test::wait_with_limit(*validate, std::chrono::seconds(30));
    ASSERT_TRUE(validated) << c.name;
    EXPECT_EQ(*validated, 0) << c.name << ": " << read_file(report).value_or("");
    EXPECT_EQ(read_file(report), "") << c.name;

    // The installed launcher is this test program: it runs and lists its tests.
    auto run = spawn_process({.program = args[0],
                              .args = {"--gtest_list_tests", "--gtest_filter=HomeTest.Any*"},
                              .out = Stdio::file(out.get()),
                              .err = Stdio::file(out.get())});
    ASSERT_TRUE(run) << c.name << ": " << run.error();
    const auto ran = test::wait_with_limit(*run, std::chrono::seconds(30));
    ASSERT_TRUE(ran) << c.name;
    EXPECT_EQ(*ran, 0) << c.name;
    EXPECT_NE(read_file(report).value_or("").find("AnyDataDirName"), std::string::npos) << c.name;
  }
}

// GLib, which most desktops start menu entries with, reads the unusual paths as the
// launcher wrote them: "gio launch" starts the installed launcher (here a script that
// records its own path) by the entry alone.
TEST_F(HomeTest, GLibStartsTheEntryOfAnUnusualPath) {
  for (const std::string name : {"100% sure", "line\nbreak", "tab\there", "caf\xE9 latin-1"}) {
    const fs::path odd = temp / "data" / name;
    const fs::path record = temp / "started.txt";
    (void)remove_file(record);
    ASSERT_TRUE(install_into_home(odd)) << name;
    ASSERT_TRUE(write_file(odd / "vhm-relumen",
                           "#!/bin/sh\nprintf %s \"$0\" > '" + record.string() + "'\n", 0755));
    auto gio = spawn_process({.program = "gio", .args = {"launch", entry.string()}});
    ASSERT_TRUE(gio) << gio.error();
    const auto launched = test::wait_with_limit(*gio, std::chrono::seconds(30));
    ASSERT_TRUE(launched) << name;
    EXPECT_EQ(*launched, 0) << name;
    // The launched program runs on its own: its record is waited for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!is_file(record) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(is_file(record)) << name << ": the entry started nothing";
    const auto started = read_file(record).value_or("");
    EXPECT_EQ(resolve_path(started), resolve_path(odd / "vhm-relumen")) << name;
  }
}

// The link belongs to the launcher: removal takes it, and it is made again, not stacked,
// when the launcher's path changes; a file of the player's at that name is not removed.
TEST_F(HomeTest, TheMenuLinkIsRemovedWithTheLauncher) {
  const fs::path link = home / ".local/share/vhm-relumen";
  const fs::path first = temp / "data" /
                         "first\xE9"
                         "folder";
  const fs::path second = temp / "data" /
                          "second\xE9"
                          "folder";
  ASSERT_TRUE(install_into_home(first));
  EXPECT_EQ(fs::read_symlink(link), first / "vhm-relumen");
  ASSERT_TRUE(install_into_home(second));
  EXPECT_EQ(fs::read_symlink(link), second / "vhm-relumen");
  EXPECT_TRUE(path_absent(home / ".local/share/vhm-relumen.new"));

  LauncherApp app;
  app.data_dir = first;
  remove_everything(app);
  EXPECT_TRUE(fs::is_symlink(link)) << "the link of another data folder stays";
  app.data_dir = second;
  remove_everything(app);
  EXPECT_TRUE(path_absent(link));
  EXPECT_TRUE(path_absent(entry));
}

// When even the data home cannot be named in an entry, no entry is written: one that names
// a file that is not there would be worse. The failure says where the launcher is.
TEST_F(HomeTest, NoEntryWhenNeitherTheLauncherNorItsLinkCanBeNamed) {
  const fs::path odd_home = temp / "share\xE9here";
  ScopedEnv xdg("XDG_DATA_HOME", odd_home.c_str());
  const fs::path odd = temp / "data" / "bell\a";
  EXPECT_EQ(install_into_home(odd),
            std::unexpected("a menu entry can't hold the name of " + odd.string() +
                            ". Start the launcher from " + (odd / "vhm-relumen").string() + "."));
  EXPECT_TRUE(path_absent(odd_home / "applications/vhm-relumen.desktop"));
  EXPECT_TRUE(is_file(odd / "vhm-relumen")) << "the launcher is still installed";
}

// A home whose path holds a percent sign or a line break still gets a working entry for
// the data folder in it; one with a byte that is not UTF-8 gets none, and the failure
// names the installed launcher from the home on.
TEST_F(HomeTest, OddHomesGetAnEntryWhereOneCanHoldThem) {
  const struct {
    std::string home;
    bool entry;
  } cases[] = {{"100% home", true}, {"line\nhome", true}, {"caf\xE9 home", false}};
  for (const auto& c : cases) {
    const fs::path odd_home = temp / c.home;
    ScopedEnv home_here("HOME", odd_home.c_str());
    const fs::path data = odd_home / ".local/share/VHM Relumen";
    const fs::path odd_entry = odd_home / ".local/share/applications/vhm-relumen.desktop";
    const auto installed = install_into_home(data);
    EXPECT_TRUE(is_file(data / "vhm-relumen")) << c.home;
    if (c.entry) {
      ASSERT_TRUE(installed) << c.home << ": " << installed.error();
      const auto args = exec_arguments(exec_line(read_file(odd_entry).value_or("")).substr(5));
      ASSERT_FALSE(args.empty()) << c.home;
      EXPECT_EQ(fs::path(args.back()), data / "vhm-relumen") << c.home;
      continue;
    }
    ASSERT_FALSE(installed) << c.home;
    EXPECT_EQ(installed.error(), "a menu entry can't hold the name of ~/.local/share/VHM "
                                 "Relumen. Start the launcher from ~/.local/share/VHM "
                                 "Relumen/vhm-relumen.");
    EXPECT_TRUE(path_absent(odd_entry)) << c.home;
  }
}

// ---------------------------------------------------------------------------------------
// install_into_home

TEST_F(HomeTest, FirstStartFromAnotherFolderInstallsEverything) {
  // Leftovers of an earlier start: an older installed copy and an interrupted copy.
  ASSERT_TRUE(create_dirs(data_dir));
  ASSERT_TRUE(write_file(data_dir / "vhm-relumen", "old launcher"));
  ASSERT_TRUE(write_file(data_dir / "vhm-relumen.new", "half a launcher"));

  EXPECT_TRUE(install_into_home(data_dir));

  const auto running = read_file(*current_exe());
  ASSERT_TRUE(running);
  EXPECT_EQ(read_file(data_dir / "vhm-relumen"), *running);
  EXPECT_EQ(file_mode(data_dir / "vhm-relumen"), 0755);
  EXPECT_TRUE(path_absent(data_dir / "vhm-relumen.new"));

  EXPECT_EQ(read_file(entry), desktop_entry_text(data_dir));
  const auto png = read_file(icon);
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(*png, 16), 256u);
  EXPECT_EQ(big_endian(*png, 20), 256u);
  EXPECT_EQ(png->at(24), 8) << "bits per channel";
  EXPECT_EQ(png->at(25), 6) << "colour type RGBA";
  EXPECT_EQ(*png, read_file(fs::path(VHM_SOURCE_DIR) / "assets/icon-256.png"))
      << "written unchanged";
}

TEST_F(HomeTest, StartFromTheInstalledCopyCopiesNothingAndRewritesNothing) {
  // The installed path resolves to this very program.
  ASSERT_TRUE(create_dirs(data_dir));
  fs::create_symlink(*current_exe(), data_dir / "vhm-relumen");
  ASSERT_TRUE(create_dirs(entry.parent_path()));
  ASSERT_TRUE(write_file(entry, desktop_entry_text(data_dir).value()));
  ASSERT_TRUE(install_into_home(data_dir));
  make_old(entry);
  make_old(icon);

  EXPECT_TRUE(install_into_home(data_dir));

  EXPECT_TRUE(fs::is_symlink(data_dir / "vhm-relumen")) << "the installed copy was replaced";
  EXPECT_TRUE(path_absent(data_dir / "vhm-relumen.new"));
  EXPECT_EQ(modified_at(entry), OLD_TIME);
  EXPECT_EQ(modified_at(icon), OLD_TIME);
}

TEST_F(HomeTest, HandEditedEntryIsOverwritten) {
  ASSERT_TRUE(install_into_home(data_dir));
  std::ofstream(entry, std::ios::app) << "Name[de]=Vardenholm Relumen\n";
  ASSERT_NE(read_file(entry), desktop_entry_text(data_dir));

  EXPECT_TRUE(install_into_home(data_dir));
  EXPECT_EQ(read_file(entry), desktop_entry_text(data_dir));
}

TEST_F(HomeTest, UnusualDataDirNameIsQuotedAndTheEntryIsValid) {
  const fs::path odd = temp / "data/A \"B\" $C";
  ASSERT_TRUE(install_into_home(odd));
  EXPECT_TRUE(is_file(odd / "vhm-relumen"));

  const auto text = read_file(entry);
  ASSERT_TRUE(text);
  EXPECT_EQ(exec_line(*text),
            "Exec=\"" + temp.path().string() + R"(/data/A \\"B\\" \\$C/vhm-relumen" %f)");

  // The desktop's own checker must accept the entry.
  const fs::path report = temp / "validate.txt";
  const auto out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  auto child = spawn_process({.program = "desktop-file-validate",
                              .args = {entry.string()},
                              .out = Stdio::file(out),
                              .err = Stdio::file(out)});
  ::close(out);
  ASSERT_TRUE(child) << child.error();
  const auto status = test::wait_with_limit(*child, std::chrono::seconds(30));
  ASSERT_TRUE(status) << "desktop-file-validate did not finish";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(report).value_or("");
  EXPECT_EQ(read_file(report), "") << "warnings or hints about the entry";
}

// The desktop starts the menu entry from a folder of its own choosing.
TEST_F(HomeTest, RelativeOrEmptyDataDirGivesAnExecLineThatWorksFromAnywhere) {
  const fs::path working = temp / "working";
  ASSERT_TRUE(create_dirs(working));
  const auto real = resolve_path(working);
  ASSERT_TRUE(real);
  for (const char* chosen : {"", "relative"}) {
    ScopedEnv data("VHM_DATA", chosen);
    const auto report = test::run_in_child([&]() -> std::string {
      if (::chdir(working.c_str()) != 0) return "chdir: " + last_os_error();
      return exec_line(desktop_entry_text(choose_data_dir()).value_or(""));
    });
    ASSERT_TRUE(report.finished) << report.text;
    const fs::path program =
        std::string(chosen).empty() ? *real / "vhm-relumen" : *real / chosen / "vhm-relumen";
    EXPECT_EQ(report.text, "Exec=\"" + program.string() + "\" %f") << chosen;
  }
}

TEST_F(HomeTest, CopiesEvenWhenOnlyTheInstalledCopyIsMissing) {
  // The installed path does not resolve, the running program does: they differ.
  ASSERT_TRUE(install_into_home(data_dir));
  ASSERT_TRUE(remove_file(data_dir / "vhm-relumen"));
  EXPECT_TRUE(install_into_home(data_dir));
  EXPECT_TRUE(is_file(data_dir / "vhm-relumen"));
}

TEST_F(HomeTest, DataDirUnderAFileIsTheSystemError) {
  ASSERT_TRUE(write_file(temp / "data", "a file where a folder should be"));
  const auto installed = install_into_home(data_dir);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find(" (os error "), std::string::npos) << installed.error();
  EXPECT_TRUE(path_absent(entry)) << "the menu entry is written only after the copy";
}

// Switches this (forked) process to a user id that has no account and clears the home
// variables, so that there is no data home at all. Empty on success, else why not.
std::string become_homeless(const fs::path& temp) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  uid_t unused = 0;
  for (uid_t id = 47000; id < 48000 && unused == 0; ++id)
    if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) unused = id;
  if (unused == 0) return "no free user id";
  if (::geteuid() == 0) {
    // The new user must reach the temporary folder and create the data folder in it.
    if (::chmod(temp.c_str(), 0777) != 0) return "chmod: " + last_os_error();
    if (::setgroups(0, nullptr) != 0 || ::setresgid(unused, unused, unused) != 0 ||
        ::setresuid(unused, unused, unused) != 0)
      return "cannot change the user id: " + last_os_error();
  } else {
    const uid_t outer_uid = ::getuid();
    const gid_t outer_gid = ::getgid();
    if (::unshare(CLONE_NEWUSER) != 0) return "no user namespace: " + last_os_error();
    const auto map = [](const char* file, const std::string& text) {
      return write_file(file, text).has_value();
    };
    if (!map("/proc/self/setgroups", "deny") ||
        !map("/proc/self/uid_map",
             std::to_string(unused) + " " + std::to_string(outer_uid) + " 1") ||
        !map("/proc/self/gid_map", std::to_string(unused) + " " + std::to_string(outer_gid) + " 1"))
      return "cannot map the user id";
  }
  if (::getpwuid(::getuid()) != nullptr) return "the user id still has an account";
  return {};
}

TEST_F(HomeTest, NoHomeAtAllStillCopiesButWritesNoEntry) {
  const fs::path wanted = temp / "data" / "VHM Relumen";
  ScopedEnv data("VHM_DATA", wanted.c_str());
  const auto report = test::run_in_child([&]() -> std::string {
    if (auto why = become_homeless(temp.path()); !why.empty()) return "skip: " + why;
    // A clone inside a private (0700) folder keeps the test program out of the new user's
    // reach, and then there is nothing for it to copy.
    if (const auto exe = current_exe(); !exe || ::access(exe->c_str(), R_OK) != 0)
      return "skip: the user id it switched to cannot read the test program (a private "
             "folder above it?): " +
             last_os_error();
    if (data_home()) return "fail: a data home was found";
    const auto installed = install_into_home(choose_data_dir());
    return installed ? "no problem" : installed.error();
  });
  ASSERT_TRUE(report.finished) << report.text;
  if (report.text.starts_with("skip: ")) GTEST_SKIP() << report.text.substr(6);
  EXPECT_EQ(report.text, "No home folder for the menu entry.");
  EXPECT_EQ(file_mode(wanted / "vhm-relumen"), 0755);
  EXPECT_EQ(read_file(wanted / "vhm-relumen"), read_file(*current_exe()));
}

// Makes folder unwritable for this (forked) process. Root ignores permission bits, so
// it gets a read-only bind mount in a mount namespace of its own, which ends with the
// process. Gives the error text that writing there must produce, or "skip: " and why.
std::string make_unwritable(const fs::path& folder) {
  if (::geteuid() != 0) {
    if (::chmod(folder.c_str(), 0555) != 0) return "skip: chmod: " + last_os_error();
    return "Permission denied (os error 13)";
  }
  if (::unshare(CLONE_NEWNS) != 0) return "skip: no mount namespace: " + last_os_error();
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return "skip: no read-only bind mount: " + last_os_error();
  return "Read-only file system (os error 30)";
}

TEST_F(HomeTest, ReadOnlyDataDirNamesTheCopyWithTheSystemError) {
  ASSERT_TRUE(create_dirs(data_dir));
  const auto report = test::run_in_child([&]() -> std::string {
    const std::string system_error = make_unwritable(data_dir);
    if (system_error.starts_with("skip: ")) return system_error;
    const std::string expected = (data_dir / "vhm-relumen").string() + ": " + system_error;
    const auto installed = install_into_home(data_dir);
    if (installed) return "fail: no problem reported";
    return installed.error() == expected ? "ok"
                                         : "fail: " + installed.error() + " instead of " + expected;
  });
  ASSERT_TRUE(report.finished) << report.text;
  if (report.text.starts_with("skip: ")) GTEST_SKIP() << report.text.substr(6);
  EXPECT_EQ(report.text, "ok");
  EXPECT_TRUE(path_absent(data_dir / "vhm-relumen"));
  EXPECT_TRUE(path_absent(entry));
}

// ---------------------------------------------------------------------------------------
// remove_everything

// What the launcher leaves in its data folder, an interrupted install and self-update
// included. A name ending in "/" is a folder with one file in it; each file holds its own
// name. In app and update only names of the launcher's forms are its own.
constexpr const char* LAUNCHER_NAMES[] = {
    "vhm-relumen",        "vhm-relumen.new",  "settings.json",
    "settings.json.new",  "update.log",       "dosbox.log",
    "vhm.conf",           "vhm-staging.conf", "vhm-staging.conf.new",
    "app/0123456789ab/",  "original/",        "game/",
    "update/VHMRelumen/", "vhm-relumen.lock", "settings.json.unreadable",
};

// Things of the player's that may share a data folder named by VHM_DATA.
constexpr const char* PLAYER_NAMES[] = {
    "notes.txt", "settings.json.bak", "Documents/", "games/vardenholm/", ".config/", "VHM.COM",
};

void make_names(const fs::path& folder, std::span<const char* const> names) {
  ASSERT_TRUE(create_dirs(folder));
  for (const std::string name : names) {
    if (name.ends_with('/')) {
      ASSERT_TRUE(create_dirs(folder / name));
      ASSERT_TRUE(write_file(folder / name / "inside", name));
    } else {
      ASSERT_TRUE(write_file(folder / name, name));
    }
  }
}

class RemovalTest : public HomeTest {
protected:
  LauncherApp app;

  void SetUp() override {
    app.data_dir = data_dir;
    app.view = View::ConfirmRemoval;
    make_names(data_dir, LAUNCHER_NAMES);
    ASSERT_TRUE(create_dirs(DataFolder(data_dir).game()));
    ASSERT_TRUE(write_file(DataFolder(data_dir).game() / "GAME.EXE", "MZ"));
    ASSERT_TRUE(create_dirs(data_dir / "app/0123456789ab.77.tmp/dosbox"));
    ASSERT_TRUE(write_file(data_dir / "app/0123456789ab.77.tmp/dosbox/dosbox", "elf"));
  }

  void expect_closed() {
    EXPECT_EQ(app.view, View::Main);
    EXPECT_TRUE(app.close_requested);
    EXPECT_EQ(app.status, "");
    EXPECT_FALSE(app.status_is_error);
  }

  void expect_launcher_names_gone(const fs::path& folder) {
    for (const std::string name : LAUNCHER_NAMES)
      EXPECT_TRUE(path_absent(folder / name.substr(0, name.find('/')))) << name;
  }
};

TEST_F(RemovalTest, RemovesEntryIconAndDataDir) {
  ASSERT_TRUE(install_into_home(data_dir));
  ASSERT_TRUE(is_file(entry) && is_file(icon));

  remove_everything(app);

  expect_closed();
  EXPECT_TRUE(path_absent(data_dir));
  EXPECT_TRUE(path_absent(entry));
  EXPECT_TRUE(path_absent(icon));
  EXPECT_TRUE(is_file(*current_exe())) << "the running program is outside and stays";
}

// VHM_DATA=$HOME: the home folder holds the launcher's parts, the player's own files and
// the menu entry itself.
TEST_F(RemovalTest, ThePlayersOwnFilesStayAndSoDoesTheirFolder) {
  app.data_dir = home;
  make_names(home, LAUNCHER_NAMES);
  make_names(home, PLAYER_NAMES);
  ASSERT_TRUE(install_into_home(home));
  ASSERT_TRUE(is_file(entry) && is_file(icon));

  remove_everything(app);

  expect_closed();
  expect_launcher_names_gone(home);
  for (const std::string name : PLAYER_NAMES) {
    const fs::path kept = name.ends_with('/') ? home / name / "inside" : home / name;
    EXPECT_EQ(read_file(kept).value_or("(gone)"), name);
  }
  EXPECT_TRUE(path_absent(entry));
  EXPECT_TRUE(path_absent(icon));
  EXPECT_TRUE(is_dir(home / ".local/share/applications")) << "folders around the entry stay";
}

TEST_F(RemovalTest, MenuEntryNeverWritten) {
  remove_everything(app);
  expect_closed();
  EXPECT_TRUE(path_absent(data_dir));
}

TEST_F(RemovalTest, UndeletableMenuEntryDoesNotStopTheRemoval) {
  // A folder where the entry should be cannot be unlinked.
  ASSERT_TRUE(create_dirs(entry));
  remove_everything(app);
  expect_closed();
  EXPECT_TRUE(path_absent(data_dir));
  EXPECT_TRUE(is_dir(entry));
}

TEST_F(RemovalTest, LinkInsideIsRemovedAsALink) {
  const fs::path outside = temp / "outside";
  ASSERT_TRUE(create_dirs(outside / "deep"));
  ASSERT_TRUE(write_file(outside / "deep/keep.txt", "keep me"));
  fs::create_directory_symlink(outside, data_dir / "app/fedcba987654");
  ASSERT_TRUE(remove_file(data_dir / "settings.json"));
  fs::create_symlink(outside / "deep/keep.txt", data_dir / "settings.json");
  ASSERT_TRUE(remove_tree(data_dir / "original"));
  fs::create_directory_symlink(outside, data_dir / "original");

  remove_everything(app);

  expect_closed();
  EXPECT_TRUE(path_absent(data_dir));
  EXPECT_EQ(read_file(outside / "deep/keep.txt"), "keep me");
}

// The link is the player's; the launcher's parts behind it go, what else is there stays.
TEST_F(RemovalTest, DataDirThatIsALinkKeepsTheLinkAndThePlayersFiles) {
  const fs::path real = temp / "real";
  make_names(real, LAUNCHER_NAMES);
  ASSERT_TRUE(write_file(real / "notes.txt", "mine"));
  const fs::path link = temp / "linked data";
  fs::create_directory_symlink(real, link);
  app.data_dir = link;

  remove_everything(app);

  expect_closed();
  expect_launcher_names_gone(real);
  EXPECT_EQ(read_file(link / "notes.txt").value_or("(gone)"), "mine");
}

TEST_F(RemovalTest, DataDirAlreadyGoneCountsAsSuccess) {
  app.data_dir = temp / "never made";
  remove_everything(app);
  expect_closed();
}

// An empty data folder path names nothing to remove; it must not look like success, nor
// reach the files of the working folder.
TEST_F(RemovalTest, EmptyDataDirIsAnErrorAndTouchesNothing) {
  ASSERT_TRUE(install_into_home(data_dir));
  const fs::path working = temp / "working";
  make_names(working, LAUNCHER_NAMES);
  const auto report = test::run_in_child([&]() -> std::string {
    if (::chdir(working.c_str()) != 0) return "fail: chdir: " + last_os_error();
    app.data_dir = fs::path();
    remove_everything(app);
    if (app.close_requested) return "fail: the window was asked to close";
    if (!app.status_is_error || app.status.empty()) return "fail: no error shown";
    return "ok";
  });
  ASSERT_TRUE(report.finished) << report.text;
  EXPECT_EQ(report.text, "ok");
  for (const std::string name : LAUNCHER_NAMES)
    EXPECT_FALSE(path_absent(working / name.substr(0, name.find('/')))) << name;
  EXPECT_TRUE(is_file(entry));
  EXPECT_TRUE(is_file(icon));
}

// A removal that stops part way leaves the installed program and its menu entry, so the
// player can start the launcher again and retry.
TEST_F(RemovalTest, UndeletableFileKeepsTheWindowOpenAndTheMenuEntry) {
  ASSERT_TRUE(install_into_home(data_dir));
  const auto installed = read_file(DataFolder(data_dir).program());
  ASSERT_TRUE(installed);
  const fs::path locked = DataFolder(data_dir).game();
  const auto report = test::run_in_child([&]() -> std::string {
    const std::string expected = make_unwritable(locked);
    if (expected.starts_with("skip: ")) return expected;
    app.status = "Ready.";
    remove_everything(app);
    if (app.close_requested) return "fail: the window was asked to close";
    if (app.view != View::Main) return "fail: the confirmation is still shown";
    if (!app.status_is_error) return "fail: not marked as an error";
    return app.status == expected ? "ok" : "fail: " + app.status + " instead of " + expected;
  });
  ASSERT_TRUE(report.finished) << report.text;
  if (report.text.starts_with("skip: ")) GTEST_SKIP() << report.text.substr(6);
  EXPECT_EQ(report.text, "ok");
  // Whatever could go is gone; the locked part stays, and so does the way back in.
  EXPECT_TRUE(is_dir(data_dir));
  EXPECT_TRUE(path_absent(data_dir / "settings.json"));
  EXPECT_TRUE(path_absent(data_dir / "app"));
  EXPECT_EQ(read_file(locked / "GAME.EXE"), "MZ");
  EXPECT_TRUE(read_file(DataFolder(data_dir).program()) == *installed) << "the installed program";
  EXPECT_EQ(file_mode(DataFolder(data_dir).program()), 0755);
  EXPECT_TRUE(is_file(entry));
  EXPECT_TRUE(is_file(icon));
}

} // namespace
} // namespace vhm
