#!/usr/bin/env python3
"""Opens the launcher on a real Wayland compositor (weston) and checks which video driver
it takes, the size of what it draws, a click, and a compositor without a seat.

weston runs inside an X server of the test's own (its X11 back end, which has a seat: the
X server's pointer and keyboard) at scale 1 and 2, and on its headless back end, which has
none; with a configuration of the test's own that shows no panel, so that nothing but the
launcher's window can take a click. Before each click the test waits until the compositor
has told the launcher that the pointer is over its window, at the point meant. Which driver the launcher took is seen from both sides: its Wayland requests
(WAYLAND_DEBUG, on standard error) and whether an X11 window of its class appears.
Usage: wayland_window_test.py BUILD_DIR SOURCE_DIR"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pixels import Image  # noqa: E402
import wayland_log  # noqa: E402
from polling import wait_for  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402
from weston_config import write_weston_config  # noqa: E402
from xvfb import start_xvfb, xdotool  # noqa: E402

build, source = sys.argv[1], sys.argv[2]
launcher = os.path.join(build, "VHMRelumen")
artifacts = os.path.join(build, "wayland-artifacts")
os.makedirs(artifacts, exist_ok=True)
work = tempfile.mkdtemp()
runtime = os.path.join(work, "runtime")
os.mkdir(runtime, 0o700)
processes = []
failures = []

GOLD = (185, 162, 74)
# The help view's topic headings; the intake view has none of this colour.
HELP_HEADING = (85, 255, 85)
HELP_BUTTON = (579, 40)
APP_ID_REQUEST = 'set_app_id("vhm-relumen")'


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


# A place on the X server outside weston's window (760 by 640 times the scale at the top
# left of the screen's 1600 by 1400).
OUTSIDE = (1590, 1390)


def start_weston(name, backend, scale, display=None):
    """weston on its own socket in the test's runtime folder: the socket's name, and the
    process."""
    socket = f"wayland-vhm-{name}"
    config = write_weston_config(work)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS=unreachable_bus(work))
    env.pop("WAYLAND_DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    if display:
        # weston's X11 back end takes the pointer for its own only once the X server says it
        # entered weston's window; a window made under a pointer that then only moves
        # within it was seen never to be told (the clicks of a second weston on the same X
        # server reached nothing). The pointer waits outside, in the X server's corner.
        xdotool(display, "mousemove", *OUTSIDE)
    command = ["weston", f"--backend={backend}-backend.so", f"--socket={socket}", "--use-pixman",
               "--width=760", "--height=640", f"--scale={scale}", "--idle-time=0", f"--config={config}",
               f"--log={os.path.join(work, name + '-weston.log')}"]
    weston = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(weston)
    if not wait_for(lambda: os.path.exists(os.path.join(runtime, socket)) or weston.poll() is not None, 30) \
            or weston.poll() is not None:
        sys.exit(f"FAIL: weston's {backend} back end did not start (see {work}/{name}-weston.log)")
    return socket, weston


class Launcher:
    """The launcher with a fresh data folder, its Wayland requests in a file."""

    def __init__(self, name, **variables):
        self.name = name
        self.err_path = os.path.join(work, f"{name}.err")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, VHM_DATA=os.path.join(work, name),
                   HOME=os.path.join(work, "home"), VHM_UPDATE_BASE="http://127.0.0.1:9/", WAYLAND_DEBUG="1",
                   DBUS_SESSION_BUS_ADDRESS=unreachable_bus(work))
        for key in ("VHM_SCALE", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "DISPLAY"):
            env.pop(key, None)
        env.update({k: v for k, v in variables.items() if v is not None})
        with open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=err)
        processes.append(self.process)

    def requests(self):
        with open(self.err_path, errors="replace") as err:
            return err.read()

    def on_wayland(self):
        return APP_ID_REQUEST in self.requests()

    def x11_window(self, display):
        found = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.process.pid), "--class",
                                "^vhm-relumen$"], env=dict(os.environ, DISPLAY=display), capture_output=True,
                               text=True).stdout.split()
        return found[0] if found else None

    def window_surface(self):
        return wayland_log.window_surface(self.requests())

    def decorated(self):
        """Whether surfaces were placed on the window's own (libdecor's title bar and
        border are such subsurfaces)."""
        return wayland_log.title_bar_surfaces(self.requests())

    def pointer_on_window(self):
        return wayland_log.pointer(self.requests())

    def window_buffers(self):
        """The sizes of the buffers attached to the launcher's own window (its xdg
        surface; cursor and decoration surfaces left out), in the order attached."""
        sizes, surface, attached = {}, self.window_surface(), []
        for line in self.requests().splitlines():
            if "->" not in line:
                continue
            created = re.search(r"create_buffer\(new id wl_buffer@(\d+), (?:-?\d+, )?(\d+), (\d+)", line) \
                or re.search(r"create_immed\(new id wl_buffer@(\d+), (\d+), (\d+)", line)
            if created:
                sizes[created.group(1)] = (int(created.group(2)), int(created.group(3)))
            attach = re.search(r"wl_surface@(\d+)\.attach\(wl_buffer@(\d+)", line)
            if attach and attach.group(1) == surface and attach.group(2) in sizes:
                attached.append(sizes[attach.group(2)])
        return attached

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


def end_all():
    """Ends every process started so far, the last started first: the launchers before
    their compositor, the compositors before their X server."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    processes.clear()


