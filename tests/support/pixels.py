#!/usr/bin/env python3
"""Pixels of a screenshot, for window tests: loads any image ImageMagick reads."""
import subprocess


class Image:
    def __init__(self, path):
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
        # P6 header: magic, width, height, maxval, each separated by white space.
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            fields.append(ppm[start:pos])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[pos + 1:]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop_bytes(self, x, y, w, h):
        return b"".join(self.data[((y + row) * self.width + x) * 3:((y + row) * self.width + x + w) * 3]
                        for row in range(h))
