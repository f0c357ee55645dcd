#!/usr/bin/env python3
"""Starts TESTPIC through the carried emulator bridge and the carried DOSBox, with the
launcher's configuration for each Picture choice, in a window and in full screen, on X
servers of its own, and measures the game's picture in screenshots: its rectangle and
width/height, the screen rows and columns each game row and column takes, the blur at the
edges of a one-pixel line and the contrast of scanlines. Prints a table of the figures,
saves it and the screenshots into OUT_DIR, and fails naming the case and the figure that
misses its target.

Usage: picture_check.py BRIDGE TESTPIC_COM PICTURE_CONF OUT_DIR [CASE_PART...]

BRIDGE is the emulator bridge beside the carried DOSBox (the built payload's
dosbox/dosbox), PICTURE_CONF the program that prints the launcher's configuration. Given
CASE_PARTs, only the emulator starts whose name (e.g. "full-1920x1080-Crt") contains one of
them run."""
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from pixels import Image  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

PICTURES = ("Sharp", "PixelPerfect", "Crt")
# Screen size and full screen: each with each Picture choice is one emulator start that
# shows every mode in turn.
SCREENS = (((1920, 1080), False), ((1920, 1080), True), ((1280, 800), True))


class Mode:
    def __init__(self, name, width, height, block_height, columns, frame):
        self.name = name
        self.width = width
        self.height = height
        self.block_height = block_height
        # Pixels a block of TESTPIC's 40-column layout is wide.
        self.block_width = 8 * columns // 40
        # The frame's colour as the channels that are lit (red, green, blue).
        self.frame = frame

    def x(self, layout_column):
        return layout_column * self.block_width

    def y(self, block_row):
        return block_row * self.block_height


# The modes in the order TESTPIC is asked to show them, with its frame colours.
MODES = (
    Mode("0D", 320, 200, 8, 40, (True, False, True)),
    Mode("0E", 640, 200, 8, 80, (True, True, False)),
    Mode("10", 640, 350, 14, 80, (False, True, True)),
    Mode("T", 640, 350, 14, 80, (False, True, False)),
)

# TESTPIC's layout (testpic.asm): column and width in 40-column blocks, row and height in
# block rows.
ROWS_AREA = (11, 7, 8, 5)
COLUMNS_AREA = (20, 7, 8, 5)
WHITE_AREA = (29, 7, 8, 5)
VERTICAL_LINE = (17, 14, 1, 8)  # a line in the fifth pixel column of the block
HORIZONTAL_LINE = (20, 17, 8, 1)  # a line in the block's first pixel row
BARS = (6, 2, 2, 3)  # the first of the bars of colours 1 to 15, each as wide
# The lit channels of the EGA colours 1 to 15, as lit_channels takes them. Colour 6 is
# brown in 200-line modes and may be dark yellow in 350-line ones: either will do.
EGA_CHANNELS = {1: (False, False, True), 2: (False, True, False), 3: (False, True, True),
                4: (True, False, False), 5: (True, False, True), 6: None,
                7: (True, True, True), 8: (True, True, True), 9: (False, False, True),
                10: (False, True, False), 11: (False, True, True), 12: (True, False, False),
                13: (True, False, True), 14: (True, True, False), 15: (True, True, True)}

# Anything brighter in some channel counts as part of the picture.
DARK = 40
BRIGHT = re.compile(rb"[\x29-\xff]")
PICTURE_LIMIT_S = 90
SHOT_LIMIT_S = 30


def lum(pixel):
    return pixel[0] + pixel[1] + pixel[2]


class Screen:
    """An X server of our own with GLX and a black root window."""

    def __init__(self, size):
        self.size = size
        self.process, self.display = start_xvfb(size, "+extension", "GLX", "-br")
        if self.display is None:
            self.close()
            raise RuntimeError("Xvfb told no display number")

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def tool(args, env, timeout=20):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)


