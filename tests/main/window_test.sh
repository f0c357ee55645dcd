#!/usr/bin/env bash
# Starts the launcher in a real window and checks what the desktop sees of it.
# Needs an X display (scripts/test starts Xvfb). Usage: window_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no X display"

data=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$data"' EXIT
# A preloaded probe notes the time of every frame the launcher presents.
cc -shared -fPIC -O2 -o "$data/frame_probe.so" "$source/bench/frame_probe.c" -ldl || fail "building the frame probe"
# Under the sanitizers, the probe is preloaded before their runtime, and the leak check is
# left to the unit tests: the window's process also holds what the X and GL libraries keep.
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0:detect_leaks=0"
# A session bus address where nothing listens: with none, libdbus would start a bus by itself
# that writes into the home folder.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$data/no-session-bus"
LD_PRELOAD="$data/frame_probe.so" VHM_PROBE_SWAPS="$data/swaps" VHM_PROBE_FIRST="$data/first" \
  VHM_DATA="$data/data" HOME="$data/home" VHM_UPDATE_BASE=http://127.0.0.1:9/ "$build/VHMRelumen" >"$data/out" 2>&1 &
pid=$!

wid=""
for _ in $(seq 600); do
  wid=$(xdotool search --all --pid "$pid" --class "^vhm-relumen$" 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no window of class vhm-relumen"

xprop -id "$wid" WM_CLASS | grep -q '"vhm-relumen", "vhm-relumen"' || fail "WM_CLASS: $(xprop -id "$wid" WM_CLASS)"
xprop -id "$wid" WM_NAME | grep -q '"Vardenholm Relumen"' || fail "title: $(xprop -id "$wid" WM_NAME)"
geometry=$(xwininfo -id "$wid")
echo "$geometry" | grep -q 'Width: 640' || fail "width: $geometry"
echo "$geometry" | grep -q 'Height: 540' || fail "height: $geometry"
# One fixed size: a tiling window manager floats a window whose bounds are equal.
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
echo "$hints" | grep -q 'minimum size: 640 by 540' || fail "minimum size: $hints"
echo "$hints" | grep -q 'maximum size: 640 by 540' || fail "maximum size: $hints"
xprop -id "$wid" _NET_WM_ICON | grep -q 'Icon (64 x 64)' || fail "icon: $(xprop -id "$wid" _NET_WM_ICON | head -2)"

artifacts="$build/window-artifacts"
mkdir -p "$artifacts"
python3 "$source/tests/main/window_look_check.py" "$wid" "$artifacts" || fail "the window's look (screenshots in $artifacts)"

# The idle redraws are counted from 2 s after the first frame until the close request, a
# span of at least 4 s in which the window is known to be open: it stays open until then.
python3 - "$data/first" "$data/close" <<'PY' || fail "no first frame noted"
import sys
import time
first = int(open(sys.argv[1]).read())
while time.monotonic_ns() < first + 6_000_000_000:
    time.sleep(0.05)
with open(sys.argv[2], "w") as f:
    f.write(f"{time.monotonic_ns()}\n")
PY
python3 "$source/tests/support/wm_close.py" "$wid"
for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "still running after the close request"
wait $pid
status=$?
[ $status -eq 0 ] || fail "exit status $status after closing: $(cat "$data/out")"

# Idle but for the Hall picture, the window is drawn once a 15/91 s tick: about six
# frames a second, not sixty (fewer on a loaded machine). The frames are counted from 2 s
# after the first one to the close request, over the span that actually passed.
python3 - "$data/swaps" "$data/close" <<'PY' || fail "idle redraw rate"
import sys
times = [int(line) for line in open(sys.argv[1])]
start = times[0] + 2_000_000_000
end = int(open(sys.argv[2]).read())
idle = [t for t in times if start <= t < end]
rate = len(idle) / ((end - start) / 1e9)
print(f"idle redraws: {rate:.2f} a second over {(end - start) / 1e9:.2f} s")
sys.exit(0 if 3.0 <= rate <= 7.5 else 1)
PY

# With no display at all there is no window: an error and status 1.
env -u DISPLAY -u WAYLAND_DISPLAY VHM_DATA="$data/data2" "$build/VHMRelumen" >"$data/out2" 2>"$data/err2"
status=$?
[ $status -eq 1 ] || fail "no display: exit status $status"
grep -q '^Error: ' "$data/err2" || fail "no display: standard error was: $(cat "$data/err2")"

# The toolkit's renderer cannot load OpenGL (SDL's window and context still can): an
# error and status 1, and no window left behind.
libgl=$(ldconfig -p | awk '$1 == "libGL.so.1" && /x86-64/ { print $NF; exit }')
[ -n "$libgl" ] || fail "no libGL.so.1 on this machine"
cc -shared -fPIC -O2 -o "$data/gl_refusal.so" "$source/tests/main/gl_refusal.c" -ldl || fail "building the GL refusal"
LD_PRELOAD="$data/gl_refusal.so" SDL_OPENGL_LIBRARY="$libgl" VHM_DATA="$data/data3" HOME="$data/home" \
  VHM_UPDATE_BASE=http://127.0.0.1:9/ timeout 60 "$build/VHMRelumen" >"$data/out3" 2>"$data/err3"
status=$?
[ $status -eq 1 ] || fail "no OpenGL for the toolkit: exit status $status; standard error: $(cat "$data/err3")"
grep -q '^Error: ' "$data/err3" || fail "no OpenGL for the toolkit: standard error was: $(cat "$data/err3")"
echo "window checks passed"
