"""A private X server for end-to-end runs of the program, used as a person uses it.

    with X11Session() as x:
        run = x.play(program, script_path)      # the player on a script, on this display
        run.wait_line("form: ready")            # a line the script wrote to standard error
        x.xdotool("type", "é")                  # real input through XTest
        image = x.screenshot()                  # the root window's pixels
        run.stop()

Xvfb picks a free display itself (-displayfd), so sessions running at the same time never
share one; every session stops its own server. X11Session(manager=True) runs openbox on
it as the window manager. xdotool, xclip, openbox, xprop and ImageMagick's import are
test-only tools from Debian (scripts/setup.sh installs them).
"""
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time


# How long a wait for something the program or a tool will show may last before the case
# fails: a bound for a hang only, many times the few seconds anything takes even on a loaded
# machine or under the sanitizers. A wait ends as soon as what it waits for comes.
HANG = 60.0


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def missing_tools():
    """The tools a session needs that are not installed."""
    return [tool for tool in ("Xvfb", "xdotool", "import", "setxkbmap", "xclip", "openbox", "xprop")
            if not shutil.which(tool)]


class Image:
    """Pixels of a screenshot, (r, g, b) by position."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def count(self, rect, wanted):
        """How many pixels inside rect (x0, y0, x1, y1) wanted(rgb) holds for."""
        x0, y0, x1, y1 = rect
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if wanted(self.pixel(x, y)))


def parse_ppm(data):
    """A binary PPM (P6, 8 bits a channel) as an Image."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    check(fields[0] == b"P6" and fields[3] == b"255", f"not an 8-bit binary PPM: {fields}")
    width, height = int(fields[1]), int(fields[2])
    return Image(width, height, data[at + 1:at + 1 + width * height * 3])


class Run:
    """The program playing a script; its standard error is read line by line."""

    def __init__(self, process):
        self.process = process
        self.lines = []
        self._partial = b""

    def _read(self, timeout):
        ready, _, _ = select.select([self.process.stderr], [], [], timeout)
        if not ready:
            return False
        chunk = os.read(self.process.stderr.fileno(), 65536)
        if not chunk:
            return None
        text = self._partial + chunk
        *complete, self._partial = text.split(b"\n")
        self.lines += [line.decode("utf-8", "replace") for line in complete]
        return True

    def wait_line(self, start, timeout=HANG):
        """The first line of standard error that starts with start, waiting for it."""
        end = time.monotonic() + timeout
        while True:
            for line in self.lines:
                if line.startswith(start):
                    return line
            left = end - time.monotonic()
            check(left > 0, f"no line {start!r} within {timeout} s; standard error so far:\n" + self.text())
            if self._read(left) is None:
                raise Failure(f"the program ended (code {self.process.wait()}) before {start!r}:\n" + self.text())

    def wait_for(self, done, what, timeout=HANG):
        """Reads standard error until done(lines) holds; what names it in the failure."""
        end = time.monotonic() + timeout
        while not done(self.lines):
            left = end - time.monotonic()
            check(left > 0, f"{what} within {timeout} s; standard error so far:\n" + self.text())
            if self._read(min(left, 0.5)) is None:
                raise Failure(f"the program ended (code {self.process.wait()}) before {what}:\n" + self.text())

    def take_line(self, start, timeout=HANG):
        """As wait_line, and the line is gone afterwards (the next one of that start is waited for)."""
        line = self.wait_line(start, timeout)
        self.lines.remove(line)
        return line

    def wait_exit(self, timeout):
        """The exit code, or None when the program still runs after timeout seconds."""
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        while self._read(0.5):
            pass
        return code

    def text(self):
        return "\n".join(self.lines + ([self._partial.decode("utf-8", "replace")] if self._partial else []))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()


