#!/usr/bin/env python3
"""Opens the launcher on a real Wayland compositor (weston) and checks which video driver
it takes, the size of what it draws, a click, and a compositor without a seat.

weston runs inside an X server of the test's own (its X11 back end, which has a seat: the
X server's pointer and keyboard) at scale 1 and 2, and on its headless back end, which has
none. Which driver the launcher took is seen from both sides: its Wayland requests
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
from xvfb import start_xvfb  # noqa: E402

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


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def start_weston(name, backend, scale, display=None):
    """weston on its own socket in the test's runtime folder: the socket's name, and the
    process."""
    socket = f"wayland-vhm-{name}"
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    command = ["weston", f"--backend={backend}-backend.so", f"--socket={socket}", "--use-pixman",
               "--width=760", "--height=640", f"--scale={scale}", "--idle-time=0", "--no-config",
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
                   HOME=os.path.join(work, "home"), VHM_UPDATE_BASE="http://127.0.0.1:9/", WAYLAND_DEBUG="1")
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
        made = re.search(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@\d+, wl_surface@(\d+)\)",
                         self.requests())
        return made.group(1) if made else None

    def decorated(self):
        """Whether surfaces were placed on the window's own (libdecor's title bar and
        border are such subsurfaces)."""
        return re.search(rf"get_subsurface\(new id wl_subsurface@\d+, wl_surface@\d+, wl_surface@{self.window_surface()}\)",
                         self.requests()) is not None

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
    stripe), or None."""
    rows = [y for y in range(image.height) if any(image.at(x, y) == GOLD for x in range(0, image.width, 2))]
    if not rows:
        return None
    columns = [x for x in range(image.width) if any(image.at(x, y) == GOLD for y in rows[:40])]
    return min(columns), rows[0]


def heading_pixels(image):
    return sum(1 for y in range(0, image.height, 2) for x in range(image.width) if image.at(x, y) == HELP_HEADING)


def drag(display, start, by):
    x, y = start
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], env=dict(os.environ, DISPLAY=display),
                   check=True)
    for step in range(1, 11):
        time.sleep(0.1)
        subprocess.run(["xdotool", "mousemove", str(x + by[0] * step // 10), str(y + by[1] * step // 10)],
                       env=dict(os.environ, DISPLAY=display), check=True)
    subprocess.run(["xdotool", "mouseup", "1"], env=dict(os.environ, DISPLAY=display), check=True)
    time.sleep(1.0)


def compositor_with_seat(scale, display, plugin):
    """At the compositor's scale: the Wayland driver with DISPLAY set as well, buffers of
    640 by 540 times the scale, the title bar that libdecor's plugin draws (or none without
    the plugin), a click that lands, and the border that moves the window."""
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
        x, y = (origin[i] + HELP_BUTTON[i] * scale for i in (0, 1))
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=dict(os.environ, DISPLAY=display),
                       check=True)
        clicked = wait_for(lambda: heading_pixels(screen_shot(display, f"{name}-help")[1]) > before + 50, 20)
        check(clicked, f"{label}: the click on Help at {x},{y} did not open the help view")
        drag(display, (origin[0] + 300 * scale, origin[1] + 4 * scale), (80, 60))
        moved = window_origin(screen_shot(display, f"{name}-moved")[1])
        # The compositor moves it in its own units, to a screen pixel or so at scale 2.
        check(moved is not None and abs(moved[0] - origin[0] - 80) <= 2 and abs(moved[1] - origin[1] - 60) <= 2,
              f"{label}: dragged by its border 80,60 from {origin} to {moved}")
        if not plugin and moved is not None:
            # With no title bar to close it by, the close mark in the border does; dragged
            # back first, as the move took the mark off the compositor's output.
            drag(display, (moved[0] + 300 * scale, moved[1] + 4 * scale), (-80, -60))
            back = window_origin(screen_shot(display, f"{name}-moved-back")[1]) or origin
            x, y = back[0] + (640 - 24) * scale, back[1] + 8 * scale
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=dict(os.environ, DISPLAY=display), check=True)
            time.sleep(0.5)
            screen_shot(display, f"{name}-close-mark")
            subprocess.run(["xdotool", "click", "1"], env=dict(os.environ, DISPLAY=display), check=True)
            check(wait_for(lambda: app.process.poll() is not None, 20) and app.process.returncode == 0,
                  f"{label}: a click on the close mark at {x},{y} did not end the launcher ({app.process.poll()})")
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
    time.sleep(3)
    check(app.process.poll() is None, f"headless: the launcher ended by itself with status {app.process.poll()}")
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
        if scale == 1:
            compositor_with_seat(scale, display, plugin=False)
            stays_on_x11(display)
        end_all()
    compositor_without_seat()
finally:
    end_all()
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("FAIL:\n  " + "\n  ".join(failures))
    print(f"screenshots in {artifacts}")
    sys.exit(1)
print("wayland window checks passed")
