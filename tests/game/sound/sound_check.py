#!/usr/bin/env python3
"""Listens to the carried emulator: TONE, a DOS program of the test tree only, plays 440 Hz
on the PC speaker and on the AdLib through the real bridge and DOSBox 0.74, started as the
launcher starts it, under sound servers of the test's own, each with a null sink whose
monitor the test records:

  - Debian's PulseAudio;
  - PipeWire with WirePlumber and no PulseAudio server (no pipewire-pulse), so that the
    emulator is heard only where its SDL talks to PipeWire itself;
  - PipeWire again with the player's own SDL_AUDIODRIVER=dummy, which must stand: silence.

Each recording must hold the tone within 5 Hz of 440 Hz, with no gap, for the whole time
TONE plays it, starting within 2 s of the emulator's start. The table also shows the
frequency of each half second of the tone: DOSBox 0.74's PC speaker wavers by a few Hz
from one to the next (more on a busy machine), its AdLib does not. Then, with no sound server at all, the game must still start and the
Hall dial a game server of the test's own on 127.0.0.1.

Prints a table of the figures, saves it and the recordings (WAV) into OUT_DIR and fails
naming the case and the figure that misses its target. A set-up whose programs are not
installed is skipped with a line saying so (scripts/setup installs them); the whole test
counts as skipped (status 77) only when no sound server could be started at all.

Usage: sound_check.py BRIDGE TONE_COM PICTURE_CONF HALL_FILES OUT_DIR

BRIDGE is the emulator bridge beside the carried DOSBox (the built payload's dosbox/dosbox),
PICTURE_CONF the program that prints the launcher's configuration with another command,
HALL_FILES the payload's folder of Hall programs (VHM.COM, VEDORIDA.COM, HALL.DAX)."""
import array
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from polling import wait_for  # noqa: E402
from session_bus import unreachable_bus  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 44100  # samples a second of every recording, mono, 16 bits
TONE_HZ = 440
# TONE plays for 54 ticks of the BIOS timer, 1/18.2 s each.
TONE_HEARD_S = 54 / 18.2

# Targets.
FREQUENCY_TOLERANCE_HZ = 5
DELAY_LIMIT_S = 2.0
QUIETEST_DBFS = -40.0
# The shortest part of the tone the whole tone may lack, at its start and end together
# (the ramps of the chips' own envelopes and of the windows below).
SPAN_SLACK_S = 0.15

# Generous bounds for the state each step waits for; none is a time the step takes.
SERVER_LIMIT_S = 30
RECORDING_LIMIT_S = 30
EMULATOR_LIMIT_S = 90
DIAL_LIMIT_S = 90

# What the recorder asks of the sound server. PipeWire runs its whole graph at the smallest
# latency a stream asks for, so a recorder that asked for less than a desktop's programs
# do would make the emulator play to a tighter clock than on a desktop. The samples of the
# emulator's start are counted up to this much late, so the delay measured is at most that
# much longer than the true one, never shorter.
RECORDING_LATENCY_MS = 100

WINDOW = RATE // 200  # 5 ms: about two periods of the tone
FREQUENCY_WINDOW = RATE // 2
EDGE = RATE // 20  # 50 ms left out at each end of the tone for its frequency
SILENT_RUN = RATE // 1000  # 1 ms without a sound is a gap

GREETING = "WELCOME TO VARDENHOLM"

# Variables of the caller's session that would lead a program to its sound servers, or to
# its session bus, instead of the test's.
SESSION_VARIABLES = ("PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG", "PULSE_COOKIE",
                     "PULSE_SINK", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_CONFIG_DIR",
                     "PIPEWIRE_NODE", "SDL_AUDIODRIVER", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY",
                     "XDG_RUNTIME_DIR", "AUDIODEV", "ALSA_CONFIG_PATH")


class SetUpFailed(Exception):
    pass


# ---------------------------------------------------------------------------------------
# Measures.

def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / len(samples)) if samples else 0.0


def dbfs(level):
    return 20 * math.log10(level / 32768) if level > 0 else -math.inf


def window_levels(samples):
    """The RMS level of each whole 5 ms window."""
    return [rms(samples[i:i + WINDOW]) for i in range(0, len(samples) - WINDOW + 1, WINDOW)]


