"""Checks what a built program needs from the system when it starts: the shared libraries
named in its NEEDED entries and the glibc symbol versions it binds to. A player's desktop
gives it glibc 2.34 or newer and nothing else; everything else is linked in or loaded at
run time. Names every library or symbol outside that set.

    linking_check.py dynamic PROGRAM   glibc's own libraries only, no version above 2.34
    linking_check.py static PROGRAM    no dynamic section at all (the emulator bridge)
"""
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


def problems_of_dynamic(program):
    problems = []
    dynamic = run("readelf", "-d", "-W", program)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    if not needed:
        problems.append("no NEEDED entries at all: not a dynamically linked program")
    for library in needed:
        if library not in ALLOWED_LIBRARIES:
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


def main():
    kind, program = sys.argv[1], sys.argv[2]
    problems = problems_of_dynamic(program) if kind == "dynamic" else problems_of_static(program)
    for problem in problems:
        print(f"{program}: {problem}")
    if problems:
        return 1
    print(f"{program}: needs nothing from the system beyond glibc 2.34")
    return 0


if __name__ == "__main__":
    sys.exit(main())
