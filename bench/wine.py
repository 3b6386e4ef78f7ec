#!/usr/bin/python3
"""Measures the Windows build (build-win/reminder) under Wine on a private X display: start to
window, memory, idle wake-ups. Started by bench/run --wine. Figures are Wine's, not Windows'.

A private Wine prefix is made first; its wineserver is kept running between the starts (on
Windows the system is up before the program starts), and every process is ended at the end.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

from measure import (MAIN_TITLE, SETTLE_S, Desktop, Launch, log, median, rss_mib, thread_stats,
                     wait_until)
from desktop import processes_running  # the tests' helper; measure puts tests/e2e on the path


def find_process(exe, marker):
    """The Linux process that runs the Windows executable exe in the prefix that marker names."""
    return (processes_running(exe, marker) or [None])[0]


def switches(pid):
    return sum(s for _, s, _ in thread_stats(pid).values())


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
    desktop = Desktop(tmp)
    prefix = os.path.join(tmp, "wine")
    desktop.env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                       SDL_AUDIODRIVER="dummy")
    marker = f"WINEPREFIX={prefix}"
    try:
        log("making a Wine prefix")
        t = time.monotonic()
        subprocess.run(["wineboot", "-i"], env=desktop.env, capture_output=True, check=True)
        subprocess.run(["wineserver", "-w"], env=desktop.env, check=True)
        log(f"  {time.monotonic() - t:.1f} s")
        server = subprocess.Popen(["wineserver", "-f", "-p"], env=desktop.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        app = os.path.join(tmp, "定时 提醒器")
        shutil.copytree(args.win, app)
        with open(os.path.join(app, "reminder_config.json"), "wb") as f:
            f.write(b'{\r\n  "interval_minutes": 30\r\n}')
        exe = os.path.join(app, "reminder.exe")

        log(f"time to window: {args.runs} runs (+1 warm-up)")
        times = []
        for i in range(args.runs + 1):
            cwd = tempfile.mkdtemp(dir=tmp, prefix="cwd-")
            launch = Launch(desktop, mapwatch, ["wine", exe], cwd)
            try:
                t_map, _, _ = launch.wait_map(MAIN_TITLE, timeout=60)
                if i > 0:
                    times.append((t_map - launch.t0) / 1e6)
            finally:
                pid = find_process(exe, marker)
                launch.stop()
                if pid:
                    subprocess.run(["kill", "-9", str(pid)], check=False)
            time.sleep(SETTLE_S + 0.5)
        log("  " + " ".join(f"{t:.0f}" for t in times) + " ms")

        log("memory and idle wake-ups, after Start with 60 minutes")
        cwd = tempfile.mkdtemp(dir=tmp, prefix="cwd-")
        launch = Launch(desktop, mapwatch, ["wine", exe], cwd)
        try:
            _, wid, _ = launch.wait_map(MAIN_TITLE, timeout=60)
            pid = wait_until(lambda: find_process(exe, marker), 10, "reminder.exe")
            desktop.keys(wid, ("key", "Tab", "ctrl+a"), ("type", "60"), ("key", "Tab", "space"))
            time.sleep(10)
            rss = rss_mib(pid)

            def idle():
                time.sleep(2)
                s0, c0 = switches(pid), cpu_s(pid)
                time.sleep(args.window)
                return (switches(pid) - s0) / args.window, cpu_s(pid) - c0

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
        subprocess.run(["wineserver", "-k"], env=desktop.env, capture_output=True)
        desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
