#!/usr/bin/env python3
"""Two launchers started on one data folder, in real windows on an X server of its own.

    two_launchers_test.py <launcher> <source dir> [--tries N] [--report-only]

For each gap (the second started 0, 50 and 300 ms after the first) and each try: a fresh
data folder and home; both launchers started; one of them must show its window and the
other end by itself with status 0 without ever showing one; once the window's start-up is
done, it is closed, and the data folder and the home's menu entry must be what a single
start makes. Prints the table of the tries. A covered window must come forward when a
second launcher starts. --report-only prints the table and always ends with 0 (for a
launcher that is not meant to pass, such as an older build).
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from polling import wait_for  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

GAPS_MS = [0, 50, 300]
processes = []


def start_x_server():
    server, display = start_xvfb((1280, 1024))
    processes.append(server)
    if display is None:
        sys.exit("FAIL: Xvfb did not start")
    return display


def windows_of(pid, env):
    found = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--class", "^vhm-relumen$"],
                           env=env, capture_output=True, text=True, timeout=10)
    return [int(w) for w in found.stdout.split()]


def snapshot(root, own):
    """Every entry below root: its kind, mode and content digest. What differs between any
    two starts is left out: the try's own folder (named in the menu entry), the time stamps
    that begin the lines of update.log and the times its lines tell; the lines count."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            info = os.lstat(path)
            if os.path.islink(path):
                entries[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[rel] = ("folder", oct(info.st_mode & 0o7777))
            else:
                with open(path, "rb") as f:
                    data = f.read()
                data = data.replace(own.encode(), b"<try>")
                if name == "update.log":
                    data = b"\n".join(line.split(b" ", 1)[-1] for line in data.split(b"\n"))
                    data = re.sub(rb"after \d+ ms", b"after a moment", data)
                entries[rel] = ("file", oct(info.st_mode & 0o7777), hashlib.sha256(data).hexdigest())
    return entries


class Try:
    def __init__(self, launcher, display, work):
        self.launcher = launcher
        self.work = tempfile.mkdtemp(dir=work)
        self.data = os.path.join(self.work, "data")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("VHM_", "XDG_")) and k.lower() not in ("display", "wayland_display")}
        # A session bus address that leads nowhere: with none set, libdbus would start a bus
        # of its own on the X display, which writes into the try's home in some runs.
        env.update(DISPLAY=display, HOME=self.home, VHM_DATA=self.data, SDL_AUDIODRIVER="dummy",
                   VHM_UPDATE_BASE="http://127.0.0.1:9/", DBUS_SESSION_BUS_ADDRESS=unreachable_bus(self.work))
        if env.get("ASAN_OPTIONS"):
            env["ASAN_OPTIONS"] += ":verify_asan_link_order=0:detect_leaks=0"
        self.env = env

    def start(self):
        child = subprocess.Popen([self.launcher], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        processes.append(child)
        return child

    def settled(self):
        """The start-up's writes are done: the payload, the settings and the update check's
        log (the check fails at once against the discard port)."""
        app = os.path.join(self.data, "app")
        marked = os.path.isdir(app) and any(os.path.isfile(os.path.join(app, n, ".complete"))
                                            for n in os.listdir(app))
        log = os.path.join(self.data, "update.log")
        return marked and os.path.isfile(os.path.join(self.data, "settings.json")) and \
            os.path.isfile(log) and os.path.getsize(log) > 0

    def close(self, child, window):
        subprocess.run(["python3", os.path.join(SOURCE, "tests", "support", "wm_close.py"), str(window)],
                       env=self.env, timeout=20)
        try:
            child.wait(timeout=30)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()

    def snapshot(self):
        return {"data": snapshot(self.data, self.work), "home": snapshot(self.home, self.work)}

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)


def single_start(launcher, display, work):
    one = Try(launcher, display, work)
    child = one.start()
    window = wait_for(lambda: windows_of(child.pid, one.env), 60)
    if not window or not wait_for(one.settled, 60):
        sys.exit("FAIL: a single start showed no window or did not finish its start-up")
    one.close(child, windows_of(child.pid, one.env)[0])
    reference = one.snapshot()
    one.remove()
    return reference


