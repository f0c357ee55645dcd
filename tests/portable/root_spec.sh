# shellcheck shell=bash
# What the clean root is made of and where it is kept; sourced by make_root.sh and enter.sh.

ROOT_SUITE=trixie
# A player's desktop: the GL driver and the X11 and Wayland client libraries.
ROOT_PACKAGES=(
  libgl1 libgl1-mesa-dri libegl1 libx11-6 libxext6 libxcursor1 libxi6 libxrandr2 libxfixes3
  libxkbcommon0 libwayland-client0 libwayland-egl1 libwayland-cursor0
)
PLAYER_UID=1000
# Bumped when make_root.sh changes what it puts into the root.
ROOT_RECIPE=1

root_path() {
  local cache="${VHM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vhm-relumen}"
  local key
  key=$(printf '%s\n' "$ROOT_SUITE" minbase "$ROOT_RECIPE" "$PLAYER_UID" "${ROOT_PACKAGES[@]}" | sha256sum | cut -c1-16)
  echo "$cache/roots/debian-$ROOT_SUITE-$key"
}

# The URI of the Debian archive this machine's apt uses: the entry that carries the
# machine's own release (not its -updates or -security suites), as apt reads its sources.
archive_uri() {
  local codename
  # shellcheck source=/dev/null # The machine's own release file.
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  # shellcheck disable=SC2016 # $(...) is apt's own field syntax.
  apt-get indextargets --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' 2>/dev/null |
    awk -v want="$codename" '$1 == "deb" && $2 == want { print $3; found = 1; exit } END { exit !found }'
}
