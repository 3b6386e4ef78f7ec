"""The single-file package: unpacked into a private temporary directory for each run, with the
settings kept beside the package file, in a real X display."""
import json
import os
import signal
import stat
import subprocess
import tempfile
import unittest

from desktop import PackageTest
from harness import wait_until


class SingleFileTest(PackageTest):
    def quit_from_tray(self):
        self.close_window(self.desktop.window("定时提醒器"))
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        self.desktop.choose_in_tray_menu("退出")

    def test_settings_live_beside_the_package(self):
        package = self.copy_package()
        folder = os.path.dirname(package)
        program = self.start(package)
        unpack = program.unpack_dir
        self.assertEqual(os.path.dirname(unpack), self.unpack_root)
        self.assertEqual(stat.S_IMODE(os.stat(unpack).st_mode), 0o700, "the unpack directory is private")

        wait_until(lambda: len(program.lines) >= 3, what="three diagnostic lines")
        self.assertEqual(program.lines[0], f"App directory: {unpack}")
        listed = program.lines[1][len("Files in app dir: "):]
        self.assertIn("'ready_go.mp3'", listed.strip("[]").split(", "))
        self.assertEqual(program.lines[2], f"Icon path: {unpack}/freedom.ico, exists: True")

        program.wait_find("label", "状态: 未启动")
        self.assertEqual(program.entry_text(), "30")
        program.start_schedule(7)
        with open(os.path.join(folder, "reminder_config.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"interval_minutes": 7})
        self.assertFalse(os.path.exists(os.path.join(unpack, "reminder_config.json")))

        self.quit_from_tray()
        self.assertEqual(program.proc.wait(10), 0)
        self.assertEqual(os.listdir(self.unpack_root), [], "the unpack directory is removed")
        self.assertEqual(sorted(os.listdir(folder)), sorted([os.path.basename(package), "reminder_config.json"]))
        self.assertEqual(os.listdir(program.cwd), [], "nothing is written to the working directory")

        # Again, through a link elsewhere: the settings are still those beside the package file.
        link = os.path.join(tempfile.mkdtemp(dir=self.desktop.tmp, prefix="links-"), "定时提醒器")
        os.symlink(package, link)
        second = self.start(link)
        second.wait_find("label", "状态: 未启动")
        self.assertEqual(second.entry_text(), "7")

    def test_interrupt_removes_unpack_directory(self):
        program = self.start(self.copy_package())
        self.desktop.window("定时提醒器")
        # Ctrl+C in the terminal that started the package reaches both of its processes.
        os.kill(program.proc.pid, signal.SIGINT)
        os.kill(program.reminder_pid, signal.SIGINT)
        program.proc.wait(10)
        self.assertFalse(os.path.exists(program.unpack_dir))
        self.assertEqual(os.listdir(self.unpack_root), [])

    def test_cut_download_says_so_and_leaves_nothing(self):
        whole = self.copy_package()
        size = os.path.getsize(whole)
        for keep in (size // 2, size - 1):
            cut = os.path.join(os.path.dirname(whole), f"cut-{keep}.run")
            with open(whole, "rb") as src, open(cut, "wb") as dst:
                dst.write(src.read(keep))
            os.chmod(cut, 0o755)
            result = subprocess.run([cut], env=dict(self.desktop.env, TMPDIR=self.unpack_root), capture_output=True,
                                    text=True, timeout=60)
            self.assertEqual(result.returncode, 1, keep)
            self.assertIn("damaged: download it again", result.stderr)
            self.assertEqual(os.listdir(self.unpack_root), [], keep)


if __name__ == "__main__":
    unittest.main()
