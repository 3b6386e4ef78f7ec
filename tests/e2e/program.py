"""The program under test: the built reminder, or the single-file package, started on a test's
desktop and read as a screen reader reads it, and what the preloaded probe logs of it."""
import json
import os
import signal
import subprocess
import tempfile
import threading

from harness import BIN_DIR, HERE, LIBFAKETIME, PYTHON, SETTINGS_FILE, copy_program, descendants, env_with, wait_until

TITLE = "定时提醒器"  # the main window's
QUESTION = "定时提醒"  # the alert's question box
# How long a question or error box ignores keys after it appears (key_guard::delay in the program).
KEY_DELAY = 0.75
PACKAGE = os.environ.get("REMINDER_PACKAGE", os.path.join(HERE, "..", "..", "build", "reminder.run"))
ATSPI_TREE = os.path.join(HERE, "atspi_tree.py")


def accessible_tree(desktop, pid):
    """The accessible objects of the process's windows, as atspi_tree.py reads them."""
    out = subprocess.run([PYTHON, ATSPI_TREE, str(pid)], env=desktop.env, capture_output=True, text=True,
                         timeout=30)
    return json.loads(out.stdout or "[]")


def find_nodes(tree, role=None, name=None, showing=True):
    """The objects of an accessible tree, in tree order, matching role and name."""
    found = []

    def walk(n):
        if (role is None or n["role"] == role) and (name is None or n["name"] == name) and \
                (not showing or n.get("showing")):
            found.append(n)
        for c in n.get("children", []):
            walk(c)

    for app in tree:
        walk(app)
    return found


def reminder_below(pid):
    """The process below pid (a package's launcher) that runs a file named reminder, or None."""
    for child in descendants(pid):
        try:
            if os.readlink(f"/proc/{child}/exe").endswith("/reminder"):
                return child
        except OSError:
            pass
    return None


def start_by_keyboard(desktop, wid, minutes):
    """Types the interval and presses Start with the keyboard alone. From a window with no focused
    widget, or the focus on 测试提醒, the first Tab reaches the entry and the next the Start button."""
    desktop.activate(wid)
    desktop.key("Tab", "ctrl+a", "BackSpace")
    desktop.type_text(str(minutes))
    desktop.key("Tab", "space")


