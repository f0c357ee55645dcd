#!/usr/bin/env python3
"""The measures and targets of sound_check.py on made-up recordings, so that a fault in
them cannot pass or fail the emulator's sound unseen."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sound_check as check  # noqa: E402

RATE = check.RATE


def recording(seconds=6.0, parts=(), gaps=()):
    """Silence of the given length with tones in it: parts are (start s, length s, Hz,
    amplitude, shape "sine" or "square"), one after another in phase; gaps are (start s,
    length s) made silent afterwards."""
    samples = [0] * int(seconds * RATE)
    for start, length, hz, amplitude, shape in parts:
        phase = 0.0
        for i in range(int(start * RATE), int((start + length) * RATE)):
            value = math.sin(phase) if shape == "sine" else (1.0 if math.sin(phase) >= 0 else -1.0)
            samples[i] = int(amplitude * value)
            phase += 2 * math.pi * hz / RATE
    for start, length in gaps:
        for i in range(int(start * RATE), int((start + length) * RATE)):
            samples[i] = 0
    return samples


def tone(start=0.8, length=check.TONE_HEARD_S, hz=440.0, amplitude=8000, shape="sine"):
    return (start, length, hz, amplitude, shape)


class Measure(unittest.TestCase):
    def test_a_clean_tone(self):
        for shape in ("sine", "square"):
            with self.subTest(shape=shape):
                figures = check.measure(recording(parts=[tone(shape=shape)]))
                self.assertTrue(figures["heard"])
                self.assertAlmostEqual(figures["delay"], 0.8, delta=0.006)
                self.assertAlmostEqual(figures["span"], check.TONE_HEARD_S, delta=0.011)
                self.assertAlmostEqual(figures["frequency"], 440.0, delta=0.05)
                self.assertEqual(len(figures["parts"]), 5)
                for part in figures["parts"]:
                    self.assertAlmostEqual(part, 440.0, delta=0.1)
                self.assertEqual(figures["gaps"], 0)
                expected = 8000 / math.sqrt(2) if shape == "sine" else 8000
                self.assertAlmostEqual(figures["level"], check.dbfs(expected), delta=0.1)
                self.assertEqual(check.misses(figures), [])

    def test_each_half_second_has_its_frequency(self):
        figures = check.measure(recording(parts=[tone(length=2.0), tone(start=2.8, length=0.6, hz=450),
                                                 tone(start=3.4, length=0.37)]))
        parts = [round(p) for p in figures["parts"]]
        self.assertEqual(len(parts), 5)
        # The fourth half second holds both.
        self.assertEqual(parts[:3] + parts[4:], [440, 440, 440, 450])

    def test_a_dc_offset_leaves_the_frequency(self):
        samples = [x + 3000 for x in recording(parts=[tone(hz=437.5)])]
        self.assertAlmostEqual(check.frequency(samples[int(RATE):int(3 * RATE)]), 437.5, delta=0.05)

    def test_gaps_are_counted_and_measured(self):
        figures = check.measure(recording(parts=[tone()], gaps=[(1.5, 0.020), (2.5, 0.004)]))
        self.assertEqual(figures["gaps"], 2)
        self.assertAlmostEqual(figures["longest_gap_ms"], 20, delta=5)

    def test_silence_is_not_heard(self):
        figures = check.measure(recording())
        self.assertFalse(figures["heard"])
        self.assertEqual(figures["peak"], 0)


class Misses(unittest.TestCase):
    def test_each_target(self):
        cases = [
            ("no tone", [], [], ["no tone in the recording"]),
            ("too high", [tone(hz=446)], [], ["frequency 446"]),
            ("too low", [tone(hz=434.5)], [], ["frequency 434"]),
            ("within 5 Hz", [tone(hz=444.5)], [], []),
            ("a gap", [tone()], [(2.0, 0.05)], ["1 gaps, the longest 50 ms"]),
            ("late", [tone(start=2.1)], [], ["heard 2.10 s after the start"]),
            ("cut short", [tone(length=2.0)], [], ["heard for 2.0"]),
            ("too quiet", [tone(amplitude=350)], [], ["level -42."]),
        ]
        for name, parts, gaps, expected in cases:
            with self.subTest(name):
                found = check.misses(check.measure(recording(parts=parts, gaps=gaps)))
                self.assertEqual(len(found), len(expected), found)
                for text, part in zip(found, expected):
                    self.assertIn(part, text)

    def test_silence_is_what_a_player_who_chose_no_sound_gets(self):
        self.assertEqual(check.misses(check.measure(recording()), expect_tone=False), [])
        found = check.misses(check.measure(recording(parts=[tone(amplitude=100)])), expect_tone=False)
        self.assertEqual(len(found), 1)
        self.assertIn("a sound was heard", found[0])


class Table(unittest.TestCase):
    def test_rows(self):
        figures = check.measure(recording(parts=[tone()]))
        row = check.table_row("PulseAudio", "speaker", figures, [])
        self.assertTrue(row.startswith("| PulseAudio | speaker | 440.0"), row)
        self.assertTrue(row.endswith("| 0 | 0.80 | 2.97 | ok |"), row)
        silent = check.table_row("PipeWire", "speaker", check.measure(recording()), [])
        self.assertEqual(silent, "| PipeWire | speaker | - | - | - | - | - | - | silent; ok |")


if __name__ == "__main__":
    unittest.main()
