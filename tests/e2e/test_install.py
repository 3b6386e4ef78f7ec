"""Installing for one user: the program, its menu entry and icon, start at login, updating, and
removing it all again; from the source tree and from the single-file package, in a scratch home
directory, started the way a launcher and a session start programs, in a real X display."""
import configparser
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

from desktop import DesktopTest
from harness import HERE, wait_until
from program import PACKAGE, Program

INSTALLER = os.path.join(HERE, "..", "..", "scripts", "install-user")
SIZES = (16, 32, 48, 256)
MENU_ENTRY = ".local/share/applications/reminder.desktop"
AUTOSTART_ENTRY = ".config/autostart/reminder.desktop"
APP_DIR = ".local/share/reminder"
INSTALLED = sorted([MENU_ENTRY, f"{APP_DIR}/reminder", f"{APP_DIR}/freedom.ico", f"{APP_DIR}/ready_go.mp3"]
                   + [f".local/share/icons/hicolor/{s}x{s}/apps/reminder.png" for s in SIZES])
BUNDLE = ("lib/", "plugins/", "fonts/", "licenses/", "qt.conf")  # installed from the package only


class Launched(Program):
    """A reminder that a launcher or the session started: found by its file, read as a screen reader
    reads it, ended by a signal."""

    def __init__(self, desktop, exe):
        self.desktop = desktop
        self.app_dir = os.path.dirname(exe)
        self.pid = wait_until(lambda: (desktop.processes(exe) or [None])[0], what=f"{exe} running")

    @property
    def window_pid(self):
        return self.pid

    def alive(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def stop(self):
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)
        wait_until(lambda: not self.alive(), what="program ended")


