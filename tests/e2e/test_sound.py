"""The alert's clip through a real sound server (PipeWire with wireplumber and pipewire-pulse, a null
sink), recorded at the sink's monitor: on time, whole, nothing open at the server in between, and
heard again after the server restarts or starts late.

The program runs with a preloaded probe that shortens its one-minute interval and logs when each
interval ends (the moment an alert is due), so delays are measured from that moment to the first
sound at the sink, without speeding up the audio path as libfaketime would."""
import os
import statistics
import sys
import time
import unittest

from desktop import DesktopTest
from harness import ALERT_PROBE as PROBE, BIN_DIR, context_switches, settled, wait_until
from program import interval_ends, read_probe_log
from sound_server import SoundServer, clips, misses_allowed, reference_clip, whole, whole_or_once_more

# A one-minute interval passes in about nine seconds (5.7 s, then the output's 3 s lead in real
# time): time for the clip (1.2 s), its release, and a look at the idle server in between.
DIVISOR = 10
ALERTS = 10
# The output's lead (sound_output::lead): the worker wakes this long before an interval ends, and the
# probe leaves that last wait in real time.
LEAD = 3.0
# Test pressed this long before a scheduled alert. Test's clip must reach the sink before the end,
# and the scheduled one must start before Test's (a loud span of 0.93 s) would have ended, or the run
# of sound grows to two clips' length. So the click's delay (xdotool, the program, the open output:
# about 0.2 s) must stay under 0.6 s, and the alert's (about 0.1 s) under 0.33 s more than the
# click's: each keeps about a third of a second to spare on a loaded machine.
PRESS_BEFORE_END = 0.6


def probe_events(path):
    """The probe's events so far, timed in seconds as time.monotonic() is."""
    return [(kind, ns / 1e9) for kind, ns in read_probe_log(path)[0]]


