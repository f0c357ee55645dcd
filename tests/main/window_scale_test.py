#!/usr/bin/env python3
"""Opens the launcher on screens of several scales, on an X server of the test's own, and
checks the window's size, its pixel art and text, and a click at a scaled position.
Usage: window_scale_test.py BUILD_DIR SOURCE_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pixels import Image  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

build, source = sys.argv[1], sys.argv[2]
launcher = os.path.join(build, "VHMRelumen")
artifacts = os.path.join(build, "window-scale-artifacts")
os.makedirs(artifacts, exist_ok=True)
work = tempfile.mkdtemp()
processes = []
failures = []

GOLD = (185, 162, 74)
PALE_GOLD = (243, 227, 143)
CREAM = (255, 246, 192)
STRIPES = [(0, 3, GOLD), (3, 6, PALE_GOLD), (6, 10, CREAM), (10, 13, PALE_GOLD), (13, 16, GOLD)]
TITLE_COLOURS = {(160, 0, 0), (0, 160, 160), (232, 232, 244), (200, 200, 224)}
# The help view's body text and its topic headings.
HELP_TEXT_COLOURS = ((192, 192, 100), (85, 255, 85))
HELP_BUTTON = (579, 40)


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def start_x_server():
    server, display = start_xvfb((2600, 2200))
    processes.append(server)
    if display is None:
        sys.exit("FAIL: Xvfb did not start")
    os.environ["DISPLAY"] = display


class Window:
    """A launcher with a fresh data folder, its window found by process id."""

    def __init__(self, name, scale_variable=None):
        env = dict(os.environ, VHM_DATA=os.path.join(work, name), HOME=os.path.join(work, "home"),
                   VHM_UPDATE_BASE="http://127.0.0.1:9/", DBUS_SESSION_BUS_ADDRESS=unreachable_bus(work))
        env.pop("VHM_SCALE", None)
        if scale_variable is not None:
            env["VHM_SCALE"] = scale_variable
        self.name = name
        log = os.path.join(artifacts, f"{name}.log")
        with open(log, "wb") as errors:
            self.process = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=errors)
        processes.append(self.process)
        self.id = None
        for _ in range(600):
            if self.process.poll() is not None:
                break
            found = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.process.pid), "--class", "^vhm-relumen$"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                self.id = found[0]
                break
            time.sleep(0.1)
        if self.id is None:
            sys.exit(f"FAIL: {name}: no launcher window (exit status {self.process.poll()}, its output in {log})")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", self.id], capture_output=True,
                                  text=True).stdout
        self.x, self.y = (int(v) for v in geometry.split("Position:")[1].split()[0].split(","))
        self.width, self.height = (int(v) for v in geometry.split("Geometry:")[1].split()[0].split("x"))
        info = subprocess.run(["xwininfo", "-id", self.id], capture_output=True, text=True).stdout
        # The root window shows what is on screen (an OpenGL window reads back black).
        self.x = int(info.split("Absolute upper-left X:")[1].split()[0])
        self.y = int(info.split("Absolute upper-left Y:")[1].split()[0])
        self.hints = subprocess.run(["xprop", "-id", self.id, "WM_NORMAL_HINTS"], capture_output=True,
                                    text=True).stdout

    def shot(self, name):
        path = os.path.join(artifacts, f"{self.name}-{name}.png")
        crop = f"{self.width}x{self.height}+{self.x}+{self.y}"
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path], check=True, timeout=20)
        return Image(path)

    def first_frame(self):
        """The intake once it is drawn and laid out: the border shows (the first frame comes
        after the start-up work) and the title stands where it stood in the shot before."""
        deadline = time.monotonic() + 60
        image, box = self.shot("intake"), None
        while time.monotonic() < deadline:
            last_box, box = box, title_box(image) if image.at(image.width // 2, 0) == GOLD else None
            if box is not None and box == last_box:
                return image
            time.sleep(0.25)
            image = self.shot("intake")
        sys.exit(f"FAIL: {self.name}: the intake never showed a title that stayed in place")

    def click(self, logical, scale, until):
        """Clicks at the logical point; the pointer stays there (the toolkit reads its place
        when it draws) and the shot that meets until is given."""
        x, y = (round(v * scale) for v in logical)
        subprocess.run(["xdotool", "mousemove", "--sync", str(self.x + x), str(self.y + y), "click", "1"], check=True)
        deadline = time.monotonic() + 60
        while True:
            image = self.shot("help")
            if until(image) or time.monotonic() > deadline:
                return image
            time.sleep(0.25)

    def close(self):
        self.process.kill()
        self.process.wait()


def hall_frames(window, at, size, scale, count=12, least=0):
    """The different Hall pictures seen in shots over about 3 s, each as rows of pixels
    at logical size (one pixel of every scale-by-scale block). Shots go on until at least
    that many different frames of the picture were seen (or 30 s passed): a loaded
    machine that takes long for a shot must not make the picture look still."""
    seen = set()
    deadline = time.monotonic() + 30
    i = 0
    while i < count or (len(seen) < least and time.monotonic() < deadline):
        image = window.shot(f"hall-{i}")
        seen.add(downsample(image, at, size, scale))
        time.sleep((0.07, 0.13, 0.19, 0.23)[i % 4])
        i += 1
    return seen


# Where the unscaled renderer stretches the 88-pixel frames to 150 by 180, these columns
# and rows have their pixel centres exactly on a texel edge, and the renderer may take the
# texel on either side.
EDGE_COLUMNS = {x for x in range(150) if (2 * x + 1) * 88 % 300 == 0}
EDGE_ROWS = {y for y in range(180) if (2 * y + 1) * 88 % 360 == 0}


def like_unscaled(picture, unscaled_pictures):
    """Whether the picture is one of the unscaled ones, but for the texel-edge lines."""
    for unscaled in unscaled_pictures:
        if all(picture[y][x] == unscaled[y][x] for y in range(180) for x in range(150)
               if x not in EDGE_COLUMNS and y not in EDGE_ROWS):
            return True
    return False


def downsample(image, at, size, scale):
    return tuple(tuple(image.at(at[0] + x * scale, at[1] + y * scale) for x in range(size[0]))
                 for y in range(size[1]))


def uneven_blocks(image, box, factor):
    """The blocks of factor by factor screen pixels (from the box's corner) that are not
    all of one colour."""
    x0, y0, x1, y1 = box
    uneven = 0
    for y in range(y0, y1, factor):
        for x in range(x0, x1, factor):
            first = image.at(x, y)
            if any(image.at(x + dx, y + dy) != first for dy in range(factor) for dx in range(factor)):
                uneven += 1
    return uneven


def title_box(image):
    """The smallest box around the title's colours in the window's upper part."""
    xs, ys = [], []
    for y in range(0, min(image.height, 140 * image.height // 540)):
        for x in range(image.width):
            if image.at(x, y) in TITLE_COLOURS:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def black_map(image, scale):
    """For each logical pixel: whether the screen pixels of it are all black."""
    return [[all(image.at(x * scale + dx, y * scale + dy) == (0, 0, 0) for dx in range(scale) for dy in range(scale))
             for x in range(image.width // scale)] for y in range(image.height // scale)]


def agreement(a, b):
    same = sum(1 for row_a, row_b in zip(a, b) for p, q in zip(row_a, row_b) if p == q)
    return same / (len(a) * len(a[0]))


def full_colour_pixels(image):
    return sum(1 for y in range(image.height) for x in range(image.width) if image.at(x, y) in HELP_TEXT_COLOURS)


def help_shown(image):
    """Whether the help view is drawn: its topic headings' colour shows where the intake has
    none of it (the first heading's row, scanned at every pixel)."""
    return any(image.at(x, y) == HELP_TEXT_COLOURS[1] for y in range(image.height // 10, image.height // 2)
               for x in range(0, image.width, 1))


try:
    start_x_server()

    # Scale 1: what every check below compares with.
    plain = Window("scale1")
    check((plain.width, plain.height) == (640, 540), f"scale 1: window {plain.width}x{plain.height}")
    intake_1 = plain.first_frame()
    frames_1 = hall_frames(plain, (31, 31), (150, 180), 1, least=4)
    check(len(frames_1) == 4, f"scale 1: {len(frames_1)} different Hall pictures seen, not 4")
    title_1 = title_box(intake_1)
    help_1 = plain.click(HELP_BUTTON, 1, help_shown)
    plain.close()
    check(title_1 is not None, "scale 1: no title found")

    # Scale 2 from the variable: twice the size, the art doubled, the text sharp.
    double = Window("scale2", "2")
    check((double.width, double.height) == (1280, 1080), f"VHM_SCALE=2: window {double.width}x{double.height}")
    check("minimum size: 1280 by 1080" in double.hints and "maximum size: 1280 by 1080" in double.hints,
          f"VHM_SCALE=2: {double.hints.strip()}")
    intake_2 = double.first_frame()
    for start, end, colour in STRIPES:
        for d in range(start * 2, end * 2):
            check(intake_2.at(640, d) == colour, f"scale 2: top band row {d}: {intake_2.at(640, d)}")
            check(intake_2.at(d, 600) == colour, f"scale 2: left band column {d}: {intake_2.at(d, 600)}")
    title_2 = title_box(intake_2)
    if check(title_2 is not None, "scale 2: no title found") and title_1:
        # The title lies where the unscaled one does, twice as large, every pixel of it a
        # 2 by 2 block.
        check(abs(title_2[0] - 2 * title_1[0]) <= 2 and abs(title_2[1] - 2 * title_1[1]) <= 2,
              f"scale 2: title at {title_2[:2]}, unscaled at {title_1[:2]}")
        box = (title_2[0] & ~1, title_2[1] & ~1, title_2[2], title_2[3])
        uneven = uneven_blocks(intake_2, box, 2)
        check(uneven == 0, f"scale 2: {uneven} blocks of the title are not 2 by 2 pixels of one colour")
    # The Hall picture: each of its frames the unscaled one with every pixel doubled.
    frames_2 = hall_frames(double, (62, 62), (150, 180), 2, least=3)
    check(uneven_blocks(double.shot("hall-blocks"), (62, 62, 362, 422), 2) == 0,
          "scale 2: the Hall picture is not made of 2 by 2 blocks")
    unlike = [f for f in frames_2 if not like_unscaled(f, frames_1)]
    check(not unlike and len(frames_2) >= 3,
          f"scale 2: {len(unlike)} of {len(frames_2)} Hall pictures are not an unscaled one doubled")
    # A click at the Help button's scaled position opens the help view, laid out as the
    # unscaled one.
    help_2 = double.click(HELP_BUTTON, 2, help_shown)
    help_agreement = agreement(black_map(help_2, 2), black_map(help_1, 1))
    intake_agreement = agreement(black_map(help_2, 2), black_map(intake_1, 1))
    check(help_agreement > 0.9 and help_agreement > intake_agreement + 0.05,
          f"scale 2 after the click: {help_agreement:.3f} like the help view, {intake_agreement:.3f} like the intake")
    # Sharp text: the help text rasterised for the screen has at least three times as many
    # pixels of its full colour as the unscaled one (four times the area; a magnified,
    # smoothed unscaled text loses its one-pixel strokes).
    full_1 = full_colour_pixels(help_1)
    full_2 = full_colour_pixels(help_2)
    print(f"help text pixels of full colour: {full_1} unscaled, {full_2} at scale 2")
    check(full_1 > 0 and full_2 >= 3 * full_1, f"scale 2: {full_2} full-colour text pixels against {full_1}")
    shutil.copy(os.path.join(artifacts, "scale2-intake.png"), os.path.join(artifacts, "scale2.png"))
    double.close()

    # Scale 1.5: the art stays unscaled pixels (a whole number of them), none blurred.
    one_and_half = Window("scale1.5", "1.5")
    check((one_and_half.width, one_and_half.height) == (960, 810),
          f"VHM_SCALE=1.5: window {one_and_half.width}x{one_and_half.height}")
    one_and_half.first_frame()
    # The room laid out at (28, 28) logical is 234 by 279 screen pixels from (42, 42); the
    # picture is centred in it, its image 3 pixels inside its frame.
    frames_15 = hall_frames(one_and_half, (42 + 39 + 3, 42 + 46 + 3), (150, 180), 1, count=8)
    unlike = [f for f in frames_15 if not like_unscaled(f, frames_1)]
    check(not unlike, f"scale 1.5: {len(unlike)} of {len(frames_15)} Hall pictures are not an unscaled one")
    one_and_half.close()

    # Nonsense in the variable is ignored.
    for value in ("0", "-1", "abc", "100"):
        ignored = Window(f"ignored-{value}", value)
        check((ignored.width, ignored.height) == (640, 540),
              f"VHM_SCALE={value}: window {ignored.width}x{ignored.height}")
        ignored.close()

    # The X server's Xft.dpi, as desktops set it through xrdb; the variable overrides it.
    subprocess.run(["xrdb", "-merge"], input="Xft.antialias: 1\nXft.dpi: 192\n", text=True, check=True)
    for name, variable, size in (("xft192", None, (1280, 1080)), ("xft192-scale1", "1", (640, 540)),
                                 ("xft192-nonsense", "abc", (1280, 1080))):
        window = Window(name, variable)
        check((window.width, window.height) == size, f"{name}: window {window.width}x{window.height}")
        if name == "xft192":
            image = window.first_frame()
            box = title_box(image)
            check(box is not None and uneven_blocks(image, (box[0] & ~1, box[1] & ~1, box[2], box[3]), 2) == 0,
                  "Xft.dpi 192: the title is not 2 by 2 blocks")
        window.close()
finally:
    for process in reversed(processes):
        if process.poll() is None:
            process.kill()
            process.wait()
    shutil.rmtree(work, ignore_errors=True)

for failure in failures:
    print("FAIL:", failure)
if not failures:
    print("scaled window checks passed")
sys.exit(1 if failures else 0)
