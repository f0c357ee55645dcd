#!/usr/bin/env python3
"""The reading of the emulator's Wayland requests in emulator_window_test.py, on request logs
in WAYLAND_DEBUG's form: the activation of a surface whose toplevel is gone is found, one of
a shown window is not, and the toplevels made are counted."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from emulator_window_test import activations_without_toplevel, requests_in  # noqa: E402

# The emulator's SDL before the change: the raise's token came while the window was hidden.
RAISE_AFTER_HIDE = """\
[2385654.783]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@37, wl_surface@31)
[2385654.787]  -> xdg_surface@37.get_toplevel(new id xdg_toplevel@38)
[2385654.790] xdg_surface@37.configure(2)
[2385667.878]  -> xdg_toplevel@38.destroy()
[2385667.880]  -> xdg_surface@37.destroy()
[2385667.906]  -> xdg_activation_v1@17.activate("7af02ccdeebf8dbdcebae4e97f40bb54", wl_surface@31)
"""
# After it: the window made again on the same surface (its ids reused) and raised there.
RAISE_WHEN_SHOWN = """\
[2250246.697]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@37, wl_surface@31)
[2250246.700]  -> xdg_surface@37.get_toplevel(new id xdg_toplevel@38)
[2250260.180]  -> xdg_toplevel@38.destroy()
[2250280.756]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@38, wl_surface@31)
[2250280.759]  -> xdg_surface@38.get_toplevel(new id xdg_toplevel@42)
[2250317.390]  -> xdg_activation_v1@17.activate("7ad304dd7d219050452082dc5ad313ff", wl_surface@31)
[2250976.071]  -> xdg_toplevel@42.destroy()
[2250994.881]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@38, wl_surface@31)
[2250994.885]  -> xdg_surface@38.get_toplevel(new id xdg_toplevel@42)
[2251081.470]  -> xdg_activation_v1@17.activate("bf2dcf11ea79ce4272c818871f9d0d04", wl_surface@31)
"""
# Two windows: the second is raised while the first is gone; then the first's surface is
# named after its window went, and an event that names it is no request. libwayland pads
# its time stamps to seven digits before the point, as a machine up for a short while
# shows.
TWO_WINDOWS = """\
[     10.000]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@20, wl_surface@11)
[     10.001]  -> xdg_surface@20.get_toplevel(new id xdg_toplevel@21)
[     10.002]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@22, wl_surface@12)
[     10.003]  -> xdg_surface@22.get_toplevel(new id xdg_toplevel@23)
[     10.004]  -> xdg_toplevel@21.destroy()
[     10.005]  -> xdg_activation_v1@17.activate("aa", wl_surface@12)
[     10.006] xdg_activation_v1@17.activate("bb", wl_surface@11)
[     10.007]  -> xdg_activation_v1@17.activate("cc", wl_surface@11)
"""

CASES = (
    ("a raise whose token came after the hide", RAISE_AFTER_HIDE,
     (['activate("7af02ccdeebf8dbdcebae4e97f40bb54", wl_surface@31)'], 1)),
    ("raises of the window made again", RAISE_WHEN_SHOWN, ([], 3)),
    ("two windows, one gone", TWO_WINDOWS, (['activate("cc", wl_surface@11)'], 2)),
    ("no requests", "", ([], 0)),
)

failures = []
for name, log, expected in CASES:
    got = activations_without_toplevel(requests_in(log))
    if got != expected:
        failures.append(f"{name}: {got}, expected {expected}")
if failures:
    print("FAIL:\n  " + "\n  ".join(failures))
    sys.exit(1)
print(f"{len(CASES)} request logs read as expected")