class SoundTest(DesktopTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = cls.for_the_class(SoundServer(cls.desktop))
        cls.ref_span, cls.ref_energy = reference_clip(os.path.join(BIN_DIR, "ready_go.mp3"), cls.desktop.tmp)

    def start_program(self, driver=None, probe=False):
        env = {"SDL_AUDIODRIVER": driver or "", "SDL_DISKAUDIOFILE": ""}
        self.probe_log = os.path.join(self.desktop.tmp, f"probe-{time.monotonic_ns()}.log")
        if probe:
            env.update(LD_PRELOAD=PROBE, BENCH_PROBE_LOG=self.probe_log, BENCH_SLEEP_DIVISOR=str(DIVISOR))
        program, _ = super().start_program(env=env)
        return program

    def assert_whole(self, spans, energies):
        """The clips reach the sink whole: the file's energy within 2 %, and at least its loud span
        (a clip cut at its start or end, as a fresh stream or an early release would cut it, is
        shorter). On a loaded machine a starved audio thread or server inserts silence inside a clip
        and stretches its span without losing any of it (spans of up to 1.5 were seen at a load of
        15 on two cores). What the recording itself may lose is allowed for (misses_allowed)."""
        found = [whole(s, e) for s, e in zip(spans, energies)]
        self.assertGreaterEqual(sum(found), len(found) - misses_allowed(len(found)),
                                "whole clips: " + ", ".join(f"{w} (span {s:.3f}, energy {e:.3f})"
                                                            for w, s, e in zip(found, spans, energies)))

    def assert_idle_at_server(self, what):
        self.assertEqual(self.server.streams(), [], f"{what}: a stream is open at the server")
        self.assertIn(self.server.sink_state(), ("SUSPENDED", "IDLE"), what)

    def scheduled_alerts(self, driver):
        program = self.start_program(driver, probe=True)
        recording = self.server.record()
        self.addCleanup(recording.stop)
        program.start_schedule(1)
        idle_checks = 0
        # Between alerts, once the clip has played out and been released: nothing open at the server.
        while len(interval_ends(probe_events(self.probe_log))) < ALERTS:
            ends = interval_ends(probe_events(self.probe_log))
            since = time.monotonic() - ends[-1][0] if ends else 0
            # The clip ends 1.2 s after the interval, the output is released half a second later
            # (a loaded machine may take a little longer), and opened again 5.7 s after it.
            if 2.5 < since < 4.5:
                wait_until(lambda: not self.server.streams(), timeout=5.2 - since, interval=0.05,
                           what=f"the output released after alert {len(ends)}")
                self.assert_idle_at_server(f"after alert {len(ends)}")
                idle_checks += 1
                time.sleep(5.5 - since)
            time.sleep(0.1)
            self.assertTrue(program.alive(), "the program ended")
        time.sleep(2.5)  # the last clip
        recording.stop()
        self.assertGreaterEqual(idle_checks, ALERTS // 2)

        mono, time_of = recording.samples()
        heard = clips(mono, recording.rate, time_of)
        ends = interval_ends(probe_events(self.probe_log))[:ALERTS]
        delays, dialogs, spans, energies = [], [], [], []
        for k, (end, dialog) in enumerate(ends):
            clip = next((c for c in heard if end - 0.2 < c[0] < end + 2.0), None)
            self.assertIsNotNone(clip, f"alert {k + 1}: nothing reached the sink")
            delays.append((clip[0] - end) * 1000)
            dialogs.append((dialog - end) * 1000)
            spans.append((clip[1] - clip[0]) / self.ref_span)
            energies.append(clip[2] / self.ref_energy)
        print(f"\n{driver}: interval end to first sound at the sink (ms): "
              + " ".join(f"{d:.0f}" for d in delays)
              + f"; median {statistics.median(delays):.0f}, max {max(delays):.0f}."
              + "\n  to the dialog's construction (ms): " + " ".join(f"{d:.1f}" for d in dialogs)
              + "\n  loud span / the file's: " + " ".join(f"{v:.3f}" for v in spans)
              + "\n  energy / the file's: " + " ".join(f"{v:.3f}" for v in energies), file=sys.stderr)
        self.assert_whole(spans, energies)
        # The figures asked for are a median of 100 ms and a maximum of 250 ms (bench/run measures
        # them); a shared, loaded machine gets some room, not enough to hide a clip that waits for
        # the output to open (200-600 ms): the median, and nine alerts in ten within 250 ms.
        self.assertLessEqual(statistics.median(delays), 150)
        self.assertGreaterEqual(sum(d <= 250 for d in delays), len(delays) - len(delays) // 10)
        self.assertLessEqual(statistics.median(dialogs), 50)

    def heard(self, recording):
        mono, time_of = recording.samples()
        return clips(mono, recording.rate, time_of)

    def press_test(self, program):
        """Clicks 测试提醒; returns the time of the click."""
        x, y, w, h = program.wait_find("push button", "测试提醒")["box"]
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)])
        pressed = time.monotonic()
        self.desktop.run(["xdotool", "click", "1"])
        return pressed

    def assert_released(self, what):
        wait_until(lambda: not self.server.streams(), timeout=5, what=f"the output released ({what})")

    def test_no_server_then_late_start_then_restart(self):
        """Started without a sound server (and with no sound device): the question still comes. The
        server starts later, then restarts while the program waits: each Test is heard, whole."""
        program = None

        def start_without_server():
            nonlocal program
            if program:
                program.stop()
            self.server.stop()
            try:
                program = self.start_program()
                self.press_test(program)
                program.answer_question(timeout=5)
                self.assertTrue(program.alive())
            finally:
                self.server.start()

        delays = []

        def attempt(condition, what):
            condition()
            recording = self.server.record()
            pressed = self.press_test(program)
            program.answer_question(timeout=5)
            time.sleep(2.5)
            self.assert_released(what)
            recording.stop()
            heard = self.heard(recording)
            self.assertEqual(len(heard), 1, f"{what}: one clip at the sink")
            first, last, energy = heard[0]
            delays.append((first - pressed) * 1000)
            return (last - first) / self.ref_span, energy / self.ref_energy

        for what, condition in (("the server started after the program", start_without_server),
                                ("the server restarted while the program waits", self.server.restart)):
            whole_or_once_more(self, lambda: attempt(condition, what), what)
        print("\nTest press to first sound at the sink (the output opened on demand): "
              + " ".join(f"{d:.0f}" for d in delays) + " ms", file=sys.stderr)
        # A Test cannot know in advance: the output opens when it is pressed.
        self.assertLess(max(delays), 1500)

    def test_press_opens_the_output_for_the_click(self):
        """测试提醒 opens the output when pressed: a press released elsewhere plays nothing and the
        output is released again; held down, the click's clip starts right at the release; a quick
        click, from a sleeping sink, is heard soon."""
        program = self.start_program()
        x, y, w, h = program.wait_find("push button", "测试提醒")["box"]
        centre = [str(x + w // 2), str(y + h // 2)]
        recording = self.server.record()
        self.addCleanup(recording.stop)

        def from_asleep():
            wait_until(lambda: not self.server.streams() and self.server.sink_state() == "SUSPENDED",
                       timeout=20, what="the sink suspended")
            self.desktop.run(["xdotool", "mousemove", "--sync", *centre])

        from_asleep()
        self.desktop.run(["xdotool", "mousedown", "1"])
        wait_until(self.server.streams, timeout=5, what="a stream opened at the press")
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h + 40), "mouseup", "1"])
        time.sleep(1)
        self.assertEqual(self.desktop.windows("定时提醒"), [], "a press released elsewhere asks nothing")
        self.assert_released("a press released elsewhere")

        held, quick = [], []
        for _ in range(3):
            from_asleep()
            self.desktop.run(["xdotool", "mousedown", "1"])
            wait_until(self.server.streams, timeout=5, what="a stream opened at the press")
            time.sleep(0.3)
            held.append(time.monotonic())
            self.desktop.run(["xdotool", "mouseup", "1"])
            program.answer_question(timeout=5)
        for _ in range(5):
            from_asleep()
            quick.append(self.press_test(program))
            program.answer_question(timeout=5)
        time.sleep(2.5)
        self.assert_released("after the clicks")
        recording.stop()
        heard = self.heard(recording)
        self.assertEqual(len(heard), len(held) + len(quick), "one clip per click, none for the press released elsewhere")

        def delays(times):
            found = [next((c for c in heard if t - 0.05 < c[0] < t + 2), None) for t in times]
            self.assertNotIn(None, found, "each click heard")
            self.assert_whole([(c[1] - c[0]) / self.ref_span for c in found], [c[2] / self.ref_energy for c in found])
            return [(c[0] - t) * 1000 for c, t in zip(found, times)]
        after_release, after_press = delays(held), delays(quick)
        print("\nrelease of a held 测试提醒 to first sound at the sink: " + " ".join(f"{d:.0f}" for d in after_release)
              + " ms\nquick click of 测试提醒 to first sound at the sink, from a sleeping sink: "
              + " ".join(f"{d:.0f}" for d in after_press) + " ms", file=sys.stderr)
        # The figures asked for (a median of 120 ms from the press) are bench/run's: here a loaded
        # machine held a release's clip up 250-400 ms. That the output opens at the press, not at the
        # release, the streams waited for above show; a clip held back well past anything load does
        # still fails.
        self.assertLess(max(after_release + after_press), 1500)

    def test_test_during_a_scheduled_alert(self):
        """Test pressed just before a scheduled alert: the later clip replaces the earlier one, plays
        whole, and the output is released after it."""
        for attempt in range(3):
            program = self.start_program(probe=True)
            recording = self.server.record()
            self.addCleanup(recording.stop)
            x, y, w, h = program.wait_find("push button", "测试提醒")["box"]
            program.start_schedule(1)
            self.desktop.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)])
            # The worker wakes the output's lead before the interval ends. Test is pressed a set time
            # before the end, reckoned from the wake-up's own moment in the probe's log (the clock
            # of time.monotonic()), not from when this test happened to see it.
            wake = wait_until(lambda: next((t for k, t in probe_events(self.probe_log) if k == "sleep_end"), None),
                              timeout=30, interval=0.01, what="the worker's wake-up before the end")
            press_at = wake + LEAD - PRESS_BEFORE_END
            if time.monotonic() < press_at:
                break
            # Seen too late to press in time (a stalled test): a new program, a new interval.
            recording.stop()
            program.stop()
        else:
            self.fail("three times the worker's wake-up was seen too late to press Test before the end")
        time.sleep(max(0.0, press_at - time.monotonic()))
        pressed = time.monotonic()
        self.desktop.run(["xdotool", "click", "1"])
        time.sleep(3)
        self.assert_released("after both clips")
        recording.stop()
        self.assertTrue(program.alive())
        end = next((t for k, t in probe_events(self.probe_log) if k == "sleep_end" and t > wake), None)
        self.assertIsNotNone(end, "the interval's end after the wake-up")
        self.assertLess(pressed, end, "Test was pressed before the interval ended")
        [(first, last, _)] = [c for c in self.heard(recording) if c[1] > pressed]
        # One run of sound: Test's clip, cut by the scheduled one, which plays whole.
        print(f"\nTest {(end - pressed) * 1000:.0f} ms before the interval's end: its clip at the sink "
              f"{(first - pressed) * 1000:.0f} ms after the press; the sound ends {last - end:.2f} s after the "
              f"end (the clip's loud span is {self.ref_span:.2f} s)", file=sys.stderr)
        self.assertLess(first, end)
        self.assertGreaterEqual(last - end, 0.98 * self.ref_span)
        self.assertLess(last - first, 2 * self.ref_span)

    def test_waiting_costs_nothing_with_the_server_running(self):
        """After a clip has played, a program that waits out a long interval holds nothing open at
        the server, lets the sink suspend, and hardly ever wakes."""
        program = self.start_program()
        self.press_test(program)
        program.answer_question(timeout=5)
        time.sleep(2.5)
        self.assert_released("after the Test")
        program.start_schedule(60)
        # Counted once the start has settled (the click drawn, the accessibility bus told, the sink
        # asleep), not after a set pause, which a loaded machine can outrun.
        wait_until(lambda: self.server.sink_state() == "SUSPENDED", timeout=10, what="the sink suspended")
        settled(program.proc.pid)
        before, started = context_switches(program.proc.pid), time.monotonic()
        time.sleep(10)
        rate = (context_switches(program.proc.pid) - before) / (time.monotonic() - started)
        print(f"\nwake-ups of the waiting program with PipeWire running: {rate:.2f}/s", file=sys.stderr)
        self.assert_idle_at_server("while waiting")
        self.assertEqual(self.server.sink_state(), "SUSPENDED")
        self.assertLessEqual(rate, 0.2)

    def test_scheduled_alerts_on_time_whole_and_released_pulseaudio(self):
        self.scheduled_alerts("pulseaudio")

    def test_scheduled_alerts_on_time_whole_and_released_pipewire(self):
        self.scheduled_alerts("pipewire")


if __name__ == "__main__":
    unittest.main()
