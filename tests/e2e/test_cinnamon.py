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

    def left_as_the_tray_went(self, wid, editor):
        # muffin loses the minimising of a window mapped iconic (WM_HINTS) when it denies that window
        # the focus on map, as here, the editor's input being newer: it minimises the window while
        # placing it for the show, and the recalculation that would hide it again is dropped, the
        # window being still in the queue of windows it is showing (MUTTER_VERBOSE=1: "Minimizing
        # window ... which doesn't have the focus" inside "Showing window", no "Hiding window"
        # after). The window is then mapped below the editor, flagged minimised and listed: the
        # user finds it where it was, behind their work, and keeps the keyboard. Given the focus
        # (no other program), muffin hides it as it should.
        if self.minimised_and_listed(wid):
            return True
        state, stacking = self.window_state(wid), self.stacking()
        return ("Normal" in state and "_NET_WM_STATE_HIDDEN" in state and self.in_taskbar(wid)
                and wid in stacking and editor in stacking and stacking.index(wid) < stacking.index(editor))

    def take_tray_away(self):
        self.desktop.kill_watcher()

    def bring_tray_back(self):
        self.desktop.start_watcher()


if __name__ == "__main__":
    unittest.main()
