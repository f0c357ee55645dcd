#!/usr/bin/env python3
"""A session bus address for a launcher under test.

With no DBUS_SESSION_BUS_ADDRESS set and an X display at hand, libdbus starts a session bus
by itself (X11 autolaunch, where dbus-x11 is installed, as a desktop pulls it in), and that
bus writes ~/.dbus/session-bus/ into the test's home in some runs and not others. A test
either runs its launcher on a bus of its own (dbus-run-session) or names this address,
which is set, so nothing autolaunches, and leads nowhere, so nothing answers."""
import os


def unreachable_bus(folder):
    """An address in the test's own folder that no bus listens on."""
    return "unix:path=" + os.path.join(os.path.abspath(folder), "no-session-bus")
