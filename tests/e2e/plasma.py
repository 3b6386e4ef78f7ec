"""A real KDE Plasma 5.27 session for end-to-end tests (Debian 12's packages), headless: KWin on a
virtual output (Wayland) or on Xvfb (X11), and the panel's parts, started when a test asks for them:
kactivitymanagerd, kded5 (whose module is the StatusNotifierWatcher), plasmashell (the panel and
its StatusNotifier host) and, on X11, xembedsniproxy.

KWin is asked what it shows through KWin scripts loaded over D-Bus; each prints its answer as one
line of JSON to KWin's log, which is read here. On Wayland, keys reach the windows through KWin's
fake input (fake_input.py, KWinKeyboardUser).
"""
import contextlib
import itertools
import json
import os
import shutil
import subprocess
import threading
import time

import dbus

import sni
from desktop import Desktop, DesktopTest
from fake_input import FakeKeyboard
from harness import end_processes, wait_until
from keyboard_user import KeyboardUser
from program import TITLE, Program
from sni import PROPERTIES, WATCHER, WATCHER_PATH

KWIN = "org.kde.KWin"
WIDTH, HEIGHT = 1024, 768
ACTIVITY_MANAGER = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"

# Runs in KWin: the managed windows, in stacking order (bottom first).
LIST_WINDOWS = """
var found = [];
var clients = workspace.clientList();
for (var i = 0; i < clients.length; i++) {
    var c = clients[i];
    found.push({caption: String(c.caption), minimized: c.minimized, active: c === workspace.activeClient,
                stacking: c.stackingOrder, x: c.x, y: c.y});
}
report(found);
"""

# Runs in KWin with CAPTION, ACTION and ARGUMENT filled in: acts on the window with that caption.
ON_WINDOW = """
var clients = workspace.clientList(), done = false;
for (var i = 0; i < clients.length && !done; i++) {
    var c = clients[i];
    if (String(c.caption) !== CAPTION) continue;
    if (ACTION === "close") c.closeWindow();
    else if (ACTION === "activate") workspace.activeClient = c;
    else if (ACTION === "move") c.frameGeometry = {x: ARGUMENT[0], y: ARGUMENT[1], width: c.width, height: c.height};
    done = true;
}
report(done);
"""


