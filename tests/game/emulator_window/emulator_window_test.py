#!/usr/bin/env python3
"""The carried emulator's window on the player's desktop: it is the launcher's (class,
application id, a title that names the game) and it takes no compositor down.

PLAY as the launcher starts it (the bridge with the launcher's arguments and configuration,
the Hall dialling a game server of the test's own on 127.0.0.1), in three sessions on an X
server of the test's own:
  - X11: the emulator's window on the X server itself, read with xprop;
  - sway, Xwayland off: Debian's sway nested in the X server (its X11 back end, pixman
    renderer, a configuration of the test's own without Xwayland), the emulator a Wayland
    client with no X display to take instead;
  - sway, SDL_VIDEODRIVER=wayland: the same, with the X display at hand too and the player's
    SDL_VIDEODRIVER=wayland, as the launcher passes it on.
In each sway session the compositor must still answer (swaymsg -t get_version) after the
emulator's window came up and after it closed; its tree must show the window with the
launcher's app id; the emulator's Wayland requests (WAYLAND_DEBUG) must never activate a
surface whose toplevel it destroyed. Q, typed into the compositor's window, leaves the Hall.
sway and the emulator run as an unprivileged user: as root, as nobody (setpriv).

Usage: emulator_window_test.py PAYLOAD_DIR PICTURE_CONF ARTIFACTS_DIR

PAYLOAD_DIR is the built payload folder (dosbox/ with the bridge and DOSBox 0.74, files/
with the Hall files); PICTURE_CONF prints the launcher's configuration. Exit status 77 where
sway is not installed."""
import glob
import json
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from pixels import Image  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

APP_ID = "vhm-relumen"
TITLE = re.compile(r"^Vardenholm - DOSBox 0\.74-3, 8000 cycles$")
GREETING = b"WELCOME TO VARDENHOLM"
# The Hall's background, EGA blue, fills most of the emulator's window once the Hall shows.
HALL_BLUE = (0, 0, 170)
WINDOW_LIMIT_S = 90
DIAL_LIMIT_S = 90
END_LIMIT_S = 30
SCREEN = (1280, 800)

failures = []
rows = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def wait_for(predicate, seconds, interval=0.2):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


class GameServer:
    """Greets every caller with one line and keeps the line open until the caller hangs up;
    counts calls."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.calls = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            caller, _ = self.listener.accept()
            caller.sendall(GREETING + b"\r\n")
            self.calls += 1
            threading.Thread(target=self.hold, args=(caller,), daemon=True).start()

    @staticmethod
    def hold(caller):
        with caller:
            while caller.recv(256):
                pass


class Player:
    """Who runs the compositor and the emulator: the test's own user, or nobody for root."""

    def __init__(self):
        self.ids = None
        self.setpriv = shutil.which("setpriv")
        if os.geteuid() == 0:
            account = pwd.getpwnam("nobody")
            self.ids = (account.pw_uid, account.pw_gid)

    def command(self, args):
        if self.ids is None:
            return args
        return [self.setpriv, f"--reuid={self.ids[0]}", f"--regid={self.ids[1]}", "--clear-groups", "--"] + args

    def own(self, path):
        if self.ids is None:
            return
        for folder, dirs, files in os.walk(path):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.lchown(name, *self.ids)

    @property
    def name(self):
        return pwd.getpwuid(self.ids[0] if self.ids else os.geteuid()).pw_name


