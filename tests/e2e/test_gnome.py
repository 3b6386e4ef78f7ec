"""On GNOME Shell 43 (Debian's, headless, Wayland): the program as a native Wayland client and on
Xwayland, with the AppIndicator extension as the tray (from the start, or enabled later) and
without it, where closing minimises and a reminder must still reach the screen; the question in
front of another program the user types in, or holds a key down in. test_gnome_x11 runs the same
cases on an X11 session."""
import os
import re
import subprocess
import time
import unittest

from gnome import GnomeTest
from harness import ALERT_PROBE, HERE, PYTHON, wait_until
from images import count_pixels
from program import QUESTION, TITLE, read_probe_log


class GnomeShellTest(GnomeTest):
    def assert_item(self, program):
        """The program's StatusNotifierItem, registered with the extension's watcher, with its menu."""
        [item] = wait_until(lambda: self.host.items_of(program.proc.pid), timeout=20,
                              what="the item registered")
        self.assertEqual([label for _, label in self.host.menu(item)], ["显示", "退出"])
        return item

    def hides_to_tray(self, program):
        self.shell.close(TITLE)
        wait_until(self.withdrawn, what="the window hidden")
        item = self.assert_item(program)
        self.assertTrue(program.alive())
        return item

    def drawn(self, title, name=None):
        """Whether the window shows a light face with dark text (the box's), not black or blank."""
        x, y, w, h = self.shell.shell_window(title)["rect"]
        pixels = crop(self.shell.screenshot_png(name), x, y, w, h)
        light = count_pixels(pixels, lambda r, g, b: min(r, g, b) > 200)
        dark = count_pixels(pixels, lambda r, g, b: max(r, g, b) < 100)
        return light > w * h // 2 and dark > 150

    def assert_question_framed(self, program, platform):
        """The question as a person sees it next to the shown window: a dialog of the window, with a
        title bar, and not over the window's own title bar. On Wayland Qt draws the title bar itself
        (mutter draws none for Wayland clients): on a window-modal QMessageBox, a Qt::Sheet, it drew
        none."""
        box, window = self.shell.shell_window(QUESTION), self.shell.shell_window(TITLE)
        self.assertEqual(box["transient_for"], TITLE, "the question a dialog of the window")
        if platform == "xcb":
            self.assertEqual(box["type"], "MODAL_DIALOG")
        # Its content as Qt lays it out, against its frame as the shell has it: a title bar above it.
        [content] = program.top_levels(QUESTION)
        _, _, _, content_height = content["box"]
        self.assertGreaterEqual(box["rect"][3] - content_height, 20,
                                f"a title bar on the question (frame {box['rect']}, content {content['box']})")
        # The window's title bar: its frame above its fixed 200-pixel content.
        x, y, w, h = window["rect"]
        title = (x, y, w, h - 200)
        self.assertFalse(overlap(box["rect"], title),
                         f"the question ({box['rect']}) over the window's title bar ({title})")

    def test_tray_hides_shows_and_quits(self):
        self.shell.set_tray(True)
        for platform in self.platforms:
            with self.subTest(platform=platform), self.program(platform) as program:
                item = self.hides_to_tray(program)
                self.host.activate(item)
                wait_until(lambda: self.shell.in_front_with_focus(TITLE), what="shown by Activate, in front with the focus")
                self.hides_to_tray(program)
                self.host.click(item, "显示")
                wait_until(lambda: self.shell.in_front_with_focus(TITLE), what="shown by 显示, in front with the focus")
                self.host.click(item, "退出")
                self.assertEqual(program.proc.wait(10), 0)

    def test_tray_enabled_after_the_program_is_used_at_the_next_close(self):
        for platform in self.platforms:
            with self.subTest(platform=platform), self.program(platform) as program:
                time.sleep(5)  # the panel comes up after the program, as at a login
                self.shell.set_tray(True)
                item = self.hides_to_tray(program)
                self.host.activate(item)
                wait_until(lambda: self.shell.in_front_with_focus(TITLE), what="shown by Activate, in front with the focus")
            self.shell.set_tray(False)

    def test_tray_enabled_while_minimised_is_used_at_the_next_close(self):
        for platform in self.platforms:
            with self.subTest(platform=platform), self.program(platform) as program:
                self.shell.close(TITLE)
                wait_until(self.minimised, what="the window minimised: no tray yet")
                self.shell.set_tray(True)
                self.shell.activate(TITLE)
                wait_until(lambda: self.shell.in_front_with_focus(TITLE), what="the window back")
                item = self.hides_to_tray(program)
                self.host.click(item, "显示")
                wait_until(lambda: self.shell.in_front_with_focus(TITLE), what="shown by 显示, in front with the focus")
            self.shell.set_tray(False)

    def test_alert_reaches_the_screen_while_minimised(self):
        # Without a tray, closing minimises; the reminder then restores the window with its question.
        for platform in self.platforms:
            # Ten minutes pass in ten seconds: time on a loaded machine to minimise the window first.
            with self.subTest(platform=platform), self.program(platform, interval=10, fast_time=True) as program:
                self.start_schedule(program)
                self.shell.close(TITLE)
                wait_until(self.minimised, what="the window minimised")
                wait_until(lambda: (b := self.shell.shell_window(QUESTION)) and b["showing"], timeout=20,
                           what="the question on the screen")
                wait_until(lambda: (self.shell.on_top() or {}).get("title") == QUESTION, what="the question in front")
                wait_until(lambda: not self.minimised() and self.shell.shell_window(TITLE)["showing"],
                           what="the window restored with its question")
                # Drawn, not a black or empty frame: the box's light face with dark text on it.
                wait_until(lambda: self.drawn(QUESTION, f"gnome-alert-{platform}.png"), timeout=10, interval=0.5,
                           what="the question drawn")
                self.assert_question_framed(program, platform)
                self.assertEqual(program.status_text(), "状态: 运行中")

    def test_keys_typed_elsewhere_do_not_answer_the_question(self):
        for platform in self.platforms:
            # Real time here: the program's grace period for keys runs on its clock.
            with self.subTest(platform=platform), self.program(platform) as program:
                self.start_schedule(program)
                editor = self.shell.spawn([PYTHON, f"{HERE}/gtk_editor.py", "记事本"], stdout=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(editor.stdout.readline().strip(), "ready")
                    wait_until(lambda: self.shell.in_front_with_focus("记事本"), what="the editor with the focus")
                    # The user goes on typing in the editor as the question comes and takes the keyboard.
                    self.shell.keys_at_focus(QUESTION, "Return", "Escape", "space")
                    program.press_unfocused("测试提醒")
                    typed = wait_until(self.shell.keys_typed, what="the question taking the keyboard")
                    time.sleep(1.5)
                    box = self.shell.shell_window(QUESTION)
                    self.assertTrue(box and box["showing"],
                                    f"the question still open after keys typed {typed['after_ms']:.0f} ms after it appeared")
                    self.assertEqual(program.status_text(), "状态: 运行中")
                    self.assert_question_framed(program, platform)

                    # Once the user could have read it, Enter answers 是 (the default).
                    self.assertTrue(box["focus"], "the question has the keyboard")
                    self.shell.key("Return")
                    wait_until(lambda: self.shell.shell_window(QUESTION) is None, what="the question answered")
                    self.assertEqual(program.status_text(), "状态: 运行中")
                finally:
                    editor.terminate()
                    editor.wait(10)
                    editor.stdout.close()

    def test_scheduled_question_in_front_of_the_program_typed_in(self):
        # mutter maps a box on Xwayland without the keyboard and below the window the user types in
        # when the box's user time is older than the last key; the activation Qt sends a moment later
        # is refused too when a key came after it. The question must show over the editor all the
        # same (the keys may stay with the editor). Not kept above, it stayed behind in 9 of 18
        # rounds here, so five rounds. Xwayland alone: on Wayland the desktop alone decides.
        self.shell.set_tray(True)
        editor = self.shell.spawn([PYTHON, f"{HERE}/gtk_editor.py", "记事本"], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(editor.stdout.readline().strip(), "ready")
            for round in range(5):
                # A minute passes in six seconds: time on a loaded machine to hide the window and type
                # in the editor before the question comes. Not faster: the program's D-Bus calls wait
                # on its clock, and at sixty times speed the tray item failed to register in 2 of 5
                # rounds (at ten, 0 of 25).
                with (self.subTest(round=round),
                      self.program("xcb", interval=1, fast_time=True, env={"FAKETIME": "+0 x10"}) as program):
                    self.start_schedule(program)
                    self.hides_to_tray(program)
                    self.shell.activate("记事本")  # the user goes back to the editor
                    wait_until(lambda: self.shell.in_front_with_focus("记事本"), what="the editor with the focus")
                    # A key every 5 ms into the editor, on until 0.4 s after the question shows: a letter
                    # and BackSpace, which answer nothing (the key guard's grace runs on the program's
                    # sped-up clock here).
                    self.shell.type_until_shown(QUESTION, ["a", "BackSpace"], 5, 400)
                    typed = wait_until(lambda: (r := self.shell.typing_report()).get("done") and r, timeout=30,
                                       what="the typing done")
                    self.assertTrue(typed["shown"], "the question showed")
                    self.assertGreater(typed["before"], 0, "keys typed before the question showed")
                    time.sleep(1)  # what the user sees a second on
                    windows = self.shell.shell_windows()
                    [box] = [w for w in windows if w["title"] == QUESTION]
                    [other] = [w for w in windows if w["title"] == "记事本"]
                    self.assertTrue(box["showing"])
                    keyboard = "question" if box["focus"] else "editor" if other["focus"] else "neither"
                    self.assertGreater(box["stack"], other["stack"], f"the question over the editor (keyboard: {keyboard})")
                    self.assertTrue(box["focus"] or other["focus"], "the keyboard with the question or the editor")
                    self.assertIn("状态: 运行中", [n["name"] for n in program.find("label", showing=False)],
                                  "the reminders still running, the question unanswered")
        finally:
            editor.terminate()
            editor.wait(10)
            editor.stdout.close()

    def test_key_held_as_a_scheduled_question_comes_answers_nothing(self):
        # The user holds a key down in the editor as a scheduled question comes and takes the keyboard
        # (the key goes down in the question's first moments, or as the shell maps it, while the
        # editor still has the keyboard), for two seconds: it repeats, by the X
        # server on X11 and Xwayland, by Qt from the compositor's repeat info on Wayland. Neither its
        # repeats nor its release may answer the question, and once it is answered (a click, or
        # another key pressed on purpose) they must not reach the window, where 停止提醒 has the
        # focus. Real time, as the guard's delay and Qt's repeats run on the program's clock: the
        # preloaded probe shortens the interval's wait alone (a minute in about nine seconds).
        editor = self.shell.spawn([PYTHON, f"{HERE}/gtk_editor.py", "记事本"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(editor.stdout.close)
        self.addCleanup(editor.wait, 10)
        self.addCleanup(editor.terminate)
        self.assertEqual(editor.stdout.readline().strip(), "ready")
        for platform in self.platforms:
            # (key, down: ms after the shell mapped the question at the latest, unless it took the
            # keyboard before, answered by)
            for key, down, answer in (("space", 300, "click"), ("Return", 300, "space"), ("Return", 0, "click")):
                log = os.path.join(self.shell.tmp, f"probe-{platform}-{key}-{down}.log")
                env = {"LD_PRELOAD": ALERT_PROBE, "BENCH_PROBE_LOG": log, "BENCH_SLEEP_DIVISOR": "10"}
                with (self.subTest(platform=platform, key=key, down=down, answer=answer),
                      self.program(platform, interval=1, env=env) as program):
                    self.start_with_the_keyboard(program)
                    self.shell.activate("记事本")  # the user goes back to the editor
                    wait_until(lambda: self.shell.in_front_with_focus("记事本"), what="the editor with the focus")
                    self.shell.hold_at_focus(QUESTION, key, down)
                    held = wait_until(self.shell.held_report, timeout=30, what="the question, and the key held")
                    repeats = RepeatsAt(self.shell, platform, key)
                    try:
                        # Held for two seconds: watched throughout, so that a question answered says when.
                        pressed = time.monotonic()
                        while time.monotonic() - pressed < 2:
                            windows = self.shell.shell_windows()
                            if QUESTION not in [w["title"] for w in windows]:
                                self.fail(f"the question gone from the shell while the key was held "
                                          f"({self.question_in(program)}): {self.hold_told(log)}")
                            time.sleep(0.05)
                        [box] = [w for w in windows if w["title"] == QUESTION]
                        [other] = [w for w in windows if w["title"] == "记事本"]
                        self.assertTrue(box["showing"])
                        self.assertGreater(box["stack"], other["stack"], "the question over the editor")
                        self.assertIn("状态: 运行中", [n["name"] for n in program.find("label", showing=False)])
                        repeats.check(self, held)
                        if answer == "click":
                            program.press_unfocused("是")
                        else:
                            if not box["focus"]:
                                self.shell.activate(QUESTION)  # the user comes to it
                                wait_until(lambda: self.shell.in_front_with_focus(QUESTION), what="the question with the keyboard")
                            self.shell.key(answer)
                        wait_until(lambda: self.shell.shell_window(QUESTION) is None, what="the question answered")
                        # The user comes to the window with the key still down: its repeats go there now.
                        self.shell.activate(TITLE)
                        wait_until(lambda: self.shell.in_front_with_focus(TITLE), what="the window with the keyboard")
                        self.assertEqual(program.focused_widget(TITLE), ("push button", "停止提醒"))
                        time.sleep(1)
                    finally:
                        self.shell.release(key)
                        repeats.stop()
                    time.sleep(0.5)  # the release on its way
                    # (The next question may be on the screen by now: a minute is nine seconds here.)
                    self.assertEqual(program.status_text(), "状态: 运行中", "the held key pressed 停止提醒")

    def hold_told(self, log):
        """When the key went down and the question went, against the question's show in the program
        (the log of the preloaded probe)."""
        held = self.shell.held_report()
        shown = [t for kind, t in read_probe_log(log)[0] if kind == "shown"][-1]
        return (f"{held['pressed']} down {held['at_us'] / 1e3 - shown / 1e6:.0f} ms after the program showed the question "
                f"({held['after_ms']:.0f} ms after the shell had it, {'with' if held['focus'] else 'without'} the "
                f"keyboard); the question gone {held.get('gone_ms', float('nan')):.0f} ms after the press")

    @staticmethod
    def question_in(program):
        """Whether the program still shows the question, and its status: answered, or only gone from
        the shell's sight."""
        boxes = program.top_levels(QUESTION)
        shown = ("showing it" if any(b.get("showing") for b in boxes) else
                 "holding it unshown" if boxes else "without it, answered")
        return f"the program {shown}, {program.status_text()}"

    def start_with_the_keyboard(self, program):
        """Tab to 开始提醒 and Enter: the reminders run, 停止提醒 has the focus."""
        program.wait_find("label", "状态: 未启动")
        self.shell.key("Tab")
        wait_until(lambda: (program.focused_widget(TITLE) or ("",))[0] == "text", what="the focus on the entry")
        for focus in ("开始提醒", "停止提醒"):
            self.shell.key("Tab" if focus == "开始提醒" else "Return")
            wait_until(lambda: program.focused_widget(TITLE) == ("push button", focus), what=f"the focus on {focus}")
        program.wait_find("label", "状态: 运行中")


class RepeatsAt:
    """The held key's events that reach the question's X window, read by a client of the same X
    server (on X11 and Xwayland): proof that the key really repeats there. On Wayland the program
    repeats the key itself, out of sight."""

    def __init__(self, shell, platform, key):
        self.key, self.platform, self.proc = key, platform, None
        if platform != "xcb":
            return
        # Gone already, when the key answered it: the watch over the hold says so. A search of the
        # X tree may miss it while the shell's own windows come and go: asked again while the shell
        # still shows it.
        found = wait_until(lambda: (shell.windows(QUESTION) or [None])[0] or
                           (shell.shell_window(QUESTION) is None and "gone"), timeout=5,
                           what="the question's X window, or the question gone")
        if found == "gone":
            return
        wid = found
        self.proc = shell.spawn(["stdbuf", "-oL", "xev", "-id", str(wid), "-event", "keyboard"], stdout=subprocess.PIPE, text=True)

    def check(self, test, held):
        if self.proc is None:
            test.assertNotEqual(self.platform, "xcb", "the question's X window found")
            return
        self.proc.terminate()
        out = self.proc.communicate(timeout=10)[0]
        self.proc = None
        presses = len(re.findall(rf"KeyPress event.*\n.*\n.*keysym 0x[0-9a-f]+, {self.key}\)", out))
        test.assertGreater(presses, 20, f"the key repeated at the question ({presses} presses seen, held {held})")

    def stop(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.communicate()


def overlap(a, b):
    """Whether two rectangles (x, y, width, height) share a pixel."""
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def crop(png, x, y, w, h):
    """Part of a PNG as (width, height, bytes of RGB)."""
    rgb = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-alpha", "off", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return w, h, rgb


if __name__ == "__main__":
    unittest.main()
