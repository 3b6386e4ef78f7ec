"""KDE Plasma 5.27 on Wayland, the program a native Wayland client: the panel's parts (kded5 with its
StatusNotifierWatcher, plasmashell) end while the window is hidden in the tray, as when the user's
panel session goes: the window comes back minimised, without taking the keyboard from the other
program; once the panel is back, the item registers again and a close hides into it."""
import unittest

from harness import wait_until
from plasma import TITLE, PlasmaTest


def window(windows, caption):
    return next((w for w in windows if w["caption"] == caption), None)


class PanelGoneTest(PlasmaTest):
    def setUp(self):
        self.desktop.start_panel()
        self.addCleanup(self.desktop.stop_panel)

    def start_other_program(self):
        """Another program, active: where the user works."""
        known = {w["caption"] for w in self.desktop.kwin_windows()}
        other = self.desktop.spawn(["weston-terminal"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        caption = self.wait_kwin(lambda ws: next((w["caption"] for w in ws if w["caption"] not in known), None),
                                 "another window", timeout=30)
        self.desktop.on_window(caption, "activate")
        self.wait_kwin(lambda ws: (window(ws, caption) or {}).get("active"), "the other window active")
        return caption

    def hide_into_tray(self, program):
        self.desktop.on_window(TITLE, "close")
        self.wait_kwin(lambda ws: window(ws, TITLE) is None, "the window hidden")
        wait_until(lambda: self.item_of(program), what="the item registered with kded5's watcher")

    def test_panel_ending_leaves_window_minimised_without_taking_the_keyboard(self):
        program = self.start_program()
        self.hide_into_tray(program)
        other = self.start_other_program()

        self.desktop.stop_panel()
        minimised = self.wait_kwin(lambda ws: (window(ws, TITLE) or {}).get("minimized") and window(ws, TITLE),
                                   "the window minimised")
        self.assertFalse(minimised["active"])
        self.assertTrue(window(self.desktop.kwin_windows(), other)["active"], "the other program keeps the keyboard")
        self.assertTrue(program.alive())

        # The panel comes back: the item registers by itself; once the user has brought the window
        # back (the task manager), a close hides into the tray again.
        self.desktop.start_panel()
        wait_until(lambda: self.item_of(program), timeout=20, what="the item registered again")
        self.assertTrue(window(self.desktop.kwin_windows(), TITLE)["minimized"])
        self.desktop.on_window(TITLE, "activate")
        self.wait_kwin(lambda ws: (window(ws, TITLE) or {}).get("active"), "the window back and active")
        self.hide_into_tray(program)


if __name__ == "__main__":
    unittest.main()
