#!/usr/bin/env python3
# Plays examples/scene/scene.py with the built program, headless, in a temporary folder,
# and checks what it prints, writes and draws:
#
#     python3 scene_test.py build/App/corvane CASE
#
# CASE is one of the names in CASES below; each is one ctest.
import contextlib
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCENE = os.path.dirname(HERE)
sys.path.insert(0, SCENE)
sys.dont_write_bytecode = True
import params  # noqa: E402

SCENE_FILES = ("scene.py", "params.py", "lit.fx")
# The triangles of the two models as the builders make them: two per height-field cell and
# two per sphere facet.
TRIANGLES = 2 * params.FIELD_CELLS ** 2 + 2 * params.SPHERE_SLICES * params.SPHERE_RINGS


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def line(frames, out="frame.tga"):
    return f"scene: frames {frames}, {params.WIDTH}x{params.HEIGHT}, models 2, triangles {TRIANGLES}, {out}"


def environment(**env):
    """The program's environment: software rendering, headless unless env gives a display,
    and the switches only as env sets them."""
    made = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "EGL_PLATFORM", "DEMO_FRAMES", "DEMO_OUT")}
    made["LIBGL_ALWAYS_SOFTWARE"] = "1"
    if "DISPLAY" not in env:
        made["EGL_PLATFORM"] = "surfaceless"
    made.update(env)
    return made


def play(program, folder, script="scene.py", **env):
    """Runs the program on a script in the folder; returns (code, stdout, stderr)."""
    run = subprocess.run([program, os.path.join(folder, script)], cwd=folder, env=environment(**env),
                         capture_output=True, text=True, timeout=240)
    return run.returncode, run.stdout, run.stderr


def reference(folder, frame_file, frame):
    run = subprocess.run([sys.executable, os.path.join(SCENE, "reference.py"), os.path.join(folder, frame_file),
                          str(frame)], capture_output=True, text=True, timeout=240)
    print(run.stdout, end="")
    return run.returncode


def scene_lines(stderr):
    return [text for text in stderr.splitlines() if text.startswith("scene:")]


# ---- Cases ---------------------------------------------------------------------------

def frame(program, folder):
    """Frame 30 is reported, written in the folder and matches the reference render."""
    code, out, err = play(program, folder, DEMO_FRAMES="30")
    check(code == 0, f"exit code {code}\n{out}{err}")
    check(out.splitlines() == [line(30)], f"output {out!r}")
    for name in ("frame.tga", "lit.cmat2", params.PACKAGE, params.TEXTURE_FILE):
        check(os.path.isfile(os.path.join(folder, name)), f"{name} was not written")
    check(reference(folder, "frame.tga", 30) == 0, "frame 30 does not match the reference")