class X11Session:
    def __init__(self, screen="640x480x24", manager=False):
        self.screen = screen
        self.manager = manager
        self.wm = None
        self.server = None
        self.display = None
        self.runs = []
        self.claimed = None  # the lock file kill_server holds the display number with

    def __enter__(self):
        read, write = os.pipe()
        # -noreset: the server does not start over when its last client (xdotool, setxkbmap,
        # the program) leaves, which would refuse the next client meanwhile and drop the layout.
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen, "-nolisten",
                                        "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as answer:
            ready, _, _ = select.select([answer], [], [], HANG)
            number = answer.readline().strip() if ready else ""
        if not number.isdigit():
            self.__exit__(None, None, None)
            raise Failure("Xvfb did not start")
        self.display = f":{number}"
        if self.manager:
            self._start_manager()
        return self

    def _start_manager(self):
        """openbox, waited for until it names itself on the root window."""
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + HANG
        while time.monotonic() < end:
            done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.environment(),
                                  capture_output=True, text=True, timeout=30)
            if "window id" in done.stdout:
                return
            check(self.wm.poll() is None, "openbox ended at its start")
            time.sleep(0.05)
        self.__exit__(None, None, None)
        raise Failure("openbox did not start")

    def __exit__(self, *exc):
        for run in self.runs:
            run.stop()
        if self.wm:
            self.wm.terminate()
            self.wm.wait()
        if self.server:
            self.server.terminate()
            self.server.wait()
        if self.claimed:
            try:
                os.unlink(self.claimed)
            except OSError:
                pass
        return False

    def kill_server(self, sig=signal.SIGKILL):
        """Ends the server with sig, keeping its display number: a server of another test
        takes the number of a dead one (its lock file names a process that is gone), and a
        program still starting would then connect to that server and run on. The lock file
        names this process instead until the session ends."""
        lock = f"/tmp/.X{self.display[1:]}-lock"
        try:
            with open(lock + ".claim", "w") as f:
                f.write(f"{os.getpid():10d}\n")
            os.replace(lock + ".claim", lock)  # whole at every moment: a half file reads as stale
            self.claimed = lock
        except OSError:
            pass  # a server that kept no lock file: nothing to hold
        self.server.send_signal(sig)

    def environment(self):
        env = {k: v for k, v in os.environ.items() if k not in ("EGL_PLATFORM", "XMODIFIERS")}
        env.update(DISPLAY=self.display, LIBGL_ALWAYS_SOFTWARE="1")
        return env

    def play(self, program, script, folder=None, **env):
        """Starts the program on script (from the script's folder unless folder is given),
        with env added to its environment."""
        folder = folder or os.path.dirname(os.path.abspath(script))
        process = subprocess.Popen([program, os.path.abspath(script)], cwd=folder, env={**self.environment(), **env},
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        run = Run(process)
        self.runs.append(run)
        return run

    def run(self, *command):
        """Runs a client of the display (xdotool, setxkbmap, ...); its standard output."""
        done = subprocess.run(command, env=self.environment(), capture_output=True, text=True, timeout=30)
        check(done.returncode == 0, f"{' '.join(command)}: {done.stderr}")
        return done.stdout

    def xdotool(self, *args):
        return self.run("xdotool", *args)

    def clipboard_offer(self, text):
        """xclip offers text as the CLIPBOARD selection; it serves it until another program
        takes the selection (the session's end stops it with the server)."""
        offer = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=self.environment(),
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        offer.communicate(text.encode(), timeout=30)
        check(offer.returncode == 0, "xclip could not take the selection")

    def clipboard_text(self, timeout=10.0):
        """The CLIPBOARD selection's text as xclip reads it, or None when no program offers any."""
        done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.environment(), capture_output=True,
                              timeout=timeout + 20)
        return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None

    def shown(self, title, visible=True):
        """The ids of the visible windows of that title (of every window of it with visible
        False)."""
        only = ["--onlyvisible"] if visible else []
        done = subprocess.run(["xdotool", "search", *only, "--name", f"^{title}$"], env=self.environment(),
                              capture_output=True, text=True, timeout=30)
        return done.stdout.split()

    def window(self, title, timeout=HANG, visible=True):
        """The id of the visible window of that title, waiting for it; with visible False, of
        the window of that title whether it is shown yet or already hidden again."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            shown = self.shown(title, visible)
            if shown:
                return shown[0]
            time.sleep(0.05)
        raise Failure(f"no window {title!r} was shown")

    def geometry(self, window):
        """x, y, width and height of a window on the screen."""
        values = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self):
        """The root window's pixels (ImageMagick's import)."""
        done = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=30)
        check(done.returncode == 0, f"import: {done.stderr.decode(errors='replace')}")
        return parse_ppm(done.stdout)


class Keyboard:
    """The server's keyboard as a person types on it: keys found by the symbols the loaded
    layout puts on them (Xlib's own reading of the map) and pressed through XTest by their key
    codes, Shift and the layout's own AltGr key (right Alt, key code 108) held for the second
    to fourth levels. One connection per layout: open it after the layout is loaded."""

    RIGHT_ALT = 108
    LEFT_SHIFT = 50
    LEFT_CONTROL = 37
    LEFT_ALT = 64
    RIGHT_CONTROL = 105
    NUM_LOCK = 77
    USE_CORE_KEYBOARD = 0x100  # XkbUseCoreKbd

    def __init__(self, session):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
        self.x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XkbKeysymToModifiers.restype = ctypes.c_uint
        self.x11.XkbKeysymToModifiers.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XkbLockModifiers.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
        self.x11.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        self.group = 0  # the layout group the keys are found in (lock_group)
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(session.display.encode())
        check(self.display, f"no connection to {session.display}")

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def symbol(self, keycode, level):
        return self.x11.XkbKeycodeToKeysym(self.display, keycode, self.group, level)

    def lock_num(self, on):
        """Sets the server's Num Lock as another program would: no key event reaches anyone."""
        mask = self.x11.XkbKeysymToModifiers(self.display, self.x11.XStringToKeysym(b"Num_Lock"))
        check(mask, "the layout binds no modifier to Num Lock")
        self.x11.XkbLockModifiers(self.display, self.USE_CORE_KEYBOARD, mask, mask if on else 0)
        self.x11.XSync(self.display, 0)

    def lock_group(self, group):
        """Makes the layout's group (0 the first layout) the one the keys type in."""
        self.x11.XkbLockGroup(self.display, self.USE_CORE_KEYBOARD, group)
        self.x11.XSync(self.display, 0)
        self.group = group

    def find(self, name):
        """The key code and level (0 plain, 1 Shift, 2 AltGr, 3 Shift+AltGr) of a keysym, in
        the current group."""
        wanted = self.x11.XStringToKeysym(name.encode())
        check(wanted, f"no keysym {name}")
        for level in range(4):
            for keycode in range(9, 256):
                if self.symbol(keycode, level) == wanted:
                    return keycode, level
        raise Failure(f"the layout has no key for {name}")

    def send(self, keycode, down):
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 1 if down else 0, 0)
        self.x11.XSync(self.display, 0)

    def chord(self, held, keycode):
        for key in held:
            self.send(key, True)
        self.send(keycode, True)
        self.send(keycode, False)
        for key in reversed(held):
            self.send(key, False)

    def type(self, name):
        """Types the keysym named, with the modifiers its level needs. A tuple is an action
        of its own: ("chord", held key codes, keysym of the key without modifiers),
        ("code", key code), ("numlock", on) or ("group", group)."""
        if isinstance(name, tuple):
            if name[0] == "chord":
                code, level = self.find(name[2])
                check(level == 0, f"{name[2]} needs a modifier of its own")
                self.chord(name[1], code)
            elif name[0] == "code":
                self.chord([], name[1])
            elif name[0] == "numlock":
                self.lock_num(name[1])
            else:
                self.lock_group(name[1])
            return
        keycode, level = self.find(name)
        held = ([self.LEFT_SHIFT] if level in (1, 3) else []) + ([self.RIGHT_ALT] if level >= 2 else [])
        self.chord(held, keycode)


