#!/usr/bin/env python3
"""The launcher as a player meets it on a clean Debian 13 desktop that has only the GL
driver and the X11 and Wayland client libraries (tests/portable/make_root.sh makes it).

    portable.py <road folder> <source dir> <artifacts folder> [<sanitize ON/OFF>]

The launcher builds are the road's (tests/road/build_variants.sh): a test release key and
the stand-in game copy's table. Every launcher runs inside the root (tests/portable/enter.sh:
a private mount namespace, chroot, as the root's user "player"); the servers on 127.0.0.1,
the X server and the driver (xdotool, xprop, import) stay outside. The run's folder (the
player's home with its download folder, data folder and the game copy) is bound into the
root at the same path, so paths read the same on both sides and the cached root is never
written. Before the first start, the build under test must need nothing from the system
beyond glibc (tools/release/linking_check.py): the root has a few more libraries than that.
The steps, each with its screenshots in the artifacts folder:

  1. the first start from the download folder: the window opens (its class and title), the
     payload is unpacked, the launcher installs itself and writes the menu entry, the intake
  2. the window's border and the animated Hall picture, by their pixels
  3. the game copy dropped onto the window, then given as the path argument to the
     installed launcher: checked and kept
  4. the start's update check places a Hall release signed with the test key
  5. PLAY starts the carried DOSBox 0.74 (the root has no emulator of its own, nor any
     sound library): the Hall dials the game server on 127.0.0.1 and its greeting reaches
     HALLRUN.LOG, Q ends the game, and the status line shows the farewell

Ends with 77 and says why where the root cannot be entered (not root, no private mount
namespace, no root made).
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
import road  # noqa: E402
from road import RoadFailure, check, read_bytes, wait_for  # noqa: E402

SKIP = 77
# The bridge's first line in dosbox.log when it starts the carried emulator (tools/dosbox_bridge).
CARRIED_STARTED = b"dosbox bridge: starting the carried DOSBox 0.74 "
# What a desktop session's environment holds; nothing of this machine's leaks in.
SESSION_PATH = "/usr/local/bin:/usr/bin:/bin"


def processes_of(program):
    """The ids of the running processes started from that program file (other tests may
    run the same program from folders of their own). A process inside the root shows its
    program under the root's own mount, so only the end of the path is compared."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe").endswith(program):
                found.append(pid)
        except OSError:
            pass  # ended meanwhile, or a kernel thread
    return found


def root_or_skip():
    """The finished root's path, or why the test cannot run here."""
    if os.geteuid() != 0:
        return None, "entering a root with chroot needs root rights"
    if subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                      capture_output=True).returncode != 0:
        return None, "a private mount namespace is refused here"
    root = subprocess.run(["bash", os.path.join(HERE, "make_root.sh"), "--print"], capture_output=True,
                          text=True, check=True).stdout.strip()
    if not os.path.isfile(os.path.join(root, ".vhm-root-complete")):
        return None, f"the clean root {root} is not made (the test portable.root makes it; see why it skipped)"
    return root, None


