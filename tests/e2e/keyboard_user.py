"""The user at the keyboard of an X display (openbox, Plasma's kwin_x11, Wine's windows; Plasma's
Wayland session redefines the few ways in, plasma.KWinKeyboardUser): which window and widget have
the keyboard, another program to type in, and a key held down through a question. KeyboardUser is
a mixin for a test case with a desktop and a started program (self.wid, its window); HeldKeyCase
adds the held-key case that the desktops share."""
import contextlib
import subprocess
import time

from harness import wait_until
from program import KEY_DELAY, QUESTION

# Held this long past the box's delay, a key is repeated some forty times (25 to 33 a second).
HELD_PAST_DELAY = 1.5


class KeyboardUser:
    """What a user does with the keyboard, on an X display: windows are X window ids. A desktop
    without one (Plasma's Wayland session) overrides the first few methods, with windows named by
    their titles."""

    def keys(self, *keys):
        self.desktop.key(*keys)

    @contextlib.contextmanager
    def key_held(self, key):
        """The key down (the X server repeats it) until the block ends, however it ends."""
        self.desktop.run(["xdotool", "keydown", key])
        try:
            yield
        finally:
            self.desktop.run(["xdotool", "keyup", key])

    def shown(self, title):
        """The windows titled so on the screen."""
        return self.desktop.windows(title)

    def has_keyboard(self, window):
        return self.desktop.run(["xdotool", "getwindowfocus"], check=False).strip() == str(window)

    def activate(self, window):
        """Brings the window to the front with the keyboard, as its task bar entry does."""
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(window)])

    def other_window(self):
        """Another program's window, which the user types in."""
        other = subprocess.Popen(["xev", "-name", "other"], env=self.desktop.env, stdout=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        return self.desktop.window("other")

    def wait_keyboard(self, window, what):
        wait_until(lambda: self.has_keyboard(window), what=f"{what} has the keyboard")

    def box_with_keyboard(self, title, settle=True):
        """Waits for the box titled so to appear and take the keyboard, so keys reach it, not the window;
        with settle, also until it takes keys (a box ignores them for a moment after it appears)."""
        box = wait_until(lambda: (self.shown(title) or [None])[0], timeout=20, what=f"window '{title}'")
        self.wait_keyboard(box, f"'{title}'")
        if settle:
            time.sleep(KEY_DELAY + 0.25)
        return box

    def wait_focused(self, program, role, name=None):
        return wait_until(lambda: (f := program.focused_widget()) and f[0] == role and (name is None or f[1] == name),
                          what=f"focus on {role} {name or ''}")

    def start_with_the_keyboard(self, program):
        """Tab to 开始提醒 and Enter: the reminders run, 停止提醒 has the focus."""
        self.keys("Tab")
        self.wait_focused(program, "text")
        self.keys("Tab")
        self.wait_focused(program, "push button", "开始提醒")
        self.keys("Return")
        program.wait_find("label", "状态: 运行中")
        self.wait_focused(program, "push button", "停止提醒")

    def hold_through_question(self, box, answer_by_click):
        """With a key held down since the question box took the keyboard: held well past the box's
        delay, it leaves the box open; once a click has answered the box, the user comes to the
        window with the key still held, so its repeats go there."""
        time.sleep(KEY_DELAY + HELD_PAST_DELAY)
        self.assertEqual(self.shown(QUESTION), [box], "a held key leaves the box open")
        answer_by_click()
        wait_until(lambda: not self.shown(QUESTION), what="question answered by a click")
        self.activate(self.wid)
        self.wait_keyboard(self.wid, "the window")
        time.sleep(1.0)


class HeldKeyCase(KeyboardUser):
    """The held-key case on a desktop whose program a screen reader reads; program_with_the_keyboard()
    starts it, sets self.wid and returns it once its window has the keyboard."""

    def test_a_key_held_as_a_question_comes_answers_nothing(self):
        # The user holds a key down in another program as a question takes the keyboard. Its press is
        # early and ignored; its repeats (which Qt does not always flag as such on X11) and its release
        # must not answer the box, nor press 停止提醒 once the box is answered by a click and the key,
        # still held, repeats into the window.
        program = self.program_with_the_keyboard()
        self.start_with_the_keyboard(program)
        other = self.other_window()

        for key in ("Return", "space"):
            with self.subTest(key=key):
                for _ in range(8):
                    if self.hold_as_question_comes(program, other, key):
                        break
                else:
                    self.fail("no key could be held down within the box's delay: the machine is overloaded")
                time.sleep(0.3)
                self.assertEqual(program.status_text(), "状态: 运行中", "the held key pressed 停止提醒")
                self.assertEqual(program.focused_widget(), ("push button", "停止提醒"))
        # Pressed anew, a key works as ever.
        self.keys("space")
        program.wait_find("label", "状态: 已停止")

    def hold_as_question_comes(self, program, other, key):
        """Brings up a question while the other window has the keyboard, holds key down as soon as the
        box has it and goes through hold_through_question. Returns False when the key went down later
        than the box's delay could guarantee (a loaded machine): it is let go at once, before it
        repeats, the box is answered and the attempt does not count."""
        self.activate(other)
        self.wait_keyboard(other, "the other program")
        program.press_unfocused("测试提醒")
        pressed = time.monotonic()  # the box appears after this
        box = self.box_with_keyboard(QUESTION, settle=False)
        with self.key_held(key):
            in_time = time.monotonic() - pressed < KEY_DELAY - 0.1
            if in_time:
                self.hold_through_question(box, lambda: program.press_unfocused("是"))
        if not in_time:
            if self.shown(QUESTION):
                program.press_unfocused("是")
            wait_until(lambda: not self.shown(QUESTION), what="question answered")
            self.wait_focused(program, "push button", "停止提醒")
        return in_time
