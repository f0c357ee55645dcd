#!/usr/bin/env python3
"""The measurements of bench/run, side by side in one run, printed as one table.

Called by bench/run with the build folder, after the build and the inputs exist and an X
display is set. Every figure is the median of several runs; each is put against its
floor, the least a program doing the same job takes on this machine.
"""
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field

BUILD = os.path.abspath(sys.argv[1])
RUNS = int(os.environ.get("BENCH_RUNS", "7"))
IDLE_SECONDS = 10
TICK_PER_SECOND = 91 / 15  # the Hall picture's animation ticks
WORK = os.path.join(BUILD, "bench-work")
LAUNCHER = os.path.join(BUILD, "VHMRelumen")
FLOOR = os.path.join(BUILD, "bench", "floor_window")
PROBE = os.path.join(BUILD, "bench", "libframe_probe.so")
INPUTS = os.path.join(BUILD, "bench-inputs")
GAME = os.path.join(INPUTS, "game", "VHM")
GAME_ZIP = os.path.join(INPUTS, "game.zip")
TABLE = os.path.join(INPUTS, "known-files.txt")
PAYLOAD_ZIP = os.path.join(BUILD, "payload", "payload.zip")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
START_TIMEOUT_S = 60


def log(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def fresh(path: str) -> str:
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


class Server:
    """python3 -m http.server on 127.0.0.1 over bench-work/site, noting each request."""

    def __init__(self, root: str):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.requests: list[str] = []
        self.process = subprocess.Popen(
            [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "-d", root, str(self.port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the update server did not start")

    def _read(self) -> None:
        for line in self.process.stderr:
            self.requests.append(line)

    def base(self, site: str) -> str:
        return f"http://127.0.0.1:{self.port}/{site}/"

    def served(self, path: str) -> bool:
        return any(f"GET {path} " in line and '" 200 ' in line for line in list(self.requests))

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=10)


@dataclass
class Window:
    """A window program started with the frame probe preloaded."""
    process: subprocess.Popen
    started_ns: int
    first_path: str
    swaps_path: str

    def wait_first_frame(self) -> int:
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            try:
                with open(self.first_path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except FileNotFoundError:
                pass
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.process.args[0]} ended with {self.process.returncode} before a frame")
            time.sleep(0.002)
        raise RuntimeError(f"{self.process.args[0]}: no frame within {START_TIMEOUT_S} s")

    def cpu_seconds(self) -> float:
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def rss_mb(self) -> float:
        with open(f"/proc/{self.process.pid}/status") as f:
            kb = int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))
        return kb / 1024

    def close(self) -> list[int]:
        """Asks the program to close (SDL turns SIGTERM into a quit) and gives its frame times."""
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        try:
            with open(self.swaps_path) as f:
                return [int(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []


def start_window(program: str, args: list[str], env_extra: dict[str, str], tag: str) -> Window:
    probe_dir = fresh(os.path.join(WORK, "probe", tag))
    env = dict(os.environ, LD_PRELOAD=PROBE, VHM_PROBE_FIRST=f"{probe_dir}/first",
               VHM_PROBE_SWAPS=f"{probe_dir}/swaps", **env_extra)
    started = time.monotonic_ns()
    process = subprocess.Popen([program, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return Window(process, started, f"{probe_dir}/first", f"{probe_dir}/swaps")


def launcher_env(data: str, base: str) -> dict[str, str]:
    return {"VHM_DATA": data, "XDG_DATA_HOME": f"{data}-home", "HOME": f"{data}-home", "VHM_UPDATE_BASE": base}


def time_to_first_frame(program: str, args: list[str], env_extra: dict[str, str], tag: str) -> float:
    window = start_window(program, args, env_extra, tag)
    first = window.wait_first_frame()
    window.close()
    return (first - window.started_ns) / 1e6


def timed(command: list[str]) -> float:
    started = time.monotonic_ns()
    subprocess.run(command, check=True, timeout=300)
    return (time.monotonic_ns() - started) / 1e6


@dataclass
class Row:
    measure: str
    figure: float
    floor: float
    floor_name: str
    unit: str
    target: str
    target_ratio: float | None = None
    target_value: float | None = None
    note: str = ""

    def ratio(self) -> float | None:
        return self.figure / self.floor if self.floor > 0 else None

    def met(self) -> str:
        if self.target_ratio is not None:
            r = self.ratio()
            return "yes" if r is not None and r <= self.target_ratio else "NO"
        if self.target_value is not None:
            return "yes" if self.figure <= self.target_value else "NO"
        return "-"


def median(values: list[float]) -> float:
    return statistics.median(values)


def warm_data_dir(server: Server) -> str:
    """A data folder after a first start that added the game copy."""
    data = fresh(os.path.join(WORK, "warm"))
    fresh(f"{data}-home")
    window = start_window(LAUNCHER, [GAME], launcher_env(data, server.base("none")), "prime")
    window.wait_first_frame()
    time.sleep(1)
    window.close()
    if not os.path.isdir(os.path.join(data, "original")):
        log("warning: the priming start kept no game copy (is VHM_KNOWN_FILES supported by this build?)")
    return data


def installed(data: str) -> str:
    """The copy a start puts into the data folder, which the menu entry starts."""
    return os.path.join(data, "vhm-relumen")


def unzip_and_sync(target: str) -> float:
    """unzip -q of the payload into a fresh folder, then sync -f of its file system."""
    return timed(["sh", "-c", 'unzip -q "$1" -d "$2" && sync -f "$2"', "sh", PAYLOAD_ZIP, fresh(target)])


def measure_starts(server: Server, warm: str) -> list[Row]:
    launcher_ms, floor_ms, first_ms, unzip_ms = [], [], [], []
    for i in range(RUNS):
        launcher_ms.append(time_to_first_frame(installed(warm), [], launcher_env(warm, server.base("none")), "warm"))
        floor_ms.append(time_to_first_frame(FLOOR, [], {}, "floor"))
    warm_median = median(launcher_ms)
    rows = [Row("Warm start to first frame (the installed copy, as the menu entry starts it)", warm_median, median(floor_ms), "bare SDL2+GL3+ImGui window", "ms",
                "<= 1.1x", target_ratio=1.1)]
    if not os.path.exists(PAYLOAD_ZIP):
        log("no payload archive in this build: the first start is not measured")
        return rows
    # The first start's own work is the difference between a first and a warm start. Two
    # medians taken apart differ by their noise as much as by that work, so each first
    # start is paired with the warm start and the floor run right after it, and the figure
    # is the median of the pairs' differences.
    over_warm = []
    for i in range(max(7, RUNS)):
        data = fresh(os.path.join(WORK, "first"))
        fresh(f"{data}-home")
        first = time_to_first_frame(LAUNCHER, [], launcher_env(data, server.base("none")), "first")
        first_ms.append(first)
        over_warm.append(first - time_to_first_frame(installed(warm), [], launcher_env(warm, server.base("none")), "warm"))
        unzip_ms.append(unzip_and_sync(os.path.join(WORK, "unzip")))
    payload_mb = os.path.getsize(PAYLOAD_ZIP) / 1e6
    unpacked_mb = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(os.path.join(WORK, "unzip"))
                      for f in fs) / 1e6
    floor_name = f"unzip -q plus sync -f of the payload ({payload_mb:.0f} MB zip, {unpacked_mb:.0f} MB unpacked)"
    # The unpacking alone, timed inside one process: no window, no noise of two starts.
    bench = os.path.join(BUILD, "bench", "payload_check_bench")
    unpack_ms = [float(x) for x in subprocess.run([bench, os.path.join(WORK, "payload-unpack"), str(RUNS), "unpack"],
                                                  check=True, capture_output=True, text=True, timeout=600).stdout.split()]
    return rows + [
        Row("First start: time over a warm start (median of paired differences)", median(over_warm),
            median(unzip_ms), floor_name, "ms", "<= 1.2x", target_ratio=1.2,
            note=f"first start to first frame {median(first_ms):.0f} ms in all"),
        Row("Unpacking the payload, flushed to the disk (in-process)", median(unpack_ms), median(unzip_ms),
            floor_name, "ms", "-"),
    ]


def measure_add_copy() -> list[Row]:
    bench = os.path.join(BUILD, "bench", "add_copy_bench")
    if not os.path.exists(bench):
        log("add_copy_bench is not built: the game-copy code is not part of this tree yet")
        return []
    rows = []
    floor_ms = []
    for i in range(RUNS):
        target = fresh(os.path.join(WORK, "cp"))
        floor_ms.append(timed(["sh", "-c", 'cp -r "$1" "$2/VHM" && md5sum "$2"/VHM/* >/dev/null && sync -f "$2"',
                               "sh", GAME, target]))
    for source, name in ((GAME, "from a folder"), (GAME_ZIP, "from a zip")):
        out = subprocess.run([bench, source, TABLE, os.path.join(WORK, "add"), str(RUNS)], check=True,
                             capture_output=True, text=True, timeout=600).stdout
        figures = [float(x) for x in out.split()]
        rows.append(Row(f"Adding a game copy {name} (30 files, 3 MB)", median(figures), median(floor_ms),
                        "cp -r plus md5sum plus sync -f", "ms", "<= 1.0x", target_ratio=1.0))
    # The check every PLAY makes: the kept copy hashed, the game folder compared with it.
    out = subprocess.run([bench, GAME, TABLE, os.path.join(WORK, "check"), str(RUNS), "check"], check=True,
                         capture_output=True, text=True, timeout=600).stdout
    kept = os.path.join(WORK, "check", "data", "original")
    game = os.path.join(WORK, "check", "data", "game", "VHM")
    check_floor = [timed(["sh", "-c", 'md5sum "$1"/* >/dev/null && for f in "$1"/*; do cmp -s "$f" "$2/${f##*/}"; done',
                          "sh", kept, game]) for _ in range(RUNS)]
    rows.append(Row("Checking the game folder against the kept copy before PLAY (30 files, 3 MB)",
                    median([float(x) for x in out.split()]), median(check_floor), "md5sum plus cmp of each file",
                    "ms", "-"))
    return rows


def measure_payload_check() -> list[Row]:
    """The check of the unpacked payload at every start, against reading the same files
    through the system's CRC tool."""
    bench = os.path.join(BUILD, "bench", "payload_check_bench")
    work = os.path.join(WORK, "payload-check")
    figures = [float(x) for x in subprocess.run([bench, work, str(RUNS)], check=True, capture_output=True,
                                                text=True, timeout=600).stdout.split()]
    target = fresh(os.path.join(WORK, "unzip-check"))
    subprocess.run(["unzip", "-q", PAYLOAD_ZIP, "-d", target], check=True, timeout=300)
    unpacked_mb = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(target) for f in fs) / 1e6
    floor_ms = [timed(["sh", "-c", 'find "$1" -type f -exec cksum {} + >/dev/null', "sh", target])
                for _ in range(RUNS)]
    return [Row(f"Payload check at every start ({unpacked_mb:.0f} MB unpacked: sizes, modes, CRC-32s)",
                median(figures), median(floor_ms), "find -exec cksum of the unpacked files", "ms", "<= 1.0x",
                target_ratio=1.0)]


def idle(program: str, args: list[str], env_extra: dict[str, str], tag: str) -> tuple[float, float]:
    """Redraws per second and the share of one core over IDLE_SECONDS of an untouched window."""
    window = start_window(program, args, env_extra, tag)
    window.wait_first_frame()
    time.sleep(2)
    begin_ns, begin_cpu = time.monotonic_ns(), window.cpu_seconds()
    time.sleep(IDLE_SECONDS)
    end_ns, end_cpu = time.monotonic_ns(), window.cpu_seconds()
    swaps = window.close()
    frames = sum(1 for t in swaps if begin_ns <= t < end_ns)
    seconds = (end_ns - begin_ns) / 1e9
    return frames / seconds, 100 * (end_cpu - begin_cpu) / seconds


def measure_idle(server: Server, warm: str) -> list[Row]:
    runs = max(3, RUNS // 2)
    results = [idle(installed(warm), [], launcher_env(warm, server.base("none")), "idle") for _ in range(runs)]
    floor_rate, floor_cpu = idle(FLOOR, [f"{TICK_PER_SECOND:.4f}"], {}, "floor-idle")
    return [
        Row("Idle window, Hall picture animating: redraws per second", median(r[0] for r in results),
            TICK_PER_SECOND, "one redraw per animation tick (91/15 per s)", "/s", "<= 7 per s", target_value=7),
        Row("Idle window: CPU of one core", median(r[1] for r in results), floor_cpu,
            f"bare window redrawing as often ({floor_rate:.1f} per s)", "%", "<= 1.0x", target_ratio=1.0),
    ]


def measure_memory(server: Server, warm: str) -> list[Row]:
    after_start, after_update, floor = [], [], []
    runs = max(3, RUNS // 2)
    for i in range(runs):
        window = start_window(FLOOR, [], {}, "floor-rss")
        window.wait_first_frame()
        time.sleep(1.5)
        floor.append(window.rss_mb())
        window.close()

        window = start_window(installed(warm), [], launcher_env(warm, server.base("none")), "rss")
        window.wait_first_frame()
        time.sleep(1.5)
        after_start.append(window.rss_mb())
        window.close()

        # Each run gets its own copy of the warm folder: placing the release records its
        # version, and the next run would see nothing new.
        data = os.path.join(WORK, "update")
        shutil.rmtree(data, ignore_errors=True)
        shutil.copytree(warm, data, symlinks=True)
        fresh(f"{data}-home")
        server.requests.clear()
        window = start_window(installed(data), [], launcher_env(data, server.base("hall")), "rss-update")
        window.wait_first_frame()
        deadline = time.monotonic() + 30
        files = [f"/hall/release/{n}" for n in ("VHM.COM", "VEDORIDA.COM", "HALL.DAX")]
        while time.monotonic() < deadline and not all(server.served(f) for f in files):
            time.sleep(0.05)
        if not all(server.served(f) for f in files):
            log("warning: the update check did not fetch the three Hall files")
        time.sleep(1.5)
        after_update.append(window.rss_mb())
        window.close()
    return [
        Row("Resident memory after start", median(after_start), median(floor), "bare window", "MB", "<= 1.1x",
            target_ratio=1.1),
        Row("Resident memory after an update check with a 3-file Hall release", median(after_update),
            median(floor), "bare window", "MB", "-"),
    ]


def print_table(rows: list[Row]) -> None:
    print("| Measure | Launcher | Floor | Ratio | Target | Met |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        ratio = row.ratio()
        ratio_text = f"{ratio:.2f}x" if ratio is not None else "-"
        note = f" ({row.note})" if row.note else ""
        print(f"| {row.measure}{note} | {row.figure:.2f} {row.unit} | {row.floor:.2f} {row.unit}: {row.floor_name} "
              f"| {ratio_text} | {row.target} | {row.met()} |")


def main() -> None:
    fresh(WORK)
    server = Server(os.path.join(BUILD, "bench-site"))
    try:
        log("priming a warm data folder")
        warm = warm_data_dir(server)
        rows = []
        log("start-up")
        rows += measure_starts(server, warm)
        log("adding a game copy")
        rows += measure_add_copy()
        if os.path.exists(PAYLOAD_ZIP):
            log("the payload check")
            rows += measure_payload_check()
        log(f"idle window ({IDLE_SECONDS} s a run)")
        rows += measure_idle(server, warm)
        log("resident memory")
        rows += measure_memory(server, warm)
    finally:
        server.stop()
    print(f"Medians of {RUNS} runs (warm start, adding a copy, unpacking), {max(7, RUNS)} pairs (first start) and "
          f"{max(3, RUNS // 2)} runs (idle, memory).")
    print()
    print_table(rows)


if __name__ == "__main__":
    main()
