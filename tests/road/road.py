#!/usr/bin/env python3
"""The player's whole road through the launcher, in real windows on an X server of its own.

    road.py <road folder> <source dir> <artifacts folder>

The road folder holds what tests/road/build_variants.sh made: the stand-in game copy,
the test release key and the launcher built with them as 0.2.2 and as 0.2.3. This script
publishes a site with a newer Hall release (1.6.0-test) and the 0.2.3 launcher, serves it
on 127.0.0.1, runs a game server there too, and then walks the road with xdotool clicks,
key presses and an XDND drop, checking what the window shows and what is on disk:

  1. first start from a download folder with a fresh home: installation, menu entry and
     icon, unpacked payload, the intake
  2. the game copy dropped onto the window, then handed over as the path argument
  3. PLAY: DOSBox runs VHMRUN.BAT, the Hall dials the game server, Q leaves, farewell
  4. a newer Hall release offered while the game runs, placed when it ends; then the
     banner, Advanced, the removal question and a two-line error at once: the middle
     scrolls, the status line and the footer stay clear
  5. "Update now": a percentage beside Cancel, the new launcher in place and running, the
     old one gone
  6. "Repair game files" puts back a deleted game file
  7. "Remove from this computer..." and "Yes, remove": everything gone, window closed

A screenshot of every step goes into the artifacts folder. Every wait has a limit; on a
failure the script names the step, keeps the logs beside the screenshots and ends every
process it started.
"""
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import screen  # noqa: E402
import xdnd  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

CARRIED_HALL_VERSION = "1.5.0-0fd5254"
NEW_HALL_VERSION = "1.6.0-test"
NEW_LAUNCHER_VERSION = "0.2.3"
GREETING = b"WELCOME TO VARDENHOLM"
APP_CLASS = "^vhm-relumen$"
EMULATOR_TITLE = r"^Vardenholm - DOSBox 0\.74"
# The launcher archive is sent in pieces over about this many seconds, so that the
# player (and the screenshots) can see the percentage move; its second half only once the
# screenshots have seen it move, however long they took.
ARCHIVE_SECONDS = 5.0


class RoadFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise RoadFailure(message)


def wait_for(what, probe, timeout, interval=0.25):
    """Calls probe until it gives something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RoadFailure(f"{what}: not within {timeout:g} s")
        time.sleep(interval)


def run(args, timeout=30, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def md5(data):
    return hashlib.md5(data).hexdigest()


# Servers ----------------------------------------------------------------------------


class UpdateServer:
    """A static server of the site folder on 127.0.0.1.

    Until open_release() is called it holds every request under release/ unanswered, as
    a slow server would: the launcher's one check per start then delivers its result
    only after that moment. Archives (.tar.gz) are sent slowly in pieces."""

    def __init__(self, site):
        self.site = site
        self.release_open = threading.Event()
        self.progress_seen = threading.Event()
        self.log = []
        self.begun = []  # the paths asked for, as soon as they are asked
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=site, **kwargs)

            def log_message(self, *_):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                agent = self.headers.get("User-Agent", "")
                with server.lock:
                    server.begun.append(path)
                if path.startswith("/release/"):
                    server.release_open.wait(timeout=300)
                if path.endswith(".tar.gz"):
                    self.send_slowly(path)
                else:
                    super().do_GET()
                with server.lock:
                    server.log.append((path, agent))

            def send_slowly(self, path):
                data = read_bytes(os.path.join(site, path.lstrip("/")))
                if data is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                piece = 65536
                pause = ARCHIVE_SECONDS / max(1, len(data) // piece)
                at = 0
                while at < len(data):
                    # A byte a second while the screenshots look keeps the launcher's stall
                    # limit away and the percentage where it is.
                    while at >= len(data) // 2 and not server.progress_seen.wait(timeout=1.0):
                        self.wfile.write(data[at:at + 1])
                        self.wfile.flush()
                        at += 1
                    self.wfile.write(data[at:at + piece])
                    self.wfile.flush()
                    at += piece
                    time.sleep(pause)

            def handle(self):
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError):
                    pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def asked_for(self, suffix):
        """Whether a path with that end has been asked for (its answer may still be coming)."""
        with self.lock:
            return any(p.endswith(suffix) for p in self.begun)

    def served(self, path, agent_part=""):
        with self.lock:
            return any(p == path and agent_part in a for p, a in self.log)

    def stop(self):
        self.release_open.set()
        self.progress_seen.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class GameServer:
    """Greets every caller with one line and counts calls and hang-ups."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.calls = 0
        self.hang_ups = 0
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                caller, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.calls += 1
            threading.Thread(target=self.talk, args=(caller,), daemon=True).start()

    def talk(self, caller):
        with caller:
            try:
                caller.sendall(GREETING + b"\r\n")
                while caller.recv(256):
                    pass
            except OSError:
                pass
        self.hang_ups += 1

    def stop(self):
        self.stopping = True
        self.listener.close()


# The road -----------------------------------------------------------------------------


