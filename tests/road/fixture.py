#!/usr/bin/env python3
"""Makes the road's stand-in game copy and the known-files table of its test build.

    fixture.py <folder>

Writes, every time with the same bytes:
  <folder>/Game Copy/       the 29 game files under the names of the release table and DISK.1
  <folder>/game-copy.zip    the same files in a zip, inside a folder "VHM" as players zip it
  <folder>/known-files.txt  "NAME md5" lines of those files, for -DVHM_KNOWN_FILES

No file made by hand can match the digests of the real release, so the road's build of
the launcher carries this table in place of the built-in one. The content is made up:
nothing in the road runs GAME.EXE (the Hall stand-in runs instead).
"""
import hashlib
import os
import sys
import zipfile

NAMES = [
    "GAME.EXE", "8X8D.DAX", "BACK.DAX", "BODY.DAX", "CBODY.DAX", "CHEAD.DAX", "COMSPR.DAX", "CPIC.DAX",
    "DUNGCOM.DAX", "ECL0.DAX", "ECL1.DAX", "ECL2.DAX", "ECL3.DAX", "ECL5.DAX", "GEO.DAX", "HEAD.DAX",
    "ITEM.DAX", "MONCHA.DAX", "MONCHR.DAX", "MONITM.DAX", "MONSPC.DAX", "PIC.DAX", "RANDCOM.DAX", "SKY.DAX",
    "SPRIT.DAX", "SUPPORT.DAX", "TITLE.DAX", "WALLDEF.DAX", "WILDCOM.DAX",
]
DISK_1 = b"1\r\n\x1a"


def content(index, name):
    """Bytes of a made-up game file: a counter-mode SHA-256 stream seeded by its name."""
    size = 1500 + 211 * index
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(f"road fixture {name} {block}".encode()).digest()
        block += 1
    return bytes(out[:size])


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fixture.py <folder>")
    root = sys.argv[1]
    copy = os.path.join(root, "Game Copy")
    os.makedirs(copy, exist_ok=True)
    files = [(name, content(i, name)) for i, name in enumerate(NAMES)]
    for name, data in files + [("DISK.1", DISK_1)]:
        write_if_changed(os.path.join(copy, name), data)

    table = "# The road's stand-in game copy (tests/road/fixture.py).\n"
    table += "".join(f"{name} {hashlib.md5(data).hexdigest()}\n" for name, data in files)
    # Rewritten only when its text changes: the build that reads it then stays up to date.
    write_if_changed(os.path.join(root, "known-files.txt"), table.encode())

    zip_path = os.path.join(root, "game-copy.zip")
    with zipfile.ZipFile(zip_path + ".part", "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files + [("DISK.1", DISK_1)]:
            info = zipfile.ZipInfo("VHM/" + name, date_time=(1991, 6, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    os.replace(zip_path + ".part", zip_path)


if __name__ == "__main__":
    main()