def screen_shot(display, name):
    path = os.path.join(artifacts, f"{name}.png")
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True, timeout=30)
    return path, Image(path)


def window_origin(image):
    """The top left corner of the launcher's striped border on screen (its outer gold
    stripe), or None. The compositor's pointer may lie on the border, so the left edge is
    taken from a long stretch of the side stripe, not from the few rows below the top."""
    rows = [y for y in range(image.height) if any(image.at(x, y) == GOLD for x in range(0, image.width, 2))]
    if not rows:
        return None
    columns = [x for x in range(image.width) if any(image.at(x, y) == GOLD for y in rows[:200])]
    return min(columns), rows[0]


def heading_pixels(image):
    return sum(1 for y in range(0, image.height, 2) for x in range(image.width) if image.at(x, y) == HELP_HEADING)


def point_at(app, display, origin, spot, scale, label, what):
    """Moves the pointer to spot (in the window's own units) of the window whose border
    starts at origin on screen, and waits until the launcher has been told that the pointer
    is over its window there. Whether it was; a failure, named, when not. A nested weston
    follows the X pointer's moves from where it last entered its window and clamps them at
    its edges, so the pointer enters afresh from outside each time."""
    xdotool(display, "mousemove", *OUTSIDE)
    xdotool(display, "mousemove", origin[0] + spot[0] * scale, origin[1] + spot[1] * scale)
    # The border found in a screenshot may be a screen pixel off the window's edge at
    # scale 2: near is enough, the test's targets are far larger.
    over = wait_for(lambda: (lambda at: at is not None and abs(at[0] - spot[0]) <= 2
                             and abs(at[1] - spot[1]) <= 2)(app.pointer_on_window()), 20)
    return check(over, f"{label}: before the {what}, the pointer at {spot} of the window was not over it "
                       f"(the compositor last said {app.pointer_on_window()})")


