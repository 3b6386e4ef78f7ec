"""The main paths of the program as a person uses them on one desktop, written once for every
desktop the tests start with a tray of its own (LXQt, MATE, Cinnamon, XFCE): the tray icon and its
menu, a scheduled question while the user types in another program and holds a key down, a tray
that goes away, and the window's place over hides and shows. A desktop's test class mixes MainPaths
in with what its tray needs: StatusNotifierTray where the icon is a StatusNotifierItem (and
IconDrawnByPanel where the test can find the icon the panel draws and click it), or its own clicks
on an XEmbed icon."""
import os
import re
import subprocess
import sys
import threading
import time

from harness import ALERT_PROBE, HERE, PYTHON, wait_until
from program import KEY_DELAY, QUESTION, read_probe_log
from test_tray import PlaceKept

EDITOR = "记事本"  # the other program the user types in (tests/e2e/gtk_editor.py)

# Alerts sped up by the preloaded probe (tests/probe/probe.cpp), not by libfaketime, which speeds up
# the monotonic clock too: the box's 0.75 s of ignored keys would pass in 12-75 ms, and a key held as
# the question comes would answer it as a deliberate key does. The probe shortens the interval's long
# wait alone: a one-minute interval comes in 57 s / 5 + the sound output's 3 s lead.
PROBE_DIVISOR = 5

# The program's icon (freedom.ico, an orange alarm clock) as a panel draws it: pixels clearly orange.
ICON_PIXEL = lambda r, g, b: r > 180 and 50 < g < 150 and b < 70
ICON_PIXELS_AT_LEAST = 10
ICON_SIZE_AT_MOST = 64  # a larger orange area is not one tray icon


