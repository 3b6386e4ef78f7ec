"""A real sound server for a test's desktop, what reaches its sink, and the clips in a recording
of it, held against the clip file as it reaches a sink whole."""
import array
import math
import os
import subprocess
import sys
import textwrap
import threading
import time

from harness import end_processes, stopped_if_failing, wait_until

LOUD = 500  # a sample this far from zero is sound (16-bit)
GAP_S = 0.4  # a quieter stretch of the recording longer than this ends a clip
# ... unless the next sound follows within this time: a starved thread on a loaded machine can hold
# a clip up for a moment, which stretches it without losing any of it (with the gap alone, a held-up
# "Ready, go!" was taken for two clips of half the file's energy now and then). Timed by the clock,
# not by the recording's frames: a sink that sleeps between two clips records nothing in between.
HELD_UP_S = 1.0

# How often a case may fail by chance: at most once in this many runs.
RUNS_PER_CHANCE_FAILURE = 1000
# How often the recording (parec on the sink's monitor) loses a moment of a clip that reached the
# sink whole, the one loss the cases must allow for: a clip that reached the sink cut was cut by its
# player, which is a fault. bench/clip_loss.py records every play twice side by side; in 1,050
# plays (the program and reference players, idle and beside two busy processes on the 2-core
# machine; docs/testing.md, "Clips lost on the way") no clip was cut in one recording and whole in
# the other. None in n puts the rate below 3/n with 95 % confidence; 3/1,000 is taken.
RECORDING_LOSS_RATE = 3 / 1000


def misses_allowed(count):
    """How many of count clips a case lets miss: the fewest k for which more than k misses of the
    recording's have a chance of at most 1 in RUNS_PER_CHANCE_FAILURE (binomial at
    RECORDING_LOSS_RATE): one for 1 to 15 clips, two up to 64."""
    p, k = RECORDING_LOSS_RATE, 0
    while sum(math.comb(count, j) * p ** j * (1 - p) ** (count - j) for j in range(k + 1, count + 1)) \
            > 1 / RUNS_PER_CHANCE_FAILURE:
        k += 1
    return k


# A case of one clip plays it again while it misses, this many times in all: every one of them
# misses by chance RECORDING_LOSS_RATE ** ONE_CLIP_TRIES of the time (twice: 1 in 110,000).
ONE_CLIP_TRIES = math.ceil(math.log(1 / RUNS_PER_CHANCE_FAILURE) / math.log(RECORDING_LOSS_RATE))


