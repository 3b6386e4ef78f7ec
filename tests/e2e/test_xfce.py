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

    # The panel killed and started again while the window is hidden: the window is minimised, comes
    # back by the window list and hides into the returned tray, but then, withdrawn (WM_STATE
    # Withdrawn, no _NET_WM_STATE), it is mapped again minimised (WM_STATE Iconic,
    # _NET_WM_STATE_HIDDEN) as a close without a tray would leave it, and the item's Activate no
    # longer shows it (xprop -spy on the window; the watcher's name changed owner only at the kill
    # and at the start, dbus-monitor). On Cinnamon, with XApp's watcher killed and started again,
    # the same steps pass. Not yet known whose: the program calls no showMinimized after that close
    # (gdb: QWidget::showMinimized not reached, hide_to_tray reached once, from the close), so
    # either Qt's xcb plugin or xfwm4 maps the window again.
    @unittest.expectedFailure
    def test_tray_gone_while_hidden(self):
        super().test_tray_gone_while_hidden()

    def take_tray_away(self):
        self.desktop.kill_panel()

    def bring_tray_back(self):
        self.desktop.start_panel()


if __name__ == "__main__":
    unittest.main()