class Road:
    def __init__(self, road_dir, source_dir, artifacts):
        self.road_dir = road_dir
        self.source_dir = source_dir
        self.artifacts = artifacts
        self.work = tempfile.mkdtemp(prefix="vhm-road-")
        self.home = os.path.join(self.work, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        self.data = os.path.join(self.home, ".local", "share", "VHM Relumen")
        self.game = os.path.join(self.data, "game", "VHM")
        self.site = os.path.join(self.work, "site")
        self.fixture = os.path.join(road_dir, "fixture")
        self.old_build = os.path.join(road_dir, "launcher-0.2.2", "VHMRelumen")
        self.new_build = os.path.join(road_dir, f"launcher-{NEW_LAUNCHER_VERSION}", "VHMRelumen")
        self.key = os.path.join(road_dir, "keys", "release-key.pem")
        self.release_tool = os.path.join(source_dir, "tools", "release", "vhm-release")
        self.shots = 0
        self.xvfb = None
        self.display = None
        self.groups = []  # process groups of the launchers started here
        self.launched = []
        self.update_server = None
        self.game_server = None
        self.new_hall = None
        self.player_env = None
        self.probe = os.path.join(self.work, "frame_probe.so")
        self.frame_files = {}  # process id: the file its frame count is in

    # Processes and windows ------------------------------------------------------------

    def start_xvfb(self):
        self.xvfb, self.display = start_xvfb((1280, 1024))
        check(self.display is not None, "Xvfb told no display number")

    def x(self, *args, timeout=30):
        return run(list(args), timeout=timeout, env=dict(os.environ, DISPLAY=self.display))

    def launch(self, program, args, name):
        out = open(os.path.join(self.work, f"{name}.log"), "wb")
        process = subprocess.Popen([program] + args, cwd=os.path.dirname(program), env=self.launch_env(name),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        out.close()
        self.started(name, process)
        return process

    def launch_env(self, name):
        """The player's environment with the frame probe, which counts the launcher's frames
        into a file of its own (and leaves the programs it starts alone)."""
        frames = os.path.join(self.work, "frames", name)
        os.makedirs(os.path.dirname(frames), exist_ok=True)
        os.chmod(os.path.dirname(frames), 0o777)
        self.frame_files[name] = frames
        return dict(self.player_env, LD_PRELOAD=self.probe, VHM_PROBE_COUNT=frames)

    def started(self, name, process):
        self.groups.append(process.pid)
        self.launched.append((name, process))
        self.frame_files[process.pid] = self.frame_files.pop(name)

    def frames_of(self, window):
        """A reader of the frame count of the launcher that shows the window; None when that
        launcher was not started with the probe (the one a self-update started)."""
        pid = self.x("xdotool", "getwindowpid", str(window)).stdout.strip()
        path = self.frame_files.get(int(pid)) if pid.isdigit() else None
        if path is None:
            return None

        def count():
            text = (read_bytes(path) or b"").strip()
            return int(text) if text.isdigit() else -1
        return count

    def press_key(self, window, key):
        """Presses and releases the key so that the launcher sees each: it reads which keys
        are down when it draws a frame, so each change lasts until two frames were drawn
        after it (the first may have begun before the change came)."""
        count = self.frames_of(window)
        check(count is not None, f"no frame count for window {window}")
        for action in ("keydown", "keyup"):
            before = count()
            result = self.x("xdotool", action, key)
            check(result.returncode == 0, f"{action} {key}: {result.stderr.strip()}")
            wait_for(f"two frames after {action} {key}", lambda: count() >= before + 2, 30, interval=0.01)

    def windows(self):
        found = self.x("xdotool", "search", "--all", "--onlyvisible", "--class", APP_CLASS).stdout.split()
        result = []
        for window in found:
            pid = self.x("xdotool", "getwindowpid", window).stdout.strip()
            if pid.isdigit():
                result.append((int(window), int(pid)))
        return result

    def window_of(self, pid, timeout=30):
        return wait_for(f"a launcher window of process {pid}",
                        lambda: next((w for w, p in self.windows() if p == pid), None), timeout)

    def shoot(self, name, window=None):
        self.shots += 1
        path = os.path.join(self.artifacts, f"{self.shots:02d}-{name}.png")
        target = str(window) if window else "root"
        try:
            result = self.x("import", "-window", target, path, timeout=10)
        except subprocess.TimeoutExpired:
            # import waits forever on a window that goes away while it reads it.
            raise RoadFailure(f"screenshot {name}: timed out")
        check(result.returncode == 0, f"screenshot {name}: {result.stderr.strip()}")
        return screen.Shot(path)

    def click(self, window, point, what, until=None, timeout=20):
        """Clicks the point. The toolkit takes the pointer's place when it draws the next
        frame, not from the click itself, so the pointer stays where it clicked until the
        click's effect shows: with until, until a screenshot meets it (that shot is given),
        and the pointer then rests on an empty spot right of PLAY, so no hover text shows;
        without, the caller waits for the effect and then calls rest_pointer."""
        x, y = point
        self.x("xdotool", "mousemove", "--sync", "--window", str(window), str(x), str(y))
        result = self.x("xdotool", "click", "1")
        check(result.returncode == 0, f"click on {what}: {result.stderr.strip()}")
        if until is None:
            return None
        shot = self.shot_until("clicked", window, until, f"the effect of the click on {what}", timeout)
        self.rest_pointer(window)
        return shot

    def rest_pointer(self, window):
        self.x("xdotool", "mousemove", "--sync", "--window", str(window), "590", "130")

    def wheel(self, window, direction):
        """Six turns of the mouse wheel over the middle of the main view; the caller waits
        for the view they scroll to."""
        self.x("xdotool", "mousemove", "--sync", "--window", str(window), "320", "300")
        for _ in range(6):
            self.x("xdotool", "click", "5" if direction == "down" else "4")

    def keys(self, window, *keys):
        result = self.x("xdotool", "windowfocus", "--sync", str(window))
        check(result.returncode == 0, f"focus on window {window}: {result.stderr.strip()}")
        for key in keys:
            if key.startswith("type:"):
                result = self.x("xdotool", "type", "--delay", "40", key[5:])
            elif key.startswith("hold:"):
                # The launcher reads held keys once per frame: a press and release within
                # one frame would go unseen.
                self.press_key(window, key[5:])
                continue
            else:
                result = self.x("xdotool", "key", key)
            check(result.returncode == 0, f"key {key}: {result.stderr.strip()}")

    def dosbox_window(self):
        # Named for the game by the bridge; its class is the launcher's own.
        found = self.x("xdotool", "search", "--all", "--onlyvisible", "--name", EMULATOR_TITLE).stdout.split()
        return int(found[0]) if found else None

    def settings(self):
        text = read_bytes(os.path.join(self.data, "settings.json"))
        return json.loads(text) if text else {}

    def shot_until(self, name, window, condition, what, timeout):
        """Takes screenshots until one meets the condition; keeps that one (or the last)."""
        def probe():
            shot = self.shoot(name, window)
            if condition(shot):
                return shot
            os.remove(shot.path)
            self.shots -= 1
            return None

        try:
            return wait_for(what, probe, timeout, interval=0.3)
        except RoadFailure:
            self.shoot(name + "-last", window)
            raise

    def status_after(self, window, name, colour, differs_from=None, timeout=20, also=lambda shot: True):
        """Waits until the status line has the colour (and text other than the given
        mask) and the shot meets also, keeping the screenshot of that moment; gives the
        shot and the status line's mask."""
        seen = []

        def probe():
            shot = self.shoot(name, window)
            got, mask = shot.status()
            seen.append(got)
            if got == colour and (differs_from is None or mask != differs_from) and also(shot):
                return shot, mask
            os.remove(shot.path)
            self.shots -= 1
            return None

        try:
            return wait_for(f"a {colour} status line ({name})", probe, timeout, interval=0.3)
        except RoadFailure as failure:
            self.shoot(name + "-last", window)
            raise RoadFailure(f"{failure}; the status lines seen were {sorted(set(map(str, seen)))}")

    def stop_everything(self):
        for name, process in self.launched:
            if process.poll() is None:
                print(f"   ending {name} (pid {process.pid})")
        for group in self.groups:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for _, process in self.launched:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        for server in (self.update_server, self.game_server):
            if server:
                server.stop()

    def keep_logs(self):
        """Puts what tells why a step failed beside the screenshots."""
        for name in ["settings.json", "update.log", "dosbox.log", "vhm.conf", os.path.join("game", "VHM", "HALLRUN.LOG"),
                     os.path.join("game", "VHM", "VHM.CFG")]:
            path = os.path.join(self.data, name)
            if os.path.exists(path):
                shutil.copy(path, os.path.join(self.artifacts, "data-" + name.replace(os.sep, "-")))
        for name, _ in self.launched:
            path = os.path.join(self.work, f"{name}.log")
            if os.path.exists(path):
                shutil.copy(path, os.path.join(self.artifacts, f"{name}.log"))
        if os.path.isdir(os.path.join(self.work, "frames")):
            shutil.copytree(os.path.join(self.work, "frames"), os.path.join(self.artifacts, "frames"),
                            dirs_exist_ok=True)
        if self.update_server:
            with open(os.path.join(self.artifacts, "update-server.log"), "w") as f:
                f.writelines(f"{path} {agent}\n" for path, agent in self.update_server.log)

    # Setting the stage --------------------------------------------------------------

    def prepare(self):
        for path in (self.old_build, self.new_build, self.key):
            check(os.path.isfile(path), f"{path} is missing (tests/road/build_variants.sh makes it)")
        result = run(["cc", "-shared", "-fPIC", "-O2", "-o", self.probe,
                      os.path.join(self.source_dir, "bench", "frame_probe.c"), "-ldl"], timeout=120)
        check(result.returncode == 0, f"building the frame probe: {result.stderr.strip()}")
        os.makedirs(self.downloads)
        # The Hall release: the carried VHM.COM with a new record at its end.
        hall = os.path.join(self.work, "hall-1.6.0")
        os.makedirs(hall)
        carried = read_bytes(os.path.join(self.road_dir, "launcher-0.2.2", "payload", "files", "VHM.COM"))
        check(carried, "the road build carries no VHM.COM")
        self.carried_hall = carried
        self.new_hall = carried + b"\r\n; Hall " + NEW_HALL_VERSION.encode() + b"\r\n"
        with open(os.path.join(hall, "VHM.COM"), "wb") as f:
            f.write(self.new_hall)
        tool = [self.release_tool]
        archive = os.path.join(self.work, f"vhm-relumen-{NEW_LAUNCHER_VERSION}.tar.gz")
        for args in (["hall", self.key, hall, NEW_HALL_VERSION, self.site],
                     ["pack", self.new_build, archive],
                     ["launcher", self.key, archive, NEW_LAUNCHER_VERSION, self.site]):
            result = run(tool + args, timeout=120)
            check(result.returncode == 0, f"vhm-release {args[0]}: {result.stderr.strip()}")

        self.update_server = UpdateServer(self.site)
        self.game_server = GameServer()
        self.start_xvfb()
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("VHM_", "XDG_")) and k.lower() not in
               ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "display", "wayland_display")}
        env.update(HOME=self.home, DISPLAY=self.display, SDL_AUDIODRIVER="dummy",
                   DBUS_SESSION_BUS_ADDRESS=unreachable_bus(self.work),
                   VHM_UPDATE_BASE=f"http://127.0.0.1:{self.update_server.port}/")
        if env.get("ASAN_OPTIONS"):
            # Under the sanitizers the launcher's memory errors still end the road; its leak
            # report at exit is left out: the software GL driver's blocks cannot be told
            # from the launcher's, which the unit tests check for leaks without the driver.
            env["ASAN_OPTIONS"] += ":verify_asan_link_order=0:detect_leaks=0"
        self.player_env = env
        print(f"   display {self.display}, update server port {self.update_server.port}, "
              f"game server port {self.game_server.port}, work folder {self.work}")

    # Steps --------------------------------------------------------------------------

    def first_start(self):
        """1. From the download folder with a fresh home: installed, menu entry, payload, intake."""
        download = os.path.join(self.downloads, "VHMRelumen")
        shutil.copy(self.old_build, download)
        os.chmod(download, 0o755)
        self.first = self.launch(download, [], "first-start")
        window = self.window_of(self.first.pid)
        self.first_window = window
        shot = wait_for("the intake", lambda: self.intake_shown(window), 20)
        check(shot.play_button() is None, "PLAY is shown before a game copy is in")
        check(shot.status()[0] != "red", "the first start shows an error")

        installed = os.path.join(self.data, "vhm-relumen")
        check(read_bytes(installed) == read_bytes(download), f"{installed} is not a copy of the download")
        check(os.stat(installed).st_mode & 0o777 == 0o755, f"{installed} has mode {os.stat(installed).st_mode:o}")
        check(not os.path.exists(installed + ".new"), "the temporary copy vhm-relumen.new is left over")
        entry_path = os.path.join(self.home, ".local/share/applications/vhm-relumen.desktop")
        entry = (read_bytes(entry_path) or b"").decode()
        check(f'Exec="{installed}" %f\n' in entry and "Icon=vhm-relumen\n" in entry,
              f"menu entry {entry_path}:\n{entry}")
        icon = read_bytes(os.path.join(self.home, ".local/share/icons/hicolor/256x256/apps/vhm-relumen.png"))
        check(icon and icon[:8] == b"\x89PNG\r\n\x1a\n" and icon[16:24] == (256).to_bytes(4, "big") * 2,
              "no 256 by 256 PNG menu icon")
        payload_id = self.payload_id()
        app = os.path.join(self.data, "app", payload_id)
        check(os.path.isfile(os.path.join(app, ".complete")), f"{app}/.complete is missing")
        check(os.access(os.path.join(app, "dosbox", "dosbox"), os.X_OK), "the unpacked dosbox is not executable")
        check(read_bytes(os.path.join(app, "files", "VHM.COM")) == self.carried_hall, "unpacked VHM.COM differs")
        check(self.settings().get("launcher_version") == "0.2.2", f"settings: {self.settings()}")

        wait_for("the update check asking for launcher.txt",
                 lambda: self.update_server.served("/launcher.txt", "VHMRelumen/0.2.2 (linux)"), 20)

    def payload_id(self):
        header = read_bytes(os.path.join(self.road_dir, "launcher-0.2.2", "generated", "payload_id.hpp")).decode()
        return header.split('PAYLOAD_ID = "')[1].split('"')[0]

    def intake_shown(self, window):
        shot = self.shoot("first-start-intake", window)
        rows = shot.rows()
        # The intake: no picture list, and the row of the two Choose buttons.
        if shot.picture_list() is None and rows and len(rows[0]) == 2:
            return shot
        os.remove(shot.path)
        self.shots -= 1
        return None

    def game_copy_in(self):
        """2. The copy dropped onto the window, then given as the path argument."""
        window = self.first_window
        folder = os.path.join(self.fixture, "Game Copy")
        geometry = dict(line.split("=", 1) for line in
                        self.x("xdotool", "getwindowgeometry", "--shell", str(window)).stdout.split())
        x0, y0 = int(geometry["X"]), int(geometry["Y"])
        try:
            xdnd.drop_uris(self.display, window, x0 + 320, y0 + 400, ["file://" + urllib.parse.quote(folder)])
        except xdnd.XdndError as error:
            raise RoadFailure(f"the drop: {error}")
        shot = self.shot_until("dropped", window, lambda s: s.play_button(), "PLAY after the drop", 20)
        check(shot.status()[0] == "green", "after the drop the status line is not green")
        self.check_copy_kept()
        self.drop_time = os.stat(os.path.join(self.data, "original", "GAME.EXE")).st_mtime_ns

        # The window closes as the desktop asks it to; the launcher ends with 0.
        self.x("python3", os.path.join(self.source_dir, "tests", "support", "wm_close.py"), str(window))
        code = wait_for("the first launcher to end after closing its window",
                        lambda: self.first.poll() is not None, 20) and self.first.returncode
        check(code == 0, f"the first launcher ended with {code}")

        # Opened from the menu with the zip (the entry's %f): the installed copy starts.
        installed = os.path.join(self.data, "vhm-relumen")
        self.player = self.launch(installed, [os.path.join(self.fixture, "game-copy.zip")], "menu-start")
        self.window = self.window_of(self.player.pid)
        # Only an added copy sets the status at start-up.
        shot = self.shot_until("path-argument", self.window, lambda s: s.play_button(), "PLAY after the start", 20)
        check(shot.status()[0] == "green", "after starting with the game copy the status line is not green")
        self.copy_status = shot.status()[1]
        self.check_copy_kept()
        check(os.stat(os.path.join(self.data, "original", "GAME.EXE")).st_mtime_ns > self.drop_time,
              "the kept copy was not written again from the argument")
        self.footer_old = shot.footer_mask()

    def check_copy_kept(self):
        folder = os.path.join(self.fixture, "Game Copy")
        for name in sorted(os.listdir(folder)):
            want = read_bytes(os.path.join(folder, name))
            check(read_bytes(os.path.join(self.data, "original", name)) == want, f"original/{name} differs")
            check(read_bytes(os.path.join(self.game, name)) == want, f"game/VHM/{name} differs")
        for name in ("VHM.COM", "VEDORIDA.COM", "HALL.DAX", "VHMRUN.BAT", "GAME.CFG", "VHM.CFG"):
            check(os.path.isfile(os.path.join(self.game, name)), f"game/VHM/{name} is missing")

    def set_server(self):
        """The game server, typed into the Advanced section's Server field."""
        window = self.window
        shot = self.shoot("before-advanced", window)
        header = self.advanced_header(shot)
        shot = self.click(window, header, "the Advanced header", until=self.server_field)
        field = self.server_field(shot)
        self.click(window, field.centre, "the Server field")
        self.keys(window, "hold:ctrl+a", f"type:127.0.0.1:{self.game_server.port}", "hold:Return")
        wait_for("the server in settings.json",
                 lambda: self.settings().get("server") == f"127.0.0.1:{self.game_server.port}", 30)
        self.rest_pointer(window)
        self.shoot("server-set", window)

    @staticmethod
    def server_field(shot):
        """The Server field of the open Advanced section, or None."""
        return next((b for row in shot.rows() for b in row if b.kind == "field"), None)

    def advanced_header(self, shot):
        """The "Advanced" header: its arrow, in light cyan, left under the account row."""
        rows = shot.rows()
        pictures = [i for i, row in enumerate(rows) if row[0] is shot.picture_list()]
        check(pictures and len(rows) > pictures[0] + 1, f"no account row under the picture list: {rows}")
        account = rows[pictures[0] + 1]
        for y in range(account[0].y1 + 4, shot.height - 40):
            for x in range(screen.MARGIN, screen.MARGIN + 16):
                p = shot.pixel(x, y)
                if shot.tinted(p, screen.LIGHT_CYAN, 0.9) or shot.tinted(p, screen.LIGHT_MAGENTA, 0.9):
                    return (x + 40, y + 3)
        raise RoadFailure("no Advanced header under the account row")

    def play(self, name):
        """Clicks PLAY and waits until the Hall has been greeted by the game server."""
        window = self.window
        shot = self.shoot(f"{name}-before", window)
        play = shot.play_button()
        check(play is not None, "no PLAY button")
        calls = self.game_server.calls
        # The launcher's own server check connects too, but only the Hall's calls are greeted
        # in HALLRUN.LOG.
        hall_log = os.path.join(self.game, "HALLRUN.LOG")
        greetings = (read_bytes(hall_log) or b"").count(b"SERVER " + GREETING)
        self.click(window, play.centre, "PLAY")
        dosbox = wait_for("the DOSBox window", self.dosbox_window, 60)
        self.rest_pointer(window)
        wait_for("the Hall's call to the game server", lambda: self.game_server.calls > calls, 60)
        wait_for("the greeting in HALLRUN.LOG",
                 lambda: (read_bytes(hall_log) or b"").count(b"SERVER " + GREETING) > greetings, 30)
        conf = (read_bytes(os.path.join(self.data, "vhm.conf")) or b"").decode()
        check(f'mount x "{os.path.join(self.data, "game")}"\n' in conf and "\ncall VHMRUN\n" in conf,
              f"vhm.conf:\n{conf}")
        # The game runs full screen (the default), over the launcher's window.
        self.shoot(f"{name}-hall", None)
        return dosbox

    def leave_hall(self, dosbox):
        hangups = self.game_server.hang_ups

        # DOSBox makes its window anew when it goes full screen: press Q in the one shown now.
        def press_q():
            window = self.dosbox_window()
            if window is None:
                return False
            focus = self.x("xdotool", "windowfocus", "--sync", str(window), timeout=10)
            return focus.returncode == 0 and self.x("xdotool", "key", "q").returncode == 0

        wait_for("Q pressed in the DOSBox window", press_q, 20, interval=0.5)
        wait_for("DOSBox to end after Q", lambda: self.dosbox_window() is None, 30)
        log = read_bytes(os.path.join(self.game, "HALLRUN.LOG")) or b""
        check(log.endswith(b"KEY Q\r\n"), f"HALLRUN.LOG does not end with Q:\n{log.decode(errors='replace')}")
        wait_for("the Hall to hang up", lambda: self.game_server.hang_ups > hangups, 10)

    def first_game(self):
        """3. PLAY: the Hall dials the game server; Q leaves; the farewell line is green."""
        self.set_server()
        dosbox = self.play("play")
        cfg = (read_bytes(os.path.join(self.game, "VHM.CFG")) or b"").decode()
        check(f"PHONE=127.0.0.1:{self.game_server.port}\r\n" in cfg, f"VHM.CFG:\n{cfg}")
        self.leave_hall(dosbox)
        # The emulator ends a moment after its window closes; until then the green line is
        # still "Playing..." and PLAY is dimmed. PLAY lit again is the game's end.
        _, self.farewell = self.status_after(self.window, "farewell", "green", differs_from=self.copy_status,
                                             also=lambda shot: shot.play_button() is not None)

    def hall_update(self):
        """4. The Hall release arrives while the game runs and is placed when it ends."""
        dosbox = self.play("second-play")
        self.update_server.release_open.set()
        wait_for("the launcher to fetch release/VHM.COM", lambda: self.update_server.served("/release/VHM.COM"), 30)
        # The check's result is in; the release waits while the game runs.
        time.sleep(2)
        check(self.dosbox_window() is not None, "the game is no longer running")
        check(read_bytes(os.path.join(self.game, "VHM.COM")) == self.carried_hall,
              "VHM.COM was replaced while the game ran")
        check(self.settings().get("dos_version") == CARRIED_HALL_VERSION, "dos_version changed while the game ran")
        self.leave_hall(dosbox)
        # The check's result brought the launcher offer too: its banner shows with the status.
        self.status_after(self.window, "hall-updated", "green", differs_from=self.farewell,
                          also=lambda shot: self.banner(shot) is not None and shot.play_button() is not None)
        check(read_bytes(os.path.join(self.game, "VHM.COM")) == self.new_hall, "the new VHM.COM is not in place")
        settings = self.settings()
        check(settings.get("dos_version") == NEW_HALL_VERSION, f"dos_version is {settings.get('dos_version')}")
        check(settings.get("installed", {}).get("VHM.COM") == md5(self.new_hall), "installed[VHM.COM] is not updated")
        check(not os.path.exists(os.path.join(self.game, "VHM.COM.NEW")), "VHM.COM.NEW is left over")

    def crowded_view(self):
        """4b. The banner, Advanced, the removal question and a two-line status at once: the
        part between the head row and the footer scrolls; the status line and the footer
        keep their places and nothing is drawn over them."""
        window = self.window
        shot = self.shoot("crowded-before", window)
        check(self.banner(shot) is not None, "no banner before the crowded view")
        # Advanced is still open from setting the server.
        if not any(box.kind == "field" for box in shot.boxes()):
            shot = self.click(window, self.advanced_header(shot), "the Advanced header", until=self.server_field)
        last = shot.rows()[-1]
        check(len(last) == 2, f"the last row is not the report's and the Remove button: {shot.rows()}")
        # The pointer stays on the button until the red line below shows: the click came
        # before the drop, so that frame has taken it.
        self.click(window, last[1].centre, "Remove from this computer...")

        # A zip whose GAME.EXE fails its CRC: the copy is refused with a two-line error.
        broken = os.path.join(self.work, "broken.zip")
        with zipfile.ZipFile(broken, "w", zipfile.ZIP_STORED) as archive:
            archive.writestr("VHM/GAME.EXE", b"not the game " * 40)
        data = bytearray(read_bytes(broken))
        data[data.index(b"not the game")] ^= 1
        with open(broken, "wb") as f:
            f.write(data)
        geometry = dict(line.split("=", 1) for line in
                        self.x("xdotool", "getwindowgeometry", "--shell", str(window)).stdout.split())
        try:
            xdnd.drop_uris(self.display, window, int(geometry["X"]) + 320, int(geometry["Y"]) + 300,
                           ["file://" + urllib.parse.quote(broken)])
        except xdnd.XdndError as error:
            raise RoadFailure(f"the drop: {error}")
        shot, status = self.status_after(window, "crowded", "red")

        def check_status_and_footer(shot, when):
            top, bottom = shot.lowest_band()
            check(bottom - top >= 20, f"{when}: the status line is {bottom - top + 1} rows high, not two lines")
            check(bottom < shot.height - screen.FOOTER_TOP_FROM_BOTTOM - 2,
                  f"{when}: the status line reaches down to row {bottom}, into the footer")
            check(shot.status() == ("red", status), f"{when}: the status line is not the whole red text")
            check(shot.footer_mask() == self.footer_old, f"{when}: the footer is drawn over")
            return top

        status_top = check_status_and_footer(shot, "crowded")
        for row in shot.rows():
            check(row[-1].y1 < status_top, f"the control row {row} runs into the status line at {status_top}")
        before = shot.picture_list()
        check(before is not None, "no picture list at the top of the crowded view")

        # The wheel over the middle scrolls it down to the removal question.
        def scrolled(shot):
            after = shot.picture_list()
            last = shot.rows()[-1]
            return (after is None or after.y0 < before.y0) and len(last) == 2
        self.wheel(window, "down")
        shot = self.shot_until("crowded-scrolled", window, scrolled, "the middle scrolled to the question", 20)
        status_top = check_status_and_footer(shot, "scrolled")
        last = shot.rows()[-1]
        check(last[0].y1 < status_top,
              f"no Yes, remove and Cancel row above the status line after scrolling: {shot.rows()}")
        # Answered, the report's button and Remove share the last row again.
        self.click(window, last[1].centre, "Cancel",
                   until=lambda shot: len(shot.rows()) >= 2 and len(shot.rows()[-2]) == 3
                   and len(shot.rows()[-1]) == 2)

        # Back to the top, where the next step finds the banner.
        self.wheel(window, "up")
        shot = self.shot_until("crowded-top", window,
                               lambda shot: self.banner(shot) is not None and shot.picture_list() is not None
                               and shot.picture_list().y0 == before.y0, "the middle back at its top", 20)

    def banner(self, shot):
        """The "Update now" button between the head row and the picture list, or None."""
        picture = shot.picture_list()
        for box in shot.boxes():
            if box.y0 >= screen.HEAD_BOTTOM and picture and box.y1 < picture.y0 and \
                    shot.count_tinted(screen.LIGHT_GREEN, box.x0, box.y0, box.x1, box.y1) >= 20:
                return box
        return None

    def self_update(self):
        """5. "Update now": a percentage, then the new launcher runs in place of the old."""
        window = self.window
        button = self.banner(self.shoot("update-offer", window))
        check(button is not None, "no Update now button")
        banner_top, banner_bottom = button.y0 - 2, button.y1 + 2
        # The pointer leaves the button once the download has begun, so Cancel's hover text
        # never covers the progress line.
        self.click(window, button.centre, "Update now")
        wait_for("the download to begin", lambda: self.update_server.asked_for(".tar.gz") or
                 self.player.poll() is not None, 30, interval=0.05)
        self.rest_pointer(window)
        progress = set()
        cancel_seen = False
        deadline = time.monotonic() + ARCHIVE_SECONDS + 120
        # The progress line replaces the banner while the archive comes in.
        while self.player.poll() is None and time.monotonic() < deadline:
            try:
                shot = self.shoot("updating", window)
            except RoadFailure:
                # The window may go between the look for it and the capture.
                if any(w == window for w, _ in self.windows()):
                    raise
                break
            if self.player.poll() is not None:
                break
            boxes = [b for b in shot.boxes() if b.y0 >= screen.HEAD_BOTTOM and b.y1 <= banner_bottom]
            # While it downloads, the only button on the line is Cancel, which is not green.
            green = [b for b in boxes
                     if shot.count_tinted(screen.LIGHT_GREEN, b.x0, b.y0, b.x1, b.y1) >= 20]
            if not green and any(shot.drawn_row(y) for y in range(banner_top, banner_bottom)):
                cancel_seen = cancel_seen or len(boxes) == 1
                text_right = min((b.x0 for b in boxes), default=shot.width - screen.MARGIN)
                progress.add(shot.mask(screen.MARGIN, banner_top, text_right, banner_bottom))
                if len(progress) >= 2 and cancel_seen:
                    self.update_server.progress_seen.set()
            else:
                os.remove(shot.path)
                self.shots -= 1
            time.sleep(0.2)
        check(len(progress) >= 2, f"the progress line showed {len(progress)} different texts, not a moving percentage")
        check(cancel_seen, "no Cancel button beside the progress line")
        code = wait_for("the old launcher to end", lambda: self.player.poll() is not None, 60) and self.player.returncode
        check(code == 0, f"the old launcher ended with {code}")

        old_pid = self.player.pid
        window, pid = wait_for("the new launcher's window",
                               lambda: next(((w, p) for w, p in self.windows() if p != old_pid), None), 30)
        self.window, self.new_pid = window, pid
        installed = os.path.join(self.data, "vhm-relumen")
        check(os.readlink(f"/proc/{pid}/exe") == installed, f"the new window belongs to {os.readlink(f'/proc/{pid}/exe')}")
        check(read_bytes(installed) == read_bytes(self.new_build), "the installed launcher is not the 0.2.3 build")
        check(os.stat(installed).st_mode & 0o777 == 0o755, "the new launcher is not mode 0755")
        check(not os.path.exists(os.path.join(self.data, "update")), "the staging folder is left over")
        wait_for("the new launcher's update check",
                 lambda: self.update_server.served("/launcher.txt", f"VHMRelumen/{NEW_LAUNCHER_VERSION} (linux)"), 20)
        shot = self.shot_until("new-launcher", window, lambda s: s.play_button(), "PLAY in the new launcher", 20)
        footer = shot.footer_mask()
        check(footer != self.footer_old, "the footer did not change from Launcher 0.2.2")
        # Only the version's last digit differs: the change is a few pixels wide.
        width = shot.width // 2 - screen.MARGIN
        columns = {i % width for i, (a, b) in enumerate(zip(footer, self.footer_old)) if a != b}
        check(max(columns) - min(columns) < 12, f"the footer changed over columns {min(columns)}..{max(columns)}")
        check(self.settings().get("launcher_version") == NEW_LAUNCHER_VERSION, "launcher_version is not 0.2.3")
        check(self.banner(self.shoot("new-launcher-no-offer", window)) is None,
              "the new launcher offers an update to itself")

    def repair(self):
        """6. "Repair game files" puts back a game file deleted from the game folder."""
        window = self.window
        lost = os.path.join(self.game, "ECL2.DAX")
        os.remove(lost)
        shot = self.shoot("before-repair", window)
        rows = shot.rows()
        pictures = [i for i, row in enumerate(rows) if row[0] is shot.picture_list()]
        check(pictures and len(rows) > pictures[0] + 1, f"no account row: {rows}")
        account = rows[pictures[0] + 1]
        check(len(account) == 2, f"the account row has {len(account)} buttons")
        before = shot.status()[1]
        self.click(window, account[1].centre, "Repair game files")
        wait_for("ECL2.DAX back in the game folder", lambda: os.path.exists(lost), 30)
        self.rest_pointer(window)
        check(read_bytes(lost) == read_bytes(os.path.join(self.fixture, "Game Copy", "ECL2.DAX")),
              "the repaired ECL2.DAX differs from the copy")
        self.status_after(window, "repaired", "green", differs_from=before)
        # A repair also puts the carried Hall back over an update.
        check(self.settings().get("dos_version") == CARRIED_HALL_VERSION, "dos_version after the repair")

    def removal(self):
        """7. Remove from this computer: menu entry, icon and data folder go, the window closes."""
        window = self.window
        shot = self.shoot("before-removal", window)
        shot = self.click(window, self.advanced_header(shot), "the Advanced header", until=self.server_field)
        last = shot.rows()[-1]
        check(len(last) == 2, f"the last row is not the report's and the Remove button: {shot.rows()}")
        # Asked, the report's button stands alone above the answers.
        shot = self.click(window, last[1].centre, "Remove from this computer...",
                          until=lambda shot: len(shot.rows()) >= 2 and len(shot.rows()[-2]) == 1
                          and len(shot.rows()[-1]) == 2)
        last = shot.rows()[-1]
        check(os.path.isdir(self.data), "the data folder went before the answer")
        self.click(window, last[0].centre, "Yes, remove")
        wait_for("the launcher to end after the removal", lambda: not os.path.exists(f"/proc/{self.new_pid}"), 30)
        check(not any(w == window for w, _ in self.windows()), "the window is still there")
        for path in (os.path.join(self.home, ".local/share/applications/vhm-relumen.desktop"),
                     os.path.join(self.home, ".local/share/icons/hicolor/256x256/apps/vhm-relumen.png"),
                     self.data):
            check(not os.path.lexists(path), f"{path} is still there")
        check(os.path.isfile(os.path.join(self.downloads, "VHMRelumen")), "the downloaded launcher was removed")
        self.shoot("removed", None)

    def clean_logs(self):
        """8. Nothing a launcher printed on the way is a sanitizer's report."""
        for name, _ in self.launched:
            with open(os.path.join(self.work, f"{name}.log"), "rb") as f:
                text = f.read().decode("utf-8", "replace")
            for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
                check(mark not in text, f"the {name} launcher reported: {mark}")


