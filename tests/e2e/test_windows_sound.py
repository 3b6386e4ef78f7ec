"""The Windows build under Wine, heard the Windows way: SDL's default Windows driver (WASAPI), Wine's
PulseAudio driver (winepulse) and the tests' private PipeWire through pipewire-pulse, recorded at
the sink's monitor. 测试提醒 and a scheduled alert are heard whole, nothing stays open at the server
while the program waits, and the clip is heard again after the server restarts.

The other Windows tests use SDL's disk driver, which proves the clip is decoded but not that Wine's
audio path carries it."""
import os
import sys
import time
import unittest

from harness import wait_until
from program import KEY_DELAY, QUESTION, TITLE, start_by_keyboard
from sound_server import clips, reference_clip, whole_or_once_more
from wine_prefix import FOLDER, WindowsProgram, WineTest


class WindowsSoundTest(WineTest):
    sound_server = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ref_span, cls.ref_energy = reference_clip(os.path.join(FOLDER, "ready_go.mp3"), cls.desktop.tmp)

    def start_program(self):
        """The deployed folder in a scratch place, started with SDL's own choice of driver."""
        app_dir = self.copy_folder()
        program = WindowsProgram(self.wine, [os.path.join(app_dir, "reminder.exe")], cwd=self.scratch("cwd-"),
                                 env={"SDL_AUDIODRIVER": None, "SDL_DISKAUDIOFILE": None})
        self.addCleanup(program.stop)
        return program, self.desktop.window(TITLE, timeout=60)

    def record(self):
        recording = self.server.record()
        self.addCleanup(recording.stop)
        return recording

    def press_test(self, wid, first=False):
        """Presses 测试提醒 with Space, which has the focus from the first press on (the entry and
        Start come before it), and answers the question; returns the time of the key press."""
        self.desktop.activate(wid)
        if first:
            self.desktop.key("Tab", "Tab", "Tab")
        pressed = time.monotonic()
        self.desktop.key("space")
        box = self.desktop.window(QUESTION, timeout=20)
        self.desktop.activate(box)
        time.sleep(KEY_DELAY)  # the box ignores keys at first
        self.desktop.key("Return")  # 是, the default
        wait_until(lambda: not self.desktop.windows(QUESTION), what="the question answered")
        return pressed

    def heard(self, recording, since):
        mono, time_of = recording.samples()
        return [c for c in clips(mono, recording.rate, time_of) if c[0] > since - 0.1]

    def against_file(self, clip):
        """A clip's span and energy against the file's."""
        first, last, energy = clip
        return (last - first) / self.ref_span, energy / self.ref_energy

    def assert_released(self, what, timeout=8):
        wait_until(lambda: not self.server.streams(), timeout=timeout, what=f"the output released ({what})")

    def test_test_and_a_scheduled_alert_heard_with_nothing_open_while_waiting(self):
        recording = self.record()
        program, wid = self.start_program()
        presses = []  # (time of the press, its clip)

        def test_attempt():
            pressed = self.press_test(wid, first=not presses)
            time.sleep(2.5)
            self.assert_released("after the Test")
            [clip] = self.heard(recording, pressed)
            presses.append((pressed, clip))
            return self.against_file(clip)

        whole_or_once_more(self, test_attempt, "Test")
        delay = (presses[0][1][0] - presses[0][0]) * 1000

        # A one-minute schedule: while it waits, no stream at the server and the sink asleep; the
        # output opens shortly before the end, and the clip starts on time. The question is answered
        # 是, so the next alert comes a minute later.
        start_by_keyboard(self.desktop, wid, 1)
        started = time.monotonic()
        alerts = []  # the clip of each alert

        def alert_attempt():
            since = time.monotonic()
            wait_until(lambda: self.server.sink_state() == "SUSPENDED", timeout=20, what="the sink suspended")
            while time.monotonic() < since + 50:
                self.assertEqual(self.server.streams(), [], f"{time.monotonic() - since:.0f} s into the wait")
                self.assertTrue(program.proc.poll() is None, "the program ended")
                time.sleep(1)
            box = self.desktop.window(QUESTION, timeout=20)
            time.sleep(2)  # the clip
            self.desktop.activate(box)
            self.desktop.key("Return")
            self.assert_released("after the scheduled alert")
            [clip] = self.heard(recording, since + 50)
            alerts.append(clip)
            return self.against_file(clip)

        whole_or_once_more(self, alert_attempt, "scheduled alert")
        late = alerts[0][0] - started - 60
        print(f"\nWindows build under Wine, Wine's audio: Test press to first sound at the sink {delay:.0f} ms; "
              f"scheduled clip at the sink {late * 1000:.0f} ms after the interval's end (counted from the "
              f"Start key)", file=sys.stderr)
        # Loose for a loaded machine: the output is asked for 3 s ahead, so the clip need not wait for it.
        self.assertGreater(late, -0.3)
        self.assertLess(late, 1.5)
        self.assertLess(delay, 2500)

    def test_heard_again_after_the_server_restarts(self):
        program, wid = self.start_program()
        self.press_test(wid, first=True)
        time.sleep(2.5)
        self.assert_released("after the first Test")

        def attempt():
            self.server.restart()
            recording = self.record()
            pressed = self.press_test(wid)
            time.sleep(2.5)
            self.assert_released("after the Test once the server restarted")
            heard = self.heard(recording, pressed)
            self.assertEqual(len(heard), 1, "one clip at the sink after the restart")
            return self.against_file(heard[0])

        whole_or_once_more(self, attempt, "after the restart")
        self.assertTrue(program.proc.poll() is None)

if __name__ == "__main__":
    unittest.main()