@contextlib.contextmanager
def x_server():
    """A private Xvfb for the block; gives its display name."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                               "-noreset"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    try:
        with os.fdopen(read) as answer:
            display = answer.readline().strip()
        check(display.isdigit(), "Xvfb did not start")
        yield f":{display}"
    finally:
        server.terminate()
        server.wait()


def window(program, folder):
    """With a display the scene plays in an X11 window (on a private Xvfb); its frame 30 matches too."""
    with x_server() as display:
        code, out, err = play(program, folder, DISPLAY=display, DEMO_FRAMES="30")
    check(code == 0, f"exit code {code}\n{out}{err}")
    check(out.splitlines() == [line(30)], f"output {out!r}")
    check(reference(folder, "frame.tga", 30) == 0, "frame 30 of the window does not match the reference")


class XClientMessage(ctypes.Structure):
    """Xlib's client message event, padded to the size of its event union."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def xlib():
    """libX11 through ctypes, with the types of the calls these tests make."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_ulong)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def top_level_window(x, d, title):
    """The top-level window of that title on the open display d, or None."""
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x.XQueryTree(d, x.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(parent),
                 ctypes.byref(children), ctypes.byref(count))
    windows = [children[i] for i in range(count.value)]
    if children:
        x.XFree(children)
    for w in windows:
        name = ctypes.c_char_p()
        if x.XFetchName(d, w, ctypes.byref(name)) and name.value:
            found = name.value == title.encode()
            x.XFree(name)
            if found:
                return w
    return None


def close_window(display, title, linger, still_wanted, wait=20.0):
    """Waits for the top-level window of that title, then `linger` seconds more, and asks it
    to close as a window manager does (WM_DELETE_WINDOW) when still_wanted() is true. Gives
    whether it did."""
    x = xlib()
    d = x.XOpenDisplay(display.encode())
    check(d, f"cannot open display {display}")
    try:
        end = time.monotonic() + wait
        while time.monotonic() < end:
            w = top_level_window(x, d, title)
            if w is not None:
                time.sleep(linger)
                if not still_wanted():
                    return False
                event = XClientMessage(type=33, window=w, format=32,  # 33: ClientMessage
                                       message_type=x.XInternAtom(d, b"WM_PROTOCOLS", 0))
                event.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
                x.XSendEvent(d, w, 0, 0, ctypes.byref(event))
                x.XFlush(d)
                return True
            time.sleep(0.1)
        return False
    finally:
        x.XCloseDisplay(d)


def window_close(program, folder):
    """Without DEMO_FRAMES the scene plays on until its window is closed, then ends cleanly."""
    with x_server() as display:
        run = subprocess.Popen([program, os.path.join(folder, "scene.py")], cwd=folder, env=environment(DISPLAY=display),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            closed = close_window(display, "Corvane scene", 2.0, lambda: run.poll() is None)
            out, err = run.communicate(timeout=30)
        except subprocess.TimeoutExpired:  # a script error, say, waits on its message box
            run.kill()
            out, err = run.communicate()
            raise Failure(f"the program did not end when its window was closed\n{out}{err}")
        finally:
            if run.poll() is None:
                run.kill()
                run.communicate()
    check(closed, f"the scene did not play on in its window, exit code {run.returncode}\n{out}{err}")
    check(run.returncode == 0 and "Script errors" not in out + err, f"exit code {run.returncode}\n{out}{err}")
    check(out == "", f"output {out!r}")
    check(not os.path.exists(os.path.join(folder, "frame.tga")), "a frame was written without DEMO_FRAMES")


def first_frame(program, folder):
    """DEMO_FRAMES=1 ends after the first frame, which matches the reference too."""
    code, out, err = play(program, folder, DEMO_FRAMES="1", DEMO_OUT="first.tga")
    check(code == 0, f"exit code {code}\n{out}{err}")
    check(out.splitlines() == [line(1, "first.tga")], f"output {out!r}")
    check(reference(folder, "first.tga", 1) == 0, "frame 1 does not match the reference")


def repeatable(program, folder):
    """Two runs write the same bytes, and the frame is not a plain clear."""
    frames = []
    for name in ("one.tga", "two.tga"):
        code, out, err = play(program, folder, DEMO_FRAMES="12", DEMO_OUT=name)
        check(code == 0, f"exit code {code}\n{out}{err}")
        with open(os.path.join(folder, name), "rb") as f:
            frames.append(f.read())
    check(frames[0] == frames[1], "two runs wrote different frames")
    check(len(frames[0]) > 10000, f"the frame is {len(frames[0])} bytes, as if nothing was drawn")


def bad_input(program, folder):
    """Bad switches give one line on standard error and exit 1, writing no frame."""
    os.mkdir(os.path.join(folder, "taken.tga"))
    cases = [({"DEMO_FRAMES": value}, "DEMO_FRAMES") for value in ("abc", "0", "-3", "1.5", "", " 4", "\u0663")]
    cases += [({"DEMO_FRAMES": "1", "DEMO_OUT": value}, "DEMO_OUT")
              for value in ("no/such/folder/frame.tga", "taken.tga", ".", "frame.png", "frame.bmp", "frame")]
    for env, name in cases:
        code, out, err = play(program, folder, **env)
        check(code == 1, f"{env}: exit code {code}\n{out}{err}")
        check(len(err.splitlines()) == 1 and err.startswith("scene: ") and name in err,
              f"{env}: standard error {err!r}")
        check(out == "", f"{env}: output {out!r}")
    check(not os.path.exists(os.path.join(folder, "frame.tga")), "a frame was written")


def failed_assert(program, folder):
    """A failed assertion in the script ends the program through the script error report."""
    os.mkdir(os.path.join(folder, params.TEXTURE_FILE))  # the texture image cannot be saved
    code, out, err = play(program, folder, DEMO_FRAMES="1")
    check(code != 0, f"exit code {code}")
    check("AssertionError" in err and "Script errors encountered" in out + err, f"{out}{err}")
    check(not os.path.exists(os.path.join(folder, "frame.tga")), "a frame was written")


def magenta(program, folder):
    """A material that does not compile draws magenta, and the reference fails it."""
    with open(os.path.join(folder, "lit.fx"), "w") as f:
        f.write("technique medium_base { pass P0 { PixelShader = asm { ps_2_0 not an instruction }; } }\n")
    code, out, err = play(program, folder, DEMO_FRAMES="30")
    check(code == 0, f"exit code {code}\n{out}{err}")
    check(any("lit.fx did not compile" in text for text in scene_lines(err)), err)
    with open(os.path.join(folder, "frame.tga"), "rb") as f:
        check(b"\xff\x00\xff" in f.read(), "no magenta pixel in the frame")
    check(reference(folder, "frame.tga", 30) == 1, "a magenta frame passed the comparison")
    check(os.path.isfile(os.path.join(folder, "frame-diff.tga")), "no difference image was kept")


def package(program, folder):
    """The texture and material reloaded from the package draw what the originals draw."""
    shutil.copy(os.path.join(HERE, "sphere_only.py"), folder)
    code, out, err = play(program, folder, script="sphere_only.py")
    print(out, end="")
    check(code == 0, f"exit code {code}\n{out}{err}")
    words = out.split()
    check(len(words) == 5 and words[0] == "sphere:" and int(words[1]) > 2000 and words[3] == "0",
          f"output {out!r}")


CASES = {f.__name__.replace("_", "-"): f
         for f in (frame, window, window_close, first_frame, repeatable, bad_input, failed_assert, magenta, package)}


def run_case(case, program, folder):
    """Runs one case in its folder: "passed" and the folder removed, or the failure and the
    folder kept for a look at the frames (exit 1)."""
    try:
        case(program, folder)
    except Failure as failure:
        print(f"FAILED: {failure}\nthe files are kept in {folder}")
        raise SystemExit(1)
    shutil.rmtree(folder)
    print("passed")


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        raise SystemExit(f"usage: scene_test.py PROGRAM {{{'|'.join(CASES)}}}")
    program = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="corvane-scene-")
    for name in SCENE_FILES:
        shutil.copy(os.path.join(SCENE, name), folder)
    run_case(CASES[sys.argv[2]], program, folder)


if __name__ == "__main__":
    main()
