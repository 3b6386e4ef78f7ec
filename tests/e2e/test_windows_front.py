"""The Windows build's question under Wine, kept where Windows users find it: above every other
window (Wine gives a topmost window _NET_WM_STATE_ABOVE), with a taskbar button of its own (a window
without one gets _NET_WM_STATE_SKIP_TASKBAR), also while the main window sits hidden in the tray,
and, when it comes while the user works in another window, flashing that button (Wine asks the
window manager to add _NET_WM_STATE_DEMANDS_ATTENTION). Under Wine a new window may take the focus
anyway, so what is checked is the window's kind and what the program asked for, not a screenshot.
And the mark on the control that Tab reaches, in the native style."""
import os
import subprocess
import time
import unittest

from harness import wait_until
from images import changed_pixels
from program import KEY_DELAY, QUESTION, TITLE, start_by_keyboard
from wine_prefix import WindowsProgram, WineTest
from x_requests import StateRequests

ABOVE = "_NET_WM_STATE_ABOVE"
SKIP_TASKBAR = "_NET_WM_STATE_SKIP_TASKBAR"
FLASH = "_NET_WM_STATE_DEMANDS_ATTENTION"


class WindowsFrontTest(WineTest):
    def start(self):
        app_dir = self.copy_folder(self.scratch("app-"))
        program = WindowsProgram(self.wine, [os.path.join(app_dir, "reminder.exe")], cwd=app_dir)
        self.addCleanup(program.stop)
        return self.desktop.window(TITLE, timeout=60)

    def watch_requests(self):
        requests = StateRequests(self.desktop.env["DISPLAY"])
        self.addCleanup(requests.close)
        return requests

    def other_program(self):
        """Another program's window, where the user works."""
        other = subprocess.Popen(["xev", "-name", "other"], env=self.desktop.env, stdout=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        return self.desktop.window("other")

    def states(self, wid):
        out = self.desktop.run(["xprop", "-id", str(wid), "_NET_WM_STATE"], check=False)
        return {s.strip() for s in out.partition("=")[2].split(",") if s.strip()}

    def focus(self):
        return self.desktop.run(["xdotool", "getwindowfocus"], check=False).strip()

    def assert_in_front_with_a_button(self, box):
        wait_until(lambda: ABOVE in self.states(box), what="the box above the other windows")
        self.assertNotIn(SKIP_TASKBAR, self.states(box), "the box has a taskbar button")

    def answer_yes(self, box):
        self.desktop.activate(box)
        time.sleep(KEY_DELAY)  # the box ignores keys at first
        self.desktop.key("Return")
        wait_until(lambda: not self.desktop.windows(QUESTION), what="question answered")

    def test_test_button_brings_the_question_above_with_the_keyboard(self):
        wid = self.start()
        requests = self.watch_requests()
        self.desktop.activate(wid)
        self.desktop.key("Tab", "Tab", "Tab", "space")  # 测试提醒, the program in the foreground
        box = self.desktop.window(QUESTION, timeout=20)
        self.assert_in_front_with_a_button(box)
        wait_until(lambda: self.focus() == str(box), what="the box takes the keyboard")
        time.sleep(1)
        self.assertNotIn((box, FLASH), requests.added, "a box the user asked for does not flash")
        self.answer_yes(box)

    def test_tab_marks_the_control_it_reaches(self):
        wid = self.start()
        self.desktop.activate(wid)
        unfocused = self.desktop.screenshot(wid)
        self.desktop.key("Tab", "Tab")  # the entry, then 开始提醒
        time.sleep(0.5)
        focused = self.desktop.screenshot(wid, "windows-focus.png")
        width, height, _ = focused
        # The buttons' half of the window: a ring two pixels wide round a button of about 75 x 22
        # changes some 400 pixels; the native style's dotted rectangle inside it, about 100.
        self.assertGreater(changed_pixels(unfocused, focused, (0, height // 2, width, height - height // 2)), 350)

    def test_alert_behind_the_users_work_comes_above_and_flashes(self):
        wid = self.start()
        start_by_keyboard(self.desktop, wid, 1)
        other = self.other_program()
        # A minute apart: the first with the window shown, the next with it hidden in the tray.
        for hidden in (False, True):
            with self.subTest(window="hidden in the tray" if hidden else "shown"):
                if hidden:
                    self.close_window(wid)
                    wait_until(lambda: self.withdrawn(wid), what="window hidden in the tray")
                self.desktop.activate(other)
                requests = self.watch_requests()
                box = self.desktop.window(QUESTION, timeout=90)
                self.assert_in_front_with_a_button(box)
                wait_until(lambda: (box, FLASH) in requests.added, what="the box's taskbar button flashing")
                self.answer_yes(box)


if __name__ == "__main__":
    unittest.main()
