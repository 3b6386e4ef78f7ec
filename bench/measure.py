#!/usr/bin/python3
"""Measures the reminder against its two baselines and prints the table. Started by bench/run.

Everything runs on a private X display (Xvfb + a session bus + openbox + trayer), started and
stopped with the end-to-end tests' harness (tests/e2e), which ends every process started there.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The tests' harness: the same private desktop, sound server and ways of reading the program.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402
from harness import copy_program, descendants, env_with, thread_switches, wait_until  # noqa: E402
from memory import resident_kib  # noqa: E402
from program import QUESTION as DIALOG_TITLE, TITLE as MAIN_TITLE  # noqa: E402
from program import accessible_tree, find_nodes, interval_ends, read_probe_log, reminder_below  # noqa: E402
from program import start_by_keyboard  # noqa: E402
from sound_server import SoundServer, clips  # noqa: E402

STEP_NAMES = ("window", "wakeups", "alerts", "server", "press", "save")
SDL_PREFIX = "SDL"  # SDL names its threads SDLAudioP<n>, SDLHotplugALSA, ...
PROGRAMS = ("reminder", "floor", "bare")
# Between two timed starts: the X server and the window manager are still cleaning up after the
# program just killed, and on two cores that work would land on the next start.
SETTLE_S = float(os.environ.get("BENCH_SETTLE_S", "0.5"))


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


# --- one started program -------------------------------------------------------------------------

class Launch:
    """A program started by mapwatch, which reports when each of its windows becomes visible."""

    def __init__(self, desktop, mapwatch, argv, cwd, env=None):
        run_env = env_with(desktop.env, env)
        self.proc = subprocess.Popen([mapwatch, *argv], cwd=cwd, env=run_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.pid = None
        self.t0 = None
        self.maps = []  # (ns, window id, title)
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        with self.cond:
            self.cond.wait_for(lambda: self.pid is not None or self.proc.poll() is not None, 10)
        if self.pid is None:
            raise RuntimeError(f"{argv[0]} did not start")

    def _read(self):
        for line in self.proc.stdout:
            parts = line.rstrip("\n").split(" ", 3)
            with self.cond:
                if parts[0] == "start":
                    self.pid, self.t0 = int(parts[1]), int(parts[2])
                elif parts[0] == "map":
                    self.maps.append((int(parts[1]), int(parts[2]), parts[3] if len(parts) > 3 else ""))
                self.cond.notify_all()

    def wait_map(self, title=None, count=1, timeout=20):
        """The count-th map of a window with this title (any title when None)."""
        def found():
            hits = [m for m in self.maps if title is None or m[2] == title]
            return hits[count - 1] if len(hits) >= count else None
        with self.cond:
            if not self.cond.wait_for(found, timeout):
                raise RuntimeError(f"no window {title or ''} mapped within {timeout}s")
            return found()

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(2)

    def program_folder(self):
        """The folder of the program below this launch (the package's unpacked copy, or the system
        build's own folder)."""
        pid = reminder_below(self.pid) or self.pid
        return os.path.dirname(os.readlink(f"/proc/{pid}/exe"))

    def end(self):
        """Ends the program below the launch as a user's quit would, so that a package removes the
        folder it unpacked into; then the launch itself."""
        for pid in descendants(self.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        self.stop()


# --- /proc ---------------------------------------------------------------------------------------

def thread_stats(pid):
    """tid -> (name, context switches, CPU ns) for every thread of the process."""
    stats = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(base + "/comm") as f:
                name = f.read().strip()
            switches = thread_switches(pid, tid)
            with open(base + "/schedstat") as f:
                cpu_ns = int(f.read().split()[0])
        except OSError:
            continue
        stats[tid] = (name, switches, cpu_ns)
    return stats


def wakeups(before, after, seconds):
    """Wake-ups per second (own threads, SDL's, all), CPU seconds, and per-thread detail."""
    own = sdl = cpu = 0
    detail = []
    for tid, (name, switches, cpu_ns) in after.items():
        _, s0, c0 = before.get(tid, (name, 0, 0))
        d = switches - s0
        cpu += cpu_ns - c0
        if name.startswith(SDL_PREFIX):
            sdl += d
        else:
            own += d
        detail.append(f"{name}:{d / seconds:.2f}")
    return own / seconds, sdl / seconds, (own + sdl) / seconds, cpu / 1e9, " ".join(detail)


# --- the measurements ----------------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.bin = os.path.join(self.build, "bin")
        self.bench_bin = os.path.join(self.build, "bench-bin")
        self.mapwatch = os.path.join(self.bench_bin, "mapwatch")
        self.tmp = tempfile.mkdtemp(prefix="reminder-bench-")
        self.desktop = None
        self.results = {}
        self.notes = []

    def app_dir(self, program):
        """A scratch copy of a program's directory, as the program is installed: beside its resources."""
        path = tempfile.mkdtemp(dir=self.tmp, prefix=program + "-")
        if program == "reminder":
            # As after a first Start: the default settings in the file.
            return copy_program(self.bin, path, ("reminder", "freedom.ico", "ready_go.mp3"),
                                b'{\n  "interval_minutes": 30\n}')
        shutil.copy2(os.path.join(self.bench_bin, program), path)
        return copy_program(self.bin, path, ("freedom.ico", "ready_go.mp3"))

    def launch(self, program, env=None, argv_extra=()):
        path = self.app_dir(program)
        cwd = tempfile.mkdtemp(dir=self.tmp, prefix="cwd-")
        run_env = {"SDL_AUDIODRIVER": "dummy"}
        run_env.update(env or {})  # a value of None leaves the variable out
        return Launch(self.desktop, self.mapwatch, [os.path.join(path, program), *argv_extra], cwd, run_env)

    def answer(self, dialog):
        """Yes, with Return: the question's default."""
        self.desktop.activate(dialog)
        self.desktop.key("Return")

    def run(self):
        only = set(self.args.only or STEP_NAMES)
        self.desktop = Desktop()
        try:
            if "window" in only:
                self.time_to_window()
                self.startup_profile()
            if "wakeups" in only:
                self.rss_and_wakeups()
            if "alerts" in only:
                self.alert_latency()
            if not self.args.no_server and only & {"server", "press"}:
                self.with_sound_server("server" in only, "press" in only)
        finally:
            self.desktop.stop()
        if "save" in only:
            self.save_config()
        if self.args.buffers:
            self.buffer_sizes()

    # 1. start to mapped
    def time_to_window(self):
        log(f"time to window: {self.args.runs} runs of each program (+1 warm-up)")
        times = {p: [] for p in PROGRAMS}
        for i in range(self.args.runs + 1):
            order = PROGRAMS[i % 3:] + PROGRAMS[:i % 3]  # no program always goes first
            for program in order:
                launch = self.launch(program)
                try:
                    t, _, _ = launch.wait_map()
                    if i > 0:
                        times[program].append((t - launch.t0) / 1e6)
                finally:
                    launch.stop()
                time.sleep(SETTLE_S)
        for p in PROGRAMS:
            self.results[("window_ms", p)] = median(times[p])
            self.results[("window_min_ms", p)] = min(times[p]) if times[p] else None
            log(f"  {p}: {' '.join(f'{t:.0f}' for t in times[p])} ms")
        # Each reminder start against the floor's start of the same round, a minute apart at most:
        # slow drifts of a shared machine fall out of these ratios.
        paired = sorted(a / b for a, b in zip(times["reminder"], times["floor"]))
        if paired:
            q = lambda f: paired[round(f * (len(paired) - 1))]
            self.results[("window_paired", "reminder")] = (median(paired), q(0.25), q(0.75))

    # Where the start-up time goes: the probe marks the first call of the library functions that
    # begin or end each step; the steps between them are the program's own.
    STEPS = (
        ("process start to QApplication", "t0", ("qapplication_begin",)),
        ("QApplication", "qapplication_begin", ("qapplication_end",)),
        ("steps 1-6: window, diagnostics, icon", "qapplication_end", ("audio_begin", "show_begin")),
        ("step 7: audio output", "audio_begin", ("audio_end",)),
        ("steps 8-10: settings", "audio_end", ("first_label",)),
        ("step 11: setup_ui", "first_label", ("tray_icon_begin", "show_begin")),
        ("steps 12-13: setup_tray, close hook", "tray_icon_begin", ("show_begin",)),
        ("  of which the QSystemTrayIcon", "tray_icon_begin", ("tray_icon_end",)),
        ("show()", "show_begin", ("show_end",)),
        ("show() to window mapped", "show_end", ("mapped",)),
        ("total", "t0", ("mapped",)),
    )

    def startup_profile(self):
        log(f"start-up profile: {self.args.runs} runs of each program with the probe")
        self.profile = {p: {name: [] for name, _, _ in self.STEPS} for p in PROGRAMS}
        for i in range(self.args.runs):
            for program in PROGRAMS:
                probe_log = os.path.join(self.tmp, f"profile-{program}-{i}.log")
                la = self.launch(program, env={"LD_PRELOAD": os.path.join(self.bench_bin, "libbench_probe.so"),
                                                "BENCH_PROBE_LOG": probe_log})
                try:
                    t_map, _, _ = la.wait_map()
                finally:
                    la.stop()
                marks = {"t0": la.t0, "mapped": t_map}
                marks.update(read_probe_log(probe_log)[1])
                for name, begin, ends in self.STEPS:
                    end = next((e for e in ends if e in marks), None)
                    if begin in marks and end is not None:
                        self.profile[program][name].append((marks[end] - marks[begin]) / 1e6)
                time.sleep(SETTLE_S)

    # 2. and 3. RSS at 10 s; wake-ups and CPU over 30 s with a schedule running
    def rss_and_wakeups(self):
        window = self.args.window
        log(f"RSS and wake-ups: {self.args.rounds} rounds of {window:.0f} s, all programs side by side")
        rss = {p: [] for p in PROGRAMS}
        wk = {p: [] for p in PROGRAMS}
        nodev = {p: [] for p in ("reminder", "floor")}
        for r in range(self.args.rounds):
            launches = {}
            try:
                for program in PROGRAMS:
                    launches[program] = self.launch(program)
                    launches[program].wait_map()
                # Without SDL_AUDIODRIVER: on this machine there is no device, as on a PC without sound.
                for program in nodev:
                    launches[program + "-nodev"] = self.launch(program, env={"SDL_AUDIODRIVER": None})
                    launches[program + "-nodev"].wait_map()
                for program in PROGRAMS:
                    la = launches[program]
                    time.sleep(max(0.0, la.t0 / 1e9 + 10 - time.monotonic()))
                    rss[program].append(resident_kib(la.pid) / 1024)
                # A schedule of an hour in the reminder (the floor gets the same keys, to no effect).
                for program in ("reminder", "floor", "reminder-nodev"):
                    la = launches[program]
                    threads = len(os.listdir(f"/proc/{la.pid}/task"))
                    start_by_keyboard(self.desktop, la.maps[0][1], 60)
                    if program.startswith("reminder"):
                        wait_until(lambda: len(os.listdir(f"/proc/{la.pid}/task")) > threads, 5,
                                   what=f"the worker thread of {program}")
                time.sleep(2)
                before = {k: (thread_stats(la.pid), time.monotonic()) for k, la in launches.items()}
                time.sleep(window)
                for k, la in launches.items():
                    stats0, t0 = before[k]
                    w = wakeups(stats0, thread_stats(la.pid), time.monotonic() - t0)
                    if k in wk:
                        wk[k].append(w)
                    else:
                        nodev[k.removesuffix("-nodev")].append(w)
                    log(f"  round {r + 1} {k}: own {w[0]:.2f}/s, SDL {w[1]:.2f}/s, CPU {w[3]:.4f} s  [{w[4]}]")
            finally:
                for la in launches.values():
                    la.stop()
        for p in PROGRAMS:
            self.results[("rss", p)] = median(rss[p])
            for i, key in enumerate(("wake_own", "wake_sdl", "wake_all", "cpu")):
                self.results[(key, p)] = median([w[i] for w in wk[p]])
        for p in nodev:
            self.results[("wake_nodev", p)] = median([w[2] for w in nodev[p]])
            self.results[("wake_nodev_sdl", p)] = median([w[1] for w in nodev[p]])

    # 4. from the interval's end to the dialog and to the clip
    def alert_latency(self, server=None, driver=None):
        """With a sound server, through SDL's driver `driver` (None: SDL's own pick), the clip is timed
        where it reaches the sink, recorded at its monitor; without one, through SDL's dummy driver,
        as it leaves the mixer."""
        count = self.args.alerts
        divisor = 10 if server else 20  # with a server: time for the clip and the release in between
        name = f"with PipeWire, SDL driver {driver or 'of its own pick'}" if server else "dummy driver"
        log(f"alert latency ({name}): {count} alerts, one-minute interval shortened to {60 / divisor:.0f} s")
        probe_log = os.path.join(self.tmp, f"probe-{driver}-{bool(server)}.log")
        # The jitter spreads the alerts over every phase of whatever runs periodically.
        env = {"LD_PRELOAD": os.path.join(self.bench_bin, "libbench_probe.so"), "BENCH_PROBE_LOG": probe_log,
               "BENCH_SLEEP_DIVISOR": str(divisor), "BENCH_SLEEP_JITTER_MS": "400"}
        if server:
            env["SDL_AUDIODRIVER"] = driver
        la = self.launch("reminder", env=env)
        recording = server.record() if server else None
        dialog_ms, audio_ms, play_ms = [], [], []
        parts_ms = []  # to the dialog's construction; construction and show(); show() to mapped
        try:
            _, wid, _ = la.wait_map(MAIN_TITLE)
            start_by_keyboard(self.desktop, wid, 1)
            for k in range(1, count + 1):
                t_map, dialog, _ = la.wait_map(DIALOG_TITLE, count=k, timeout=60 / divisor + 15)
                time.sleep(0.5)
                # Yes, as a user who keeps the reminders going; the next alert comes with its own dialog.
                self.answer(dialog)
            time.sleep(2)  # the last clip
        finally:
            la.stop()
            if recording:
                recording.stop()
        heard = []
        if recording:
            mono, time_of = recording.samples()
            heard = [clip[0] for clip in clips(mono, recording.rate, time_of)]
        events, _ = read_probe_log(probe_log)
        # Each alert's interval ends with the worker's last sleep before the dialog is built.
        ends = [end for end, _ in interval_ends(events)]
        dialogs = [m[0] for m in la.maps if m[2] == DIALOG_TITLE]
        def first(kind, begin, until):
            return next((t for k, t in events if k == kind and begin <= t < until), None)

        for i, end in enumerate(ends[:len(dialogs)]):
            nxt = ends[i + 1] if i + 1 < len(ends) else float("inf")
            play, audible = first("play", end, nxt), first("audible", end, nxt)
            if recording:
                at_sink = next((t for t in heard if end / 1e9 - 0.2 < t < nxt / 1e9), None)
                audible = int(at_sink * 1e9) if at_sink is not None else None
            built, shown = first("dialog_begin", end, nxt), first("shown", end, nxt)
            dialog_ms.append((dialogs[i] - end) / 1e6)
            audio_ms.append((audible - end) / 1e6 if audible else None)
            play_ms.append((play - end) / 1e6 if play else None)
            if built and shown:
                parts_ms.append(((built - end) / 1e6, (shown - built) / 1e6, (dialogs[i] - shown) / 1e6))
        key = f"server-{driver}" if server else "reminder"
        log("  dialog: " + " ".join(f"{v:.1f}" for v in dialog_ms) + " ms")
        log("  clip:   " + " ".join(f"{v:.0f}" if v is not None else "-" for v in audio_ms) + " ms")
        log("  play called: " + " ".join(f"{v:.1f}" if v is not None else "-" for v in play_ms) + " ms")
        log("  dialog in parts (to construction / construction and show() / show() to mapped): " +
            " ".join(f"{a:.1f}/{b:.1f}/{c:.1f}" for a, b, c in parts_ms) + " ms")
        if parts_ms:
            self.results[("dialog_parts", key)] = tuple(median([p[j] for p in parts_ms]) for j in range(3))
        self.results[("dialog_ms", key)] = median(dialog_ms)
        self.results[("dialog_max_ms", key)] = max(dialog_ms) if dialog_ms else None
        self.results[("dialog_first_ms", key)] = dialog_ms[0] if dialog_ms else None
        self.results[("audio_ms", key)] = median(audio_ms)
        self.results[("audio_max_ms", key)] = max((v for v in audio_ms if v is not None), default=None)
        self.results[("play_ms", key)] = median(play_ms)

    # 6. the same with a real sound server: idle wake-ups of the program and the server, alert delays
    # to the sink
    def with_sound_server(self, alerts=True, presses=True):
        server = SoundServer(self.desktop)
        try:
            if alerts:
                self.server_wakeups(server)
                for driver in ("pulseaudio", "pipewire"):
                    self.alert_latency(server, driver)
            if presses:
                self.test_presses(server)
        finally:
            server.stop()

    # 7. a press of 测试提醒 to the first sound at the sink, through SDL's own pick of driver
    HOLDS_MS = (0, 100)  # a click as quick as xdotool's, and one held as long as a person's

    def button_offset(self, name):
        """Where a button's centre is in the main window: read once from the accessible tree of a
        start of its own (the measured starts run without accessibility, which costs on each event)."""
        la = self.launch("reminder", env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        try:
            la.wait_map(MAIN_TITLE)
            x, y, w, h = wait_until(lambda: find_nodes(accessible_tree(self.desktop, la.pid), "push button", name),
                                    20, interval=0.3, what=f"the button {name}")[0]["box"]
            wx, wy = self.window_origin()
            return x + w // 2 - wx, y + h // 2 - wy
        finally:
            la.stop()
            time.sleep(SETTLE_S)

    def window_origin(self):
        g = self.desktop.geometry(self.desktop.windows(MAIN_TITLE)[0])
        return g["x"], g["y"]

    def test_presses(self, server):
        count = self.args.presses
        log(f"Test presses with PipeWire, SDL's own pick of driver: {count} presses per click length "
            f"({', '.join(f'{h} ms' for h in self.HOLDS_MS)}), each from a suspended sink")
        dx, dy = self.button_offset("测试提醒")
        la = self.launch("reminder", env={"SDL_AUDIODRIVER": None})
        recording = server.record()
        presses = []  # (hold, time of the press)
        try:
            la.wait_map(MAIN_TITLE)
            wx, wy = self.window_origin()
            for hold in self.HOLDS_MS:
                for _ in range(count):
                    # As a Test from a program that waits: nothing open, the sink asleep.
                    wait_until(lambda: not server.streams() and server.sink_state() == "SUSPENDED", 30,
                               what="the sink suspended")
                    # Not --sync: it waits for a move, which never comes when the pointer is there already.
                    self.desktop.run(["xdotool", "mousemove", str(wx + dx), str(wy + dy)])
                    time.sleep(0.3)
                    # Taken before xdotool starts: the figures include its start (a few ms).
                    t = time.monotonic()
                    if hold:
                        self.desktop.run(["xdotool", "mousedown", "1", "sleep", str(hold / 1000), "mouseup", "1"])
                    else:
                        self.desktop.run(["xdotool", "click", "1"])
                    presses.append((hold, t))
                    _, dialog, _ = la.wait_map(DIALOG_TITLE, count=len(presses), timeout=15)
                    time.sleep(0.5)
                    self.answer(dialog)
            time.sleep(2.5)  # the last clip
        finally:
            la.stop()
            recording.stop()
        mono, time_of = recording.samples()
        heard = [clip[0] for clip in clips(mono, recording.rate, time_of)]
        dialogs = [m[0] / 1e9 for m in la.maps if m[2] == DIALOG_TITLE]
        for hold in self.HOLDS_MS:
            sound_ms, dialog_ms = [], []
            for i, (h, t) in enumerate(presses):
                if h != hold:
                    continue
                at_sink = next((s for s in heard if t - 0.05 < s < t + 2), None)
                sound_ms.append((at_sink - t) * 1000 if at_sink is not None else None)
                dialog_ms.append((dialogs[i] - t) * 1000 if i < len(dialogs) else None)
            log(f"  held {hold} ms: to sound at the sink " + " ".join(f"{v:.0f}" if v is not None else "-" for v in sound_ms)
                + " ms; to the question mapped " + " ".join(f"{v:.0f}" if v is not None else "-" for v in dialog_ms) + " ms")
            heard_ms = [v for v in sound_ms if v is not None]
            self.results[("press_ms", hold)] = median(heard_ms)
            self.results[("press_max_ms", hold)] = max(heard_ms) if len(heard_ms) == len(sound_ms) else None
            self.results[("press_dialog_ms", hold)] = median(dialog_ms)

    def server_wakeups(self, server):
        window = self.args.window
        log(f"wake-ups with PipeWire running: {self.args.rounds} rounds of {window:.0f} s per SDL driver")
        for driver in ("pulseaudio", "pipewire"):
            own, srv, states = [], [], []
            for r in range(self.args.rounds):
                la = self.launch("reminder", env={"SDL_AUDIODRIVER": driver})
                try:
                    _, wid, _ = la.wait_map(MAIN_TITLE)
                    threads = len(os.listdir(f"/proc/{la.pid}/task"))
                    start_by_keyboard(self.desktop, wid, 60)
                    wait_until(lambda: len(os.listdir(f"/proc/{la.pid}/task")) > threads, 5, what="the worker thread")
                    time.sleep(2)
                    pids = server.pids
                    before = ({p: thread_stats(p) for p in [la.pid] + pids}, time.monotonic())
                    time.sleep(window)
                    seconds = time.monotonic() - before[1]
                    own.append(wakeups(before[0][la.pid], thread_stats(la.pid), seconds)[2])
                    srv.append(sum(wakeups(before[0][p], thread_stats(p), seconds)[2] for p in pids))
                    states.append(server.sink_state())
                    log(f"  round {r + 1} {driver}: program {own[-1]:.2f}/s, pipewire + wireplumber + "
                        f"pipewire-pulse {srv[-1]:.2f}/s, sink {states[-1]}, streams {len(server.streams())}")
                finally:
                    la.stop()
            self.results[("wake_server_program", driver)] = median(own)
            self.results[("wake_server_server", driver)] = median(srv)
            self.results[("sink_state", driver)] = "/".join(sorted(set(states)))

    # 5. save_config
    def save_config(self):
        log("save_config")
        where = os.path.join(self.build, "save-config-tmp")  # on the disk the program lives on
        shutil.rmtree(where, ignore_errors=True)
        os.makedirs(where)
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "FAKETIME")}
        env["SDL_AUDIODRIVER"] = "dummy"
        out = subprocess.run([os.path.join(self.bench_bin, "save_config_bench"), where, str(self.args.save_runs)],
                             env=env, capture_output=True, text=True, timeout=600, check=True).stdout
        shutil.rmtree(where, ignore_errors=True)
        for line in out.splitlines():
            if line.startswith("save_config "):
                _, name, size, med, low, dump = line.split()
                self.results[("save", name)] = (int(size), float(med), float(low), float(dump))
                log(f"  {name}: {int(size)} bytes, median {float(med):.0f} us (min {float(low):.0f}), "
                    f"serialising alone {float(dump):.1f} us")

    def buffer_sizes(self):
        sizes = [str(s) for s in self.args.buffer_sizes]
        log(f"audio buffer sizes: {' '.join(sizes)}")
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "FAKETIME")}
        env["SDL_AUDIODRIVER"] = "dummy"
        out = subprocess.run([os.path.join(self.bench_bin, "audio_probe"), os.path.join(self.bin, "ready_go.mp3"),
                              "5", "9", *sizes], env=env, capture_output=True, text=True, timeout=600,
                             check=True).stdout
        self.buffers = [line.split()[1:] for line in out.splitlines() if line.startswith("buffer ")]

    # --- the table -------------------------------------------------------------------------------

    def print_table(self):
        r = self.results

        def fmt(v, digits):
            return "n/a" if v is None else f"{v:.{digits}f}"

        def ratio(a, b):
            if a is None or b is None:
                return "n/a"
            if b == 0:
                return "-" if a == 0 else "inf"
            return f"{a / b:.2f}"

        rows = []

        def row(name, key, digits, target="", met=None):
            a, b, c = (r.get((key, p)) for p in PROGRAMS)
            verdict = "" if met is None else ("yes" if met else "NO")
            rows.append((name, fmt(a, digits), fmt(b, digits), fmt(c, digits), ratio(a, b), ratio(a, c), target, verdict))

        def single(name, value, target="", met=None):
            verdict = "" if met is None else ("yes" if met else "NO")
            rows.append((name, value, "n/a", "n/a", "n/a", "n/a", target, verdict))

        def within(key, factor):
            a, b = r.get((key, "reminder")), r.get((key, "floor"))
            return None if a is None or b is None else a <= factor * b

        def at_most(key, limit):
            a = r.get((key, "reminder"))
            return None if a is None else a <= limit

        row("1. start to window mapped (ms)", "window_ms", 1, "<= 1.10 x floor", within("window_ms", 1.10))
        row("2. VmRSS 10 s after start (MiB)", "rss", 1, "<= 1.10 x floor", within("rss", 1.10))
        row("3. wake-ups/s, own threads", "wake_own", 2, "<= 0.2/s", at_most("wake_own", 0.2))
        row("3. wake-ups/s, SDL audio thread", "wake_sdl", 2, "")
        row("3. wake-ups/s, all threads", "wake_all", 2, "<= 3/s", at_most("wake_all", 3))
        row(f"3. CPU s over {self.args.window:.0f} s", "cpu", 4, "")
        row("   wake-ups/s, no audio device (SDL's own pick)", "wake_nodev", 2, "(for reference)")
        single("4. dummy driver: interval end to dialog mapped (ms)", fmt(r.get(("dialog_ms", "reminder")), 1), "<= 50 ms",
               at_most("dialog_ms", 50))
        single("4. dummy driver: interval end to clip leaving the mixer (ms)", fmt(r.get(("audio_ms", "reminder")), 0), "<= 500 ms",
               at_most("audio_ms", 500))
        for driver in ("pulseaudio", "pipewire"):
            prog, srv = r.get(("wake_server_program", driver)), r.get(("wake_server_server", driver))
            if prog is None:
                continue
            single(f"3. PipeWire, SDL {driver}: wake-ups/s while waiting, program", fmt(prog, 2), "<= 0.2/s",
                   prog <= 0.2)
            single(f"3. PipeWire, SDL {driver}: wake-ups/s while waiting, server processes", fmt(srv, 2),
                   f"sink {r.get(('sink_state', driver))}")
        for driver in ("pulseaudio", "pipewire"):
            key = f"server-{driver}"
            if r.get(("audio_ms", key)) is None:
                continue
            single(f"4. PipeWire, SDL {driver}: interval end to dialog mapped (ms)", fmt(r.get(("dialog_ms", key)), 1),
                   "<= 50 ms", r[("dialog_ms", key)] <= 50)
            single(f"4. PipeWire, SDL {driver}: interval end to sound at the sink, median (ms)",
                   fmt(r[("audio_ms", key)], 0), "<= 100 ms", r[("audio_ms", key)] <= 100)
            single(f"4. PipeWire, SDL {driver}: interval end to sound at the sink, max (ms)",
                   fmt(r.get(("audio_max_ms", key)), 0), "<= 250 ms",
                   r.get(("audio_max_ms", key)) is not None and r[("audio_max_ms", key)] <= 250)
        for hold in self.HOLDS_MS:
            if r.get(("press_ms", hold)) is None:
                continue
            what = "quick click" if hold == 0 else f"click held {hold} ms"
            med, top = r[("press_ms", hold)], r.get(("press_max_ms", hold))
            met = hold == 0 or None  # the target is for the quick click; a held one adds its hold
            single(f"7. PipeWire, SDL's own driver: press of Test to sound at the sink, {what}, median (ms)",
                   fmt(med, 0), "<= 120 ms" if met else "", med <= 120 if met else None)
            single(f"7. PipeWire, SDL's own driver: press of Test to sound at the sink, {what}, max (ms)",
                   fmt(top, 0), "<= 250 ms" if met else "", (top is not None and top <= 250) if met else None)
            single(f"7. PipeWire, SDL's own driver: press of Test to the question mapped, {what}, median (ms)",
                   fmt(r.get(("press_dialog_ms", hold)), 0), "")
        for name, label in (("default", "default settings"), ("1MB", "1 MB settings")):
            s = r.get(("save", name))
            value = "n/a" if s is None else (f"{s[1]:.0f} us" if s[1] < 10000 else f"{s[1] / 1000:.1f} ms")
            single(f"5. save_config, {label}", value, "")

        header = ("figure", "reminder", "floor", "bare", "reminder/floor", "reminder/bare", "target", "met")
        widths = [max(len(x[i]) for x in rows + [header]) for i in range(len(header))]
        line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
        print(line(header))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for x in rows:
            print(line(x))

        print()
        print(f"Medians: {self.args.runs} starts of each program; {self.args.rounds} rounds of RSS and wake-ups "
              f"({self.args.window:.0f} s, an hour-long schedule running in the reminder, SDL's dummy output "
              f"open in reminder and floor); {self.args.alerts} alerts; {self.args.save_runs} saves.")
        paired = r.get(("window_paired", "reminder"))
        if paired:
            mins = [r.get(("window_min_ms", p)) for p in PROGRAMS]
            print(f"Start to window: reminder/floor start by start (same round) {paired[0]:.2f}, quartiles "
                  f"{paired[1]:.2f}-{paired[2]:.2f}; fastest starts {mins[0]:.0f} / {mins[1]:.0f} / {mins[2]:.0f} ms "
                  f"(reminder/floor {mins[0] / mins[1]:.2f}).")
        if r.get(("dialog_ms", "reminder")) is not None:
            print(f"Alerts: dialog first {r[('dialog_first_ms', 'reminder')]:.1f} ms, max "
                  f"{r[('dialog_max_ms', 'reminder')]:.1f} ms; clip max {fmt(r.get(('audio_max_ms', 'reminder')), 0)} ms; "
                  f"Mix_PlayMusic called {fmt(r.get(('play_ms', 'reminder')), 1)} ms after the interval's end "
                  f"(the rest is the wait for the next audio buffer).")
            parts = r.get(("dialog_parts", "reminder"))
            if parts:
                print(f"Dialog, medians: {parts[0]:.1f} ms from the interval's end to the QMessageBox's construction "
                      f"(the clip's load and start, the post, the UI thread waking), {parts[1]:.1f} ms constructing "
                      f"and showing it, {parts[2]:.1f} ms from show() to mapped (X server and window manager).")
        for name in ("default", "1MB"):
            s = r.get(("save", name))
            if s:
                print(f"save_config {name}: {s[0]} bytes, median {s[1]:.0f} us, min {s[2]:.0f} us, "
                      f"serialising alone {s[3]:.1f} us; the rest is QSaveFile's write, fdatasync and rename.")
        if getattr(self, "profile", None):
            print()
            print("Start-up steps (ms, medians of runs with the probe preloaded; a step's end is the first call "
                  "of the library function that the next step begins with):")
            print()
            print("| start-up step | reminder | floor | bare |")
            print("|---|---|---|---|")
            for name, _, _ in self.STEPS:
                cells = [fmt(median(self.profile[p][name]), 1) for p in PROGRAMS]
                print(f"| {name} | " + " | ".join(cells) + " |")
        if getattr(self, "buffers", None):
            print()
            print("| SDL buffer (frames) | buffer (ms) | SDL thread wake-ups/s | clip start, median (ms) | min | max |")
            print("|---|---|---|---|---|---|")
            for frames, ms, wakes, med, low, high in self.buffers:
                print(f"| {frames} | {ms} | {wakes} | {med} | {low} | {high} |")


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])
    return f"{os.cpu_count()} CPUs ({model}), {mem_kb / 1024 / 1024:.1f} GiB RAM"


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="the bench build directory")
    ap.add_argument("--runs", type=int, default=15, help="starts of each program for the time to window")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of RSS and wake-ups")
    ap.add_argument("--window", type=float, default=30.0, help="seconds over which wake-ups are counted")
    ap.add_argument("--alerts", type=int, default=11, help="alerts for the alert latency")
    ap.add_argument("--presses", type=int, default=10, help="presses of 测试提醒 per click length")
    ap.add_argument("--only", nargs="+", choices=STEP_NAMES,
                    help="measure only these: window (start-up), wakeups (RSS and wake-ups), alerts (dummy "
                         "driver), server (wake-ups and alerts with PipeWire), press (Test presses with "
                         "PipeWire), save (save_config)")
    ap.add_argument("--save-runs", type=int, default=51, help="runs of each save_config case")
    ap.add_argument("--no-server", action="store_true", help="leave out the figures with a real sound server")
    ap.add_argument("--buffers", action="store_true",
                    help="also measure SDL's wake-ups and the clip's start delay for several buffer sizes (~1 min)")
    ap.add_argument("--buffer-sizes", type=int, nargs="+", default=[2048, 4096, 8192, 16384, 32768])
    args = ap.parse_args()

    bench = Bench(args)
    started = time.monotonic()
    load_before = load()
    try:
        bench.run()
    finally:
        shutil.rmtree(bench.tmp, ignore_errors=True)
    print()
    print(f"Machine: {machine()}; load average {load_before} before, {load()} after; "
          f"{time.monotonic() - started:.0f} s.")
    print()
    bench.print_table()


if __name__ == "__main__":
    main()
