"""GNOME Shell 43 for end-to-end tests, software rendering, in a private home, runtime directory,
session bus and (empty) system bus, as Desktop does for X: headless on Wayland with Xwayland, or as
an X11 session (gnome-shell --x11) on Xvfb.

The tests see and act through a small shell extension of their own (gnome-shell-probe@reminder.test
beside this file), enabled only here: the windows as the shell knows them, screenshots, keys typed
on the shell's virtual keyboard, and closing and activating windows the way the shell's own title
bars, Alt+F4 and the overview do.
"""
import contextlib
import json
import os
import shutil
import subprocess

import dbus

from desktop import Desktop, DesktopTest
from harness import HERE, SCREENSHOTS, wait_until
from program import TITLE, Program

PROBE = "gnome-shell-probe@reminder.test"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"  # Debian's gnome-shell-extension-appindicator
WATCHER = "org.kde.StatusNotifierWatcher"

SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={path}</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""


class GnomeShell(Desktop):
    WIDTH, HEIGHT = 1280, 800

    def __init__(self, session="wayland"):
        self.session = session  # "wayland" or "x11"
        super().__init__(tray_host=False)

    def _start(self, tray_host, display):
        if self.session == "x11":
            self._start_x_server(f"{self.WIDTH}x{self.HEIGHT}")
        else:
            self.env.pop("DISPLAY", None)
        # The shell looks up logind on the system bus and ends without one: an empty bus of its own.
        config = os.path.join(self.tmp, "system-bus.conf")
        with open(config, "w") as f:
            f.write(SYSTEM_BUS_CONFIG.format(path=os.path.join(self.tmp, "system_bus_socket")))
        for var, argv in (("DBUS_SYSTEM_BUS_ADDRESS", ["--config-file=" + config]),
                          ("DBUS_SESSION_BUS_ADDRESS", ["--session"])):
            out = subprocess.run(["dbus-daemon", *argv, "--fork", "--print-address=1"], env=self.env,
                                 capture_output=True, text=True, check=True).stdout
            self.env[var] = out.splitlines()[0]
        self.env.update(XDG_SESSION_TYPE=self.session, XDG_CURRENT_DESKTOP="GNOME", LIBGL_ALWAYS_SOFTWARE="1")

        extensions = os.path.join(self.env["HOME"], ".local", "share", "gnome-shell", "extensions")
        shutil.copytree(os.path.join(HERE, PROBE), os.path.join(extensions, PROBE))
        for schema, key, value in (
                ("org.gnome.shell", "disable-user-extensions", "false"),
                ("org.gnome.shell", "enabled-extensions", str([PROBE])),
                # Nothing locks or blanks the screen in the middle of a test.
                ("org.gnome.desktop.session", "idle-delay", "uint32 0"),
                ("org.gnome.desktop.screensaver", "lock-enabled", "false")):
            self.run(["gsettings", "set", schema, key, value])

        self.log = os.path.join(self.tmp, "gnome-shell.log")
        if self.session == "x11":
            argv = ["gnome-shell", "--x11"]
        else:
            argv = ["gnome-shell", "--headless", "--wayland", "--virtual-monitor", f"{self.WIDTH}x{self.HEIGHT}"]
        with open(self.log, "w") as log:
            self.proc = self.spawn(argv, stderr=log)
        self.bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        wait_until(self._ready, timeout=90, interval=0.2, what="GNOME Shell and its probe")
        if self.session == "x11":
            return
        # What a program started in the session sees: the shell's Wayland socket (the first name, in
        # a runtime directory of its own) and its Xwayland.
        self.env["WAYLAND_DISPLAY"] = "wayland-0"
        [xwayland] = wait_until(lambda: self.processes("/usr/bin/Xwayland"), what="Xwayland")
        with open(f"/proc/{xwayland}/cmdline") as f:
            argv = f.read().split("\0")
        self.env["DISPLAY"] = next(a for a in argv if a.startswith(":"))
        self.env["XAUTHORITY"] = argv[argv.index("-auth") + 1]

    def _probe(self):
        return dbus.Interface(self.bus.get_object("org.reminder.ShellProbe", "/org/reminder/ShellProbe"),
                              "org.reminder.ShellProbe")

    def _ready(self):
        if self.proc.poll() is not None:
            with open(self.log, errors="replace") as f:
                log = f.read()[-3000:]
            raise AssertionError(f"gnome-shell ended with status {self.proc.returncode}:\n{log}")
        try:
            return bool(self._probe().Ready())
        except dbus.DBusException:
            return False

    def stop(self):
        if getattr(self, "bus", None):
            self.bus.close()
        super().stop()

    # --- what a person sees -------------------------------------------------------------------

    def shell_windows(self):
        """Every window the shell manages, bottom of the stack first, as dicts: title, wm_class,
        pid, client ("wayland" or "x11"), transient_for (its parent's title), type (mutter's: "NORMAL",
        "MODAL_DIALOG"...), client_decorated (its frame drawn by the program), minimized, showing
        (on the screen: not minimised, nor hidden with a minimised parent), focus (the one window
        with the keyboard), rect (the frame: x, y, width, height), stack (0 at the bottom)."""
        return json.loads(str(self._probe().Windows()))

    def shell_window(self, title):
        """The topmost window with exactly this title, or None."""
        found = [w for w in self.shell_windows() if w["title"] == title]
        return found[-1] if found else None

    def on_top(self):
        """The topmost window on the screen."""
        showing = [w for w in self.shell_windows() if w["showing"]]
        return max(showing, key=lambda w: w["stack"]) if showing else None

    def in_front_with_focus(self, title):
        top = self.on_top()
        return bool(top and top["title"] == title and top["focus"])

    def screenshot_png(self, name=None):
        """The whole screen as a PNG file; kept under name when asked to."""
        png = os.path.join(self.tmp, "screen.png")
        if not self._probe().Screenshot(png):
            raise AssertionError("the shell took no screenshot")
        if name and SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            shutil.copy(png, os.path.join(SCREENSHOTS, name))
        return png

    # --- what a person does -------------------------------------------------------------------

    def close(self, title):
        """Closes the window as its title bar's close button (or Alt+F4) does."""
        if not self._probe().Close(title):
            raise AssertionError(f"no window '{title}' to close")

    def activate(self, title):
        """Brings the window to the front, as choosing it in the overview does."""
        if not self._probe().Activate(title):
            raise AssertionError(f"no window '{title}' to activate")

    def key(self, *keys):
        """Types keys (keysym names: "Return", "Tab", "space", "a") on the shell's keyboard."""
        self._probe().Keys(dbus.Array(keys, signature="s"))

    def keys_at_focus(self, title, *keys):
        """Types the keys the moment a window with this title takes the keyboard; keys_typed()
        tells when that happened."""
        self._probe().KeysAtFocus(title, dbus.Array(keys, signature="s"))

    def keys_typed(self):
        """{"sent": the keys, "after_ms": how long after the window appeared}, or {} before."""
        return json.loads(str(self._probe().KeysAtFocusReport()))

    def type_until_shown(self, title, keys, interval_ms, after_ms):
        """Types the keys in turn, one every interval_ms, at whatever window has the keyboard, from
        now until a window with this title has been on the screen for after_ms; typing_report()
        tells how it went."""
        self._probe().TypeUntilShown(title, dbus.Array(keys, signature="s"), dbus.UInt32(interval_ms),
                                     dbus.UInt32(after_ms))

    def typing_report(self):
        """{"typed": keys typed, "before": of them before the window showed, "done": whether the
        typing ended, "shown": whether the window showed}."""
        return json.loads(str(self._probe().TypeUntilShownReport()))

    def hold_at_focus(self, title, key, latest_ms):
        """Presses the key and keeps it down from the moment a window with this title takes the
        keyboard, or has been on the screen latest_ms without it; held_report() tells when."""
        self._probe().HoldAtFocus(title, key, dbus.UInt32(latest_ms))

    def held_report(self):
        """{"pressed": the key, "after_ms": how long after the window appeared, "focus": whether
        the window had the keyboard then, "at_us": when (CLOCK_MONOTONIC), "gone_ms": once the
        window has gone, how long after the press}, or {} before."""
        return json.loads(str(self._probe().HoldReport()))

    def release(self, key):
        """Lets go of a key held down."""
        self._probe().Release(key)

    # --- extensions -----------------------------------------------------------------------------

    def watcher_present(self):
        return bool(self.bus.name_has_owner(WATCHER))

    def set_tray(self, enabled):
        """Enables or disables the AppIndicator extension, and waits until its StatusNotifierWatcher
        is on the bus or gone."""
        # As the Extensions app does: the shell follows the setting.
        self.run(["gsettings", "set", "org.gnome.shell", "enabled-extensions",
                  str([PROBE, APPINDICATOR] if enabled else [PROBE])])
        wait_until(lambda: self.watcher_present() == enabled, timeout=20,
                   what="the StatusNotifierWatcher " + ("up" if enabled else "gone"))


