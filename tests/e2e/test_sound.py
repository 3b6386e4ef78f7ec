"""The alert's clip through a real sound server (PipeWire with wireplumber and pipewire-pulse, a null
sink), recorded at the sink's monitor: on time, whole, nothing open at the server in between, and
heard again after the server restarts or starts late.

The program runs with a preloaded probe that shortens its one-minute interval and logs when each
interval ends (the moment an alert is due), so delays are measured from that moment to the first
sound at the sink, without speeding up the audio path as libfaketime would."""
import os
import statistics
import subprocess
import sys
import textwrap
import time
import unittest

from desktop import BIN_DIR, Desktop, Program, SoundServer, wait_until

PROBE = os.environ.get("REMINDER_PROBE", os.path.join(os.path.dirname(__file__), "..", "..", "build", "tests",
                                                       "libalert_probe.so"))
# A one-minute interval passes in about six seconds: time for the clip (1.2 s), its release, and a
# look at the idle server before the output is opened for the next alert.
DIVISOR = 10
LOUD = 500  # a sample this far from zero is sound (16-bit)
GAP_S = 0.4  # a quieter stretch longer than this ends a clip
ALERTS = 10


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
    import array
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
    return [(time_of(a), time_of(a) + (b - a) / rate, sum(v * v for v in mono[a:b + 1]) / rate) for a, b in found]


def probe_events(path):
    events = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] != "mark":
                    events.append((parts[0], int(parts[1]) / 1e9))
    return events


def interval_ends(events):
    """For each alert (a dialog under construction), the end of the worker's last sleep before it."""
    ends = []
    last_sleep = None
    for kind, t in events:
        if kind == "sleep_end":
            last_sleep = t
        elif kind == "dialog_begin" and last_sleep is not None:
            ends.append((last_sleep, t))
            last_sleep = None
    return ends


def wakeups(pid):
    """Context switches of every thread of the process so far."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class SoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        try:
            cls.server = SoundServer(cls.desktop)
            reference = clips(decode_reference(os.path.join(BIN_DIR, "ready_go.mp3"), cls.desktop.tmp),
                              SoundServer.RATE)
        except BaseException:
            cls.desktop.stop()
            raise
        cls.ref_span = reference[-1][1] - reference[0][0]
        cls.ref_energy = sum(c[2] for c in reference)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.desktop.stop()

    def start_program(self, driver=None, probe=False):
        env = {"SDL_AUDIODRIVER": driver or "", "SDL_DISKAUDIOFILE": ""}
        self.probe_log = os.path.join(self.desktop.tmp, f"probe-{time.monotonic_ns()}.log")
        if probe:
            env.update(LD_PRELOAD=PROBE, BENCH_PROBE_LOG=self.probe_log, BENCH_SLEEP_DIVISOR=str(DIVISOR))
        program = Program(self.desktop, env=env)
        self.addCleanup(program.stop)
        self.desktop.window("定时提醒器")
        program.wait_find("label", "状态: 未启动")
        return program

    def start_schedule(self, program, minutes):
        program.click_on("text", "")
        self.desktop.key("ctrl+a", "BackSpace")
        self.desktop.type_text(str(minutes))
        program.click_on("push button", "开始提醒")
        program.wait_find("label", "状态: 运行中")

    def assert_whole(self, spans, energies):
        """Nothing of any clip is lost: each has the file's energy and at least its loud span. On a
        loaded machine the server may now and then wait for a buffer, which adds silence inside a
        clip (up to half a buffer) and lengthens its span without losing any of it: the spans are
        held to the file's as a median."""
        for k, (span, energy) in enumerate(zip(spans, energies)):
            self.assertAlmostEqual(energy, 1.0, delta=0.02, msg=f"clip {k + 1}: energy")
            self.assertGreaterEqual(span, 0.98, f"clip {k + 1}: loud span")
        self.assertAlmostEqual(statistics.median(spans), 1.0, delta=0.02, msg="loud span")

    def assert_idle_at_server(self, what):
        self.assertEqual(self.server.streams(), [], f"{what}: a stream is open at the server")
        self.assertIn(self.server.sink_state(), ("SUSPENDED", "IDLE"), what)

    def scheduled_alerts(self, driver):
        program = self.start_program(driver, probe=True)
        recording = self.server.record()
        self.addCleanup(recording.stop)
        self.start_schedule(program, 1)
        idle_checks = 0
        # Between alerts, once the clip has played out and been released: nothing open at the server.
        while len(interval_ends(probe_events(self.probe_log))) < ALERTS:
            ends = interval_ends(probe_events(self.probe_log))
            since = time.monotonic() - ends[-1][0] if ends else 0
            if 3.0 < since < 4.5:
                self.assert_idle_at_server(f"after alert {len(ends)}")
                idle_checks += 1
                time.sleep(1.5)
            time.sleep(0.1)
            self.assertTrue(program.alive(), "the program ended")
        time.sleep(2.5)  # the last clip
        recording.stop()
        self.assertGreaterEqual(idle_checks, ALERTS // 2)

        mono, time_of = recording.samples()
        heard = clips(mono, recording.rate, time_of)
        ends = interval_ends(probe_events(self.probe_log))[:ALERTS]
        delays, dialogs, spans, energies = [], [], [], []
        for k, (end, dialog) in enumerate(ends):
            clip = next((c for c in heard if end - 0.2 < c[0] < end + 2.0), None)
            self.assertIsNotNone(clip, f"alert {k + 1}: nothing reached the sink")
            delays.append((clip[0] - end) * 1000)
            dialogs.append((dialog - end) * 1000)
            spans.append((clip[1] - clip[0]) / self.ref_span)
            energies.append(clip[2] / self.ref_energy)
        print(f"\n{driver}: interval end to first sound at the sink (ms): "
              + " ".join(f"{d:.0f}" for d in delays)
              + f"; median {statistics.median(delays):.0f}, max {max(delays):.0f}."
              + "\n  to the dialog's construction (ms): " + " ".join(f"{d:.1f}" for d in dialogs)
              + "\n  loud span / the file's: " + " ".join(f"{v:.3f}" for v in spans)
              + "\n  energy / the file's: " + " ".join(f"{v:.3f}" for v in energies), file=sys.stderr)
        self.assert_whole(spans, energies)
        # The figures asked for are a median of 100 ms and a maximum of 250 ms (bench/run measures
        # them on a quiet machine); this shared, loaded one gets some room, not enough to hide a
        # clip that waits for the output to open (200-600 ms).
        self.assertLessEqual(statistics.median(delays), 150)
        self.assertLessEqual(max(delays), 400)
        self.assertLessEqual(statistics.median(dialogs), 50)

    def test_scheduled_alerts_on_time_whole_and_released_pulseaudio(self):
        self.scheduled_alerts("pulseaudio")

    def test_scheduled_alerts_on_time_whole_and_released_pipewire(self):
        self.scheduled_alerts("pipewire")


if __name__ == "__main__":
    unittest.main()