class PlasmaDesktop(Desktop):
    """A Plasma session: KWin at once, the panel's parts when asked for. Wayland by default; with
    x11=True, Xvfb and kwin_x11. Every program started here sees a Plasma session's environment."""

    def __init__(self, x11=False):
        self.x11 = x11
        self.kwin_log = []
        self._tokens = itertools.count()
        super().__init__(tray_host=False, display="x" if x11 else None)

    def _start(self, tray_host, display):
        super()._start(tray_host, display)
        self._start_kwin()

    def _start_kwin(self):
        config = os.path.join(self.env["HOME"], ".config")
        os.mkdir(config)
        self.env.update(XDG_CONFIG_HOME=config, XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true",
                        KDE_SESSION_VERSION="5", XDG_SESSION_TYPE="x11" if self.x11 else "wayland",
                        LIBGL_ALWAYS_SOFTWARE="1", QT_QUICK_BACKEND="software")
        # The scripts' print() goes to this logging category.
        kwin_env = dict(self.env, QT_LOGGING_RULES="kwin_scripting=true")
        if self.x11:
            # No compositing: nothing here needs it, and it costs a loaded machine dearly.
            kwin_env.update(KWIN_COMPOSE="N")
            argv = ["kwin_x11"]
        else:
            # Debian's kwin_wayland carries the file capability cap_sys_resource, which this machine
            # does not grant, so exec fails; a plain copy has none.
            binary = os.path.join(self.tmp, "kwin_wayland")
            shutil.copy(shutil.which("kwin_wayland"), binary)
            self.env["WAYLAND_DISPLAY"] = "wayland-plasma"
            kwin_env["WAYLAND_DISPLAY"] = "wayland-plasma"
            # The tests' keyboard (fake_input.py) is no program that KWin's desktop files allow to
            # send keys.
            kwin_env["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1"
            argv = [binary, "--virtual", "--socket", "wayland-plasma", "--width", str(WIDTH), "--height", str(HEIGHT)]
        self.kwin = self.spawn(argv, env=kwin_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self._read_kwin_log, daemon=True).start()
        self.bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        wait_until(lambda: self.bus.name_has_owner(KWIN), timeout=60, interval=0.2, what="KWin on the bus")
        # Ready when its scripting answers.
        wait_until(lambda: self._try(self.kwin_windows) is not None, timeout=60, interval=0.5, what="KWin scripting")

    def _read_kwin_log(self):
        for raw in self.kwin.stderr:
            self.kwin_log.append(raw.decode("utf-8", "replace").rstrip("\n"))

    @staticmethod
    def _try(call):
        try:
            return call()
        except (dbus.DBusException, AssertionError):
            return None

    def start_panel(self):
        """What a Plasma login starts after KWin, in its order: the activity manager (which
        plasmashell needs first), kded5 with the StatusNotifierWatcher, plasmashell with the tray
        (the StatusNotifier host) and, on X11, the XEmbed bridge. Returns an sni.Host on kded5's
        watcher."""
        self.panel = [self.spawn([ACTIVITY_MANAGER])]
        wait_until(lambda: self.bus.name_has_owner("org.kde.ActivityManager"), timeout=60, interval=0.2,
                   what="kactivitymanagerd")
        self.panel.append(self.spawn(["kded5"]))
        wait_until(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), timeout=60, interval=0.2,
                   what="kded5's StatusNotifierWatcher")
        self.panel.append(self.spawn(["plasmashell", "--no-respawn"]))
        wait_until(self.tray_host_registered, timeout=120, interval=0.5, what="plasmashell's tray as the host")
        if self.x11:
            self.panel.append(self.spawn(["xembedsniproxy"]))
            wait_until(self.xembed_tray, timeout=60, interval=0.2, what="xembedsniproxy's tray selection")
        # kded5 goes on starting its modules for a while (measured: 13 s on a loaded machine), and
        # its watcher does not answer meanwhile; the session is up when it does.
        self.bus.call_blocking(WATCHER, WATCHER_PATH, PROPERTIES, "Get", "ss", (WATCHER, "IsStatusNotifierHostRegistered"),
                               timeout=120)
        self.sni = sni.Host(self.env["DBUS_SESSION_BUS_ADDRESS"])
        return self.sni

    def stop_panel(self):
        """Ends the panel's parts, as when the user logs out of the panel or it crashes."""
        if getattr(self, "sni", None):
            self.sni.close()
            self.sni = None
        end_processes(getattr(self, "panel", []), 10)
        self.panel = []
        # plasmashell's and kded5's helpers (kglobalaccel5, kuiserver5...) may hold on; the
        # watcher's name is what matters.
        wait_until(lambda: not self.bus.name_has_owner(WATCHER), what="the watcher gone")

    def tray_host_registered(self):
        """A host other than kded5's watcher itself has registered: plasmashell's tray."""
        names = self.bus.list_names()
        return any(n.startswith("org.kde.StatusNotifierHost-") for n in names)

    def stop(self):
        super().stop()
        # Ended by now; collected so that they do not linger as zombies.
        for proc in [getattr(self, "kwin", None), *getattr(self, "panel", [])]:
            if proc is not None:
                proc.wait(10)

    # --- KWin's view ----------------------------------------------------------------------------

    def kwin_script(self, source):
        """Runs a KWin script whose code calls report(value) once; returns the value."""
        token = f"reminder-e2e-{next(self._tokens)}"
        path = os.path.join(self.tmp, token + ".js")
        with open(path, "w") as f:
            f.write(f'function report(value) {{ print("{token} " + JSON.stringify(value)); }}\n{source}')
        call = self.bus.call_blocking
        # loadScript is overloaded: the signature picks the one that names the script.
        script_id = call(KWIN, "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss", (path, token))
        try:
            call(KWIN, f"/{script_id}", "org.kde.kwin.Script", "run", "", ())
            line = wait_until(lambda: next((l for l in self.kwin_log if token + " " in l), None), timeout=20,
                              interval=0.05, what="KWin script's answer")
        finally:
            call(KWIN, "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "s", (token,))
        answer = line[line.index(token + " ") + len(token) + 1:]
        return json.loads(answer)

    def kwin_windows(self):
        """The windows KWin manages, bottom first: caption, minimized, active, frame position."""
        return sorted(self.kwin_script(LIST_WINDOWS), key=lambda w: w["stacking"])

    def kwin_window(self, caption):
        return next((w for w in self.kwin_windows() if w["caption"] == caption), None)

    def on_window(self, caption, action, argument=None):
        """close (as the title bar's close box), activate (as the task manager) or move (to [x, y],
        as a drag of the title bar ends)."""
        source = f"var CAPTION = {json.dumps(caption)}, ACTION = {json.dumps(action)}, ARGUMENT = {json.dumps(argument)};\n"
        if not self.kwin_script(source + ON_WINDOW):
            raise AssertionError(f"no window '{caption}' to {action}")


class PlasmaTest(DesktopTest):
    """Tests sharing one Plasma session (KWin only; a test starts the panel when it needs it)."""
    x11 = False

    @classmethod
    def start_desktop(cls):
        return PlasmaDesktop(x11=cls.x11)

    def start_program(self, **kw):
        program = Program(self.desktop, **kw)
        self.addCleanup(program.stop)
        wait_until(lambda: self.desktop.kwin_window(TITLE), timeout=30, interval=0.2, what="the window in KWin")
        program.wait_find("label", "状态: 未启动")
        return program

    @staticmethod
    def press(program, button):
        """Presses a button through the accessibility interface (no pointer reaches a Wayland
        window from here), once it is there."""
        def pressed():
            try:
                program.press_unfocused(button)
                return True
            except subprocess.CalledProcessError:
                return False
        wait_until(pressed, interval=0.2, what=f"button {button} pressed")

    def wait_kwin(self, predicate, what, timeout=10.0):
        """wait_until on KWin's windows; a timeout says what KWin showed."""
        try:
            return wait_until(lambda: predicate(self.desktop.kwin_windows()), timeout, interval=0.1, what=what)
        except AssertionError as e:
            shown = [{k: w[k] for k in ("caption", "minimized", "active", "x", "y")} for w in self.desktop.kwin_windows()]
            raise AssertionError(f"{e}; KWin shows {shown}") from None

    def item_of(self, program):
        """The program's item registered with kded5's watcher (None when there is none)."""
        for item in self.desktop.sni.items():
            owner = item.split("/", 1)[0]
            if self.desktop.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "GetConnectionUnixProcessID", "s", (owner,)) == program.proc.pid:
                return item
        return None


