#!/usr/bin/env python3
"""A configuration of the tests' own for weston: its desktop shell without the panel, whose
launcher for a terminal would otherwise take a click that missed the window under test and
start a terminal over it."""
import os

CONFIG = """[core]
idle-time=0

[shell]
panel-position=none
locking=false
"""


def write_weston_config(folder):
    """Writes the configuration into folder; its path, for weston's --config."""
    path = os.path.join(folder, "weston.ini")
    with open(path, "w") as f:
        f.write(CONFIG)
    return path
