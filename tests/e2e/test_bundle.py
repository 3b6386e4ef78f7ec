"""The single-file package on clean systems: Debian 12 and Debian 13 made with debootstrap (minbase)
plus only the libraries the package takes from the system (scripts/package names them), one of them
with a CJK font of its own and one with none. The package runs inside each (chroot, as root) on the
X display of the test's desktop, outside."""
import array
import configparser
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

import clean_system
from clean_system import PACKAGE_SYSTEMS as SYSTEMS, needed, package_systems as make_systems
from desktop import PackageTest
from harness import wait_until
from images import grey
from program import PACKAGE, PackagedProgram, Program, reminder_below

BUNDLED_FONT = "fonts/wqy-microhei.ttc"


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def differing(a, b):
    """The share of pixels of two grey images of one size that differ clearly."""
    self_w, self_h, pa = a
    w, h, pb = b
    assert (self_w, self_h) == (w, h), (a[:2], b[:2])
    return sum(1 for x, y in zip(pa, pb) if abs(x - y) > 64) / len(pa)


def unpack(target):
    """The package unpacked into target, and its rule of the libraries taken from the system."""
    subprocess.run([PACKAGE, "--noexec", "--target", target], check=True, stdout=subprocess.DEVNULL, timeout=120)
    with open(os.path.join(target, "system-libraries")) as f:
        return {line.split()[0]: line.split()[1:] for line in f if line.strip() and not line.startswith("#")}