PLATFORMS = {
    # Qt's own choice in a GNOME Wayland session, with qt6-wayland installed
    "wayland": {},
    # the program on Xwayland, as when qt6-wayland is missing or the user asks for it; in the X11
    # session, the one platform there is
    "xcb": {"QT_QPA_PLATFORM": "xcb"},
}
# The platforms a session offers the program.
SESSION_PLATFORMS = {"wayland": ("wayland", "xcb"), "x11": ("xcb",)}


class GnomeTest(DesktopTest):
    """Tests sharing one GNOME Shell, its StatusNotifier host client (self.host) and the probe.
    The AppIndicator extension is off at the start of each test. Each test runs the program on
    every platform of the session (self.platforms)."""
    session = "wayland"  # or "x11"

    @classmethod
    def start_desktop(cls):
        return GnomeShell(cls.session)

    @property
    def platforms(self):
        return SESSION_PLATFORMS[self.session]

    @classmethod
    def setUpClass(cls):
        import sni
        super().setUpClass()
        cls.shell = cls.desktop
        cls.shell.sni = cls.host = sni.Host(cls.shell.env["DBUS_SESSION_BUS_ADDRESS"])

    def setUp(self):
        if self.shell.watcher_present():
            self.shell.set_tray(False)

    @contextlib.contextmanager
    def program(self, platform, interval=None, env=None, **kw):
        """Runs the reminder on a platform of PLATFORMS until the block ends, its window shown with
        the focus. interval: minutes already stored in its settings, so that Start uses them; env:
        more variables for it."""
        settings = None if interval is None else json.dumps({"interval_minutes": interval}).encode()
        app_dir = Program.copy_bin_dir(self.shell, settings=settings)
        program = Program(self.shell, app_dir=app_dir, env={**PLATFORMS[platform], **(env or {})}, **kw)
        try:
            window = wait_until(lambda: self.shell.in_front_with_focus(TITLE) and self.shell.shell_window(TITLE),
                                timeout=20, what="the window in front with the focus")
            self.assertEqual(window["client"], "wayland" if platform == "wayland" else "x11")
            yield program
        finally:
            program.stop()
            wait_until(lambda: not [w for w in self.shell.shell_windows() if w["pid"] == program.proc.pid],
                       what="the program's windows gone")

    def start_schedule(self, program):
        """Start with the stored interval, from the keyboard: Tab to the entry, Enter."""
        program.wait_find("label", "状态: 未启动")
        self.shell.key("Tab")
        wait_until(lambda: any(n.get("focused") for n in program.find("text")), what="the entry focused")
        self.shell.key("Return")
        program.wait_find("label", "状态: 运行中")

    def withdrawn(self, title=TITLE):
        """Neither on the screen nor minimised: hidden into the tray."""
        return self.shell.shell_window(title) is None

    def minimised(self, title=TITLE):
        return (self.shell.shell_window(title) or {}).get("minimized", False)
