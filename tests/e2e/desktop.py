"""A real X desktop for end-to-end tests: Xvfb, a session bus, openbox and (optionally) trayer.

Everything started here carries the desktop's private XDG_RUNTIME_DIR in its environment, and
stop() ends every process that does, so nothing is left running, also when a test fails.
"""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN_DIR = os.environ.get("REMINDER_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
LIBFAKETIME = os.environ.get("LIBFAKETIME", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")
PYTHON = "/usr/bin/python3"  # Debian's, which has pyatspi
TMP_PREFIX = "reminder-e2e-"
SCREENSHOTS = os.environ.get("REMINDER_SCREENSHOTS")  # a directory to keep screenshots in


# How long a question or error box ignores keys after it appears (key_guard::delay in the program).
KEY_DELAY = 0.75


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def end_processes(procs, timeout):
    """Terminates procs, the last first, and waits for each; kills what does not end in time."""
    for proc in reversed(procs):
        proc.terminate()
    for proc in procs:
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def context_switches(pid):
    """Context switches of every thread of a process so far."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                total += sum(int(line.split()[1]) for line in f
                             if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
        except OSError:
            pass
    return total


def processes_running(exe, marker):
    """Ids of the processes that run the file exe and have marker ("NAME=value") in their
    environment. A Windows program runs in Wine's loader, which names it in argv[0], as Linux or as
    Windows sees the path."""
    names = {exe.encode(), WinePrefix.windows_path(exe).encode()}
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") != exe:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[0] not in names:
                        continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


class Desktop:
    """display: "openbox" (Xvfb with openbox), "x" (Xvfb alone, for another window manager) or None
    (no X display: a Wayland compositor comes later). The session bus is always there."""

    def __init__(self, tray_host=True, sni_host=False, display="openbox"):
        self.tmp = tempfile.mkdtemp(prefix=TMP_PREFIX)
        runtime = os.path.join(self.tmp, "run")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ)
        for var in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_PRELOAD", "FAKETIME"):
            self.env.pop(var, None)
        self.env.update(XDG_RUNTIME_DIR=runtime, HOME=os.path.join(self.tmp, "home"), LANG="C.UTF-8")
        os.mkdir(self.env["HOME"])
        try:
            self._start(tray_host, display)
            if sni_host:
                self.start_sni_watcher()
        except BaseException:
            self.stop()
            raise

    def _start(self, tray_host, display):
        if display:
            read_end, write_end = os.pipe()
            subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                             pass_fds=[write_end], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as f:
                self.env["DISPLAY"] = ":" + f.readline().strip()
        else:
            self.env.pop("DISPLAY", None)
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1"], env=self.env,
                             capture_output=True, text=True, check=True).stdout
        self.env["DBUS_SESSION_BUS_ADDRESS"] = out.splitlines()[0]
        if display != "openbox":
            return
        self.spawn(["openbox"])
        # Slow to start on a loaded machine (over 10 s seen with two cores busy).
        wait_until(lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
                   timeout=30, what="openbox")
        if tray_host:
            self.start_tray_host()

    def start_tray_host(self):
        # trayer now and then fails to come up on a display that was just created; a second try works.
        for attempt in range(3):
            trayer = self.spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                 "--width", "100", "--heighttype", "pixel", "--height", "28", "--SetDockType", "true"])
            try:
                wait_until(self.tray_panel, timeout=5, what="trayer")
                return trayer
            except AssertionError:
                trayer.kill()
                trayer.wait()
                if attempt == 2:
                    raise

    def start_sni_watcher(self):
        """The tests' own StatusNotifierWatcher and host (sni.py) on the session bus; returns a Host
        that reads and drives the registered items."""
        import sni
        watcher = self.spawn([PYTHON, os.path.join(HERE, "sni.py")], stdout=subprocess.PIPE, stderr=None, text=True)
        if watcher.stdout.readline().strip() != "ready":
            raise AssertionError("the StatusNotifierWatcher did not start")
        watcher.stdout.close()
        self.sni = sni.Host(self.env["DBUS_SESSION_BUS_ADDRESS"])
        return self.sni

    def start_weston(self, backend="headless"):
        """A Wayland compositor of this desktop (weston 10): "headless", or "x11", a window on the X
        display, through which the desktop's pointer and keyboard reach Wayland clients."""
        return Weston(self, backend)

    def spawn(self, argv, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        return subprocess.Popen(argv, env=kw.pop("env", self.env), **kw)

    def run(self, argv, check=True):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"{argv} failed with status {done.returncode}: {done.stderr.strip()}")
        return done.stdout

    def processes(self, exe):
        """Ids of this desktop's processes that run the file exe, however they were started."""
        return processes_running(exe, "XDG_RUNTIME_DIR=" + self.env["XDG_RUNTIME_DIR"])

    def stop(self):
        if getattr(self, "sni", None):
            self.sni.close()
        marker = ("XDG_RUNTIME_DIR=" + os.path.join(self.tmp, "run")).encode()
        # TERM first, so that Xvfb removes its lock and socket; then KILL what is left.
        for sig in (signal.SIGTERM, signal.SIGKILL, signal.SIGKILL):
            for pid in os.listdir("/proc"):
                if not pid.isdigit() or int(pid) == os.getpid():
                    continue
                try:
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        if marker in f.read().split(b"\0"):
                            os.kill(int(pid), sig)
                except OSError:
                    pass
            time.sleep(0.2)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- what a person sees -------------------------------------------------------------------

    def windows(self, title, pid=None):
        """Ids of the visible windows with exactly this title (of that process only, with pid)."""
        of_pid = ["--all", "--pid", str(pid)] if pid else []
        out = self.run(["xdotool", "search", "--onlyvisible", *of_pid, "--name", "^" + re.escape(title) + "$"],
                       check=False)
        return [int(w) for w in out.split()]

    def window(self, title, timeout=20.0, pid=None):
        return wait_until(lambda: (self.windows(title, pid) or [None])[0], timeout, what=f"window '{title}'")

    def geometry(self, wid):
        # xwininfo also reads the windows around this one, and fails when one of those goes away
        # meanwhile (a menu, another program's window): asked again, it answers.
        for _ in range(5):
            done = subprocess.run(["xwininfo", "-id", str(wid)], env=self.env, capture_output=True, text=True)
            if done.returncode == 0:
                break
            time.sleep(0.1)
        out = self.run(["xwininfo", "-id", str(wid)]) if done.returncode else done.stdout
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
        return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"),
                "width": get("Width"), "height": get("Height"), "mapped": "IsViewable" in out}

    def screenshot(self, wid, name=None):
        """The window's pixels as (width, height, bytes of RGB); kept as PNG when asked to."""
        png = os.path.join(self.tmp, f"shot-{wid}.png")
        self.run(["import", "-window", str(wid), png])
        if name and SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            shutil.copy(png, os.path.join(SCREENSHOTS, name))
        size = self.run(["identify", "-format", "%w %h", png]).split()
        rgb = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        return int(size[0]), int(size[1]), rgb

    def tray_panel(self):
        """trayer's panel window, where icons dock; None without a tray host."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--class", "trayer"], check=False).split()
        for wid in out:
            if self.geometry(int(wid))["height"] == 28:
                return int(wid)
        return None

    def docked_icons(self):
        """Docked tray icons as (x, y, width, height) on the screen."""
        panel = self.tray_panel()
        if panel is None:
            return []
        icons = []
        for line in self.run(["xwininfo", "-tree", "-id", str(panel)]).splitlines():
            m = re.match(r'\s+0x[0-9a-f]+ "reminder": \("reminder" "reminder"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
            if m:
                w, h, x, y = map(int, m.groups())
                icons.append((x, y, w, h))
        return icons

    # --- what a person does -------------------------------------------------------------------

    def click(self, x, y, button=1):
        # "mousemove --sync" waits for the pointer to move, which it never does when it is there already.
        where = dict(kv.split("=") for kv in self.run(["xdotool", "getmouselocation", "--shell"]).split())
        if (int(where["X"]), int(where["Y"])) != (x, y):
            self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        self.run(["xdotool", "click", str(button)])

    def open_tray_menu(self):
        """Right-clicks the one docked icon and returns the menu's items, read as the keyboard walks
        them once round (menus are not in the accessible tree; their items announce focus)."""
        [(x, y, w, h)] = self.docked_icons()
        listener = FocusAnnouncements(self)
        try:
            self.click(x + w // 2, y + h // 2, button=3)
            items = []
            while True:
                self.key("Down")
                role, name = listener.next()
                while role != "menu item":  # a window of the program took the focus meanwhile
                    role, name = listener.next()
                if items and name == items[0]:
                    self.key("Up")  # back to the last item, as before this walk
                    listener.next()
                    return items
                items.append(name)
                if len(items) > 10:
                    raise AssertionError(f"menu never wraps round: {items}")
        finally:
            listener.close()

    def choose_in_tray_menu(self, item):
        """Opens the tray menu and chooses an item with the keyboard."""
        items = self.open_tray_menu()
        # The walk leaves the last item focused; go to the chosen one from the top.
        self.key("Down", *(["Down"] * items.index(item)), "Return")
        return items

    def key(self, *keys):
        self.run(["xdotool", "key", "--delay", "30", *keys])

    def type_text(self, text):
        # xdotool drops or reorders characters that have no key in the keymap (full-width digits,
        # the ideographic space), so each one is given a free key of its own first, as an input
        # method's commit would arrive.
        for ch in text:
            if ch.isascii() and ch.isprintable():
                self.run(["xdotool", "type", "--delay", "30", ch])
            else:
                self.type_unicode(ch)

    def type_unicode(self, ch):
        keysym = f"0x{0x1000000 + ord(ch):08x}"
        keycode = self._spare_keycode()
        self.run(["xmodmap", "-e", f"keycode {keycode} = {keysym} {keysym}"])
        time.sleep(0.05)
        self.run(["xdotool", "key", str(keycode)])
        time.sleep(0.05)

    def _spare_keycode(self):
        if not hasattr(self, "_keycode"):
            table = self.run(["xmodmap", "-pke"])
            free = [int(m.group(1)) for m in re.finditer(r"keycode\s+(\d+) =\s*$", table, re.M)]
            self._keycode = free[-1]
        return self._keycode


class Weston:
    """weston with the pixman renderer and its debug protocol (screenshots, the scene graph);
    ended with the desktop that started it."""
    WIDTH, HEIGHT = 800, 600

    def __init__(self, desktop, backend):
        self.desktop = desktop
        self.name = f"wayland-{backend}"
        self.env = dict(desktop.env, WAYLAND_DISPLAY=self.name)
        self.proc = desktop.spawn(["weston", f"--backend={backend}-backend.so", "--use-pixman", "--debug", f"--socket={self.name}",
                       f"--width={self.WIDTH}", f"--height={self.HEIGHT}", "--idle-time=0"], env=self.env)
        # Ready when its shell has put up the background.
        wait_until(lambda: "background for output" in self.scene(), timeout=20, what="weston's desktop shell")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)

    def client_env(self):
        """What a program on a Wayland session sees: the compositor and no X display."""
        return {"WAYLAND_DISPLAY": self.name, "XDG_SESSION_TYPE": "wayland", "DISPLAY": None}

    def scene(self):
        """weston's own account of what it shows (its scene-graph debug stream)."""
        try:
            return subprocess.run(["weston-debug", "scene-graph"], env=self.env, capture_output=True, text=True,
                                  timeout=10).stdout
        except subprocess.TimeoutExpired:
            return ""

    def windows(self):
        """Top-level windows on the screen: title, app id, and the boxes of the whole window and of
        its opaque content, as (x, y, width, height)."""
        found = []
        for m in re.finditer(r"top-level window '(.*)' of (\S*), 0x[0-9a-f]+\):\n\s+position: \((-?\d+), (-?\d+)\) -> "
                             r"\((-?\d+), (-?\d+)\)\n(?:\s+\[opaque: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)\])?",
                             self.scene()):
            title, app_id = m.group(1), m.group(2)
            x1, y1, x2, y2 = map(int, m.group(3, 4, 5, 6))
            opaque = None
            if m.group(7):
                ox1, oy1, ox2, oy2 = map(int, m.group(7, 8, 9, 10))
                opaque = (ox1, oy1, ox2 - ox1, oy2 - oy1)
            found.append({"title": title, "app_id": app_id, "box": (x1, y1, x2 - x1, y2 - y1), "opaque": opaque})
        return found

    def window(self, title):
        return next((w for w in self.windows() if w["title"] == title), None)

    def screenshot(self, name=None):
        """The whole output as a PNG file (weston-screenshooter), without its alpha channel."""
        folder = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="wayland-shot-")
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.env, check=True, timeout=30)
        [shot] = os.listdir(folder)
        png = os.path.join(folder, "screen.png")
        subprocess.run(["convert", os.path.join(folder, shot), "-alpha", "off", png], check=True)
        if name and SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            shutil.copy(png, os.path.join(SCREENSHOTS, name))
        return png

    def click(self, x, y):
        """A click at (x, y) of the x11 backend's output."""
        [wid] = [line.split()[0] for line in self.desktop.run(["wmctrl", "-l"]).splitlines() if "Weston Compositor" in line]
        g = self.desktop.geometry(int(wid, 16))
        self.desktop.click(g["x"] + x, g["y"] + y)