def run_steps(road, steps, artifacts, name):
    """Runs the steps in order up to the first failure; keeps the logs of a failure and
    stops every process and server the road started. Returns the seconds taken, or None
    after printing where it failed."""
    started = time.monotonic()
    failed = None
    try:
        for title, step in steps:
            print(f"== step {title}", flush=True)
            begun = time.monotonic()
            try:
                step()
            except RoadFailure as failure:
                failed = f"step {title}: {failure}"
                break
            except Exception:
                failed = f"step {title}: unexpected error\n{traceback.format_exc()}"
                break
            print(f"   ok ({time.monotonic() - begun:.1f} s)", flush=True)
    finally:
        if failed:
            road.keep_logs()
        road.stop_everything()
        shutil.rmtree(road.work, ignore_errors=True)
    if failed:
        print(f"{name} FAILED at {failed}\n(screenshots and logs in {artifacts})")
        return None
    return time.monotonic() - started


def empty_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def walk(road, steps, artifacts, name, passed):
    """Runs the steps and says how long they took, or where they failed; the exit code."""
    taken = run_steps(road, steps, artifacts, name)
    if taken is None:
        return 1
    print(f"{passed} in {taken:.1f} s; screenshots in {artifacts}")
    return 0


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: road.py <road folder> <source dir> <artifacts folder>")
    road_dir, source_dir, artifacts = (os.path.abspath(a) for a in sys.argv[1:])
    empty_folder(artifacts)
    road = Road(road_dir, source_dir, artifacts)
    steps = [("setting the stage", road.prepare),
             ("1 first start from the download folder", road.first_start),
             ("2 game copy by drop and by path argument", road.game_copy_in),
             ("3 PLAY, the Hall, Q and the farewell", road.first_game),
             ("4 the newer Hall release placed after the game", road.hall_update),
             ("4b the crowded main view scrolls", road.crowded_view),
             ("5 Update now and the new launcher", road.self_update),
             ("6 Repair game files", road.repair),
             ("7 Remove from this computer", road.removal),
             ("8 no sanitizer reports from the launchers", road.clean_logs)]
    return walk(road, steps, artifacts, "ROAD", "the whole road passed")


if __name__ == "__main__":
    sys.exit(main())