class InstallTest(DesktopTest):
    def setUp(self):
        # A home whose path needs quoting in the entry's Exec line.
        self.home = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="用户 家-")
        self.env = dict(self.desktop.env, HOME=self.home, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                        SDL_AUDIODRIVER="dummy")
        for var in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"):
            self.env.pop(var, None)
        self.exe = os.path.join(self.home, APP_DIR, "reminder")

    def run_in_home(self, argv, **kw):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=60, **kw)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def install(self, *args):
        return self.run_in_home([INSTALLER, *args])

    def files(self):
        """Every file and directory left in the home directory: files by their path, directories
        only when empty."""
        found = []
        for root, dirs, names in os.walk(self.home):
            rel = os.path.relpath(root, self.home)
            found += [os.path.normpath(os.path.join(rel, n)) for n in names]
            if not dirs and not names and root != self.home:
                found.append(rel + "/")
        return sorted(found)

    def entry(self, rel):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(os.path.join(self.home, rel), encoding="utf-8")
        return parser["Desktop Entry"]

    def validate(self, *rels):
        result = subprocess.run(["desktop-file-validate", *[os.path.join(self.home, r) for r in rels]],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def check_entry(self, rel):
        entry = self.entry(rel)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "定时提醒器")
        self.assertEqual(entry["Icon"], "reminder")
        self.assertIn("Utility", entry["Categories"].split(";"))
        self.assertTrue(any("\u4e00" <= ch <= "\u9fff" for ch in entry["Comment"]), "the comment is Chinese")
        self.assertEqual(entry["Exec"], f'"{self.exe}"')
        self.assertEqual(entry["StartupWMClass"], "reminder")

    def check_icons(self):
        for size in SIZES:
            with open(os.path.join(self.home, f".local/share/icons/hicolor/{size}x{size}/apps/reminder.png"), "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (size, size))

    def launched(self, argv):
        """Runs a launcher and finds the program it started, with its window."""
        # The program keeps what it inherits open: the launcher's output goes nowhere, or the
        # wait for it would last as long as the program.
        result = subprocess.run(argv, env=self.env, cwd=self.home, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(result.returncode, 0)
        program = Launched(self.desktop, self.exe)
        self.addCleanup(program.stop)
        wid = self.desktop.window("定时提醒器")
        program.wait_find("label", "状态: 未启动")
        return program, wid

    def check_window(self, program, wid):
        # The window names the entry, so the desktop shows the entry's name and icon for it.
        wm_class = self.desktop.run(["xprop", "-id", str(wid), "WM_CLASS", "_NET_WM_PID"])
        self.assertIn('WM_CLASS(STRING) = "reminder", "reminder"', wm_class)
        self.assertIn(f"_NET_WM_PID(CARDINAL) = {program.pid}", wm_class)

    def quit_from_tray(self, program, wid):
        self.close_window(wid)
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        self.desktop.choose_in_tray_menu("退出")
        wait_until(lambda: not program.alive(), what="program ended")
        wait_until(lambda: self.desktop.docked_icons() == [], what="icon removed")

    def test_install_start_autostart_update_uninstall(self):
        out = self.install("--autostart")
        self.assertIn(os.path.join(self.home, APP_DIR), out)
        self.assertEqual(self.files(), sorted(INSTALLED + [AUTOSTART_ENTRY]))
        self.validate(MENU_ENTRY, AUTOSTART_ENTRY)
        self.check_entry(MENU_ENTRY)
        self.check_entry(AUTOSTART_ENTRY)
        self.check_icons()

        # From the application menu.
        program, wid = self.launched(["gio", "launch", os.path.join(self.home, MENU_ENTRY)])
        self.check_window(program, wid)
        program.start_schedule(7)
        with open(os.path.join(self.home, APP_DIR, "reminder_config.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"interval_minutes": 7})
        self.quit_from_tray(program, wid)

        # At login, as a session starts its autostart entries.
        program, wid = self.launched(["dex", "--autostart", "--search-paths",
                                      os.path.join(self.home, ".config/autostart")])
        self.check_window(program, wid)
        self.assertEqual(program.entry_text(), "7")
        program.stop()

        # Installing again updates and keeps the settings and the choice of start at login.
        settings = os.path.join(self.home, APP_DIR, "reminder_config.json")
        before = os.stat(settings)
        self.install()
        self.assertEqual(self.files(), sorted(INSTALLED + [AUTOSTART_ENTRY, f"{APP_DIR}/reminder_config.json"]))
        self.assertEqual(os.stat(settings).st_mtime_ns, before.st_mtime_ns)
        self.install("--no-autostart")
        self.assertEqual(self.files(), sorted(INSTALLED + [f"{APP_DIR}/reminder_config.json"]))

        self.install("--uninstall")
        self.assertEqual(self.files(), [f"{APP_DIR}/reminder_config.json"], "only the settings stay")
        self.install("--uninstall", "--remove-settings")
        self.assertEqual(self.files(), [])

    def test_package_installs_the_same_way(self):
        folder = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="下载 ")
        package = shutil.copy2(PACKAGE, folder)
        unpack_root = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="tmp-")
        self.env["TMPDIR"] = unpack_root
        self.run_in_home([package, "install", "--autostart"])
        # With the program come the libraries, plugins, font and licences it brought.
        brought = [f for f in self.files() if f.startswith(tuple(f"{APP_DIR}/{d}" for d in BUNDLE))]
        self.assertIn(f"{APP_DIR}/lib/libQt6Core.so.6", brought)
        self.assertIn(f"{APP_DIR}/plugins/platforms/libqxcb.so", brought)
        self.assertIn(f"{APP_DIR}/qt.conf", brought)
        self.assertEqual(sorted(set(self.files()) - set(brought)), sorted(INSTALLED + [AUTOSTART_ENTRY]))
        self.validate(MENU_ENTRY, AUTOSTART_ENTRY)
        self.check_entry(MENU_ENTRY)
        self.check_icons()
        self.assertEqual(os.listdir(unpack_root), [])

        # The installed program is a plain one: its settings live beside it, not beside the package.
        program, wid = self.launched(["dex", os.path.join(self.home, MENU_ENTRY)])
        self.check_window(program, wid)
        program.click_on("push button", "开始提醒")
        program.wait_find("label", "状态: 运行中")
        self.assertTrue(os.path.exists(os.path.join(self.home, APP_DIR, "reminder_config.json")))
        self.assertEqual(os.listdir(folder), [os.path.basename(package)])
        program.stop()

        self.run_in_home([package, "uninstall"])
        self.assertEqual(self.files(), [f"{APP_DIR}/reminder_config.json"])
        self.run_in_home([package, "uninstall", "--remove-settings"])
        self.assertEqual(self.files(), [])
        self.assertEqual(os.listdir(unpack_root), [])


if __name__ == "__main__":
    unittest.main()