class WinePrefix:
    """A private Wine prefix whose programs show on the desktop. Its processes carry the desktop's
    environment, so Desktop.stop() would end them too; stop() ends them first, the Wine way."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.path = os.path.join(desktop.tmp, "wine")
        # No Mono or Gecko prompts; no debug chatter.
        self.env = dict(desktop.env, WINEPREFIX=self.path, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600, check=True)
        # The prefix is ready when its first-start processes are done.
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=600, check=True)
        user = os.listdir(os.path.join(self.path, "drive_c", "users"))
        self.user_dir = os.path.join(self.path, "drive_c", "users", next(u for u in user if u != "Public"))

    @staticmethod
    def windows_path(path):
        """A Linux path as Windows programs in the prefix see it."""
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def run(self, argv, **kw):
        return subprocess.run(["wine", *argv], env=kw.pop("env", self.env), capture_output=True, **kw)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)


class SoundServer:
    """A real sound server for a desktop: PipeWire, wireplumber and pipewire-pulse in the desktop's
    runtime directory and session bus, with a null sink as the default output. A program started
    on the desktop finds it as it would on a user's desktop; the sink's monitor is what it played."""
    SINK = "reminder_sink"
    RATE = 44100  # what the monitor is recorded at: 16-bit stereo

    def __init__(self, desktop):
        self.desktop = desktop
        self.procs = []
        try:
            self.start()
        except BaseException:
            self.stop()
            raise

    def start(self):
        # wireplumber and pipewire-pulse give up when pipewire does not answer yet: start them once
        # its socket is there.
        self.procs.append(self.desktop.spawn(["pipewire"]))
        socket = os.path.join(self.desktop.env["XDG_RUNTIME_DIR"], "pipewire-0")
        wait_until(lambda: os.path.exists(socket), timeout=20, interval=0.05, what="pipewire's socket")
        for argv in (["wireplumber"], ["pipewire-pulse"]):
            self.procs.append(self.desktop.spawn(argv))
        wait_until(lambda: self.pactl("info", check=False) is not None, timeout=20, interval=0.2,
                   what="pipewire-pulse")
        # wireplumber may still be setting up the graph: load the sink once it answers. The sink
        # appears a moment after load-module returns, and setting the default needs wireplumber's
        # metadata, which may come later still (under load it has come seconds later).
        self.pactl("load-module", "module-null-sink", f"sink_name={self.SINK}")
        wait_until(lambda: self.sink_state() is not None, what="the null sink")

        def made_default():
            self.pactl("set-default-sink", self.SINK, check=False)
            return (self.pactl("get-default-sink", check=False) or "").strip() == self.SINK
        wait_until(made_default, timeout=20, interval=0.2, what="the null sink as the default")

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
        import array
        self._array = array.array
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
        wait_until(lambda: self._linked(server), what="the recording linked to the sink's monitor")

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
        pcm = self._array("h", raw[:len(raw) // 4 * 4])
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


class DesktopTest(unittest.TestCase):
    """A test case with one desktop for all its tests, stopped after the last of them."""
    tray_host = True
    sni_host = False  # the tests' own StatusNotifierWatcher, started before any program

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(tray_host=cls.tray_host, sni_host=cls.sni_host)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def start_program(self, **kw):
        """Starts the built reminder and waits for its window: (program, window id)."""
        program = Program(self.desktop, **kw)
        self.addCleanup(program.stop)
        # Its own window: the one of a program just ended may linger for a moment on a busy X server.
        wid = self.desktop.window("定时提醒器", pid=program.proc.pid)
        program.wait_find("label", "状态: 未启动")
        return program, wid

    def close_window(self, wid):
        # The window manager's close request, as the title bar's close box sends it.
        self.desktop.run(["wmctrl", "-i", "-c", hex(wid)])

    def in_taskbar(self, wid):
        return any(int(line.split()[0], 16) == wid for line in self.desktop.run(["wmctrl", "-l"]).splitlines())

    def withdrawn(self, wid):
        """Hidden: neither on the screen nor in the task bar."""
        return not self.desktop.geometry(wid)["mapped"] and not self.in_taskbar(wid)

    def wm_state(self, wid):
        return self.desktop.run(["xprop", "-id", str(wid), "WM_STATE"], check=False)

    def in_front_with_focus(self, wid):
        return (self.desktop.geometry(wid)["mapped"]
                and self.desktop.run(["xdotool", "getactivewindow"], check=False).strip() == str(wid)
                and self.desktop.run(["xdotool", "getwindowfocus"], check=False).strip() == str(wid))


class FocusAnnouncements:
    """What a screen reader announces as the keyboard focus moves: (role, name) pairs, in order."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen([PYTHON, os.path.join(HERE, "atspi_events.py")], env=desktop.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.proc.stdout.readline()  # listening from here on
        self.heard = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            item = json.loads(line)
            self.heard.put((item["role"], item["name"]))

    def next(self, timeout=5.0):
        try:
            return self.heard.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("nothing was announced") from None

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def count_pixels(shot, predicate):
    _, _, rgb = shot
    return sum(1 for i in range(0, len(rgb), 3) if predicate(rgb[i], rgb[i + 1], rgb[i + 2]))


