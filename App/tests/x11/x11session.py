"""A private X server for end-to-end runs of the program, used as a person uses it.

    with X11Session() as x:
        run = x.play(program, script_path)      # the player on a script, on this display
        run.wait_line("form: ready")            # a line the script wrote to standard error
        x.xdotool("type", "é")                  # real input through XTest
        image = x.screenshot()                  # the root window's pixels
        run.stop()

Xvfb picks a free display itself (-displayfd), so sessions running at the same time never
share one; every session stops its own server. X11Session(manager=True) runs openbox on
it as the window manager. A ServerProxy in front of a session's server goes away as a
killed server does, at a chosen request of the program's. xdotool, xclip, openbox, xprop
and ImageMagick's import are test-only tools from Debian (scripts/setup.sh installs them).
"""
import ctypes
import os
import re
import select
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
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

    def wait_line_or_end(self, start, timeout=HANG):
        """As wait_line, or None when the program ends first."""
        try:
            return self.wait_line(start, timeout)
        except Failure:
            if self.process.poll() is None:
                raise
            return None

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
            # What it said so far, for the failure: for a second at most, as a stuck program
            # may go on writing.
            end = time.monotonic() + 1
            while time.monotonic() < end and self._read(0):
                pass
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


# The core requests a step of the program's start is named by; others are "request <n>".
# A QueryExtension is named with the extension it asks for ("QueryExtension RANDR"), and
# an extension's requests take the extension's name (from that question's answer).
X11_REQUESTS = {1: "CreateWindow", 8: "MapWindow", 14: "GetGeometry", 16: "InternAtom", 20: "GetProperty",
                72: "PutImage", 98: "QueryExtension"}


class _Link:
    """One connection through a ServerProxy: its two sockets, the bytes waiting for each,
    and the client's requests, as far as they are parsed, by name."""

    def __init__(self, client, server):
        self.client, self.server = client, server
        self.waiting = {client: b"", server: b""}  # bytes for that socket not written yet
        self.unparsed = {client: b"", server: b""}  # the start of the next unit from that socket
        self.names = []  # "setup", then each request's name
        self.order = "<"
        self.answered_setup = False
        self.asked = {}  # sequence number -> extension name of a QueryExtension not answered yet
        self.extensions = {}  # major opcode -> extension name

    def peer(self, end):
        return self.server if end is self.client else self.client

    def parse(self, end, data):
        """Takes bytes that came from end; answers the names of the client's requests they
        made whole. The client's setup has its length in its header and a request in its
        length field (0: the BIG-REQUESTS length after it); the server's setup answer has
        its length in its header, a reply or a generic event more after its 32 bytes, and
        other events and errors are 32 bytes. A QueryExtension answer names the
        extension's requests."""
        buffer, at, made = self.unparsed[end] + data, 0, []
        client = end is self.client
        while True:
            left = len(buffer) - at
            if client and not self.names:
                if left < 12:
                    break
                self.order = "<" if buffer[at:at + 1] == b"l" else ">"
                name, value = struct.unpack(self.order + "HH", buffer[at + 6:at + 10])
                size, what = 12 + (name + 3) // 4 * 4 + (value + 3) // 4 * 4, "setup"
            elif client:
                if left < 4:
                    break
                (words,) = struct.unpack(self.order + "H", buffer[at + 2:at + 4])
                if words == 0:
                    if left < 8:
                        break
                    (words,) = struct.unpack(self.order + "I", buffer[at + 4:at + 8])
                size, opcode = max(words, 1) * 4, buffer[at]
                what = self.extensions.get(opcode, f"extension {opcode}") if opcode >= 128 else \
                    X11_REQUESTS.get(opcode, f"request {opcode}")
                if opcode == 98 and left >= size:
                    (length,) = struct.unpack(self.order + "H", buffer[at + 4:at + 6])
                    extension = buffer[at + 8:at + 8 + length].decode("latin-1")
                    self.asked[len(self.names) & 0xFFFF] = extension
                    what += " " + extension
            elif not self.answered_setup:
                if left < 8:
                    break
                (words,) = struct.unpack(self.order + "H", buffer[at + 6:at + 8])
                size, what = 8 + words * 4, None
            else:
                if left < 32:
                    break
                kind = buffer[at]
                (words,) = struct.unpack(self.order + "I", buffer[at + 4:at + 8])
                size, what = 32 + (words * 4 if kind == 1 or kind & 0x7F == 35 else 0), None
                (sequence,) = struct.unpack(self.order + "H", buffer[at + 2:at + 4])
                if kind == 1 and sequence in self.asked:
                    name = self.asked.pop(sequence)
                    if buffer[at + 8]:  # present: its major opcode follows
                        self.extensions[buffer[at + 9]] = name
            if left < size:
                break
            at += size
            if client:
                self.names.append(what)
                made.append(what)
            else:
                self.answered_setup = True
        self.unparsed[end] = buffer[at:]
        return made


