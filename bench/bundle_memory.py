#!/usr/bin/python3
"""Memory held while the program waits: the single-file package against the program on the
system's libraries, side by side on one private X display. Started by bench/bundle-memory.

Held: the resident memory of the package's processes (its launcher and the program), plus, where the
folder it unpacked into is in RAM, the files there that the program does not map: a tmpfs keeps them
all in memory for as long as the program runs. The program on the system's libraries: its resident
memory. The package runs with $TMPDIR on disk, with $TMPDIR on a tmpfs (as /tmp is on Debian 13,
Fedora and Arch), and with every place it may unpack into in RAM (its last resort).

Each start is measured once its window is mapped and it has waited --hold seconds; the programs'
starts alternate, so slow drifts of a shared machine fall on all alike.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

from measure import SETTLE_S, Launch, log, median
from desktop import Desktop  # the tests' harness; measure puts tests/e2e on the path
from harness import descendants, wait_until
from memory import held_kib

# How much more than the program on the system's libraries the package may hold.
BOUND = 1.5


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="the program's build directory (bin/ and the package)")
    ap.add_argument("--mapwatch", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--hold", type=float, default=5.0, help="seconds to wait after the window shows")
    ap.add_argument("--tmpfs", default="/dev/shm", help="a tmpfs directory")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="reminder-bench-memory-")
    ram = tempfile.mkdtemp(dir=args.tmpfs, prefix="reminder-bench-")
    system_dir = os.path.join(tmp, "system")
    os.mkdir(system_dir)
    for name in ("reminder", "freedom.ico", "ready_go.mp3"):
        shutil.copy2(os.path.join(args.build, "bin", name), system_dir)
    package = shutil.copy2(os.path.join(args.build, "reminder.run"), tmp)

    def places(root, *names):
        made = {}
        for name in names:
            made[name] = os.path.join(root, name)
            os.makedirs(made[name], mode=0o700)
        return made

    disk = places(tmp, "tmp", "home", "run")
    ram_tmp = places(ram, "tmp")
    all_ram = places(ram, "tmp-all", "home", "run")
    # name: (argv, environment)
    programs = {
        "system libraries": ([os.path.join(system_dir, "reminder")], {}),
        "package, $TMPDIR on disk": ([package], {"TMPDIR": disk["tmp"], "HOME": disk["home"],
                                                  "XDG_RUNTIME_DIR": disk["run"]}),
        "package, $TMPDIR on tmpfs": ([package], {"TMPDIR": ram_tmp["tmp"], "HOME": disk["home"],
                                                   "XDG_RUNTIME_DIR": all_ram["run"]}),
        "package, every place in RAM": ([package], {"TMPDIR": all_ram["tmp-all"], "HOME": all_ram["home"],
                                                     "XDG_RUNTIME_DIR": all_ram["run"]}),
    }

    desktop = Desktop()
    held = {name: [] for name in programs}
    in_ram = {name: [] for name in programs}
    try:
        names = list(programs)
        for i in range(args.runs):
            for name in names[i % len(names):] + names[:i % len(names)]:
                argv, env = programs[name]
                env = dict(env, SDL_AUDIODRIVER="dummy")
                cwd = tempfile.mkdtemp(dir=tmp, prefix="cwd-")
                launch = Launch(desktop, args.mapwatch, argv, cwd, env)
                folder = None
                try:
                    launch.wait_map(timeout=180)
                    time.sleep(args.hold)
                    pids = [launch.pid, *descendants(launch.pid)]
                    folder = launch.program_folder()
                    h = held_kib(pids, folder)
                    held[name].append(h["total"] / 1024)
                    in_ram[name].append(h["ram_folder"] / 1024)
                finally:
                    launch.end()
                if folder and folder != system_dir:
                    wait_until(lambda: not os.path.exists(folder), 10, what="the package's directory removed")
                time.sleep(SETTLE_S)
                log(f"round {i}: {name}: {held[name][-1]:.1f} MiB held, {in_ram[name][-1]:.1f} MiB in a RAM folder")
    finally:
        desktop.stop()
        shutil.rmtree(ram, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)

    base = median(held["system libraries"])
    print(f"package: {os.path.getsize(os.path.join(args.build, 'reminder.run')) / 1e6:.1f} MB; "
          f"held {args.hold:.0f} s after the window showed; load average at the end: {os.getloadavg()[0]:.1f}")
    print("| | held while waiting (median) | of it, files in a RAM folder | fewest | most | / system libraries |")
    print("|---|---|---|---|---|---|")
    for name in programs:
        m = median(held[name])
        print(f"| {name} | {m:.1f} MiB | {median(in_ram[name]):.1f} MiB | {min(held[name]):.1f} MiB | "
              f"{max(held[name]):.1f} MiB | {m / base:.2f} |")
    print(f"bound: {BOUND} x the system libraries' resident memory")


if __name__ == "__main__":
    sys.exit(main())
