"""Cinnamon 5.6 for end-to-end tests (Debian 12's packages), as its software-rendered session
(cinnamon2d) runs it, on Xvfb: cinnamon, muffin inside it, the panel with its tray, and, when
asked for, XApp's StatusNotifier watcher (xapp-sn-watcher), which Cinnamon's XApp library starts.

Cinnamon's own tray (the systray applet's XEmbed manager) hosts the program's icon when no watcher
is on the bus; with xapp-sn-watcher the icon is a StatusNotifierItem, shown by the xapp-status
applet. Cinnamon restarts itself when it ends (its launcher); restart_shell() does the same here.
"""
import os
import re
import signal
import subprocess
import time

import dbus

import sni
from desktop import Desktop
from harness import wait_until
from sni import WATCHER

WATCHER_EXE = "/usr/libexec/xapps/sn-watcher/xapp-sn-watcher"
# The environment /usr/bin/cinnamon2d gives cinnamon: software rendering, no animations.
SOFTWARE_SESSION = dict(CLUTTER_PAINT="disable-culling", LIBGL_ALWAYS_SOFTWARE="1", CINNAMON_2D="1",
                        CINNAMON_SLOWDOWN_FACTOR="0.0001", MUFFIN_NO_SHADOWS="1", CLUTTER_DEFAULT_FPS="15")


class CinnamonDesktop(Desktop):
    """watcher: XApp's StatusNotifier watcher runs, as on a Cinnamon desktop (Cinnamon's XApp
    library starts it); without it (the desktop left out of its enabled-desktops setting, as a user
    turns it off) the tray stays XEmbed."""

    def __init__(self, watcher):
        self.watcher = watcher
        super().__init__(tray_host=False, display="x")

    def _start(self, tray_host, display):
        self.env.update(XDG_CURRENT_DESKTOP="X-Cinnamon", XDG_SESSION_DESKTOP="cinnamon2d",
                        XDG_SESSION_TYPE="x11", **SOFTWARE_SESSION)
        super()._start(tray_host, display)
        self.bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        if not self.watcher:
            self.run(["gsettings", "set", "org.x.apps.statusicon", "status-notifier-enabled-desktops", "[]"])
        self.start_shell()
        self._until_windows_are_managed()
        self.sni = None
        if self.watcher:
            self.start_watcher()

    def start_shell(self):
        """cinnamon --replace, as the session (and Alt+F2 r) starts it; up once muffin manages the
        screen and the tray manager owns the tray selection. One that ends on the way is started
        again, as its launcher does."""
        log_path = os.path.join(self.tmp, "cinnamon.log")
        for attempt in range(3):
            with open(log_path, "a") as log:
                self.shell = self.spawn(["cinnamon", "--replace"], stdout=log, stderr=subprocess.STDOUT)
            wait_until(lambda: self.xembed_tray() and self.bus.name_has_owner("org.Cinnamon")
                       or self.shell.poll() is not None, timeout=self.READY_TIMEOUT, interval=0.2, what="cinnamon's tray")
            if self.shell.poll() is None:
                return self.shell
        with open(log_path) as f:
            tail = f.read()[-3000:]
        raise AssertionError(f"cinnamon ended with status {self.shell.returncode} three times:\n{tail}")

    def kill_shell(self):
        """Cinnamon ends at once (a crash): muffin and the tray with it."""
        self.shell.kill()
        self.shell.wait()
        wait_until(lambda: not self.xembed_tray(), what="the tray selection free")

    def start_watcher(self):
        """Waits for XApp's watcher (Cinnamon's applets start it), starting it as the session's
        autostart entry does when it is not there; returns an sni.Host on it."""
        if not self.bus.name_has_owner(WATCHER):
            self.spawn([WATCHER_EXE])
        wait_until(lambda: self.bus.name_has_owner(WATCHER), timeout=self.READY_TIMEOUT, interval=0.2,
                   what="xapp-sn-watcher on the bus")
        self.sni = sni.Host(self.env["DBUS_SESSION_BUS_ADDRESS"])
        return self.sni

    def kill_watcher(self):
        """The watcher ends at once (a crash)."""
        pid = int(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetConnectionUnixProcessID(
            WATCHER, dbus_interface="org.freedesktop.DBus"))
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not self.bus.name_has_owner(WATCHER), what="the watcher gone")
        self.sni.close()
        self.sni = None

    def docked_icons(self):
        """The program's XEmbed icons shown in Cinnamon's tray, as (x, y, width, height). The
        systray applet shows a new icon, and starts passing it clicks, a second after it docks
        (until then its window is unmapped)."""
        icons = []
        for line in self.run(["xwininfo", "-root", "-tree"], check=False).splitlines():
            m = re.match(r'\s+(0x[0-9a-f]+) "定时提醒器": \("reminder" "reminder"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
            if m:
                w, h, x, y = map(int, m.groups()[1:])
                # The icon, not the main window; on the screen.
                if w < 64 and h < 64 and self.geometry(int(m.group(1), 16))["mapped"]:
                    icons.append((x, y, w, h))
        return icons

    def click(self, x, y, button=1):
        # Cinnamon's stage finds what is under the pointer as the pointer comes to it: a new icon
        # docked where the pointer already rests missed the press. A hand comes from the screen's
        # middle.
        self.run(["xdotool", "mousemove", "--sync", "512", "300"])
        super().click(x, y, button)

    def settled_icons(self):
        """docked_icons() once shown and laid out: the applet sizes and moves a new icon after it
        shows it, and a click at its first place misses."""
        last = []
        while True:
            icons = wait_until(self.docked_icons, timeout=20, what="the icon docked")
            if icons == last:
                return icons
            last = icons
            time.sleep(0.5)

