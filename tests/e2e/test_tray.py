"""Closing hides the window into the notification area; the icon's menu brings it back or quits."""
import itertools
import time
import unittest

from desktop import DesktopTest
from harness import wait_until


class PlaceKept:
    """The window comes back where it was left, hide after hide: a test of each window manager's
    class below. marco withdraws a hidden window to where its frame was, and the window once crept
    up and left by the frame at every hide and show."""
    SHOWS = 5

    def test_place_kept_over_hides_and_shows(self):
        program, wid = self.start_program()
        place = self.move_to_a_place(wid)
        places = []
        for _ in range(self.SHOWS):
            self.close_window(wid)
            wait_until(lambda: self.withdrawn(wid), what="window withdrawn")
            self.show_by_the_icon(program)
            wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window shown")
            places.append(self.place_once_settled(wid, place))
        self.assertEqual(places, [place] * self.SHOWS, "the window comes back where it was, every time")

    def show_by_the_icon(self, program):
        """A click on the icon docked in an XEmbed tray; a desktop whose tray is another says how."""
        [(x, y, w, h)] = wait_until(self.desktop.docked_icons, what="icon docked")
        self.desktop.click(x + w // 2, y + h // 2)

    def move_to_a_place(self, wid):
        """Moves the window where no window manager would put it, and returns its place."""
        self.desktop.run(["xdotool", "windowmove", "--sync", str(wid), "333", "222"])
        return wait_until(lambda: (g := self.desktop.geometry(wid)) and (g["x"], g["y"]) != (0, 0) and (g["x"], g["y"]),
                          what="window moved")

    def place_once_settled(self, wid, expected):
        """The window's place, given a moment to reach the expected one (a window manager may move a
        window just after mapping it)."""
        where = lambda: (lambda g: (g["x"], g["y"]))(self.desktop.geometry(wid))
        try:
            return wait_until(lambda: where() == expected and expected, timeout=2.0)
        except AssertionError:
            return where()


class MarcoTest(PlaceKept, DesktopTest):
    window_manager = "marco"
    tray_host = False  # started for each test, which may end it

    def setUp(self):
        self.trayer = self.desktop.start_tray_host()
        self.addCleanup(self.trayer.wait)
        self.addCleanup(self.trayer.kill)

    def test_place_kept_when_the_tray_goes(self):
        # Hidden in a tray that goes away, the window is minimised where it was hidden from.
        program, wid = self.start_program()
        place = self.move_to_a_place(wid)
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid) and self.desktop.docked_icons(), what="window hidden in the tray")
        self.trayer.kill()
        wait_until(lambda: "Iconic" in self.wm_state(wid), what="window minimised")
        self.desktop.run(["wmctrl", "-i", "-a", hex(wid)])
        wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window back")
        self.assertEqual(self.place_once_settled(wid, place), place)


