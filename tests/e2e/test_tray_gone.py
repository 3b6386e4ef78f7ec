"""A notification area that goes away while the window is hidden in it (its panel ends, crashes or
restarts): the window comes back at once, minimised and in the task list, and the keyboard stays
with the program the user works in; once an area is back, the icon is there again and a close hides
into it. On X11, with an XEmbed tray (trayer) and with a StatusNotifier watcher (the tests' own);
GNOME's extension turned off is in test_gnome_tray_gone, Plasma's panel ending in
test_plasma_tray_gone."""
import os
import signal
import subprocess
import threading
import time
import unittest

import dbus

from desktop import DesktopTest
from harness import context_switches, wait_until
from program import QUESTION
from sni import WATCHER

# Hidden in the tray, the program waits for a click or the desktop's news: nothing wakes it up.
IDLE_SECONDS = 10
IDLE_WAKEUPS_AT_MOST = 3  # the measurement's own edges: the window manager or the bus may speak once


class AreaGone:
    """What each kind of area does: start_area() returns what stop_area() ends; icon_shown(program)
    says whether the area shows the program's icon, and show_from_area(program) activates it."""

    def watch_active_window(self):
        """Every window the window manager makes active from now on, as the test's clean-up ends
        the watch: a list that fills as it goes."""
        spy = self.desktop.spawn(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(spy.stdout.close)
        self.addCleanup(spy.wait)
        self.addCleanup(spy.kill)
        seen = []

        def read():
            for line in spy.stdout:
                if "window id #" in line:
                    seen.append(int(line.rsplit("#", 1)[1].split(",")[0], 16))
        threading.Thread(target=read, daemon=True).start()
        return seen

    def start_other_program(self):
        """Another program's window, in front with the keyboard: where the user works."""
        other = self.desktop.spawn(["xmessage", "-center", "another program"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        wid = self.desktop.window("xmessage")
        self.desktop.activate(wid)
        wait_until(lambda: self.active() == wid, what="the other program active")
        return wid

    def seen(self, wid):
        """What the window manager shows of the window, for a failure's message."""
        return {"mapped": self.desktop.geometry(wid)["mapped"], "active": self.active(),
                "focus": self.desktop.run(["xdotool", "getwindowfocus"], check=False).strip(),
                "state": self.desktop.run(["xprop", "-id", str(wid), "WM_STATE", "_NET_WM_STATE"], check=False)}

    def hide_into_area(self, program, wid):
        self.close_window(wid)
        wait_until(lambda: self.withdrawn(wid), what="the window hidden")
        wait_until(lambda: self.icon_shown(program), what="the icon in the notification area")

    def test_area_going_away_leaves_window_minimised_without_taking_the_keyboard(self):
        area = self.start_area()
        program, wid = self.start_program()
        # Where the user put it is where it comes back.
        self.desktop.run(["xdotool", "windowmove", "--sync", str(wid), "333", "222"])
        place = wait_until(lambda: (g := self.desktop.geometry(wid)) and (g["x"], g["y"]) != (0, 0) and (g["x"], g["y"]),
                           what="the window moved")
        self.hide_into_area(program, wid)
        other = self.start_other_program()
        # Twice: the watch holds after the area came back.
        for round in range(2):
            with self.subTest(round=round):
                self.desktop.activate(other)
                wait_until(lambda: self.active() == other, what="the other program active")
                activated = self.watch_active_window()
                wait_until(lambda: activated == [other], what="the watch on the active window")
                self.stop_area(area)
                wait_until(lambda: self.minimised_and_listed(wid), what="the window minimised and listed")
                time.sleep(0.5)  # a focus change would come now
                self.assertEqual(activated, [other], "the window never became the active one")
                self.assertEqual(self.active(), other, "the other program keeps the keyboard")
                focus = self.desktop.run(["xdotool", "getwindowfocus"]).strip()
                self.assertNotEqual(int(focus), wid, "the window did not take the keyboard")
                self.assertTrue(self.minimised_and_listed(wid), "still minimised")
                self.assertTrue(program.alive())

                # The area comes back: the icon shows again by itself; the window stays minimised
                # until the user brings it back, and a close hides into the area again.
                area = self.start_area()
                wait_until(lambda: self.icon_shown(program), what="the icon shown again")
                self.assertTrue(self.minimised_and_listed(wid))
                self.desktop.run(["wmctrl", "-i", "-a", hex(wid)])  # as a task list's click does
                wait_until(lambda: self.in_front_with_focus(wid), what="the window back, with the keyboard")
                # Once openbox's animation of the restore has run.
                wait_until(lambda: (g := self.desktop.geometry(wid)) and (g["x"], g["y"]) == place,
                           what="the window back where the user left it")
                self.close_window(wid)
                wait_until(lambda: self.withdrawn(wid), what="the window hidden again")
                self.assertTrue(self.icon_shown(program))

    def test_task_bar_click_brings_back_the_window_the_area_left(self):
        # With no other window to take the keyboard, openbox once went on naming the hidden window
        # as the active one; a task bar (lxqt-panel) took the first click on the window's button,
        # once the area was gone, for a click on the active window's, and minimised it again.
        area = self.start_area()
        program, wid = self.start_program()
        wait_until(lambda: self.in_front_with_focus(wid), what="the window in front, with the keyboard")
        self.hide_into_area(program, wid)
        wait_until(lambda: self.active() != wid, what="the hidden window no longer the active one")
        self.stop_area(area)
        wait_until(lambda: self.minimised_and_listed(wid), what="the window minimised and listed")
        self.assertNotEqual(self.active(), wid, "a minimised window is not the active one")
        self.task_bar_click(wid)
        wait_until(lambda: self.in_front_with_focus(wid), what=f"the window back at the first click: {self.seen(wid)}")

    def task_bar_click(self, wid):
        """A click on the window's task bar button, as lxqt-panel takes it: the active window is
        minimised, any other activated."""
        if self.active() == wid:
            self.desktop.run(["xdotool", "windowminimize", str(wid)])
        else:
            self.desktop.run(["wmctrl", "-i", "-a", hex(wid)])

    def test_shown_window_stays_and_next_close_minimises(self):
        area = self.start_area()
        program, wid = self.start_program()
        self.hide_into_area(program, wid)
        self.show_from_area(program)
        wait_until(lambda: self.in_front_with_focus(wid), what="the window shown")
        self.stop_area(area)
        time.sleep(1.0)
        self.assertTrue(self.in_front_with_focus(wid), f"a shown window stays as it is: {self.seen(wid)}")
        self.close_window(wid)
        wait_until(lambda: self.minimised_and_listed(wid), what="minimised by the close, with no area to hide in")

    def test_no_wakeups_while_hidden_in_the_area(self):
        self.start_area()
        program, wid = self.start_program()
        self.hide_into_area(program, wid)
        time.sleep(1.0)  # the accessibility bridge and the bus settle after the close
        before = context_switches(program.proc.pid)
        time.sleep(IDLE_SECONDS)
        woken = context_switches(program.proc.pid) - before
        self.assertLessEqual(woken, IDLE_WAKEUPS_AT_MOST, f"woken {woken} times in {IDLE_SECONDS} s while hidden")


class XEmbedTrayGoneTest(AreaGone, DesktopTest):
    """trayer, a classic X11 tray; nothing on the session bus."""
    tray_host = False

    def start_area(self):
        trayer = self.desktop.start_tray_host()
        self.addCleanup(trayer.wait)
        self.addCleanup(trayer.kill)
        return trayer

    def stop_area(self, trayer):
        trayer.kill()
        trayer.wait()
        wait_until(lambda: self.desktop.tray_panel() is None, what="trayer gone")

    def icon_shown(self, program):
        return len(self.desktop.docked_icons()) == 1

    def test_question_open_as_the_tray_goes_stays_on_the_screen(self):
        trayer = self.start_area()
        program, wid = self.start_program(fast_time=True)
        # Ten (fast) minutes, ten seconds: time on a loaded machine to hide the window first.
        program.start_schedule(10)
        self.hide_into_area(program, wid)
        box = self.desktop.window(QUESTION, timeout=30)
        self.stop_area(trayer)
        wait_until(lambda: self.minimised_and_listed(wid), what="the window minimised and listed")
        self.assertTrue(self.desktop.geometry(box)["mapped"], "the question stays on the screen")
        self.assertNotIn("Iconic", self.wm_state(box))

    def show_from_area(self, program):
        [(x, y, w, h)] = self.desktop.docked_icons()
        self.desktop.click(x + w // 2, y + h // 2)


class StatusNotifierWatcherGoneTest(AreaGone, DesktopTest):
    """The tests' StatusNotifier watcher and host; no XEmbed tray on the screen."""
    tray_host = False

    def start_area(self):
        host = self.desktop.start_sni_watcher()
        self.addCleanup(self.stop_area, host)
        return host

    def stop_area(self, host):
        """Ends whoever owns the watcher's name, as when the panel that runs it ends."""
        bus = dbus.bus.BusConnection(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            if not bus.name_has_owner(WATCHER):
                return
            pid = int(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetConnectionUnixProcessID(
                WATCHER, dbus_interface="org.freedesktop.DBus"))
            os.kill(pid, signal.SIGKILL)
            wait_until(lambda: not bus.name_has_owner(WATCHER), what="the watcher gone")
        finally:
            bus.close()
        self.desktop.sni.close()

    def icon_shown(self, program):
        return bool(self.desktop.sni.items_of(program.proc.pid))

    def show_from_area(self, program):
        [item] = self.desktop.sni.items_of(program.proc.pid)
        self.desktop.sni.activate(item)


if __name__ == "__main__":
    unittest.main()
