#!/usr/bin/env python3
"""How often the alert's clip loses a moment on its way to the sink, and whose loss it is.

Through the tests' own PipeWire (a null sink, `tests/e2e/sound_server.py`), the clip is played
--plays times each way: by the program (a scheduled alert and a press of 测试提醒, through SDL's
pulseaudio and pipewire drivers) and by two reference players of the decoded file (`pw-play`,
`paplay`). Each play starts from a suspended sink, as on a desktop where nothing else plays.

Two recordings of the sink's monitor run side by side. A clip whole in one and not in the other was
cut by that recording, not on its way to the sink; a clip cut in both reached the sink cut. So the
table separates what the player (the program, or the reference) lost from what a recording lost,
which is what the sound test's tolerance must allow for.

    bench/clip_loss.py [--build build] [--plays 50] [--busy 2] [--ways press-pipewire,pw-play,...] [--unprivileged]

Uses the tests' build (`build/`: bin/reminder and tests/libalert_probe.so); progress and each clip's
figures go to standard error, the table to standard output."""
import argparse
import json
import os
import subprocess
import sys
import time
import wave

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

WAYS = ("scheduled-pulseaudio", "scheduled-pipewire", "press-pulseaudio", "press-pipewire", "pw-play", "paplay")


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--plays", type=int, default=50)
    parser.add_argument("--busy", type=int, default=0, help="busy processes beside (sh -c 'while :; do :; done')")
    parser.add_argument("--ways", default=",".join(WAYS))
    parser.add_argument("--json", help="also write each clip's figures here")
    parser.add_argument("--unprivileged", action="store_true",
                        help="the program without CAP_SYS_NICE, as a user runs it: SDL's audio thread cannot "
                             "raise its own priority (as root it takes nice -20; no rtkit here)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("REMINDER_BIN_DIR", os.path.join(build, "bin"))
    # The harness reads these at import.
    from desktop import Desktop
    from harness import wait_until
    from program import QUESTION, Program, interval_ends, read_probe_log
    from sound_server import Recording, SoundServer, clips, reference_clip

    class SecondRecording(Recording):
        NODE = "reminder_recording_second"

    probe = os.path.join(build, "tests", "libalert_probe.so")
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    desktop = Desktop()
    server = None
    results = {}
    try:
        server = SoundServer(desktop)
        mp3 = os.path.join(build, "bin", "ready_go.mp3")
        ref_span, ref_energy = reference_clip(mp3, desktop.tmp)
        wav = os.path.join(desktop.tmp, "reference.wav")
        with open(os.path.join(desktop.tmp, "reference.raw"), "rb") as raw, wave.open(wav, "wb") as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(44100)
            pcm = raw.read()
            # The disk driver at full speed goes on writing silence after the clip: cut it off, and
            # keep half a second of silence on either side, as the program's open output plays it
            # (the recording takes nothing while the sink sleeps, so clips without it would touch).
            end = len(pcm.rstrip(b"\0"))
            silence = bytes(4 * 44100 // 2)
            out.writeframes(silence + pcm[:(end + 3) // 4 * 4] + silence)

        def asleep():
            """Nothing open at the server, the sink suspended (at once rather than after its idle
            timeout: the next play wakes it as a play after a long wait would)."""
            wait_until(lambda: not server.streams(), timeout=30, interval=0.05, what="the stream released")
            server.pactl("suspend-sink", server.SINK, "1")
            server.pactl("suspend-sink", server.SINK, "0")
            wait_until(lambda: server.sink_state() == "SUSPENDED", timeout=30, interval=0.05, what="the sink suspended")

        def answer(count):
            """Answers the newest question with Return (是), as a user who keeps the reminders going."""
            wid = wait_until(lambda: desktop.windows(QUESTION)[:1], timeout=30, what="the question")[0]
            desktop.run(["xdotool", "windowactivate", "--sync", str(wid), "key", "Return"], check=False)
            wait_until(lambda: wid not in desktop.windows(QUESTION), timeout=10, what=f"question {count} answered")

        def play_reference(argv):
            starts = []
            for k in range(args.plays):
                time.sleep(1)  # apart from the last clip, as the program's plays are
                asleep()
                starts.append(time.monotonic())
                subprocess.run(argv + [wav], env=desktop.env, check=True, timeout=30)
            return starts

        def start_program(env):
            app_dir = Program.copy_bin_dir(desktop)
            argv = [os.path.join(app_dir, "reminder")]
            if args.unprivileged:
                argv = ["setpriv", "--bounding-set=-sys_nice"] + argv
            return Program(desktop, app_dir=app_dir, env=env, argv=argv)

        def press(driver):
            program = start_program({"SDL_AUDIODRIVER": driver, "SDL_DISKAUDIOFILE": ""})
            try:
                x, y, w, h = program.wait_find("push button", "测试提醒")["box"]
                # Once: --sync waits for a move, which never comes when the pointer is there already.
                desktop.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)])
                starts = []
                for k in range(args.plays):
                    asleep()
                    starts.append(time.monotonic())
                    desktop.run(["xdotool", "click", "1"])
                    time.sleep(2)  # the clip, before the answer's keys and focus changes
                    answer(k + 1)
                return starts
            finally:
                program.stop()

        def scheduled(driver):
            log_path = os.path.join(desktop.tmp, f"probe-{driver}.log")
            # A one-minute interval in 5.7 s, then the output's 3 s lead in real time: the sink is put
            # to sleep well before the next alert's output opens.
            program = start_program({"SDL_AUDIODRIVER": driver, "SDL_DISKAUDIOFILE": "", "LD_PRELOAD": probe,
                                     "BENCH_PROBE_LOG": log_path, "BENCH_SLEEP_DIVISOR": "10"})
            try:
                asleep()
                program.start_schedule(1)
                for k in range(args.plays):
                    wait_until(lambda: len(interval_ends(read_probe_log(log_path)[0])) > k, timeout=30, interval=0.05,
                               what=f"alert {k + 1}")
                    time.sleep(2)
                    answer(k + 1)
                    asleep()
                return [end / 1e9 for end, _ in interval_ends(read_probe_log(log_path)[0])][:args.plays]
            finally:
                program.stop()

        for way in args.ways.split(","):
            log(f"{way}: {args.plays} plays" + (f", {args.busy} busy processes beside" if args.busy else ""))
            first, second = server.record(), SecondRecording(server)
            try:
                if way == "pw-play":
                    starts = play_reference(["pw-play"])
                elif way == "paplay":
                    starts = play_reference(["paplay"])
                elif way.startswith("press-"):
                    starts = press(way.split("-", 1)[1])
                else:
                    starts = scheduled(way.split("-", 1)[1])
                time.sleep(2.5)
            finally:
                first.stop()
                second.stop()
            heard = []
            for rec in (first, second):
                mono, time_of = rec.samples()
                heard.append(clips(mono, rec.rate, time_of))
            rows = []
            for t, until in zip(starts, starts[1:] + [float("inf")]):
                # Every run of sound from the play's start until the next play begins: a stall of
                # more than GAP_S inside a clip splits it in two, which still counts as one play.
                rows.append([[(a - t, b - a, e / ref_energy) for a, b, e in found if t - 0.2 < a < min(t + 2.5, until - 0.2)]
                             for found in heard])
            results[way] = rows
            log("  " + " ".join(fmt(r) for r in rows))
            print_row(way, rows, ref_span)
    finally:
        if server:
            server.stop()
        desktop.stop()
        for p in busy:
            p.kill()
            p.wait()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f)