class Sway:
    """sway nested in the X server, on a runtime folder and configuration of its own."""

    def __init__(self, work, name, display, player):
        self.name = name
        self.player = player
        self.runtime = os.path.join(work, f"{name}-runtime")
        os.mkdir(self.runtime, 0o700)
        config = os.path.join(work, f"{name}-sway.conf")
        with open(config, "w") as out:
            out.write("xwayland disable\n")
        player.own(self.runtime)
        self.log_path = os.path.join(work, f"{name}-sway.log")
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": os.path.join(work, "home"),
               "XDG_RUNTIME_DIR": self.runtime, "DISPLAY": display, "WLR_BACKENDS": "x11",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
               "DBUS_SESSION_BUS_ADDRESS": unreachable_bus(work)}
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(player.command([shutil.which("sway"), "-d", "-c", config]), env=env,
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.socket = wait_for(self.wayland_socket, 30)
        self.ipc = wait_for(lambda: next(iter(glob.glob(os.path.join(self.runtime, f"sway-ipc.*.{self.process.pid}.sock"))),
                                         None), 30)

    def wayland_socket(self):
        found = [os.path.basename(p) for p in glob.glob(os.path.join(self.runtime, "wayland-*"))
                 if not p.endswith(".lock")]
        return found[0] if found else None

    def ask(self, kind):
        """swaymsg's answer to -t kind, parsed, or None where sway does not answer."""
        if self.ipc is None:
            return None
        try:
            answer = subprocess.run(self.player.command([shutil.which("swaymsg"), "-r", "-t", kind]),
                                    env={"PATH": "/usr/bin:/bin", "SWAYSOCK": self.ipc}, capture_output=True,
                                    text=True, timeout=20)
        except subprocess.TimeoutExpired:
            return None
        return json.loads(answer.stdout) if answer.returncode == 0 else None

    def alive(self):
        version = self.ask("get_version")
        return self.process.poll() is None and version is not None and version.get("human_readable", "") != ""

    def views(self):
        """Every window in sway's tree: (app_id, title)."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append((node.get("app_id"), node.get("name")))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        tree = self.ask("get_tree")
        if tree:
            walk(tree)
        return found

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Emulator:
    """PLAY as the launcher does it: the bridge with the launcher's arguments, DataDir as the
    working folder, no input, both output streams in one dosbox.log. The Hall dials the test's
    game server."""

    def __init__(self, work, name, dosbox, files, picture_conf, server, env, player):
        self.name = name
        self.data = os.path.join(work, name, "VHM Relumen")
        self.game = os.path.join(self.data, "game", "VHM")
        os.makedirs(self.game)
        for file in ("VHM.COM", "VEDORIDA.COM", "HALL.DAX"):
            shutil.copy(os.path.join(files, file), self.game)
        with open(os.path.join(self.game, "VHMRUN.BAT"), "wb") as out:
            out.write(b"@ECHO OFF\r\n:AGAIN\r\nVHM\r\nIF ERRORLEVEL 7 GOTO END\r\nIF ERRORLEVEL 6 GOTO AGAIN\r\n:END\r\n")
        with open(os.path.join(self.game, "VHM.CFG"), "wb") as out:
            out.write(b"; Vardenholm Relumen - written by the launcher\r\nPORT=1\r\nCONNECT=INTERNET\r\n"
                      b"PHONE=127.0.0.1:%d\r\nSPEED=19200\r\n" % server.port)
        conf = subprocess.run([picture_conf, self.data, "Sharp", "false", "call VHMRUN"], check=True,
                              capture_output=True, text=True).stdout
        with open(os.path.join(self.data, "vhm.conf"), "w") as out:
            out.write(conf)
        # An empty search path: the bridge finds no DOSBox Staging and no Flatpak and takes
        # the carried emulator.
        for folder in ("bin", "home"):
            os.makedirs(os.path.join(work, name, folder))
        player.own(os.path.join(work, name))
        self.env = dict(env, PATH=os.path.join(work, name, "bin"), HOME=os.path.join(work, name, "home"),
                        SDL_AUDIODRIVER="dummy", DBUS_SESSION_BUS_ADDRESS=unreachable_bus(work), WAYLAND_DEBUG="1")
        self.calls_before = server.calls
        self.server = server
        with open(self.log_path(), "wb") as log:
            self.process = subprocess.Popen(
                player.command([os.path.join(dosbox, "dosbox"), "--noprimaryconf", "--nolocalconf", "--conf",
                                os.path.join(self.data, "vhm.conf"), "--set", "startup_verbosity=quiet"]),
                cwd=self.data, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)

    def dosbox_pid(self):
        """The carried DOSBox's process, which the bridge starts as its child, or None."""
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as children:
                found = children.read().split()
        except OSError:
            return None
        return found[0] if found else None

    def log_path(self):
        return os.path.join(self.data, "dosbox.log")

    def log(self):
        with open(self.log_path(), errors="replace") as log:
            return log.read()

    def hall_log(self):
        try:
            with open(os.path.join(self.game, "HALLRUN.LOG"), "rb") as log:
                return log.read()
        except FileNotFoundError:
            return b""

    def dialled(self):
        """The Hall called the game server and read its greeting."""
        return self.server.calls > self.calls_before and b"SERVER " + GREETING + b"\r\n" in self.hall_log()

    def ended(self, seconds):
        """The exit status once the emulator ends within the time, else None (it is then
        stopped, with the whole process group the bridge leads)."""
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.stop()
            return None

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 9)
            self.process.wait()



