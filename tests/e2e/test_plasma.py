"""In real KDE Plasma 5.27 sessions (KWin, kded5, plasmashell), mostly on Wayland with the program a
native Wayland client: the tray when the panel is up first, a panel that does not answer, the login
race (the program before the panel), an alert while the window is minimised, and the focus after
显示; on X11 the focus again and the window's place. KWin says what is shown."""
import os
import signal
import time
import unittest

from harness import wait_until
from keyboard_user import HeldKeyCase
from plasma import KWinKeyboardUser, PlasmaTest
from program import QUESTION, TITLE, Program


def find(windows, caption):
    return next((w for w in windows if w["caption"] == caption), None)


def questions(windows):
    """The question boxes shown, one per alert not yet answered (KWin numbers equal captions)."""
    return [w for w in windows if w["caption"] == QUESTION or w["caption"].startswith(QUESTION + " <")]


def state(windows, caption):
    """"active", "shown", "minimised" or None (not in KWin's list: hidden or never shown)."""
    w = find(windows, caption)
    if w is None:
        return None
    return "minimised" if w["minimized"] else "active" if w["active"] else "shown"


class PanelFirst:
    """The panel is up before the program starts (one session for the class)."""
    other_program = ["weston-terminal"]  # a window to bury the program's under

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop.start_panel()

    def hide_to_tray(self, program):
        self.desktop.on_window(TITLE, "close")
        self.wait_kwin(lambda ws: find(ws, TITLE) is None, "window hidden")
        item = wait_until(lambda: self.item_of(program), what="item registered with kded5's watcher")
        self.assertTrue(program.alive())
        return item

    def test_show_gives_focus_to_buried_question(self):
        program = self.start_program()
        item = self.hide_to_tray(program)
        self.desktop.sni.click(item, "显示")
        self.wait_kwin(lambda ws: state(ws, TITLE) == "active", "window shown")
        self.press(program, "测试提醒")
        self.wait_kwin(lambda ws: state(ws, QUESTION) == "active", "question with the focus")

        # Another program takes the focus and covers both.
        other = self.desktop.spawn(self.other_program)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        known = {TITLE, QUESTION, *(w["caption"] for w in self.desktop.kwin_windows())}
        other_window = self.wait_kwin(lambda ws: next((w for w in ws if w["caption"] not in known), None),
                                      "another window", timeout=30)
        self.desktop.on_window(other_window["caption"], "activate")
        self.wait_kwin(lambda ws: state(ws, other_window["caption"]) == "active", "the other window active")

        self.desktop.sni.click(item, "显示")
        self.wait_kwin(lambda ws: state(ws, QUESTION) == "active", "the question active after 显示")
        # It stays so: the main window, which ignores keys while the box is open, does not take it back.
        time.sleep(1.0)
        windows = self.desktop.kwin_windows()
        self.assertEqual((state(windows, QUESTION), state(windows, TITLE)), ("active", "shown"))
        self.press(program, "否")
        self.wait_kwin(lambda ws: find(ws, QUESTION) is None, "question answered")


class PanelFirstTest(KWinKeyboardUser, HeldKeyCase, PanelFirst, PlasmaTest):
    """With the program a native Wayland client; a held key is repeated by the program itself."""

    def program_with_the_keyboard(self):
        program = self.start_program()
        self.wid = TITLE
        self.wait_keyboard(self.wid, "the window")
        return program

    def test_close_hides_to_item_whose_menu_shows_and_quits(self):
        program = self.start_program()
        item = self.hide_to_tray(program)
        self.assertEqual([label for _, label in self.desktop.sni.menu(item)], ["显示", "退出"])

        self.desktop.sni.activate(item)
        self.wait_kwin(lambda ws: state(ws, TITLE) == "active", "window shown and active")

        self.desktop.sni.click(item, "退出")
        self.assertEqual(program.proc.wait(10), 0)

    def test_close_while_panel_does_not_answer(self):
        # While kded5 starts its modules its watcher answers nothing (12-18 s measured here after
        # plasmashell came up), and KWin ends a Wayland client that leaves its ping unanswered for
        # about two seconds after a close. A stopped kded5 stands in for the busy one.
        program = self.start_program()
        kded5 = self.desktop.panel[1]
        os.kill(kded5.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, kded5.pid, signal.SIGCONT)
        self.desktop.on_window(TITLE, "close")
        time.sleep(5)
        self.assertTrue(program.alive(), "not ended by KWin as unresponsive")
        self.assertEqual(state(self.desktop.kwin_windows(), TITLE), "minimised",
                         "minimised (not lost, not hung) while no tray answers")
        os.kill(kded5.pid, signal.SIGCONT)
        self.desktop.on_window(TITLE, "close")
        self.wait_kwin(lambda ws: find(ws, TITLE) is None, "window hidden once the panel answers", timeout=30)
        wait_until(lambda: self.item_of(program), what="item registered")


