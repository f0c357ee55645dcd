"""Checks what a built program needs from the system when it starts: the shared libraries
named in its NEEDED entries and the glibc symbol versions it binds to. A player's desktop
gives it glibc 2.34 or newer and nothing else; everything else is linked in or loaded at
run time. Names every library or symbol outside that set.

    linking_check.py dynamic PROGRAM   glibc's own libraries only, no version above 2.34
    linking_check.py static PROGRAM    no dynamic section at all (the emulator bridge)
    linking_check.py emulator FOLDER   the carried emulator (the payload's dosbox/): each
                                       program and library needs glibc, the desktop's GL
                                       and the libraries shipped in FOLDER/lib only, and
                                       none shipped there is one that the GL driver or
                                       the X11 and Wayland client libraries load too.
                                       Prints every file's NEEDED list.
"""
import os
import re
import subprocess
import sys

ALLOWED_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
    "ld-linux-x86-64.so.2",
}
GLIBC_FLOOR = (2, 34)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


# What the desktop has in its own version, which the emulator may link but never ship.
DESKTOP_LIBRARIES = {"libGL.so.1"}
# What the GL driver and the X11 and Wayland client libraries load themselves: a second,
# older copy shipped with the emulator would be loaded ahead of the system's.
NEVER_SHIPPED = re.compile(r"^lib(stdc\+\+|gcc_s|z|expat|drm|X[A-Za-z0-9]*|xcb[a-z0-9-]*|xshmfence|"
                           r"wayland-[a-z]+|ffi|GL[A-Za-z]*|EGL|gbm|LLVM.*|dbus-1|systemd|udev)\.so")


def needed_of(program):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", "-W", program))


def problems_of_dynamic(program, also_allowed=()):
    problems = []
    needed = needed_of(program)
    if not needed:
        problems.append("no NEEDED entries at all: not a dynamically linked program")
    for library in needed:
        if library not in ALLOWED_LIBRARIES and library not in also_allowed:
            problems.append(f"needs {library}, which is not part of glibc")
    for line in run("objdump", "-T", "-w", program).splitlines():
        match = re.search(r"\((GLIBC_(\d+)\.(\d+)(?:\.\d+)?)\)\s+(\S+)\s*$", line) or \
            re.search(r"\s(GLIBC_(\d+)\.(\d+)(?:\.\d+)?)\s+(\S+)\s*$", line)
        if match and (int(match.group(2)), int(match.group(3))) > GLIBC_FLOOR:
            problems.append(f"binds {match.group(4)} at {match.group(1)}, newer than glibc 2.34")
        if re.search(r"\s(GLIBCXX|CXXABI|GCC)_[0-9.]+\s", line):
            problems.append(f"binds to the system's compiler run-time: {line.split()[-1]} ({line.split()[-2]})")
    return problems


def problems_of_static(program):
    dynamic = run("readelf", "-d", "-W", program)
    if "There is no dynamic section" in dynamic:
        return []
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    return [f"is not fully static: needs {', '.join(needed) or 'a dynamic loader'}"]


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def problems_of_emulator(folder):
    """Every ELF file of the folder, the bridge (static) aside; prints each one's NEEDED."""
    problems = []
    lib = os.path.join(folder, "lib")
    shipped = set(os.listdir(lib)) if os.path.isdir(lib) else set()
    for name in sorted(shipped):
        if NEVER_SHIPPED.match(name):
            problems.append(f"lib/{name}: shipped, but the system's GL driver or X11/Wayland libraries load their own")
    elves = []
    for top, _, files in os.walk(folder):
        elves += [os.path.join(top, f) for f in sorted(files) if is_elf(os.path.join(top, f))]
    if not elves:
        problems.append("no programs or libraries at all")
    for path in elves:
        name = os.path.relpath(path, folder)
        if name == "dosbox":
            problems += [f"{name}: {p}" for p in problems_of_static(path)]
            print(f"{name}: static")
            continue
        print(f"{name}: {', '.join(needed_of(path))}")
        problems += [f"{name}: {p}" for p in problems_of_dynamic(path, DESKTOP_LIBRARIES | shipped)]
    return problems


def main():
    kind, program = sys.argv[1], sys.argv[2]
    problems = {"dynamic": problems_of_dynamic, "static": problems_of_static,
                "emulator": problems_of_emulator}[kind](program)
    for problem in problems:
        print(f"{program}: {problem}")
    if problems:
        return 1
    beyond = " and the desktop's GL" if kind == "emulator" else ""
    print(f"{program}: needs nothing from the system beyond glibc 2.34{beyond}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
