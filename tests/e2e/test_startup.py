"""Starting the program: its diagnostics, its window, and the settings it finds."""
import json
import os
import subprocess
import unittest

from desktop import DesktopTest
from harness import wait_until
from images import count_pixels, is_red
from program import Program


class StartupTest(DesktopTest):
    def start(self, settings=None, without=()):
        files = [f for f in ("reminder", "freedom.ico", "ready_go.mp3") if f not in without]
        program = Program(self.desktop, Program.copy_bin_dir(self.desktop, files, settings))
        self.addCleanup(program.stop)
        return program

    def test_first_start_prints_shows_window_and_creates_no_settings(self):
        program = self.start()
        wait_until(lambda: len(program.lines) >= 3, what="three diagnostic lines")
        wid = self.desktop.window("定时提醒器")
        d = program.app_dir
        listed = program.lines[1][len("Files in app dir: "):]
        self.assertEqual(program.lines[0], f"App directory: {d}")
        self.assertTrue(program.lines[1].startswith("Files in app dir: ["))
        self.assertEqual(sorted(listed.strip("[]").split(", ")), ["'freedom.ico'", "'ready_go.mp3'", "'reminder'"])
        self.assertEqual(program.lines[2], f"Icon path: {d}/freedom.ico, exists: True")

        geometry = self.desktop.geometry(wid)
        self.assertEqual((geometry["width"], geometry["height"]), (300, 200))
        self.assertEqual(program.entry_text(), "30")
        self.assertEqual(program.status_text(), "状态: 未启动")
        shot = self.desktop.screenshot(wid, "window.png")
        self.assertGreater(count_pixels(shot, is_red), 40, "the status line is red")
        self.assertFalse(os.path.exists(program.settings))
        self.assertFalse(os.listdir(program.cwd), "nothing is written to the working directory")
        self.assertEqual(len(program.lines), 3)

    def test_window_cannot_be_resized(self):
        program = self.start()
        wid = self.desktop.window("定时提醒器")
        program.wait_find("label", "状态: 未启动")
        self.desktop.run(["xdotool", "windowsize", str(wid), "500", "400"])
        wait_until(lambda: self.desktop.geometry(wid)["width"] == 300, what="size kept")
        self.assertEqual(self.desktop.geometry(wid)["height"], 200)

    def test_stored_interval_and_other_members_are_read(self):
        program = self.start(json.dumps({"interval_minutes": 5, "备注": "喝水"}, ensure_ascii=False).encode())
        self.desktop.window("定时提醒器")
        self.assertEqual(program.entry_text(), "5")

    def test_settings_behind_byte_order_mark_give_defaults(self):
        bom_file = b'\xef\xbb\xbf{"interval_minutes": 5}'
        program = self.start(bom_file)
        self.desktop.window("定时提醒器")
        self.assertEqual(program.entry_text(), "30")
        with open(program.settings, "rb") as f:
            self.assertEqual(f.read(), bom_file)

    def test_starts_without_a_standard_output(self):
        for name, argv in (("closed", ["sh", "-c", 'exec "$0" >&-']), ("reader gone", None)):
            with self.subTest(name):
                app_dir = Program.copy_bin_dir(self.desktop)
                binary = os.path.join(app_dir, "reminder")
                proc = self.desktop.spawn([*(argv or []), binary], stdout=subprocess.PIPE)
                proc.stdout.close()  # for "reader gone": nobody reads the lines
                self.addCleanup(proc.wait)
                self.addCleanup(proc.kill)
                wid = self.desktop.window("定时提醒器")
                self.assertTrue(self.desktop.geometry(wid)["mapped"])
                self.assertIsNone(proc.poll())
                proc.kill()
                proc.wait()
                wait_until(lambda: not self.desktop.windows("定时提醒器"), what="window gone")

    def test_without_icon_file(self):
        program = self.start(without=("freedom.ico",))
        wait_until(lambda: len(program.lines) >= 3, what="three diagnostic lines")
        self.assertEqual(program.lines[2], f"Icon path: {program.app_dir}/freedom.ico, exists: False")
        self.desktop.window("定时提醒器")
        self.assertEqual(program.entry_text(), "30")
        self.assertEqual(program.status_text(), "状态: 未启动")


if __name__ == "__main__":
    unittest.main()
