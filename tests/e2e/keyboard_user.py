"""The user at the keyboard of an X display (openbox, Plasma's kwin_x11, Wine's windows): which
window and widget have the keyboard, another program to type in, and a key held down through a
question. KeyboardUser is a mixin for a test case with a desktop and a started program (self.wid,
its window); HeldKeyCase adds the held-key case that the desktops share."""
import contextlib
import subprocess
import time

from harness import wait_until
from program import KEY_DELAY, QUESTION

# Held this long past the box's delay, a key is repeated some forty times by the X server.
HELD_PAST_DELAY = 1.5


class KeyboardUser:
    def focus(self):
        return self.desktop.run(["xdotool", "getwindowfocus"], check=False).strip()

    def wait_keyboard(self, wid, what):
        wait_until(lambda: self.focus() == str(wid), what=f"{what} has the keyboard")

    def box_with_keyboard(self, title, settle=True):
        """Waits for the box titled so to appear and take the keyboard, so keys reach it, not the window;
        with settle, also until it takes keys (a box ignores them for a moment after it appears)."""
        box = self.desktop.window(title)
        self.wait_keyboard(box, f"'{title}'")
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

    @contextlib.contextmanager
    def key_held(self, key):
        """The key down (the X server repeats it) until the block ends, however it ends."""
        self.desktop.run(["xdotool", "keydown", key])
        try:
            yield
        finally:
            self.desktop.run(["xdotool", "keyup", key])

    def hold_through_question(self, box, answer_by_click):
        """With a key held down since the question box took the keyboard: held well past the box's
        delay, it leaves the box open; once a click has answered the box, the user comes to the
        window with the key still held, so its repeats go there."""
        time.sleep(KEY_DELAY + HELD_PAST_DELAY)
        self.assertEqual(self.desktop.windows(QUESTION), [box], "a held key leaves the box open")
        answer_by_click()
        wait_until(lambda: not self.desktop.windows(QUESTION), what="question answered by a click")
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(self.wid)])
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
        other_wid = self.other_window()

        for key in ("Return", "space"):
            with self.subTest(key=key):
                self.desktop.run(["xdotool", "windowactivate", "--sync", str(other_wid)])
                program.press_unfocused("测试提醒")
                box = self.box_with_keyboard(QUESTION, settle=False)
                with self.key_held(key):
                    self.hold_through_question(box, lambda: program.press_unfocused("是"))
                time.sleep(0.3)
                self.assertEqual(program.status_text(), "状态: 运行中", "the held key pressed 停止提醒")
                self.assertEqual(self.focused(program), ("push button", "停止提醒"))
        # Pressed anew, a key works as ever.
        self.desktop.key("space")
        program.wait_find("label", "状态: 已停止")