def read_probe_log(path):
    """What the preloaded probe (tests/probe/probe.cpp) has logged so far: its events, (kind, ns) in
    order, and its marks, {name: ns}. Nothing before it has written its first line."""
    events, marks = [], {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if parts[0] == "mark":
                    marks[parts[1]] = int(parts[2])
                else:
                    events.append((parts[0], int(parts[1])))
    return events, marks


def interval_ends(events):
    """For each alert (a dialog under construction), the end of the worker's last sleep before it
    and the dialog's construction: (end, dialog) in the events' unit."""
    ends = []
    last_sleep = None
    for kind, t in events:
        if kind == "sleep_end":
            last_sleep = t
        elif kind == "dialog_begin" and last_sleep is not None:
            ends.append((last_sleep, t))
            last_sleep = None
    return ends


class Program:
    """The built reminder, run from a scratch copy of its directory and another working directory."""

    def __init__(self, desktop, app_dir=None, cwd=None, fast_time=False, env=None, argv=None):
        self.desktop = desktop
        self.app_dir = app_dir or self.copy_bin_dir(desktop)
        self.cwd = cwd or tempfile.mkdtemp(dir=desktop.tmp, prefix="cwd-")
        run_env = dict(desktop.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", SDL_AUDIODRIVER="disk",
                       SDL_DISKAUDIOFILE=os.path.join(desktop.tmp, "audio-out.raw"))
        if fast_time:
            # A minute passes in a second; the program has no idea. The disk driver would write
            # sixty times as much sound, so the output goes nowhere then.
            run_env.update(LD_PRELOAD=LIBFAKETIME, FAKETIME="+0 x60", SDL_AUDIODRIVER="dummy")
        run_env = env_with(run_env, env)
        self.proc = subprocess.Popen(argv or [os.path.join(self.app_dir, "reminder")], cwd=self.cwd, env=run_env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self._reader = threading.Thread(target=self._read_stdout, daemon=True)
        self._reader.start()

    @staticmethod
    def copy_bin_dir(desktop, files=("reminder", "freedom.ico", "ready_go.mp3"), settings=None):
        """A scratch copy of the build's files, with settings (bytes) as its settings file if given."""
        return copy_program(BIN_DIR, tempfile.mkdtemp(dir=desktop.tmp, prefix="app-"), files, settings)

    def _read_stdout(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    @property
    def settings(self):
        return os.path.join(self.app_dir, SETTINGS_FILE)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()

    def alive(self):
        return self.proc.poll() is None

    @property
    def window_pid(self):
        """The process that shows the program's windows: the one started, unless it starts the
        program below it."""
        return self.proc.pid

    def tree(self):
        return accessible_tree(self.desktop, self.window_pid)

    def press_unfocused(self, name):
        """Presses the button named so through the accessibility interface: the keyboard focus stays
        wherever it is."""
        subprocess.run([PYTHON, ATSPI_TREE, str(self.window_pid), "--press", name], env=self.desktop.env,
                       check=True, timeout=30)

    def find(self, role=None, name=None, showing=True):
        """Accessible objects, in tree order, matching role and name."""
        return find_nodes(self.tree(), role, name, showing)

    def top_levels(self, title):
        """The accessible trees of the program's top-level windows of that title."""
        return [w for app in self.tree() for w in app.get("children", []) if w["name"] == title]

    def focused_widget(self, window=None):
        """The widget with the keyboard focus as (role, name), or None when the window keeps it; with
        window, only within the top-level window of that title."""
        tree = self.tree() if window is None else self.top_levels(window)
        widgets = [(n["role"], n["name"]) for n in find_nodes(tree)
                   if n.get("focused") and n["role"] in ("text", "push button")]
        return widgets[0] if widgets else None

    def wait_find(self, role=None, name=None, timeout=10.0):
        return wait_until(lambda: self.find(role, name), timeout, interval=0.2, what=f"{role} '{name}'")[0]

    def click_on(self, role, name, timeout=10.0):
        x, y, w, h = self.wait_find(role, name, timeout)["box"]
        self.desktop.click(x + w // 2, y + h // 2)

    def entry_text(self):
        return self.wait_find("text")["text"]

    def type_interval(self, text):
        """Replaces the entry's text as a person would: click, select all, delete, type."""
        self.click_on("text", None)  # the one entry, whatever a screen reader calls it
        self.desktop.key("ctrl+a", "BackSpace")
        self.desktop.type_text(text)
        wait_until(lambda: self.entry_text() == text, what=f"entry showing {text!r}")

    def start_schedule(self, minutes):
        self.type_interval(str(minutes))
        self.click_on("push button", "开始提醒")
        self.wait_find("label", "状态: 运行中")

    def answer_question(self, button="是", timeout=10.0):
        """Waits for the alert's question, clicks one of its buttons and waits for it to close."""
        self.desktop.window(QUESTION, timeout=timeout)
        self.click_on("push button", button)
        wait_until(lambda: not self.desktop.windows(QUESTION), what="question answered")

    def status_text(self):
        labels = [n["name"] for n in self.find("label") if n["name"].startswith("状态")]
        return labels[0] if labels else None


class PackagedProgram(Program):
    """The package started from another working directory, by argv (its own path, or a command that
    ends in running it) with env. The reminder itself runs below the package's process, from the
    directory the package has unpacked into, within timeout seconds."""

    def __init__(self, desktop, package, argv=None, env=None, timeout=10.0):
        super().__init__(desktop, app_dir=os.path.dirname(package), argv=argv or [package], env=env)
        self.reminder_pid = wait_until(lambda: reminder_below(self.proc.pid), timeout=timeout,
                                       what="the unpacked program")
        self.unpack_dir = os.path.dirname(os.readlink(f"/proc/{self.reminder_pid}/exe"))

    @property
    def window_pid(self):
        return self.reminder_pid

    def stop(self):
        # The package cleans up after the program, not when it is killed itself: end the program.
        if self.alive():
            try:
                os.kill(self.reminder_pid, signal.SIGTERM)
                self.proc.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        super().stop()
