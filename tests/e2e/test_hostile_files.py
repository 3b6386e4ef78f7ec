"""Hostile files, a full disk and a storm of clicks: the program starts in time, keeps its settings
file, and does not pile up threads. Needs root for its small file systems (tmpfs, bind mounts),
which live in a mount namespace of this test's own and vanish with it."""
import ctypes
import json
import os
import shutil
import stat
import subprocess
import time
import unittest

from desktop import DesktopTest
from harness import BIN_DIR, copy_program, wait_until
from program import Program

MiB = 1 << 20
# What any icon file may cost beyond the shipped one, at start and at the first close.
ICON_CPU_BUDGET = 0.5  # seconds
ICON_MEMORY_BUDGET = 50 * MiB

# The 63-byte PNG whose tEXt chunk claims 1,258,291,237 bytes.
TEXT_BOMB = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b550000000a49444154789c"
                          "636000000002000148afa4714b00002574455874")


def private_mounts():
    """Gives this process a mount namespace of its own, so that its mounts end with it. Done at
    import, while the process has a single thread."""
    if os.geteuid() != 0:
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        return False
    return subprocess.run(["mount", "--make-rprivate", "/"]).returncode == 0


CAN_MOUNT = private_mounts()


def png(width, height):
    """A grey PNG of any size, made without an image library."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico_declaring(frames, payload):
    """An .ico header that declares `frames` frames, followed by one real PNG frame."""
    import struct
    return struct.pack("<HHH", 0, 1, frames) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(payload), 22) + payload


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def peak_memory(pid):
    return proc_status(pid, "VmHWM") * 1024


class HostileFilesTest(DesktopTest):
    # --- helpers ------------------------------------------------------------------------------

    def app_dir(self, files=("reminder", "freedom.ico", "ready_go.mp3"), where=None):
        return copy_program(BIN_DIR, where, files) if where else Program.copy_bin_dir(self.desktop, files)

    def start(self, app_dir, timeout=10.0):
        program = Program(self.desktop, app_dir)
        self.addCleanup(program.stop)
        started = time.monotonic()
        wid = self.desktop.window("定时提醒器", timeout=timeout)
        return program, wid, time.monotonic() - started

    def mount_tmpfs(self, size):
        path = os.path.join(self.desktop.tmp, f"disk-{len(os.listdir(self.desktop.tmp))}")
        os.mkdir(path)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", path])
        return path

    def fill(self, disk):
        subprocess.run(["dd", "if=/dev/zero", f"of={disk}/fill", "bs=4k"], capture_output=True)
        self.assertEqual(shutil.disk_usage(disk).free, 0)

    def toggle(self, program, expect):
        button = "停止提醒" if expect == "状态: 已停止" else "开始提醒"
        program.click_on("push button", button)
        program.wait_find("label", expect)

    def close_and_dock(self, program, wid):
        """Closes the window (first close: the tray image is made) and returns the CPU seconds
        that took and the docked icon's pixels."""
        cpu = cpu_seconds(program.proc.pid)
        self.close_window(wid)
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        time.sleep(0.3)
        spent = cpu_seconds(program.proc.pid) - cpu
        [(x, y, w, h)] = self.desktop.docked_icons()
        width, _, rgb = self.desktop.screenshot("root")
        pixels = [tuple(rgb[3 * (row * width + col):3 * (row * width + col) + 3])
                  for row in range(y, y + h) for col in range(x, x + w)]
        return spent, pixels

    @staticmethod
    def drawn_share(pixels):
        """The share of the icon that is the drawn fallback's blue or white."""
        blue = sum(1 for r, g, b in pixels if b > 200 and r < 60 and g < 60)
        white = sum(1 for r, g, b in pixels if min(r, g, b) > 220)
        return (blue + white) / len(pixels) if blue and white else 0.0

    def window_icon_sizes(self, wid):
        """The sizes of the window icon's images, as the window manager reads them."""
        out = self.desktop.run(["xprop", "-id", str(wid), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                               check=False)
        if "=" not in out:
            return []
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        sizes = []
        while len(values) >= 2:
            w, h = values[:2]
            sizes.append((w, h))
            values = values[2 + w * h:]
        return sorted(sizes)

    # --- settings file ------------------------------------------------------------------------

    @unittest.skipUnless(CAN_MOUNT, "needs root for a small file system")
    def test_full_disk_keeps_the_settings_byte_for_byte(self):
        disk = self.mount_tmpfs("16m")
        self.app_dir(where=disk)
        old = json.dumps({"interval_minutes": 5, "备注": "喝水"}, ensure_ascii=False).encode()
        settings = os.path.join(disk, "reminder_config.json")
        with open(settings, "wb") as f:
            f.write(old)
        program, _, _ = self.start(disk)
        self.fill(disk)
        program.type_interval("45")
        self.toggle(program, "状态: 运行中")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(disk)), ["fill", "freedom.ico", "ready_go.mp3", "reminder",
                                                    "reminder_config.json"])
        # With room again, the next Start saves.
        os.remove(os.path.join(disk, "fill"))
        self.toggle(program, "状态: 已停止")
        self.toggle(program, "状态: 运行中")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), '{\n  "interval_minutes": 45,\n  "备注": "喝水"\n}'.encode())

    @unittest.skipUnless(CAN_MOUNT, "needs root for bind mounts")
    def test_folder_without_room_for_a_new_file_rewrites_in_place(self):
        # The program's folder is read-only; only the settings file itself can be written.
        disk = self.mount_tmpfs("16m")
        self.app_dir(where=disk)
        folder = os.path.join(self.desktop.tmp, "read-only")
        os.mkdir(folder)
        subprocess.run(["mount", "--bind", disk, folder], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", folder])
        subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)
        settings = os.path.join(folder, "reminder_config.json")
        # One page of the file system exactly: growing it needs another page.
        head = b'{"interval_minutes": 5, "note": "'
        old = head + b"x" * (4096 - len(head) - 2) + b'"}'
        with open(os.path.join(disk, "reminder_config.json"), "wb") as f:
            f.write(old)
        subprocess.run(["mount", "--bind", os.path.join(disk, "reminder_config.json"), settings], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", settings])

        program, _, _ = self.start(folder)
        self.assertEqual(program.entry_text(), "5")
        # The disk is full: the longer file does not fit, and the old one stays as it was.
        self.fill(disk)
        program.type_interval("45")
        self.toggle(program, "状态: 运行中")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), old)
        # With room, the file is rewritten in place to exactly the new content.
        os.remove(os.path.join(disk, "fill"))
        self.toggle(program, "状态: 已停止")
        self.toggle(program, "状态: 运行中")
        new = b'{\n  "interval_minutes": 45,\n  "note": "' + old[len(head):-2] + b'"\n}'
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), new)
        # And back to a shorter one.
        self.toggle(program, "状态: 已停止")
        program.type_interval("7")
        self.toggle(program, "状态: 运行中")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), new.replace(b"45", b"7", 1))

    def test_settings_file_that_never_ends_or_is_huge_gives_defaults(self):
        for name in ("link to /dev/zero", "10 GiB sparse file"):
            with self.subTest(name):
                app_dir = self.app_dir()
                settings = os.path.join(app_dir, "reminder_config.json")
                if name.startswith("link"):
                    os.symlink("/dev/zero", settings)
                else:
                    with open(settings, "wb") as f:
                        f.truncate(10 << 30)
                program, _, _ = self.start(app_dir)
                self.assertEqual(program.entry_text(), "30")
                self.assertLess(peak_memory(program.proc.pid), 200 * MiB)
                # Start saves the mapping in memory: the defaults with the interval. A link to a
                # device is left alone rather than replaced.
                self.toggle(program, "状态: 运行中")
                if name.startswith("link"):
                    self.assertEqual(os.readlink(settings), "/dev/zero")
                    self.assertTrue(stat.S_ISCHR(os.stat("/dev/zero").st_mode))
                else:
                    with open(settings, "rb") as f:
                        self.assertEqual(f.read(), b'{\n  "interval_minutes": 30\n}')
                program.stop()

    # --- FIFOs --------------------------------------------------------------------------------

    def test_fifos_in_place_of_every_file_are_never_opened(self):
        app_dir = self.app_dir(files=("reminder",))
        for name in ("reminder_config.json", "freedom.ico", "ready_go.mp3"):
            os.mkfifo(os.path.join(app_dir, name))
        program, wid, _ = self.start(app_dir)
        self.assertEqual(program.entry_text(), "30")
        self.assertEqual(self.window_icon_sizes(wid), self.default_icon_sizes(), "the toolkit's default window icon")
        # The clip cannot be read: the alert beeps, and the question comes at once.
        program.click_on("push button", "测试提醒")
        program.answer_question(timeout=5)
        _, icon = self.close_and_dock(program, wid)
        self.assertGreater(self.drawn_share(icon), 0.8, "the drawn tray image")

    # --- hostile icons ------------------------------------------------------------------------

    def default_icon_sizes(self):
        """The window icon's sizes when there is no icon file."""
        cls = type(self)
        if not hasattr(cls, "_default_icon_sizes"):
            program, wid, _ = self.start(self.app_dir(files=("reminder",)))
            program.wait_find("label", "状态: 未启动")
            cls._default_icon_sizes = self.window_icon_sizes(wid)
            program.stop()
        return cls._default_icon_sizes

    def measure_icon(self, content):
        app_dir = self.app_dir(files=("reminder", "ready_go.mp3"))
        with open(os.path.join(app_dir, "freedom.ico"), "wb") as f:
            f.write(content)
        program, wid, _ = self.start(app_dir, timeout=60)
        program.wait_find("label", "状态: 未启动")
        start_cpu = cpu_seconds(program.proc.pid)
        start_memory = peak_memory(program.proc.pid)
        sizes = self.window_icon_sizes(wid)
        close_cpu, icon = self.close_and_dock(program, wid)
        close_memory = peak_memory(program.proc.pid)
        program.stop()
        return start_cpu, start_memory, close_cpu, close_memory, sizes, icon

    def test_hostile_icons_cost_little_and_fall_back_to_the_drawn_image(self):
        with open(os.path.join(BIN_DIR, "freedom.ico"), "rb") as f:
            start_cpu, start_memory, close_cpu, close_memory, sizes, icon = self.measure_icon(f.read())
        self.assertNotEqual(sizes, self.default_icon_sizes(), "the shipped icon is the window icon")
        self.assertLess(self.drawn_share(icon), 0.2, "the shipped alarm clock")
        for name, content in (("PNG whose tEXt claims 1.2 GB", TEXT_BOMB),
                              ("5500 x 5500 PNG", png(5500, 5500)),
                              (".ico declaring 65,535 frames", ico_declaring(65535, png(16, 16)))):
            with self.subTest(name):
                cpu, memory, cpu_close, memory_close, sizes, icon = self.measure_icon(content)
                self.assertLess(cpu - start_cpu, ICON_CPU_BUDGET, "CPU seconds at start")
                self.assertLess(memory - start_memory, ICON_MEMORY_BUDGET, "peak memory at start")
                self.assertLess(cpu_close - close_cpu, ICON_CPU_BUDGET, "CPU seconds at the first close")
                self.assertLess(memory_close - close_memory, ICON_MEMORY_BUDGET, "peak memory at the first close")
                if name.startswith(".ico"):
                    self.assertEqual(sizes, [(16, 16)], "the one real frame")
                else:
                    self.assertEqual(sizes, self.default_icon_sizes(), "the toolkit's default window icon")
                    self.assertGreater(self.drawn_share(icon), 0.8, "the drawn tray image")

    # --- threads ------------------------------------------------------------------------------

    def test_a_storm_of_start_and_stop_leaves_no_threads_behind(self):
        program, _, _ = self.start(self.app_dir())
        program.wait_find("label", "状态: 未启动")
        time.sleep(1.0)
        before = proc_status(program.proc.pid, "Threads")
        x, y, w, h = program.wait_find("push button", "开始提醒")["box"]
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)])
        # 400 clicks on Start/Stop, each Start with the default 30 minutes.
        self.desktop.run(["xdotool", "click", "--repeat", "400", "--delay", "15", "1"])
        wait_until(lambda: proc_status(program.proc.pid, "Threads") <= before + 1, timeout=15,
                   what=f"threads back to {before} + the current worker")
        self.assertIn(program.status_text(), ("状态: 运行中", "状态: 已停止"))
        self.assertTrue(program.alive())


if __name__ == "__main__":
    unittest.main()