class BundleTest(PackageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.unpacked = os.path.join(cls.desktop.tmp, "unpacked")
        cls.rule = unpack(cls.unpacked)
        cls.systems = make_systems(cls.rule)

    def chroot(self, suite, argv, home, prepare="", env=None):
        """argv inside the system, and where its root is seen from outside."""
        inside = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(self.desktop.tmp, "audio-out.raw"),
                  **(env or {})}
        return clean_system.on_desktop(self.systems[suite], self.desktop, argv, home, self.unpack_root, inside, prepare)

    def start(self, suite, package, home, env=None):
        """The package started inside a system."""
        program = InSystem(self, suite, package, home, env=env)
        self.addCleanup(program.stop)
        return program

    def quit_from_tray(self, program):
        self.close_window(self.desktop.window("定时提醒器"))
        wait_until(lambda: len(self.desktop.docked_icons()) == 1, what="icon docked")
        self.desktop.choose_in_tray_menu("退出")
        self.assertEqual(program.proc.wait(20), 0)

    def window_shot(self):
        """The window's content, grey, once its texts are drawn."""
        wid = self.desktop.window("定时提醒器", timeout=30)
        time.sleep(0.5)
        self.desktop.screenshot(wid)
        return grey(os.path.join(self.desktop.tmp, f"shot-{wid}.png"))

    def reference_shot(self, font_dirs):
        """The window as the program built here draws it with only these fonts: the rendering known
        right (or, without a CJK font, the empty boxes)."""
        conf = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="fonts-")
        with open(os.path.join(conf, "fonts.conf"), "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
                    + "".join(f"  <dir>{d}</dir>\n" for d in font_dirs)
                    + f'  <cachedir>{conf}/cache</cachedir>\n  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n'
                    + "</fontconfig>\n")
        program = Program(self.desktop, env={"FONTCONFIG_FILE": os.path.join(conf, "fonts.conf")})
        try:
            program.wait_find("label", "状态: 未启动", timeout=20)
            return self.window_shot()
        finally:
            program.stop()

    def mapped(self, program, pid):
        """The files a process of a system has mapped, by their paths inside."""
        with open(f"/proc/{pid}/maps") as f:
            return {program.inside(line.split(None, 5)[5].strip()) for line in f if len(line.split(None, 5)) == 6}

    def test_bundled_files_need_only_each_other_and_the_system_libraries(self):
        elves = [os.path.join(d, n) for d, _, names in os.walk(self.unpacked) for n in names
                 if is_elf(os.path.join(d, n))]
        bundled = set(os.listdir(os.path.join(self.unpacked, "lib")))
        self.assertIn("libQt6Core.so.6", bundled)
        self.assertIn("libSDL2_mixer-2.0.so.0", bundled)
        # SDL2_mixer built with only the decoders the program uses.
        self.assertEqual(needed(os.path.join(self.unpacked, "lib", "libSDL2_mixer-2.0.so.0")), ["libSDL2-2.0.so.0", "libc.so.6"])
        for path in elves:
            unknown = set(needed(path)) - bundled - set(self.rule)
            self.assertEqual(unknown, set(), f"{os.path.relpath(path, self.unpacked)} needs what is neither bundled nor the system's")
        for plugin in ("platforms/libqxcb.so", "platforms/libqwayland-generic.so", "imageformats/libqico.so",
                       "wayland-shell-integration/libxdg-shell.so"):
            self.assertIn(os.path.join(self.unpacked, "plugins", plugin), elves)
        licenses = os.listdir(os.path.join(self.unpacked, "licenses"))
        for pkg in ("libqt6core6", "libsdl2-mixer-2.0-0", "fonts-wqy-microhei"):
            self.assertIn(f"{pkg}.copyright", licenses)
        self.assertIn("LGPL-3", os.listdir(os.path.join(self.unpacked, "licenses", "common-licenses")))

    def check_system(self, suite):
        """Everything a user does with the package on one clean system."""
        _, system_font, _ = SYSTEMS[suite]
        root = self.systems[suite]
        home = tempfile.mkdtemp(dir=self.desktop.tmp, prefix=f"home-{suite}-")
        package = self.copy_package()
        folder = os.path.dirname(package)
        # What the window should look like there (the system's fonts, and the bundled one where the
        # system has no CJK font), and what it would look like without a CJK font: taken first, as
        # only one window of that title may be on the screen.
        system_fonts = os.path.join(root, "usr/share/fonts")
        right = self.reference_shot([system_fonts] + ([] if system_font else [os.path.join(self.unpacked, "fonts")]))
        boxes = self.reference_shot([os.path.join(root, "usr/share/fonts/truetype/dejavu")])

        program = self.start(suite, package, home)
        unpack = program.unpack_dir
        self.assertEqual(os.path.dirname(unpack), self.unpack_root)
        wait_until(lambda: len(program.lines) >= 3, timeout=30, what="three diagnostic lines")
        self.assertEqual(program.lines[0], f"App directory: {unpack}")
        self.assertIn("'ready_go.mp3'", program.lines[1][len("Files in app dir: "):].strip("[]").split(", "))
        self.assertEqual(program.lines[2], f"Icon path: {unpack}/freedom.ico, exists: True")
        program.wait_find("label", "状态: 未启动", timeout=30)

        # Chinese texts drawn with the system's CJK font where it has one, else with the bundled one.
        shot = self.window_shot()
        self.assertEqual(os.path.join(unpack, BUNDLED_FONT) in self.mapped(program, program.reminder_pid),
                         not system_font)
        self.assertGreater(differing(boxes, right), 0.01, "the comparison tells text from empty boxes")
        self.assertLess(differing(shot, right), differing(boxes, right) / 5, "the texts are drawn as they should be")

        # 测试提醒: the clip plays and the question shows.
        audio = os.path.join(self.desktop.tmp, "audio-out.raw")
        program.click_on("push button", "测试提醒")
        self.desktop.window("定时提醒", timeout=10)

        def loud():
            with open(audio, "rb") as f:
                data = f.read()
            return sum(1 for v in array.array("h", data[:len(data) // 2 * 2]) if abs(v) > 64) > 20000
        wait_until(loud, timeout=15, interval=0.5, what="the clip played")
        program.click_on("push button", "是")
        wait_until(lambda: not self.desktop.windows("定时提醒"), what="question answered")

        # Start keeps the interval beside the package; the next run finds it.
        program.start_schedule(7)
        with open(os.path.join(folder, "reminder_config.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"interval_minutes": 7})
        self.quit_from_tray(program)
        self.assertEqual(os.listdir(self.unpack_root), [], "the unpack directory is removed")
        second = self.start(suite, package, home)
        second.wait_find("label", "状态: 未启动", timeout=30)
        self.assertEqual(second.entry_text(), "7")
        self.quit_from_tray(second)

        # Installed for the user, it starts from its menu entry with the libraries it brought.
        result = subprocess.run(self.chroot(suite, [package, "install"], home)[0], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(os.path.join(home, ".local/share/applications/reminder.desktop"), encoding="utf-8")
        argv = shlex.split(entry["Desktop Entry"]["Exec"].replace("%%", "%"))
        installed = os.path.join(home, ".local/share/reminder")
        self.assertEqual(argv, [os.path.join(installed, "reminder")])
        launched = InSystem(self, suite, argv[0], home, installed=True)
        self.addCleanup(launched.stop)
        launched.wait_find("label", "状态: 未启动", timeout=30)
        self.assertIn(os.path.join(installed, "lib/libQt6Widgets.so.6"), self.mapped(launched, launched.proc.pid))

    def test_runs_on_debian_12_with_its_own_cjk_font(self):
        self.check_system("bookworm")

    def test_runs_on_debian_13_without_cjk_font(self):
        self.check_system("trixie")

    def test_native_wayland_window_on_debian_13(self):
        weston = self.desktop.start_weston("headless")
        self.addCleanup(weston.stop)
        home = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="home-")
        program = self.start("trixie", self.copy_package(), home, env=weston.client_env())
        wait_until(lambda: weston.window("定时提醒器"), timeout=30, what="window on weston")
        mapped = self.mapped(program, program.reminder_pid)
        for plugin in ("platforms/libqwayland-generic.so", "wayland-shell-integration/libxdg-shell.so"):
            self.assertIn(os.path.join(program.unpack_dir, "plugins", plugin), mapped)
        self.assertFalse(any(path.endswith("/libqxcb.so") for path in mapped))

    def test_missing_system_library_is_named(self):
        package = self.copy_package()
        home = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="home-")
        argv, _ = self.chroot("trixie", [package], home, prepare="rm -f /usr/lib/x86_64-linux-gnu/libEGL.so.1*")
        result = subprocess.run(argv, env=self.desktop.env, capture_output=True, text=True, timeout=120)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "", "the program did not start")
        self.assertIn("libEGL.so.1 (Debian/Ubuntu: libegl1, Fedora: libglvnd-egl, Arch: libglvnd)", result.stderr)
        self.assertEqual(os.listdir(self.unpack_root), [])


class InSystem(PackagedProgram):
    """The package, or the program it installed, started inside a clean system."""

    def __init__(self, test, suite, path, home, installed=False, env=None):
        argv, self.root = test.chroot(suite, [path], home, env=env)
        Program.__init__(self, test.desktop, app_dir=os.path.dirname(path), argv=argv)
        if installed:
            self.reminder_pid = self.proc.pid
        else:
            self.reminder_pid = wait_until(lambda: reminder_below(self.proc.pid), timeout=30,
                                           what="the unpacked program")
            self.unpack_dir = os.path.dirname(self.inside(os.readlink(f"/proc/{self.reminder_pid}/exe")))

    def inside(self, path):
        return path[len(self.root):] if path.startswith(self.root + "/") else path

if __name__ == "__main__":
    if sys.argv[1:] == ["--make-systems"]:
        # scripts/test makes them ahead, beside the Windows build, which leaves the network idle.
        with tempfile.TemporaryDirectory() as scratch:
            make_systems(unpack(os.path.join(scratch, "unpacked")))
    else:
        unittest.main()
