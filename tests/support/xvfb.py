#!/usr/bin/env python3
"""An X server of a test's own: Xvfb on a display number it picks itself and tells."""
import os
import subprocess
import time


def start_xvfb(size, *extra):
    """Starts Xvfb with one screen of size (width, height) at 24 bits and the extra
    arguments; its process and display name (":N"), or None for the display when it told
    no number within 15 s (the process is then left for the caller to end)."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size[0]}x{size[1]}x24", *extra,
         "-noreset", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 15
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return process, (":" + number.decode().strip() if number.endswith(b"\n") else None)


def xdotool(display, *args):
    """Runs xdotool with the arguments on that X display; fails the test when it fails."""
    subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=display), check=True, timeout=30)
