"""The main paths on a desktop whose own panel draws the tray icon, written once for every such
desktop: PanelDesktopCases, a mix-in for a DesktopTest of that desktop (test_lxqt_mate.py applies
it to LXQt and MATE)."""
import os
import re
import signal
import threading
import time

import dbus

import sni
from harness import ALERT_PROBE, wait_until
from program import KEY_DELAY, QUESTION, read_probe_log
from test_tray import PlaceKept

# The program's icon (freedom.ico, an orange alarm clock) as a panel draws it: pixels clearly orange.
ICON_PIXEL = lambda r, g, b: r > 180 and 50 < g < 150 and b < 70
ICON_PIXELS_AT_LEAST = 10
ICON_SIZE_AT_MOST = 64  # a larger orange area is not one tray icon

# Alerts sped up by the preloaded probe (tests/probe/probe.cpp), not by libfaketime, which speeds up
# the monotonic clock too: the boxes' 0.75 s of ignored keys would pass in 12 ms, and a held key's
# first repeat would answer the question as a deliberate key does. The probe shortens the interval's
# long wait alone: a one-minute interval comes in 57 s / 5 + the sound output's 3 s lead.
PROBE_DIVISOR = 5


class PanelDesktopCases(PlaceKept):
    """The tray icon and its menu, close and 显示; a scheduled alert while the user types in another
    program and holds a key down, with the window hidden and minimised; the panel going away and
    coming back; the window's place over several hides and shows.

    The concrete class, also a DesktopTest with tray_host = False, gives:
      - window_manager: the desktop's window manager (Desktop.WINDOW_MANAGERS);
      - desktop_name: its session's XDG_CURRENT_DESKTOP;
      - start_panel(): starts the panel on self.desktop and returns it (anything stop_panel takes)
        once it hosts StatusNotifierItems;
      - stop_panel(panel): ends it as a crash does and returns once it is gone.
    What it may override where its tray is not the panel's StatusNotifierItem host, or is not drawn in
    dock windows: icon_shown(program), menu_labels(program), choose_in_tray_menu(program, label) (the
    D-Bus item and its menu, which the tests drive as the panel does), and panel_windows() (where to
    look for the icon, which the tests click as a person does). While the window is hidden, the
    program's icon is the only orange thing in those windows (a task button would show it too)."""
    tray_host = False

    @classmethod
    def start_desktop(cls):
        desktop = super().start_desktop()
        desktop.env["XDG_CURRENT_DESKTOP"] = cls.desktop_name
        return desktop

    def setUp(self):
        # One panel for the class; a case that ended it and failed before starting it again leaves
        # the next case to start it.
        self.sni = sni.Host(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(self.sni.close)
        if not self.sni.bus.name_has_owner(sni.WATCHER):
            type(self).panel = self.start_panel()

    # --- the tray, as the panel drives it ---------------------------------------------------------

    def icon_shown(self, program):
        return bool(self.sni.items_of(program.proc.pid))

    def menu_labels(self, program):
        [item] = self.sni.items_of(program.proc.pid)
        return [label for _, label in self.sni.menu(item)]

    def choose_in_tray_menu(self, program, label):
        [item] = self.sni.items_of(program.proc.pid)
        self.sni.click(item, label)

    def panel_windows(self):
        """The panel's windows: the dock windows the window manager lists."""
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

    def click_tray_icon(self):
        x, y = wait_until(self.icon_on_screen, timeout=20, interval=0.2, what="the icon drawn by the panel")
        self.desktop.click(x, y)

    def hide_to_tray(self, program, wid):
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="the window hidden")
        wait_until(lambda: self.icon_shown(program), what="the icon in the tray")

    # --- another program, where the user works -----------------------------------------------------

    def active(self):
        out = self.desktop.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out else None

    def focus(self):
        out = self.desktop.run(["xdotool", "getwindowfocus"], check=False).strip()
        return int(out) if out else None

    def stacking(self):
        """Managed windows from the bottom to the top."""
        out = self.desktop.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def other_program(self):
        """Another program's window, in front with the keyboard: xev, which takes any key harmlessly."""
        other = self.desktop.spawn(["xev", "-name", "another program"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        wid = self.desktop.window("another program")
        self.activate_other(wid)
        return wid

    def activate_other(self, wid):
        self.desktop.activate(wid)
        wait_until(lambda: self.active() == wid, what="the other program active")

    def question_while_typing(self, program, key="space"):
        """Types letters (keys that answer nothing) into whatever has the keyboard until the question
        is shown, and then holds key down at once, as a user typing on does. Returns the question's
        window once it is there; the key is down."""
        self.assertEqual(self.desktop.windows(QUESTION), [], "typing began before the question came")
        done = threading.Event()

        def type_on():
            while not done.is_set():
                self.desktop.run(["xdotool", "type", "--delay", "40", "abcde"], check=False)

        def shown():
            # The probe's log, not the X server, so that the key goes down within the box's delay: a
            # question's construction, then its show().
            events, _ = read_probe_log(program.probe_log)
            kinds = [kind for kind, _ in events]
            if "dialog_begin" in kinds and "shown" in kinds[kinds.index("dialog_begin"):]:
                return [t for kind, t in events if kind == "shown"][-1]
            return None

        typist = threading.Thread(target=type_on, daemon=True)
        typist.start()
        try:
            shown_at = wait_until(shown, timeout=60, interval=0.02, what="the question shown")
        finally:
            done.set()
            typist.join()
        self.desktop.run(["xdotool", "keydown", key])
        self.addCleanup(self.desktop.run, ["xdotool", "keyup", key])
        late = time.monotonic_ns() - shown_at
        self.assertLess(late, (KEY_DELAY - 0.15) * 1e9,
                        f"the key went down {late / 1e9:.2f} s after the question showed: the machine is too slow")
        return self.desktop.window(QUESTION)

    def assert_question_in_front(self, box, other):
        """The question over the other program, with the keyboard (openbox and marco give it)."""
        wait_until(lambda: self.desktop.geometry(box)["mapped"], what="the question on the screen")
        wait_until(lambda: self.focus() == box, timeout=5,
                   what=f"the question with the keyboard (it is with {self.focus()}, the other program is {other})")
        stack = self.stacking()
        self.assertLess(stack.index(other), stack.index(box), "the question over the other program")

    def start_program_sped_up(self):
        """The program with its one-minute interval shortened to about 14 s: time on a loaded machine
        to hide the window and start typing before the question comes."""
        log = os.path.join(self.desktop.tmp, f"probe-{time.monotonic_ns()}.log")
        program, wid = self.start_program(env={"LD_PRELOAD": ALERT_PROBE, "BENCH_PROBE_LOG": log,
                                               "BENCH_SLEEP_DIVISOR": str(PROBE_DIVISOR), "SDL_AUDIODRIVER": "dummy"})
        program.probe_log = log
        return program, wid

    def focused_widget(self, program):
        widgets = [(n["role"], n["name"]) for n in program.find()
                   if n.get("focused") and n["role"] in ("text", "push button")]
        return widgets[0] if widgets else None

    # --- the cases ---------------------------------------------------------------------------------

    def test_tray_icon_and_its_menu(self):
        program, wid = self.start_program()
        place = self.move_to_a_place(wid)
        self.hide_to_tray(program, wid)
        self.assertEqual(self.menu_labels(program), ["显示", "退出"])
        self.choose_in_tray_menu(program, "显示")
        wait_until(lambda: self.in_front_with_focus(wid), what="the window in front, with the keyboard")
        self.assertEqual(self.place_once_settled(wid, place), place, "the window comes back where it was")
        # A click on the icon the panel draws brings it back too.
        self.hide_to_tray(program, wid)
        self.click_tray_icon()
        wait_until(lambda: self.in_front_with_focus(wid), what="the window back by a click on the icon")
        self.hide_to_tray(program, wid)
        self.choose_in_tray_menu(program, "退出")
        wait_until(lambda: not program.alive(), timeout=5, what="the program ended")
        self.assertEqual(program.proc.returncode, 0)

    def test_alert_while_hidden_as_the_user_types_and_holds_a_key(self):
        # The question comes while the user types in another program, and the user holds Space down
        # as it takes the keyboard: neither the typing, nor the held key's repeats, nor its release
        # answer it; the window stays in the tray; a key pressed afterwards does answer it.
        program, wid = self.start_program_sped_up()
        program.start_schedule(1)
        self.hide_to_tray(program, wid)
        other = self.other_program()
        box = self.question_while_typing(program)
        try:
            self.assert_question_in_front(box, other)
            time.sleep(KEY_DELAY + 1.5)  # the X server repeats it some fifty times
            self.assertEqual(self.desktop.windows(QUESTION), [box], "a held key leaves the question open")
        finally:
            self.desktop.run(["xdotool", "keyup", "space"])
        time.sleep(0.5)
        self.assertEqual(self.desktop.windows(QUESTION), [box], "the held key's release leaves it open")
        self.assertTrue(self.withdrawn(wid), "the window stays in the tray")
        self.desktop.key("Return")
        wait_until(lambda: not self.desktop.windows(QUESTION), what="the question answered by a key")
        self.choose_in_tray_menu(program, "显示")
        wait_until(lambda: self.in_front_with_focus(wid), what="the window shown")
        self.assertEqual(program.status_text(), "状态: 运行中", "Return gives 是")

    def test_alert_while_minimised_as_the_user_types_and_holds_a_key(self):
        # The question brings the minimised window back with it. Space, held down as the question
        # takes the keyboard, is still down when a click answers the question and the keyboard goes to
        # the window, where 停止提醒 has the focus: its repeats and release press nothing there.
        program, wid = self.start_program_sped_up()
        program.start_schedule(1)
        self.assertEqual(self.focused_widget(program), ("push button", "停止提醒"))
        self.desktop.run(["xdotool", "windowminimize", "--sync", str(wid)])
        wait_until(lambda: "Iconic" in self.wm_state(wid), what="the window minimised")
        other = self.other_program()
        box = self.question_while_typing(program)
        try:
            self.assert_question_in_front(box, other)
            self.assertIn("Normal", self.wm_state(wid), "the window back with its question")
            time.sleep(KEY_DELAY + 1.5)
            self.assertEqual(self.desktop.windows(QUESTION), [box], "a held key leaves the question open")
            program.click_on("push button", "是")
            wait_until(lambda: not self.desktop.windows(QUESTION), what="the question answered by a click")
            self.desktop.activate(wid)
            wait_until(lambda: self.focus() == wid, what="the window with the keyboard")
            time.sleep(1.0)  # the key repeats into the window
        finally:
            self.desktop.run(["xdotool", "keyup", "space"])
        time.sleep(0.5)
        self.assertEqual(program.status_text(), "状态: 运行中", "the held key pressed 停止提醒")
        self.assertEqual(self.focused_widget(program), ("push button", "停止提醒"))

    def panel_gone_and_back(self):
        """The panel ends while the window is hidden in it: the window is minimised and listed, the
        other program keeps the keyboard; the panel comes back with the icon, the user brings the
        window back from the task list and closes it into the tray again. Returns (program, wid)."""
        program, wid = self.start_program()
        place = self.move_to_a_place(wid)
        self.hide_to_tray(program, wid)
        other = self.other_program()
        self.stop_panel(self.panel)
        wait_until(lambda: "Iconic" in self.wm_state(wid) and self.in_taskbar(wid)
                   and "_NET_WM_STATE_HIDDEN" in self.desktop.run(["xprop", "-id", str(wid), "_NET_WM_STATE"]),
                   what="the window minimised and listed")
        time.sleep(0.5)  # a focus change would come now
        self.assertEqual(self.active(), other, "the other program keeps the keyboard")
        self.assertNotEqual(self.focus(), wid)

        type(self).panel = self.start_panel()
        wait_until(lambda: self.icon_shown(program), what="the icon back with the panel")
        self.assertIn("Iconic", self.wm_state(wid), "still minimised")
        self.desktop.run(["wmctrl", "-i", "-a", hex(wid)])  # as a task list's click does
        wait_until(lambda: self.in_front_with_focus(wid), what="the window back, with the keyboard")
        self.assertEqual(self.place_once_settled(wid, place), place, "where the user left it")
        self.hide_to_tray(program, wid)
        return program, wid

    def test_panel_gone_and_back(self):
        self.panel_gone_and_back()

    def test_shown_from_the_tray_after_the_panel_came_back(self):
        # Minimised at the panel's loss, the window's WM_HINTS asked to start minimised, and Qt does
        # not write them again when the window manager restores the window: mapped anew, it came
        # back minimised at every 显示 (WM_STATE Iconic), on openbox and on marco.
        program, wid = self.panel_gone_and_back()
        self.choose_in_tray_menu(program, "显示")
        wait_until(lambda: self.in_front_with_focus(wid), what="the window back by 显示")


def kill_panel(desktop, exe):
    """Ends the desktop's processes that run exe at once (SIGKILL), as a crash does, and waits until the
    StatusNotifier watcher they served is gone."""
    for pid in desktop.processes(exe):
        os.kill(pid, signal.SIGKILL)
    bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        wait_until(lambda: not desktop.processes(exe) and not bus.name_has_owner(sni.WATCHER), what="the panel gone")
    finally:
        bus.close()
