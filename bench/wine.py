#!/usr/bin/python3
"""Measures the Windows build (build-win/reminder) under Wine on a private X display: start to
window, memory, idle wake-ups. Started by bench/run --wine. Figures are Wine's, not Windows'.

A private Wine prefix is made first, as the tests make theirs; its wineserver is kept running
between the starts (on Windows the system is up before the program starts), and every process is
ended at the end.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

from measure import MAIN_TITLE, SETTLE_S, Launch, log, median, thread_stats
# The tests' harness; measure puts tests/e2e on the path.
from desktop import Desktop
from harness import context_switches, copy_program, wait_until
from memory import resident_kib
from program import start_by_keyboard
from wine_prefix import WinePrefix


def cpu_s(pid):
    return sum(c for _, _, c in thread_stats(pid).values()) / 1e9


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="the bench build directory (for mapwatch)")
    ap.add_argument("--win", required=True, help="the deployed Windows folder (build-win/reminder)")
    ap.add_argument("--runs", type=int, default=9, help="starts for the time to window")
    ap.add_argument("--window", type=float, default=30.0, help="seconds over which wake-ups are counted")
    args = ap.parse_args()

    mapwatch = os.path.join(os.path.abspath(args.build), "bench-bin", "mapwatch")
    tmp = tempfile.mkdtemp(prefix="reminder-bench-wine-")
    desktop = Desktop()
    wine = None
    try:
        log("making a Wine prefix")
        t = time.monotonic()
        wine = WinePrefix(desktop)
        log(f"  {time.monotonic() - t:.1f} s")
        subprocess.Popen(["wineserver", "-f", "-p"], env=wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run_env = dict(wine.env, SDL_AUDIODRIVER="dummy")

        def find_process(exe):
            """The Linux process that runs the Windows executable exe in the prefix."""
            return (desktop.processes(exe) or [None])[0]

        app = copy_program(args.win, os.path.join(tmp, "定时 提醒器"), settings=b'{\r\n  "interval_minutes": 30\r\n}')
        exe = os.path.join(app, "reminder.exe")

        log(f"time to window: {args.runs} runs (+1 warm-up)")
        times = []
        for i in range(args.runs + 1):
            cwd = tempfile.mkdtemp(dir=tmp, prefix="cwd-")
            launch = Launch(desktop, mapwatch, ["wine", exe], cwd, run_env)
            try:
                t_map, _, _ = launch.wait_map(MAIN_TITLE, timeout=60)
                if i > 0:
                    times.append((t_map - launch.t0) / 1e6)
            finally:
                pid = find_process(exe)
                launch.stop()
                if pid:
                    subprocess.run(["kill", "-9", str(pid)], check=False)
            time.sleep(SETTLE_S + 0.5)
        log("  " + " ".join(f"{t:.0f}" for t in times) + " ms")

        log("memory and idle wake-ups, after Start with 60 minutes")
        cwd = tempfile.mkdtemp(dir=tmp, prefix="cwd-")
        launch = Launch(desktop, mapwatch, ["wine", exe], cwd, run_env)
        pid = None
        try:
            _, wid, _ = launch.wait_map(MAIN_TITLE, timeout=60)
            pid = wait_until(lambda: find_process(exe), 10, what="reminder.exe")
            start_by_keyboard(desktop, wid, 60)
            time.sleep(10)
            rss = resident_kib(pid) / 1024

            def idle():
                time.sleep(2)
                s0, c0 = context_switches(pid), cpu_s(pid)
                time.sleep(args.window)
                return (context_switches(pid) - s0) / args.window, cpu_s(pid) - c0

            # In front, the focus on Start/Stop; then closed into the tray.
            wake, cpu = idle()
            desktop.run(["wmctrl", "-i", "-c", hex(wid)])
            wake_hidden, cpu_hidden = idle()
        finally:
            launch.stop()
            if pid:
                subprocess.run(["kill", "-9", str(pid)], check=False)

        print("| measured under Wine 8.0 (not Windows) | reminder.exe |")
        print("|---|---|")
        print(f"| start to window (median of {len(times)}) | {median(times):.0f} ms (fastest {min(times):.0f}) |")
        print(f"| RSS 10 s after Start (Wine's process) | {rss:.1f} MiB |")
        print(f"| idle wake-ups of the program, window in front | {wake:.1f} /s ({cpu:.2f} CPU s in {args.window:.0f} s) |")
        print(f"| idle wake-ups of the program, window in the tray | {wake_hidden:.1f} /s "
              f"({cpu_hidden:.2f} CPU s in {args.window:.0f} s) |")
    finally:
        if wine:
            wine.stop()
        desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