class MainPaths(PlaceKept):
    """The tray, a scheduled question while the user types elsewhere, a tray that goes away and the
    window's place, on one desktop. The concrete class gives:
      icon_shown(program): whether the tray shows the program's icon;
      show_by_the_icon(program): what a left click on the icon does;
      tray_menu(program) / choose_in_tray_menu(program, label): the icon's menu, read and used;
      take_tray_away() / bring_tray_back(): the tray ends (a crash) and comes back;
      window_manager_goes_with_the_tray: True where the tray is the window manager's own process
      (Cinnamon's), so that the window can be minimised only once it is back;
      left_as_the_tray_went(wid, editor): what the window manager makes of the window minimised
      while the editor has the keyboard, where it is not simply minimised and listed."""
    window_manager_goes_with_the_tray = False

    # --- what the cases share ---------------------------------------------------------------

    def wait_in_front(self, wid, what):
        """Waits for the window in front with the keyboard; a timeout says what the desktop shows."""
        try:
            wait_until(lambda: self.in_front_with_focus(wid), what=what)
        except AssertionError as e:
            state = self.window_state(wid)
            raise AssertionError(f"{e}: mapped {self.desktop.geometry(wid)['mapped']}, active {self.active()}, "
                                 f"focus {self.desktop.run(['xdotool', 'getwindowfocus'], check=False).strip()}, "
                                 f"window {wid}, {state}") from None

    def left_as_the_tray_went(self, wid, editor):
        return self.minimised_and_listed(wid)

    def wait_left_as_the_tray_went(self, wid, editor):
        try:
            wait_until(lambda: self.left_as_the_tray_went(wid, editor), timeout=30,
                       what="the window minimised and listed")
        except AssertionError as e:
            raise AssertionError(f"{e}: {self.window_state(wid)}") from None

    def hide_to_tray(self, program, wid):
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="the window hidden")
        wait_until(lambda: self.icon_shown(program), timeout=20, what="the icon in the tray")

    @staticmethod
    def running(program):
        """The reminders run (状态: 运行中), read also while the window is hidden."""
        return "状态: 运行中" in [n["name"] for n in program.find("label", showing=False)]

    def start_editor(self):
        """Another program, in front with the keyboard: where the user types."""
        editor = self.desktop.spawn([PYTHON, f"{HERE}/gtk_editor.py", EDITOR], stdout=subprocess.PIPE, text=True)
        self.addCleanup(editor.stdout.close)
        self.addCleanup(editor.wait)
        self.addCleanup(editor.terminate)
        self.assertEqual(editor.stdout.readline().strip(), "ready")
        wid = self.desktop.window(EDITOR)
        # Clear of the program's window, whose entry and buttons the test clicks.
        self.desktop.run(["xdotool", "windowmove", "--sync", str(wid), "560", "380"])
        self.activate_editor(wid)
        return wid

    def activate_editor(self, editor):
        self.desktop.activate(editor)
        wait_until(lambda: self.active() == editor, what="the editor active")

    def start_program_sped_up(self):
        """The program with its one-minute interval shortened to twelve seconds: time on a loaded
        machine to set a round up before the question, and to answer it before the next."""
        log = os.path.join(self.desktop.tmp, f"probe-{time.monotonic_ns()}.log")
        program, wid = self.start_program(env={"LD_PRELOAD": ALERT_PROBE, "BENCH_PROBE_LOG": log,
                                               "BENCH_SLEEP_DIVISOR": str(PROBE_DIVISOR)})
        program.probe_log = log
        return program, wid

    @staticmethod
    def questions_shown(program):
        """When (time.monotonic_ns) each question so far was shown, from the probe's log: a question's
        construction, then its show()."""
        events, _ = read_probe_log(program.probe_log)
        times, asked = [], False
        for kind, t in events:
            if kind == "dialog_begin":
                asked = True
            elif kind == "shown" and asked:
                times.append(t)
                asked = False
        return times

    def type_until_shown(self, program, before):
        """Letters and BackSpace (keys that answer nothing) into whatever has the keyboard until the
        question after the first `before` is shown; returns when it was shown."""
        done = threading.Event()

        def type_on():
            while not done.is_set():
                self.desktop.run(["xdotool", "key", "--delay", "20", "a", "BackSpace"], check=False)

        typist = threading.Thread(target=type_on, daemon=True)
        typist.start()
        try:
            return wait_until(lambda: self.questions_shown(program)[before:], timeout=60, interval=0.02,
                              what="the question shown")[0]
        finally:
            done.set()
            typist.join()

    def answer_deliberately(self, program, box):
        """Return (是, the default) where the question has the keyboard. muffin may keep the keyboard
        with the window the user typed in last (its user time is newer than the box's): the question
        is over it then, and a click answers."""
        active = self.active()
        if active == box:
            self.desktop.key("Return")
        else:
            state = self.desktop.run(["xprop", "-id", str(box), "_NET_WM_STATE"], check=False).strip()
            print(f"\nthe question without the keyboard (active {active}, box {box}; {state})", file=sys.stderr)
            self.assertGreater(self.stacking().index(box), self.stacking().index(active),
                               "the question over the window with the keyboard")
            program.click_on("push button", "是")
        wait_until(lambda: not self.desktop.windows(QUESTION, pid=program.proc.pid), what="the question answered")

    def assert_over_the_editor(self, box, editor):
        self.assertIn("_NET_WM_STATE_ABOVE", self.desktop.run(["xprop", "-id", str(box), "_NET_WM_STATE"]))
        stack = self.stacking()
        self.assertGreater(stack.index(box), stack.index(editor),
                           f"the question over the editor (active: {self.active()}, box {box})")

    # --- the cases ----------------------------------------------------------------------------

    def test_tray_menu_close_and_show(self):
        program, wid = self.start_program()
        place = self.move_to_a_place(wid)
        self.hide_to_tray(program, wid)
        self.assertEqual(self.tray_menu(program), ["显示", "退出"])
        self.choose_in_tray_menu(program, "显示")
        self.wait_in_front(wid, "the window in front, with the keyboard")
        self.assertEqual(self.place_once_settled(wid, place), place, "the window comes back where it was")
        self.hide_to_tray(program, wid)
        self.show_by_the_icon(program)
        self.wait_in_front(wid, "the window shown by the icon")
        self.hide_to_tray(program, wid)
        self.choose_in_tray_menu(program, "退出")
        wait_until(lambda: not program.alive(), what="the program ended")
        self.assertEqual(program.proc.returncode, 0)

    def test_question_while_hidden_as_the_user_types_and_holds_a_key(self):
        # The user types in another program as the question comes and takes the keyboard, and holds
        # Space down at once: neither the letters, nor the held key's repeats, nor its release answer
        # it; the window stays in the tray; a key pressed afterwards does answer it. The key must go
        # down within the box's delay, which a loaded machine can miss: such a round is let go (the
        # key answered it, as a deliberate one does) and the next question is used.
        program, wid = self.start_program_sped_up()
        editor = self.start_editor()
        program.start_schedule(1)
        self.hide_to_tray(program, wid)
        self.activate_editor(editor)
        for attempt in range(3):
            shown_at = self.type_until_shown(program, before=attempt)
            self.desktop.run(["xdotool", "keydown", "space"])
            late = (time.monotonic_ns() - shown_at) / 1e9
            if late < KEY_DELAY - 0.15:
                break
            self.desktop.run(["xdotool", "keyup", "space"])
            print(f"\nthe key went down {late:.2f} s after the question showed: another round", file=sys.stderr)
            if self.desktop.windows(QUESTION, pid=program.proc.pid):
                program.click_on("push button", "是")
            self.activate_editor(editor)
        else:
            self.fail("three times the key went down too late to count: the machine is overloaded")
        try:
            box = self.desktop.window(QUESTION, pid=program.proc.pid)
            self.assert_over_the_editor(box, editor)
            time.sleep(KEY_DELAY + 1.5)  # the X server repeats it some fifty times
            self.assertEqual(self.desktop.windows(QUESTION, pid=program.proc.pid), [box],
                             "a held key leaves the question open")
        finally:
            self.desktop.run(["xdotool", "keyup", "space"])
        time.sleep(0.5)
        self.assertEqual(self.desktop.windows(QUESTION, pid=program.proc.pid), [box],
                         "the held key's release leaves it open")
        self.assertTrue(self.withdrawn(wid), "the window stays in the tray")
        self.answer_deliberately(program, box)
        self.assertTrue(self.running(program), "是 keeps the reminders")

    def test_question_while_minimised_as_a_key_is_held_from_before(self):
        # The user holds Space down in another program from before the question until after it is
        # answered by a click and the keyboard goes to the window, where 停止提醒 has the focus: the
        # key's repeats (which reach the box after its delay) and its release answer nothing and press
        # nothing there.
        program, wid = self.start_program_sped_up()
        editor = self.start_editor()
        program.start_schedule(1)
        self.assertEqual(program.focused_widget(), ("push button", "停止提醒"))
        self.desktop.run(["xdotool", "windowminimize", "--sync", str(wid)])
        wait_until(lambda: "Iconic" in self.wm_state(wid), what="the window minimised")
        self.activate_editor(editor)
        self.assertEqual(self.questions_shown(program), [], "the key goes down before the question comes")
        self.desktop.run(["xdotool", "keydown", "space"])
        try:
            box = self.desktop.window(QUESTION, timeout=60, pid=program.proc.pid)
            time.sleep(KEY_DELAY + 1.5)  # some fifty repeats
            self.assertEqual(self.desktop.windows(QUESTION, pid=program.proc.pid), [box],
                             "a held key leaves the question open")
            self.assert_over_the_editor(box, editor)
            self.assertTrue(self.desktop.geometry(wid)["mapped"], "the window back with its question")
            program.click_on("push button", "是")
            wait_until(lambda: not self.desktop.windows(QUESTION, pid=program.proc.pid),
                       what="the question answered by a click")
            self.desktop.activate(wid)
            wait_until(lambda: self.in_front_with_focus(wid), what="the window with the keyboard")
            time.sleep(1.0)  # the key repeats into the window
        finally:
            self.desktop.run(["xdotool", "keyup", "space"])
        time.sleep(0.5)
        self.assertTrue(self.running(program), "the held key pressed 停止提醒")
        self.assertEqual(program.focused_widget(), ("push button", "停止提醒"))

    def test_tray_gone_while_hidden(self):
        # The tray ends while the window is hidden in it: the window is minimised and listed without
        # taking the keyboard from the program the user works in; the tray comes back, the user brings
        # the window back from the task list and closes it into the tray again, and 显示 and the icon
        # show it (minimised at the tray's loss, it came back minimised at every 显示 while X11 kept its
        # iconic start).
        program, wid = self.start_program()
        place = self.move_to_a_place(wid)
        self.hide_to_tray(program, wid)
        editor = self.start_editor()
        self.take_tray_away()
        if not self.window_manager_goes_with_the_tray:
            self.wait_left_as_the_tray_went(wid, editor)
            time.sleep(0.5)  # a focus change would come now
            self.assertEqual(self.active(), editor, "the other program keeps the keyboard")
        self.assertTrue(program.alive())
        self.bring_tray_back()
        self.wait_left_as_the_tray_went(wid, editor)
        wait_until(lambda: self.icon_shown(program), timeout=30, what="the icon shown again")
        self.assertTrue(self.left_as_the_tray_went(wid, editor), f"still minimised: {self.window_state(wid)}")
        self.desktop.run(["wmctrl", "-i", "-a", hex(wid)])  # as the window list's button does
        self.wait_in_front(wid, "the window back, with the keyboard")
        self.assertEqual(self.place_once_settled(wid, place), place, "back where the user left it")
        self.hide_to_tray(program, wid)
        self.choose_in_tray_menu(program, "显示")
        self.wait_in_front(wid, "the window shown by 显示")
        self.hide_to_tray(program, wid)
        self.show_by_the_icon(program)
        self.wait_in_front(wid, "the window shown by the icon")


