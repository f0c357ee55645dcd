#!/usr/bin/env python3
"""Makes the inputs of the benchmarks, the same bytes on every run (fixed seeds).

  make_inputs.py game <folder> <table> <zip>
                                     a game copy of 30 files and 3 MB, its known-files table
                                     ("NAME md5" lines) and a zip of it
  make_inputs.py hall <folder>       the three files of a Hall release
"""
import hashlib
import os
import random
import sys
import zipfile


def machine_code(rng: random.Random, size: int) -> bytes:
    """Bytes that pack about as well as an x86-64 executable (roughly 2.5 to 1)."""
    out = bytearray()
    opcodes = [rng.randbytes(rng.randint(2, 7)) for _ in range(600)]
    while len(out) < size:
        kind = rng.random()
        if kind < 0.55:
            out += b"".join(rng.choice(opcodes) for _ in range(64))
        elif kind < 0.85:
            out += rng.randbytes(256)
        else:
            out += bytes(rng.randint(0, 32)) + b"\x00" * 64
    return bytes(out[:size])


def write(path: str, data: bytes, mode: int = 0o644) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def game(folder: str, table: str, zip_path: str) -> None:
    rng = random.Random(91)
    names = ["GAME.EXE"] + [f"DATA{i:02}.DAX" for i in range(1, 26)] + ["MAPS.DAX", "TEXT.DAX", "SOUND.DAX"]
    sizes = [420_000] + [rng.randint(60_000, 130_000) for _ in names[1:]]
    scale = (3_000_000 - 4_096) / sum(sizes)
    lines = []
    for name, size in zip(names, sizes):
        data = machine_code(rng, int(size * scale)) if name.endswith(".EXE") else rng.randbytes(int(size * scale))
        write(f"{folder}/{name}", data)
        lines.append(f"{name} {hashlib.md5(data).hexdigest()}\n")
    write(f"{folder}/DISK.1", b"Vardenholm 2.22 disk 1\r\n" + rng.randbytes(4_000))
    with open(table, "w") as f:
        f.writelines(lines)
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(os.listdir(folder)):
            z.write(f"{folder}/{name}", f"VHM/{name}")


def hall(folder: str) -> None:
    rng = random.Random(15)
    write(f"{folder}/VHM.COM", machine_code(rng, 48_211))
    write(f"{folder}/VEDORIDA.COM", machine_code(rng, 12_377))
    write(f"{folder}/HALL.DAX", rng.randbytes(196_608))


if __name__ == "__main__":
    {"game": game, "hall": hall}[sys.argv[1]](*sys.argv[2:])
