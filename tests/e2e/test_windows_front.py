"""The Windows build's question under Wine, kept where Windows users find it: above every other
window (Wine gives a topmost window _NET_WM_STATE_ABOVE), with a taskbar button of its own (a window
without one gets _NET_WM_STATE_SKIP_TASKBAR), also while the main window sits hidden in the tray,
and, when it comes while the user works in another window, flashing that button (Wine asks the
window manager to add _NET_WM_STATE_DEMANDS_ATTENTION). Under Wine a new window may take the focus
anyway, so what is checked is the window's kind and what the program asked for, not a screenshot.
And the mark on the control that Tab reaches, in the native style; and a key held as an alert comes,
which Wine's X11 driver turns into Windows' repeated key-downs."""
import os
import time
import unittest

from harness import wait_until
from images import changed_pixels
from keyboard_user import KeyboardUser
from program import KEY_DELAY, QUESTION, TITLE, start_by_keyboard
from wine_prefix import WindowsProgram, WineTest
from x_requests import StateRequests

ABOVE = "_NET_WM_STATE_ABOVE"
SKIP_TASKBAR = "_NET_WM_STATE_SKIP_TASKBAR"
FLASH = "_NET_WM_STATE_DEMANDS_ATTENTION"


class WindowsFrontTest(KeyboardUser, WineTest):
    def start(self):
        app_dir = self.copy_folder(self.scratch("app-"))
        program = WindowsProgram(self.wine, [os.path.join(app_dir, "reminder.exe")], cwd=app_dir)
        self.addCleanup(program.stop)
        return self.desktop.window(TITLE, timeout=60)

    def watch_requests(self):
        requests = StateRequests(self.desktop.env["DISPLAY"])
        self.addCleanup(requests.close)
        return requests

    def states(self, wid):
        out = self.desktop.run(["xprop", "-id", str(wid), "_NET_WM_STATE"], check=False)
        return {s.strip() for s in out.partition("=")[2].split(",") if s.strip()}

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
        self.wait_keyboard(box, "the box")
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
        other = self.other_window()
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

    def click_yes(self, box):
        """Clicks 是: under Wine the box's buttons are 是 | 否, centred in its bottom band (measured:
        a box of 178 x 113 with 是 over x 12-82, y 80-100)."""
        g = self.desktop.geometry(box)
        self.desktop.click(g["x"] + g["width"] // 4, g["y"] + g["height"] - 23)

    def window_shot(self):
        """The main window in front, the pointer away from it (no button drawn as hovered)."""
        self.desktop.run(["xdotool", "mousemove", "--sync", "0", "0"], check=False)
        self.activate(self.wid)
        self.wait_keyboard(self.wid, "the window")
        time.sleep(0.5)
        return self.desktop.screenshot(self.wid)

    def test_a_key_held_as_an_alert_comes_answers_nothing(self):
        # As on the Linux desktops (keyboard_user.HeldKeyCase), with the program in front: a question
        # that comes while another program has the keyboard need not take it under Wine, as on
        # Windows (here it did not within 10 s: it flashes instead). A key held down as a scheduled
        # question takes the keyboard must not answer it, nor press 停止提醒 once the box is answered
        # by a click. No screen reader sees Wine's windows: the main window is compared with itself
        # as it was with the reminders running and 停止提醒 focused.
        self.wid = self.start()
        self.desktop.activate(self.wid)
        self.keys("Tab", "ctrl+a", "BackSpace", "1", "Tab")
        started = time.monotonic()  # the reminders start after this, with the key's release
        self.keys("space")
        running = self.window_shot()
        _, height, _ = running
        keys = ["Return", "space"]
        for alert in range(1, 5):  # a minute apart
            box = self.desktop.window(QUESTION, timeout=90)
            self.wait_keyboard(box, "the box")
            with self.subTest(key=keys[0]):
                with self.key_held(keys[0]):
                    # The box came no sooner than its minute after the start; a key down much later
                    # than that may have gone down after the box's delay (a loaded machine). Let go
                    # at once, that attempt does not count.
                    in_time = time.monotonic() - (started + 60 * alert) < KEY_DELAY - 0.1
                    if in_time:
                        self.hold_through_question(box, lambda: self.click_yes(box))
                if in_time:
                    time.sleep(0.3)
                    after = self.window_shot()
                    self.assertEqual(changed_pixels(running, after, (0, 0, 300, height)), 0,
                                     "the held key changed the window (pressed 停止提醒)")
            if not in_time:
                if self.shown(QUESTION):
                    self.click_yes(box)
                wait_until(lambda: not self.shown(QUESTION), what="question answered")
                continue
            keys.pop(0)
            if not keys:
                break
        self.assertEqual(keys, [], "no key could be held down within the box's delay: the machine is overloaded")
        # Pressed anew, a key works as ever: 停止提醒 pressed, the window says so.
        self.keys("space")
        wait_until(lambda: changed_pixels(running, self.window_shot(), (0, 0, 300, height)) > 20,
                   what="the reminders stopped by a new press")

if __name__ == "__main__":
    unittest.main()
