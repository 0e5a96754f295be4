#!/usr/bin/env python3
# Runs sweep.py through the program: every script call of the engine's modules, with a
# table of hostile arguments, must end with a return or a Python exception. The program must
# exit 0 and print its count; a crash, a fatal error, a sanitizer report or a hang fails and
# names the last call started.
#
#     python3 script_sweep_test.py build/App/corvane [most arguments per call] [timeout seconds]
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAULTS = ("Fatal error", "AddressSanitizer", "LeakSanitizer", "runtime error:", "Segmentation fault",
          "terminate called")


def main(program, arities="4", timeout="150"):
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
        try:
            done = subprocess.run([program, os.path.join(HERE, "sweep.py")], cwd=work, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=float(timeout))
            output, code = done.stdout.decode(errors="replace"), done.returncode
        except subprocess.TimeoutExpired as expired:
            output, code = (expired.stdout or b"").decode(errors="replace"), "hang"
        lines = output.splitlines()
        counted = [line for line in lines if line.startswith("sweep:")]
        faults = [line for line in lines if any(fault in line for fault in FAULTS)]
        if code == 0 and counted and not faults:
            print(counted[-1])
            return 0
        with open(log, errors="replace") as calls:
            started = [line.rstrip("\n") for line in calls if not line.startswith(("skip ", "modules:", "done"))]
        print("FAILED: exit %s; the last call started: %s" % (code, started[-1] if started else "none"))
        for line in faults[:20]:
            print("  " + line)
        print("The end of the program's output:")
        print("\n".join(lines[-40:]))
        return 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
