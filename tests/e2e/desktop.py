"""A real X desktop for end-to-end tests: Xvfb, a session bus, openbox (or marco) and (optionally)
trayer; and the test cases that run their tests on one (DesktopTest; PackageTest for the single-file
package).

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

from harness import HERE, PYTHON, SCREENSHOTS, TMP_PREFIX, processes_running, stopped_if_failing, wait_until
from program import PACKAGE, TITLE, PackagedProgram, Program
from weston import Weston
from x_requests import xlib


class Desktop:
    """display: "openbox" (Xvfb with openbox), "marco" (Xvfb with MATE's window manager), "x" (Xvfb
    alone, for another window manager) or None (no X display: a Wayland compositor comes later). The
    session bus is always there."""

    # What starts each window manager, as its desktop starts it.
    WINDOW_MANAGERS = {"openbox": ["openbox"], "marco": ["marco"]}

    def __init__(self, tray_host=True, sni_host=False, display="openbox"):
        self.tmp = tempfile.mkdtemp(prefix=TMP_PREFIX)
        runtime = os.path.join(self.tmp, "run")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ)
        # Nothing of the session this runs in: programs here choose their display, sound and
        # accessibility as on this desktop alone.
        for var in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_PRELOAD", "FAKETIME",
                    "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
            self.env.pop(var, None)
        self.env.update(XDG_RUNTIME_DIR=runtime, HOME=os.path.join(self.tmp, "home"), LANG="C.UTF-8")
        os.mkdir(self.env["HOME"])
        with stopped_if_failing(self):
            self._start(tray_host, display)
            if sni_host:
                self.start_sni_watcher()

    # Waits for a part to come up are for readiness alone: long enough for a machine busy with other
    # builds (openbox's first window took over 30 s there once). A part that died is started again
    # rather than waited for.
    READY_TIMEOUT = 120

    def _start(self, tray_host, display):
        if display:
            self._start_x_server()
        else:
            self.env.pop("DISPLAY", None)
        for attempt in range(3):
            done = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1"], env=self.env,
                                  capture_output=True, text=True)
            # With --fork it answers once the bus listens: the address printed is ready for use.
            if done.returncode == 0 and done.stdout.strip():
                break
            if attempt == 2:
                raise AssertionError(f"the session bus did not start: {done.stderr.strip()}")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = done.stdout.splitlines()[0]
        if display not in self.WINDOW_MANAGERS:
            return
        self._start_window_manager(self.WINDOW_MANAGERS[display])
        self._until_windows_are_managed()
        if tray_host:
            self.start_tray_host()

    def _start_x_server(self, size="1024x768"):
        for attempt in range(3):
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24", "-nolisten",
                                     "tcp"], pass_fds=[write_end], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            os.close(write_end)
            # Xvfb writes its display's number once it accepts clients; nothing, when it ended.
            with os.fdopen(read_end) as f:
                number = f.readline().strip()
            if number:
                self.env["DISPLAY"] = ":" + number
                return
            xvfb.wait()
        raise AssertionError("Xvfb did not start")

    def _start_window_manager(self, argv):
        manager = self.spawn(argv)
        deadline = time.monotonic() + self.READY_TIMEOUT
        while "window id" not in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False):
            if time.monotonic() > deadline:
                raise AssertionError(f"{argv[0]} put up no check window within {self.READY_TIMEOUT} s")
            if manager.poll() is not None:
                manager = self.spawn(argv)
            time.sleep(0.1)

    def _until_windows_are_managed(self):
        """openbox, just started, may leave a new window unmanaged until some other event reaches it
        (15 s and more seen on a loaded machine); once it has managed one, it manages the next at once.
        So a first window is shown here and, until openbox lists it, nudged by a change on the root."""
        probe = self.spawn(["xmessage", "-title", "window-manager-probe", "probe"])
        deadline = time.monotonic() + self.READY_TIMEOUT
        try:
            nudge = 0
            while "window-manager-probe" not in self.run(["wmctrl", "-l"], check=False):
                if time.monotonic() > deadline:
                    raise AssertionError(f"the window manager managed no window within {self.READY_TIMEOUT} s")
                if probe.poll() is not None:
                    probe = self.spawn(["xmessage", "-title", "window-manager-probe", "probe"])
                nudge += 1
                if nudge % 4 == 0:
                    self.run(["xprop", "-root", "-f", "_REMINDER_TEST_NUDGE", "32c", "-set", "_REMINDER_TEST_NUDGE",
                              str(nudge)], check=False)
                time.sleep(0.25)
        finally:
            probe.kill()
            probe.wait()

    def start_tray_host(self):
        # trayer now and then fails to come up on a display that was just created; a second try works.
        # One that is still running gets 20 s (a loaded machine's start), one that ended is started
        # again at once.
        for attempt in range(4):
            trayer = self.spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                 "--width", "100", "--heighttype", "pixel", "--height", "28", "--SetDockType", "true"])
            try:
                wait_until(lambda: self.tray_panel() or trayer.poll() is not None, timeout=20, what="trayer")
            except AssertionError:
                pass
            if trayer.poll() is None and self.tray_panel():
                return trayer
            trayer.kill()
            trayer.wait()
        raise AssertionError("trayer put up no panel in four tries")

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

    def xembed_tray(self):
        """Whether an XEmbed tray owns the screen's tray selection (trayer, Cinnamon's, Plasma's
        xembedsniproxy)."""
        x = xlib()
        display = x.XOpenDisplay(self.env["DISPLAY"].encode())
        try:
            return x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
        finally:
            x.XCloseDisplay(display)

    def stop(self):
        # The connections a desktop's own code keeps to its session bus: its StatusNotifier host, its bus.
        for connection in ("sni", "bus"):
            if getattr(self, connection, None):
                getattr(self, connection).close()
                setattr(self, connection, None)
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
        return self.search("--onlyvisible", *of_pid, "--name", "^" + re.escape(title) + "$")

    def search(self, *criteria):
        """Ids of the windows `xdotool search` finds by these criteria."""
        # xdotool walks the whole tree and dies of an X error, as if it had found nothing, when a
        # window goes meanwhile (a desktop's own windows come and go; beside a program making and
        # destroying windows all the time, 76 searches of 200): asked again, it answers.
        for _ in range(10):
            done = subprocess.run(["xdotool", "search", *criteria], env=self.env, capture_output=True, text=True)
            if "X Error" not in done.stderr:
                break
        return [int(w) for w in done.stdout.split()]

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
        for wid in self.search("--onlyvisible", "--class", "trayer"):
            if self.geometry(wid)["height"] == 28:
                return wid
        return None

    def docked_icons(self):
        """Docked tray icons as (x, y, width, height) on the screen."""
        panel = self.tray_panel()
        if panel is None:
            return []
        icons = []
        for line in self.run(["xwininfo", "-tree", "-id", str(panel)]).splitlines():
            # The icon's window bears the program's name (what an XEmbed tray lists it by) and class.
            m = re.match(r'\s+0x[0-9a-f]+ "定时提醒器": \("reminder" "reminder"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
            if m:
                w, h, x, y = map(int, m.groups())
                icons.append((x, y, w, h))
        return icons

    # --- what a person does -------------------------------------------------------------------

    def activate(self, wid):
        """Brings the window to the front with the keyboard, as a click on its task bar entry does."""
        self.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        time.sleep(0.3)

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
            before = self.visible_windows()
            self.click(x + w // 2, y + h // 2, button=3)
            # Keys sent before the menu is up go to whatever had the keyboard, and are lost to the menu.
            wait_until(lambda: self.visible_windows() - before, timeout=5.0, what="the tray menu shown")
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

    def visible_windows(self):
        """The ids of every mapped window, menus and other override-redirect windows included."""
        return set(self.search("--onlyvisible", "--class", ""))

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


class DesktopTest(unittest.TestCase):
    """A test case with one desktop for all its tests, stopped after the last of them. What else a
    class starts for all its tests (a sound server, a Wine prefix) it hands to for_the_class."""
    tray_host = True
    sni_host = False  # the tests' own StatusNotifierWatcher, started before any program
    window_manager = "openbox"  # or "marco" (Desktop.WINDOW_MANAGERS)

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.for_the_class(cls.start_desktop())

    @classmethod
    def start_desktop(cls):
        return Desktop(tray_host=cls.tray_host, sni_host=cls.sni_host, display=cls.window_manager)

    @classmethod
    def for_the_class(cls, part):
        """part (anything with stop()), stopped after the class's last test, or at once when the rest
        of setUpClass fails; parts stop in the reverse order of their start."""
        cls.addClassCleanup(part.stop)
        return part

    def start_program(self, **kw):
        """Starts the built reminder and waits for its window: (program, window id)."""
        program = Program(self.desktop, **kw)
        self.addCleanup(program.stop)
        # Its own window: the one of a program just ended may linger for a moment on a busy X server.
        try:
            wid = self.desktop.window(TITLE, pid=program.proc.pid)
        except AssertionError as e:
            # What became of it: ended, or its windows there but not shown.
            theirs = [self.desktop.geometry(w) | {"name": self.desktop.run(["xdotool", "getwindowname", str(w)], check=False).strip()}
                      for w in self.desktop.search("--all", "--pid", str(program.proc.pid), "--name", ".")]
            raise AssertionError(f"{e}; the program {'running' if program.alive() else 'ended'}, its windows {theirs}, "
                                 f"active {self.active()}") from None
        program.wait_find("label", "状态: 未启动")
        return program, wid

    def close_window(self, wid):
        # The window manager's close request, as the title bar's close box sends it.
        self.desktop.run(["wmctrl", "-i", "-c", hex(wid)])

    def in_taskbar(self, wid):
        # The window manager's list itself, read in one request: wmctrl -l also reads each listed
        # window and fails outright when one is destroyed meanwhile (the window manager's probe, just
        # killed, on a loaded machine).
        listed = self.desktop.run(["xprop", "-root", "-notype", "_NET_CLIENT_LIST"])
        return wid in [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", listed)]

    def withdrawn(self, wid):
        """Hidden: neither on the screen nor in the task bar."""
        return not self.desktop.geometry(wid)["mapped"] and not self.in_taskbar(wid)

    def active(self):
        """The window the window manager names active, or None."""
        out = self.desktop.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out else None

    def stacking(self):
        """Managed windows from the bottom to the top."""
        out = self.desktop.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def minimised_and_listed(self, wid):
        """Minimised as the window manager and task lists see it: iconic, _NET_WM_STATE_HIDDEN and
        in _NET_CLIENT_LIST."""
        state = self.window_state(wid)
        return "Iconic" in state and "_NET_WM_STATE_HIDDEN" in state and self.in_taskbar(wid)

    def wm_state(self, wid):
        return self.desktop.run(["xprop", "-id", str(wid), "WM_STATE"], check=False)

    def window_state(self, wid):
        """WM_STATE and _NET_WM_STATE, read in one request."""
        return self.desktop.run(["xprop", "-id", str(wid), "WM_STATE", "_NET_WM_STATE"], check=False)

    def in_front_with_focus(self, wid):
        return (self.desktop.geometry(wid)["mapped"]
                and self.desktop.run(["xdotool", "getactivewindow"], check=False).strip() == str(wid)
                and self.desktop.run(["xdotool", "getwindowfocus"], check=False).strip() == str(wid))


class PackageTest(DesktopTest):
    """A test case of the single-file package: copies of it started with TMPDIR, where it unpacks,
    a directory of the test's own, to see what it leaves."""
    unpack_timeout = 10.0  # for the program to appear below the package's process

    def setUp(self):
        self.unpack_root = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="tmp-")

    def copy_package(self):
        folder = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="下载 ")
        return shutil.copy2(PACKAGE, folder)

    def start(self, package, argv=None, env=None):
        program = PackagedProgram(self.desktop, package, argv, dict({"TMPDIR": self.unpack_root}, **(env or {})),
                                  self.unpack_timeout)
        self.addCleanup(program.stop)
        return program
