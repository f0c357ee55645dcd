#!/usr/bin/env python3
"""The include check fails on the fixture tree and names exactly its three breaches."""
import pathlib
import subprocess
import sys

here = pathlib.Path(__file__).resolve().parent
tree = here / "fixture" / "src"
run = subprocess.run([sys.executable, str(here / "include_rules.py"), str(tree)], capture_output=True, text=True)
expected = "".join(
    f"{tree}/{line}\n"
    for line in (
        "game/across.hpp:5: game may not include update/manifest.hpp",
        "game/climbs.cpp:2: game may not include main/app_state.hpp",
        "look/across.cpp:2: look may not include game/known_files.hpp",
    )
)
if run.returncode != 1 or run.stdout != expected:
    print(f"expected exit code 1 and:\n{expected}got {run.returncode} and:\n{run.stdout}{run.stderr}")
    sys.exit(1)
