"""The window driven by the keyboard alone, with real key presses in a real X display."""
import json
import subprocess
import time
import unittest

from desktop import DesktopTest
from harness import wait_until
from program import KEY_DELAY


class KeyboardTest(DesktopTest):
    def start_program(self):
        program, wid = super().start_program()
        self.wid = wid
        wait_until(lambda: self.desktop.run(["xdotool", "getwindowfocus"]).strip() == str(wid),
                   what="the window has the keyboard")
        return program

    def box_with_keyboard(self, title, settle=True):
        """Waits for the box titled so to appear and take the keyboard, so keys reach it, not the window;
        with settle, also until it takes keys (a box ignores them for a moment after it appears)."""
        box = self.desktop.window(title)
        wait_until(lambda: self.desktop.run(["xdotool", "getwindowfocus"]).strip() == str(box),
                   what=f"'{title}' has the keyboard")
        if settle:
            time.sleep(KEY_DELAY + 0.25)
        return box

    def focused(self, program):
        """The widget with the keyboard focus as (role, name), or None when the window keeps it."""
        widgets = [(n["role"], n["name"]) for n in program.find()
                   if n.get("focused") and n["role"] in ("text", "push button")]
        return widgets[0] if widgets else None

    def wait_focused(self, program, role, name=None):
        return wait_until(lambda: (f := self.focused(program)) and f[0] == role and (name is None or f[1] == name),
                          what=f"focus on {role} {name or ''}")

    def start_with_the_keyboard(self, program):
        """Tab to 开始提醒 and Enter: the reminders run, 停止提醒 has the focus."""
        self.desktop.key("Tab")
        self.wait_focused(program, "text")
        self.desktop.key("Tab")
        self.wait_focused(program, "push button", "开始提醒")
        self.desktop.key("Return")
        program.wait_find("label", "状态: 运行中")
        self.wait_focused(program, "push button", "停止提醒")

    def other_window(self):
        """Another program's window, which the user types in."""
        other = subprocess.Popen(["xev", "-name", "other"], env=self.desktop.env, stdout=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        return self.desktop.window("other")

    def stored(self, program):
        with open(program.settings, encoding="utf-8") as f:
            return json.load(f)

    def test_enter_in_the_entry_starts_and_stops(self):
        program = self.start_program()
        self.assertIsNone(self.focused(program), "no widget has the focus at start")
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

    def test_a_key_held_as_a_question_comes_answers_nothing(self):
        # The user holds a key down in another program as a question takes the keyboard. Its press is
        # early and ignored; its repeats (which Qt does not always flag as such on X11) and its release
        # must not answer the box, nor press 停止提醒 once the box is answered by a click and the key,
        # still held, repeats into the window.
        program = self.start_program()
        self.start_with_the_keyboard(program)
        other_wid = self.other_window()

        for key in ("Return", "space"):
            with self.subTest(key=key):
                self.desktop.run(["xdotool", "windowactivate", "--sync", str(other_wid)])
                program.press_unfocused("测试提醒")
                box = self.box_with_keyboard("定时提醒", settle=False)
                self.desktop.run(["xdotool", "keydown", key])
                try:
                    # Held well past the box's delay: the X server repeats it some fifty times.
                    time.sleep(KEY_DELAY + 1.5)
                    self.assertEqual(self.desktop.windows("定时提醒"), [box], "a held key leaves the box open")
                    program.press_unfocused("是")
                    wait_until(lambda: not self.desktop.windows("定时提醒"), what="question answered by a click")
                    # The user comes to the window with the key still down: its repeats go there now.
                    self.desktop.run(["xdotool", "windowactivate", "--sync", str(self.wid)])
                    wait_until(lambda: self.desktop.run(["xdotool", "getwindowfocus"]).strip() == str(self.wid),
                               what="the window has the keyboard")
                    time.sleep(1.0)
                finally:
                    self.desktop.run(["xdotool", "keyup", key])
                time.sleep(0.3)
                self.assertEqual(program.status_text(), "状态: 运行中", "the held key pressed 停止提醒")
                self.assertEqual(self.focused(program), ("push button", "停止提醒"))
        # Pressed anew, a key works as ever.
        self.desktop.key("space")
        program.wait_find("label", "状态: 已停止")

if __name__ == "__main__":
    unittest.main()
