#!/usr/bin/env python3
# Runs sweep.py through the program: every script call of the engine's modules, with a
# table of hostile arguments, must end with a return or a Python exception. The program must
# exit 0 and print its count; a crash, a fatal error, a sanitizer report or a hang fails and
# names the last call started.
#
# A hang is told by progress, not by the length of the whole run: the run fails when no new
# call has started for the given seconds. The run itself may take as long as the machine
# makes it (minutes beside a loaded machine's other work); one call that never returns is
# found as soon on a busy machine as on a quiet one, give or take its slowing.
#
#     python3 script_sweep_test.py build/App/corvane [most arguments per call] [seconds without a new call]
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAULTS = ("Fatal error", "AddressSanitizer", "LeakSanitizer", "runtime error:", "Segmentation fault",
          "terminate called")
# Lines of the call log that are no call.
NOT_CALLS = ("skip ", "modules:", "done")


class Calls:
    """Follows the call log as the program writes it: the last call started, when it started,
    and the longest time any call took (until the next one started)."""

    def __init__(self, path):
        self.path = path
        self.log = None
        self.partial = ""
        self.last = None  # the last call started
        self.since = time.monotonic()  # when the log last grew (the run's start at first)
        self.longest = (0.0, None)
        self.ended = False  # the sweep wrote its last line

    def read(self):
        """Reads what the log gained; whether it gained a line."""
        if self.log is None:
            try:
                self.log = open(self.path, errors="replace")
            except FileNotFoundError:
                return False
        text = self.partial + self.log.read()
        lines = text.split("\n")
        self.partial = lines.pop()
        if not lines:
            return False
        now = time.monotonic()
        if self.last is not None and now - self.since > self.longest[0]:
            self.longest = (now - self.since, self.last)
        self.since = now
        for line in lines:
            if not line.startswith(NOT_CALLS):
                self.last = line
            self.ended = line == "done"
        return True

    def close(self):
        if self.log:
            self.log.close()


def run(command, cwd, env, output, calls, stall):
    """Runs the program until it exits or no call has started for stall seconds (then it
    is killed); its exit code, or "hang"."""
    with open(output, "wb") as out:
        process = subprocess.Popen(command, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT)
        while True:
            try:
                return process.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                pass
            calls.read()
            if time.monotonic() - calls.since > stall:
                process.kill()
                process.wait()
                return "hang"


def main(program, arities="4", stall="120"):
    program = os.path.abspath(program)
    with tempfile.TemporaryDirectory(prefix="corvane-sweep-") as folder:
        log = os.path.join(folder, "calls.log")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(EGL_PLATFORM="surfaceless", LIBGL_ALWAYS_SOFTWARE="1", CORVANE_SWEEP_LOG=log,
                   CORVANE_SWEEP_ARITIES=arities)
        # The calls' files land in the run's own folder.
        work = os.path.join(folder, "work")
        os.mkdir(work)
        output_path = os.path.join(folder, "output")
        calls = Calls(log)
        started = time.monotonic()
        try:
            code = run([program, os.path.join(HERE, "sweep.py")], work, env, output_path, calls, float(stall))
            calls.read()
        finally:
            calls.close()
        took = time.monotonic() - started
        with open(output_path, "rb") as out:
            output = out.read().decode(errors="replace")
        lines = output.splitlines()
        counted = [line for line in lines if line.startswith("sweep:")]
        faults = [line for line in lines if any(fault in line for fault in FAULTS)]
        if code == 0 and counted and not faults:
            longest, name = calls.longest
            print("%s in %.0f s; the longest call took %.1f s: %s" % (counted[-1], took, longest, name))
            return 0
        if code == "hang" and calls.ended:
            print("FAILED: hang, the program did not exit within %s s of the sweep's end" % stall)
        elif code == "hang":
            print("FAILED: hang, no call started for %s s; the last call started: %s" % (stall, calls.last or "none"))
        else:
            print("FAILED: exit %s; the last call started: %s" % (code, calls.last or "none"))
        for line in faults[:20]:
            print("  " + line)
        print("The end of the program's output:")
        print("\n".join(lines[-40:]))
        return 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