class KWinKeyboardUser(KeyboardUser):
    """The user at the keyboard of Plasma's Wayland session: keys through KWin's fake input, which
    reaches the window KWin gives the keyboard; windows named by their captions, as KWin shows them."""

    def keyboard(self):
        if getattr(self, "_keyboard", None) is None:
            self._keyboard = FakeKeyboard(self.desktop.env)
            self.addCleanup(self._close_keyboard)
        return self._keyboard

    def _close_keyboard(self):
        self._keyboard.close()
        self._keyboard = None

    def keys(self, *keys):
        for key in keys:
            self.keyboard().tap(key)
            time.sleep(0.03)  # as xdotool's --delay 30

    @contextlib.contextmanager
    def key_held(self, key):
        """The key down, which the window with the keyboard repeats itself (a Wayland client does,
        at the rate KWin gives), until the block ends."""
        self.keyboard().press(key)
        try:
            yield
        finally:
            self.keyboard().release(key)

    def shown(self, title):
        return [w["caption"] for w in self.desktop.kwin_windows() if w["caption"] == title and not w["minimized"]]

    def has_keyboard(self, window):
        return any(w["caption"] == window and w["active"] for w in self.desktop.kwin_windows())

    def activate(self, window):
        self.desktop.on_window(window, "activate")

    def other_window(self):
        known = {w["caption"] for w in self.desktop.kwin_windows()}
        other = self.desktop.spawn(["weston-terminal"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        return wait_until(lambda: next((w["caption"] for w in self.desktop.kwin_windows() if w["caption"] not in known),
                                       None), timeout=30, interval=0.2, what="another program's window")
