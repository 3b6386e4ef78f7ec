"""LXQt (lxqt-panel 1.2 with openbox) and MATE (mate-panel with marco), each panel hosting the tray
icon as a StatusNotifierItem: the main paths of panel_cases on each, the panel started by the test
on the desktop's own Xvfb and session bus as the session would start it."""
import os
import shutil
import unittest

import dbus

import sni
from desktop import DesktopTest
from harness import wait_until
from panel_cases import PanelDesktopCases, kill_panel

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


class LxqtTest(PanelDesktopCases, DesktopTest):
    window_manager = "openbox"
    desktop_name = "LXQt"

    def start_panel(self):
        config = os.path.join(self.desktop.env["HOME"], ".config", "lxqt")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "panel.conf"), "w") as f:
            f.write(LXQT_PANEL_CONF)
        panel = self.desktop.spawn([LXQT_PANEL])
        # The panel runs the watcher itself.
        wait_until(lambda: watcher_served_by(self.desktop, [panel.pid]) and self.panel_windows(),
                   timeout=self.desktop.READY_TIMEOUT, interval=0.2, what="lxqt-panel with its tray")
        return panel

    def stop_panel(self, panel):
        kill_panel(self.desktop, LXQT_PANEL)
        panel.wait()


class MateTest(PanelDesktopCases, DesktopTest):
    window_manager = "marco"
    desktop_name = "MATE"

    def start_panel(self):
        panel = self.desktop.spawn([MATE_PANEL])
        # The watcher is the notification area's applet, a process the panel has the session bus
        # start for it.
        applet = "/usr/lib/mate-panel/notification-area-applet"
        wait_until(lambda: watcher_served_by(self.desktop, self.desktop.processes(applet)) and self.panel_windows(),
                   timeout=self.desktop.READY_TIMEOUT, interval=0.2, what="mate-panel with its notification area")
        return panel

    def stop_panel(self, panel):
        # Its applets end with it.
        kill_panel(self.desktop, MATE_PANEL)
        panel.wait()


if __name__ == "__main__":
    unittest.main()
