"""What every part of the end-to-end harness uses: where things are, waiting for a condition, the
processes of a test's desktop, and copies of the program's folder."""
import contextlib
import os
import shutil
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BIN_DIR = os.environ.get("REMINDER_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
# The preloaded probe (tests/probe/probe.cpp) that shortens the waits of intervals and logs alerts.
ALERT_PROBE = os.environ.get("REMINDER_PROBE", os.path.join(HERE, "..", "..", "build", "tests", "libalert_probe.so"))
LIBFAKETIME = os.environ.get("LIBFAKETIME", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")
PYTHON = "/usr/bin/python3"  # Debian's, which has pyatspi
TMP_PREFIX = "reminder-e2e-"
SCREENSHOTS = os.environ.get("REMINDER_SCREENSHOTS")  # a directory to keep screenshots in
SETTINGS_FILE = "reminder_config.json"  # beside the program


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def env_with(env, changes):
    """A copy of env with the changes made: a value of None takes the variable out."""
    changed = dict(env)
    for var, value in (changes or {}).items():
        if value is None:
            changed.pop(var, None)
        else:
            changed[var] = value
    return changed


@contextlib.contextmanager
def stopped_if_failing(part):
    """Stops part (a desktop, a server: anything with stop()) when the block fails, so that a start
    that fails half-way leaves nothing running."""
    try:
        yield part
    except BaseException:
        part.stop()
        raise


def end_processes(procs, timeout):
    """Terminates procs, the last first, and waits for each; kills what does not end in time."""
    for proc in reversed(procs):
        proc.terminate()
    for proc in procs:
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def copy_program(source, app_dir, files=None, settings=None):
    """app_dir (made if missing) holding a copy of the program's folder source, or of the files of
    it named in files, and, when settings (bytes) are given, a settings file of those bytes."""
    if files is None:
        shutil.copytree(source, app_dir, dirs_exist_ok=True)
    else:
        os.makedirs(app_dir, exist_ok=True)
        for name in files:
            shutil.copy2(os.path.join(source, name), app_dir)
    if settings is not None:
        with open(os.path.join(app_dir, SETTINGS_FILE), "wb") as f:
            f.write(settings)
    return app_dir


def thread_switches(pid, tid):
    """Times one thread of a process went to sleep so far: its wake-ups. The switches forced on it
    while it ran are left out, as they count one wake-up again, more often the busier the machine."""
    with open(f"/proc/{pid}/task/{tid}/status") as f:
        return sum(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))


def context_switches(pid):
    """Context switches of every thread of a process so far."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += thread_switches(pid, tid)
        except OSError:
            pass
    return total


def settled(pid, quiet=2.0, timeout=30.0):
    """Waits until the process has not woken for quiet seconds: what it still had to do is done."""
    deadline = time.monotonic() + timeout
    while True:
        before = context_switches(pid)
        time.sleep(quiet)
        if context_switches(pid) == before:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"the program did not settle: it kept waking within every {quiet} s")


def descendants(pid):
    """Ids of the process's children, then of theirs, and so on."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return []
    return children + [d for c in children for d in descendants(c)]


def windows_path(path):
    """A Linux path as Windows programs under Wine see it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def processes_running(exe, marker):
    """Ids of the processes that run the file exe and have marker ("NAME=value") in their
    environment. A Windows program runs in Wine's loader, which names it in argv[0], as Linux or as
    Windows sees the path."""
    names = {exe.encode(), windows_path(exe).encode()}
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") != exe:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[0] not in names:
                        continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found