def drag(app, display, origin, spot, by, scale, label):
    """Presses on spot of the window and moves the pointer by (x, y) screen pixels, in
    steps, before it lets go; then the border's new place on screen, once it is there (or
    wherever it was last seen)."""
    if not point_at(app, display, origin, spot, scale, label, "drag"):
        return None
    x, y = origin[0] + spot[0] * scale, origin[1] + spot[1] * scale
    xdotool(display, "mousedown", 1)
    for step in range(1, 11):
        time.sleep(0.1)
        xdotool(display, "mousemove", x + by[0] * step // 10, y + by[1] * step // 10)
    xdotool(display, "mouseup", 1)
    # The compositor moves the window in its own units, to a screen pixel or so at scale 2.
    wanted, seen = (origin[0] + by[0], origin[1] + by[1]), [None]

    def arrived():
        seen[0] = window_origin(screen_shot(display, f"{label_file(label)}-moved")[1])
        return seen[0] is not None and abs(seen[0][0] - wanted[0]) <= 2 and abs(seen[0][1] - wanted[1]) <= 2
    wait_for(arrived, 20)
    return seen[0]


def label_file(label):
    return re.sub(r"[^a-z0-9]+", "-", label.lower()).strip("-")


def compositor_with_seat(scale, display, plugin):
    """At the compositor's scale: the Wayland driver with DISPLAY set as well, buffers of
    640 by 540 times the scale, the title bar that libdecor's plugin draws (or none without
    the plugin), a click that lands, and, where nothing else decorates the window, the border
    that moves it and the close mark that ends it (where libdecor's plugin draws a title bar,
    the border moves nothing: window.desktops checks that)."""
    name = f"wayland-scale{scale}" + ("" if plugin else "-no-title-bar")
    socket, weston = start_weston(name, "x11", scale, display)
    # libdecor finds no plugin in an empty folder.
    no_plugin = os.path.join(work, "no-plugins")
    os.makedirs(no_plugin, exist_ok=True)
    app = Launcher(name, WAYLAND_DISPLAY=socket, DISPLAY=display, LIBDECOR_PLUGIN_DIR=None if plugin else no_plugin)
    label = f"weston x11 back end, scale {scale}" + ("" if plugin else ", no libdecor plugin")
    expected = (640 * scale, 540 * scale)
    check(wait_for(lambda: expected in app.window_buffers() or app.process.poll() is not None, 90),
          f"{label}: no {expected[0]}x{expected[1]} buffer attached to the window; {app.window_buffers()[-3:]}")
    check(app.on_wayland(), f"{label}: the launcher did not use the Wayland driver")
    check(app.x11_window(display) is None, f"{label}: an X11 window of the launcher's class appeared")
    # weston draws no title bars: libdecor's plugin (which scripts/setup installs) does.
    check(app.decorated() == plugin, f"{label}: title bar surfaces placed on the window: {app.decorated()}")
    # The first frames follow the start-up work; the border shows once they are there.
    image, origin = None, None
    deadline = time.monotonic() + 60
    while origin is None and time.monotonic() < deadline:
        time.sleep(0.5)
        _, image = screen_shot(display, name)
        origin = window_origin(image)
    if check(origin is not None, f"{label}: the launcher's border is not on the screen"):
        before = heading_pixels(image)
        if point_at(app, display, origin, HELP_BUTTON, scale, label, "click on Help"):
            xdotool(display, "click", 1)
            clicked = wait_for(lambda: heading_pixels(screen_shot(display, f"{name}-help")[1]) > before + 50, 20)
            check(clicked, f"{label}: the click on Help at {HELP_BUTTON} of the window did not open the help view")
        moved = None if plugin else drag(app, display, origin, (300, 4), (80, 60), scale, label)
        check(plugin or (moved is not None and abs(moved[0] - origin[0] - 80) <= 2
                         and abs(moved[1] - origin[1] - 60) <= 2),
              f"{label}: dragged by its border 80,60 from {origin} to {moved}")
        if moved is not None:
            # With no title bar to close it by, the close mark in the border does; dragged
            # back first, as the move took the mark off the compositor's output.
            back = drag(app, display, moved, (300, 4), (-80, -60), scale, label + " back") or origin
            close_mark = (640 - 24, 8)
            if point_at(app, display, back, close_mark, scale, label, "click on the close mark"):
                screen_shot(display, f"{name}-close-mark")
                xdotool(display, "click", 1)
                check(wait_for(lambda: app.process.poll() is not None, 20) and app.process.returncode == 0,
                      f"{label}: a click on the close mark at {close_mark} of the window did not end the launcher "
                      f"({app.process.poll()})")
    # The frames drawn last, after the window took its place on the scaled output.
    buffers = app.window_buffers()
    print(f"{label}: Wayland driver: {app.on_wayland()}; buffer sizes attached: {sorted(set(buffers))}")
    check(buffers[-5:] == [expected] * len(buffers[-5:]), f"{label}: the last buffers were {buffers[-5:]}")
    status = app.stop()
    check(status == 0, f"{label}: exit status {status} after SIGTERM")
    weston.terminate()
    weston.wait()


def compositor_without_seat():
    """weston's headless back end offers no seat: the launcher starts, draws, stays up and
    ends cleanly on SIGTERM."""
    socket, _ = start_weston("headless", "headless", 1)
    app = Launcher("headless", WAYLAND_DISPLAY=socket)
    drew = wait_for(lambda: (640, 540) in app.window_buffers() or app.process.poll() is not None, 90)
    check(drew and app.process.poll() is None,
          f"headless: no 640x540 frame drawn (exit status {app.process.poll()}; standard error in {app.err_path})")
    check("wl_seat" not in app.requests(), "headless: the compositor offered a seat after all")
    # It stays up while it goes on drawing: a dozen more frames of the Hall picture.
    drawn = len(app.window_buffers())
    wait_for(lambda: len(app.window_buffers()) >= drawn + 12 or app.process.poll() is not None, 60)
    check(app.process.poll() is None and len(app.window_buffers()) >= drawn + 12,
          f"headless: the launcher did not go on drawing ({len(app.window_buffers()) - drawn} frames more; "
          f"exit status {app.process.poll()})")
    print(f"headless: driver wayland={app.on_wayland()}, buffers attached {sorted(set(app.window_buffers()))}")
    status = app.stop()
    check(status == 0, f"headless: exit status {status} after SIGTERM")
    shutil.copy(app.err_path, os.path.join(artifacts, "wayland-headless-requests.txt"))


def stays_on_x11(display):
    """The player's SDL_VIDEODRIVER=x11 is kept; a WAYLAND_DISPLAY that names no
    compositor, or a compositor on which no OpenGL window can be made (no EGL to load),
    falls back to the X server."""
    socket, _ = start_weston("x11-choice", "x11", 1, display)
    no_egl = {"WAYLAND_DISPLAY": socket, "SDL_VIDEO_EGL_DRIVER": os.path.join(work, "no-libEGL.so.1")}
    for name, variables in (("player-x11", {"SDL_VIDEODRIVER": "x11", "WAYLAND_DISPLAY": socket}),
                            ("no-compositor", {"WAYLAND_DISPLAY": "wayland-vhm-nothing"}),
                            ("no-wayland-window", no_egl)):
        app = Launcher(name, DISPLAY=display, **variables)
        found = wait_for(lambda: app.x11_window(display) is not None or app.process.poll() is not None, 60)
        check(found and app.x11_window(display) is not None, f"{name}: no X11 window (status {app.process.poll()})")
        check(not app.on_wayland(), f"{name}: the launcher made a Wayland window")
        status = app.stop()
        check(status == 0, f"{name}: exit status {status} after SIGTERM")


try:
    for scale in (1, 2):
        server, display = start_xvfb((1600, 1400))
        processes.append(server)
        if display is None:
            sys.exit("FAIL: Xvfb did not start")
        compositor_with_seat(scale, display, plugin=True)
        compositor_with_seat(scale, display, plugin=False)
        if scale == 1:
            stays_on_x11(display)
        end_all()
    compositor_without_seat()
finally:
    end_all()
    if failures:
        # What each launcher asked and was told, and what each weston logged, beside the
        # screenshots.
        for name in os.listdir(work):
            if name.endswith((".err", "-weston.log")):
                shutil.copy(os.path.join(work, name), artifacts)
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("FAIL:\n  " + "\n  ".join(failures))
    print(f"screenshots in {artifacts}")
    sys.exit(1)
print("wayland window checks passed")
