#!/usr/bin/env bash
# The help page names the data folder in the real window, whatever its script: a Cyrillic
# name in the built-in faces' glyphs, a Japanese one in a desktop font's (scripts/setup
# installs one). Each name's line must look different from the same line with "?" or
# U+FFFD in place of its letters, which is what a missing glyph is drawn as.
# Needs an X display (scripts/test starts Xvfb). Usage: fonts_window_test.sh BUILD_DIR SOURCE_DIR [SHOTS_DIR]
set -u
build=$1
source=$2
artifacts=${3:-$build/window-artifacts}
fail() { echo "FAIL: $*"; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no X display"
mkdir -p "$artifacts"

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0:detect_leaks=0"
# A preloaded probe counts the frames the launcher presents, so that a screenshot can wait
# for a frame drawn after what it looks for.
cc -shared -fPIC -O2 -o "$work/frame_probe.so" "$source/bench/frame_probe.c" -ldl || fail "building the frame probe"
frames() { { tr -d ' \n' <"$work/frames"; } 2>/dev/null || echo 0; }

# Shows the help page's "Where your files are" topic of a launcher whose data folder has
# the given name, and saves the window as the given picture.
help_page() { # folder-name picture
  mkdir -p "$work/home"
  rm -f "$work/frames"
  LD_PRELOAD="$work/frame_probe.so" VHM_PROBE_COUNT="$work/frames" HOME="$work/home" VHM_DATA="$work/$1" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" VHM_UPDATE_BASE=http://127.0.0.1:9/ \
    "$build/VHMRelumen" >"$work/out" 2>&1 &
  pid=$!
  local wid=""
  for _ in $(seq 600); do
    wid=$(xdotool search --all --pid "$pid" --class "^vhm-relumen$" 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window of class vhm-relumen: $(cat "$work/out")"
  local info x0 y0
  info=$(xwininfo -id "$wid")
  x0=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  y0=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  # The first frame comes after the start-up work: the border's stripes show then.
  drawn "$x0" "$y0" "300 0 40 16" "$2" || fail "the window was never drawn"
  xdotool mousemove $((x0 + 579)) $((y0 + 40)) click 1 # Help
  # A slow machine (the sanitizers) may take a while to draw the help view.
  drawn "$x0" "$y0" "$TOPIC_X $((TOPIC_Y - 6)) 200 12" "$2" || fail "the help view did not show"
  # The pointer stays on the header until the topic shows: the toolkit reads where it is
  # when it draws the frame that takes the click.
  xdotool mousemove $((x0 + TOPIC_X)) $((y0 + TOPIC_Y)) click 1 # the topic's header
  drawn "$x0" "$y0" "$LINE" "$2" || fail "the topic did not open"
  # Glyphs the font atlas lacked are drawn from the frame after the one that first asked
  # for them. The pointer goes away from every control, so that nothing is drawn as under
  # it; that brings frames, and two of them must have come before the shot.
  local seen
  seen=$(frames)
  xdotool mousemove $((x0 + 320)) $((y0 + 530))
  for _ in $(seq 300); do [ "$(frames)" -ge $((seen + 2)) ] && break; sleep 0.1; done
  [ "$(frames)" -ge $((seen + 2)) ] || fail "no frame after the pointer moved"
  import -window root -crop "640x540+$x0+$y0" +repage "$2" || fail "no screenshot"
  kill $pid
  wait $pid 2>/dev/null
  pid=""
}
TOPIC_X=150
TOPIC_Y=391

# Waits up to 30 s until the window's region "x y w h" holds more than one colour; the
# shots go to picture.
drawn() { # x0 y0 region picture
  local x y w h
  read -r x y w h <<<"$3"
  for _ in $(seq 60); do
    import -window root -crop "640x540+$1+$2" +repage "$4" 2>/dev/null &&
      python3 - "$4" "$x" "$y" "$w" "$h" "$source/tests/support" <<'PY' && return 0
import sys
sys.path.insert(0, sys.argv[6])
from pixels import Image
x, y, w, h = (int(v) for v in sys.argv[2:6])
sys.exit(0 if len(set(Image(sys.argv[1]).crop_bytes(x, y, w, h))) > 1 else 1)
PY
    sleep 0.5
  done
  return 1
}
# The line of the data folder in the opened topic, in window pixels.
LINE="16 401 608 20"

compare() { # name picture references...
  local name=$1 picture=$2
  shift 2
  python3 - "$picture" "$@" <<PY || fail "$name: the folder's line looks like one with missing glyphs (screenshots in $artifacts)"
import sys
sys.path.insert(0, "$source/tests/support")
from pixels import Image
x, y, w, h = (int(v) for v in "$LINE".split())
line = Image(sys.argv[1]).crop_bytes(x, y, w, h)
if len(set(line)) < 2:
    print("the line is empty")
    sys.exit(1)
for other in sys.argv[2:]:
    if Image(other).crop_bytes(x, y, w, h) == line:
        print("same as", other)
        sys.exit(1)
PY
}

help_page $'\xd0\x94\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5' "$artifacts/help-cyrillic.png"
help_page '??????' "$work/question-6.png"
help_page $'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd' "$work/replacement-6.png"
compare cyrillic "$artifacts/help-cyrillic.png" "$work/question-6.png" "$work/replacement-6.png"

help_page $'\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e' "$artifacts/help-japanese.png"
help_page '???' "$work/question-3.png"
help_page $'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd' "$work/replacement-3.png"
compare japanese "$artifacts/help-japanese.png" "$work/question-3.png" "$work/replacement-3.png"
echo "window script checks passed"
