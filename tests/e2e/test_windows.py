"""The Windows build (scripts/build-win) under Wine, in the same real X desktop as the Linux tests:
start-up lines, window, settings file, alert with its clip, tray, the single-file package, the
installer, and the pure-logic units. Everything runs from folders with Chinese names and spaces."""
import os
import re
import shutil
import subprocess
import time
import unittest

from harness import context_switches, wait_until
from program import KEY_DELAY, TITLE, start_by_keyboard
from wine_prefix import FOLDER, PORTABLE, SETUP, WIN_DIR, WindowsProgram, WinePrefix, WineTest

SETTINGS_45 = b'{\r\n  "interval_minutes": 45\r\n}'


def clip_samples(raw_file):
    """Samples of the disk audio driver's output (S16LE) that are clearly not silence."""
    try:
        with open(raw_file, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return 0
    return sum(1 for i in range(0, len(data) - 1, 2)
               if abs(int.from_bytes(data[i:i + 2], "little", signed=True)) > 64)


class WindowsTest(WineTest):
    def start(self, *argv, **kw):
        program = WindowsProgram(self.wine, argv, cwd=self.scratch("cwd-"), **kw)
        self.addCleanup(program.stop)
        return program

    def wait_gone(self, wid, timeout=10):
        wait_until(lambda: wid not in self.desktop.windows(TITLE), timeout, what="window hidden")

    def wine_tray_icons(self):
        """Icons that Wine docked in trayer's panel, as (x, y, width, height)."""
        panel = self.desktop.tray_panel()
        if panel is None:
            return []
        icons = []
        for line in self.desktop.run(["xwininfo", "-children", "-id", str(panel)]).splitlines():
            m = re.match(r"\s+0x[0-9a-f]+ .*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
            if m:
                w, h, x, y = map(int, m.groups())
                if w > 1 and h > 1:
                    icons.append((x, y, w, h))
        return icons

    def tray_menu_choose(self, item_index, items=2):
        """Right-clicks the docked icon and clicks an item of the menu that opens (by its place:
        the menu holds 显示 then 退出)."""
        [(x, y, w, h)] = self.wine_tray_icons()
        before = set(self.desktop.search("--onlyvisible", "--name", ""))

        def menu():
            now = set(self.desktop.search("--onlyvisible", "--name", ""))
            for wid in now - before:
                g = self.desktop.geometry(wid)
                if 20 < g["height"] < 200 and g["width"] < 400:
                    return g
            return None

        # Wine now and then drops a right-click that comes while it is still mapping a window it
        # was just asked to show; a person would click again.
        for attempt in range(3):
            self.desktop.click(x + w // 2, y + h // 2, button=3)
            try:
                g = wait_until(menu, timeout=8, what="tray menu")
                break
            except AssertionError:
                if attempt == 2:
                    raise
        row = g["height"] / items
        self.desktop.click(g["x"] + g["width"] // 2, int(g["y"] + row * item_index + row / 2))

    # --- the program ------------------------------------------------------------------------

    def test_start_window_settings_alert_and_tray(self):
        app_dir = self.copy_folder()
        program = self.start(os.path.join(app_dir, "reminder.exe"))
        wid = self.desktop.window(TITLE, timeout=60)

        # The three lines, CR LF each, the paths as Windows writes them, in UTF-8.
        wait_until(lambda: program.out.count(b"\r\n") >= 3, what="three diagnostic lines")
        win_dir = WinePrefix.windows_path(app_dir)
        lines = program.out.split(b"\r\n")
        self.assertNotIn(b"\r\r", program.out)
        self.assertEqual(lines[0].decode(), f"App directory: {win_dir}")
        listed = lines[1].decode()
        self.assertTrue(listed.startswith("Files in app dir: ['"), listed)
        self.assertEqual(sorted(listed[len("Files in app dir: "):].strip("[]").split(", ")),
                         sorted(f"'{name}'" for name in os.listdir(app_dir)))
        self.assertEqual(lines[2].decode(), f"Icon path: {win_dir}\\freedom.ico, exists: True")

        # The client area is 300 x 200 (the window manager draws the frame around Wine's window).
        g = self.desktop.geometry(wid)
        self.assertEqual((g["width"], g["height"]), (300, 200))
        self.desktop.screenshot(wid, "windows-window.png")

        # An interval and Start: the settings file, byte for byte, with CR LF.
        start_by_keyboard(self.desktop, wid, 45)
        settings = os.path.join(app_dir, "reminder_config.json")
        wait_until(lambda: os.path.exists(settings), what="settings file")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), SETTINGS_45)

        # Waiting costs next to nothing, also in front with the focus on the Start/Stop button. The
        # native style used to pulse a focused default button 30 times a second: over 1,200
        # wake-ups a second under Wine, against about 50 of Wine's own for any open window.
        exe = os.path.join(app_dir, "reminder.exe")
        pid = wait_until(lambda: (self.desktop.processes(exe) or [None])[0], what="reminder.exe running")
        time.sleep(2)
        before = context_switches(pid)
        time.sleep(5)
        rate = (context_switches(pid) - before) / 5
        self.assertLess(rate, 300, f"{rate:.0f} wake-ups a second while waiting")

        # Test (the next button): the question box, and the clip decoded into SDL's disk output.
        self.desktop.key("Tab", "space")
        box = self.desktop.window("定时提醒", timeout=20)
        wait_until(lambda: clip_samples(program.audio) > 20000, timeout=20, what="the clip played")
        self.desktop.screenshot(box, "windows-alert.png")
        self.desktop.activate(box)
        time.sleep(KEY_DELAY)  # the box ignores keys at first
        self.desktop.key("Return")  # 是, the default
        wait_until(lambda: not self.desktop.windows("定时提醒"), what="box answered")

        # Closing hides the window and docks the icon; 显示 brings the window back; 退出 ends.
        self.desktop.run(["wmctrl", "-i", "-c", str(wid)])
        self.wait_gone(wid)
        wait_until(lambda: len(self.wine_tray_icons()) == 1, timeout=20, what="icon docked in trayer")
        self.assertTrue(program.proc.poll() is None, "closing does not end the program")
        self.tray_menu_choose(0)
        self.desktop.window(TITLE)
        self.tray_menu_choose(1)
        self.assertEqual(program.proc.wait(20), 0)

        # The next start reads the file: Start with the entry as loaded writes it back in its own form.
        with open(settings, "wb") as f:
            f.write(b'{"interval_minutes": 7}')
        again = self.start(os.path.join(app_dir, "reminder.exe"))
        wid = self.desktop.window(TITLE, timeout=60)
        self.desktop.activate(wid)
        self.desktop.key("Tab", "Tab", "space")
        wait_until(lambda: os.path.getsize(settings) != 23, what="settings file rewritten")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), b'{\r\n  "interval_minutes": 7\r\n}')
        again.stop()

    def test_starts_without_standard_output(self):
        # Started as from a shortcut (start.exe hands the program no standard handles), the program
        # has nowhere to write its lines: they are dropped and it runs on.
        exe = os.path.join(self.copy_folder(), "reminder.exe")
        self.start("start", "/unix", exe)
        wid = self.desktop.window(TITLE, timeout=60)
        time.sleep(1)
        self.assertIn(wid, self.desktop.windows(TITLE))

    def test_started_from_a_console_prints_there(self):
        # A console of a helper's own (tests/windows/console_host.cpp) starts the program as cmd.exe
        # would; what the console shows is read back. The folder's Chinese name must show as such,
        # whatever the console's code page.
        app_dir = self.copy_folder()
        shown = os.path.join(self.desktop.tmp, f"console-{time.monotonic_ns()}.txt")
        host = os.path.join(WIN_DIR, "cmake", "tests", "console_host.exe")
        result = self.wine.run([host, WinePrefix.windows_path(shown), "Icon path: ",
                                os.path.join(app_dir, "reminder.exe")], timeout=120)
        with open(shown, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(result.returncode, 0, f"the last line in the console: {lines}")
        # Qt's own warnings may come first (under Wine: no per-monitor DPI awareness).
        win_dir = WinePrefix.windows_path(app_dir)
        first = [i for i, line in enumerate(lines) if line.startswith("App directory: ")]
        self.assertTrue(first, lines)
        lines = lines[first[0]:]
        self.assertEqual(lines[0], f"App directory: {win_dir}")
        self.assertTrue(lines[1].startswith("Files in app dir: ['"), lines[1])
        self.assertIn("'ready_go.mp3'", lines[1])
        self.assertEqual(lines[2], f"Icon path: {win_dir}\\freedom.ico, exists: True")

    # --- the single-file package and the installer -------------------------------------------

    def temp_dirs(self):
        """What is in the user's %TEMP% folder."""
        if not hasattr(self, "_temp"):
            win = self.wine.run(["cmd", "/c", "echo %TEMP%"]).stdout.decode().strip()
            self._temp = subprocess.run(["winepath", "-u", win], env=self.wine.env, capture_output=True,
                                        text=True, check=True).stdout.strip()
        return set(os.listdir(self._temp)) if os.path.isdir(self._temp) else set()

    def test_package_keeps_settings_beside_itself_and_leaves_nothing(self):
        folder = self.scratch("下载 文件 ")
        package = os.path.join(folder, "定时提醒器.exe")
        shutil.copy2(PORTABLE, package)
        before = self.temp_dirs()
        program = self.start(package)
        wid = self.desktop.window(TITLE, timeout=60)
        # The program runs from a fresh folder in the user's temporary folder.
        unpacked = [d for d in self.temp_dirs() - before
                    if os.path.isfile(os.path.join(self._temp, d, "app", "reminder.exe"))]
        self.assertEqual(len(unpacked), 1, f"one unpacked program in %TEMP%: {unpacked}")

        start_by_keyboard(self.desktop, wid, 45)
        settings = os.path.join(folder, "reminder_config.json")
        wait_until(lambda: os.path.exists(settings), what="settings beside the package")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), SETTINGS_45)

        self.desktop.run(["wmctrl", "-i", "-c", str(wid)])
        wait_until(lambda: len(self.wine_tray_icons()) == 1, timeout=20, what="icon docked in trayer")
        self.tray_menu_choose(1)
        self.assertEqual(program.proc.wait(30), 0)
        self.assertEqual(self.temp_dirs() - before, set(), "the unpacked folder is removed")
        self.assertEqual(sorted(os.listdir(folder)), ["reminder_config.json", "定时提醒器.exe"])

    def registry_value(self, key, name):
        # Exported, not queried: reg query prints in the console's code page, which loses Chinese.
        exported = os.path.join(self.desktop.tmp, "key.reg")
        self.wine.run(["reg", "export", key, WinePrefix.windows_path(exported), "/y"], check=True)
        with open(exported, encoding="utf-16") as f:
            text = f.read()
        m = re.search('^"' + re.escape(name) + '"="(.*)"$', text, re.M)
        return m.group(1).replace('\\\\', '\\').replace('\\"', '"') if m else None

    def test_installer_installs_and_uninstalls_silently(self):
        local = os.path.join(self.wine.user_dir, "AppData", "Local", "Programs", TITLE)
        shortcut = os.path.join(self.wine.user_dir, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                "Programs", TITLE + ".lnk")
        run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"

        def install(*options):
            self.assertEqual(self.wine.run([SETUP, "/S", *options], timeout=120).returncode, 0)
            for folder, _, names in os.walk(FOLDER):  # every file of the deployed folder
                for name in names:
                    installed = os.path.relpath(os.path.join(folder, name), FOLDER)
                    self.assertTrue(os.path.isfile(os.path.join(local, installed)), installed)
            self.assertTrue(os.path.isfile(shortcut), "Start-menu entry")

        def uninstall(*options):
            # The uninstaller copies itself away and returns at once; the copy does the work.
            self.wine.run([os.path.join(local, "uninstall.exe"), "/S", *options], timeout=120)
            wait_until(lambda: not os.path.exists(os.path.join(local, "uninstall.exe")), timeout=60,
                       what="uninstalled")
            wait_until(lambda: not os.path.exists(shortcut), what="Start-menu entry removed")

        install("/AUTOSTART")
        self.assertEqual(self.registry_value(run_key, TITLE), '"C:\\users\\{}\\AppData\\Local\\Programs\\{}\\reminder.exe"'
                         .format(os.path.basename(self.wine.user_dir), TITLE))
        # The installed program runs and keeps its settings in its folder.
        program = self.start(os.path.join(local, "reminder.exe"))
        wid = self.desktop.window(TITLE, timeout=60)
        start_by_keyboard(self.desktop, wid, 45)
        settings = os.path.join(local, "reminder_config.json")
        wait_until(lambda: os.path.exists(settings), what="settings in the installed folder")
        program.stop()

        uninstall()
        self.assertEqual(os.listdir(local), ["reminder_config.json"], "only the settings stay")
        self.assertIsNone(self.registry_value(run_key, TITLE), "no start at login any more")

        install()
        self.assertIsNone(self.registry_value(run_key, TITLE), "start at login only when chosen")
        uninstall("/REMOVESETTINGS")
        wait_until(lambda: not os.path.exists(local), what="folder removed with the settings")

    # --- the pure-logic units, built for Windows and run through Wine -------------------------

    def test_units_pass_under_wine(self):
        result = subprocess.run(["ctest", "--output-on-failure", "--test-dir", os.path.join(WIN_DIR, "cmake")],
                                env=self.wine.env, capture_output=True, text=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"100% tests passed, 0 tests failed out of [1-9]")


if __name__ == "__main__":
    unittest.main()