def requests_in(log):
    """The Wayland requests in a WAYLAND_DEBUG log, in order, as (interface@id.request,
    arguments); the events it received are left out."""
    # libwayland pads the time stamp to seven digits before the point: "[ 221710.419]".
    return re.findall(r"^\[\s*[\d.]+\]\s+(?:\{[^}]*\}\s+)?-> (\w+@\d+\.\w+)\((.*)\)$", log, re.M)


def activations_without_toplevel(requests):
    """The activations of a surface that had no live xdg_toplevel when asked, and how many
    toplevels were made: each wl_surface's xdg_surface, each xdg_surface's toplevel, and
    which toplevels were destroyed, followed request by request."""
    surface_of_xdg = {}
    xdg_of_toplevel = {}
    live = set()
    bad = []
    made = 0
    for request, arguments in requests:
        if request.endswith(".get_xdg_surface"):
            made_ids = re.findall(r"(?:xdg_surface|wl_surface)@(\d+)", arguments)
            surface_of_xdg[made_ids[0]] = made_ids[1]
        elif request.endswith(".get_toplevel") and request.startswith("xdg_surface@"):
            toplevel = re.search(r"xdg_toplevel@(\d+)", arguments).group(1)
            xdg_of_toplevel[toplevel] = request.split("@")[1].split(".")[0]
            live.add(toplevel)
            made += 1
        elif request.startswith("xdg_toplevel@") and request.endswith(".destroy"):
            live.discard(request.split("@")[1].split(".")[0])
        elif request.startswith("xdg_activation_v1@") and request.endswith(".activate"):
            target = re.search(r"wl_surface@(\d+)", arguments)
            surfaces = {surface_of_xdg.get(xdg_of_toplevel[t]) for t in live}
            if target and target.group(1) not in surfaces:
                bad.append(f"activate({arguments})")
    return bad, made


def x_windows(display, emulator, visible=False):
    """The emulator's X11 windows of the launcher's class, in the order they were made. A
    window is the emulator's by its process (_NET_WM_PID): the display may show others."""
    pid = emulator.dosbox_pid()
    if pid is None:
        return []
    args = ["xdotool", "search", "--all", "--pid", pid] + (["--onlyvisible"] if visible else []) + \
        ["--class", f"^{APP_ID}$"]
    found = subprocess.run(args, env=dict(os.environ, DISPLAY=display), capture_output=True, text=True, timeout=20)
    return found.stdout.split()


def x_property(display, window, name):
    return subprocess.run(["xprop", "-id", window, name], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=20).stdout.strip()


def screen_shot(display, path):
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True, timeout=30)
    return Image(path)


def blue_share(image, left, top, width, height):
    """The share of the rectangle that is the Hall's blue."""
    points = [(x, y) for y in range(top, top + height, 4) for x in range(left, left + width, 4)]
    return sum(1 for x, y in points if image.at(x, y) == HALL_BLUE) / len(points)


def hall_shown(display, path, area):
    """Screenshots until the Hall's blue fills more than half of the area (left, top,
    width, height), or the time is up; the share in the last one, which is kept."""
    shares = []

    def filled():
        shares.append(blue_share(screen_shot(display, path), *area))
        return shares[-1] > 0.5
    wait_for(filled, WINDOW_LIMIT_S, interval=0.5)
    return shares[-1]


def press_q(display, window):
    """Q typed into the X11 window, as a player's keyboard would (no window manager gives
    it the focus, so the test does)."""
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=20)
    subprocess.run(["xdotool", "key", "--window", window, "q"], env=env, timeout=20)


def leave_hall(emulator, display, window, label):
    """Q until the emulator ends (a key may come before the Hall reads the keyboard); its
    exit status and the Hall's last record."""
    status = None
    deadline = time.monotonic() + END_LIMIT_S
    while status is None and time.monotonic() < deadline:
        press_q(display, window)
        if wait_for(lambda: emulator.process.poll() is not None, 3):
            status = emulator.process.poll()
    if status is None:
        status = emulator.ended(1)
    check(status == 0, f"{label}: the emulator ended with {status} after Q\n{emulator.log()[-2000:]}")
    check(emulator.hall_log().endswith(b"KEY Q\r\n"), f"{label}: HALLRUN.LOG does not end with Q: {emulator.hall_log()!r}")
    return status