class SoundServer:
    """A real sound server for a desktop: PipeWire, wireplumber and pipewire-pulse in the desktop's
    runtime directory and session bus, with a null sink as the default output. A program started
    on the desktop finds it as it would on a user's desktop; the sink's monitor is what it played."""
    SINK = "reminder_sink"
    RATE = 44100  # what the monitor is recorded at: 16-bit stereo
    # The waits for the server's parts are for readiness alone: long enough for a machine busy with
    # other builds.
    READY_TIMEOUT = 60

    def __init__(self, desktop):
        self.desktop = desktop
        self.procs = []
        with stopped_if_failing(self):
            self.start()

    def start(self):
        """A server that never gets ready says what became of each part."""
        try:
            self._start_parts()
        except (AssertionError, subprocess.CalledProcessError) as e:
            said = f" ({e.stderr.strip()})" if getattr(e, "stderr", None) else ""
            raise AssertionError(f"{e}{said}; {self.told()}") from None

    def _start_parts(self):
        # wireplumber and pipewire-pulse give up when pipewire does not answer yet: start them once
        # its socket is there.
        self.procs.append(self.spawn_logged("pipewire"))
        socket = os.path.join(self.desktop.env["XDG_RUNTIME_DIR"], "pipewire-0")
        wait_until(lambda: os.path.exists(socket), timeout=self.READY_TIMEOUT, interval=0.05,
                   what="pipewire's socket")
        for name in ("wireplumber", "pipewire-pulse"):
            self.procs.append(self.spawn_logged(name))
        wait_until(lambda: self.pactl("info", check=False) is not None, timeout=self.READY_TIMEOUT,
                   interval=0.2, what="pipewire-pulse")
        # wireplumber may still be setting up the graph: load the sink once it answers. The sink
        # appears a moment after load-module returns, and setting the default needs wireplumber's
        # metadata, which may come later still (under load it has come seconds later).
        self.pactl("load-module", "module-null-sink", f"sink_name={self.SINK}")
        wait_until(lambda: self.sink_state() is not None, timeout=self.READY_TIMEOUT, what="the null sink")

        def made_default():
            self.pactl("set-default-sink", self.SINK, check=False)
            return (self.pactl("get-default-sink", check=False) or "").strip() == self.SINK
        try:
            wait_until(made_default, timeout=self.READY_TIMEOUT, interval=0.2, what="the null sink as the default")
        except AssertionError as e:
            raise AssertionError(f"{e}; the default {self.pactl('get-default-sink', check=False)!r}") from None

    def spawn_logged(self, name):
        """One part of the server, what it says kept in the desktop's folder (told() reads it)."""
        with open(os.path.join(self.desktop.tmp, f"{name}.log"), "ab") as log:
            return self.desktop.spawn([name], stdout=log, stderr=subprocess.STDOUT)

    def told(self):
        """Each part running or ended, and the last lines it said."""
        parts = []
        for proc in self.procs:
            name = proc.args[0]
            with open(os.path.join(self.desktop.tmp, f"{name}.log"), errors="replace") as log:
                last = log.read().splitlines()[-3:]
            state = "running" if proc.poll() is None else f"ended ({proc.returncode})"
            parts.append(f"{name} {state}: {last}")
        return "; ".join(parts)

    def stop(self):
        """Ends the server's processes, as a crash or a restart by the user would."""
        end_processes(self.procs, 5)
        self.procs = []

    def restart(self):
        self.stop()
        self.start()

    def pactl(self, *args, check=True):
        """pactl's output; with check=False, None when it fails."""
        result = subprocess.run(["pactl", *args], env=self.desktop.env, capture_output=True, text=True, check=check)
        return result.stdout if result.returncode == 0 else None

    def sink_state(self):
        """RUNNING, IDLE or SUSPENDED."""
        for line in self.pactl("list", "short", "sinks").splitlines():
            fields = line.split("\t")
            if fields[1] == self.SINK:
                return fields[-1]
        return None

    def streams(self):
        """Playback streams open at the server (pulse clients and native PipeWire ones alike)."""
        return [line for line in self.pactl("list", "short", "sink-inputs").splitlines() if line.strip()]

    def record(self):
        return Recording(self)

    @property
    def pids(self):
        return [p.pid for p in self.procs]



