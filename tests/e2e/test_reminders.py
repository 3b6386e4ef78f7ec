"""Start, the alert and its question, Stop, in a real X display with time sped up sixty times:
a minute of the program's time passes in about a second."""
import json
import time
import unittest

from desktop import DesktopTest
from harness import wait_until
from images import count_pixels, is_green, is_red
from program import KEY_DELAY, Program


class RemindersTest(DesktopTest):
    def start_program(self, settings=None):
        app_dir = Program.copy_bin_dir(self.desktop, settings=settings)
        program, self.wid = super().start_program(app_dir=app_dir, fast_time=True)
        return program

    def stored(self, program):
        with open(program.settings, "rb") as f:
            return f.read()

    def test_start_alert_no_stops(self):
        program = self.start_program()
        # Three minutes: three real seconds to answer before the next question would come.
        program.type_interval("3")
        program.click_on("push button", "开始提醒")
        started = time.monotonic()
        program.wait_find("label", "状态: 运行中")
        program.wait_find("push button", "停止提醒")
        self.assertGreater(count_pixels(self.desktop.screenshot(self.wid), is_green), 40, "the status line is green")
        self.assertEqual(self.stored(program), b'{\n  "interval_minutes": 3\n}')

        # Three (sped-up) minutes later the question comes.
        dialog = self.desktop.window("定时提醒", timeout=15)
        self.assertGreater(time.monotonic() - started, 2.0)
        self.assertTrue(program.find("label", "时间到了！\n\n是否继续提醒？"))
        self.desktop.screenshot(dialog, "alert.png")
        program.click_on("push button", "否")
        program.wait_find("label", "状态: 已停止")
        program.wait_find("push button", "开始提醒")
        self.assertGreater(count_pixels(self.desktop.screenshot(self.wid), is_red), 40, "the status line is red")
        # Two more intervals: no further question.
        time.sleep(6.5)
        self.assertEqual(self.desktop.windows("定时提醒"), [])

    def test_stop_button_ends_reminders(self):
        program = self.start_program()
        # Five minutes, so that Stop comes before the first question would block the window.
        program.type_interval("5")
        program.click_on("push button", "开始提醒")
        program.wait_find("label", "状态: 运行中")
        program.click_on("push button", "停止提醒")
        program.wait_find("label", "状态: 已停止")
        time.sleep(6.0)
        self.assertEqual(self.desktop.windows("定时提醒"), [])

    def test_invalid_entry_is_refused_and_settings_kept(self):
        before = json.dumps({"interval_minutes": 5}).encode()
        program = self.start_program(before)
        for text, message in (("abc", "请输入有效的数字"), ("0", "间隔时间必须大于0")):
            program.type_interval(text)
            program.click_on("push button", "开始提醒")
            self.desktop.window("错误")
            self.assertTrue(program.find("label", message))
            time.sleep(KEY_DELAY)  # the box ignores keys at first
            self.desktop.key("Return")
            wait_until(lambda: not self.desktop.windows("错误"), what="error box closed")
            self.assertEqual(program.status_text(), "状态: 未启动")
            self.assertEqual(self.stored(program), before)

    def test_full_width_digits_typed_through_an_input_method(self):
        program = self.start_program()
        program.type_interval("\u3000４５\u3000")
        program.click_on("push button", "开始提醒")
        program.wait_find("label", "状态: 运行中")
        self.assertEqual(self.stored(program), b'{\n  "interval_minutes": 45\n}')

    def test_test_button_asks_at_once(self):
        program = self.start_program()
        program.click_on("push button", "测试提醒")
        program.answer_question(timeout=3)
        self.assertEqual(program.status_text(), "状态: 未启动")


if __name__ == "__main__":
    unittest.main()
