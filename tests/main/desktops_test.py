#!/usr/bin/env python3
"""Opens the launcher on the desktops players have, in the real compositors Debian ships,
each nested in an X server of the test's own (and weston headless too), and checks what
each makes of the window:

- sway, a tiling compositor, floats it at 640x540 logical pixels at scales 1 and 2 and
  draws its title bar (server-side decorations): the launcher leaves out its own close mark;
- KDE's kwin draws its Breeze title bar (server-side decorations): no second close mark;
- libdecor's plugin draws the title bar under GNOME's mutter and under weston: no second
  close mark, and a drag on the striped border neither moves nor resizes the window;
- weston without libdecor's plugin decorates nothing: the launcher draws its close mark,
  a press anywhere on its striped border (each side and a corner) moves the window without
  resizing it, and the mark closes it.

What the launcher asked of the compositor comes from its Wayland requests (WAYLAND_DEBUG,
on standard error); what the player sees, from screenshots of the X server.
Usage: desktops_test.py BUILD_DIR SOURCE_DIR [CASE...] (sway, weston, libdecor, kwin, headless;
all when none is named)"""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import wayland_log  # noqa: E402
from pixels import Image  # noqa: E402
from polling import wait_for  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402
from weston_config import write_weston_config  # noqa: E402
from xvfb import start_xvfb, xdotool  # noqa: E402

build, source, chosen = sys.argv[1], sys.argv[2], set(sys.argv[3:])
launcher = os.path.join(build, "VHMRelumen")
artifacts = os.path.join(build, "desktops-artifacts")
os.makedirs(artifacts, exist_ok=True)
work = tempfile.mkdtemp()
# sway runs as another user when the test is root: it must reach its own folder.
os.chmod(work, 0o755)
processes = []
failures = []

GOLD = bytes((185, 162, 74))
BLACK = (0, 0, 0)
# The stripes and the corner gems.
BORDER_COLOURS = {(185, 162, 74), (243, 227, 143), (255, 246, 192), (0, 96, 0), (0, 170, 0), (125, 255, 125),
                  (255, 255, 255)}
SELECTION_BLUE = (0, 0, 170)
HELP_HEADING = (85, 255, 85)
HELP_BUTTON = (579, 40)
# A server-side decoration, as zxdg_toplevel_decoration_v1 names the mode.
SERVER_SIDE = "2"


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def start(command, env, log, **options):
    """A process of the test's own in a process group of its own (a compositor's helpers,
    a session bus, go with it), its output in the log."""
    with open(os.path.join(work, log), "wb") as out:
        process = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                   **options)
    processes.append(process)
    return process


def end(process):
    """Ends a process the test started, with its group where it leads one of its own (a
    compositor's helpers, a session bus and what runs on it go with it)."""
    if process.poll() is not None:
        return
    try:
        group = os.getpgid(process.pid) == process.pid
    except ProcessLookupError:
        return

    def send(number):
        if group:
            os.killpg(process.pid, number)
        else:
            process.send_signal(number)
    send(signal.SIGTERM)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        process.wait()


def end_all():
    """The last started first: the launchers before their compositor, the compositors
    before their X server."""
    for process in reversed(processes):
        end(process)
    processes.clear()


def runtime_folder(name):
    folder = os.path.join(work, name)
    os.mkdir(folder, 0o700)
    return folder


def wait_for_socket(folder, compositor, pattern, name):
    """The socket the compositor made in its runtime folder, or the test ends."""
    found = wait_for(lambda: [p for p in glob.glob(os.path.join(folder, pattern)) if not p.endswith(".lock")]
                     or compositor.poll() is not None, 60)
    if not isinstance(found, list):
        sys.exit(f"FAIL: {name} did not start (exit status {compositor.poll()}; log in {work})")
    return os.path.basename(found[0])


