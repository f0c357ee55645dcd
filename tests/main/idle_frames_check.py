#!/usr/bin/env python3
"""An idle window draws the kept full frame and only the Hall picture again on it: the
picture keeps changing while everything else stays byte for byte what a full frame draws
(a window whose OpenGL has no framebuffer objects, which draws every frame in full), and a
change elsewhere shows at once, by input (a click) or without (the status line
when the emulator ends). Needs an X display. It runs the road's launcher build, which knows
the road's stand-in game copy: PLAY starts only on a kept copy that matches its table.
Usage: idle_frames_check.py ROAD_DIR SOURCE_DIR ARTIFACTS_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pixels import Image  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402

road, source, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
work = tempfile.mkdtemp(prefix="idle-frames-")
launcher = os.path.join(road, "launcher-0.2.2", "VHMRelumen")
game_copy = os.path.join(road, "fixture", "Game Copy")
os.makedirs(artifacts, exist_ok=True)
BLACK = (0, 0, 0)
# The Hall image inside its frame, in window pixels, with a kept game copy shown.
PICTURE = (31, 31, 150, 180)
# The middles of PLAY and of the "Advanced" header, in window pixels.
PLAY = (296, 174)
ADVANCED = (70, 324)
failures = []


def outside_picture(image):
    """The window's pixels with the picture's rectangle blacked out."""
    data = bytearray(image.data)
    x, y, w, h = PICTURE
    for row in range(y, y + h):
        start = (row * image.width + x) * 3
        data[start:start + w * 3] = bytes(w * 3)
    return bytes(data)


def differing_pixels(a, b):
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


class Launcher:
    def __init__(self, tag, preload=None):
        self.root = os.path.join(work, tag)
        data = os.path.join(self.root, "data")
        shutil.copytree(game_copy, os.path.join(data, "original"))
        os.makedirs(os.path.join(data, "game", "VHM"))
        # A game server that refuses at once: the line under PLAY says so before the first
        # shot, whatever the machine's network.
        with open(os.path.join(data, "settings.json"), "w") as f:
            f.write('{"server": "127.0.0.1:9"}')
        # The Hall's files, which PLAY puts into the game folder.
        hall = os.path.join(self.root, "hall")
        os.makedirs(hall)
        for name in ("VHM.COM", "VEDORIDA.COM", "HALL.DAX"):
            with open(os.path.join(hall, name), "w") as f:
                f.write("x")
        # The emulator's stand-in notes when it starts, runs until the test lets it end (or
        # a minute has passed) and notes when it is about to end.
        self.stand_in = os.path.join(self.root, "dosbox")
        with open(self.stand_in, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{self.root}/started'\n"
                    f"i=0; while [ ! -e '{self.root}/finish' ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\n"
                    f"touch '{self.root}/ended'\n")
        os.chmod(self.stand_in, 0o755)
        env = dict(os.environ, VHM_DATA=data, HOME=os.path.join(self.root, "home"),
                   XDG_DATA_HOME=os.path.join(self.root, "share"), VHM_UPDATE_BASE="http://127.0.0.1:9/",
                   VHM_DOSBOX=self.stand_in, VHM_FILES=hall, DBUS_SESSION_BUS_ADDRESS=unreachable_bus(self.root))
        if preload:
            env["LD_PRELOAD"] = preload
            # Under the sanitizers the shim comes before their run-time; the leak check is
            # left to the unit tests.
            if "ASAN_OPTIONS" in env:
                env["ASAN_OPTIONS"] += ":verify_asan_link_order=0:detect_leaks=0"
            env["VHM_REFUSED_MARK"] = os.path.join(self.root, "refused")
        self.log = open(os.path.join(self.root, "out"), "w")
        self.process = subprocess.Popen([launcher], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.window = None
        for _ in range(600):
            found = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.process.pid), "--class", "^vhm-relumen$"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                self.window = found[0]
                break
            time.sleep(0.1)
        if self.window is None:
            raise SystemExit(f"FAIL: {tag}: no window")
        info = subprocess.run(["xwininfo", "-id", self.window], check=True, capture_output=True, text=True).stdout
        self.origin = (int(info.split("Absolute upper-left X:")[1].split()[0]),
                       int(info.split("Absolute upper-left Y:")[1].split()[0]))
        # The first frame comes after the start-up work (slow under the sanitizers).
        deadline = time.monotonic() + 60
        while self.shot("first").at(320, 0) == BLACK and time.monotonic() < deadline:
            time.sleep(0.25)
        # The toolkit reads the pointer only while the window has the keyboard focus (as a
        # window manager would give it).
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True, timeout=10)
        # The frames after the first, the update check's end (its log) and the server
        # line's answer all change the window: it is looked at once they are done.
        update_log = os.path.join(data, "update.log")
        deadline = time.monotonic() + 60
        while not (os.path.isfile(update_log) and os.path.getsize(update_log) > 0) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.settled("settled")

    def settled(self, name):
        """The window once it has stopped changing outside the picture: the same in three
        shots in a row (within 60 s, else the last shot)."""
        last, same = None, 0
        deadline = time.monotonic() + 60
        while same < 3 and time.monotonic() < deadline:
            now = outside_picture(self.shot(name))
            same = same + 1 if now == last else 1
            last = now
            time.sleep(0.1)
        return last

    def click(self, x, y):
        """A click there. The toolkit reads where the pointer is when it makes the frame
        that takes the press (the window has the keyboard focus), so nothing need come
        between the move and the click."""
        self.move_pointer(x, y)
        subprocess.run(["xdotool", "click", "1"], check=True)

    def shot(self, name):
        # An OpenGL window's own contents read back black; the root window shows the screen.
        path = os.path.join(artifacts, f"{os.path.basename(self.root)}-{name}.png")
        crop = f"640x540+{self.origin[0]}+{self.origin[1]}"
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path], check=True, timeout=20)
        return Image(path)

    def move_pointer(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(self.origin[0] + x), str(self.origin[1] + y)], check=True)

    def close(self):
        subprocess.run([sys.executable, os.path.join(source, "tests", "support", "wm_close.py"), self.window])
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def park_pointer():
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)


def main():
    shim = os.path.join(work, "no_framebuffers.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, os.path.join(source, "tests", "main", "no_framebuffers.c"),
                    "-ldl"], check=True)
    park_pointer()

    # Every frame in full: what the kept frame must look like.
    full = Launcher("full", preload=shim)
    reference = outside_picture(full.shot("reference"))
    full.close()
    if not os.path.exists(os.path.join(full.root, "refused")):
        failures.append("the window without framebuffer objects never asked for them")

    kept = Launcher("kept")
    # At least 12 shots; on a slow machine (the sanitizers) a shot can take as long as
    # half the picture's cycle, and shots that far apart see only two of its frames, so
    # they go on (up to 30 s) until three different frames were seen.
    pictures = set()
    i = 0
    deadline = time.monotonic() + 30
    while i < 12 or (len(pictures) < 3 and time.monotonic() < deadline):
        image = kept.shot(f"idle-{i}")
        pictures.add(image.crop_bytes(*PICTURE))
        differ = differing_pixels(outside_picture(image), reference)
        if differ:
            failures.append(f"idle shot {i}: {differ} pixels outside the picture differ from a full frame")
        time.sleep((0.07, 0.13, 0.19, 0.23, 0.31)[i % 5])
        i += 1
    if len(pictures) < 3:
        failures.append(f"the Hall picture showed {len(pictures)} different frames in {i} idle shots")

    # Input: a click opens the Advanced section in the next frames.
    before = kept.settled("before-advanced")
    kept.click(*ADVANCED)
    # A slow machine (the sanitizers) may take a while for the frames after the click.
    deadline = time.monotonic() + 10
    while outside_picture(kept.shot("advanced")) == before and time.monotonic() < deadline:
        time.sleep(0.2)
    if outside_picture(kept.shot("advanced")) == before:
        failures.append("opening Advanced changed nothing outside the picture")

    # No input: the emulator ends while the window is left alone, and the status line says
    # so in the next frame.
    kept.settled("opened")
    kept.click(*PLAY)
    deadline = time.monotonic() + 20
    while not os.path.exists(os.path.join(kept.root, "started")) and time.monotonic() < deadline:
        time.sleep(0.05)
    park_pointer()
    if not os.path.exists(os.path.join(kept.root, "started")):
        failures.append("clicking PLAY started no emulator")
    else:
        playing = kept.settled("playing")
        with open(os.path.join(kept.root, "finish"), "w"):
            pass
        deadline = time.monotonic() + 20
        while not os.path.exists(os.path.join(kept.root, "ended")) and time.monotonic() < deadline:
            time.sleep(0.02)
        # The poll that sees the end comes within half a second; a kept frame that hid the
        # change would hide it for good, so a generous limit tells the two apart also on a
        # slow machine.
        ended_at = time.monotonic()
        changed = False
        while not changed and time.monotonic() < ended_at + 10:
            changed = outside_picture(kept.shot("ended")) != playing
        if not changed:
            failures.append("the emulator's end did not show within 10 s")
    kept.close()

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("idle frames: checks passed")
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"screenshots in {artifacts}, launcher output in {work}")
    sys.exit(1 if failures else 0)


main()
