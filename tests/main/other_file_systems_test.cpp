// Data folders on other file systems: FAT and exFAT through FUSE, and a mount that lets no
// program start. The test makes each mount itself, in a mount namespace of its own, so
// nothing of it shows outside the test; where FUSE or mounting is not available it says so
// and skips.

#include <sched.h>
#include <sys/mount.h>
#include <sys/vfs.h>

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/data_dir.hpp"
#include "main/app_state.hpp"
#include "main/home.hpp"
#include "main/operations.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/deadline.hpp"
#include "support/gui_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vhm {
namespace {

using namespace std::chrono_literals;

constexpr long FUSE_SUPER_MAGIC = 0x65735546;

// What the command printed, or why it did not run to a clean end.
Result<std::string> run(const std::vector<std::string>& command) {
  auto finished = VHM_TRY(run_with_limit({.program = command.front(),
                                          .args = {command.begin() + 1, command.end()},
                                          .in = Stdio::null(),
                                          .err = Stdio::null()},
                                         60s, 1 << 16));
  if (finished.status != 0) return std::unexpected(command.front() + " failed");
  return finished.output;
}

// This test process's own mount table: what it mounts stays inside it.
std::optional<std::string> own_mount_table() {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + last_os_error();
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts stay shared: ") + last_os_error();
  return std::nullopt;
}

enum class Fuse { Fat, Exfat };

// A disk image of its own, formatted and mounted through FUSE at a folder; unmounted (and
// its loop device let go) again at the end.
class FuseDisk {
public:
  FuseDisk(const FuseDisk&) = delete;
  FuseDisk& operator=(const FuseDisk&) = delete;
  explicit FuseDisk(const fs::path& at) : at_(at) {}
  ~FuseDisk() {
    if (mounted_) (void)run({"fusermount", "-u", at_.string()});
    if (!loop_.empty()) (void)run({"losetup", "-d", loop_});
  }

  // Mounts the disk; why it could not, for the line that skips the test.
  std::optional<std::string> mount(Fuse kind) {
    if (!is_file("/dev/fuse") && path_absent("/dev/fuse")) return "/dev/fuse is missing";
    const fs::path image = at_.string() + ".img";
    if (!create_dirs(at_) || !write_file(image, "")) return "cannot make " + at_.string();
    std::error_code error;
    fs::resize_file(image, 256u << 20, error);
    if (error) return "cannot size " + image.string();
    if (kind == Fuse::Fat) {
      if (!run({"mkfs.vfat", image.string()})) return "mkfs.vfat (dosfstools) did not run";
      if (!run({"fusefat", "-o", "rw+", image.string(), at_.string()}))
        return "fusefat refused to mount";
    } else {
      if (!run({"mkfs.exfat", image.string()})) return "mkfs.exfat (exfatprogs) did not run";
      // As root, exfat-fuse mounts only a block device.
      const auto loop = run({"losetup", "--find", "--show", image.string()});
      if (!loop || loop->empty()) return "no loop device for the image";
      loop_ = loop->substr(0, loop->find('\n'));
      if (!run({"mount.exfat-fuse", loop_, at_.string()})) return "exfat-fuse refused to mount";
    }
    mounted_ = true;
    // The driver may answer before the kernel shows its mount.
    struct statfs info {};
    (void)test::eventually(
        [&] { return ::statfs(at_.c_str(), &info) == 0 && info.f_type == FUSE_SUPER_MAGIC; }, 30s);
    if (info.f_type != FUSE_SUPER_MAGIC) return "the FUSE mount never showed";
    return std::nullopt;
  }

private:
  fs::path at_;
  std::string loop_;
  bool mounted_ = false;
};

class OtherFileSystems : public test::GuiTest {
protected:
  void SetUp() override {
#ifdef VHM_SANITIZED
    GTEST_SKIP() << "real mounts and whole start-ups: run in the plain build only";
#endif
    if (const auto why = own_mount_table()) GTEST_SKIP() << "mounting is not permitted: " << *why;
  }