class StatusNotifierTray:
    """The icon a StatusNotifierItem, read and driven over D-Bus through the desktop's watcher
    (self.desktop.sni, an sni.Host) as its panel does: Activate on a click, the dbusmenu's entries."""

    def item(self, program):
        return (self.desktop.sni.items_of(program.proc.pid) or [None])[0]

    def icon_shown(self, program):
        return self.desktop.sni is not None and self.item(program) is not None

    def show_by_the_icon(self, program):
        self.desktop.sni.activate(wait_until(lambda: self.item(program), what="the item registered"))

    def tray_menu(self, program):
        return [label for _, label in self.desktop.sni.menu(self.item(program))]

    def choose_in_tray_menu(self, program, label):
        self.desktop.sni.click(self.item(program), label)


class IconDrawnByPanel:
    """A left click, as a person gives it, on the icon where the panel draws it, found by its orange
    pixels in the panel's dock windows. While the window is hidden the icon is the only orange thing
    there (a task button would show it too)."""

    def panel_windows(self):
        out = self.desktop.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)
                if "_NET_WM_WINDOW_TYPE_DOCK" in self.desktop.run(["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"],
                                                                   check=False)]

    def icon_on_screen(self):
        """The middle of the program's icon where the panel draws it, or None."""
        for panel in self.panel_windows():
            g = self.desktop.geometry(panel)
            width, height, rgb = self.desktop.screenshot(panel)
            xs, ys = [], []
            for i in range(0, len(rgb), 3):
                if ICON_PIXEL(rgb[i], rgb[i + 1], rgb[i + 2]):
                    xs.append(i // 3 % width)
                    ys.append(i // 3 // width)
            if len(xs) >= ICON_PIXELS_AT_LEAST and max(xs) - min(xs) < ICON_SIZE_AT_MOST and \
                    max(ys) - min(ys) < ICON_SIZE_AT_MOST:
                return g["x"] + (min(xs) + max(xs)) // 2, g["y"] + (min(ys) + max(ys)) // 2
        return None

    def show_by_the_icon(self, program):
        x, y = wait_until(self.icon_on_screen, timeout=20, interval=0.2, what="the icon drawn by the panel")
        self.desktop.click(x, y)
