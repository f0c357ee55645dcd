"""An X server of a test's own: Xvfb on the first free display number from `first`."""
import os
import subprocess
import time


def start_x_server(screen, first=130, last=199):
    """Starts Xvfb with one screen of the given "WxHxD" size; gives (process, ":N"), or
    (None, reason) when it did not come up within ten seconds."""
    for number in range(first, last + 1):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            break
    server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", screen, "-noreset", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return server, f":{number}"
        time.sleep(0.1)
    return server, None
