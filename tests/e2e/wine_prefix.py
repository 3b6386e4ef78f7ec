"""The Windows build (scripts/build-win) under Wine, on a test's desktop: a private prefix, the
program started in it, and the test case that runs its tests in one."""
import os
import subprocess
import tempfile
import threading
import time

from desktop import DesktopTest
from harness import HERE, copy_program, env_with, windows_path
from sound_server import SoundServer

WIN_DIR = os.path.abspath(os.environ.get("REMINDER_WIN_DIR", os.path.join(HERE, "..", "..", "build-win")))
FOLDER = os.path.join(WIN_DIR, "reminder")
PORTABLE = os.path.join(WIN_DIR, "reminder-portable.exe")
SETUP = os.path.join(WIN_DIR, "reminder-setup.exe")


def require_windows_build():
    if not os.path.isfile(os.path.join(FOLDER, "reminder.exe")):
        raise AssertionError(f"{FOLDER}/reminder.exe is missing: the Windows build (scripts/build-win) failed")


class WinePrefix:
    """A private Wine prefix whose programs show on the desktop. Its processes carry the desktop's
    environment, so Desktop.stop() would end them too; stop() ends them first, the Wine way."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.path = os.path.join(desktop.tmp, "wine")
        # No Mono or Gecko prompts; no debug chatter.
        self.env = dict(desktop.env, WINEPREFIX=self.path, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600, check=True)
        # The prefix is ready when its first-start processes are done.
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=600, check=True)
        user = os.listdir(os.path.join(self.path, "drive_c", "users"))
        self.user_dir = os.path.join(self.path, "drive_c", "users", next(u for u in user if u != "Public"))

    windows_path = staticmethod(windows_path)

    def run(self, argv, **kw):
        return subprocess.run(["wine", *argv], env=kw.pop("env", self.env), capture_output=True, **kw)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)


class WindowsProgram:
    """A Windows program started through Wine; its standard output is kept as bytes."""

    def __init__(self, wine, argv, cwd, env=None):
        self.wine = wine
        self.audio = os.path.join(wine.desktop.tmp, f"audio-{time.monotonic_ns()}.raw")
        # Unless a test gives it a sound server, Wine has no sound device here: SDL's disk driver
        # writes what is played into a file.
        run_env = env_with(dict(wine.env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=windows_path(self.audio)), env)
        self.proc = subprocess.Popen(["wine", *argv], cwd=cwd, env=run_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.out = b""
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(4096), b""):
            self.out += chunk

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class WineTest(DesktopTest):
    """A test case of the Windows build: one Wine prefix (cls.wine) on the class's desktop. With
    sound_server, the tests' sound server (cls.server) runs before the prefix is made, as a user's
    runs before Wine first starts."""
    sound_server = False

    @classmethod
    def setUpClass(cls):
        require_windows_build()
        super().setUpClass()
        if cls.sound_server:
            cls.server = cls.for_the_class(SoundServer(cls.desktop))
        cls.wine = cls.for_the_class(WinePrefix(cls.desktop))

    def tearDown(self):
        # Whatever a test left running in the prefix (a program started through start.exe, an
        # uninstaller's copy) ends here, so that the next test finds no window of it.
        self.wine.stop()

    def scratch(self, prefix):
        return tempfile.mkdtemp(dir=self.desktop.tmp, prefix=prefix)

    def copy_folder(self, app_dir=None):
        """The deployed folder, copied into app_dir, or where a user might unzip it."""
        return copy_program(FOLDER, app_dir or os.path.join(self.scratch("下载 "), "定时 提醒器"))