class Launcher:
    """The launcher with a fresh data folder on a compositor's socket, its Wayland
    requests in a file."""

    def __init__(self, name, runtime, socket, **variables):
        self.name = name
        self.err_path = os.path.join(work, f"{name}.err")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket, VHM_DATA=os.path.join(work, name),
                   HOME=os.path.join(work, "home"), VHM_UPDATE_BASE="http://127.0.0.1:9/", WAYLAND_DEBUG="1",
                   DBUS_SESSION_BUS_ADDRESS=unreachable_bus(work))
        for key in ("VHM_SCALE", "SDL_VIDEODRIVER", "DISPLAY", "LIBDECOR_PLUGIN_DIR"):
            env.pop(key, None)
        env.update(variables)
        with open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=err,
                                            start_new_session=True)
        processes.append(self.process)

    def requests(self):
        with open(self.err_path, errors="replace") as err:
            return err.read()

    def decoration_modes(self):
        return wayland_log.decoration_modes(self.requests())

    def size_bounds(self):
        return wayland_log.size_bounds(self.requests())

    def pointer(self):
        return wayland_log.pointer(self.requests())

    def title_bar_surfaces(self):
        return wayland_log.title_bar_surfaces(self.requests())

    def requests_of(self, kind):
        return wayland_log.toplevel_requests(self.requests(), kind)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        """SIGTERM, as a session ending sends it; the exit status, None if it hung."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


def x_shot(display, name):
    path = os.path.join(artifacts, f"{name}.png")
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True, timeout=60)
    return path, Image(path)


def border_box(image, scale):
    """The launcher's striped border on screen as (left, top, right, bottom), or None:
    its top and bottom are the first and last rows mostly of the outer gold stripe, its
    sides the gold stripes on the row through the middle of the side bands."""
    row_bytes = image.width * 3
    rows = [y for y in range(image.height)
            if image.data[y * row_bytes:(y + 1) * row_bytes].count(GOLD) >= 300 * scale]
    if not rows:
        return None
    top, bottom = rows[0], rows[-1] + 1
    middle = (top + bottom) // 2
    row = image.data[middle * row_bytes:(middle + 1) * row_bytes]
    columns = [x for x in range(image.width) if row[x * 3:x * 3 + 3] == GOLD]
    if not columns or bottom - top < 100 * scale:
        return None
    return columns[0], top, columns[-1] + 1, bottom


def close_mark_pixels(image, box, scale):
    """Pixels of the launcher's own close mark (its black or pointed-at blue square, left
    of the top-right gem) on screen; none where the striped border runs on under it."""
    left, top, right, _ = box
    return sum(1 for y in range(top, top + 16 * scale) for x in range(right - 32 * scale, right - 16 * scale)
               if image.at(x, y) in (BLACK, SELECTION_BLUE))


def heading_pixels(image):
    return image.data.count(bytes(HELP_HEADING))


# A place on the X screen beside every nested compositor's window.
OUTSIDE = (2500, 1600)


def point_at(display, app, box, at):
    """Puts the pointer at a place of the screen over the launcher's window (box is the
    window's on screen) and waits until the compositor has told the launcher it is there.
    A nested compositor follows the X pointer's moves from where it last entered its
    window, and clamps them at its edges, so the pointer enters afresh from outside."""
    xdotool(display, "mousemove", str(OUTSIDE[0]), str(OUTSIDE[1]))
    xdotool(display, "mousemove", str(at[0]), str(at[1]))
    local = (at[0] - box[0], at[1] - box[1])
    there = wait_for(lambda: (lambda p: p is not None and abs(p[0] - local[0]) <= 1 and abs(p[1] - local[1]) <= 1)(
        app.pointer()), 20)
    return check(there, f"{app.name}: the pointer at {at} is not on the launcher's window at {local} "
                 f"(the launcher was told {app.pointer()})")


def click(display, app, box, at):
    if point_at(display, app, box, at):
        xdotool(display, "click", "1")


def drag(display, app, box, start, by, moves):
    """Presses at start, moves by the offset in steps, lets go. Where the window should
    move (moves), the pointer moves only once the launcher has asked the compositor to move
    the window with the pointer, so that the whole way counts."""
    if not point_at(display, app, box, start):
        return
    x, y = start
    asked = app.requests_of("move")
    xdotool(display, "mousedown", "1")
    if moves and not wait_for(lambda: app.requests_of("move") > asked, 20):
        failures.append(f"{app.name}: no move request after a press at {start}")
    for step in range(1, 11):
        xdotool(display, "mousemove", str(x + by[0] * step // 10), str(y + by[1] * step // 10))
    xdotool(display, "mouseup", "1")


def shown_box(display, name, scale, seconds=60):
    """The screenshot once the launcher's border is on it, with the border's box."""
    def taken():
        path, image = x_shot(display, name)
        box = border_box(image, scale)
        return (path, image, box) if box else None
    return wait_for(taken, seconds) or (None, None, None)


def size_of(box):
    return box[2] - box[0], box[3] - box[1]


def one_close_mark(label, image, box, scale):
    """Someone else draws the title bar: the window's size, and no cross of the launcher's
    own beside the compositor's."""
    check(size_of(box) == (640 * scale, 540 * scale), f"{label}: the window is {size_of(box)} on screen")
    marks = close_mark_pixels(image, box, scale)
    check(marks == 0, f"{label}: {marks} pixels of the launcher's own close mark beside the title bar's")


