#!/usr/bin/env python3
"""Checks the window border, the black background and the animated Hall picture in
screenshots of the launcher's window. Usage: window_look_check.py WINDOW_ID OUT_DIR"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pixels import Image  # noqa: E402

GOLD = (185, 162, 74)
PALE_GOLD = (243, 227, 143)
CREAM = (255, 246, 192)
BLACK = (0, 0, 0)
STRIPES = [(0, 3, GOLD), (3, 6, PALE_GOLD), (6, 10, CREAM), (10, 13, PALE_GOLD), (13, 16, GOLD)]

window, out = sys.argv[1], sys.argv[2]
failures = []


def window_origin():
    info = subprocess.run(["xwininfo", "-id", window], check=True, capture_output=True, text=True).stdout
    x = int(info.split("Absolute upper-left X:")[1].split()[0])
    y = int(info.split("Absolute upper-left Y:")[1].split()[0])
    return x, y


# An OpenGL window's own contents read back black; the root window shows what is on screen.
ORIGIN = window_origin()


def shot(name):
    path = os.path.join(out, name)
    crop = f"640x540+{ORIGIN[0]}+{ORIGIN[1]}"
    subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path], check=True, timeout=20)
    return Image(path)


def expect(image, x, y, colour, what):
    got = image.at(x, y)
    if got != colour:
        failures.append(f"{what} at ({x},{y}): {got}, expected {colour}")


# The first frame comes after the start-up work (slow under the sanitizers): wait for it.
deadline = time.monotonic() + 60
image = shot("border.png")
while image.at(320, 0) == BLACK and time.monotonic() < deadline:
    time.sleep(0.25)
    image = shot("border.png")
w, h = image.width, image.height
if (w, h) != (640, 540):
    failures.append(f"window picture is {w}x{h}")
for start, end, colour in STRIPES:
    for d in range(start, end):
        expect(image, 320, d, colour, "top band")
        expect(image, 320, h - 16 + d, colour, "bottom band")
        expect(image, d, 300, colour, "left band")
        expect(image, w - 16 + d, 300, colour, "right band")
# The side bands lie over the top and bottom ones where they cross (outside the gems).
for x, y in [(0, 20), (w - 1, 20)]:
    expect(image, x, y, GOLD, "side band")
for gx, gy in [(0, 0), (w - 16, 0), (0, h - 16), (w - 16, h - 16)]:
    expect(image, gx + 0, gy + 0, (0, 96, 0), "gem rim")
    expect(image, gx + 15, gy + 15, (0, 96, 0), "gem rim")
    expect(image, gx + 2, gy + 2, (0, 170, 0), "gem body")
    expect(image, gx + 13, gy + 13, (0, 170, 0), "gem body")
    expect(image, gx + 4, gy + 4, (255, 255, 255), "gem glint")
    expect(image, gx + 8, gy + 8, (125, 255, 125), "gem highlight")
    expect(image, gx + 11, gy + 11, (0, 170, 0), "gem body below the highlight")
# Black background inside the border where the intake leaves room.
for x, y in [(17, 17), (320, 420), (600, 470), (17, h - 17)]:
    expect(image, x, y, BLACK, "background")

# The Hall picture sits at the area's top-left (28 + 3 for its double frame) and
# changes by itself while nothing else happens: one frame a 15/91 s tick.
# The pauses between shots vary: a shot that takes as long as two ticks would otherwise
# see every other frame of a short cycle, and so only two of them. Shots go on past the
# first 12 until three different frames were seen, for at most 30 s: a loaded machine that
# is slow to take a shot must not make the picture look still.
crops = []
deadline = time.monotonic() + 30
while len(crops) < 12 or (len(set(crops)) < 3 and time.monotonic() < deadline):
    crops.append(shot(f"hall-{len(crops) % 12}.png").crop_bytes(31, 31, 150, 180))
    time.sleep((0.07, 0.13, 0.19, 0.23)[len(crops) % 4])
distinct = len(set(crops))
if distinct < 3:
    failures.append(f"the Hall picture showed {distinct} different frames in {len(crops)} shots over 30 s")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
