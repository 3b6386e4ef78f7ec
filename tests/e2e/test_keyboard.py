"""The window driven by the keyboard alone, with real key presses in a real X display."""
import json
import time
import unittest

from desktop import DesktopTest
from harness import wait_until
from keyboard_user import HeldKeyCase
from program import KEY_DELAY


class KeyboardTest(HeldKeyCase, DesktopTest):
    def start_program(self):
        program, self.wid = super().start_program()
        self.wait_keyboard(self.wid, "the window")
        return program

    program_with_the_keyboard = start_program

    def stored(self, program):
        with open(program.settings, encoding="utf-8") as f:
            return json.load(f)

    def test_enter_in_the_entry_starts_and_stops(self):
        program = self.start_program()
        self.assertIsNone(program.focused_widget(), "no widget has the focus at start")
        # With the focus on the window itself, Enter presses nothing.
        self.desktop.key("Return")
        time.sleep(0.5)
        self.assertEqual(program.status_text(), "状态: 未启动")

        self.desktop.key("Tab")
        self.wait_focused(program, "text")
        self.desktop.key("ctrl+a", "BackSpace")
        self.desktop.type_text("5")
        self.desktop.key("Return")
        program.wait_find("label", "状态: 运行中")
        self.assertEqual(self.stored(program), {"interval_minutes": 5})
        self.desktop.key("KP_Enter")  # the keypad's Enter as well
        program.wait_find("label", "状态: 已停止")
        program.wait_find("push button", "开始提醒")

        # A refusal comes the same way as from the button.
        self.desktop.key("ctrl+a", "BackSpace")
        self.desktop.type_text("x")
        self.desktop.key("Return")
        self.box_with_keyboard("错误")
        self.desktop.key("Return")
        wait_until(lambda: not self.desktop.windows("错误"), what="error box answered")
        self.assertEqual(self.stored(program), {"interval_minutes": 5})
        self.assertEqual(program.status_text(), "状态: 已停止")

    def test_enter_and_space_press_the_focused_button(self):
        program = self.start_program()
        self.start_with_the_keyboard(program)
        self.desktop.key("space")
        program.wait_find("label", "状态: 已停止")

        self.desktop.key("Tab")
        self.wait_focused(program, "push button", "测试提醒")
        self.desktop.key("Return")
        self.box_with_keyboard("定时提醒")
        # The question takes the keyboard; Enter gives its default answer, Yes, and changes nothing.
        self.desktop.key("Return")
        wait_until(lambda: not self.desktop.windows("定时提醒"), what="question answered")
        self.wait_focused(program, "push button", "测试提醒")
        self.desktop.key("space")
        self.box_with_keyboard("定时提醒")
        self.desktop.key("Escape")
        wait_until(lambda: not self.desktop.windows("定时提醒"), what="question dismissed")
        self.assertEqual(program.status_text(), "状态: 已停止")
        self.assertTrue(program.alive())

    def keys_at_once(self, program, other_wid, keys):
        """Brings up a question while another window has the keyboard and sends keys to it at once.
        Returns the box, or None when the keys left later than the box's delay could guarantee (a
        loaded machine): the box then is answered and the attempt does not count."""
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(other_wid)])
        program.press_unfocused("测试提醒")
        pressed = time.monotonic()  # the box appears after this
        box = self.box_with_keyboard("定时提醒", settle=False)
        self.desktop.run(["xdotool", *keys])
        if time.monotonic() - pressed < KEY_DELAY - 0.1:
            return box
        time.sleep(KEY_DELAY)
        self.desktop.key("Return")
        wait_until(lambda: not self.desktop.windows("定时提醒"), what="question answered")
        return None

    def test_keys_meant_for_another_window_do_not_answer(self):
        # The user types in another program when a question comes up and takes the keyboard: the keys
        # already on their way reach the box but must not answer it.
        program = self.start_program()
        other_wid = self.other_window()

        def attempt(keys):
            for _ in range(8):
                if box := self.keys_at_once(program, other_wid, keys):
                    return box
            self.fail("no key could be sent within the box's delay: the machine is overloaded")

        for key in ("Return", "space", "Escape"):
            with self.subTest(key=key):
                box = attempt(["key", "--delay", "30", key])
                # A late attempt's Escape may have answered 否 before: what counts is this box's answer.
                status = program.status_text()
                time.sleep(0.2)
                self.assertEqual(self.desktop.windows("定时提醒"), [box], "a key at once leaves the box open")
                # Once the user can have seen it, the keyboard answers it: Enter gives Yes.
                time.sleep(KEY_DELAY)
                self.desktop.key("Return")
                wait_until(lambda: not self.desktop.windows("定时提醒"), what="question answered")
                self.assertEqual(program.status_text(), status, "Yes changes nothing")


if __name__ == "__main__":
    unittest.main()