class TrayTest(PlaceKept, DesktopTest):
    def test_close_hides_and_menu_shows_again(self):
        program, wid = self.start_program()
        self.assertEqual(self.desktop.docked_icons(), [], "no icon before the first close")
        # Where the user put it is where it comes back.
        self.desktop.run(["xdotool", "windowmove", "--sync", str(wid), "333", "222"])
        place = wait_until(lambda: (g := self.desktop.geometry(wid)) and (g["x"], g["y"]) != (0, 0) and (g["x"], g["y"]),
                           what="window moved")

        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="window withdrawn")
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")

        self.assertEqual(self.desktop.open_tray_menu(), ["显示", "退出"])
        self.desktop.screenshot("root", "tray-menu.png")
        self.desktop.key("Escape")
        self.desktop.choose_in_tray_menu("显示")
        wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window shown again")
        wait_until(lambda: self.in_front_with_focus(wid), what="window in front, with the keyboard")
        g = self.desktop.geometry(wid)
        self.assertEqual((g["x"], g["y"]), place, "the window comes back where it was")
        self.assertFalse([n for n in program.find() if n.get("focused") and n["role"] in ("text", "push button")],
                         "the focus is on the window itself, not on one of its widgets")
        self.assertEqual(len(self.desktop.docked_icons()), 1, "the icon stays while the window is shown")

        # Closing again just hides: still one icon.
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="window withdrawn again")
        time.sleep(0.3)
        self.assertEqual(len(self.desktop.docked_icons()), 1)

        # Activating the icon itself brings the window back too.
        [(x, y, w, h)] = self.desktop.docked_icons()
        self.desktop.click(x + w // 2, y + h // 2)
        wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window shown by the icon")
        self.assertTrue(program.alive())

    def test_show_restores_a_minimised_window(self):
        program, wid = self.start_program()
        self.close_window(wid)
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        [(x, y, w, h)] = self.desktop.docked_icons()
        self.desktop.click(x + w // 2, y + h // 2)
        wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window shown")
        self.desktop.run(["xdotool", "windowminimize", "--sync", str(wid)])
        self.desktop.choose_in_tray_menu("显示")
        wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window restored")
        self.assertIn("Normal", self.wm_state(wid))

    def test_exit_while_a_schedule_runs_ends_at_once(self):
        program, wid = self.start_program()
        program.click_on("push button", "开始提醒")  # the entry shows 30 minutes
        program.wait_find("label", "状态: 运行中")
        self.close_window(wid)
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        self.desktop.choose_in_tray_menu("退出")
        started = time.monotonic()
        wait_until(lambda: not program.alive(), timeout=1.0, what="process ended")
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(program.proc.returncode, 0)
        wait_until(lambda: self.desktop.docked_icons() == [], what="icon removed")

    def test_exit_while_window_shown(self):
        program, wid = self.start_program()
        self.close_window(wid)
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        self.desktop.choose_in_tray_menu("显示")
        wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window shown")
        self.desktop.choose_in_tray_menu("退出")
        wait_until(lambda: not program.alive(), timeout=2.0, what="process ended")
        self.assertEqual(self.desktop.windows("定时提醒器"), [])

    def test_exit_while_a_question_is_open(self):
        program, wid = self.start_program()
        self.close_window(wid)
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        self.desktop.choose_in_tray_menu("显示")
        wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window shown")
        program.click_on("push button", "测试提醒")
        self.desktop.window("定时提醒")
        self.desktop.choose_in_tray_menu("退出")
        wait_until(lambda: not program.alive(), timeout=2.0, what="process ended")
        self.assertEqual(self.desktop.windows("定时提醒"), [])

    def test_alert_while_hidden_shows_only_its_dialog(self):
        program, wid = self.start_program(fast_time=True)
        # Ten (fast) minutes, ten seconds: time on a loaded machine to hide the window before the
        # question comes, and to answer it before the next one.
        program.start_schedule(10)
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="window withdrawn")
        self.desktop.window("定时提醒", timeout=40)
        self.assertFalse(self.desktop.geometry(wid)["mapped"], "the main window stays hidden")
        program.click_on("push button", "是")
        wait_until(lambda: not self.desktop.windows("定时提醒"), what="question answered")
        time.sleep(0.3)
        self.assertTrue(program.alive(), "answering while hidden does not end the program")
        self.assertTrue(self.withdrawn(wid))


class BuriedBoxTest(DesktopTest):
    """A question or an error box hidden behind another window comes back to the front with the
    main window, which it blocks, and takes the keyboard. Only a window kept above others can hide
    a question: an ordinary one activated over it stays below."""
    others = itertools.count(1)
    processes = {}  # the other windows' programs

    def setUp(self):
        program, self.wid = self.start_program(fast_time=True)
        self.program = program
        self.close_window(self.wid)
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")

    def other_window(self):
        """Another program's window, activated (as by a click on it)."""
        # A title of its own, waited for: the other windows of earlier rounds are still there, and one
        # of them activated before the new one maps loses the keyboard to it as it maps.
        title = f"另一个程序 {next(self.others)}"
        other = self.desktop.spawn(["xmessage", "-buttons", "", "-title", title, "-geometry", "1000x700+0+0", "另一个程序"])
        self.addCleanup(other.kill)
        wid = self.desktop.window(title)
        self.processes[wid] = other
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(wid)])
        return wid

    def bury(self, box, kept_above=False):
        """Another program's window that comes over the box. kept_above: the other window is kept
        above others itself (wmctrl sends _NET_WM_STATE the client message a program would), as it
        must be to come over a question, which stays above ordinary windows."""
        wid = self.other_window()
        if kept_above:
            wait_until(lambda: self.active() == wid, what="the other window active")
            self.desktop.run(["wmctrl", "-i", "-r", hex(wid), "-b", "add,above"])
            wait_until(lambda: "_NET_WM_STATE_ABOVE" in self.desktop.run(["xprop", "-id", str(wid), "_NET_WM_STATE"]),
                       what="the other window kept above")
            self.desktop.run(["xdotool", "windowactivate", "--sync", str(wid)])
        wait_until(lambda: self.active() == wid and self.stacking().index(wid) > self.stacking().index(box),
                   what="the other window over the box")
        return wid

    def assert_in_front(self, boxes, other, kept_above=None):
        wait_until(lambda: self.active() in boxes, what="a box has the focus")
        self.assertEqual(self.active(), boxes[-1], "the newest box has the focus")
        stack = self.stacking()
        self.assertLess(stack.index(other), stack.index(self.wid), "the main window over the other window")
        for box in boxes:
            self.assertLess(stack.index(self.wid), stack.index(box), "the box over the main window")
            if kept_above:
                self.assertLess(stack.index(kept_above), stack.index(box), "the box over the window kept above")

    def test_show_brings_a_buried_question_to_the_front(self):
        # The window manager focuses the window as it maps it, which can come after the program gave
        # the box the focus: a few rounds, so that an order that loses the box's focus shows.
        for round in range(3):
            with self.subTest(round=round):
                if round:
                    self.program.stop()
                    self.setUp()
                self.desktop.choose_in_tray_menu("显示")
                wait_until(lambda: self.desktop.geometry(self.wid)["mapped"], what="window shown")
                self.program.start_schedule(20 if round == 0 else 8)
                self.close_window(self.wid)
                wait_until(lambda: not self.desktop.geometry(self.wid)["mapped"], what="window hidden")
                first = self.desktop.window("定时提醒", timeout=40)
                # An ordinary window the user activates takes the keyboard but stays below the
                # question, which the desktop might otherwise have left under the user's work.
                other = self.other_window()
                wait_until(lambda: self.active() == other, what="the other window active")
                stack = self.stacking()
                self.assertLess(stack.index(other), stack.index(first), "the question over an ordinary window")
                above = self.bury(first, kept_above=True)

                self.desktop.choose_in_tray_menu("显示")
                wait_until(lambda: self.desktop.geometry(self.wid)["mapped"], what="window shown")
                questions = sorted(self.desktop.windows("定时提醒"))  # another may have come meanwhile
                self.assert_in_front(questions, other, kept_above=above)
                time.sleep(0.3)
                self.assertEqual(self.active(), questions[-1], "the newest box keeps the focus")
                # Gone before the next round: it would cover the main window, whose entry is clicked.
                self.processes[above].kill()
                wait_until(lambda: above not in self.stacking(), what="the window kept above gone")
        # The keyboard reaches the question: Enter gives its default answer, Yes.
        self.desktop.key("Return")
        wait_until(lambda: len(self.desktop.windows("定时提醒")) < len(questions), what="question answered")
        self.assertEqual(self.program.status_text(), "状态: 运行中")

    def test_show_brings_a_buried_error_box_to_the_front(self):
        self.desktop.choose_in_tray_menu("显示")
        wait_until(lambda: self.desktop.geometry(self.wid)["mapped"], what="window shown")
        self.program.type_interval("abc")
        self.program.click_on("push button", "开始提醒")
        error = self.desktop.window("错误")
        other = self.bury(error)

        self.desktop.choose_in_tray_menu("显示")
        self.assert_in_front([error], other)
        self.desktop.key("Return")
        wait_until(lambda: not self.desktop.windows("错误"), what="error box answered")
        self.assertEqual(self.program.status_text(), "状态: 未启动")


class WithoutTrayHostTest(DesktopTest):
    tray_host = False

    def test_close_minimises_and_window_comes_back(self):
        program, wid = self.start_program()
        self.close_window(wid)
        wait_until(lambda: "Iconic" in self.wm_state(wid), what="window minimised")
        self.assertTrue(self.in_taskbar(wid), "a minimised window keeps its task-bar entry")
        self.desktop.run(["wmctrl", "-i", "-a", hex(wid)])
        wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="window back")
        self.assertTrue(program.alive())

    def test_alert_while_minimised_brings_the_window_back_with_its_question(self):
        program, wid = self.start_program(fast_time=True)
        # Ten (fast) minutes, ten seconds: time on a loaded machine to minimise the window first.
        program.start_schedule(10)
        self.close_window(wid)
        wait_until(lambda: "Iconic" in self.wm_state(wid), what="window minimised")
        box = self.desktop.window("定时提醒", timeout=30)
        wait_until(lambda: self.desktop.geometry(box)["mapped"], what="question on the screen")
        self.assertIn("Normal", self.wm_state(wid), "the window is back with its question")
        self.assertTrue(self.desktop.geometry(wid)["mapped"])


if __name__ == "__main__":
    unittest.main()