  test::TempDir dir;
  test::ScopedEnv home{"HOME", (dir / "home").c_str()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", nullptr};
  test::ScopedEnv data_env{"VHM_DATA", nullptr};
  test::ScopedEnv base{"VHM_UPDATE_BASE", "http://127.0.0.1:9/"};
  test::ScopedEnv dosbox{"VHM_DOSBOX", nullptr};
  test::ScopedEnv files{"VHM_FILES", nullptr};
};

// A data folder on FAT or exFAT: the first start unpacks and installs without a word, the
// next one finds everything whole (it says nothing and replaces nothing: a file put
// beside the payload stays), and a file that really changed is still found and put back.
TEST_F(OtherFileSystems, FatAndExfatHoldAWorkingDataFolder) {
  const std::string back =
      "Some of the launcher's own files were missing or damaged; they are back.";
  for (const auto& [kind, name] : {std::pair{Fuse::Fat, "FAT"}, {Fuse::Exfat, "exFAT"}}) {
    SCOPED_TRACE(name);
    const fs::path at = dir / name;
    FuseDisk disk(at);
    if (const auto why = disk.mount(kind)) GTEST_SKIP() << "FUSE is not available: " << *why;
    const fs::path data = at / "VHM Relumen";

    fs::path emulator;
    {
      const LauncherApp first = create_launcher_app(data, std::nullopt);
      EXPECT_EQ(first.status, "");
      ASSERT_TRUE(first.emulator) << first.emulator.error();
      emulator = first.emulator->executable;
    }
    EXPECT_TRUE(is_executable_file(emulator));
    EXPECT_TRUE(is_executable_file(data / "vhm-relumen"));
    const fs::path beside = emulator.parent_path().parent_path() / "beside.txt";
    ASSERT_TRUE(write_file(beside, "not the payload's"));

    for (int start = 2; start <= 3; ++start) {
      const LauncherApp again = create_launcher_app(data, std::nullopt);
      EXPECT_EQ(again.status, "") << "start " << start;
      EXPECT_TRUE(again.emulator) << "start " << start;
    }
    EXPECT_TRUE(is_file(beside)) << "the payload's folder was unpacked again";

    const auto bytes = read_file(emulator);
    ASSERT_TRUE(bytes);
    std::string changed = *bytes;
    changed[changed.size() / 2] ^= 0x5a;
    // Written anew, as fusefat cannot cut a file short.
    ASSERT_TRUE(remove_file(emulator));
    ASSERT_TRUE(write_file(emulator, changed));
    const LauncherApp damaged = create_launcher_app(data, std::nullopt);
    EXPECT_EQ(damaged.status, back);
    EXPECT_EQ(read_file(emulator), bytes);
  }
}

// A data folder where no program may start: the launcher is not installed there and gets
// no menu entry, and PLAY says which file system stops DOSBox and what the player can do.
TEST_F(OtherFileSystems, ANoexecMountIsNamedAsTheCause) {
  // A space in the mount point, which the mount table writes as an escape.
  const fs::path at = dir / "no exec";
  ASSERT_TRUE(create_dirs(at));
  if (::mount("vhm-noexec", at.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=64m") != 0)
    GTEST_SKIP() << "mounting is not permitted: " << last_os_error();
  const fs::path data = at / "data";
  const std::string advice =
      "The data folder " + data.string() + " is on tmpfs at " + at.string() +
      ", which lets no program start from it (it is mounted noexec). Set VHM_DATA to a folder "
      "on another file system and start the launcher again.";

  LauncherApp app = create_launcher_app(data, std::nullopt);
  EXPECT_EQ(app.status, "Couldn't add the menu entry: " + advice);
  EXPECT_TRUE(app.status_is_error);
  EXPECT_TRUE(path_absent(data / "vhm-relumen"));
  EXPECT_TRUE(path_absent(menu_entry_path().value()));
  ASSERT_TRUE(app.emulator) << app.emulator.error();

  start_emulator(app, EmulatorMode::Play);
  EXPECT_EQ(app.status, "Couldn't start DOSBox: " + advice);
  EXPECT_TRUE(app.status_is_error);
  EXPECT_FALSE(app.game_process);
  (void)::umount2(at.c_str(), MNT_DETACH);
}

} // namespace
} // namespace vhm
