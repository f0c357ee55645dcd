#!/usr/bin/env python3
"""The measures and targets of picture_check.py on small made-up screenshots and figures,
so that a fault in them cannot pass or fail the emulator's pictures unseen."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import picture_check as check  # noqa: E402
from pixels import Image  # noqa: E402

WHITE = 765


def image(width, height, lit):
    """A black screenshot with the pixels lit[(x, y)] = (r, g, b)."""
    made = Image.__new__(Image)
    made.width, made.height = width, height
    data = bytearray(width * height * 3)
    for (x, y), colour in lit.items():
        data[(y * width + x) * 3:(y * width + x) * 3 + 3] = bytes(colour)
    made.data = bytes(data)
    return made


class PictureBox(unittest.TestCase):
    def test_box_of_what_is_not_black(self):
        lit = {(x, y): (255, 85, 255) for x in range(2, 6) for y in (1, 4)}
        lit.update({(x, y): (255, 85, 255) for x in (2, 5) for y in range(1, 5)})
        lit[(0, 5)] = (30, 30, 30)  # darker than the picture's threshold: surround
        self.assertEqual(check.picture_box(image(8, 6, lit)), (2, 1, 5, 4))

    def test_black_screen_has_no_box(self):
        self.assertIsNone(check.picture_box(image(8, 6, {})))


class Measures(unittest.TestCase):
    def test_edge_blur(self):
        cases = [
            ([0, 0, WHITE, WHITE, WHITE, 0, 0], (0, 0)),
            ([0, 300, WHITE, WHITE, 400, 0], (1, 1)),
            ([0, 100, 300, WHITE, WHITE, 0], (2, 0)),
            ([0, 60, WHITE, 0], (0, 0)),  # a tenth of white or less is no blur
            ([0, 600, 600, 0], (1, 1)),  # no full pixel: both edges blurred
            ([0, 300, 600, 300, 0], (2, 1)),
            ([0, 0, 0], None),
        ]
        for levels, expected in cases:
            with self.subTest(levels=levels):
                self.assertEqual(check.edge_blur(levels, WHITE), expected)

    def test_inner_runs_leave_out_the_cut_ends(self):
        rows = [WHITE] * 2 + [0] * 4 + [WHITE] * 5 + [0] * 4 + [WHITE] * 4 + [100] * 3
        self.assertEqual(check.inner_runs(rows), [4, 5, 4, 4])
        self.assertEqual(check.inner_runs([]), [])


def figures(**changes):
    """The figures of a picture that meets every target: 320x200 at 1440x1080 on a
    1920x1080 screen, 5 or 6 rows per game row."""
    base = {"box": (240, 0, 1679, 1079), "size": (1440, 1080), "aspect": 1440 / 1080,
            "off_centre": (0, 0), "frame_gaps": 0, "bars": 15, "scale": (4.5, 5.4),
            "row_runs": [5, 6, 5, 6], "column_runs": [4, 5], "white": WHITE,
            "scanline_contrast": 0.0, "scanline_period": None, "blur_x": (1, 0), "blur_y": (1, 1)}
    base.update(changes)
    return base


class Targets(unittest.TestCase):
    MODE = check.MODES[0]
    SCREEN = (1920, 1080)

    def test_each_miss_names_its_figure(self):
        crt = {"scanline_contrast": 0.7, "scanline_period": 5.4}
        cases = [
            ("Sharp", True, {}, None),
            ("Sharp", True, {"box": None}, "no picture"),
            ("Sharp", True, {"aspect": 1.829}, "w/h 1.829"),
            ("Sharp", True, {"aspect": 1.3334 * 1.011}, "w/h"),
            ("Sharp", True, {"off_centre": (3, 0)}, "off centre by 3,0"),
            ("Sharp", True, {"frame_gaps": 2}, "2 gaps"),
            ("Sharp", True, {"bars": 14}, "14 of 15"),
            ("Sharp", True, {"size": (1400, 1050)}, "fills neither"),
            ("Sharp", False, {"size": (1400, 1050)}, None),
            ("Sharp", True, {"blur_x": (2, 0)}, "blur x (2, 0)"),
            ("Sharp", True, {"blur_y": None}, "blur y None"),
            ("Sharp", True, {"scanline_contrast": 0.3}, "scanline contrast 0.30"),
            ("PixelPerfect", True, {"size": (1333, 1000), "row_runs": [5, 5]}, None),
            ("PixelPerfect", True, {"row_runs": [5, 6]}, "rows per game row [5, 6], target all equal"),
            ("PixelPerfect", True, {"row_runs": [4, 4]}, "the largest that fits, 5"),
            ("PixelPerfect", False, {"row_runs": [4, 4]}, None),
            ("PixelPerfect", True, {"row_runs": [5], "blur_x": (0, 2)}, "blur x (0, 2)"),
            ("Crt", True, crt, None),
            ("Crt", True, {**crt, "blur_x": (3, 3)}, None),
            ("Crt", True, {**crt, "scanline_contrast": 0.1}, "scanline contrast 0.10, target at least 0.20"),
            ("Crt", True, {**crt, "scanline_period": 4.0}, "scanline period 4.00"),
            ("Crt", True, {**crt, "scanline_period": None}, "scanline period -"),
        ]
        for picture, fullscreen, changes, expected in cases:
            with self.subTest(picture=picture, fullscreen=fullscreen, changes=changes):
                found = check.misses(figures(**changes), self.MODE, picture, self.SCREEN, fullscreen)
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])

    def test_largest_whole_scale_is_limited_by_height_or_width(self):
        cases = [((1920, 1080), check.MODES[0], 5), ((1280, 800), check.MODES[2], 2),
                 ((1280, 1024), check.MODES[0], 4), ((800, 1200), check.MODES[0], 3)]
        for screen, mode, expected in cases:
            with self.subTest(screen=screen, mode=mode.name):
                self.assertEqual(check.largest_whole_scale(mode, screen), expected)


if __name__ == "__main__":
    unittest.main()