class Emulator:
    """The bridge started as the launcher starts it, on a data folder of its own whose game
    folder holds TESTPIC, the configuration's command replaced by a run of TESTPIC."""

    def __init__(self, name, screen, picture, fullscreen, work, bridge, testpic, picture_conf):
        self.name = name
        self.screen = screen
        self.data = os.path.join(work, name, "VHM Relumen")
        game = os.path.join(self.data, "game", "VHM")
        os.makedirs(game)
        os.makedirs(os.path.join(work, name, "home"))
        os.makedirs(os.path.join(work, name, "bin"))
        shutil.copy(testpic, os.path.join(game, "TESTPIC.COM"))
        # Each mode stays until a key, or two minutes at most, so that an emulator left
        # behind by a failed run ends by itself.
        command = "TESTPIC /W120 " + " ".join(mode.name for mode in MODES)
        conf = subprocess.run([picture_conf, self.data, picture, "true" if fullscreen else "false", command],
                              check=True, capture_output=True, text=True).stdout
        with open(os.path.join(self.data, "vhm.conf"), "w") as out:
            out.write(conf)
        # An empty search path: the bridge finds no DOSBox Staging and no Flatpak and takes
        # the carried emulator.
        self.env = dict(os.environ, DISPLAY=screen.display, HOME=os.path.join(work, name, "home"),
                        PATH=os.path.join(work, name, "bin"), SDL_AUDIODRIVER="dummy",
                        DBUS_SESSION_BUS_ADDRESS=unreachable_bus(os.path.join(work, name)))
        self.tool_env = dict(os.environ, DISPLAY=screen.display)
        self.shot_path = os.path.join(work, name, "shot.ppm")
        with open(os.path.join(self.data, "dosbox.log"), "wb") as log:
            self.process = subprocess.Popen(
                [bridge, "--noprimaryconf", "--nolocalconf", "--conf", os.path.join(self.data, "vhm.conf"),
                 "--set", "startup_verbosity=quiet"],
                cwd=self.data, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def log(self):
        with open(os.path.join(self.data, "dosbox.log"), errors="replace") as log:
            return log.read()

    def windows(self):
        # The bridge names the carried emulator's window for the game.
        return tool(["xdotool", "search", "--name", r"^Vardenholm - DOSBox 0\.74"], self.tool_env).stdout.split()

    def find_window(self):
        deadline = time.monotonic() + PICTURE_LIMIT_S
        while time.monotonic() < deadline and self.process.poll() is None:
            if self.windows():
                return True
            time.sleep(0.2)
        return False

    def window_area(self):
        """Where the emulator's window is on the screen. The emulator may make a new window
        when the mode changes: the one that is there now."""
        for window in reversed(self.windows()):
            info = tool(["xwininfo", "-id", window], self.tool_env).stdout
            if "Map State: IsViewable" not in info:
                continue
            values = [int(info.split(key + ":")[1].split()[0])
                      for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
            return tuple(values)
        return None

    def key(self):
        for window in self.windows():
            tool(["xdotool", "windowfocus", "--sync", window], self.tool_env)
        tool(["xdotool", "key", "space"], self.tool_env)

    def shot(self):
        """A screenshot of the whole screen, kept uncompressed until keep()."""
        subprocess.run(["import", "-window", "root", self.shot_path], env=self.tool_env, check=True,
                       capture_output=True, timeout=SHOT_LIMIT_S)
        return Image(self.shot_path)

    def keep(self, path):
        """Saves the last screenshot as path (a PNG)."""
        if os.path.exists(self.shot_path):
            subprocess.run(["convert", self.shot_path, path], check=True, capture_output=True, timeout=SHOT_LIMIT_S)

    def end(self):
        """Ends the emulator: by itself after the last key, else through a signal."""
        try:
            self.process.wait(20)
            return
        except subprocess.TimeoutExpired:
            pass
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def picture_box(image):
    """The bounding box (left, top, right, bottom, inclusive) of everything not black."""
    top = bottom = left = right = None
    stride = image.width * 3
    for y in range(image.height):
        row = image.data[y * stride:(y + 1) * stride]
        first = BRIGHT.search(row)
        if not first:
            continue
        last = BRIGHT.search(row[::-1])
        x0, x1 = first.start() // 3, image.width - 1 - last.start() // 3
        top = y if top is None else top
        bottom = y
        left = x0 if left is None else min(left, x0)
        right = x1 if right is None else max(right, x1)
    return None if top is None else (left, top, right, bottom)


def lit_channels(pixel):
    peak = max(pixel)
    return tuple(channel > 0.6 * peak for channel in pixel)


def average(image, x0, y0, x1, y1):
    """The mean colour of the screen pixels from (x0, y0) up to (x1, y1), at least one."""
    pixels = [image.at(x, y) for y in range(y0, max(y1, y0 + 1)) for x in range(x0, max(x1, x0 + 1))]
    return tuple(sum(pixel[i] for pixel in pixels) / len(pixels) for i in range(3))


def shows_mode(image, box, mode):
    """Whether the picture in the box is TESTPIC's in the mode: its frame along the top in
    the mode's colour. Colours are averaged over a few screen pixels and taken as their lit
    channels, so that a shader's colour mask or scanlines do not change them. The bottom
    and the right may be cut off (the measures say so)."""
    left, top, right, bottom = box
    x0, x1 = (left + right) // 2 - 20, (left + right) // 2 + 20
    edge = max((average(image, x0, y, x1, y + 1) for y in range(top, min(top + 6, bottom))), key=lum)
    return lum(edge) >= 3 * DARK and lit_channels(edge) == mode.frame


def bars_shown(image, box, mode):
    """How many of the colour bars show in their colour where the picture's rectangle puts
    them: all but where it is not the whole picture."""
    to = Mapping(box, mode)
    shown = 0
    for colour in range(1, 16):
        c = BARS[0] + (colour - 1) * BARS[2]
        x0, x1 = round(to.x(mode.x(c + 0.5))), round(to.x(mode.x(c + 1.5)))
        y0, y1 = round(to.y(mode.y(BARS[1] + 1))), round(to.y(mode.y(BARS[1] + 2)))
        channels = lit_channels(average(image, x0, y0, x1, y1))
        shown += EGA_CHANNELS[colour] is None or channels == EGA_CHANNELS[colour]
    return shown


class Mapping:
    """Game pixels to screen pixels within the picture's rectangle."""

    def __init__(self, box, mode):
        self.left, self.top = box[0], box[1]
        self.sx = (box[2] - box[0] + 1) / mode.width
        self.sy = (box[3] - box[1] + 1) / mode.height

    def x(self, game_x):
        return self.left + game_x * self.sx

    def y(self, game_y):
        return self.top + game_y * self.sy


def runs(values):
    """Lengths of the runs of equal values."""
    lengths = []
    for i, value in enumerate(values):
        if i > 0 and value == values[i - 1]:
            lengths[-1] += 1
        else:
            lengths.append(1)
    return lengths


def inner_runs(levels):
    """Run lengths of lit and dark screen pixels along alternating game pixels, without the
    first and last runs (cut by the area's edges)."""
    if not levels:
        return []
    half = max(levels) / 2
    return runs([level > half for level in levels])[1:-1]


def edge_blur(levels, white):
    """Screen pixels, before and after its full part, that a one-pixel line blurs into
    (brighter than a tenth of white but not nine tenths); a line without a full part
    splits its blurred pixels between its two edges."""
    lit = [i for i, level in enumerate(levels) if level > 0.1 * white]
    if not lit:
        return None
    full = [i for i in lit if levels[i] >= 0.9 * white]
    if not full:
        return math.ceil(len(lit) / 2), len(lit) // 2
    return (sum(1 for i in lit if i < full[0]), sum(1 for i in lit if i > full[-1]))


def measure(image, mode, area, screen_size, fullscreen):
    """The figures of one screenshot of one mode."""
    figures = {"box": picture_box(image)}
    box = figures["box"]
    if box is None:
        return figures
    left, top, right, bottom = box
    width, height = right - left + 1, bottom - top + 1
    figures["size"] = (width, height)
    figures["aspect"] = width / height
    ax, ay, aw, ah = area
    figures["off_centre"] = ((left - ax) - (ax + aw - 1 - right), (top - ay) - (ay + ah - 1 - bottom))
    # The frame lit along all four edges: at every 16th screen pixel along each edge, a
    # lit pixel within 4 screen pixels inside the edge and 8 along it (scanlines may
    # darken a few rows of a vertical line).
    def lit(xs, ys):
        return any(lum(image.at(x, y)) > 3 * DARK for x in xs for y in ys)

    unlit = 0
    for x in range(left, right - 7, 16):
        unlit += not lit(range(x, x + 8), range(top, top + 4))
        unlit += not lit(range(x, x + 8), range(bottom - 3, bottom + 1))
    for y in range(top, bottom - 7, 16):
        unlit += not lit(range(left, left + 4), range(y, y + 8))
        unlit += not lit(range(right - 3, right + 1), range(y, y + 8))
    figures["frame_gaps"] = unlit
    figures["bars"] = bars_shown(image, box, mode)
    to = Mapping(box, mode)
    figures["scale"] = (to.sx, to.sy)

    def column_levels(game_x, game_y0, game_y1):
        x = round(to.x(game_x + 0.5))
        return [lum(image.at(x, y)) for y in range(round(to.y(game_y0)), round(to.y(game_y1)))]

    def row_levels(game_y, game_x0, game_x1):
        y = round(to.y(game_y + 0.5))
        return [lum(image.at(x, y)) for x in range(round(to.x(game_x0)), round(to.x(game_x1)))]

    # Rows per game row and columns per game column, from the areas of alternating lines.
    c, r, w, h = ROWS_AREA
    figures["row_runs"] = inner_runs(column_levels(mode.x(c + w / 2), mode.y(r), mode.y(r + h)))
    c, r, w, h = COLUMNS_AREA
    figures["column_runs"] = inner_runs(row_levels(mode.y(r + h / 2), mode.x(c), mode.x(c + w)))

    # White and the scanlines, down the middle of the white area away from its edges, each
    # screen row's level the mean of 7 screen pixels across (a shader's colour mask may
    # darken single columns).
    c, r, w, h = WHITE_AREA
    x = round(to.x(mode.x(c + w / 2)))
    levels = [sum(lum(image.at(x + dx, y)) for dx in range(-3, 4)) / 7
              for y in range(round(to.y(mode.y(r) + 2)), round(to.y(mode.y(r + h) - 2)))]
    white = max(levels)
    figures["white"] = white
    figures["scanline_contrast"] = 1 - min(levels) / white if white else 0.0
    dips = [i for i, level in enumerate(levels) if level < (min(levels) + white) / 2]
    centres = []
    for i in dips:
        if centres and i - centres[-1][-1] == 1:
            centres[-1].append(i)
        else:
            centres.append([i])
    middles = [sum(group) / len(group) for group in centres]
    figures["scanline_period"] = ((middles[-1] - middles[0]) / (len(middles) - 1)
                                  if len(middles) >= 2 and figures["scanline_contrast"] > 0.05 else None)

    # Blur across an isolated one-pixel line, over the three game pixels each side of it.
    c, r, w, h = VERTICAL_LINE
    line_x = mode.x(c) + 4
    figures["blur_x"] = edge_blur(row_levels(mode.y(r + h / 2), line_x - 3, line_x + 4), white)
    c, r, w, h = HORIZONTAL_LINE
    line_y = mode.y(r)
    figures["blur_y"] = edge_blur(column_levels(mode.x(c + w / 2), line_y - 3, line_y + 4), white)
    return figures


def largest_whole_scale(mode, screen_size):
    """The most screen rows a game row can take with the 4:3 picture on the screen."""
    return min(screen_size[1] // mode.height, (3 * screen_size[0]) // (4 * mode.height))


def misses(figures, mode, picture, screen_size, fullscreen):
    """What misses its target, one text each."""
    if figures.get("box") is None:
        return ["no picture on the screen"]
    found = []
    if abs(figures["aspect"] / (4 / 3) - 1) > 0.01:
        found.append(f"w/h {figures['aspect']:.3f}, target 1.333 within 1%")
    dx, dy = figures["off_centre"]
    if abs(dx) > 2 or abs(dy) > 2:
        found.append(f"off centre by {dx},{dy} screen pixels (left minus right, top minus bottom margin)")
    if figures["frame_gaps"] or figures["bars"] != 15:
        found.append(f"the frame is not lit all round ({figures['frame_gaps']} gaps) or not all colour bars "
                     f"show where they should ({figures['bars']} of 15): not the whole picture shows")
    width, height = figures["size"]
    if fullscreen and picture != "PixelPerfect" and height < screen_size[1] - 1 and width < screen_size[0] - 1:
        found.append(f"{width}x{height} fills neither the screen's height nor its width")
    if picture in ("Sharp", "PixelPerfect"):
        for axis in ("x", "y"):
            blur = figures[f"blur_{axis}"]
            if blur is None or max(blur) > 1:
                found.append(f"blur {axis} {blur}, target at most 1 screen pixel at each edge")
        if figures["scanline_contrast"] > 0.05:
            found.append(f"scanline contrast {figures['scanline_contrast']:.2f} in a {picture} picture")
    if picture == "PixelPerfect":
        row_runs = sorted(set(figures["row_runs"]))
        if len(row_runs) != 1:
            found.append(f"rows per game row {row_runs}, target all equal")
        elif fullscreen and row_runs[0] != largest_whole_scale(mode, screen_size):
            found.append(f"rows per game row {row_runs[0]}, target the largest that fits, "
                         f"{largest_whole_scale(mode, screen_size)}")
    if picture == "Crt":
        contrast = figures["scanline_contrast"]
        period = figures["scanline_period"]
        scale = figures["scale"][1]
        if contrast < 0.2:
            found.append(f"scanline contrast {contrast:.2f}, target at least 0.20")
        elif period is None or abs(period - scale) > 0.05 * scale:
            found.append("scanline period {}, target the rows per game row, {:.2f}".format(
                "-" if period is None else f"{period:.2f}", scale))
    return found


def describe_runs(lengths):
    return "/".join(str(n) for n in sorted(set(lengths))) if lengths else "-"


def table_row(case, mode, figures, failures):
    box = figures.get("box")
    if box is None:
        return f"| {case} | {mode.name} | - | - | - | - | - | - | - | - | - | - | no picture |"
    width, height = figures["size"]
    blur_x = figures["blur_x"]
    blur_y = figures["blur_y"]
    period = figures["scanline_period"]
    cells = [
        case, mode.name,
        f"{width}x{height}+{box[0]}+{box[1]}",
        f"{figures['aspect']:.3f}",
        "{},{}".format(*figures["off_centre"]),
        f"{figures['scale'][0]:.2f} x {figures['scale'][1]:.2f}",
        describe_runs(figures["column_runs"]),
        describe_runs(figures["row_runs"]),
        "-" if blur_x is None else "{}/{}".format(*blur_x),
        "-" if blur_y is None else "{}/{}".format(*blur_y),
        f"{figures['scanline_contrast']:.2f}",
        "-" if period is None else f"{period:.2f}",
        "ok" if not failures else "; ".join(failures),
    ]
    return "| " + " | ".join(cells) + " |"


HEADER = ("| case | mode | rectangle | w/h | off centre x,y | screen px per game px (x by y) | columns per game column "
          "| rows per game row | blur x (left/right) | blur y (top/bottom) | scanline contrast | scanline period "
          "| result |\n|" + "---|" * 13)


def wait_for_mode(emulator, mode, path):
    """The first of two equal screenshots in a row that show the mode's frame, or None;
    the last screenshot taken is saved as path either way."""
    deadline = time.monotonic() + PICTURE_LIMIT_S
    last = None
    try:
        while time.monotonic() < deadline and emulator.process.poll() is None:
            image = emulator.shot()
            box = picture_box(image)
            if box is not None and shows_mode(image, box, mode):
                if last is not None and last.data == image.data:
                    return image
                last = image
            else:
                last = None
            time.sleep(0.2)
        return None
    finally:
        emulator.keep(path)


def run_start(name, screen, picture, fullscreen, args, work, out, rows, failures):
    emulator = Emulator(name, screen, picture, fullscreen, work, *args)
    try:
        if not emulator.find_window():
            failures.append(f"{name}: no emulator window\ndosbox.log:\n{emulator.log()}")
            return
        for mode in MODES:
            path = os.path.join(out, f"{name}-{mode.name}.png")
            image = wait_for_mode(emulator, mode, path)
            case = name
            if image is None:
                failures.append(f"{case} mode {mode.name}: the picture did not show within "
                                f"{PICTURE_LIMIT_S} s\ndosbox.log:\n{emulator.log()}")
                rows.append(table_row(case, mode, {}, ["did not show"]))
                return
            area = (0, 0) + screen.size if fullscreen else emulator.window_area()
            if area is None:
                failures.append(f"{case} mode {mode.name}: the emulator's window is gone")
                return
            figures = measure(image, mode, area, screen.size, fullscreen)
            missed = misses(figures, mode, picture, screen.size, fullscreen)
            rows.append(table_row(case, mode, figures, missed))
            failures.extend(f"{case} mode {mode.name}: {text}" for text in missed)
            emulator.key()
        log = emulator.log()
        if not log.startswith("dosbox bridge: starting the carried DOSBox 0.74 "):
            failures.append(f"{name}: not the carried emulator; dosbox.log:\n{log}")
    finally:
        emulator.end()


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    bridge, testpic, picture_conf, out = sys.argv[1:5]
    only = sys.argv[5:]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vhm-picture-")
    rows, failures = [], []
    started = time.monotonic()
    try:
        for size, fullscreen in SCREENS:
            starts = [(f"{'full' if fullscreen else 'window'}-{size[0]}x{size[1]}-{picture}", picture)
                      for picture in PICTURES]
            starts = [(name, picture) for name, picture in starts if not only or any(part in name for part in only)]
            if not starts:
                continue
            screen = Screen(size)
            try:
                for name, picture in starts:
                    run_start(name, screen, picture, fullscreen, (bridge, testpic, picture_conf), work, out,
                              rows, failures)
            finally:
                screen.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    table = HEADER + "\n" + "\n".join(rows) + "\n"
    with open(os.path.join(out, "table.md"), "w") as saved:
        saved.write(table)
    print(table)
    print(f"{len(rows)} pictures measured in {time.monotonic() - started:.0f} s; screenshots and table.md in {out}")
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
