#!/usr/bin/env python3
# Long sound files, made by ffmpeg here (FLAC of silence):
# - Music of two and three hours plays: the player holds its 16-bit samples (1.3 and 1.9 GB
#   of 44.1 kHz stereo) in blocks, never one allocation of their size. A file past the
#   limit, 2 GiB of samples (3 h 22 min 54 s of 44.1 kHz stereo), is refused with error 1,
#   and the run goes on.
# - audio.saveImage and audio.cacheSamples look for a quit as they decode an hour of sound:
#   a run signalled 0.3 s into the call ends in a small part of the time the whole call
#   takes (measured beside, in a run of its own), through the DESTROY handlers with 128 plus
#   the signal. The cache takes an hour of mono: an hour of stereo passes its room.
#
#     python3 long_sound_test.py build/App/corvane
import os
import signal
import subprocess
import sys
import tempfile
import time

# Name, seconds, channels; the music files with the length the player gives them (0.0:
# refused).
MUSIC = [("two_hours.flac", 7200, "7200.0"), ("three_hours.flac", 10800, "10800.0"),
         ("past_the_limit.flac", 12180, "0.0")]
HOUR = [("hour_stereo.flac", 3600, "stereo"), ("hour_mono.flac", 3600, "mono")]
CALLS = ["audio.saveImage('hour_stereo.flac', 'hour.dds', 0)", "audio.cacheSamples('hour_mono.flac')"]

PLAY = """
import audio
for name in NAMES:
    audio.setFilename(name)
    print(name, audio.getLength(), flush=True)
print('on', flush=True)
raise SystemExit(0)
"""

WHOLE = """
import audio, time
t = time.monotonic()
CALL
print('whole', time.monotonic() - t, flush=True)
raise SystemExit(0)
"""

SIGNALLED = """
import audio, event
event.register(event.DESTROY, lambda: print('destroyed', flush=True))
open('ready', 'w').close()
CALL
print('not reached', flush=True)
"""


def environment():
    env = dict(os.environ, EGL_PLATFORM="surfaceless", LIBGL_ALWAYS_SOFTWARE="1")
    env.pop("DISPLAY", None)
    return env


def run(program, folder, script):
    with open(os.path.join(folder, "script.py"), "w") as f:
        f.write(script)
    return subprocess.run([program, "script.py"], cwd=folder, env=environment(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=900)


def main(program):
    program = os.path.abspath(program)
    failures = []

    def check(condition, what, output=""):
        if not condition:
            failures.append(what)
            print("FAILED:", what, "\n" + output if output else "", flush=True)

    with tempfile.TemporaryDirectory(prefix="corvane-sound-") as folder:
        makers = [subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                    "anullsrc=r=44100:cl=%s:n=16384" % layout, "-t", str(seconds), "-c:a", "flac",
                                    os.path.join(folder, name)])
                  for name, seconds, layout in [(n, s, "stereo") for n, s, _ in MUSIC] + HOUR]
        if any(maker.wait() != 0 for maker in makers):
            print("FAILED: ffmpeg could not make the files")
            return 1

        done = run(program, folder, "NAMES = %r\n" % [name for name, _, _ in MUSIC] + PLAY)
        expected = "".join("%s %s\n" % (name, length) for name, _, length in MUSIC) + "on\n"
        check(done.returncode == 0, "the music run ended with %d" % done.returncode, done.stderr)
        check(done.stdout == expected, "the lengths were\n%s\nnot\n%s" % (done.stdout, expected))
        check("Error 1 loading audio 'past_the_limit.flac'" in done.stderr, "no error 1 line", done.stderr)

        for call in CALLS:
            done = run(program, folder, WHOLE.replace("CALL", call))
            check(done.returncode == 0 and done.stdout.startswith("whole "), call + " did not end", done.stderr)
            if failures:
                break
            whole = float(done.stdout.split()[1])
            with open(os.path.join(folder, "script.py"), "w") as f:
                f.write(SIGNALLED.replace("CALL", call))
            ready = os.path.join(folder, "ready")
            if os.path.exists(ready):
                os.remove(ready)
            process = subprocess.Popen([program, "script.py"], cwd=folder, env=environment(), stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True)
            while not os.path.exists(ready) and process.poll() is None:
                time.sleep(0.001)
            time.sleep(0.3)
            start = time.monotonic()
            process.send_signal(signal.SIGTERM)
            output = process.communicate(timeout=900)[0]
            quit = time.monotonic() - start
            print("%s: the whole call %.2f s, the quit %.3f s" % (call, whole, quit), flush=True)
            check(process.returncode == 128 + signal.SIGTERM, "%s ended with %d" % (call, process.returncode), output)
            check("destroyed\n" in output and "not reached" not in output, call + " did not quit", output)
            check(quit < whole / 2, "%s ended %.2f s after the quit, of %.2f s" % (call, quit, whole))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