class X11PanelFirstTest(HeldKeyCase, PanelFirst, PlasmaTest):
    """The same on Plasma's X11 session (kwin_x11), the program on X11; and a key held as a question
    comes, repeated by the X server."""
    x11 = True
    other_program = ["xmessage", "-center", "another program"]

    def program_with_the_keyboard(self):
        program = self.start_program()
        self.wid = self.desktop.window(TITLE, pid=program.proc.pid)
        self.wait_keyboard(self.wid, "the window")
        return program

    def test_show_brings_window_back_where_it_was(self):
        program = self.start_program()
        # Away from where KWin places a new window (the middle), as the user dragged it.
        self.desktop.on_window(TITLE, "move", [40, 60])
        moved = self.wait_kwin(lambda ws: (find(ws, TITLE) or {}).get("x") == 40 and find(ws, TITLE), "window moved")
        item = self.hide_to_tray(program)
        self.desktop.sni.click(item, "显示")
        back = self.wait_kwin(lambda ws: state(ws, TITLE) == "active" and find(ws, TITLE), "window shown")
        self.assertEqual((back["x"], back["y"]), (moved["x"], moved["y"]), "back where the user left it")


class ProgramFirstTest(PlasmaTest):
    """The program starts before kded5 and plasmashell, as autostarted programs do at login; each
    test starts with KWin alone."""

    def setUp(self):
        self.addCleanup(self.desktop.stop_panel)

    def test_panel_coming_later_is_used_at_next_close(self):
        program = self.start_program()
        self.desktop.on_window(TITLE, "close")
        self.wait_kwin(lambda ws: state(ws, TITLE) == "minimised", "window minimised")

        host = self.desktop.start_panel()
        self.assertEqual(host.items(), [], "no item while the window is minimised")
        # The user closes the minimised window (from the task manager's context menu).
        self.desktop.on_window(TITLE, "close")
        self.wait_kwin(lambda ws: find(ws, TITLE) is None, "window hidden")
        item = wait_until(lambda: self.item_of(program), what="item registered with kded5's watcher")
        self.assertTrue(program.alive())
        host.activate(item)
        self.wait_kwin(lambda ws: state(ws, TITLE) == "active", "window shown and active")

    def test_alert_while_minimised_without_tray_shows_question_with_window(self):
        app_dir = Program.copy_bin_dir(self.desktop, settings=b'{\n  "interval_minutes": 10\n}')
        # Ten minutes pass in about ten seconds: time on a loaded machine to minimise the window first.
        program = self.start_program(app_dir=app_dir, fast_time=True)
        self.press(program, "开始提醒")
        self.desktop.on_window(TITLE, "close")
        self.wait_kwin(lambda ws: state(ws, TITLE) == "minimised", "window minimised")
        self.assertIsNone(self.desktop.kwin_window(QUESTION), "minimised before the alert")

        self.wait_kwin(lambda ws: find(ws, QUESTION), "the question", timeout=30)
        # One alert every ten seconds from here: each brings its own box.
        self.wait_kwin(lambda ws: any(q["active"] for q in questions(ws)), "a question in front, with the focus")
        # What a user expects of a window that asks something: it comes back with its question,
        # which stays in front.
        self.wait_kwin(lambda ws: state(ws, TITLE) == "shown" and any(q["active"] for q in questions(ws))
                       and min(q["stacking"] for q in questions(ws)) > find(ws, TITLE)["stacking"],
                       "the window restored under its questions")
        self.press(program, "否")
        program.wait_find("label", "状态: 已停止")


if __name__ == "__main__":
    unittest.main()
