"""The main paths of the program as a person uses them on one desktop, written once for every
desktop the tests start: the tray icon and its menu, a scheduled question while the user types in
another program, a tray that goes away, and the window's place over hides and shows. A desktop's
test class mixes MainPaths in with what its tray needs (StatusNotifierTray, where the icon is a
StatusNotifierItem, or its own clicks on an XEmbed icon)."""
import os
import subprocess
import sys
import time

from harness import HERE, PYTHON, wait_until
from program import QUESTION
from test_tray import PlaceKept

PROBE = os.environ.get("REMINDER_PROBE", os.path.join(HERE, "..", "..", "build", "tests", "libalert_probe.so"))
EDITOR = "记事本"  # the other program the user types in (tests/e2e/gtk_editor.py)


class MainPaths(PlaceKept):
    """The tray, a scheduled question while the user types elsewhere, a tray that goes away and the
    window's place, on one desktop. The concrete class gives:
      icon_shown(program): whether the tray shows the program's icon;
      show_by_the_icon(program): what a left click on the icon does;
      tray_menu(program) / choose_in_tray_menu(program, label): the icon's menu, read and used;
      take_tray_away() / bring_tray_back(): the tray ends (a crash) and comes back;
      window_manager_goes_with_the_tray: True where the tray is the window manager's own process
      (Cinnamon's), so that the window can be minimised only once it is back."""
    window_manager_goes_with_the_tray = False

    # --- what the cases share ---------------------------------------------------------------

    def active(self):
        out = self.desktop.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out else None

    def stacking(self):
        """Managed windows from the bottom to the top."""
        out = self.desktop.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], check=False)
        return [int(w, 16) for w in out.split("#")[-1].replace(",", " ").split() if w.startswith("0x")]

    def wait_in_front(self, wid, what):
        """Waits for the window in front with the keyboard; a timeout says what the desktop shows."""
        try:
            wait_until(lambda: self.in_front_with_focus(wid), what=what)
        except AssertionError as e:
            state = self.desktop.run(["xprop", "-id", str(wid), "WM_STATE", "_NET_WM_STATE"], check=False)
            raise AssertionError(f"{e}: mapped {self.desktop.geometry(wid)['mapped']}, active {self.active()}, "
                                 f"focus {self.desktop.run(['xdotool', 'getwindowfocus'], check=False).strip()}, "
                                 f"window {wid}, {state}") from None

    def hide_to_tray(self, program, wid):
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="the window hidden")
        wait_until(lambda: self.icon_shown(program), timeout=20, what="the icon in the tray")

    @staticmethod
    def running(program):
        """The reminders run (状态: 运行中), read also while the window is hidden."""
        return "状态: 运行中" in [n["name"] for n in program.find("label", showing=False)]

    def minimised_and_listed(self, wid):
        state = self.desktop.run(["xprop", "-id", str(wid), "_NET_WM_STATE"], check=False)
        return "Iconic" in self.wm_state(wid) and "_NET_WM_STATE_HIDDEN" in state and self.in_taskbar(wid)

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
        self.desktop.activate(wid)
        wait_until(lambda: self.active() == wid, what="the editor active")
        return wid

    def type_until(self, done, keys=("a", "BackSpace")):
        """Keys into whatever has the keyboard, one every 20 ms or so, until done() holds; then 0.4 s
        more. Keys that answer nothing wherever they land: the test sees the box some time after it
        appears, so a key it sends 0.4 s later may come after the box's delay."""
        stop_at = []
        while not stop_at or time.monotonic() < stop_at[0]:
            self.desktop.run(["xdotool", "key", "--delay", "20", *keys])
            if not stop_at and done():
                stop_at.append(time.monotonic() + 0.4)

    # --- the cases ----------------------------------------------------------------------------

    def test_tray_menu_close_and_show(self):
        program, wid = self.start_program()
        self.hide_to_tray(program, wid)
        self.assertEqual(self.tray_menu(program), ["显示", "退出"])
        self.choose_in_tray_menu(program, "显示")
        self.wait_in_front(wid, "the window in front, with the keyboard")
        self.hide_to_tray(program, wid)
        self.show_by_the_icon(program)
        self.wait_in_front(wid, "the window shown by the icon")
        self.choose_in_tray_menu(program, "退出")
        wait_until(lambda: not program.alive(), what="the program ended")
        self.assertEqual(program.proc.returncode, 0)

    def test_scheduled_question_in_front_of_the_program_typed_in(self):
        # The preloaded probe shortens the schedule's waits (a minute in twelve seconds) and leaves
        # every other clock alone: the box's delay for keys stays 0.75 s, as the user meets it
        # (libfaketime would shorten that too, and a key held from before the box then answered it
        # as soon as the window manager gave the box the keyboard). Letters and BackSpace are typed
        # as the question comes (window hidden), and Space is held from before it until 2 s after
        # (window minimised), its repeats and release included: none of them may answer it.
        probe_log = os.path.join(self.desktop.tmp, "probe.log")
        program, wid = self.start_program(env={"LD_PRELOAD": PROBE, "BENCH_PROBE_LOG": probe_log,
                                               "BENCH_SLEEP_DIVISOR": "5"})
        editor = self.start_editor()
        for how in ("hidden", "minimised"):
            with self.subTest(window=how):
                if how == "minimised":
                    self.show_by_the_icon(program)
                    wait_until(lambda: self.desktop.geometry(wid)["mapped"], what="the window shown")
                    program.click_on("push button", "停止提醒")  # and start anew: the round's own clock
                    program.wait_find("label", "状态: 已停止")
                # Twelve seconds: time to set the round up before the question, and to answer it
                # before the next.
                program.start_schedule(1)
                if how == "hidden":
                    self.hide_to_tray(program, wid)
                else:
                    self.desktop.run(["xdotool", "windowminimize", "--sync", str(wid)])
                    wait_until(lambda: "Iconic" in self.wm_state(wid), what="the window minimised")
                self.desktop.activate(editor)
                wait_until(lambda: self.active() == editor, what="the editor active")
                shown = lambda: self.desktop.windows(QUESTION, pid=program.proc.pid)
                if how == "hidden":
                    self.type_until(shown)
                else:
                    self.assertEqual(shown(), [], "the key goes down before the question comes")
                    self.desktop.run(["xdotool", "keydown", "space"])
                    try:
                        try:
                            wait_until(shown, timeout=30, what="the question")
                        except AssertionError:
                            self.fail(f"no question: {program.find('label', showing=False)}, active {self.active()}, "
                                      f"editor {editor}, window {wid}: {self.wm_state(wid)}")
                        time.sleep(2.0)  # some fifty repeats
                    finally:
                        self.desktop.run(["xdotool", "keyup", "space"])
                [box] = shown()
                time.sleep(0.5)
                self.assertEqual(shown(), [box], "the keys leave the question open")
                self.assertTrue(self.running(program))
                stack = self.stacking()
                self.assertIn("_NET_WM_STATE_ABOVE", self.desktop.run(["xprop", "-id", str(box), "_NET_WM_STATE"]))
                self.assertGreater(stack.index(box), stack.index(editor),
                                   f"the question over the editor (active: {self.active()}, box {box})")
                # A deliberate answer: Return (是, the default) where the question has the keyboard. muffin
                # may keep the keyboard with the window the key went to last (its user time is newer
                # than the box's): the question is over it then, and a click answers.
                active = self.active()
                if active == box:
                    self.desktop.key("Return")
                else:
                    state = self.desktop.run(["xprop", "-id", str(box), "_NET_WM_STATE"], check=False).strip()
                    print(f"\n{how}: the question without the keyboard (active {active}, editor {editor}, "
                          f"window {wid}; {state})", file=sys.stderr)
                    self.assertGreater(self.stacking().index(box), self.stacking().index(active),
                                       "the question over the window with the keyboard")
                    program.click_on("push button", "是")
                wait_until(lambda: not shown(), what="the question answered")
                self.assertTrue(self.running(program), "the held key reached the window")
                if how == "minimised":
                    self.assertTrue(self.desktop.geometry(wid)["mapped"], "the window back with its question")

    def test_tray_gone_while_hidden(self):
        program, wid = self.start_program()
        place = self.move_to_a_place(wid)
        self.hide_to_tray(program, wid)
        self.take_tray_away()
        if not self.window_manager_goes_with_the_tray:
            wait_until(lambda: self.minimised_and_listed(wid), timeout=30, what="the window minimised and listed")
        self.assertTrue(program.alive())
        self.bring_tray_back()
        wait_until(lambda: self.minimised_and_listed(wid), timeout=30,
                   what=f"the window minimised and listed: {self.desktop.run(['xprop', '-id', str(wid), 'WM_STATE', '_NET_WM_STATE'])}")
        wait_until(lambda: self.icon_shown(program), timeout=30, what="the icon shown again")
        self.assertTrue(self.minimised_and_listed(wid), "still minimised")
        self.desktop.run(["wmctrl", "-i", "-a", hex(wid)])  # as the window list's button does
        self.wait_in_front(wid, "the window back, with the keyboard")
        self.assertEqual(self.place_once_settled(wid, place), place, "back where the user left it")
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
