"""GNOME Shell 43 with its AppIndicator extension as the tray, turned off while the window is hidden
in it: the window comes back minimised (in the overview and Alt+Tab) without taking the keyboard
from the program the user types in; turned on again, the item is back and a close hides into it.
The program as a native Wayland client and on Xwayland."""
import subprocess
import time
import unittest

from gnome import TITLE, GnomeTest
from harness import HERE, PYTHON, wait_until

EDITOR = "记事本"


class GnomeTrayGoneTest(GnomeTest):
    def start_editor(self):
        """Another program, in front with the keyboard: where the user works."""
        editor = self.shell.spawn([PYTHON, f"{HERE}/gtk_editor.py", EDITOR], stdout=subprocess.PIPE, text=True)
        self.addCleanup(editor.stdout.close)
        self.addCleanup(editor.wait, 10)
        self.addCleanup(editor.terminate)
        self.assertEqual(editor.stdout.readline().strip(), "ready")
        wait_until(lambda: self.shell.in_front_with_focus(EDITOR), what="the editor with the keyboard")

    def hide_into_tray(self, program):
        self.shell.close(TITLE)
        wait_until(self.withdrawn, what="the window hidden")
        wait_until(lambda: self.host.items_of(program.proc.pid), timeout=20, what="the item registered")

    def test_extension_turned_off_leaves_window_minimised_without_taking_the_keyboard(self):
        for platform in self.platforms:
            with self.subTest(platform=platform), self.program(platform) as program:
                self.shell.set_tray(True)
                self.hide_into_tray(program)
                self.start_editor()

                # Typed, should the window take the keyboard at any moment.
                self.shell.keys_at_focus(TITLE, "Shift_L")
                self.shell.set_tray(False)
                wait_until(self.minimised, what="the window minimised")
                time.sleep(0.5)  # a focus change would come now
                self.assertEqual(self.shell.keys_typed(), {}, "the window never took the keyboard")
                self.assertTrue(self.shell.in_front_with_focus(EDITOR), "the editor keeps the keyboard")
                self.assertTrue(self.minimised(), "still minimised")
                self.assertTrue(program.alive())

                # Turned on again: the item registers by itself, and once the user has brought the
                # window back, a close hides into it again.
                self.shell.set_tray(True)
                wait_until(lambda: self.host.items_of(program.proc.pid), timeout=20, what="the item back")
                self.assertTrue(self.minimised())
                self.shell.activate(TITLE)
                wait_until(lambda: self.shell.in_front_with_focus(TITLE), what="the window back, with the keyboard")
                self.hide_into_tray(program)
            self.shell.set_tray(False)


if __name__ == "__main__":
    unittest.main()
