"""XFCE 4.18 for end-to-end tests (Debian 12's packages) on Xvfb: xfwm4 and xfce4-panel with its
default layout, whose tray (the systray plugin) is a StatusNotifier watcher and host as well as an
XEmbed tray, so that Qt shows a StatusNotifierItem there. The panel's layout is preset in the
private home: without it, the panel asks at its first start which layout to use."""
import os
import shutil

import dbus

import sni
from desktop import Desktop
from harness import end_processes, wait_until
from sni import WATCHER


class XfceDesktop(Desktop):
    WINDOW_MANAGERS = dict(Desktop.WINDOW_MANAGERS, xfwm4=["xfwm4", "--compositor=off"])

    def __init__(self):
        self.panel = None
        self.sni = None
        super().__init__(tray_host=False, display="xfwm4")

    def _start(self, tray_host, display):
        channels = os.path.join(self.env["HOME"], ".config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels)
        shutil.copy("/etc/xdg/xfce4/panel/default.xml", os.path.join(channels, "xfce4-panel.xml"))
        self.env.update(XDG_CURRENT_DESKTOP="XFCE", XDG_SESSION_TYPE="x11")
        super()._start(tray_host, display)
        self.bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        self.start_panel()

    def start_panel(self):
        """xfce4-panel, up once its tray's watcher is on the bus; returns an sni.Host on it."""
        self.panel = self.spawn(["xfce4-panel"])
        wait_until(lambda: self.bus.name_has_owner(WATCHER) or self.panel.poll() is not None,
                   timeout=self.READY_TIMEOUT, interval=0.2, what="xfce4-panel's tray")
        if self.panel.poll() is not None:
            raise AssertionError(f"xfce4-panel ended with status {self.panel.returncode}")
        self.sni = sni.Host(self.env["DBUS_SESSION_BUS_ADDRESS"])
        return self.sni

    def kill_panel(self):
        """The panel ends at once (a crash), its tray with it."""
        self.sni.close()
        self.sni = None
        self.panel.kill()
        self.panel.wait()
        wait_until(lambda: not self.bus.name_has_owner(WATCHER), what="the panel's watcher gone")

    def stop(self):
        super().stop()
        if self.panel is not None:
            end_processes([self.panel], 10)