class Recording:
    """What reaches the sink, from now on: 16-bit stereo samples at SoundServer.RATE, each with the
    CLOCK_MONOTONIC time at which it passed the sink (within a few ms).

    The recording is a passive node: it does not keep the sink running, so the sink suspends while
    nothing plays and a new stream finds it asleep, as on a desktop where nothing else plays
    (a plain recording of the monitor keeps it awake). Only what plays is recorded then; the time
    of each sample is still its own."""

    def __init__(self, server):
        self.proc = subprocess.Popen(["parec", "-d", server.SINK + ".monitor", "--raw", "--format=s16le",
                                      f"--rate={server.RATE}", "--channels=2", "--latency-msec=50",
                                      "--property=node.passive=true", f"--property=node.name={self.NODE}"],
                                     env=server.desktop.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.rate = server.RATE
        self.chunks = []  # (monotonic time the chunk was read, bytes)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # The recording's stream is there before wireplumber links it to the monitor, and the more
        # so just after the server (re)started: until then the start of a clip would go unrecorded.
        wait_until(lambda: self._linked(server), timeout=server.READY_TIMEOUT,
                   what="the recording linked to the sink's monitor")

    NODE = "reminder_recording"

    def _linked(self, server):
        out = subprocess.run(["pw-link", "--links"], env=server.desktop.env, capture_output=True, text=True).stdout
        port = None
        linked = set()
        for line in out.splitlines():
            if not line.startswith(" "):
                port = line.strip()
            elif port and port.startswith(self.NODE + ":") and f"<- {server.SINK}:monitor_" in line:
                linked.add(port)
        return len(linked) == 2

    def _read(self):
        while True:
            data = self.proc.stdout.read1(4096)
            if not data:
                return
            self.chunks.append((time.monotonic(), data))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()

    def samples(self):
        """Mono samples (the larger magnitude of the two channels) and, for each, a function that
        gives the CLOCK_MONOTONIC time at which a frame passed the sink."""
        raw = b"".join(c for _, c in self.chunks)
        pcm = array.array("h", raw[:len(raw) // 4 * 4])
        mono = [max(abs(pcm[i]), abs(pcm[i + 1])) for i in range(0, len(pcm) - 1, 2)]
        # A chunk is read just after parec writes it, so the time a frame passed is at most the read
        # time of any later chunk less the frames between them; the tightest such bound within the
        # next second places it (also when the recording dropped frames under load earlier on).
        ends, frames = [], 0
        for t, data in self.chunks:
            frames += len(data) // 4
            ends.append((frames, t))

        def time_of(frame):
            bounds = [t - (f - frame) / self.rate for f, t in ends if f >= frame]
            return min(bounds[:max(1, int(self.rate / 1024))]) if bounds else float("nan")
        return mono, time_of


# --- clips, against the file ---------------------------------------------------------------------

def reference_clip(path, tmp):
    """The loud span (seconds) and energy of the clip file as it reaches a sink whole."""
    reference = clips(decode_reference(path, tmp), SoundServer.RATE)
    return reference[-1][1] - reference[0][0], sum(c[2] for c in reference)


def whole(span, energy):
    """A clip's span and energy against the file's: whole when the energy is the file's within 2 %
    and the span at least the file's (a cut clip is shorter)."""
    return abs(energy - 1) <= 0.02 and span >= 0.98


def whole_or_once_more(test, attempt, what):
    """Asserts a case of one clip. attempt() sets up its condition anew, plays the clip and returns
    its span and energy against the file's. A clip that misses is played again (ONE_CLIP_TRIES in
    all), as the recording may have lost a moment of it; a fault of the program's (a clip cut each
    time under that condition) misses every time."""
    misses = []
    for _ in range(ONE_CLIP_TRIES):
        span, energy = attempt()
        if whole(span, energy):
            if misses:
                print(f"\n{what}: a clip not whole ({'; '.join(misses)}), the next one whole", file=sys.stderr)
            return
        misses.append(f"span {span:.3f}, energy {energy:.3f}")
    test.fail(f"{what}: the clip was not whole {len(misses)} times: " + "; ".join(misses))


def decode_reference(path, tmp):
    """The clip as SDL_mixer decodes and mixes it (44.1 kHz, 16-bit stereo), through SDL's disk driver
    at full speed, as mono magnitudes: the reference that the sink's recording is held to."""
    raw = os.path.join(tmp, "reference.raw")
    script = textwrap.dedent(f"""
        import ctypes, time
        sdl = ctypes.CDLL("libSDL2-2.0.so.0")
        mix = ctypes.CDLL("libSDL2_mixer-2.0.so.0")
        mix.Mix_LoadMUS.restype = ctypes.c_void_p
        assert sdl.SDL_Init(0x10) == 0
        assert mix.Mix_OpenAudio(44100, 0x8010, 2, 2048) == 0
        music = mix.Mix_LoadMUS({path.encode()!r})
        assert music
        mix.Mix_PlayMusic(ctypes.c_void_p(music), 1)
        while mix.Mix_PlayingMusic():
            time.sleep(0.01)
        time.sleep(0.1)
        mix.Mix_CloseAudio()
    """)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, SDL_DISKAUDIODELAY="0")
    subprocess.run([sys.executable, "-c", script], env=env, check=True, timeout=60)
    with open(raw, "rb") as f:
        pcm = array.array("h", f.read())
    return [max(abs(pcm[i]), abs(pcm[i + 1])) for i in range(0, len(pcm) - 1, 2)]


def clips(mono, rate, time_of=None):
    """The clips in a recording: (time of the first loud sample, of the last one, energy), where
    energy is the sum of squared samples over the clip divided by the rate. Times are in seconds
    from the first sample, or as time_of(frame) gives them."""
    time_of = time_of or (lambda frame: frame / rate)
    found = []
    first = last = None
    gap = int(GAP_S * rate)
    for i, v in enumerate(mono):
        if v > LOUD:
            if last is not None and i - last > gap:
                found.append((first, last))
                first = None
            if first is None:
                first = i
            last = i
    if first is not None:
        found.append((first, last))
    joined = []
    for a, b in found:
        if joined and time_of(a) - time_of(joined[-1][1]) <= HELD_UP_S:
            joined[-1] = (joined[-1][0], b)
        else:
            joined.append((a, b))
    return [(time_of(a), time_of(a) + (b - a) / rate, sum(v * v for v in mono[a:b + 1]) / rate) for a, b in joined]
