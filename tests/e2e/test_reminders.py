"""Start, the alert and its question, Stop, in a real X display with time sped up sixty times:
a minute of the program's time passes in about a second."""
import json
import time
import unittest

from desktop import DesktopTest
from harness import wait_until
from images import count_pixels, is_green, is_red
from program import KEY_DELAY, Program

# Minutes, which pass in as many seconds: the time a loaded machine has to answer a question before
# the next one comes, or to press Stop before the first one blocks the window.
INTERVAL = 10
# Seconds for a question that came to show on a loaded machine.
QUESTION_SHOWS = 3.0


class RemindersTest(DesktopTest):
    def start_program(self, settings=None):
        app_dir = Program.copy_bin_dir(self.desktop, settings=settings)
        program, self.wid = super().start_program(app_dir=app_dir, fast_time=True)
        return program

    def stored(self, program):
        with open(program.settings, "rb") as f:
            return f.read()

    def start_reminders(self, program):
        """Types the interval and clicks Start; returns the time just before the click, which the
        program's interval cannot begin earlier than."""
        program.type_interval(str(INTERVAL))
        x, y, w, h = program.wait_find("push button", "开始提醒")["box"]
        started = time.monotonic()
        self.desktop.click(x + w // 2, y + h // 2)
        return started

    def test_start_alert_no_stops(self):
        program = self.start_program()
        started = self.start_reminders(program)
        program.wait_find("label", "状态: 运行中")
        program.wait_find("push button", "停止提醒")
        self.assertGreater(count_pixels(self.desktop.screenshot(self.wid), is_green), 40, "the status line is green")
        self.assertEqual(self.stored(program), b'{\n  "interval_minutes": %d\n}' % INTERVAL)

        # One (sped-up) interval later the question comes.
        dialog = self.desktop.window("定时提醒", timeout=INTERVAL + 30)
        asked = time.monotonic()
        self.assertGreater(asked - started, INTERVAL - 1.0)
        self.assertTrue(program.find("label", "时间到了！\n\n是否继续提醒？"))
        self.desktop.screenshot(dialog, "alert.png")
        program.click_on("push button", "否")
        program.wait_find("label", "状态: 已停止")
        program.wait_find("push button", "开始提醒")
        self.assertGreater(count_pixels(self.desktop.screenshot(self.wid), is_red), 40, "the status line is red")
        # One more interval, and time for its question to show: none comes.
        time.sleep(max(0.0, asked + INTERVAL + QUESTION_SHOWS - time.monotonic()))
        self.assertEqual(self.desktop.windows("定时提醒"), [])

    def test_stop_button_ends_reminders(self):
        program = self.start_program()
        started = self.start_reminders(program)
        program.wait_find("label", "状态: 运行中")
        program.click_on("push button", "停止提醒")
        program.wait_find("label", "状态: 已停止")
        # Past the end of the interval, and time for its question to show: none comes.
        time.sleep(max(0.0, started + INTERVAL + QUESTION_SHOWS - time.monotonic()))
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
        # At once: long before an interval could end (30 minutes by default, as many seconds here).
        program.answer_question(timeout=10)
        self.assertEqual(program.status_text(), "状态: 未启动")


if __name__ == "__main__":
    unittest.main()