class ServerProxy:
    """A display of its own in front of a session's server, relaying every byte both ways,
    that goes away as a killed server does at a chosen step of its clients' traffic: with
    die_at = (c, name) it relays nothing more once the first request of that name (see
    _Link.parse; "setup" for the connection's setup) of its c-th connection arrives whole,
    closes every connection and refuses new ones; die() makes it go away at once. A
    program's start is then cut at the same step whatever the machine's speed, which a
    timed kill of the server cannot promise. names() gives each connection's requests so
    far.

        with X11Session() as x, ServerProxy(x, die_at=(1, "setup")) as proxy:
            run = x.play(program, script, DISPLAY=proxy.display)
    """

    def __init__(self, session, die_at=None):
        self.upstream = f"/tmp/.X11-unix/X{session.display[1:]}"
        self.die_at = die_at
        self.display = None
        self.died = None  # die_at once the proxy went away there (None also after die())
        self._gone = threading.Event()
        self._lock = threading.Lock()
        self._links = []
        self._listener = None
        self._claimed = None
        self._wake = None
        self._thread = None

    def __enter__(self):
        # A display number is taken as an X server takes one, by its lock file naming this
        # process, which a server starting meanwhile finds alive.
        for number in range(600, 800):
            lock = f"/tmp/.X{number}-lock"
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, f"{os.getpid():10d}\n".encode())
            os.close(fd)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                listener.bind(f"\0/tmp/.X11-unix/X{number}")  # the name Xlib tries first
            except OSError:
                listener.close()
                os.unlink(lock)
                continue
            listener.listen(16)
            listener.setblocking(False)
            self._listener, self._claimed, self.display = listener, lock, f":{number}"
            break
        check(self._listener is not None, "no free display number for the proxy")
        self._wake = socket.socketpair()
        self._thread = threading.Thread(target=self._relay, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._wake[0].send(b"q")
        self._thread.join()
        self._go_away(self.died)
        for end in self._wake:
            end.close()
        os.unlink(self._claimed)  # only now: the number stays refused until the session ends
        return False

    def names(self):
        """The names of the requests each connection sent so far, in the order the
        connections came."""
        with self._lock:
            return [list(link.names) for link in self._links]

    def die(self):
        """Goes away now, as a killed server does."""
        self._wake[0].send(b"d")
        self._gone.wait()

    def wait_died(self, run, timeout=HANG):
        """Whether the proxy went away at die_at before run ended or timeout seconds passed."""
        end = time.monotonic() + timeout
        while not self._gone.wait(0.05):
            if run.process.poll() is not None or time.monotonic() > end:
                break
        return self.died is not None

    def _go_away(self, where):
        self.died = where  # before the program can see it, and end
        if self._listener:
            self._listener.close()
            self._listener = None
        for link in self._links:
            for end in (link.client, link.server):
                end.close()
        self._gone.set()

    def _relay(self):
        selector = selectors.DefaultSelector()
        selector.register(self._wake[1], selectors.EVENT_READ)
        selector.register(self._listener, selectors.EVENT_READ)

        def watch(end, link):
            events = selectors.EVENT_READ | (selectors.EVENT_WRITE if link.waiting[end] else 0)
            selector.modify(end, events, link)

        def drop(link):
            for end in (link.client, link.server):
                selector.unregister(end)
                end.close()

        while True:
            for key, events in selector.select():
                if key.fileobj is self._wake[1]:
                    if self._wake[1].recv(1) == b"q":
                        selector.close()
                        return
                    if not self._gone.is_set():
                        self._go_away(None)
                elif self._gone.is_set():
                    continue
                elif key.fileobj is self._listener:
                    try:
                        client, _ = self._listener.accept()
                    except BlockingIOError:
                        continue
                    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    server.connect(self.upstream)
                    link = _Link(client, server)
                    with self._lock:
                        self._links.append(link)
                    for end in (client, server):
                        end.setblocking(False)
                        selector.register(end, selectors.EVENT_READ, link)
                else:
                    link, end = key.data, key.fileobj
                    if end.fileno() < 0:
                        continue  # dropped with its peer in this round
                    if events & selectors.EVENT_WRITE:
                        try:
                            sent = end.send(link.waiting[end])
                        except (BlockingIOError, InterruptedError):
                            sent = 0
                        except OSError:
                            drop(link)
                            continue
                        link.waiting[end] = link.waiting[end][sent:]
                        watch(end, link)
                    if not events & selectors.EVENT_READ:
                        continue
                    try:
                        data = end.recv(65536)
                    except (BlockingIOError, InterruptedError):
                        continue
                    except OSError:
                        data = b""
                    if not data:
                        drop(link)
                        continue
                    with self._lock:
                        made = link.parse(end, data)
                        index = self._links.index(link)
                    if self.die_at and self.die_at[0] == index and self.die_at[1] in made:
                        self._go_away(self.die_at)
                        continue
                    peer = link.peer(end)
                    link.waiting[peer] += data
                    watch(peer, link)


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
