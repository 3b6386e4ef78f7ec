"""The single-file package where systems differ: a system older than the package's floor, a desktop
without two of the keyboard libraries, a temp folder mounted noexec or in RAM, a launcher killed
outright, two copies at once; what the package holds of the machine's memory while the program
waits; and that no library of the system loads a bundled copy of one of its own."""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import clean_system
from desktop import PackageTest
from harness import wait_until
from memory import held_kib, in_ram
from program import PACKAGE, TITLE, Program

# How much more memory than the program on the system's libraries the package may hold while waiting.
BOUND = 1.5
HOLD_S = 3  # after the window shows, before memory is read
LOCK_SIGN = "launcher.lock"  # what the launcher makes in a folder once it holds its lock
LIB_DIR = "usr/lib/x86_64-linux-gnu"


def gone(pid):
    """Whether the process has ended (a zombie waiting for its new parent counts)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in "ZX"
    except FileNotFoundError:
        return True


def mapped_files(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}


class EdgeTest(PackageTest):
    # Starts through unshare, into other temp folders, two copies at once: more time to unpack.
    unpack_timeout = 30


class OnThisMachineTest(EdgeTest):
    def test_noexec_temp_folder_falls_back_to_a_private_folder_elsewhere(self):
        noexec = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="noexec-")
        package = self.copy_package()
        # The package sees $TMPDIR mounted noexec, as hardened systems mount it.
        argv = ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                'mount --bind "$0" "$0" && mount -o remount,bind,noexec "$0" "$0" && exec "$1"', noexec, package]
        program = self.start(package, argv, env={"TMPDIR": noexec})
        with open(f"/proc/{program.proc.pid}/mountinfo") as f:
            options = [line.split()[5] for line in f if line.split()[4] == noexec]
        self.assertIn("noexec", options[-1].split(","), "the package saw its temp folder noexec")

        program.wait_find("label", "状态: 未启动", timeout=30)
        env = self.desktop.env
        self.assertIn(os.path.dirname(program.unpack_dir), (env["XDG_RUNTIME_DIR"], os.path.join(env["HOME"], ".cache")))
        self.assertEqual(os.stat(program.unpack_dir).st_mode & 0o777, 0o700, "private")
        os.kill(program.reminder_pid, signal.SIGTERM)
        program.proc.wait(20)
        self.assertFalse(os.path.exists(program.unpack_dir), "removed at exit")
        self.assertEqual(os.listdir(noexec), [])

    def test_killed_launcher_ends_the_program_and_the_next_start_removes_its_folder(self):
        package = self.copy_package()
        first = self.start(package)
        first.wait_find("label", "状态: 未启动", timeout=30)
        os.kill(first.proc.pid, signal.SIGKILL)
        first.proc.wait(10)
        wait_until(lambda: gone(first.reminder_pid), what="the program ended with its launcher")
        self.assertTrue(os.path.isdir(first.unpack_dir), "a launcher killed outright cannot clean up")

        second = self.start(package)
        self.assertFalse(os.path.exists(first.unpack_dir), "the next start removed the folder left behind")
        self.assertEqual(os.listdir(self.unpack_root), [os.path.basename(second.unpack_dir)])

    def test_only_folders_of_launchers_gone_are_removed(self):
        def folder(name, sign=True, root=None):
            path = os.path.join(root or self.unpack_root, name)
            os.mkdir(path, 0o700)
            if sign:
                open(os.path.join(path, LOCK_SIGN), "w").close()
            return path

        folder("reminder.gone01")
        held = os.open(folder("reminder.held01"), os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX)
        folder("reminder.nosig1", sign=False)
        folder("remindex.gone02")
        folder("reminder.toolong")
        os.symlink(folder("elsewhere", root=self.desktop.tmp), os.path.join(self.unpack_root, "reminder.link01"))
        others = folder("reminder.other1")
        os.chown(others, 65534, 65534)
        # name: (removed, why)
        cases = {
            "reminder.gone01": (True, "its launcher is gone"),
            "reminder.held01": (False, "its launcher holds it: a copy still running"),
            "reminder.nosig1": (False, "no sign of a lock: a run only starting, or an older package's"),
            "remindex.gone02": (False, "not the package's name"),
            "reminder.toolong": (False, "not the package's name"),
            "reminder.link01": (False, "a link, not a folder"),
            "reminder.other1": (False, "another user's"),
        }
        package = self.copy_package()
        first = self.start(package)
        first.wait_find("label", "状态: 未启动", timeout=30)
        second = self.start(package)
        second.wait_find("label", "状态: 未启动", timeout=30)
        self.assertTrue(os.path.isdir(first.unpack_dir), "two copies at once keep their folders")
        self.assertNotEqual(first.unpack_dir, second.unpack_dir)
        for name, (removed, why) in cases.items():
            with self.subTest(name, why=why):
                self.assertEqual(not os.path.lexists(os.path.join(self.unpack_root, name)), removed)
        self.assertTrue(os.path.isdir(os.path.join(self.desktop.tmp, "elsewhere")))

    def test_memory_held_while_waiting_with_the_temp_folder_in_ram(self):
        # /tmp and the runtime folder in RAM, as on Debian 13, Fedora and Arch; the home on disk.
        ram = tempfile.mkdtemp(dir="/dev/shm", prefix="reminder-test-")
        self.addCleanup(shutil.rmtree, ram, ignore_errors=True)
        home = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(PACKAGE)), prefix="test-home-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        self.assertTrue(in_ram(ram))
        if in_ram(home):
            self.skipTest("no folder on disk beside the package")
        tmp, runtime = (os.path.join(ram, name) for name in ("tmp", "run"))
        for path in (tmp, runtime):
            os.mkdir(path, 0o700)

        system = Program(self.desktop)
        self.addCleanup(system.stop)
        self.desktop.window(TITLE, timeout=30, pid=system.proc.pid)
        time.sleep(HOLD_S)
        base = held_kib([system.proc.pid])["total"]
        system.stop()

        program = self.start(self.copy_package(),
                             env={"TMPDIR": tmp, "XDG_RUNTIME_DIR": runtime, "HOME": home, "XDG_CACHE_HOME": None})
        self.desktop.window(TITLE, timeout=30, pid=program.reminder_pid)
        time.sleep(HOLD_S)
        held = held_kib([program.proc.pid, program.reminder_pid], program.unpack_dir)
        self.assertEqual(os.path.dirname(program.unpack_dir), os.path.join(home, ".cache"), "unpacked on disk")
        self.assertLessEqual(held["total"], BOUND * base,
                             f"held {held['total'] / 1024:.1f} MiB, the system's libraries {base / 1024:.1f} MiB")

    def test_system_libraries_loaded_with_the_program_load_none_of_the_bundled(self):
        weston = self.desktop.start_weston("headless")
        self.addCleanup(weston.stop)
        for display, env in (("X11", {}), ("Wayland", weston.client_env())):
            with self.subTest(display):
                program = self.start(self.copy_package(), env=env)
                wait_until(lambda: weston.window(TITLE) if env else self.desktop.windows(TITLE, program.reminder_pid),
                           timeout=30, what=f"the window on {display}")
                bundled = set(os.listdir(os.path.join(program.unpack_dir, "lib")))
                system = {path for path in mapped_files(program.reminder_pid)
                          if ".so" in os.path.basename(path) and not path.startswith(program.unpack_dir + "/")}
                self.assertTrue(any("/libpulse.so" in path for path in system), "the system's libraries seen")
                # The program draws without OpenGL: the graphics driver (Mesa, LLVM below it) stays out.
                self.assertEqual([path for path in system if re.search(r"/dri/|_mesa\.so|libgallium|libLLVM", path)], [])
                for path in system:
                    self.assertEqual(set(clean_system.needed(path)) & bundled, set(), path)
                program.stop()


class OnOtherSystemsTest(EdgeTest):
    """On clean Debian systems (clean_system.PACKAGE_SYSTEMS), the package running inside (chroot)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.unpacked = os.path.join(cls.desktop.tmp, "unpacked")
        subprocess.run([PACKAGE, "--noexec", "--target", cls.unpacked], check=True, stdout=subprocess.DEVNULL,
                       timeout=120)
        cls.rule = clean_system.package_rule(cls.unpacked)
        cls.systems = clean_system.package_systems(cls.rule)

    def inside(self, suite, argv, home, prepare=""):
        """argv inside the system; the desktop's folder and session bus are seen there as here."""
        return clean_system.on_desktop(self.systems[suite], self.desktop, argv, home, self.unpack_root,
                                       {"SDL_AUDIODRIVER": "dummy"}, prepare)

    def bundle_needs(self, family):
        """The newest version of a family (GLIBC, GLIBCXX) that a bundled file needs."""
        files = [os.path.join(d, n) for d, _, names in os.walk(self.unpacked) for n in names
                 if n == "reminder" or ".so" in n]
        out = subprocess.run(["readelf", "-VW", *files], capture_output=True, text=True).stdout
        versions = set(re.findall(rf"Name: {family}_([0-9.]+)\s", out))
        return max(versions, key=lambda v: [int(p) for p in v.split(".")])

    def test_older_system_gets_a_short_message(self):
        old_cxx = os.path.join(self.desktop.tmp, "libstdc++.so.6-debian11")
        shutil.copy2(os.path.join(self.systems["bullseye"], LIB_DIR, "libstdc++.so.6"), old_cxx)
        glibc, cxx = self.bundle_needs("GLIBC"), self.bundle_needs("GLIBCXX")
        # suite, what is done there first, what it has
        cases = [
            ("bullseye", "", "glibc 2.31 and libstdc++ up to GLIBCXX_3.4.28"),
            ("bookworm", f"cp {old_cxx} /{LIB_DIR}/libstdc++.so.6", "glibc 2.36 and libstdc++ up to GLIBCXX_3.4.28"),
        ]
        for suite, prepare, found in cases:
            with self.subTest(suite, prepare=prepare):
                home = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="home-")
                argv, _ = self.inside(suite, [self.copy_package()], home, prepare)
                result = subprocess.run(argv, env=self.desktop.env, capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.splitlines(), [
                    "定时提醒器 cannot start: this system is too old for it.",
                    f"  It needs glibc {glibc} and the C++ runtime of GCC 12 (GLIBCXX_{cxx}) or newer,",
                    "  as Ubuntu 22.04, Debian 12, Fedora 36 and later have.",
                    f"  This system has {found}.",
                ])
                self.assertEqual(os.listdir(self.unpack_root), [], "nothing unpacked")

    def test_runs_on_debian_13_without_two_of_the_keyboard_libraries(self):
        root = self.systems["trixie"]
        for soname, present in (("libxkbcommon-x11.so.0", False), ("libxcb-xkb.so.1", False),
                                ("libxkbcommon.so.0", True)):
            self.assertEqual(os.path.exists(os.path.join(root, LIB_DIR, soname)), present, soname)
        home = tempfile.mkdtemp(dir=self.desktop.tmp, prefix="home-")
        package = self.copy_package()
        argv, merged = self.inside("trixie", [package], home)
        program = self.start(package, argv)
        program.wait_find("label", "状态: 未启动", timeout=30)
        program.wait_find("push button", "开始提醒")
        mapped = mapped_files(program.reminder_pid)
        for soname in ("libxkbcommon.so.0", "libxkbcommon-x11.so.0", "libxcb-xkb.so.1"):
            self.assertIn(os.path.join(program.unpack_dir, "lib", soname), mapped, "the bundled set")
        self.assertFalse([path for path in mapped if path.startswith(os.path.join(merged, LIB_DIR, "libxkbcommon"))])

    def test_no_library_of_the_system_loads_a_bundled_one(self):
        bundled = set(os.listdir(os.path.join(self.unpacked, "lib")))
        for suite in ("bookworm", "trixie"):
            root = self.systems[suite]
            dirs = [os.path.join(root, LIB_DIR), os.path.join(root, LIB_DIR, "pulseaudio")]

            def find(soname):
                return next((p for p in (os.path.join(d, soname) for d in dirs) if os.path.exists(p)), None)

            # From the rule's libraries (the graphics driver stays out: see the test above).
            todo = [p for p in map(find, self.rule) if p]
            seen = set()
            while todo:
                path = todo.pop()
                if path in seen:
                    continue
                seen.add(path)
                names = clean_system.needed(path)
                with self.subTest(suite, library=os.path.relpath(path, root)):
                    self.assertEqual(set(names) & bundled, set())
                todo += [p for p in map(find, names) if p]
            self.assertIn(os.path.join(root, LIB_DIR, "pulseaudio"), {os.path.dirname(p) for p in seen}, suite)


if __name__ == "__main__":
    unittest.main()