def load_layout(session, layout):
    """Loads the layout (setxkbmap; "us+compose:menu" names an option after the layout) as a
    real keyboard has it: its AltGr (ISO_Level3_Shift) on the right Alt key alone, with the
    third level's modifier (Mod5); setxkbmap also puts it on the spare key code 92, which
    XTest tools use and no keyboard has."""
    name, _, option = layout.partition("+")
    session.run("setxkbmap", name, *(["-option", option] if option else []))
    if "," in name:
        # Several groups: a group whose right Alt is no AltGr (us: Alt_R) gives that key the
        # Alt modifier, and the third level's modifier comes from <LVL3> alone, which stays.
        return
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "keymap.xkb")
        session.run("xkbcomp", "-xkb", session.display, path)
        with open(path) as f:
            keymap = f.read()
        keymap = re.sub(r"key <LVL3> \{[^}]*\};", "key <LVL3> { };", keymap)
        keymap = re.sub(r"modifier_map Mod5 \{[^}]*\};", "modifier_map Mod5 { <RALT> };", keymap)
        with open(path, "w") as f:
            f.write(keymap)
        session.run("xkbcomp", "-w", "0", path, session.display)


def terminate(run):
    """Sends SIGTERM to the program."""
    run.process.send_signal(signal.SIGTERM)
