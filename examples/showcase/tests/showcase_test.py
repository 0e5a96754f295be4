#!/usr/bin/env python3
# Plays examples/showcase/main.py with the built program in a temporary folder and checks,
# outside the engine, what it prints, writes and draws:
#
#     python3 showcase_test.py build/App/corvane CASE
#
# CASE is one of the names in CASES below; each is one ctest. The standalone case uses
# corvane-standalone beside the program.
import contextlib
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SHOWCASE = os.path.dirname(HERE)
# The Targa reader of the scene example's reference, and its test's checks and X server.
sys.path.insert(0, os.path.join(os.path.dirname(SHOWCASE), "scene"))
sys.dont_write_bytecode = True
from reference import read_tga  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(SHOWCASE), "scene", "tests"))
from scene_test import Failure, check, run_case, top_level_window, x_server, xlib  # noqa: E402
FRAMES = "120"
# The tools run as fast as they can: enough frames for a click to land first.
TOOLS_FRAMES = "400"
# How long the tools run may take after its click, within the test's limit of 300 s.
PLAY_LIMIT_S = 200
WIDTH, HEIGHT = 320, 240
# The overlay's filled rectangle, corners inclusive of the first and exclusive of the
# second, and its colour: main.py's MARKER and MARKER_COLOR.
MARKER = (WIDTH - 40, 32, WIDTH - 8, 48)
MARKER_COLOR = (0xE0, 0x40, 0x80)


def environment(**env):
    made = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "EGL_PLATFORM", "DEMO_FRAMES", "DEMO_TOOLS",
                                                              "DEMO_SIZE")}
    made["LIBGL_ALWAYS_SOFTWARE"] = "1"
    if "DISPLAY" not in env:
        made["EGL_PLATFORM"] = "surfaceless"
    made.update(env)
    return made


def run(command, folder, **env):
    """Runs a command in the folder; gives (code, stdout, stderr)."""
    done = subprocess.run(command, cwd=folder, env=environment(**env), capture_output=True, text=True, timeout=240)
    return done.returncode, done.stdout, done.stderr


def played(result, what):
    """Checks one run to DEMO_FRAMES: exit 0, the counts and "DEMO OK", no Error line."""
    code, out, err = result
    check(code == 0, f"{what}: exit code {code}\n{out}{err}")
    lines = out.splitlines()
    check(len(lines) >= 2 and lines[-1] == "DEMO OK", f"{what}: output {out!r}")
    counts = lines[-2].split()
    check(counts[:3] == ["showcase:", "frames", FRAMES + ","] and f"{WIDTH}x{HEIGHT}," in counts,
          f"{what}: counts {lines[-2]!r}")
    # Without a sound card the sound library's one Error line says so, and the music plays on
    # the silent output.
    errors = [t for t in (out + err).splitlines()
              if ("Error" in t or "error" in t.split(":")[0]) and not t.startswith("Error 23 initializing BASS")]
    check(not errors, f"{what}: error lines {errors}")


def frame(folder, name="frame.tga"):
    """The frame as rows of (red, green, blue), top row first."""
    pixels = read_tga(os.path.join(folder, name)).astype(np.int32)
    check(pixels.shape == (HEIGHT, WIDTH, 3), f"frame of {pixels.shape}")
    return pixels