def two_starts(launcher, display, work, gap_ms, reference):
    """One try; gives (passed, what happened)."""
    one = Try(launcher, display, work)
    first = one.start()
    time.sleep(gap_ms / 1000)
    second = one.start()
    children = [first, second]
    shown = {}

    def look():
        for child in children:
            if child.pid not in shown and child.poll() is None:
                found = windows_of(child.pid, one.env)
                if found:
                    shown[child.pid] = found[0]
        ended = [c for c in children if c.poll() is not None]
        # Decided: one window and the other launcher gone, two windows, or nobody left.
        decided = (len(ended) == 1 and len(shown) == 1) or len(shown) == 2 or len(ended) == 2
        return decided and (one.settled() or len(ended) == 2)

    # Once decided, neither can change it: a launcher that ended shows no window later, and
    # one that showed its window keeps it until it is closed below.
    wait_for(look, 60, interval=0.1)
    ended = [c for c in children if c.poll() is not None]
    notes = []
    passed = True
    if len(ended) != 1:
        passed = False
        notes.append(f"{len(ended)} of the two ended by themselves")
    for child in ended:
        if child.returncode != 0:
            passed = False
            notes.append(f"one ended with {child.returncode}: {child.stderr.read().decode(errors='replace').strip()}")
        if child.pid in shown:
            passed = False
            notes.append("the one that ended had shown a window")
    if len(shown) != 1:
        passed = False
        notes.append(f"{len(shown)} windows")
    wait_for(one.settled, 30)
    for child in children:
        if child.poll() is None:
            # Looked up again: SDL may make the window anew while it starts.
            window = (windows_of(child.pid, one.env) or [None])[0]
            if window:
                one.close(child, window)
            else:
                child.kill()
                child.wait()
    identical = one.snapshot() == reference
    if not identical:
        passed = False
        now = one.snapshot()
        for part in ("data", "home"):
            for name in sorted(set(now[part]) | set(reference[part])):
                if now[part].get(name) != reference[part].get(name):
                    notes.append(f"{part}/{name}: {now[part].get(name)} instead of {reference[part].get(name)}")
    one.remove()
    return passed, identical, "; ".join(notes)


def stacking(display, env):
    """The top-level windows from the top down, as xwininfo lists them."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True,
                          timeout=10).stdout
    return [int(line.split()[0], 16) for line in tree.splitlines() if line.strip().startswith("0x")]


def covered_window_comes_forward(launcher, display, work):
    one = Try(launcher, display, work)
    first = one.start()
    window = wait_for(lambda: windows_of(first.pid, one.env), 60)
    if not window or not wait_for(one.settled, 60):
        return False, "the first launcher showed no window"
    window = windows_of(first.pid, one.env)[0]
    cover = subprocess.Popen(["xmessage", "-geometry", "1280x1024+0+0", "cover"], env=one.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(cover)
    cover_window = wait_for(lambda: [int(w) for w in subprocess.run(
        ["xdotool", "search", "--all", "--onlyvisible", "--class", "^Xmessage$"], env=one.env, capture_output=True,
        text=True).stdout.split()], 20)
    if not cover_window:
        return False, "the covering window did not appear"

    def order():
        tops = stacking(display, one.env)
        below = [w for w in tops if w in cover_window]
        return tops.index(window) < min(tops.index(w) for w in below) if below and window in tops else None

    wait_for(lambda: order() is False, 10)
    if order() is not False:
        return False, "the covering window is not above the launcher's"
    second = one.start()
    try:
        code = second.wait(timeout=60)
    except subprocess.TimeoutExpired:
        second.kill()
        return False, "the second launcher did not end"
    forward = wait_for(lambda: order() is True, 10)
    cover.kill()
    one.close(first, window)
    one.remove()
    if code != 0:
        return False, f"the second launcher ended with {code}"
    return bool(forward), "" if forward else "the first launcher's window stayed covered"


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("source")
    parser.add_argument("--tries", type=int, default=10)
    parser.add_argument("--report-only", action="store_true")
    args = parser.parse_args()
    SOURCE = args.source
    launcher = os.path.abspath(args.launcher)
    work = tempfile.mkdtemp(prefix="vhm-two-")
    failures = []
    try:
        display = start_x_server()
        reference = single_start(launcher, display, work)
        print("| gap | tries | one window, the other ended with 0 | folder as a single start's |")
        print("|---|---|---|---|")
        for gap in GAPS_MS:
            passed = identical = 0
            for attempt in range(args.tries):
                ok, same, notes = two_starts(launcher, display, work, gap, reference)
                passed += ok
                identical += same
                if not ok:
                    failures.append(f"{gap} ms, try {attempt + 1}: {notes}")
            print(f"| {gap} ms | {args.tries} | {passed} | {identical} |", flush=True)
        forward, why = covered_window_comes_forward(launcher, display, work)
        print(f"a covered window comes forward when a second launcher starts: {'yes' if forward else 'no'} {why}")
        if not forward:
            failures.append(f"raising: {why}")
    finally:
        for child in processes:
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures[:20]:
        print("FAIL:", failure)
    if args.report_only:
        return 0
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
