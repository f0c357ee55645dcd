#!/usr/bin/env python3
"""The player's road with the keyboard only, on a handheld's 1280 by 800 screen.

    keys_road.py <road folder> <source dir> <artifacts folder> [<focus shots folder>]

The same stage as road.py (tests/road/build_variants.sh's builds, the stand-in game copy,
Hall and game server), on an X server of 1280 by 800. The launcher starts with the copy's
path on the command line; from then on only keys reach it:

  1. the window lies wholly on the screen and the focus mark is around PLAY
  2. Shift+Tab to Help, Enter, Escape back
  3. Tab to Advanced, Space opens it; the server typed into its field; Tab to "Remove from
     this computer...", Enter asks, the focus is on Cancel; Escape leaves the question
  4. Enter on PLAY: DOSBox runs the Hall, which dials the game server; Q leaves
  5. Tab to "Copy a report for support", Enter: the report, read back from the clipboard
     with xclip, tells what ran and shows neither the home folder nor what GAME.CFG holds
     (kept as support-report.txt beside the screenshots)

The focus mark is found by its pixels: a frame of text yellow, 2 pixels wide, 1 pixel
outside the control it marks. The screenshots of the mark on PLAY and on Cancel are
copied into the focus shots folder as focus-*.png.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import road  # noqa: E402
import screen  # noqa: E402
from road import check, read_bytes, wait_for  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

SCREEN = (1280, 800)
# The mark's colour, and the shortest run of it that is a side of the frame, not text.
MARK = bytes((255, 255, 133))
MARK_SIDE = 16


def focus_mark(shot):
    """The frame of the focus mark as (x0, y0, x1, y1), its outer pixels; None without one."""
    runs = []
    row = shot.width * 3
    for y in range(shot.height):
        line = shot.data[y * row:(y + 1) * row]
        x = 0
        while x < shot.width:
            if line[x * 3:x * 3 + 3] != MARK:
                x += 1
                continue
            start = x
            while x < shot.width and line[x * 3:x * 3 + 3] == MARK:
                x += 1
            if x - start >= MARK_SIDE:
                runs.append((start, y, x - 1))
    if not runs:
        return None
    x0 = min(r[0] for r in runs)
    x1 = max(r[2] for r in runs)
    y0, y1 = runs[0][1], runs[-1][1]
    # Two rows at the top and two at the bottom, each as wide as the frame; the sides are
    # two pixels wide from top to bottom, and the pixel inside them is not the mark's.
    for y in (y0, y0 + 1, y1 - 1, y1):
        check((x0, y, x1) in runs, f"the focus mark's row {y} is not a full side: {runs[:6]}")
    for y in range(y0 + 2, y1 - 1):
        for x in (x0, x0 + 1, x1 - 1, x1):
            check(shot.pixel(x, y) == tuple(MARK), f"the focus mark's side at ({x},{y}): {shot.pixel(x, y)}")
        check(shot.pixel(x0 + 2, y) != tuple(MARK), f"the focus mark is wider than 2 pixels at y {y}")
    return x0, y0, x1, y1


def marks(box, mark):
    """Whether the mark is the frame 1 pixel outside the control whose fill is box: as far
    out on every side, past the control's border (1 or 2 pixels, with its smoothed edge)."""
    margins = {box.x0 - mark[0], box.y0 - mark[1], mark[2] - box.x1, mark[3] - box.y1}
    return len(margins) == 1 and margins <= {4, 5, 6}