def picture(pixels):
    """A real picture: many colours, the marker where it was drawn, and no flat block of
    16 x 16 pixels other than the sky (the commonest colour) or the marker."""
    x0, y0, x1, y1 = MARKER
    check((pixels[y0:y1, x0:x1] == MARKER_COLOR).all(),
          f"the marker is not {MARKER_COLOR}: {np.unique(pixels[y0:y1, x0:x1].reshape(-1, 3), axis=0)[:4]}")
    around = pixels[y0 - 2:y1 + 2, x0 - 2:x1 + 2]
    check((around == MARKER_COLOR).all(axis=2).sum() == (x1 - x0) * (y1 - y0), "the marker is not where it was drawn")
    colours = len(np.unique(pixels.reshape(-1, 3), axis=0))
    check(colours > 500, f"only {colours} colours")
    values, counts = np.unique(pixels.reshape(-1, 3), axis=0, return_counts=True)
    sky_colour = tuple(values[counts.argmax()])
    sky = (pixels == sky_colour).all(axis=2)
    check(0.02 < sky.mean() < 0.6, f"sky covers {sky.mean():.2f} of the frame")
    for y in range(0, HEIGHT - 15, 16):
        for x in range(0, WIDTH - 15, 16):
            block = pixels[y:y + 16, x:x + 16]
            if x + 16 > x0 and x < x1 and y + 16 > y0 and y < y1:
                continue
            flat = (block == block[0, 0]).all()
            check(not flat or tuple(block[0, 0]) == sky_colour, f"a flat block of {tuple(block[0, 0])} at ({x}, {y})")


def play_folder(program, folder):
    result = run([program, os.path.join(folder, "main.py")], folder, DEMO_FRAMES=FRAMES)
    played(result, "from the folder")
    for name in ("frame.tga", "showcase-assets.pkg", "lit.fx", "flat.fx"):
        check(os.path.isfile(os.path.join(folder, name)), f"{name} was not written")
    return frame(folder)


def elsewhere(folder, name):
    """A fresh folder beside the case's, with nothing in it."""
    made = os.path.join(folder, name)
    os.mkdir(made)
    return made


# ---- Cases ---------------------------------------------------------------------------

def folder(program, folder):
    """From its folder: a real picture, the same bytes in a second run."""
    first = play_folder(program, folder)
    picture(first)
    with open(os.path.join(folder, "frame.tga"), "rb") as f:
        kept = f.read()
    again = play_folder(program, folder)
    with open(os.path.join(folder, "frame.tga"), "rb") as f:
        check(f.read() == kept, "a second run drew a different frame")
    check((again == first).all(), "a second run drew a different frame")


def package(program, folder):
    """From its package (pack.py, then boot.py): the frame of the folder form."""
    expected = play_folder(program, folder)
    packed = elsewhere(folder, "packed")
    for name in ("pack.py", "boot.py", "main.py"):
        shutil.copy(os.path.join(SHOWCASE, name), packed)
    code, out, err = run([program, os.path.join(packed, "pack.py")], packed)
    check(code == 0 and os.path.isfile(os.path.join(packed, "showcase.pkg")), f"pack.py: exit code {code}\n{out}{err}")
    os.remove(os.path.join(packed, "main.py"))  # the script now comes from the package alone
    played(run([program, os.path.join(packed, "boot.py")], packed, DEMO_FRAMES=FRAMES), "from the package")
    check((frame(packed) == expected).all(), "the package form drew another frame")


def failed_check(program, folder):
    """A failed check ends every form through the script error report, with no frame: here
    the heights image cannot be saved (a folder stands in its place)."""
    packed = elsewhere(folder, "packed")
    for name in ("pack.py", "boot.py", "main.py"):
        shutil.copy(os.path.join(SHOWCASE, name), packed)
    code, out, err = run([program, os.path.join(packed, "pack.py")], packed)
    check(code == 0, f"pack.py: exit code {code}\n{out}{err}")
    forms = {"folder": ([program, os.path.join(folder, "main.py")], folder),
             "package": ([program, os.path.join(packed, "boot.py")], packed)}
    for form, (command, where) in forms.items():
        os.mkdir(os.path.join(where, "heights.tga"))
        code, out, err = run(command, where, DEMO_FRAMES=FRAMES)
        check(code != 0 and "AssertionError" in err and "Script errors encountered" in out + err,
              f"{form}: exit code {code}\n{out}{err}")
        check("DEMO OK" not in out and not os.path.exists(os.path.join(where, "frame.tga")), f"{form}: {out}")


