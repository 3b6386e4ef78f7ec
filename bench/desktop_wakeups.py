#!/usr/bin/python3
"""The waiting program's wake-ups on the real desktops the end-to-end tests start, not only on
bench/run's Xvfb with openbox and trayer: GNOME Shell (Wayland, the program native and on Xwayland;
X11), KDE Plasma (Wayland and X11, with its panel), LXQt, MATE, XFCE and Cinnamon (with and without
XApp's StatusNotifier watcher), and openbox with trayer for comparison.

On each: the program started, 开始提醒 pressed with a stored interval of 60 minutes, the wake-ups
(context switches of all its threads, as bench/run counts them) over a window of seconds with the
window shown, then again once it is hidden in the desktop's tray. Also the first close into the
tray, which includes asking the desktop whether it has a notification area: from just before the
close is asked for (as the title bar's close box asks) to the window's unmap where the program is
an X11 client, to the shell's list without the window on GNOME's native Wayland. The buttons are pressed through
the accessibility interface, so the program runs with Qt's accessibility bridge on, as for a
screen reader.

    bench/desktop_wakeups.py [--window SECONDS] [DESKTOP ...]

Run as root on the test machine, with the build the tests use (REMINDER_BIN_DIR etc., as for the
end-to-end tests). DESKTOP: any of the names printed by --list."""
import argparse
import ctypes
import json
import os
import select
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests", "e2e")]

from measure import thread_stats, wakeups  # noqa: E402
from desktop import DesktopTest  # noqa: E402
from gnome import GnomeTest  # noqa: E402
from harness import wait_until  # noqa: E402
from plasma import PlasmaTest  # noqa: E402
from program import TITLE, Program  # noqa: E402
from test_cinnamon import CinnamonTest  # noqa: E402
from test_lxqt_mate import LxqtTest, MateTest  # noqa: E402
from test_xfce import XfceTest  # noqa: E402
from x_requests import _Event, xlib  # noqa: E402

WINDOW_S = 30.0
SETTLE_S = 3.0  # after the last request of the harness, before counting
INTERVAL = json.dumps({"interval_minutes": 60}).encode()
RESULTS = []
CLOSES = []
_STRUCTURE_NOTIFY_MASK = 1 << 17
_UNMAP_NOTIFY = 18


def unmapped_after(env, wid, close):
    """Seconds from close() being called to the window's unmap, seen by a client of the display of
    env (a desktop's environment)."""
    x = xlib()
    # Xwayland's authority, which libX11 reads from this process's environment.
    saved = os.environ.get("XAUTHORITY")
    os.environ.update({"XAUTHORITY": env["XAUTHORITY"]} if "XAUTHORITY" in env else {})
    d = x.XOpenDisplay(env["DISPLAY"].encode())
    if saved is None:
        os.environ.pop("XAUTHORITY", None)
    else:
        os.environ["XAUTHORITY"] = saved
    if not d:
        raise AssertionError(f"cannot open display {env['DISPLAY']}")
    try:
        x.XSelectInput(d, wid, _STRUCTURE_NOTIFY_MASK)
        x.XFlush(d)
        event = _Event()
        t0 = time.monotonic()
        close()
        while time.monotonic() - t0 < 10:
            while x.XPending(d):
                x.XNextEvent(d, ctypes.byref(event))
                # An XUnmapEvent's event window lies where a client message's window does.
                if event.type == _UNMAP_NOTIFY and event.client.window == wid:
                    return time.monotonic() - t0
            select.select([x.XConnectionNumber(d)], [], [], 0.05)
        raise AssertionError("the window not unmapped within 10 s of the close")
    finally:
        x.XCloseDisplay(d)


class WaitingCost:
    """The case, for a DesktopTest; the concrete class starts the program (start_waiting) and hides
    it into the tray (hide_waiting)."""
    label = ""

    def measure(self, pid, state):
        time.sleep(SETTLE_S)
        before, t0 = thread_stats(pid), time.monotonic()
        time.sleep(WINDOW_S)
        after, seconds = thread_stats(pid), time.monotonic() - t0
        _, _, total, cpu, detail = wakeups(before, after, seconds)
        RESULTS.append((self.label, state, total, cpu, detail))
        print(f"{self.label:28} {state:8} {total:6.2f}/s  {cpu:.3f} CPU s  {detail}", flush=True)

    def timed_close(self, wid, close, gone=None):
        """close(), timed to the unmap of the X11 window wid; on Wayland (wid None) to the first
        answer of gone() that the window is no longer there, asked as fast as the desktop answers,
        or not timed without gone."""
        if wid is not None:
            seconds = unmapped_after(self.desktop.env, wid, close)
        elif gone is not None:
            t0 = time.monotonic()
            close()
            wait_until(gone, interval=0, what="the window gone from the desktop's list")
            seconds = time.monotonic() - t0
        else:
            return close()
        CLOSES.append((self.label, seconds))
        print(f"{self.label:28} first close to unmap {seconds * 1e3:.0f} ms", flush=True)

    def start_schedule(self, program):
        program.wait_find("label", "状态: 未启动", timeout=30)
        program.press_unfocused("开始提醒")
        program.wait_find("label", "状态: 运行中")

    def test_waiting_cost(self):
        program = self.start_waiting()
        self.start_schedule(program)
        self.measure(program.window_pid, "shown")
        self.hide_waiting(program)
        self.assertTrue(program.alive())
        self.measure(program.window_pid, "hidden")
        self.assertTrue(program.alive())