class KeysRoad(road.Road):
    def __init__(self, road_dir, source_dir, artifacts, focus_shots):
        super().__init__(road_dir, source_dir, artifacts)
        self.focus_shots = focus_shots

    def start_xvfb(self):
        self.xvfb, self.display = start_xvfb(SCREEN)
        check(self.display is not None, "Xvfb told no display number")

    def press(self, *keys):
        """Keys pressed in the launcher's window, each held for two frames: long enough to
        be seen, and too short for the toolkit's key repeat (0.275 s) unless a frame takes
        that long."""
        check(self.x("xdotool", "windowfocus", "--sync", str(self.window)).returncode == 0, "no window focus")
        for key in keys:
            if key.startswith("type:"):
                self.keys(self.window, key)
                continue
            self.press_key(self.window, key)

    def mark_on(self, name, what, condition, timeout=10):
        """The screenshot on which the focus mark meets condition(shot, mark)."""
        return self.shot_until(name, self.window, lambda shot: condition(shot, focus_mark(shot)), what, timeout)

    def keep_focus_shot(self, shot, name):
        if self.focus_shots:
            os.makedirs(self.focus_shots, exist_ok=True)
            shutil.copy(shot.path, os.path.join(self.focus_shots, f"focus-{name}.png"))

    def start_with_copy(self):
        """1. Started with the copy's path: the whole window on the screen, the mark on PLAY."""
        download = os.path.join(self.downloads, "VHMRelumen")
        shutil.copy(self.old_build, download)
        os.chmod(download, 0o755)
        self.player = self.launch(download, [os.path.join(self.fixture, "Game Copy")], "keys-start")
        self.window = self.window_of(self.player.pid)
        shot = self.mark_on("play-focused", "the focus mark around PLAY",
                            lambda s, m: s.play_button() is not None and m and marks(s.play_button(), m), 20)
        self.keep_focus_shot(shot, "play")
        geometry = dict(line.split("=", 1) for line in
                        self.x("xdotool", "getwindowgeometry", "--shell", str(self.window)).stdout.split())
        x, y, w, h = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        check(x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1],
              f"the window at {x},{y} sized {w}x{h} does not fit on the {SCREEN[0]}x{SCREEN[1]} screen")
        self.check_copy_kept()

    def help_and_back(self):
        """2. Shift+Tab to Help, Enter shows the help pages, Escape goes back."""
        self.press("shift+Tab")
        self.mark_on("help-focused", "the focus mark on Help",
                     lambda s, m: m and m[1] == screen.MARGIN - 3 and m[2] == s.width - screen.MARGIN + 2)
        self.press("Return")
        self.shot_until("help-shown", self.window, lambda s: s.play_button() is None, "the help pages", 10)
        self.press("Escape")
        self.shot_until("help-left", self.window, lambda s: s.play_button() is not None, "the main view again", 10)

    def advanced_and_back(self):
        """3. Advanced opened with Space, the server typed, the removal question and Escape."""
        # From PLAY: the picture list, Full screen, Account, Repair, Advanced.
        self.press(*["Tab"] * 5)
        self.press("space")
        shot = self.shot_until("advanced-open", self.window,
                               lambda s: any(b.kind == "field" for row in s.rows() for b in row),
                               "the open Advanced section", 10)
        self.press("Tab")
        field = next(b for row in shot.rows() for b in row if b.kind == "field")
        self.mark_on("server-focused", "the focus mark on the Server field", lambda s, m: m and marks(field, m))
        self.press("Return", "ctrl+a", f"type:127.0.0.1:{self.game_server.port}", "Return")
        wait_for("the server in settings.json",
                 lambda: self.settings().get("server") == f"127.0.0.1:{self.game_server.port}", 10)
        # Default, Open game folder, Show DOSBox log, Add a different copy..., Copy a report
        # for support, Remove.
        self.press(*["Tab"] * 6)
        # The mark goes from the wide Remove button to the question's narrow Cancel.
        self.mark_on("remove-focused", "the focus mark on Remove from this computer...",
                     lambda s, m: m and m[2] - m[0] > 150)
        self.press("Return")
        shot = self.mark_on("question", "the focus mark on the question's Cancel",
                            lambda s, m: m and m[2] - m[0] < 100)
        self.keep_focus_shot(shot, "cancel")
        self.press("Escape")
        self.mark_on("question-left", "the focus back on PLAY",
                     lambda s, m: s.play_button() is not None and m and marks(s.play_button(), m))
        check(os.path.isfile(os.path.join(self.data, "original", "GAME.EXE")), "the copy is gone")

    def play_with_enter(self):
        """4. Enter on PLAY: DOSBox and the Hall, which the game server greets; Q leaves."""
        calls = self.game_server.calls
        # The launcher's own server check connects too, but only the Hall's calls are greeted
        # in HALLRUN.LOG.
        hall_log = os.path.join(self.game, "HALLRUN.LOG")
        greetings = (read_bytes(hall_log) or b"").count(b"SERVER " + road.GREETING)
        self.press("Return")
        dosbox = wait_for("the DOSBox window", self.dosbox_window, 40)
        wait_for("the Hall's call to the game server", lambda: self.game_server.calls > calls, 60)
        wait_for("the greeting in HALLRUN.LOG",
                 lambda: (read_bytes(hall_log) or b"").count(b"SERVER " + road.GREETING) > greetings, 30)
        self.shoot("hall", None)
        self.leave_hall(dosbox)

    def copy_report(self):
        """5. The report for support copied with Enter and read back from the clipboard."""
        _, farewell = self.status_after(self.window, "farewell", "green",
                                        also=lambda shot: shot.play_button() is not None, timeout=30)
        # What the game's setup program keeps there: the report must never show it.
        secrets = ["AnnTheBold", "Swordfish42"]
        with open(os.path.join(self.game, "GAME.CFG"), "ab") as f:
            f.write("".join(line + "\r\n" for line in secrets).encode())
        self.mark_on("play-after-game", "the focus mark around PLAY after the game",
                     lambda s, m: s.play_button() is not None and m and marks(s.play_button(), m))
        # From PLAY: the picture list, Full screen, Account, Repair, Advanced (open since step
        # 3), the server field, Default, Open game folder, Show DOSBox log, Add a different
        # copy..., Copy a report for support.
        self.press(*["Tab"] * 11)
        # The button's hover text, shown while it has the focus, lies over the status line:
        # the focus moves on to Remove (which asks nothing until pressed) to uncover it.
        self.press("Return", "Tab")
        self.status_after(self.window, "report-copied", "green", differs_from=farewell)

        def clipboard():
            result = self.x("xclip", "-o", "-selection", "clipboard", timeout=10)
            return result.stdout if result.returncode == 0 and result.stdout else None

        report = wait_for("the report on the clipboard", clipboard, 10)
        with open(os.path.join(self.artifacts, "support-report.txt"), "w") as f:
            f.write(report)
        for part in ["Vardenholm Relumen, a report for support\n", "Launcher: 0.2.2 (linux)",
                     "Session: X11 window;", "Screen scale: 1 (no VHM_SCALE or Xft.dpi)\n",
                     "Data folder: ~/.local/share/VHM Relumen (",
                     "Game copy: kept, its ", "Server: Server 127.0.0.1 answers (",
                     "Emulator: the launcher's own bridge, ~/.local/share/VHM Relumen/app/",
                     "The emulator started last, as dosbox.log begins:\n  dosbox bridge: starting ",
                     "dosbox.log, its last "]:
            check(part in report, f"the report lacks {part!r}:\n{report}")
        opengl = next((line for line in report.splitlines() if line.startswith("OpenGL: ")), "")
        check(len(opengl) > len("OpenGL: ; ") + 4, f"the report names no OpenGL driver: {opengl!r}")
        for private in [self.home, self.work] + secrets:
            check(private not in report, f"the report shows {private!r}:\n{report}")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: keys_road.py <road folder> <source dir> <artifacts folder> [<focus shots folder>]")
    road_dir, source_dir, artifacts = (os.path.abspath(a) for a in sys.argv[1:4])
    focus_shots = os.path.abspath(sys.argv[4]) if len(sys.argv) == 5 else None
    road.empty_folder(artifacts)
    walk = KeysRoad(road_dir, source_dir, artifacts, focus_shots)
    steps = [("setting the stage", walk.prepare),
             ("1 started with the copy's path, the mark on PLAY", walk.start_with_copy),
             ("2 Help and back", walk.help_and_back),
             ("3 Advanced, the server, the removal question and back", walk.advanced_and_back),
             ("4 Enter on PLAY starts the Hall", walk.play_with_enter),
             ("5 the report for support on the clipboard", walk.copy_report)]
    return road.walk(walk, steps, artifacts, "KEYS ROAD", "the road with keys only passed")


if __name__ == "__main__":
    sys.exit(main())
