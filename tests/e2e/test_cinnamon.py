"""Cinnamon 5.6 (muffin, software-rendered), with and without XApp's StatusNotifier watcher: the
main paths (main_paths.py) as a person uses them. The icon is Cinnamon's XEmbed tray icon without
the watcher (clicked for real) and a StatusNotifierItem with it (driven over D-Bus as the
xapp-status applet does)."""
import unittest

from cinnamon import CinnamonDesktop
from desktop import DesktopTest
from main_paths import MainPaths, StatusNotifierTray


class CinnamonTest(DesktopTest):
    watcher = False

    @classmethod
    def start_desktop(cls):
        return CinnamonDesktop(watcher=cls.watcher)


class CinnamonXEmbedTest(MainPaths, CinnamonTest):
    """Cinnamon without the watcher: its own XEmbed tray, clicked for real. The tray is Cinnamon's
    own process, with muffin: it goes away when Cinnamon ends and comes back as it restarts."""
    window_manager_goes_with_the_tray = True

    def icon_shown(self, program):
        return len(self.desktop.docked_icons()) == 1

    def show_by_the_icon(self, program):
        [(x, y, w, h)] = self.desktop.settled_icons()
        self.desktop.click(x + w // 2, y + h // 2)

    def tray_menu(self, program):
        self.desktop.settled_icons()
        items = self.desktop.open_tray_menu()
        self.desktop.key("Escape")
        return items

    def choose_in_tray_menu(self, program, label):
        self.desktop.settled_icons()
        self.desktop.choose_in_tray_menu(label)

    def take_tray_away(self):
        self.desktop.kill_shell()

    def bring_tray_back(self):
        self.desktop.start_shell()


class CinnamonStatusNotifierTest(StatusNotifierTray, MainPaths, CinnamonTest):
    """Cinnamon with XApp's watcher: the icon is a StatusNotifierItem; its menu and activation go
    over D-Bus as the xapp-status applet sends them. The watcher's crash takes the tray away."""
    watcher = True
    # The watcher killed while another program has the keyboard: the program maps its window iconic
    # (WM_HINTS, _NET_WM_STATE_HIDDEN), and muffin maps it normal all the same (WM_STATE Normal,
    # HIDDEN left on; the other program keeps the keyboard). Without another program it is
    # minimised. Why muffin does so is not known yet.
    user_works_elsewhere_as_the_tray_goes = False

    def take_tray_away(self):
        self.desktop.kill_watcher()

    def bring_tray_back(self):
        self.desktop.start_watcher()


if __name__ == "__main__":
    unittest.main()
