#!/usr/bin/env python3
# A recording killed (SIGKILL) while the program plays keeps the frames it wrote, in the
# file beside the part's name, readable by ffprobe and by video.loadVideo; an older file of
# the part's name stays until a part of that name closes, and the next recording of the
# name removes what the killed one left.
#
#     python3 record_killed_test.py build/App/corvane
import os
import signal
import subprocess
import sys
import tempfile
import time

RECORD = """
import event, image, video
w = video.AviWriter()
assert w.begin('rec.avi', 25, 64, 48)
frames = 0
def advance(seconds):
    global frames
    im = image.create(2, 64, 48)
    im.setPixel(0, 0, 0xFF000000 | frames)
    w.writeFrame(im)
    frames += 1
    if frames == 20:
        open('ready', 'w').close()
event.register(event.ADVANCE, advance)
"""

READ = """
import event, sys, video
v = video.loadVideo(sys.argv[1] if len(sys.argv) > 1 else NAME)
frame = v.getFrame(0.0)
print('read', v.getDims(), round(v.getLength() * 25), frame is not None, flush=True)
event.shutdown()
"""

AGAIN = """
import event, image, video
w = video.AviWriter()
w.begin('rec.avi', 25, 64, 48)
for f in range(3):
    w.writeFrame(image.create(2, 64, 48))
w.end()
print('recorded', flush=True)
event.shutdown()
"""


def run(program, folder, script, timeout=120):
    with open(os.path.join(folder, "script.py"), "w") as f:
        f.write(script)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    done = subprocess.run([program, "script.py"], cwd=folder, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=timeout, text=True)
    return done.stdout


def frames_in(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                          "-of", "csv=p=0", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return out.stdout.strip()


def main(program):
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAILED:", what, flush=True)

    with tempfile.TemporaryDirectory(prefix="corvane-record-") as folder:
        target = os.path.join(folder, "rec.01.avi")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x16:rate=5", "-frames:v", "2",
                        "-c:v", "rawvideo", "-pix_fmt", "bgr24", target], check=True)
        with open(target, "rb") as f:
            old = f.read()

        with open(os.path.join(folder, "script.py"), "w") as f:
            f.write(RECORD)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        log = open(os.path.join(folder, "output.txt"), "w")
        process = subprocess.Popen([program, "script.py"], cwd=folder, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(folder, "ready")) and time.monotonic() < deadline:
                check(process.poll() is None, "the recording program ended early")
                if failures:
                    break
                time.sleep(0.01)
            time.sleep(0.3)
        finally:
            process.send_signal(signal.SIGKILL)
            process.wait()
        log.close()
        # The first of the names beside the part that no running writer holds.
        temp = "%s.corvane-1.tmp" % target
        check(os.path.exists(temp), "no file beside the part: %s" % sorted(os.listdir(folder)))
        with open(target, "rb") as f:
            check(f.read() == old, "the older rec.01.avi was changed")
        if os.path.exists(temp):
            count = frames_in(temp)
            check(count.isdigit() and int(count) >= 20, "ffprobe reads %r frames from the killed part" % count)
            read = run(program, folder, READ.replace("NAME", repr(temp)))
            # A kill between a chunk and the headers that count it leaves one whole chunk
            # past what the headers say: ffprobe scans it, the reader goes by the headers.
            check(any("read (64, 48) %d True" % n in read for n in (int(count), int(count) - 1)),
                  "loadVideo of the killed part: %r" % read)

        again = run(program, folder, AGAIN)
        check("recorded" in again, "the next recording: %r" % again)
        check(not os.path.exists(temp), "the killed recording's file stays after the next one")
        check(frames_in(target) == "3", "the next recording's part holds %r frames" % frames_in(target))
    print("FAILED" if failures else "passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