def border_stays(label, display, app, box, scale):
    """A drag on the top stripe, where the title bar moves the window: the window neither
    moves nor changes its size. The click on Help that follows shows that the drag's events
    have all been handled."""
    before = heading_pixels(x_shot(display, f"{app.name}-before-drag")[1])
    moves, resizes = app.requests_of("move"), app.requests_of("resize")
    drag(display, app, box, ((box[0] + box[2]) // 2, box[1] + 4 * scale), (70, 50), moves=False)
    click(display, app, box, (box[0] + HELP_BUTTON[0] * scale, box[1] + HELP_BUTTON[1] * scale))
    helped = wait_for(lambda: heading_pixels(x_shot(display, f"{app.name}-after-drag")[1]) > before + 50, 30)
    check(helped, f"{label}: the click on Help after the drag did not open the help view")
    _, image = x_shot(display, f"{app.name}-after-drag")
    after = border_box(image, scale)
    check(after == box, f"{label}: a drag on the striped border took the window from {box} to {after}")
    check((app.requests_of("move"), app.requests_of("resize")) == (moves, resizes),
          f"{label}: the drag on the border asked the compositor to move or resize the window")


class Sway:
    """sway, as a player of a tiling desktop runs it: unprivileged (it refuses to run as
    root), nested in the X server or headless, with the outputs its configuration names."""

    def __init__(self, name, display, outputs, headless_outputs=1):
        owner = (65534, 65534) if os.getuid() == 0 else None
        folder = os.path.join(work, name)
        os.mkdir(folder, 0o755)
        self.runtime = os.path.join(folder, "runtime")
        os.mkdir(self.runtime, 0o700)
        if owner:
            os.chown(self.runtime, *owner)
        config = os.path.join(folder, "config")
        with open(config, "w") as out:
            out.write(outputs + "xwayland disable\n")
        os.chmod(config, 0o644)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.runtime,
               "HOME": self.runtime, "WLR_RENDERER": "pixman"}
        if display:
            env.update(WLR_BACKENDS="x11", DISPLAY=display)
        else:
            env.update(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                       WLR_HEADLESS_OUTPUTS=str(headless_outputs))
        command = ["sway", "--config", config]
        if owner:
            command = ["setpriv", f"--reuid={owner[0]}", f"--regid={owner[1]}", "--clear-groups"] + command
        self.process = start(command, env, f"{name}.log")
        self.socket = wait_for_socket(self.runtime, self.process, "wayland-*", name)
        self.ipc = os.path.join(self.runtime, wait_for_socket(self.runtime, self.process, "sway-ipc.*.sock", name))

    def message(self, *arguments):
        return subprocess.run(["swaymsg", "-s", self.ipc, *arguments], capture_output=True, text=True)

    def node(self, app):
        """The launcher's window in sway's tree, or None."""
        tree = self.message("-t", "get_tree")
        if tree.returncode != 0 or not app.running():
            return None
        stack = [json.loads(tree.stdout)]
        while stack:
            node = stack.pop()
            if node.get("app_id") == "vhm-relumen":
                return node
            stack += node.get("nodes", []) + node.get("floating_nodes", [])
        return None


def sway_case(display, scale):
    """sway floats the launcher at its size and draws a title bar for it: the launcher
    draws no close mark of its own."""
    nested = display is not None
    label = f"sway {'in Xvfb' if nested else 'headless'}, scale {scale}"
    name = f"sway-{'nested' if nested else 'headless'}-scale{scale}"
    sway = Sway(name, display, f"output * resolution {1280 * scale}x{800 * scale} scale {scale}\n")
    app = Launcher(name, sway.runtime, sway.socket)
    # sway puts the window into its tree as soon as it is made, and floats it, sizes it and
    # gives it its title bar as the launcher's first requests come in: the window is looked
    # at once it has settled (or as it was last seen).
    seen = [None]

    def settled():
        seen[0] = sway.node(app) or seen[0]
        node = seen[0]
        return node is not None and node["type"] == "floating_con" and node["border"] == "normal" and \
            (node["window_rect"]["width"], node["window_rect"]["height"]) == (640, 540) and \
            SERVER_SIDE in app.decoration_modes()
    wait_for(settled, 90)
    node = seen[0]
    if check(node is not None, f"{label}: no window of app id vhm-relumen in sway's tree"):
        size = (node["window_rect"]["width"], node["window_rect"]["height"])
        print(f"{label}: {node['type']}, {size[0]}x{size[1]} logical, border {node['border']}")
        check(node["type"] == "floating_con", f"{label}: the window is a {node['type']}, not floated")
        check(size == (640, 540), f"{label}: the window is {size[0]}x{size[1]}")
        check(node["border"] == "normal", f"{label}: sway draws its border as {node['border']}, no title bar")
    check(app.size_bounds() == (("640", "540"), ("640", "540")), f"{label}: size bounds {app.size_bounds()}")
    check(SERVER_SIDE in app.decoration_modes(), f"{label}: decoration modes {app.decoration_modes()}")
    if nested:
        path, image, box = shown_box(display, name, scale)
        if check(box is not None, f"{label}: the launcher's border is not on the screen"):
            one_close_mark(label, image, box, scale)
            print(f"{label}: screenshot {path}")
    status = app.stop()
    check(status == 0, f"{label}: exit status {status} after SIGTERM")
    end(sway.process)


def sway_other_scale():
    """A scale the player names (VHM_SCALE=1) on an output of scale 2 makes the window 320x270
    in sway's logical pixels; moved to an output of scale 1 it becomes 640x540 and keeps one
    fixed size, still floated."""
    label = "sway headless, VHM_SCALE=1, moved from an output of scale 2 to one of scale 1"
    sway = Sway("sway-two-outputs", None, "output HEADLESS-1 resolution 1280x800 position 0 0 scale 2\n"
                "output HEADLESS-2 resolution 1280x800 position 640 0 scale 1\n", headless_outputs=2)
    app = Launcher("sway-two-outputs", sway.runtime, sway.socket, VHM_SCALE="1")

    def sized(width, height):
        node = sway.node(app)
        return node if node and (node["window_rect"]["width"], node["window_rect"]["height"]) == (width, height) \
            else None
    node = wait_for(lambda: sized(320, 270), 90)
    check(node is not None and node["type"] == "floating_con",
          f"{label}: on the output of scale 2 the window is {sway.node(app)}")
    check(app.size_bounds() == (("320", "270"), ("320", "270")), f"{label}: size bounds {app.size_bounds()}")
    moved = sway.message("[app_id=vhm-relumen]", "move", "container", "to", "output", "HEADLESS-2")
    check(moved.returncode == 0, f"{label}: swaymsg could not move the window: {moved.stdout}{moved.stderr}")
    node = wait_for(lambda: sized(640, 540), 60)
    last = sway.node(app)
    print(f"{label}: after the move {last and last['type']}, "
          f"{last and last['window_rect']['width']}x{last and last['window_rect']['height']} logical")
    check(node is not None and node["type"] == "floating_con", f"{label}: after the move the window is {last}")
    check(app.size_bounds() == (("640", "540"), ("640", "540")), f"{label}: size bounds {app.size_bounds()}")
    status = app.stop()
    check(status == 0, f"{label}: exit status {status} after SIGTERM")
    end(sway.process)


def start_weston(name, display, runtime):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    command = ["weston", f"--socket=wayland-{name}", "--use-pixman", "--width=1400", "--height=1000",
               "--idle-time=0", f"--config={write_weston_config(runtime)}",
               f"--log={os.path.join(work, name + '-weston.log')}"]
    if display:
        env["DISPLAY"] = display
        command.append("--backend=x11-backend.so")
    else:
        # Its screenshooter (for the headless case's pictures) is offered only with --debug.
        command += ["--backend=headless-backend.so", "--debug"]
    weston = start(command, env, f"{name}-weston.out")
    return weston, wait_for_socket(runtime, weston, f"wayland-{name}", f"weston ({name})")


def no_plugin_folder():
    """libdecor finds no plugin in an empty folder."""
    folder = os.path.join(work, "no-plugins")
    os.makedirs(folder, exist_ok=True)
    return folder


def weston_own_border(display):
    """weston draws no title bars: without libdecor's plugin the launcher's border is the
    window's. Its close mark is drawn, a press on each side of the border and on a corner
    moves the window by as much as the pointer moved and never resizes it, and the close
    mark ends the launcher."""
    label = "weston in Xvfb, no libdecor plugin"
    runtime = runtime_folder("weston-own-border")
    weston, socket = start_weston("own-border", display, runtime)
    app = Launcher("weston-own-border", runtime, socket, LIBDECOR_PLUGIN_DIR=no_plugin_folder())
    path, image, box = shown_box(display, "weston-own-border", 1)
    if not check(box is not None, f"{label}: the launcher's border is not on the screen"):
        end(weston)
        return
    print(f"{label}: screenshot {path}")
    check(not app.title_bar_surfaces(), f"{label}: title bar surfaces were placed on the window")
    check(not app.decoration_modes(), f"{label}: weston configured decorations {app.decoration_modes()}")
    check(size_of(box) == (640, 540), f"{label}: the window is {size_of(box)} on screen")
    marks = close_mark_pixels(image, box, 1)
    check(marks > 100, f"{label}: the launcher's close mark is missing ({marks} pixels of it)")
    # Where on the border each press lands (from the box's top left, right and bottom) and
    # how far the pointer then moves: first to a place of the test's choosing, from where
    # the others keep the window on weston's output and clear of its panel.
    home = (300, 200) if box[:2] != (300, 200) else (360, 240)
    presses = (("top stripe", lambda b: ((b[0] + b[2]) // 2, b[1] + 8), (home[0] - box[0], home[1] - box[1])),
               ("bottom stripe", lambda b: ((b[0] + b[2]) // 2, b[3] - 8), (60, 40)),
               ("left stripe", lambda b: (b[0] + 8, (b[1] + b[3]) // 2), (-50, -30)),
               ("right stripe", lambda b: (b[2] - 8, (b[1] + b[3]) // 2), (45, 35)),
               ("top left corner gem", lambda b: (b[0] + 4, b[1] + 4), (30, -20)),
               ("bottom right corner gem", lambda b: (b[2] - 4, b[3] - 4), (-30, 20)))
    for side, where, by in presses:
        at = where(box)
        # The press must land on the launcher's border, not on anything weston shows.
        if not check(image.at(*at) in BORDER_COLOURS, f"{label}: {side}: {at} is {image.at(*at)}, not the border"):
            break
        drag(display, app, box, at, by, moves=True)
        wanted = (box[0] + by[0], box[1] + by[1], box[2] + by[0], box[3] + by[1])
        moved = wait_for(lambda: (lambda shot: shot if border_box(shot, 1) == wanted else None)(
            x_shot(display, "weston-own-border-moved")[1]), 20)
        now = border_box(moved or x_shot(display, "weston-own-border-moved")[1], 1)
        print(f"{label}: pressed on the {side} at {at}, moved by {by}: border from {box} to {now}")
        check(moved is not None, f"{label}: a drag of {by} on the {side} took the window from {box} to {now}")
        if now is None or now != wanted:
            break
        box, image = now, moved
    check(app.requests_of("resize") == 0, f"{label}: the border asked the compositor to resize the window")
    if box is not None:
        x, y = box[2] - 24, box[1] + 8
        point_at(display, app, box, (x, y))
        shot = wait_for(lambda: (lambda s: s if close_mark_pixels(s, box, 1) and any(
            s.at(px, py) == SELECTION_BLUE for px in range(box[2] - 32, box[2] - 16) for py in range(box[1], box[1] + 16))
            else None)(x_shot(display, "weston-own-border-close-mark")[1]), 20)
        check(shot is not None, f"{label}: the close mark at {x},{y} did not show the pointer over it")
        xdotool(display, "click", "1")
        ended = wait_for(lambda: app.process.poll() is not None, 30)
        check(ended and app.process.returncode == 0,
              f"{label}: a click on the close mark did not end the launcher ({app.process.poll()})")
    app.stop()
    end(weston)


def libdecor_case(display, compositor):
    """libdecor's plugin draws the title bar (with its own close button) where the
    compositor draws none: weston and GNOME's mutter. The launcher leaves out its own
    close mark, keeps its size, and its border moves nothing."""
    label = f"{compositor} in Xvfb, libdecor plugin"
    name = f"{compositor}-libdecor"
    runtime = runtime_folder(name)
    if compositor == "weston":
        server, socket = start_weston("libdecor", display, runtime)
    else:
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DISPLAY=display, HOME=runtime)
        for key in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(key, None)
        # A session bus of its own, which mutter needs.
        server = start(["dbus-run-session", "--", "mutter", "--nested", "--wayland", "--no-x11",
                        f"--wayland-display=wayland-{name}"], env, f"{name}.log")
        socket = wait_for_socket(runtime, server, f"wayland-{name}", label)
    app = Launcher(name, runtime, socket)
    path, image, box = shown_box(display, name, 1)
    if check(box is not None, f"{label}: the launcher's border is not on the screen"):
        print(f"{label}: screenshot {path}")
        check(app.title_bar_surfaces(), f"{label}: no title bar surfaces were placed on the window")
        one_close_mark(label, image, box, 1)
        border_stays(label, display, app, box, 1)
    status = app.stop()
    check(status == 0, f"{label}: exit status {status} after SIGTERM")
    end(server)


def weston_headless():
    """weston's headless back end, which has no seat, pictured by its own screenshooter:
    the launcher's close mark without libdecor's plugin, and only the plugin's with it."""
    for plugin in (False, True):
        label = f"weston headless, {'libdecor plugin' if plugin else 'no libdecor plugin'}"
        name = f"weston-headless-{'libdecor' if plugin else 'own-border'}"
        runtime = runtime_folder(name)
        weston, socket = start_weston(name, None, runtime)
        variables = {} if plugin else {"LIBDECOR_PLUGIN_DIR": no_plugin_folder()}
        app = Launcher(name, runtime, socket, **variables)
        shots = os.path.join(work, name + "-shots")
        os.mkdir(shots)

        def shown():
            for old in glob.glob(os.path.join(shots, "*.png")):
                os.remove(old)
            subprocess.run(["weston-screenshooter"], cwd=shots, env=dict(os.environ, XDG_RUNTIME_DIR=runtime,
                           WAYLAND_DISPLAY=socket), capture_output=True, timeout=60)
            taken = glob.glob(os.path.join(shots, "*.png"))
            if not taken:
                return None
            image = Image(taken[0])
            box = border_box(image, 1)
            if box:
                shutil.copy(taken[0], os.path.join(artifacts, f"{name}.png"))
            return (image, box) if box else None
        seen = wait_for(shown, 60)
        if check(seen is not None, f"{label}: the launcher's border is not in weston's screenshot"):
            image, box = seen
            marks = close_mark_pixels(image, box, 1)
            print(f"{label}: {marks} pixels of the launcher's close mark; screenshot "
                  f"{os.path.join(artifacts, name + '.png')}")
            check(app.title_bar_surfaces() == plugin, f"{label}: title bar surfaces {app.title_bar_surfaces()}")
            if plugin:
                one_close_mark(label, image, box, 1)
            else:
                check(marks > 100, f"{label}: the launcher's close mark is missing ({marks} pixels of it)")
        status = app.stop()
        check(status == 0, f"{label}: exit status {status} after SIGTERM")
        end(weston)


def kwin_case(display):
    """KDE's kwin nested in the X server, with Breeze: it draws server-side decorations."""
    label = "kwin in Xvfb"
    runtime = runtime_folder("kwin")
    program = shutil.which("kwin_wayland")
    # Debian gives kwin_wayland a file capability (to raise its own limits); where the
    # test's bounding set lacks it, the kernel refuses to start the file at all. A copy
    # carries no capability, and kwin runs without raising them. Its Qt platform plugin
    # works only in a program of that name.
    try:
        refused = program is not None and subprocess.run([program, "--version"], capture_output=True).returncode != 0
    except PermissionError:
        refused = True
    if refused:
        copy = os.path.join(work, "kwin-bin", "kwin_wayland")
        os.makedirs(os.path.dirname(copy))
        shutil.copy(program, copy)
        program = copy
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DISPLAY=display, HOME=runtime)
    for key in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(key, None)
    kwin = start(["dbus-run-session", "--", program, "--x11-display", display, "--socket", "wayland-kwin",
                  "--width", "1024", "--height", "768", "--no-lockscreen", "--no-global-shortcuts"], env, "kwin.log")
    socket = wait_for_socket(runtime, kwin, "wayland-kwin", label)
    app = Launcher("kwin", runtime, socket)
    path, image, box = shown_box(display, "kwin", 1)
    if check(box is not None, f"{label}: the launcher's border is not on the screen"):
        print(f"{label}: screenshot {path}")
        check(SERVER_SIDE in app.decoration_modes(), f"{label}: decoration modes {app.decoration_modes()}")
        one_close_mark(label, image, box, 1)
    status = app.stop()
    check(status == 0, f"{label}: exit status {status} after SIGTERM")
    end(kwin)


try:
    server, display = start_xvfb((2600, 1700))
    processes.append(server)
    if display is None:
        sys.exit("FAIL: Xvfb did not start")
    cases = (("sway", lambda: [sway_case(display, 1), sway_case(display, 2), sway_case(None, 1),
                               sway_other_scale()]),
             ("weston", lambda: weston_own_border(display)),
             ("libdecor", lambda: [libdecor_case(display, "weston"), libdecor_case(display, "mutter")]),
             ("kwin", lambda: kwin_case(display)),
             ("headless", weston_headless))
    for case, run in cases:
        if not chosen or case in chosen:
            run()
finally:
    end_all()
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("FAIL:\n  " + "\n  ".join(failures))
    print(f"screenshots in {artifacts}")
    sys.exit(1)
print("desktop checks passed")