class OnX11(WaitingCost):
    """Desktops of the X11 harness (DesktopTest): the window closed as its close box does."""

    def start_waiting(self):
        self.program, self.wid = self.start_program(app_dir=Program.copy_bin_dir(self.desktop, settings=INTERVAL))
        return self.program

    def hide_waiting(self, program):
        self.timed_close(self.wid, lambda: self.close_window(self.wid))
        wait_until(lambda: self.withdrawn(self.wid), what="the window hidden in the tray")
        wait_until(lambda: self.icon_shown(program), timeout=30, what="the icon in the tray")


class OpenboxTrayer(OnX11, DesktopTest):
    label = "openbox + trayer"

    def icon_shown(self, program):
        return bool(self.desktop.docked_icons())


class Lxqt(OnX11, LxqtTest):
    label = "LXQt (lxqt-panel, openbox)"


class Mate(OnX11, MateTest):
    label = "MATE (mate-panel, marco)"


class Xfce(OnX11, XfceTest):
    label = "XFCE (xfce4-panel, xfwm4)"


class CinnamonXEmbed(OnX11, CinnamonTest):
    label = "Cinnamon, XEmbed tray"

    def icon_shown(self, program):
        return len(self.desktop.docked_icons()) == 1


class CinnamonWatcher(OnX11, CinnamonTest):
    label = "Cinnamon, XApp's watcher"
    watcher = True

    def icon_shown(self, program):
        return bool(self.desktop.sni.items_of(program.proc.pid))


class Gnome(WaitingCost, GnomeTest):
    platform = "wayland"

    def start_waiting(self):
        self.shell.set_tray(True)
        self.running = self.program(self.platform, interval=60)
        return self.running.__enter__()

    def tearDown(self):
        self.running.__exit__(None, None, None)

    def hide_waiting(self, program):
        wid = None if self.platform == "wayland" else self.shell.window(TITLE, pid=program.proc.pid)
        self.timed_close(wid, lambda: self.shell.close(TITLE), self.withdrawn)
        wait_until(self.withdrawn, what="the window hidden in the tray")
        wait_until(lambda: self.host.items_of(program.proc.pid), timeout=20, what="the item registered")


class GnomeWayland(Gnome):
    label = "GNOME Wayland, native"


class GnomeXwayland(Gnome):
    label = "GNOME Wayland, Xwayland"
    platform = "xcb"


class GnomeX11(Gnome):
    label = "GNOME X11"
    session = "x11"
    platform = "xcb"


class Plasma(WaitingCost, PlasmaTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop.start_panel()

    def start_waiting(self):
        return self.start_program(app_dir=Program.copy_bin_dir(self.desktop, settings=INTERVAL))

    def hide_waiting(self, program):
        wid = self.desktop.window(TITLE, pid=program.proc.pid) if self.x11 else None
        self.timed_close(wid, lambda: self.desktop.on_window(TITLE, "close"))
        self.wait_kwin(lambda ws: not any(w["caption"] == TITLE for w in ws), "the window hidden in the tray")
        wait_until(lambda: self.item_of(program), timeout=30, what="the item registered")


class PlasmaWayland(Plasma):
    label = "Plasma Wayland"


class PlasmaX11(Plasma):
    label = "Plasma X11"
    x11 = True


DESKTOPS = {"openbox": OpenboxTrayer, "lxqt": Lxqt, "mate": Mate, "xfce": Xfce, "cinnamon": CinnamonXEmbed,
            "cinnamon-watcher": CinnamonWatcher, "gnome-wayland": GnomeWayland, "gnome-xwayland": GnomeXwayland,
            "gnome-x11": GnomeX11, "plasma-wayland": PlasmaWayland, "plasma-x11": PlasmaX11}


def main():
    global WINDOW_S
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--window", type=float, default=WINDOW_S, help="seconds counted in each state")
    parser.add_argument("--list", action="store_true", help="the desktops' names")
    parser.add_argument("desktops", nargs="*", help="the desktops to measure (all by default)")
    args = parser.parse_args()
    if args.list:
        print("\n".join(DESKTOPS))
        return 0
    WINDOW_S = args.window
    suite = unittest.TestSuite(DESKTOPS[name]("test_waiting_cost") for name in args.desktops or DESKTOPS)
    result = unittest.TextTestRunner(verbosity=0).run(suite)
    print(f"\nwake-ups a second over {WINDOW_S:.0f} s, schedule of 60 minutes running:")
    for label, state, total, cpu, _ in RESULTS:
        print(f"| {label} | {state} | {total:.2f} | {cpu:.3f} |")
    print("\nfirst close into the tray, close asked to the window's unmap:")
    for label, seconds in CLOSES:
        print(f"| {label} | {seconds * 1e3:.0f} ms |")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
