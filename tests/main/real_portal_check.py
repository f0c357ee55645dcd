#!/usr/bin/env python3
"""The choosers against the desktop's own portal: xdg-desktop-portal with its GTK back end on
a session bus of the test's own, in an X server of its own. Each chooser opens with its
title, and Escape closes it (the GTK back end answers 2 for that) without a word on the
status line and without another chooser. Exits 77 (skipped) where the portal or its GTK
back end is not installed.
Usage: real_portal_check.py LAUNCHER SOURCE_DIR ARTIFACTS_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

launcher, source, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(source, "tests", "support"))
from pixels import Image  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

if not all(os.path.exists(p) for p in ("/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gtk")):
    print("SKIP: xdg-desktop-portal or xdg-desktop-portal-gtk is not installed")
    sys.exit(77)

# The intake's two buttons, in window pixels, and the titles of their choosers.
CHOOSERS = [((90, 282), "The folder with GAME.EXE"), ((224, 282), "The .zip file with GAME.EXE")]
# Below the buttons: where the waiting line and the status line would show.
BELOW_BUTTONS = (28, 296, 584, 190)
os.makedirs(artifacts, exist_ok=True)
work = tempfile.mkdtemp(prefix="real-portal-")
xvfb, display = start_xvfb((1280, 1024))
failures = []


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, env=env).stdout.split()


def visible_named(title):
    return run("xdotool", "search", "--all", "--onlyvisible", "--name", "^" + title.replace(".", r"\.") + "$")


def shot(name, origin):
    path = os.path.join(artifacts, name + ".png")
    subprocess.run(["import", "-window", "root", "-crop", f"640x540+{origin[0]}+{origin[1]}", "+repage", path],
                   check=True, env=env, timeout=20)
    return Image(path)


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.1)
    return condition()


runtime = os.path.join(work, "run")
os.makedirs(runtime, mode=0o700)
env = dict(os.environ, DISPLAY=display or "", XDG_CURRENT_DESKTOP="GNOME", XDG_RUNTIME_DIR=runtime,
           HOME=os.path.join(work, "home"), XDG_DATA_HOME=os.path.join(work, "share"),
           VHM_DATA=os.path.join(work, "data"), VHM_UPDATE_BASE="http://127.0.0.1:9/")
env.pop("DBUS_SESSION_BUS_ADDRESS", None)
log = open(os.path.join(artifacts, "session.log"), "w")
session = None
try:
    if display is None:
        raise SystemExit("FAIL: Xvfb told no display")
    # The bus ends with the launcher; the portal is started by the bus when first asked.
    session = subprocess.Popen(["dbus-run-session", "--", launcher], env=env, stdout=log, stderr=subprocess.STDOUT)
    window = None
    if wait_for(lambda: run("xdotool", "search", "--all", "--class", "^vhm-relumen$"), 60):
        window = run("xdotool", "search", "--all", "--class", "^vhm-relumen$")[0]
    if window is None:
        raise SystemExit("FAIL: no launcher window")
    info = subprocess.run(["xwininfo", "-id", window], check=True, capture_output=True, text=True, env=env).stdout
    origin = (int(info.split("Absolute upper-left X:")[1].split()[0]),
              int(info.split("Absolute upper-left Y:")[1].split()[0]))
    wait_for(lambda: shot("first", origin).at(320, 0) != (0, 0, 0), 60)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=10)
    # What shows below the buttons once the start-up has drawn it: the same in two shots.
    crops = [None]
    if not wait_for(lambda: crops.append(shot("before", origin).crop_bytes(*BELOW_BUTTONS)) or crops[-1] == crops[-2],
                    60):
        raise SystemExit("FAIL: the window below the buttons never stood still")
    before = crops[-1]
    for (x, y), title in CHOOSERS:
        run("xdotool", "mousemove", str(origin[0] + x), str(origin[1] + y), "click", "1")
        # The first request starts the portal and its back end, which takes a while.
        if not wait_for(lambda: visible_named(title), 60):
            failures.append(f"no chooser titled {title!r} came up")
            continue
        dialog = visible_named(title)[0]
        subprocess.run(["import", "-window", "root", os.path.join(artifacts, f"chooser-{x}.png")], env=env, timeout=20)
        run("xdotool", "windowactivate", "--sync", dialog)
        run("xdotool", "key", "--clearmodifiers", "Escape")
        if not wait_for(lambda: not visible_named(title), 20):
            failures.append(f"Escape did not close the chooser {title!r}")
            continue
        # Nothing else comes up in its place (zenity or kdialog would carry the same title).
        time.sleep(2)
        if visible_named(title):
            failures.append(f"another chooser titled {title!r} came up after Escape")
        run("xdotool", "mousemove", "0", "0")
        # The waiting line goes once the portal's answer is in; nothing may take its place.
        if not wait_for(lambda: shot(f"after-escape-{x}", origin).crop_bytes(*BELOW_BUTTONS) == before, 20):
            failures.append(f"after Escape in {title!r} the window shows something new below the buttons")
finally:
    if session is not None:
        window_ids = run("xdotool", "search", "--all", "--class", "^vhm-relumen$")
        for window_id in window_ids[:1]:
            subprocess.run([sys.executable, os.path.join(source, "tests", "support", "wm_close.py"), window_id], env=env)
        try:
            session.wait(timeout=30)
        except subprocess.TimeoutExpired:
            session.kill()
            session.wait()
    log.close()
    xvfb.terminate()
    xvfb.wait()

for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print("real portal: checks passed")
shutil.rmtree(work, ignore_errors=True)
