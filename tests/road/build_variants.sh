#!/usr/bin/env bash
# Makes what the road needs before it can start: the stand-in game copy and its table, a
# release key pair whose private half the test holds, and two builds of the launcher that
# differ from the shipped one in build settings only:
#   launcher-0.2.2/VHMRelumen  trusts the test key and knows the stand-in game files
#   launcher-0.2.3/VHMRelumen  the same with a higher version, offered as the update
# Each later run rebuilds only what changed, so after the first run this is quick.
#
#   build_variants.sh <road folder> <source dir> <font dir> <build type> [<sanitize ON/OFF>]
set -euo pipefail
road=$1
source=$2
fonts=$3
build_type=$4
sanitize=${5:-OFF}

mkdir -p "$road/keys"
python3 "$source/tests/road/fixture.py" "$road/fixture"
# The key pair is made once and kept, so a rerun does not re-embed a new key.
if [ ! -f "$road/keys/release-key.pem" ] || [ ! -f "$road/keys/release-key.txt" ]; then
  rm -f "$road/keys/release-key.pem" "$road/keys/release-key.txt"
  "$source/tools/release/vhm-release" keygen "$road/keys/release-key.pem" "$road/keys/release-key.txt"
fi

for version in 0.2.2 0.2.3; do
  tree="$road/launcher-$version"
  echo "== configuring and building launcher $version in $tree"
  cmake -S "$source" -B "$tree" \
    -DCMAKE_BUILD_TYPE="$build_type" \
    -DVHM_SANITIZE="$sanitize" \
    -DVHM_FONT_DIR="$fonts" \
    -DVHM_KNOWN_FILES="$road/fixture/known-files.txt" \
    -DVHM_RELEASE_KEY="$road/keys/release-key.txt" \
    -DVHM_LAUNCHER_VERSION="$version" >/dev/null
  cmake --build "$tree" --target VHMRelumen -j 2
  [ -x "$tree/VHMRelumen" ] || { echo "no $tree/VHMRelumen"; exit 1; }
done
echo "road builds ready"
