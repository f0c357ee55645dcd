#!/usr/bin/env bash
# Makes (once) a clean Debian 13 root of a player's desktop: debootstrap's minbase and the
# GL driver with the X11 and Wayland client libraries, nothing else. The root is kept in
# the cache folder under a name made from the suite and the package list, so it is made
# again only when they change; it is built under a temporary name and renamed when whole,
# so an interrupted run leaves nothing that counts as made.
#
#   make_root.sh [--print]     makes the root if needed; --print only prints its path
#
# Prints the root's path on the last line of its output. Ends with 77 (and says why) where
# a root cannot be made here: not root, no private mount namespace, no debootstrap, no
# Debian archive in the apt configuration, or the archive unreachable.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=root_spec.sh
source "$here/root_spec.sh"

skip() { echo "SKIP: $*"; exit 77; }

root=$(root_path)
if [ "${1:-}" = "--print" ]; then
  echo "$root"
  exit 0
fi
if [ -f "$root/.vhm-root-complete" ]; then
  echo "root already made: $(du -sh "$root" 2>/dev/null | cut -f1)"
  echo "$root"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || skip "making a root with debootstrap needs root rights"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/setup installs it)"
unshare --mount --propagation private true 2>/dev/null || skip "a private mount namespace is refused here"
mirror=$(archive_uri) || skip "no Debian archive found in the apt configuration"
release_file="${mirror%/}/dists/$ROOT_SUITE/InRelease"
why=$(python3 - "$release_file" 2>&1 <<'PY'
import sys, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1], timeout=20) as reply:
        reply.read(1)
except Exception as error:
    sys.exit(str(error))
PY
) || skip "the Debian archive $mirror is not reachable: $why"

roots=$(dirname "$root")
mkdir -p "$roots"
exec 9>"$roots/.lock"
flock 9
# Another run may have made it while this one waited for the lock.
if [ -f "$root/.vhm-root-complete" ]; then
  echo "$root"
  exit 0
fi
# Leftovers of interrupted runs: debootstrap ran in a mount namespace of its own, so no
# mount can outlive it; refuse all the same if one is there.
for part in "$roots"/.part-*; do
  [ -e "$part" ] || continue
  if findmnt -rn -o TARGET | grep -qF "$part"; then
    echo "$part has something mounted in it; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$part"
done
rm -rf --one-file-system "$root"

part="$roots/.part-$(basename "$root")-$$"
mkdir "$part"
started=$(date +%s)
echo "making the Debian $ROOT_SUITE root from $mirror (a few minutes, once)"
packages=$(IFS=,; echo "${ROOT_PACKAGES[*]}")
if ! unshare --mount --propagation private \
     debootstrap --variant=minbase --include="$packages" "$ROOT_SUITE" "$part" "$mirror" >"$part.log" 2>&1; then
  tail -n 20 "$part.log"
  echo "debootstrap failed; its log: $part.log" >&2
  rm -rf --one-file-system "$part"
  exit 1
fi
# The player who runs the launcher: a user of its own, as on any desktop.
echo "player:x:$PLAYER_UID:$PLAYER_UID:Player:/home/player:/bin/sh" >>"$part/etc/passwd"
echo "player:x:$PLAYER_UID:" >>"$part/etc/group"
mkdir -p "$part/home/player"
chown "$PLAYER_UID:$PLAYER_UID" "$part/home/player"
rm -f "$part.log"
printf '%s\n' "$ROOT_SUITE" "${ROOT_PACKAGES[@]}" >"$part/.vhm-root-complete"
mv "$part" "$root"
echo "root made in $(( $(date +%s) - started )) s: $(du -sh "$root" | cut -f1)"
echo "$root"
