"""In a real KDE Plasma 5.27 session on Wayland (kwin_wayland, kded5, plasmashell), the program a
native Wayland client: the tray when the panel is up first, the login race (the program before the
panel), an alert while the window is minimised, and the focus after 显示. KWin says what is shown."""
import os
import time
import unittest

from desktop import Program, wait_until
from plasma import TITLE, PlasmaTest

QUESTION = "定时提醒"


class PanelFirstTest(PlasmaTest):
    """The panel is up before the program starts."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.desktop.start_panel()
        except BaseException:
            cls.desktop.stop()
            raise

    def test_close_hides_to_item_whose_menu_shows_and_quits(self):
        program = self.start_program()
        self.desktop.on_window(TITLE, "close")
        wait_until(lambda: self.desktop.kwin_window(TITLE) is None, what="window hidden")
        item = wait_until(lambda: self.item_of(program), what="item registered with kded5's watcher")
        self.assertTrue(program.alive())
        self.assertEqual([label for _, label in self.desktop.sni.menu(item)], ["显示", "退出"])

        self.desktop.sni.activate(item)
        wait_until(lambda: (self.desktop.kwin_window(TITLE) or {}).get("active"), what="window shown and active")
        self.assertFalse(self.desktop.kwin_window(TITLE)["minimized"])

        self.desktop.sni.click(item, "退出")
        self.assertEqual(program.proc.wait(10), 0)

    def test_show_gives_focus_to_buried_question(self):
        program = self.start_program()
        self.desktop.on_window(TITLE, "close")
        item = wait_until(lambda: self.item_of(program), what="item registered")
        self.desktop.sni.click(item, "显示")
        wait_until(lambda: (self.desktop.kwin_window(TITLE) or {}).get("active"), what="window shown")
        program.press("push button", "测试提醒")
        wait_until(lambda: (self.desktop.kwin_window(QUESTION) or {}).get("active"), what="question with the focus")

        # Another program takes the focus and covers both.
        other = self.desktop.spawn(["weston-terminal"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        other_window = wait_until(lambda: next((w for w in self.desktop.kwin_windows() if w["pid"] == other.pid), None),
                                  timeout=30, what="another window")
        self.desktop.on_window(other_window["caption"], "activate")
        wait_until(lambda: self.active_caption() == other_window["caption"], what="the other window active")

        self.desktop.sni.click(item, "显示")
        wait_until(lambda: self.active_caption() == QUESTION, what="the question active after 显示")
        # It stays so: the main window, which ignores keys while the box is open, does not take it back.
        time.sleep(1.0)
        self.assertEqual(self.active_caption(), QUESTION)
        self.assertFalse(self.desktop.kwin_window(TITLE)["minimized"])
        program.press("push button", "否")
        wait_until(lambda: self.desktop.kwin_window(QUESTION) is None, what="question answered")

    def active_caption(self):
        return next((w["caption"] for w in self.desktop.kwin_windows() if w["active"]), None)


class ProgramFirstTest(PlasmaTest):
    """The program starts before kded5 and plasmashell, as autostarted programs do at login; each
    test starts with KWin alone."""

    def setUp(self):
        self.addCleanup(self.desktop.stop_panel)

    def test_panel_coming_later_is_used_at_next_close(self):
        program = self.start_program()
        self.desktop.on_window(TITLE, "close")
        wait_until(lambda: (self.desktop.kwin_window(TITLE) or {}).get("minimized"), what="window minimised")

        host = self.desktop.start_panel()
        self.assertEqual(host.items(), [], "no item while the window is minimised")
        # The user closes the minimised window (from the task manager's context menu).
        self.desktop.on_window(TITLE, "close")
        wait_until(lambda: self.desktop.kwin_window(TITLE) is None, what="window hidden")
        item = wait_until(lambda: self.item_of(program), what="item registered with kded5's watcher")
        self.assertTrue(program.alive())
        host.activate(item)
        wait_until(lambda: (self.desktop.kwin_window(TITLE) or {}).get("active"), what="window shown and active")

    def test_alert_while_minimised_without_tray_shows_question_with_window(self):
        app_dir = Program.copy_bin_dir(self.desktop)
        with open(os.path.join(app_dir, "reminder_config.json"), "w") as f:
            f.write('{\n  "interval_minutes": 5\n}')
        # Five minutes pass in about five seconds.
        program = self.start_program(app_dir=app_dir, fast_time=True)
        program.press("push button", "开始提醒")
        self.desktop.on_window(TITLE, "close")
        wait_until(lambda: (self.desktop.kwin_window(TITLE) or {}).get("minimized"), what="window minimised")
        self.assertIsNone(self.desktop.kwin_window(QUESTION), "minimised before the alert")

        box = wait_until(lambda: self.desktop.kwin_window(QUESTION), timeout=30, what="the question")
        wait_until(lambda: (self.desktop.kwin_window(QUESTION) or {}).get("active"), what="the question in front")
        self.assertFalse(self.desktop.kwin_window(QUESTION)["minimized"])
        self.assertGreater(box["width"], 0)
        # What a user expects of a window that asks something: it comes back with its question.
        wait_until(lambda: not (self.desktop.kwin_window(TITLE) or {"minimized": True})["minimized"],
                   what="the window restored with the question")
        program.press("push button", "否")
        program.wait_find("label", "状态: 已停止")


if __name__ == "__main__":
    unittest.main()
