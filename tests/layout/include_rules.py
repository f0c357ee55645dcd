#!/usr/bin/env python3
"""Checks that the #include lines of src/ point only down the layers:

    platform <- core <- game, update <- look <- main

A folder may include its own headers and those of the folders its row allows; game and
update never include each other, and look includes neither. Prints every include that
points up or across as "<file>:<line>: <folder> may not include <header>" and exits 1.
Includes whose first part is no layer (generated headers, libraries) are not checked.
"""
import pathlib
import re
import sys

ALLOWED = {
    "platform": {"platform"},
    "core": {"platform", "core"},
    "game": {"platform", "core", "game"},
    "update": {"platform", "core", "update"},
    "look": {"platform", "core", "look"},
    "main": {"platform", "core", "game", "update", "look", "main"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def breaches(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".c", ".in") or not path.is_file():
            continue
        relative = path.relative_to(src)
        if len(relative.parts) < 2 or relative.parts[0] not in ALLOWED:
            continue
        folder = relative.parts[0]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1).split("/")[0]
            if "/" in match.group(1) and target in ALLOWED and target not in ALLOWED[folder]:
                yield f"{path}:{number}: {folder} may not include {match.group(1)}"


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    if not src.is_dir():
        print(f"{src}: no such folder")
        return 2
    found = list(breaches(src))
    for breach in found:
        print(breach)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
