"""What the player sees in a screenshot of the launcher's window, found by its pixels.

A Shot holds the RGB pixels of one window capture. The launcher draws on black; its
controls are boxes filled with CONTROL_FILL (buttons, the picture list) or SUNKEN_FILL
(the server field); text is drawn in the theme's colours, smoothed against the black, so
a text pixel is the text colour scaled down. The status line is the last thing drawn
above the footer, so it is the lowest band of drawn rows there.
"""
import subprocess

CONTROL_FILL = (16, 16, 0)
SUNKEN_FILL = (10, 10, 10)
LIGHT_GREEN = (85, 255, 85)
LIGHT_RED = (255, 85, 85)
LIGHT_CYAN = (85, 255, 255)
LIGHT_MAGENTA = (255, 85, 255)
TEXT_YELLOW = (255, 255, 133)

# The central area: the window less 28 pixels on every side; the footer's small text
# starts 9 pixels above the area's bottom, and the head row (Hall picture) is 186 high.
MARGIN = 28
HEAD_BOTTOM = MARGIN + 186
FOOTER_TOP_FROM_BOTTOM = MARGIN + 9 + 3


class Box:
    def __init__(self, x0, y0, x1, y1, kind):
        self.x0, self.y0, self.x1, self.y1, self.kind = x0, y0, x1, y1, kind

    @property
    def centre(self):
        return ((self.x0 + self.x1) // 2, (self.y0 + self.y1) // 2)

    @property
    def width(self):
        return self.x1 - self.x0 + 1

    def __repr__(self):
        return f"{self.kind}({self.x0},{self.y0})-({self.x1},{self.y1})"


class Shot:
    def __init__(self, path):
        self.path = path
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                              timeout=30, check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, timeout=30,
                                   check=True).stdout
        if len(self.data) != self.width * self.height * 3:
            raise ValueError(f"{path}: unexpected pixel data size")
        self._boxes = None

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    # Colours -----------------------------------------------------------------------

    @staticmethod
    def tinted(pixel, colour, least=0.35, slack=8):
        """True when the pixel is the colour drawn at some strength against black."""
        top = max(colour)
        alpha = max(pixel) / top
        if alpha < least:
            return False
        return all(abs(p - alpha * c) <= slack for p, c in zip(pixel, colour))

    def count_tinted(self, colour, x0, y0, x1, y1):
        return sum(1 for y in range(max(y0, 0), min(y1, self.height)) for x in range(max(x0, 0), min(x1, self.width))
                   if self.tinted(self.pixel(x, y), colour))

    # Boxes -------------------------------------------------------------------------

    def boxes(self):
        """Every filled control box of some size, top to bottom, left to right."""
        if self._boxes is not None:
            return self._boxes
        fills = {bytes(CONTROL_FILL): "button", bytes(SUNKEN_FILL): "field"}
        w, h, d = self.width, self.height, self.data
        seen = bytearray(w * h)
        found = []
        for start in range(w * h):
            if seen[start]:
                continue
            key = d[start * 3:start * 3 + 3]
            kind = fills.get(key)
            if kind is None:
                continue
            seen[start] = 1
            stack = [start]
            count = 0
            x0 = y0 = 1 << 30
            x1 = y1 = -1
            while stack:
                p = stack.pop()
                count += 1
                x, y = p % w, p // w
                x0, x1, y0, y1 = min(x0, x), max(x1, x), min(y0, y), max(y1, y)
                for q in ((p - 1) if x > 0 else -1, (p + 1) if x < w - 1 else -1, p - w, p + w):
                    if 0 <= q < w * h and not seen[q] and d[q * 3:q * 3 + 3] == key:
                        seen[q] = 1
                        stack.append(q)
            if count >= 150 and y1 - y0 >= 8:
                found.append(Box(x0, y0, x1, y1, kind))
        found.sort(key=lambda b: (b.y0, b.x0))
        self._boxes = found
        return found

    def rows(self, below=HEAD_BOTTOM):
        """The control boxes below the head row, grouped into rows of the same top."""
        rows = []
        for box in self.boxes():
            if box.y0 < below:
                continue
            if rows and abs(rows[-1][0].y0 - box.y0) <= 3:
                rows[-1].append(box)
            else:
                rows.append([box])
        return rows

    def play_button(self):
        """The PLAY button: a box in the title column with green text, or None."""
        for box in self.boxes():
            if box.y1 < HEAD_BOTTOM and box.x0 > MARGIN + 156 and box.width > 120:
                if self.count_tinted(LIGHT_GREEN, box.x0, box.y0, box.x1, box.y1) >= 40:
                    return box
        return None

    def picture_list(self):
        """The picture choice: the one box of its width below the head row."""
        for box in self.boxes():
            if box.y0 >= HEAD_BOTTOM and box.kind == "button" and 280 <= box.width <= 300:
                return box
        return None

    # Text bands --------------------------------------------------------------------

    def drawn_row(self, y, x0=MARGIN, x1=None):
        x1 = self.width - MARGIN if x1 is None else x1
        return any(max(self.pixel(x, y)) > 40 for x in range(x0, x1))

    def lowest_band(self, top=HEAD_BOTTOM):
        """The lowest run of drawn rows above the footer, as (top, bottom), or None."""
        y = self.height - FOOTER_TOP_FROM_BOTTOM
        while y > top and not self.drawn_row(y):
            y -= 1
        if y <= top:
            return None
        bottom = y
        gap = 0
        while y > top and gap <= 4:
            y -= 1
            gap = 0 if self.drawn_row(y) else gap + 1
        return (y + gap + 1, bottom)

    def band_colour(self, band):
        """"green" or "red" when the band is text of one of those colours, else None."""
        top, bottom = band
        bright = green = red = 0
        for y in range(top, bottom + 1):
            for x in range(MARGIN, self.width - MARGIN):
                p = self.pixel(x, y)
                if max(p) <= 80:
                    continue
                bright += 1
                if self.tinted(p, LIGHT_GREEN):
                    green += 1
                elif self.tinted(p, LIGHT_RED):
                    red += 1
        if bright >= 15 and green >= 0.9 * bright:
            return "green"
        if bright >= 15 and red >= 0.9 * bright:
            return "red"
        return None

    def status(self):
        """(colour, mask) of the status line; colour None when there is none."""
        band = self.lowest_band()
        if band is None:
            return None, None
        colour = self.band_colour(band)
        if colour is None:
            return None, None
        return colour, self.mask(MARGIN, band[0], self.width - MARGIN, band[1] + 1)

    def mask(self, x0, y0, x1, y1):
        """The drawn pixels of a region as bytes, to tell two texts apart."""
        return bytes(1 if max(self.pixel(x, y)) > 80 else 0 for y in range(y0, y1) for x in range(x0, x1))

    def footer_mask(self):
        bottom = self.height - MARGIN
        return self.mask(MARGIN, bottom - 14, self.width // 2, bottom + 2)
