#!/usr/bin/python3
"""Start to window of the single-file package against the program on the system's libraries, in
one run on one private X display, the package unpacking into $TMPDIR on disk and on tmpfs.
Started by bench/bundle.

Each start of the package unpacks it into a fresh directory (as every start does); the starts of
the programs alternate, so slow drifts of a shared machine fall on all alike.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

from measure import SETTLE_S, Launch, log, median
from desktop import Desktop  # the tests' harness; measure puts tests/e2e on the path
from harness import wait_until


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="the program's build directory (bin/ and the package)")
    ap.add_argument("--mapwatch", required=True)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--tmpfs", default="/dev/shm", help="a tmpfs directory to unpack into as well ('' for none)")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="reminder-bench-bundle-")
    system_dir = os.path.join(tmp, "system")
    os.mkdir(system_dir)
    for name in ("reminder", "freedom.ico", "ready_go.mp3"):
        shutil.copy2(os.path.join(args.build, "bin", name), system_dir)
    package = shutil.copy2(os.path.join(args.build, "reminder.run"), tmp)
    # name: (argv, where the package unpacks)
    programs = {"system libraries": ([os.path.join(system_dir, "reminder")], None)}
    # With $TMPDIR on tmpfs the package unpacks on disk instead (into $XDG_RUNTIME_DIR or ~/.cache).
    unpack_roots = {f"package, $TMPDIR on {fs}": root for fs, root in
                    (("disk", tempfile.mkdtemp(dir=tmp, prefix="unpack-")),
                     ("tmpfs", args.tmpfs and tempfile.mkdtemp(dir=args.tmpfs, prefix="reminder-bench-")))
                    if root}
    for name, root in unpack_roots.items():
        programs[name] = ([package], root)

    desktop = Desktop()
    times = {name: [] for name in programs}
    try:
        names = list(programs)
        for i in range(args.runs + 1):
            order = names[i % len(names):] + names[:i % len(names)]
            for name in order:
                cwd = tempfile.mkdtemp(dir=tmp, prefix="cwd-")
                argv, unpack_root = programs[name]
                env = {"SDL_AUDIODRIVER": "dummy"}
                if unpack_root:
                    env["TMPDIR"] = unpack_root
                launch = Launch(desktop, args.mapwatch, argv, cwd, env)
                unpacked = None
                try:
                    t, _, _ = launch.wait_map(timeout=180)
                    if i > 0:
                        times[name].append((t - launch.t0) / 1e6)
                    if unpack_root:
                        unpacked = launch.program_folder()
                finally:
                    launch.end()
                if unpacked:
                    wait_until(lambda: not os.path.exists(unpacked), 10, what="the package's directory removed")
                time.sleep(SETTLE_S)
            log(f"round {i}: " + ", ".join(f"{n} {times[n][-1]:.0f} ms" for n in names if i > 0 and times[n]))
    finally:
        desktop.stop()
        for root in unpack_roots.values():
            shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)

    base = median(times["system libraries"])
    print(f"package: {os.path.getsize(os.path.join(args.build, 'reminder.run')) / 1e6:.1f} MB; "
          f"load average at the end: {os.getloadavg()[0]:.1f}")
    print("| | start to window (median) | fastest | slowest | / system libraries |")
    print("|---|---|---|---|---|")
    for name in programs:
        m = median(times[name])
        print(f"| {name} | {m:.0f} ms | {min(times[name]):.0f} ms | {max(times[name]):.0f} ms | {m / base:.2f} |")


if __name__ == "__main__":
    sys.exit(main())
