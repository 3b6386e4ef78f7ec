"""XFCE 4.18 (xfwm4, xfce4-panel): the main paths (main_paths.py) as a person uses them. The
panel's tray is a StatusNotifier watcher, so the icon is a StatusNotifierItem, driven over D-Bus as
the panel does; the panel's crash takes the tray away."""
import unittest

from desktop import DesktopTest
from main_paths import MainPaths, StatusNotifierTray
from xfce import XfceDesktop


class XfceTest(StatusNotifierTray, MainPaths, DesktopTest):
    @classmethod
    def start_desktop(cls):
        return XfceDesktop()

    def take_tray_away(self):
        self.desktop.kill_panel()

    def bring_tray_back(self):
        self.desktop.start_panel()


if __name__ == "__main__":
    unittest.main()