def standalone(program, folder):
    """As a standalone executable (corvane-standalone with main.py appended): the frame of
    the folder form."""
    expected = play_folder(program, folder)
    alone = elsewhere(folder, "alone")
    demo = os.path.join(alone, "demo")
    with open(demo, "wb") as out:
        for part in (os.path.join(os.path.dirname(program), "corvane-standalone"), os.path.join(SHOWCASE, "main.py")):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out)
    os.chmod(demo, 0o755)
    played(run([demo], alone, DEMO_FRAMES=FRAMES), "standalone")
    check((frame(alone) == expected).all(), "the standalone form drew another frame")


def click(display, title, at):
    """Raises the top-level window of that title and clicks its left button at `at`
    (window pixels) through XTest."""
    x = xlib()
    xtest = ctypes.CDLL("libXtst.so.6")
    xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    d = x.XOpenDisplay(display.encode())
    check(d, f"cannot open display {display}")
    try:
        w = top_level_window(x, d, title)
        if w is None:
            return False
        x.XRaiseWindow(d, w)
        rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        x.XTranslateCoordinates(d, w, x.XDefaultRootWindow(d), at[0], at[1], ctypes.byref(rx), ctypes.byref(ry),
                                ctypes.byref(child))
        xtest.XTestFakeMotionEvent(d, -1, rx.value, ry.value, 0)
        xtest.XTestFakeButtonEvent(d, 1, 1, 0)
        xtest.XTestFakeButtonEvent(d, 1, 0, 0)
        x.XSync(d, 0)
        return True
    finally:
        x.XCloseDisplay(d)


def tools(program, folder, keys=()):
    """DEMO_TOOLS=1 under Xvfb: the panels, the curve editor and the viewport open; a click
    in the viewport drops a sphere on a cell; the program ends after its frames cleanly.
    The keys are typed into the viewport after the click (xdotool)."""
    with x_server() as display:
        demo = subprocess.Popen([program, os.path.join(folder, "main.py")], cwd=folder,
                                env=environment(DISPLAY=display, DEMO_TOOLS="1", DEMO_FRAMES=TOOLS_FRAMES), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(iter(demo.stdout.readline, "")), daemon=True)
        reader.start()
        try:
            end = time.monotonic() + 40
            while time.monotonic() < end and demo.poll() is None and not any("dropped" in t for t in lines):
                click(display, "Corvane showcase", (WIDTH // 2, HEIGHT // 2))
                time.sleep(0.5)
            dropped = [t for t in lines if t.startswith("showcase: dropped a sphere at")]
            if keys and demo.poll() is None:  # the click gave the viewport's window the focus
                subprocess.run(["xdotool", "key", *keys], env={**os.environ, "DISPLAY": display}, timeout=30)
            # The rest of the frames are still to come: on a loaded machine they alone take
            # minutes, so this bound only catches a program that never ends.
            code = demo.wait(timeout=PLAY_LIMIT_S)
        except subprocess.TimeoutExpired:
            state = "after its frames" if "DEMO OK\n" in lines else "in its frames"
            raise Failure(f"the program did not end {PLAY_LIMIT_S} s after the click ({state})\n{''.join(lines)}")
        finally:
            if demo.poll() is None:
                demo.kill()
            demo.wait()
            reader.join(timeout=5)
            err = demo.stderr.read()
    check(dropped, f"no sphere was dropped\n{''.join(lines)}{err}")
    check(code == 0 and lines[-1:] == ["DEMO OK\n"], f"exit code {code}\n{''.join(lines)}{err}")
    errors = [t for t in ("".join(lines) + err).splitlines()
              if "Error" in t and not t.startswith("Error 23 initializing BASS")]
    check(not errors, f"error lines {errors}")


def tools_top(program, folder):
    """As tools, with the viewport switched to its Top view (key T), which looks straight
    down: the scene's camera takes another up there, and the program ends cleanly."""
    tools(program, folder, ("t",))


CASES = {f.__name__.replace("_", "-"): f for f in (folder, package, standalone, tools, tools_top, failed_check)}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        raise SystemExit(f"usage: showcase_test.py PROGRAM {{{'|'.join(CASES)}}}")
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="corvane-showcase-")
    shutil.copy(os.path.join(SHOWCASE, "main.py"), work)
    run_case(CASES[sys.argv[2]], program, work)


if __name__ == "__main__":
    main()