def is_red(r, g, b):
    return r > 180 and g < 90 and b < 90


def is_green(r, g, b):
    return g > 90 and r < 60 and b < 60


class Program:
    """The built reminder, run from a scratch copy of its directory and another working directory."""

    def __init__(self, desktop, app_dir=None, cwd=None, fast_time=False, env=None, argv=None):
        self.desktop = desktop
        self.app_dir = app_dir or self.copy_bin_dir(desktop)
        self.cwd = cwd or tempfile.mkdtemp(dir=desktop.tmp, prefix="cwd-")
        run_env = dict(desktop.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", SDL_AUDIODRIVER="disk",
                       SDL_DISKAUDIOFILE=os.path.join(desktop.tmp, "audio-out.raw"))
        if fast_time:
            # A minute passes in a second; the program has no idea. The disk driver would write
            # sixty times as much sound, so the output goes nowhere then.
            run_env.update(LD_PRELOAD=LIBFAKETIME, FAKETIME="+0 x60", SDL_AUDIODRIVER="dummy")
        for var, value in (env or {}).items():  # None: not set at all
            if value is None:
                run_env.pop(var, None)
            else:
                run_env[var] = value
        self.proc = subprocess.Popen(argv or [os.path.join(self.app_dir, "reminder")], cwd=self.cwd, env=run_env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self._reader = threading.Thread(target=self._read_stdout, daemon=True)
        self._reader.start()

    @staticmethod
    def copy_bin_dir(desktop, files=("reminder", "freedom.ico", "ready_go.mp3")):
        path = tempfile.mkdtemp(dir=desktop.tmp, prefix="app-")
        for name in files:
            shutil.copy2(os.path.join(BIN_DIR, name), path)
        return path

    def _read_stdout(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    @property
    def settings(self):
        return os.path.join(self.app_dir, "reminder_config.json")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()

    def alive(self):
        return self.proc.poll() is None

    def tree(self):
        out = subprocess.run([PYTHON, os.path.join(HERE, "atspi_tree.py"), str(self.proc.pid)], env=self.desktop.env,
                             capture_output=True, text=True, timeout=30)
        return json.loads(out.stdout or "[]")

    def press_unfocused(self, name):
        """Presses the button named so through the accessibility interface: the keyboard focus stays
        wherever it is."""
        subprocess.run([PYTHON, os.path.join(HERE, "atspi_tree.py"), str(self.proc.pid), "--press", name],
                       env=self.desktop.env, check=True, timeout=30)

    def find(self, role=None, name=None, showing=True):
        """Accessible objects, in tree order, matching role and name."""
        found = []

        def walk(n):
            if (role is None or n["role"] == role) and (name is None or n["name"] == name) and \
                    (not showing or n.get("showing")):
                found.append(n)
            for c in n.get("children", []):
                walk(c)

        for app in self.tree():
            walk(app)
        return found

    def wait_find(self, role=None, name=None, timeout=10.0):
        return wait_until(lambda: self.find(role, name), timeout, interval=0.2, what=f"{role} '{name}'")[0]

    def click_on(self, role, name, timeout=10.0):
        x, y, w, h = self.wait_find(role, name, timeout)["box"]
        self.desktop.click(x + w // 2, y + h // 2)

    def entry_text(self):
        return self.wait_find("text")["text"]

    def type_interval(self, text):
        """Replaces the entry's text as a person would: click, select all, delete, type."""
        self.click_on("text", "")
        self.desktop.key("ctrl+a", "BackSpace")
        self.desktop.type_text(text)
        wait_until(lambda: self.entry_text() == text, what=f"entry showing {text!r}")

    def start_schedule(self, minutes):
        self.type_interval(str(minutes))
        self.click_on("push button", "开始提醒")
        self.wait_find("label", "状态: 运行中")

    def status_text(self):
        labels = [n["name"] for n in self.find("label") if n["name"].startswith("状态")]
        return labels[0] if labels else None
