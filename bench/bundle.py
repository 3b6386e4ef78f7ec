#!/usr/bin/python3
"""Start to window of the single-file package against the program on the system's libraries, in
one run on one private X display, for each compression of the package. Started by bench/bundle.

Each start of the package unpacks it into a fresh directory (as every start does); the starts of
the programs alternate, so slow drifts of a shared machine fall on all alike.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from measure import SETTLE_S, Desktop, Launch, log, median, wait_until

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def descendants(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return []
    return children + [d for c in children for d in descendants(c)]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="the program's build directory (bin/ and the package)")
    ap.add_argument("--mapwatch", required=True)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--compressions", nargs="+", default=["gzip", "zstd", "xz", "none"])
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="reminder-bench-bundle-")
    programs = {}
    system_dir = os.path.join(tmp, "system")
    os.mkdir(system_dir)
    for name in ("reminder", "freedom.ico", "ready_go.mp3"):
        shutil.copy2(os.path.join(args.build, "bin", name), system_dir)
    programs["system libraries"] = [os.path.join(system_dir, "reminder")]
    sizes = {}
    for compression in args.compressions:
        out = os.path.join(tmp, f"reminder-{compression}.run")
        log(f"packing with {compression}")
        subprocess.run([os.path.join(ROOT, "scripts", "package"), os.path.join(args.build, "bin"), out], check=True,
                       env=dict(os.environ, REMINDER_PACKAGE_COMPRESSION=compression))
        programs[f"package, {compression}"] = [out]
        sizes[f"package, {compression}"] = os.path.getsize(out)

    unpack_root = os.path.join(tmp, "unpack")
    os.mkdir(unpack_root)
    desktop = Desktop(tmp)
    times = {name: [] for name in programs}
    try:
        names = list(programs)
        for i in range(args.runs + 1):
            order = names[i % len(names):] + names[:i % len(names)]
            for name in order:
                cwd = tempfile.mkdtemp(dir=tmp, prefix="cwd-")
                launch = Launch(desktop, args.mapwatch, programs[name], cwd,
                                {"SDL_AUDIODRIVER": "dummy", "TMPDIR": unpack_root})
                try:
                    t, _, _ = launch.wait_map(timeout=180)
                    if i > 0:
                        times[name].append((t - launch.t0) / 1e6)
                finally:
                    # The package removes its directory when the program ends: end the program.
                    for pid in descendants(launch.pid):
                        try:
                            os.kill(pid, signal.SIGTERM)
                        except OSError:
                            pass
                    try:
                        launch.proc.wait(10)
                    except subprocess.TimeoutExpired:
                        pass
                    launch.stop()
                wait_until(lambda: not os.listdir(unpack_root), 10, "the package's directory removed")
                time.sleep(SETTLE_S)
            log(f"round {i}: " + ", ".join(f"{n} {times[n][-1]:.0f} ms" for n in names if i > 0 and times[n]))
    finally:
        desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    base = median(times["system libraries"])
    print("| | start to window (median) | fastest | / system libraries | file size |")
    print("|---|---|---|---|---|")
    for name in programs:
        m = median(times[name])
        size = f"{sizes[name] / 1e6:.1f} MB" if name in sizes else ""
        print(f"| {name} | {m:.0f} ms | {min(times[name]):.0f} ms | {m / base:.2f} | {size} |")


if __name__ == "__main__":
    sys.exit(main())
