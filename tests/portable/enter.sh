#!/usr/bin/env bash
# Runs a program inside the clean root as its player, the way a desktop session would:
# in a mount namespace of its own (run this under `unshare --mount --propagation private`),
# with the root itself read-only, a fresh /tmp, /dev and /proc of this system, the X
# server's socket folder, and the run's own folder bound at the same path it has outside.
#
#   unshare --mount --propagation private enter.sh <root> <run folder> <working dir> <program> [args...]
#
# The run folder must lie in /tmp (it is bound into the root's fresh /tmp, so the cached
# root is never written). Every step replaces itself, so the program keeps this
# script's process id: a window's _NET_WM_PID names the process that was started.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=root_spec.sh
source "$here/root_spec.sh"
root=$1
run=$2
cwd=$3
shift 3

case "$run" in
  /tmp/?*) ;;
  *) echo "enter.sh: the run folder $run is not in /tmp" >&2; exit 2 ;;
esac
[ -f "$root/.vhm-root-complete" ] || { echo "enter.sh: $root is not a finished root" >&2; exit 2; }

# The session's PATH is the root's; chroot sits in sbin here, which may not be on it.
chroot=$(PATH="$PATH:/usr/sbin:/sbin" command -v chroot)

mount --bind "$root" "$root"
mount -o remount,bind,ro "$root"
mount -t tmpfs -o mode=1777,size=64m tmpfs "$root/tmp"
mount --rbind /dev "$root/dev"
mount --rbind /proc "$root/proc"
mkdir "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
mkdir -p "$root$run"
mount --bind "$run" "$root$run"
# shellcheck disable=SC2016 # The inner shell expands its own arguments.
exec "$chroot" --userspec="$PLAYER_UID:$PLAYER_UID" "$root" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" "$@"