def rising_crossings(samples):
    """Where the signal, less its mean, rises through zero, in samples (interpolated)."""
    if not samples:
        return []
    mean = sum(samples) / len(samples)
    crossings = []
    previous = samples[0] - mean
    for i in range(1, len(samples)):
        current = samples[i] - mean
        if previous < 0 <= current:
            crossings.append(i - 1 + (-previous) / (current - previous))
        previous = current
    return crossings


def frequency(samples):
    """The frequency over the samples from the periods between their rising zero crossings,
    or None. Periods more than a quarter away from the median one (across a gap) are left
    out: a gap is a figure of its own."""
    crossings = rising_crossings(samples)
    periods = [b - a for a, b in zip(crossings, crossings[1:])]
    if len(periods) < 2:
        return None
    median = sorted(periods)[len(periods) // 2]
    kept = [p for p in periods if abs(p - median) <= 0.25 * median]
    return len(kept) * RATE / sum(kept)


def silent_runs(samples, peak):
    """Runs of at least SILENT_RUN samples within 2% of the peak of the middle: the
    signal stopped. A square wave only passes the middle, and a sine dwells there less
    than a sample at each crossing."""
    if not samples:
        return []
    mean = sum(samples) / len(samples)
    quiet = 0.02 * peak
    runs, length = [], 0
    for x in samples:
        if abs(x - mean) < quiet:
            length += 1
        else:
            if length >= SILENT_RUN:
                runs.append(length)
            length = 0
    if length >= SILENT_RUN:
        runs.append(length)
    return runs


def measure(samples):
    """The figures of a recording that starts at the emulator's start: whether a tone is
    heard, its delay, how long it lasts, its frequency (all of it and each half second),
    its level and its gaps (runs of 5 ms windows below half the tone's median level)."""
    levels = window_levels(samples)
    loudest = max(levels, default=0.0)
    figures = {"peak": max((abs(x) for x in samples), default=0)}
    # Anything a quarter of the loudest window or more is the tone, if it is above the
    # null sink's digital silence at all.
    heard = [i for i, level in enumerate(levels) if level >= max(0.25 * loudest, 30.0)]
    figures["heard"] = bool(heard)
    if not heard:
        return figures
    first, last = heard[0], heard[-1]
    figures["delay"] = first * WINDOW / RATE
    figures["span"] = (last - first + 1) * WINDOW / RATE
    inner = sorted(levels[first:last + 1])
    median = inner[len(inner) // 2]
    # Only whole windows of the tone: the first and the last may hold its edges.
    low, run = [], 0
    for level in levels[first + 1:last]:
        if level < 0.5 * median:
            run += 1
        elif run:
            low.append(run * WINDOW)
            run = 0
    span = samples[(first + 1) * WINDOW:last * WINDOW]
    silent = silent_runs(span, max((abs(x) for x in span), default=0))
    # A gap to silence shows in both measures (in the second alone where it is shorter than
    # a window), a dip to a lower level in the first alone.
    figures["gaps"] = max(len(low), len(silent))
    figures["longest_gap_ms"] = max(max(low, default=0), max(silent, default=0)) * 1000 / RATE
    tone = samples[first * WINDOW + EDGE:(last + 1) * WINDOW - EDGE]
    figures["level"] = dbfs(rms(tone))
    figures["frequency"] = frequency(tone)
    parts = [frequency(tone[i:i + FREQUENCY_WINDOW])
             for i in range(0, len(tone) - FREQUENCY_WINDOW + 1, FREQUENCY_WINDOW)]
    figures["parts"] = parts
    return figures


def misses(figures, expect_tone=True):
    """What misses its target, one text each."""
    if not expect_tone:
        return [f"a sound was heard (peak {figures['peak']}), but the player's choice was no sound"] \
            if figures["peak"] > 0 else []
    if not figures["heard"]:
        return [f"no tone in the recording (peak {figures['peak']})"]
    found = []
    f = figures["frequency"]
    if f is None or abs(f - TONE_HZ) > FREQUENCY_TOLERANCE_HZ:
        found.append("frequency {}, target {} ± {} Hz".format(
            "-" if f is None else f"{f:.2f} Hz", TONE_HZ, FREQUENCY_TOLERANCE_HZ))
    if figures["gaps"]:
        found.append(f"{figures['gaps']} gaps, the longest {figures['longest_gap_ms']:.0f} ms")
    if figures["delay"] > DELAY_LIMIT_S:
        found.append(f"heard {figures['delay']:.2f} s after the start, target within {DELAY_LIMIT_S} s")
    if figures["span"] < TONE_HEARD_S - SPAN_SLACK_S:
        found.append(f"heard for {figures['span']:.2f} s of the {TONE_HEARD_S:.2f} s played")
    if figures["level"] < QUIETEST_DBFS:
        found.append(f"level {figures['level']:.1f} dBFS, target at least {QUIETEST_DBFS} dBFS")
    return found


HEADER = ("| set-up | source | frequency (Hz) | each half second (Hz) | level (dBFS RMS) | gaps | "
          "delay after the start (s) | heard for (s) | result |\n|" + "---|" * 9)


def table_row(setup, source, figures, failures):
    result = "ok" if not failures else "; ".join(failures)
    if not figures.get("heard"):
        return f"| {setup} | {source} | - | - | - | - | - | - | silent; {result} |"
    parts = [p for p in figures["parts"] if p is not None]
    cells = [
        setup, source,
        "-" if figures["frequency"] is None else f"{figures['frequency']:.2f}",
        f"{min(parts):.2f} to {max(parts):.2f}" if parts else "-",
        f"{figures['level']:.1f}",
        "0" if not figures["gaps"] else f"{figures['gaps']} (longest {figures['longest_gap_ms']:.0f} ms)",
        f"{figures['delay']:.2f}",
        f"{figures['span']:.2f}",
        result,
    ]
    return "| " + " | ".join(cells) + " |"


# ---------------------------------------------------------------------------------------
# Processes of the test's own.

def stop(process):
    """Ends a process the test started, by its own id."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def clean_environment(runtime, home, folder):
    """The caller's environment without its sound servers and session bus: a runtime folder
    and home of the set-up's own. libpulse would start a PulseAudio server of its own where
    none answers (autospawn); the client configuration forbids that, so that a set-up
    without PulseAudio stays without it."""
    env = {name: value for name, value in os.environ.items() if name not in SESSION_VARIABLES}
    client_conf = os.path.join(folder, "pulse-client.conf")
    with open(client_conf, "w") as conf:
        conf.write("autospawn = no\n")
    env.update(XDG_RUNTIME_DIR=runtime, HOME=home, PULSE_CLIENTCONFIG=client_conf,
               DBUS_SESSION_BUS_ADDRESS=unreachable_bus(folder))
    return env


def make_folders(folder):
    runtime, home = os.path.join(folder, "run"), os.path.join(folder, "home")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(home)
    return runtime, home


def missing_programs(programs):
    return [name for name in programs if shutil.which(name) is None]


def answers(args, env):
    try:
        return subprocess.run(args, env=env, capture_output=True, timeout=10).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def read_log(path):
    try:
        with open(path, errors="replace") as log:
            return log.read()
    except OSError:
        return ""


def ahead_of_the_load():
    """Gives the test, and so every process of the sound path it starts (servers, recorder,
    emulator), a higher priority than the rest of the machine, where it may (as root).
    A desktop's sound servers run ahead of other programs (rtkit gives them real-time
    priority); here other tests, or two cores with busy loops on them, would otherwise take
    turns with the emulator and leave gaps that say nothing about which driver it took.
    FIXME: on two cores with a busy loop on each, a recording still loses one mixer block
    (23 ms) just after the tone starts in about half the runs, whatever the priority."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)
    except OSError:
        pass


class SoundServer:
    """A sound server with its helpers, started in a folder of its own."""
    name = ""
    programs = ()

    def __init__(self, folder):
        self.folder = folder
        self.runtime, self.home = make_folders(folder)
        self.env = clean_environment(self.runtime, self.home, folder)
        self.processes = []

    def start(self, args, env=None, log_name=None, **kwargs):
        log_path = os.path.join(self.folder, (log_name or os.path.basename(args[0])) + ".log")
        with open(log_path, "ab") as log:
            process = subprocess.Popen(args, env=env or self.env, stdin=subprocess.DEVNULL,
                                       stdout=kwargs.pop("stdout", log), stderr=log, **kwargs)
        self.processes.append(process)
        return process

    def logs(self):
        return "\n".join(f"{name}:\n{read_log(os.path.join(self.folder, name))}"
                         for name in sorted(os.listdir(self.folder)) if name.endswith(".log"))

    def stop(self):
        for process in reversed(self.processes):
            stop(process)


class PulseAudio(SoundServer):
    name = "PulseAudio, null sink"
    programs = ("pulseaudio", "pactl", "parec")

    def __init__(self, folder):
        super().__init__(folder)
        # No default script (-n): the null sink and the socket that clients connect to.
        server = self.start(["pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no",
                             "--exit-idle-time=-1", "--log-target=stderr",
                             f"--load=module-null-sink sink_name=vhm_test rate={RATE} channels=2",
                             "--load=module-native-protocol-unix"])
        if not wait_for(lambda: server.poll() is not None or answers(["pactl", "info"], self.env),
                        SERVER_LIMIT_S) or server.poll() is not None:
            raise SetUpFailed(f"pulseaudio did not answer within {SERVER_LIMIT_S} s\n{self.logs()}")

    def recorder_args(self):
        return ["parec", "--device=vhm_test.monitor", f"--rate={RATE}", "--channels=1",
                "--format=s16le", f"--latency-msec={RECORDING_LATENCY_MS}", "--raw"]


class PipeWire(SoundServer):
    name = "PipeWire without pipewire-pulse, null sink"
    programs = ("pipewire", "wireplumber", "pw-record", "dbus-daemon", "pactl")

    def __init__(self, folder):
        super().__init__(folder)
        # WirePlumber needs a session bus; a private one, as a desktop session has its own.
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=unix:path=" + os.path.join(folder, "bus"), "--print-address=1"],
                         stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        if not address:
            raise SetUpFailed(f"dbus-daemon told no address\n{self.logs()}")
        server = self.start(["pipewire", "-c", os.path.join(HERE, "pipewire.conf")])
        if not wait_for(lambda: server.poll() is not None
                        or os.path.exists(os.path.join(self.runtime, "pipewire-0")), SERVER_LIMIT_S) \
                or server.poll() is not None:
            raise SetUpFailed(f"pipewire made no socket within {SERVER_LIMIT_S} s\n{self.logs()}")
        self.start(["wireplumber"], env=dict(self.env, DBUS_SESSION_BUS_ADDRESS=address))
        # The case this set-up stands for: nothing here speaks PulseAudio's protocol.
        if answers(["pactl", "info"], self.env):
            raise SetUpFailed("a PulseAudio server answers in the PipeWire set-up")

    def recorder_args(self):
        # The sink's monitor; WirePlumber links it once it runs, so samples flowing also
        # say that it does.
        return ["pw-record", "--target", "vhm-test", "-P", "stream.capture.sink=true", "--rate", str(RATE),
                "--channels", "1", "--format", "s16", "--latency", f"{RECORDING_LATENCY_MS}ms", "-"]


class Recorder:
    """Reads a recording program's raw samples as they come, so that the test knows how
    many had come at any moment."""

    def __init__(self, server):
        self.process = server.start(server.recorder_args(), stdout=subprocess.PIPE, log_name="recorder")
        self.data = bytearray()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 8192)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def count(self):
        with self.lock:
            return len(self.data) // 2

    def wait_for_count(self, count, limit):
        return wait_for(lambda: self.count() >= count or self.process.poll() is not None, limit) \
            and self.count() >= count

    def finish(self):
        stop(self.process)
        self.thread.join(10)
        self.process.stdout.close()
        samples = array.array("h")
        with self.lock:
            samples.frombytes(bytes(self.data[:len(self.data) // 2 * 2]))
        if sys.byteorder != "little":
            samples.byteswap()
        return samples


def save_wav(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        data = array.array("h", samples)
        if sys.byteorder != "little":
            data.byteswap()
        out.writeframes(data.tobytes())


# ---------------------------------------------------------------------------------------
# The emulator.

class Game:
    """A data folder of the launcher's form whose configuration runs COMMAND in the game
    folder, and the bridge started on it as the launcher starts it."""

    def __init__(self, folder, args, command, files):
        self.bridge, self.picture_conf = args["bridge"], args["picture_conf"]
        self.data = os.path.join(folder, "VHM Relumen")
        self.game = os.path.join(self.data, "game", "VHM")
        os.makedirs(self.game)
        for path, name in files:
            shutil.copy(path, os.path.join(self.game, name))
        conf = subprocess.run([self.picture_conf, self.data, "Sharp", "false", command],
                              check=True, capture_output=True, text=True).stdout
        with open(os.path.join(self.data, "vhm.conf"), "w") as out:
            out.write(conf)
        self.process = None

    def write(self, name, text):
        with open(os.path.join(self.game, name), "w", newline="") as out:
            out.write(text)

    def start(self, env):
        with open(os.path.join(self.data, "dosbox.log"), "wb") as log:
            self.process = subprocess.Popen(
                [self.bridge, "--noprimaryconf", "--nolocalconf", "--conf",
                 os.path.join(self.data, "vhm.conf"), "--set", "startup_verbosity=quiet"],
                cwd=self.data, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def log(self):
        return read_log(os.path.join(self.data, "dosbox.log"))

    def started(self):
        """Whether the configuration reached the game folder, as the launcher checks."""
        return os.path.exists(os.path.join(self.game, "STARTED.VHM"))

    def end(self, limit):
        """The emulator's exit status once it ends within the limit, else None (it is
        then ended)."""
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            stop(self.process)
            return None


def emulator_env(server_env, display, folder, **extra):
    """The emulator's environment: the set-up's, an X server of the test's own and an empty
    search path, so that the bridge finds no DOSBox Staging and takes the carried one."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    return dict(server_env, DISPLAY=display, PATH=bin_dir, **extra)


def play_tone(server, source, display, args, out, player_driver=None):
    """One emulator start playing TONE on the source under the server; the figures and
    what went wrong."""
    folder = tempfile.mkdtemp(prefix=f"tone-{source}-", dir=server.folder)
    game = Game(folder, args, f"TONE {source[0]}", [(args["tone"], "TONE.COM")])
    extra = {"SDL_AUDIODRIVER": player_driver} if player_driver else {}
    env = emulator_env(server.env, display, folder, HOME=os.path.join(folder, "home"), **extra)
    os.makedirs(env["HOME"])
    recorder = Recorder(server)
    failures = []
    try:
        # The recording runs (its samples flow) before the emulator starts.
        if not recorder.wait_for_count(RATE // 4, RECORDING_LIMIT_S):
            raise SetUpFailed(f"the recording did not run within {RECORDING_LIMIT_S} s\n{server.logs()}")
        start = recorder.count()
        game.start(env)
        status = game.end(EMULATOR_LIMIT_S)
        # Half a second more, for what the sink still had to play.
        recorder.wait_for_count(recorder.count() + RATE // 2, RECORDING_LIMIT_S)
    finally:
        samples = recorder.finish()
    label = f"{server.name} {source}" + (f" SDL_AUDIODRIVER={player_driver}" if player_driver else "")
    save_wav(os.path.join(out, label.replace(" ", "-").replace(",", "") + ".wav"), samples)
    if status != 0 or not game.started():
        failures.append(f"the emulator ended with {status} (started the game folder: {game.started()})\n"
                        f"dosbox.log:\n{game.log()}")
    if not game.log().startswith("dosbox bridge: starting the carried DOSBox 0.74 "):
        failures.append(f"not the carried emulator; dosbox.log:\n{game.log()}")
    figures = measure(samples[start:])
    failures.extend(misses(figures, expect_tone=player_driver is None))
    return figures, failures


class GameServer:
    """Greets every caller on 127.0.0.1 with one line and keeps the line open."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.calls = 0
        self.callers = []
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                caller, _ = self.listener.accept()
            except socket.timeout:
                continue
            caller.sendall((GREETING + "\r\n").encode())
            self.callers.append(caller)
            self.calls += 1

    def close(self):
        self.running = False
        self.thread.join(10)
        for caller in self.callers:
            caller.close()
        self.listener.close()


def hall_without_sound(folder, display, args):
    """The Hall through the carried emulator with no sound server at all: the seconds until
    it dialled and was greeted, the emulator's line about its sound, and what went wrong."""
    runtime, home = make_folders(folder)
    env = emulator_env(clean_environment(runtime, home, folder), display, folder)
    files = [(os.path.join(args["hall_files"], name), name) for name in ("VHM.COM", "VEDORIDA.COM", "HALL.DAX")]
    game = Game(folder, args, "call VHMRUN", files)
    server = GameServer()
    failures = []
    dialled = None
    try:
        game.write("VHMRUN.BAT", "@ECHO OFF\r\n:AGAIN\r\nVHM\r\nIF ERRORLEVEL 7 GOTO END\r\n"
                                 "IF ERRORLEVEL 6 GOTO AGAIN\r\n:END\r\n")
        game.write("VHM.CFG", "; Vardenholm Relumen - written by the launcher\r\nPORT=1\r\n"
                              f"CONNECT=INTERNET\r\nPHONE=127.0.0.1:{server.port}\r\nSPEED=19200\r\n")
        began = time.monotonic()
        game.start(env)

        def greeted():
            return server.calls >= 1 and f"SERVER {GREETING}" in read_log(os.path.join(game.game, "HALLRUN.LOG"))

        if wait_for(lambda: greeted() or game.process.poll() is not None, DIAL_LIMIT_S) and greeted():
            dialled = time.monotonic() - began
        else:
            failures.append(f"the Hall did not dial within {DIAL_LIMIT_S} s (calls: {server.calls}, emulator "
                            f"status {game.process.poll()})\nHALLRUN.LOG:\n"
                            f"{read_log(os.path.join(game.game, 'HALLRUN.LOG'))}\ndosbox.log:\n{game.log()}")
        if "Exit to error" in game.log():
            failures.append(f"the emulator failed\ndosbox.log:\n{game.log()}")
    finally:
        if game.process is not None and game.process.poll() is None:
            game.process.send_signal(signal.SIGTERM)
            game.end(20)
        server.close()
    mixer = [line for line in game.log().splitlines() if line.startswith("MIXER:")]
    return dialled, mixer[0] if mixer else "no MIXER line: its sound device opened", failures


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    ahead_of_the_load()
    args = dict(zip(("bridge", "tone", "picture_conf", "hall_files"), sys.argv[1:5]))
    out = sys.argv[5]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vhm-sound-")
    rows, failures, skipped, servers_started = [], [], [], 0
    started = time.monotonic()
    xvfb, display = start_xvfb((1024, 768), "-br")
    try:
        if display is None:
            sys.exit("FAIL: Xvfb told no display number")
        cases = ((PulseAudio, [("speaker", None), ("AdLib", None)]),
                 (PipeWire, [("speaker", None), ("AdLib", None), ("speaker", "dummy")]))
        for kind, plays in cases:
            missing = missing_programs(kind.programs)
            if missing:
                skipped.append(f"SKIP: {kind.name}: {', '.join(missing)} not installed (scripts/setup installs it)")
                continue
            folder = os.path.join(work, kind.__name__)
            os.makedirs(folder)
            server = None
            try:
                server = kind(folder)
                servers_started += 1
                for source, driver in plays:
                    figures, missed = play_tone(server, source, display, args, out, driver)
                    name = server.name + (f", the player's SDL_AUDIODRIVER={driver}" if driver else "")
                    rows.append(table_row(name, source, figures, missed))
                    failures.extend(f"{name}, {source}: {text}" for text in missed)
            except SetUpFailed as error:
                failures.append(f"{kind.name}: {error}")
            finally:
                if server is not None:
                    server.stop()
        folder = os.path.join(work, "none")
        os.makedirs(folder)
        dialled, mixer, missed = hall_without_sound(folder, display, args)
        failures.extend(f"no sound server: {text}" for text in missed)
        hall = (f"| no sound server | the Hall | dialled 127.0.0.1 and was greeted {dialled:.1f} s after the start"
                if dialled is not None else "| no sound server | the Hall | did not dial")
        hall += f"; the emulator said \"{mixer}\" | {'ok' if not missed else 'failed'} |"
    finally:
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)
    table = HEADER + "\n" + "\n".join(rows) + "\n\n| set-up | program | what happened | result |\n|---|---|---|---|\n" \
        + hall + "\n"
    with open(os.path.join(out, "table.md"), "w") as saved:
        saved.write(table)
    print(table)
    print(f"{len(rows)} recordings measured in {time.monotonic() - started:.0f} s; recordings and table.md in {out}")
    for line in skipped:
        print(line)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    sys.exit(77 if servers_started == 0 else 0)


if __name__ == "__main__":
    main()