def x11_session(work, display, payload, picture_conf, server, player, artifacts):
    label = "X11"
    emulator = Emulator(work, "x11", *payload, picture_conf, server, {"DISPLAY": display}, player)
    window = wait_for(lambda: next(iter(x_windows(display, emulator, visible=True)), None), WINDOW_LIMIT_S)
    try:
        if not check(window is not None, f"{label}: no window of the class {APP_ID}\n{emulator.log()[-2000:]}"):
            return
        dialled = wait_for(emulator.dialled, DIAL_LIMIT_S)
        check(dialled, f"{label}: the Hall did not dial the game server: {emulator.hall_log()!r}")
        # DOSBox makes its window anew when it switches to OpenGL: the one shown last, once
        # it has its title and place.
        seen = {}

        def shown():
            windows = x_windows(display, emulator, visible=True)
            if not windows:
                return False
            seen["window"] = windows[-1]
            for name in ("WM_CLASS", "_NET_WM_NAME", "_NET_WM_ICON"):
                seen[name] = x_property(display, seen["window"], name)
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", seen["window"]],
                                      env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                                      timeout=20).stdout
            seen["place"] = {key: int(value) for key, value in (line.split("=", 1) for line in geometry.split())
                             if value.isdigit()}
            return TITLE.match(seen["_NET_WM_NAME"].partition(" = ")[2].strip('"')) is not None and \
                {"X", "Y", "WIDTH", "HEIGHT"} <= seen["place"].keys()
        if not check(wait_for(shown, WINDOW_LIMIT_S), f"{label}: the emulator's window as last seen: {seen}"):
            return
        window, wm_class, title, icon, place = (seen[k] for k in ("window", "WM_CLASS", "_NET_WM_NAME", "_NET_WM_ICON",
                                                                  "place"))
        check(wm_class == f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"', f"{label}: {wm_class}")
        shown_title = title.partition(" = ")[2].strip('"')
        check(icon == "_NET_WM_ICON:  not found.", f"{label}: the window has an icon of its own: {icon[:80]}")
        share = hall_shown(display, os.path.join(artifacts, "x11-hall.png"),
                           (place["X"], place["Y"], place["WIDTH"], place["HEIGHT"]))
        check(share > 0.5, f"{label}: the Hall's blue fills {share:.2f} of the emulator's window")
        status = leave_hall(emulator, display, window, label)
        rows.append((label, "-", f"WM_CLASS {wm_class.partition(' = ')[2]}", f'"{shown_title}"',
                     "no" if icon.endswith("not found.") else "yes",
                     "yes" if dialled else "no", str(status), f"{share:.2f}"))
    finally:
        emulator.stop()


def sway_session(work, display, payload, picture_conf, server, player, artifacts, label, name, env):
    sway = Sway(work, name, display, player)
    try:
        if not check(sway.socket is not None and sway.ipc is not None and sway.alive(),
                     f"{label}: sway did not start (see {sway.log_path})"):
            return
        variables = dict(env, XDG_RUNTIME_DIR=sway.runtime, WAYLAND_DISPLAY=sway.socket)
        emulator = Emulator(work, name, *payload, picture_conf, server, variables, player)
        try:
            def ended():
                return emulator.process.poll() is not None or not sway.alive()
            dialled = wait_for(lambda: emulator.dialled() or ended(), DIAL_LIMIT_S) and emulator.dialled()
            check(dialled, f"{label}: the Hall did not dial the game server: {emulator.hall_log()!r}")
            # The tree as sway showed it with the game's window in it: DOSBox makes its window
            # anew when it switches to OpenGL, and the tree holds none for a moment then.
            views = []

            def the_window(found):
                return any(v[0] == APP_ID and TITLE.match(v[1] or "") for v in found)

            def window_up():
                views[:] = sway.views()
                return the_window(views)
            wait_for(lambda: window_up() or ended(), WINDOW_LIMIT_S)
            up = the_window(views)
            check(up, f"{label}: sway's tree shows no window with app id {APP_ID} and the game's title: {views} "
                      f"(sway alive: {sway.alive()}; emulator status {emulator.process.poll()})\n"
                      f"{emulator.log()[-1500:]}")
            alive_in_game = sway.alive()
            check(alive_in_game, f"{label}: sway died while the game ran (see {sway.log_path})")
            # The emulator's window fills sway's output, which is sway's window at the top left
            # (1024x768, wlroots' size for an X11 output).
            share = hall_shown(display, os.path.join(artifacts, f"{name}-hall.png"), (0, 0, 1024, 768))
            check(share > 0.5, f"{label}: the Hall's blue fills {share:.2f} of sway's output")
            # Only the Wayland window: none on the X server beside sway's own.
            check(not x_windows(display, emulator), f"{label}: the emulator made an X11 window")
            # Typed into sway's own window on the X server (the one under the pointer in its
            # output's middle), sway hands the key to the focused window.
            where = subprocess.run(["xdotool", "mousemove", "512", "384", "getmouselocation", "--shell"],
                                   env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                                   timeout=20).stdout
            output = dict(line.split("=", 1) for line in where.split() if "=" in line).get("WINDOW")
            check(output is not None, f"{label}: no window of sway's under the pointer: {where!r}")
            status = leave_hall(emulator, display, output, label) if alive_in_game and output else emulator.ended(1)
            # Once sway has taken the window away it has read every request the emulator made.
            gone = wait_for(lambda: not any(v[0] == APP_ID for v in sway.views()), END_LIMIT_S)
            alive_after = sway.alive()
            check(alive_after, f"{label}: sway died when the emulator closed (see {sway.log_path})")
            check(gone, f"{label}: the emulator's window stayed in sway's tree after it ended: {sway.views()}")
            bad, made = activations_without_toplevel(requests_in(emulator.log()))
            check(not bad, f"{label}: the emulator activated surfaces without a toplevel: {bad}")
            # DOSBox 0.74 makes its window again when it switches to OpenGL: the case above.
            check(made >= 2, f"{label}: {made} toplevels made; the window was never made again")
            app_ids = sorted({v[0] for v in views if v[0]})
            titles = sorted({f'"{v[1]}"' for v in views if v[0] == APP_ID})
            rows.append((label, f"{'yes' if alive_in_game else 'no'} / {'yes' if alive_after else 'no'}",
                         "app_id " + ", ".join(app_ids or ["none"]), ", ".join(titles or ["none"]), "-",
                         "yes" if dialled else "no", str(status), f"{share:.2f}",
                         f"{made} toplevels, {len(bad)} activations without one"))
            shutil.copy(emulator.log_path(), os.path.join(artifacts, f"{name}-dosbox.log"))
        finally:
            emulator.stop()
    finally:
        shutil.copy(sway.log_path, os.path.join(artifacts, f"{name}-sway.log"))
        sway.stop()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    payload_dir, picture_conf, artifacts = sys.argv[1:4]
    if shutil.which("sway") is None or shutil.which("swaymsg") is None:
        print("SKIP: sway is not installed (scripts/setup installs it)")
        return 77
    os.makedirs(artifacts, exist_ok=True)
    player = Player()
    work = tempfile.mkdtemp(prefix="vhm-emulator-window-")
    os.chmod(work, 0o755)
    os.mkdir(os.path.join(work, "home"))
    player.own(os.path.join(work, "home"))
    # The payload where the player can read it.
    dosbox = os.path.join(work, "dosbox")
    shutil.copytree(os.path.join(payload_dir, "dosbox"), dosbox, symlinks=True)
    payload = (dosbox, os.path.join(payload_dir, "files"))
    server = GameServer()
    xvfb, display = start_xvfb(SCREEN, "+extension", "GLX", "-br")
    try:
        if display is None:
            print("FAIL: Xvfb told no display number")
            return 1
        print(f"sway and the emulator run as {player.name}")
        sessions = (
            ("X11", lambda: x11_session(work, display, payload, picture_conf, server, player, artifacts)),
            ("sway, Xwayland off", lambda: sway_session(work, display, payload, picture_conf, server, player,
                                                        artifacts, "sway, Xwayland off", "sway-no-xwayland", {})),
            ("sway, SDL_VIDEODRIVER=wayland", lambda: sway_session(
                work, display, payload, picture_conf, server, player, artifacts, "sway, SDL_VIDEODRIVER=wayland",
                "sway-videodriver-wayland", {"DISPLAY": display, "SDL_VIDEODRIVER": "wayland"})),
        )
        for label, session in sessions:
            # A session that breaks off is a failure of its own; the others still run.
            try:
                session()
            except Exception:
                failures.append(f"{label}: broke off:\n{traceback.format_exc()}")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("| session | sway alive (in game / after) | class or app id | title | own icon | Hall dialled "
          "| exit status | Hall blue share | requests |")
    print("|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row + ("",) * (9 - len(row))) + " |")
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        print(f"screenshots and logs in {artifacts}")
        return 1
    print("emulator window checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
