"""LXQt (lxqt-panel 1.2 with openbox) and MATE (mate-panel with marco), each panel hosting the tray
icon as a StatusNotifierItem: the main paths (main_paths.py) on each, the panel started by the test
on the desktop's own Xvfb and session bus as the session would start it, and the icon clicked where
the panel draws it."""
import os
import signal
import shutil
import unittest

import dbus

import sni
from desktop import DesktopTest
from harness import wait_until
from main_paths import IconDrawnByPanel, MainPaths, StatusNotifierTray

LXQT_PANEL = shutil.which("lxqt-panel") or "/usr/bin/lxqt-panel"
MATE_PANEL = shutil.which("mate-panel") or "/usr/bin/mate-panel"

# A panel as a user has one: the task bar and the StatusNotifier tray, nothing that changes by itself
# (a clock) or reaches for hardware (volume, mounts).
LXQT_PANEL_CONF = """[General]
__userfile__=true

[panel1]
plugins=taskbar,statusnotifier
position=Bottom
desktop=0

[taskbar]
type=taskbar
groupingEnabled=false

[statusnotifier]
alignment=Right
type=statusnotifier
"""


def watcher_served_by(desktop, pids):
    """Whether the StatusNotifier watcher is on the desktop's bus, owned by one of pids, and says a
    host is there (a program started before that would take the desktop for one without a tray)."""
    bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        owner = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetConnectionUnixProcessID(
            sni.WATCHER, dbus_interface="org.freedesktop.DBus")
        watcher = bus.get_object(sni.WATCHER, sni.WATCHER_PATH)
        return int(owner) in pids and bool(watcher.Get(sni.WATCHER, "IsStatusNotifierHostRegistered",
                                                       dbus_interface=sni.PROPERTIES))
    except dbus.DBusException:
        return False
    finally:
        bus.close()


def kill_panel(desktop, exe):
    """Ends the desktop's processes that run exe at once (SIGKILL), as a crash does, and waits until the
    StatusNotifier watcher they served is gone."""
    for pid in desktop.processes(exe):
        os.kill(pid, signal.SIGKILL)
    bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        wait_until(lambda: not desktop.processes(exe) and not bus.name_has_owner(sni.WATCHER), what="the panel gone")
    finally:
        bus.close()


class PanelTray(IconDrawnByPanel, StatusNotifierTray, MainPaths):
    """For a DesktopTest of a desktop whose panel is the tray: the concrete class names its window manager, its session's
    XDG_CURRENT_DESKTOP (desktop_name) and the panel's program (panel_program), and starts the panel
    (start_panel, as self.desktop.panel), returning once it hosts StatusNotifierItems."""
    tray_host = False

    @classmethod
    def start_desktop(cls):
        desktop = super().start_desktop()
        desktop.env["XDG_CURRENT_DESKTOP"] = cls.desktop_name
        desktop.sni = sni.Host(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        return desktop

    def setUp(self):
        super().setUp()
        # One panel for the class; a case that ended it and failed before starting it again leaves
        # the next case to start it.
        if not self.desktop.sni.bus.name_has_owner(sni.WATCHER):
            self.start_panel()

    def take_tray_away(self):
        # Its applets (MATE's tray) end with it.
        kill_panel(self.desktop, self.panel_program)
        self.desktop.panel.wait()

    def bring_tray_back(self):
        self.start_panel()


class LxqtTest(PanelTray, DesktopTest):
    window_manager = "openbox"
    desktop_name = "LXQt"
    panel_program = LXQT_PANEL

    def start_panel(self):
        config = os.path.join(self.desktop.env["HOME"], ".config", "lxqt")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "panel.conf"), "w") as f:
            f.write(LXQT_PANEL_CONF)
        panel = self.desktop.spawn([LXQT_PANEL])
        # The panel runs the watcher itself.
        wait_until(lambda: watcher_served_by(self.desktop, [panel.pid]) and self.panel_windows(),
                   timeout=self.desktop.READY_TIMEOUT, interval=0.2, what="lxqt-panel with its tray")
        self.desktop.panel = panel


class MateTest(PanelTray, DesktopTest):
    window_manager = "marco"
    desktop_name = "MATE"
    panel_program = MATE_PANEL

    def start_panel(self):
        panel = self.desktop.spawn([MATE_PANEL])
        # The watcher is the notification area's applet, a process the panel has the session bus
        # start for it.
        applet = "/usr/lib/mate-panel/notification-area-applet"
        wait_until(lambda: watcher_served_by(self.desktop, self.desktop.processes(applet)) and self.panel_windows(),
                   timeout=self.desktop.READY_TIMEOUT, interval=0.2, what="mate-panel with its notification area")
        self.desktop.panel = panel


if __name__ == "__main__":
    unittest.main()
