#!/usr/bin/env python3
"""Draws the launcher's pixel art in the sixteen EGA colours.

Writes into a folder (by default the assets folder beside this tool):
  icon-64.rgba     the 64 by 64 program icon, 8-bit RGBA, rows top to bottom
  icon-256.png     the same, each pixel enlarged to 4 by 4, as an 8-bit RGBA PNG
  hall-frames.bin  four 88 by 88 frames of the Hall picture, one palette index a pixel

  gen_art.py [--out FOLDER]     write the three files
  gen_art.py --check FOLDER     make them in a temporary folder and compare with FOLDER
  gen_art.py --preview FOLDER   also write enlarged PNGs of everything for looking at

Only the standard library is used, so the art can be remade on any machine.
"""

import argparse
import os
import struct
import sys
import tempfile
import zlib

EGA = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170),
    (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
    (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255),
]
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DARK_GREY, LIGHT_BLUE, LIGHT_GREEN, LIGHT_CYAN, LIGHT_RED, LIGHT_MAGENTA, YELLOW, WHITE = range(8, 16)


class Rng:
    """A small fixed generator, so the art never depends on the Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self, bound):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return (self.state >> 8) % bound


class Canvas:
    def __init__(self, width, height, colour=BLACK):
        self.width = width
        self.height = height
        self.pixels = [colour] * (width * height)

    def get(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.height:
            return self.pixels[y * self.width + x]
        return None

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Fills x0..x1, y0..y1, both ends included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def hline(self, x0, x1, y, colour):
        self.rect(x0, y, x1, y, colour)

    def vline(self, x, y0, y1, colour):
        self.rect(x, y0, x, y1, colour)

    def line(self, x0, y0, x1, y1, colour):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.put(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def fill_where(self, inside, colour):
        for y in range(self.height):
            for x in range(self.width):
                if inside(x, y):
                    self.put(x, y, colour)

    def rgba(self):
        return b"".join(bytes(EGA[p]) + b"\xff" for p in self.pixels)

    def indices(self):
        return bytes(self.pixels)


# ------------------------------------------------------------------------------------
# Shared motifs: the heater shield with its red cross, and a sword.

def shield_shape(left, top, width, height):
    """Inside test of a heater shield: straight sides for the upper part, then two
    arcs meeting in a point at the bottom."""
    straight = height * 2 // 5
    cx = left + (width - 1) / 2.0
    half = width / 2.0

    def inside(x, y):
        if y < top or y >= top + height or x < left or x >= left + width:
            return False
        if y < top + straight:
            return True
        # Below the straight part the half width shrinks along a quarter ellipse to 0.
        t = (y - (top + straight) + 0.5) / (height - straight)
        w = half * (1.0 - t ** 1.6) ** 0.75
        return abs(x + 0.0 - cx) < w
    return inside


def draw_shield(canvas, left, top, width, height, arm):
    inside = shield_shape(left, top, width, height)
    # Outline: every outside pixel that touches the shield.
    for y in range(top - 1, top + height + 1):
        for x in range(left - 1, left + width + 1):
            if not inside(x, y) and any(inside(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                canvas.put(x, y, BLACK)
    canvas.fill_where(inside, WHITE)
    # The cross: a vertical and a horizontal bar through the upper centre.
    cx = left + width // 2
    cross_y = top + height * 2 // 5 - arm // 2 - 1
    canvas.fill_where(lambda x, y: inside(x, y) and (cx - arm // 2 <= x < cx - arm // 2 + arm), RED)
    canvas.fill_where(lambda x, y: inside(x, y) and (cross_y <= y < cross_y + arm), RED)
    # Shade along the right edge and the lower right curve, so the shield reads as curved.
    for y in range(top, top + height):
        row = [x for x in range(left, left + width) if inside(x, y)]
        if not row:
            continue
        right = row[-1]
        canvas.put(right, y, DARK_GREY if canvas.get(right, y) == RED else GREY)


def draw_sword(canvas, tip, pommel, grip, guard_half, shine=WHITE, dark=DARK_GREY):
    """A sword along a 45 degree diagonal from the pommel to the tip; the grip is grip
    pixels long and the cross guard reaches guard_half pixels to either side."""
    (tx, ty), (px, py) = tip, pommel
    steps = abs(tx - px)
    sx = 1 if tx > px else -1
    sy = 1 if ty > py else -1
    # Blade: two pixels wide, grey with a bright edge and a dark edge, ending in a point.
    for i in range(grip + 1, steps + 1):
        x, y = px + sx * i, py + sy * i
        canvas.put(x, y, GREY)
        if i < steps:
            canvas.put(x + sx, y, shine)
            canvas.put(x, y + sy, dark)
    # Grip, brown bound with yellow wire.
    for i in range(1, grip):
        x, y = px + sx * i, py + sy * i
        canvas.put(x, y, BROWN)
        canvas.put(x + sx, y, YELLOW if i % 2 else BROWN)
    # Pommel, a yellow knob.
    canvas.rect(px - 1, py - 1, px + 1, py + 1, YELLOW)
    canvas.put(px - sx, py - sy, BROWN)
    canvas.put(px + sx, py + sy, BROWN)
    # Cross guard, perpendicular to the blade: yellow, with brown tips.
    gx, gy = px + sx * grip, py + sy * grip
    for k in range(-guard_half, guard_half + 1):
        x, y = gx + k, gy + sx * sy * -k
        colour = BROWN if abs(k) == guard_half else YELLOW
        canvas.put(x, y, colour)
        canvas.put(x + sx, y, BROWN if abs(k) >= guard_half - 1 else colour)


def draw_gem(canvas, x, y, size):
    """A square green gem with a highlight and a glint, like the window's corner gems."""
    canvas.rect(x, y, x + size - 1, y + size - 1, BLACK)
    canvas.rect(x + 1, y + 1, x + size - 2, y + size - 2, GREEN)
    h = max(1, (size - 2) * 9 // 20)
    canvas.rect(x + 2, y + 2, x + 1 + h, y + 1 + h, LIGHT_GREEN)
    canvas.put(x + 2, y + 2, WHITE)


# ------------------------------------------------------------------------------------
# The program icon

def draw_icon():
    size = 64
    c = Canvas(size, size, BLUE)

    # White dots on the blue field: single stars and a few small crosses, away from the
    # frame; the shield and swords are painted over them afterwards.
    rng = Rng(1991)
    placed = []
    while len(placed) < 26:
        x, y = 7 + rng.next(50), 7 + rng.next(50)
        if any(abs(x - a) + abs(y - b) < 7 for a, b in placed):
            continue
        # Keep the stars off the swords and the shield, where they would be half hidden.
        if abs(x + y - 62) < 4 or abs(x - y - 1) < 4 or (17 <= x <= 46 and 13 <= y <= 48):
            continue
        placed.append((x, y))
        c.put(x, y, WHITE)
        if len(placed) % 6 == 0:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                c.put(x + dx, y + dy, LIGHT_BLUE)

    # Crossed swords behind the shield: blades up, hilts at the lower corners.
    draw_sword(c, tip=(53, 9), pommel=(10, 52), grip=7, guard_half=4)
    draw_sword(c, tip=(10, 9), pommel=(53, 52), grip=7, guard_half=4, shine=GREY)

    # The shield in the middle.
    draw_shield(c, left=19, top=15, width=26, height=32, arm=6)

    # The frame: brown and yellow stripes running along each side.
    stripes = [BROWN, YELLOW, BROWN, YELLOW, BROWN]
    for i, colour in enumerate(stripes):
        for k in range(size):
            c.put(k, i, colour)
            c.put(k, size - 1 - i, colour)
            c.put(i, k, colour)
            c.put(size - 1 - i, k, colour)
    # Green gems over the corners.
    for gx, gy in ((0, 0), (size - 7, 0), (0, size - 7), (size - 7, size - 7)):
        draw_gem(c, gx, gy, 7)
    return c


def enlarge(canvas, factor):
    big = Canvas(canvas.width * factor, canvas.height * factor)
    for y in range(big.height):
        for x in range(big.width):
            big.pixels[y * big.width + x] = canvas.pixels[(y // factor) * canvas.width + x // factor]
    return big


# ------------------------------------------------------------------------------------
# PNG

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_rgba(width, height, rgba):
    """An 8-bit RGBA PNG; each row takes the filter that leaves the smallest bytes."""
    stride = width * 4
    raw = bytearray()
    previous = bytes(stride)
    for y in range(height):
        row = rgba[y * stride:(y + 1) * stride]
        none = bytes([0]) + row
        up = bytes([2]) + bytes((row[i] - previous[i]) & 0xFF for i in range(stride))
        sub = bytes([1]) + bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(stride))
        raw += min((none, up, sub), key=lambda r: sum(b if b < 128 else 256 - b for b in r[1:]))
        previous = row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def png_pixels(data):
    """The RGBA pixels of an 8-bit RGBA PNG without interlace (what png_rgba writes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("not an 8-bit RGBA PNG")
    raw, stride, out, previous = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + b) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        out += row
        previous = row
    return width, height, bytes(out)


# ------------------------------------------------------------------------------------
# The Hall picture

HALL = 88
FLOOR_Y = 64          # first row of the floor
MANTEL_Y = 37         # top row of the mantel shelf
BOX = (34, 45, 53, 63)  # the fire opening: left, top, right, bottom (inclusive)


def stone_wall(c, x0, y0, x1, y1, stone, mortar, light, seed, block_w=8, block_h=4):
    """Stone blocks in courses, every other course shifted by half a block; a few stones
    get a lit upper edge so the wall does not look printed."""
    rng = Rng(seed)
    for y in range(y0, y1 + 1):
        course = (y - y0) // block_h
        for x in range(x0, x1 + 1):
            shift = (block_w // 2) * (course % 2)
            in_block_x = (x - x0 + shift) % block_w
            in_block_y = (y - y0) % block_h
            c.put(x, y, mortar if in_block_x == 0 or in_block_y == 0 else stone)
    # Lit edges and specks on some stones.
    for course in range((y1 - y0) // block_h + 1):
        top = y0 + course * block_h + 1
        shift = (block_w // 2) * (course % 2)
        for bx in range(x0 - shift, x1 + 1, block_w):
            pick = rng.next(5)
            if top > y1:
                continue
            if pick == 0:
                for x in range(max(bx + 1, x0), min(bx + block_w - 1, x1 + 1)):
                    c.put(x, top, light)
            elif pick == 1:
                sx = bx + 2 + rng.next(max(1, block_w - 3))
                if x0 <= sx <= x1 and top + 1 <= y1:
                    c.put(sx, top + 1, light)


def floor(c):
    """Flagstones seen from above the rug: seams that widen towards the viewer and
    converge on a point behind the hearth."""
    vx, vy = 44, 22
    seams_y = {FLOOR_Y, 66, 69, 73, 78, 84}
    for y in range(FLOOR_Y, HALL):
        for x in range(HALL):
            c.put(x, y, DARK_GREY)
        if y in seams_y:
            c.hline(0, HALL - 1, y, BLACK)
    for base in range(-100, 200, 16):
        # The seam through (base, HALL - 1) and the vanishing point.
        for y in range(FLOOR_Y, HALL):
            x = round(vx + (base - vx) * (y - vy) / (HALL - 1 - vy))
            c.put(x, y, BLACK)


def beams(c):
    """A wooden beam across the top of the hall."""
    c.rect(0, 0, HALL - 1, 4, BROWN)
    c.hline(0, HALL - 1, 5, BLACK)
    # Grain: a few long dark strokes.
    for x0, y, length in ((2, 2, 9), (16, 3, 14), (35, 1, 7), (47, 3, 10), (64, 2, 12), (80, 1, 6)):
        c.hline(x0, x0 + length, y, BLACK)



def banner(c, left, top, width, length, field, lit, trim, emblem):
    """A banner hanging from a rod, with a swallowtail and an emblem."""
    # The rod and its knobs.
    c.hline(left - 2, left + width + 1, top - 1, BROWN)
    c.put(left - 3, top - 1, YELLOW)
    c.put(left + width + 2, top - 1, YELLOW)
    notch = width // 2
    for y in range(top, top + length):
        for x in range(left, left + width):
            from_bottom = top + length - 1 - y
            # The swallowtail: a V cut into the last rows.
            if from_bottom < notch and abs(x - (left + (width - 1) / 2)) < notch - from_bottom:
                continue
            edge = x in (left, left + width - 1)
            c.put(x, y, trim if edge else field)
    # A lit fold down the banner.
    for y in range(top, top + length - notch):
        c.put(left + 2, y, lit)
    # The hem along the top.
    c.hline(left, left + width - 1, top, trim)
    c.hline(left, left + width - 1, top + 1, trim)
    # Shadow on the wall to the right of the banner.
    for y in range(top + 1, top + length - notch + 1):
        if c.get(left + width, y) not in (None, field, trim):
            c.put(left + width, y, BLACK)
    emblem(c, left + width // 2, top + length // 2 - 3)


CROWN = [
    "Y..Y..Y",
    "YY.Y.YY",
    "YYYYYYY",
    "YrYwYrY",
    "YYYYYYY",
]


def crown_emblem(c, cx, cy):
    """A golden crown set with red stones and a pearl."""
    colours = {"Y": YELLOW, "r": LIGHT_RED, "w": WHITE}
    for dy, row in enumerate(CROWN):
        for dx, mark in enumerate(row):
            if mark in colours:
                c.put(cx - 4 + dx, cy - 2 + dy, colours[mark])


def star_emblem(c, cx, cy):
    """A white eight-pointed star."""
    for d in range(-4, 5):
        c.put(cx + d - 1, cy, WHITE)
        c.put(cx - 1, cy + d, WHITE)
    for d in range(-2, 3):
        c.put(cx - 1 + d, cy + d, WHITE)
        c.put(cx - 1 + d, cy - d, WHITE)
    c.put(cx - 1, cy, LIGHT_CYAN)


def fireplace(c):
    left, top, right, bottom = BOX
    # The chimney breast above the mantel: dark stone like the wall, so that the arms
    # hung on it stand out, set off from the wall by its own courses and a shadow.
    stone_wall(c, 27, 6, 60, MANTEL_Y - 1, DARK_GREY, BLACK, GREY, seed=7, block_w=6, block_h=5)
    c.vline(26, 6, MANTEL_Y - 1, BLACK)
    c.vline(61, 6, MANTEL_Y - 1, BLACK)
    c.vline(62, 6, MANTEL_Y - 1, BLACK)
    # The jambs and the lintel around the opening.
    stone_wall(c, 27, MANTEL_Y + 3, 60, FLOOR_Y - 1, GREY, DARK_GREY, WHITE, seed=11, block_w=7, block_h=4)
    c.vline(26, MANTEL_Y + 3, FLOOR_Y - 1, BLACK)
    c.vline(61, MANTEL_Y + 3, FLOOR_Y - 1, BLACK)
    # A keystone arch over the opening.
    c.rect(left - 1, top - 3, right + 1, top - 1, GREY)
    c.hline(left - 1, right + 1, top - 3, WHITE)
    c.hline(left - 1, right + 1, top - 1, DARK_GREY)
    for x in range(left - 1, right + 2, 5):
        c.vline(x, top - 3, top - 1, DARK_GREY)
    c.rect(42, top - 4, 45, top - 1, WHITE)
    c.rect(43, top - 3, 45, top - 1, GREY)
    # The opening: black, with the soot-dark back wall barely showing.
    c.rect(left, top, right, bottom, BLACK)
    for y in range(top + 2, bottom - 3, 3):
        offset = 2 * ((y // 3) % 2)
        for x in range(left + 1 + offset, right, 5):
            c.hline(x, x + 3, y, DARK_GREY if y < top + 8 else BLACK)
    # The mantel shelf, wider than the breast, with a moulding under it.
    c.rect(22, MANTEL_Y, 65, MANTEL_Y + 2, GREY)
    c.hline(22, 65, MANTEL_Y, WHITE)
    c.hline(23, 64, MANTEL_Y + 2, DARK_GREY)
    c.hline(24, 63, MANTEL_Y + 3, BLACK)
    c.put(22, MANTEL_Y + 2, DARK_GREY)
    c.put(65, MANTEL_Y + 2, DARK_GREY)
    # The hearth stone in front of the opening.
    c.rect(24, FLOOR_Y, 63, FLOOR_Y + 2, GREY)
    c.hline(24, 63, FLOOR_Y, WHITE)
    c.hline(24, 63, FLOOR_Y + 3, BLACK)
    c.vline(23, FLOOR_Y, FLOOR_Y + 3, BLACK)
    c.vline(64, FLOOR_Y, FLOOR_Y + 3, BLACK)


def logs_and_irons(c):
    left, top, right, bottom = BOX
    # Two fire dogs.
    for x in (left + 3, right - 3):
        c.vline(x, bottom - 5, bottom, DARK_GREY)
        c.put(x, bottom - 6, GREY)
    # Logs: brown with lighter cut ends.
    c.rect(left + 2, bottom - 3, right - 2, bottom - 2, BROWN)
    c.hline(left + 2, right - 2, bottom - 1, BLACK)
    c.put(left + 2, bottom - 3, YELLOW)
    c.put(left + 2, bottom - 2, BROWN)
    c.put(right - 2, bottom - 3, YELLOW)
    c.rect(left + 6, bottom - 5, right - 6, bottom - 4, BROWN)
    c.put(right - 6, bottom - 5, YELLOW)
    # Embers glowing under the logs.
    for x in range(left + 3, right - 2, 2):
        c.put(x, bottom, RED if x % 4 else LIGHT_RED)


# Each frame's flame as tongues over the logs: (centre column, height, half width) on the
# 18 columns of the opening. The tongues rise, lean and split from frame to frame.
FLAME_TONGUES = [
    [(8.5, 15, 6.0), (4.0, 10, 3.0), (13.0, 11, 3.0), (1.5, 6, 2.0), (16.0, 7, 2.0)],
    [(9.5, 13, 6.0), (5.0, 12, 3.0), (12.5, 9, 2.5), (15.5, 8, 2.0), (2.0, 5, 2.0)],
    [(8.0, 16, 5.0), (11.5, 12, 3.0), (3.5, 8, 3.0), (15.5, 5, 2.0), (6.0, 10, 2.0)],
    [(9.5, 14, 6.0), (6.0, 11, 3.0), (13.5, 12, 2.5), (2.0, 7, 2.0), (16.5, 4, 1.5)],
]
# Loose flickers and sparks above the flames.
SPARKS = [
    [(42, 48, YELLOW), (47, 46, LIGHT_RED), (38, 51, RED)],
    [(44, 47, LIGHT_RED), (50, 50, YELLOW)],
    [(41, 46, YELLOW), (38, 50, LIGHT_RED), (49, 48, RED)],
    [(45, 46, RED), (48, 49, YELLOW), (39, 49, LIGHT_RED)],
]


def fire(c, frame):
    left, top, right, bottom = BOX
    base_y = bottom - 4
    columns = right - left - 1
    for i in range(columns):
        height = 3
        for centre, tall, half in FLAME_TONGUES[frame]:
            reach = abs(i - centre) / half
            if reach < 1:
                height = max(height, round(tall * (1 - reach ** 1.5)))
        x = left + 1 + i
        for k in range(height):
            # Rings of colour from the white-hot root to the red tips.
            depth = height - k
            if depth <= 1:
                colour = RED
            elif depth <= 3 or i in (0, columns - 1):
                colour = LIGHT_RED
            elif k < 3 and 6 <= i <= 11 and depth > 5:
                colour = WHITE
            else:
                colour = YELLOW
            c.put(x, base_y - k, colour)
    # The logs sit in front of the flames' roots.
    logs_and_irons(c)
    for x, y, colour in SPARKS[frame]:
        c.put(x, y, colour)


def candle(c, x, frame, phase):
    """A candle two pixels wide on a brass stick on the mantel, with a flame that flickers."""
    base = MANTEL_Y - 1
    c.hline(x - 1, x + 2, base, YELLOW)
    c.hline(x, x + 1, base - 1, BROWN)
    c.vline(x, base - 7, base - 2, WHITE)
    c.vline(x + 1, base - 7, base - 2, GREY)
    c.put(x, base - 8, DARK_GREY)  # the wick
    lean = [0, -1, 0, 1][(frame + phase) % 4]
    tall = [3, 4, 3, 2][(frame + phase * 3) % 4]
    for k in range(tall):
        fx = x + (lean if k >= tall - 2 else 0)
        c.put(fx, base - 9 - k, WHITE if k == 0 else YELLOW if k < tall - 1 else LIGHT_RED)


def rug(c):
    """A red rug in front of the hearth, narrower at the back as the floor recedes."""
    y0, y1 = FLOOR_Y + 5, HALL - 3
    for y in range(y0, y1 + 1):
        t = (y - y0) / (y1 - y0)
        half = 15 + t * 10
        x0, x1 = round(44 - half), round(43 + half)
        for x in range(x0, x1 + 1):
            c.put(x, y, RED)
        c.put(x0, y, YELLOW)
        c.put(x1, y, YELLOW)
        if y in (y0 + 2, y1 - 2):
            c.hline(x0 + 2, x1 - 2, y, YELLOW)
        elif y0 + 2 < y < y1 - 2:
            c.put(x0 + 2, y, YELLOW)
            c.put(x1 - 2, y, YELLOW)
    c.hline(round(44 - 15), round(43 + 15), y0, BROWN)
    # A diamond in the middle, light red with a yellow heart.
    cy = (y0 + y1) // 2
    for dy in range(-5, 6):
        half = 7 - abs(dy) * 7 // 5
        c.hline(44 - half, 43 + half, cy + dy, LIGHT_RED)
    for dy in range(-2, 3):
        half = max(1, 2 - abs(dy))
        c.hline(44 - half, 43 + half, cy + dy, YELLOW)
    # Fringe at the front edge.
    for x in range(round(44 - 25), round(43 + 25) + 1):
        c.put(x, y1 + 1, WHITE if x % 2 else YELLOW)
    for x in range(round(44 - 25), round(43 + 25) + 1, 2):
        c.put(x, y1 + 2, YELLOW)


def draw_hall_frames():
    return [draw_hall(i) for i in range(4)]


def draw_hall(frame):
    c = Canvas(HALL, HALL, BLACK)
    stone_wall(c, 0, 6, HALL - 1, FLOOR_Y - 1, DARK_GREY, BLACK, GREY, seed=3)
    beams(c)
    floor(c)
    c.hline(0, HALL - 1, FLOOR_Y - 1, BLACK)
    banner(c, 6, 13, 13, 36, RED, LIGHT_RED, YELLOW, crown_emblem)
    banner(c, 69, 13, 13, 36, BLUE, LIGHT_BLUE, WHITE, star_emblem)
    fireplace(c)
    # Above the mantel: crossed swords behind a white shield with a red cross.
    draw_sword(c, tip=(57, 8), pommel=(33, 32), grip=4, guard_half=3, dark=BLACK)
    draw_sword(c, tip=(31, 8), pommel=(55, 32), grip=4, guard_half=3, shine=GREY, dark=BLACK)
    draw_shield(c, left=37, top=12, width=14, height=18, arm=4)
    for x, phase in ((23, 0), (27, 1), (60, 2), (64, 3)):
        candle(c, x, frame, phase)
    fire(c, frame)
    rug(c)
    return c


# ------------------------------------------------------------------------------------

def make_all():
    icon = draw_icon()
    frames = draw_hall_frames()
    return {
        "icon-64.rgba": icon.rgba(),
        "icon-256.png": png_rgba(256, 256, enlarge(icon, 4).rgba()),
        "hall-frames.bin": b"".join(f.indices() for f in frames),
    }, icon, frames


def write_all(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def check(folder):
    """Makes the art in a temporary folder and compares it byte for byte with folder."""
    with tempfile.TemporaryDirectory() as temp:
        files, _, _ = make_all()
        write_all(temp, files)
        problems = []
        for name in files:
            with open(os.path.join(temp, name), "rb") as made_file:
                made = made_file.read()
            try:
                with open(os.path.join(folder, name), "rb") as kept_file:
                    kept = kept_file.read()
            except OSError as error:
                problems.append(f"{name}: {error}")
                continue
            if made == kept:
                continue
            if name.endswith(".png"):
                # Another zlib may pack the same pixels differently; the pixels decide.
                try:
                    same = png_pixels(made) == png_pixels(kept)
                except (ValueError, zlib.error, struct.error, TypeError) as error:
                    problems.append(f"{name}: unreadable: {error}")
                    continue
                if same:
                    print(f"{name}: same pixels, packed differently by this zlib {zlib.ZLIB_RUNTIME_VERSION}")
                    continue
            problems.append(f"{name}: differs from what the generator makes")
        for problem in problems:
            print(problem, file=sys.stderr)
        return not problems


def write_preview(folder, icon, frames):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "icon-x8.png"), "wb") as out:
        out.write(png_rgba(512, 512, enlarge(icon, 8).rgba()))
    with open(os.path.join(folder, "icon-x1.png"), "wb") as out:
        out.write(png_rgba(64, 64, icon.rgba()))
    for i, frame in enumerate(frames):
        with open(os.path.join(folder, f"hall-{i}-x6.png"), "wb") as out:
            out.write(png_rgba(HALL * 6, HALL * 6, enlarge(frame, 6).rgba()))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Draws the launcher's pixel art.")
    parser.add_argument("--out", default=os.path.join(here, "..", "..", "assets"))
    parser.add_argument("--check", metavar="FOLDER")
    parser.add_argument("--preview", metavar="FOLDER")
    options = parser.parse_args()
    if options.check:
        return 0 if check(options.check) else 1
    files, icon, frames = make_all()
    write_all(options.out, files)
    if options.preview:
        write_preview(options.preview, icon, frames)
    return 0


if __name__ == "__main__":
    sys.exit(main())