class Portable(road.Road):
    def __init__(self, road_dir, source_dir, artifacts, root):
        # The run folder is bound into the root's fresh /tmp at the same path.
        tempfile.tempdir = "/tmp"
        super().__init__(road_dir, source_dir, artifacts)
        self.root = root
        with open(os.path.join(root, "etc", "passwd")) as passwd:
            entry = next(line.split(":") for line in passwd if line.startswith("player:"))
        self.player_ids = (int(entry[2]), int(entry[3]))
        self.road_fixture = self.fixture
        self.fixture = os.path.join(self.home, "Downloads", "fixture")

    def launch(self, program, args, name):
        """Starts the program inside the root; the process started is the program itself."""
        self.hand_to_player()
        out = open(os.path.join(self.work, f"{name}.log"), "wb")
        process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "bash", os.path.join(HERE, "enter.sh"), self.root,
             self.work, os.path.dirname(program), program] + args,
            env=self.launch_env(name), stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
            start_new_session=True)
        out.close()
        self.started(name, process)
        return process

    def window_of(self, pid, timeout=30):
        """The window of a launcher started here; a launcher that ends before it shows
        one fails the step with what it printed (the loader's message, for one)."""
        name, process = next((n, p) for n, p in self.launched if p.pid == pid)

        def probe():
            window = next((w for w, p in self.windows() if p == pid), None)
            if window is None and process.poll() is not None:
                text = (read_bytes(os.path.join(self.work, f"{name}.log")) or b"").decode(errors="replace")
                raise RoadFailure(f"the launcher ({name}) ended with {process.returncode} inside the root before "
                                  f"it showed a window; it printed:\n{text.strip()}")
            return window

        window = wait_for(f"a launcher window of process {pid}", probe, timeout)
        # Seen through the process's own root: the marker only the clean root has.
        check(os.path.isfile(f"/proc/{pid}/root/.vhm-root-complete"), f"the launcher ({name}) runs outside the root")
        return window

    def hand_to_player(self):
        """Everything in the run's home belongs to the player, as the files a player
        downloads do."""
        os.chmod(self.work, 0o755)
        for folder, _, files in os.walk(self.home):
            for entry in [folder] + [os.path.join(folder, f) for f in files]:
                os.lchown(entry, *self.player_ids)

    # Steps --------------------------------------------------------------------------

    def prepare(self):
        super().prepare()
        # Debian 13's minbase happens to carry OpenSSL (apt needs it): that the launcher
        # starts there does not show it needs no more than glibc, so that is read here.
        result = road.run(["python3", os.path.join(self.source_dir, "tools", "release", "linking_check.py"), "dynamic",
                           self.old_build], timeout=180)
        check(result.returncode == 0, f"the launcher under test needs more than glibc:\n{result.stdout.strip()}")
        # The stand-in copy where the player has it: in the download folder, inside the root too.
        shutil.copytree(self.road_fixture, self.fixture)
        self.player_env = {
            "HOME": self.home, "USER": "player", "LOGNAME": "player", "PATH": SESSION_PATH, "LANG": "C.UTF-8",
            "DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": road.unreachable_bus(self.work),
            "VHM_UPDATE_BASE": f"http://127.0.0.1:{self.update_server.port}/",
        }
        print(f"   root {self.root}")

    def look(self):
        """2. Class, title, border and the animated Hall picture of the first window."""
        window = str(self.first_window)
        wm_class = self.x("xprop", "-id", window, "WM_CLASS").stdout
        check('"vhm-relumen", "vhm-relumen"' in wm_class, f"WM_CLASS: {wm_class.strip()}")
        title = self.x("xprop", "-id", window, "WM_NAME").stdout
        check('"Vardenholm Relumen"' in title, f"title: {title.strip()}")
        out = os.path.join(self.artifacts, "look")
        os.makedirs(out, exist_ok=True)
        result = self.x("python3", os.path.join(self.source_dir, "tests", "main", "window_look_check.py"), window,
                        out, timeout=120)
        check(result.returncode == 0, f"the window's look:\n{(result.stdout + result.stderr).strip()}")

    def hall_release(self):
        """4. The update check of this start, answered now, places the signed Hall release."""
        before = self.shoot("before-hall-release", self.window).status()[1]
        self.update_server.release_open.set()
        wait_for("the launcher to fetch release/VHM.COM", lambda: self.update_server.served("/release/VHM.COM"), 30)
        wait_for("the new VHM.COM in the game folder",
                 lambda: read_bytes(os.path.join(self.game, "VHM.COM")) == self.new_hall, 20)
        self.status_after(self.window, "hall-release-placed", "green", differs_from=before)
        settings = self.settings()
        check(settings.get("dos_version") == road.NEW_HALL_VERSION, f"dos_version is {settings.get('dos_version')}")
        check(settings.get("installed", {}).get("VHM.COM") == road.md5(self.new_hall),
              "installed[VHM.COM] is not the new file's digest")

    def play_carried(self):
        """5. PLAY runs the carried DOSBox 0.74 inside the root: the Hall dials the game
        server and is greeted, Q leaves, and the status line shows the farewell."""
        before = self.shoot("before-play", self.window).status()[1]
        self.set_server()
        dosbox = self.play("play")
        log = read_bytes(os.path.join(self.data, "dosbox.log")) or b""
        check(log.startswith(CARRIED_STARTED), f"dosbox.log does not start with the carried emulator:\n"
                                               f"{log.decode(errors='replace')}")
        emulators = processes_of(os.path.join(self.data, "app", self.payload_id(), "dosbox", "dosbox-0.74"))
        check(emulators, "no carried DOSBox 0.74 process runs")
        check(all(os.path.isfile(f"/proc/{pid}/root/.vhm-root-complete") for pid in emulators),
              "the carried DOSBox 0.74 runs outside the root")
        print(f"   dosbox.log: {log.decode(errors='replace').splitlines()[0]}")
        self.leave_hall(dosbox)
        self.status_after(self.window, "farewell", "green", differs_from=before)
        check(self.player.poll() is None, f"the launcher ended with {self.player.returncode} after the game")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: portable.py <road folder> <source dir> <artifacts folder> [<sanitize ON/OFF>]")
    road_dir, source_dir, artifacts = (os.path.abspath(a) for a in sys.argv[1:4])
    if len(sys.argv) == 5 and sys.argv[4].upper() in ("ON", "1", "TRUE", "YES"):
        print("SKIP: sanitized builds load the sanitizer runtimes, which a player's system does not have")
        return SKIP
    root, why = root_or_skip()
    if root is None:
        print(f"SKIP: {why}")
        return SKIP
    road.empty_folder(artifacts)
    run = Portable(road_dir, source_dir, artifacts, root)
    steps = [("setting the stage", run.prepare),
             ("1 first start from the download folder inside the root", run.first_start),
             ("2 the window's class, title, border and Hall picture", run.look),
             ("3 the game copy by drop and by path argument", run.game_copy_in),
             ("4 the Hall release from the update check", run.hall_release),
             ("5 PLAY with the carried emulator, the Hall dials 127.0.0.1, Q leaves", run.play_carried)]
    return road.walk(run, steps, artifacts, "PORTABLE", "the launcher ran on the clean root")


if __name__ == "__main__":
    sys.exit(main())