def summary(pieces, ref_span):
    """(energy against the file's, loud span against the file's, number of pieces) of one recording
    of one play."""
    if not pieces:
        return 0.0, 0.0, 0
    span = pieces[-1][0] + pieces[-1][1] - pieces[0][0]
    return sum(p[2] for p in pieces), span / ref_span, len(pieces)


def fmt(row):
    """Each recording's energy; where it is not whole, or the clip came in pieces, its span too."""
    out = []
    for pieces in row:
        energy, span, count = summary(pieces, 1.0)
        plain = abs(energy - 1) <= 0.02 and count == 1
        out.append(f"{energy:.3f}" + ("" if plain else f"({span:.2f}s,{count})"))
    return "/".join(out)


def print_row(way, rows, ref_span):
    lost = [[abs(summary(p, ref_span)[0] - 1) > 0.02 for p in row] for row in rows]
    pieces = sum(any(summary(p, ref_span)[2] > 1 for p in row) for row in rows)
    stretched = sum(any(summary(p, ref_span)[1] > 1.02 for p in row) for row in rows)
    both = sum(a and b for a, b in lost)
    one = sum(a != b for a, b in lost)
    print(f"{way:22} plays {len(rows):3}  energy lost: in both recordings {both:2}, in one only {one:2};"
          f"  stretched {stretched:2}, of which in pieces {pieces:2}", flush=True)


if __name__ == "__main__":
    main()
