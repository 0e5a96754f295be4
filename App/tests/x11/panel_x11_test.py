#!/usr/bin/env python3
# The panel toolkit, its windows and the device as a person uses them: the program plays a
# script on a private X server, real input arrives through XTest (xdotool) and the screen
# is read back from the root window (ImageMagick's import).
#
#     python3 panel_x11_test.py build/App/corvane CASE
#
# CASE is one of the names in CASES below; each is one ctest.
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
from x11session import HANG, Failure, Keyboard, ServerProxy, X11Session, check, missing_tools, terminate  # noqa: E402

SCRIPTS = os.path.join(HERE, "scripts")
BLACK = (0, 0, 0)
# The form's curve grid and marks hold a little black; an unpainted band tens of thousands.
BLACK_MOST = 5000


def script(name):
    return os.path.join(SCRIPTS, name)


def client_rect(session, window):
    """The window's rectangle on the screen, less the drawn frame (border 8, caption 40)."""
    x, y, width, height = session.geometry(window)
    return x + 8, y + 40, x + width - 8, y + height - 8


def type_first(run, line, send, tries=3):
    """Sends the first key (send()) until the program reports it: on a loaded machine (or
    under the sanitizers) the window may take the focus a moment after it shows. Each try
    waits half a minute, far longer than a key takes even there (10 s were once too few
    beside 32 busy processes): a key sent again that was only slow would be typed twice."""
    for attempt in range(tries):
        send()
        try:
            return run.wait_line(line, timeout=30)
        except Failure:
            if attempt == tries - 1:
                raise


# ---- Cases ---------------------------------------------------------------------------

def form_width(program, folder):
    """A form window lays out and paints at the size the server gave it: no black band, in 20 runs."""
    def runs(count):
        bands = []
        with X11Session() as x:
            for _ in range(count):
                run = x.play(program, script("form.py"), folder)
                run.wait_line("form: ready")
                window = x.window("Test form")
                # A slow machine may take a while to paint; a band that stays is the fault.
                end = time.monotonic() + HANG
                while True:
                    x0, y0, x1, y1 = client_rect(x, window)
                    black = x.screenshot().count((x0, y0, x1, y1), lambda p: p == BLACK)
                    if black < BLACK_MOST or time.monotonic() > end:
                        break
                    time.sleep(0.1)
                bands.append((x1 - x0, black))
                run.stop()
        return bands

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = [band for part in pool.map(runs, [5] * 4) for band in part]
    check(all(width > 400 for width, _ in results), f"client widths {results}")
    check(all(black < BLACK_MOST for _, black in results), f"(width, black pixels) of the 20 runs: {results}")


def keys(program, folder):
    """Characters reach an edit box from keys XTest maps onto spare key codes (which have no
    scan code) and, under a French layout, from the key that types "é" there."""
    with X11Session() as x:
        run = x.play(program, script("keys.py"), folder)
        run.wait_line("keys: ready")
        x0, y0, x1, y1 = client_rect(x, x.window("Keys"))
        type_first(run, "keys: a", lambda: x.xdotool("mousemove", str((x0 + x1) // 2), str(y0 + 20), "click", "1",
                                                     "type", "a"))
        # xdotool binds a character missing from the key map to a spare key code only while
        # it sends the key: a client that reads the key after the binding is undone (a
        # loaded machine) sees no symbol and types nothing, as any X client would. Each
        # character is sent on its own and sent again if it was lost.
        typed = "a"
        for char in "é€":
            typed += char
            type_first(run, "keys: " + typed.encode("unicode_escape").decode(),
                       lambda: x.xdotool("type", "--delay", "200", char))
        # Under the French layout both keys are on the map, each on its own key code; each
        # is sent again if it was lost, as above (one was, once, on a loaded machine).
        x.run("setxkbmap", "fr")
        for key, char in (("eacute", "é"), ("ampersand", "&")):
            typed += char
            type_first(run, "keys: " + typed.encode("unicode_escape").decode(), lambda: x.xdotool("key", key))


def quit_signal(program, folder):
    """SIGTERM ends a script waiting in its panel loop within a second: the loop answers
    False and the script ends as on sys.exit (it may get to the line after its loop first),
    and its DESTROY handler runs."""
    with X11Session() as x:
        run = x.play(program, script("quit.py"), folder)
        run.wait_line("quit: ready")
        x.window("Quit")
        start = time.monotonic()
        terminate(run)
        code = run.wait_exit(HANG)
        took = time.monotonic() - start
        # It takes about 0.1 s (3.5 s was seen in the sanitizer build on a loaded machine, and
        # over 5 s with two suites at once); the wait is for a program that does not end.
        check(code is not None, f"exit code {code} after {took:.2f} s\n{run.text()}")
        check(code == 128 + 15, f"exit code {code}\n{run.text()}")
        quits = [line for line in run.lines if line.startswith("quit: ")]
        check(quits in (["quit: ready", "quit: loop ended", "quit: DESTROY"], ["quit: ready", "quit: DESTROY"]),
              run.text())


def file_form(program, folder):
    """A form of one file name row is wide enough for its label, an edit box of at least
    100 pixels and the browse button."""
    with X11Session() as x:
        run = x.play(program, script("file_form.py"), folder)
        run.wait_line("file: ready")
        x0, y0, x1, y1 = client_rect(x, x.window("File form"))
        # Label 0..73, edit 74 .. width - 25, button width - 25 .. width - 1.
        check(x1 - x0 - 25 - 74 >= 100, f"the client area is {x1 - x0} pixels wide")


def timeline_clip(program, folder):
    """A timeline paints nothing outside its rectangle: the panel left of it and around it
    keeps the panel's own colour."""
    with X11Session() as x:
        run = x.play(program, script("timeline.py"), folder)
        run.wait_line("timeline: ready")
        x0, y0, x1, y1 = client_rect(x, x.window("Timeline"))
        end = time.monotonic() + HANG
        while True:
            image = x.screenshot()
            inside = image.pixel(x0 + 195, y0 + 35)  # the ruler
            if inside != image.pixel(x0 + 2, y0 + 2) or time.monotonic() > end:
                break
            time.sleep(0.1)
        back = image.pixel(x0 + 2, y0 + 2)
        check(inside != back, "the timeline was not painted")
        outside = image.count((x0, y0, x0 + 100, y1), lambda p: p != back)
        outside += image.count((x0 + 100, y0, x1, y0 + 10), lambda p: p != back)
        check(outside == 0, f"{outside} pixels painted outside the timeline")


def near(rgb, wanted):
    return all(abs(a - b) <= 2 for a, b in zip(rgb, wanted))


def each_manager(program, folder, name, ready, managers=(False, True), **env):
    """For a session without a window manager and one under openbox: where ("no manager"
    or "openbox"), the session and the program playing the script name (env added to its
    environment), once it wrote the line ready."""
    for manager in managers:
        with X11Session(manager=manager) as x:
            run = x.play(program, script(name), folder, **env)
            run.wait_line(ready)
            yield ("openbox" if manager else "no manager"), x, run


def device(program, folder):
    """A device shows its clear colour on the screen and takes keys, in full screen (a window
    over the whole screen) as in the mode it starts with."""
    blue = (0, 127, 255)
    for mode in ("full", "default"):
        with X11Session() as x:
            run = x.play(program, script("device.py"), folder, DEVICE_MODE=mode)
            run.wait_line("device: presented")
            window = x.window("Untitled")
            image = x.screenshot()
            wx, wy, ww, wh = x.geometry(window)
            check(near(image.pixel(wx + ww // 2, wy + wh // 2), blue),
                  f"{mode}: the window's middle is {image.pixel(wx + ww // 2, wy + wh // 2)}")
            if mode == "full":
                corners = [image.pixel(px, py) for px in (0, image.width - 1) for py in (0, image.height - 1)]
                check(all(near(c, blue) for c in corners), f"full screen: corners {corners}")
            type_first(run, "device: char a", lambda: x.xdotool("type", "a"))
            # XTest types "é" on a key code it maps for the moment: a program that reads the
            # press after the mapping is restored sees no character, so a loaded machine may
            # need the key again.
            type_first(run, "device: char \\xe9", lambda: x.xdotool("type", "é"))


def ended_cleanly(run, how, wanted, bound=HANG):
    """The program ends within bound seconds with the code wanted and no fatal error."""
    code = run.wait_exit(bound)
    check(code is not None, f"{how}: still running after {bound} s\n{run.text()}")
    check(code == wanted and "Fatal error" not in run.text(), f"{how}: exit code {code}\n{run.text()}")


def viewport_exit(program, folder):
    """A script with a viewport and a script brush ends cleanly on SIGTERM and when its
    device window goes, by the window manager's close (Alt+F4 under openbox) or destroyed
    outright (xdotool windowclose), with and without a window manager."""
    for manager in (False, True):
        ends = [("SIGTERM", terminate, 128 + 15), ("windowclose", None, 0)]
        if manager:
            ends.append(("Alt+F4", "alt+F4", 0))
        for how, end, wanted in ends:
            with X11Session(manager=manager) as x:
                run = x.play(program, script("viewport.py"), folder)
                run.wait_line("viewport: ready")
                window = x.window("Untitled")
                if how == "SIGTERM":
                    terminate(run)
                elif how == "windowclose":
                    x.xdotool("windowclose", window)
                else:
                    x.xdotool("windowactivate", "--sync", window, "key", end)
                ended_cleanly(run, f"{'openbox' if manager else 'no manager'}, {how}", wanted)


def wait_pixel(x, at, wanted, timeout=HANG):
    """A screenshot once the pixel at `at` holds for wanted(rgb), or the last one taken."""
    end = time.monotonic() + timeout
    while True:
        image = x.screenshot()
        if wanted(image.pixel(*at)) or time.monotonic() > end:
            return image
        time.sleep(0.1)


def gr_window(program, folder):
    """A device window added to a panel (addGrWindow) fills the panel's client area and
    leaves its caption shown, with and without a window manager; the panel's close button
    then ends the program, and so do SIGTERM and a script error's box, each without an
    error of the X server (a window destroyed twice, or after the panel it was inside)."""
    red = (255, 0, 0)
    for where, x, run in each_manager(program, folder, "grwindow.py", "grwindow: ready"):
        window = x.window("Render panel")
        x0, y0, x1, y1 = client_rect(x, window)
        image = wait_pixel(x, ((x0 + x1) // 2, (y0 + y1) // 2), lambda p: near(p, red))
        inside = image.count((x0 + 2, y0 + 2, x1 - 2, y1 - 2), lambda p: near(p, red))
        check(inside == (x1 - x0 - 4) * (y1 - y0 - 4), f"{where}: {inside} red pixels in the client area")
        caption = image.count((x0, y0 - 32, x1, y0 - 8), lambda p: near(p, red))
        check(caption == 0, f"{where}: {caption} red pixels over the caption")
        x.xdotool("mousemove", str(x1 - 12), str(y0 - 20), "click", "1")
        ended_cleanly(run, f"{where}, the close button", 0)
        check("X11:" not in run.text(), f"{where}, the close button:\n{run.text()}")
    for how in ("SIGTERM", "script error"):
        with X11Session() as x:
            run = x.play(program, script("grwindow.py"), folder, **({"GR_ERROR": "1"} if how != "SIGTERM" else {}))
            run.wait_line("grwindow: ready")
            if how == "SIGTERM":
                terminate(run)
            else:
                run.wait_line("RuntimeError: drawing failed")
                box_focus(x, run, lambda f: f not in x.shown("Render panel"))
                x.xdotool("key", "Return")
            ended_cleanly(run, how, 143 if how == "SIGTERM" else 1)
            check("X11:" not in run.text(), f"{how}:\n{run.text()}")


def clipboard(program, folder):
    """Ctrl+V pastes what another program (xclip) offers as the CLIPBOARD selection, and
    Ctrl+C and Ctrl+X offer the selected text to other programs, in a one-line edit and in
    a multi-line edit box, with lines ended by "\\n" outside the program and by "\\r\\n" in
    the box, with and without a window manager."""
    def wait_clipboard(x, wanted, keys):
        end = time.monotonic() + HANG
        while True:
            text = x.clipboard_text()
            if text == wanted or time.monotonic() > end:
                break
            time.sleep(0.2)
        check(text == wanted, f"after {keys}: the clipboard holds {text!r}, not {wanted!r}")

    for where, x, run in each_manager(program, folder, "clipboard.py", "clipboard: ready"):
        x0, y0, x1, y1 = client_rect(x, x.window("Clipboard"))
        x.clipboard_offer("from xclip")
        x.xdotool("mousemove", str(x0 + 100), str(y0 + 20), "click", "1")
        x.xdotool("key", "End", "ctrl+v", "Home", "shift+End", "ctrl+c")
        wait_clipboard(x, "line textfrom xclip", "Ctrl+V, Ctrl+C in the edit")
        x.xdotool("mousemove", str(x0 + 100), str(y0 + 90), "click", "1")
        x.xdotool("key", "ctrl+a", "ctrl+x")
        wait_clipboard(x, "multi text", "Ctrl+A, Ctrl+X in the multi-line edit")
        x.xdotool("key", "ctrl+v", "ctrl+v", "ctrl+a", "ctrl+c")
        wait_clipboard(x, "multi textmulti text", "Ctrl+V twice, Ctrl+A, Ctrl+C in the multi-line edit")
        # Lines end with "\n" between programs and with "\r\n" in the box's text.
        x.clipboard_offer("line A\nline B\n")
        x.xdotool("key", "ctrl+a", "ctrl+v")
        run.wait_line("clipboard: multi line A\\r\\nline B\\r\\n")
        x.xdotool("key", "ctrl+a", "ctrl+c")
        wait_clipboard(x, "line A\nline B\n", "Ctrl+V of two lines, Ctrl+A, Ctrl+C in the multi-line edit")


def edit_box(program, folder):
    """A multi-line edit box sits at its control's place in the client area, in the
    scheme's field colour (as the one-line edit above it, a quarter lighter while it has the
    focus), takes back its last edit on Ctrl+Z, and goes with its control when the roll-out
    holding it collapses; with and without a window manager."""
    # Client coordinates: the box at the roll-out (10, 40) + its frame (4, 16) + (10, 10),
    # 240 x 90; the one-line edit at (10, 10) - (290, 30); the roll-out's title bar at y 45.
    box = (24, 66, 264, 156)
    for where, x, run in each_manager(program, folder, "editbox.py", "editbox: ready"):
        x0, y0, _, _ = client_rect(x, x.window("Edit box"))
        middle = (x0 + (box[0] + box[2]) // 2, y0 + (box[1] + box[3]) // 2)
        image = wait_pixel(x, middle, lambda p: p not in ((255, 255, 255), BLACK))
        back, field, got = image.pixel(x0 + 2, y0 + 2), image.pixel(x0 + 150, y0 + 20), image.pixel(*middle)
        lighter = tuple(min(255, c * 5 // 4) for c in field)
        check(near(got, field) or all(abs(a - b) <= 3 for a, b in zip(got, lighter)),
              f"{where}: the box is {got}, the field colour {field}")
        inside = image.count((x0 + box[0] + 4, y0 + box[1] + 20, x0 + box[2] - 4, y0 + box[3] - 4),
                             lambda p: p == got)
        area = (box[2] - box[0] - 8) * (box[3] - box[1] - 24)
        check(inside >= 0.95 * area, f"{where}: {inside} of {area} pixels in the box's colour")
        # Ctrl+Z takes back the last edit (the characters typed in a row), a second one
        # brings it back.
        type_first(run, "editbox: multi a", lambda: x.xdotool("mousemove", *map(str, middle), "click", "1", "type", "a"))
        x.xdotool("type", "bc")
        run.wait_line("editbox: multi abc")
        for text in ("", "abc"):
            run.lines.clear()
            x.xdotool("key", "ctrl+z")
            run.wait_for(lambda lines: "editbox: multi " + text in lines, f"{where}: Ctrl+Z giving {text!r}")
        x.xdotool("mousemove", str(x0 + 60), str(y0 + 45), "click", "1")
        image = wait_pixel(x, middle, lambda p: p == back)
        check(image.pixel(*middle) == back, f"{where}: the collapsed roll-out still shows {image.pixel(*middle)}")


def minimise(program, folder):
    """A panel minimised by its own "_" button goes on painting: under a window manager once
    the manager gives it back, without one (where nothing iconifies) at once. Typing into
    its edit then changes the pixels of the edit."""
    for where, x, run in each_manager(program, folder, "keys.py", "keys: ready"):
        window = x.window("Keys")
        if where == "openbox":
            # The button's place is read again at each try: on a loaded machine the manager
            # may place the window after it was first read, and the click lands elsewhere.
            for attempt in range(3):
                x0, y0, x1, y1 = client_rect(x, window)
                x.xdotool("mousemove", str(x1 - 40), str(y0 - 20), "click", "1")
                end = time.monotonic() + 10
                while x.shown("Keys") and time.monotonic() < end:
                    time.sleep(0.1)
                if not x.shown("Keys"):
                    break
            check(not x.shown("Keys"), f"{where}: the window was not minimised")
            x.xdotool("windowactivate", window)
            window = x.window("Keys")
            x0, y0, x1, y1 = client_rect(x, window)
        else:
            x0, y0, x1, y1 = client_rect(x, window)
            x.xdotool("mousemove", str(x1 - 40), str(y0 - 20), "click", "1")
        edit = (x0 + 10, y0 + 10, x1 - 10, y0 + 30)
        time.sleep(0.5)  # nothing to wait for: a fault shows as no change at all
        before = x.screenshot()
        type_first(run, "keys: a", lambda: x.xdotool("mousemove", str(x0 + 100), str(y0 + 20), "click", "1",
                                                     "type", "a"))
        end = time.monotonic() + HANG
        while True:
            image = x.screenshot()
            changed = changed_pixels(image, before, edit)
            black = image.count((x0, y0, x1, y1), lambda p: p == BLACK)
            if (changed and black < BLACK_MOST) or time.monotonic() > end:
                break
            time.sleep(0.2)
        check(changed and black < BLACK_MOST, f"{where}: {changed} pixels of the edit changed, {black} black")


def pos_changed(program, folder):
    """Resizing a panel's window from outside (xdotool, as a window manager or the user
    would) sends the panel EVENT_POS_CHANGED, as moving it does; with and without a window
    manager."""
    for where, x, run in each_manager(program, folder, "events.py", "events: ready"):
        window = x.window("Events")
        time.sleep(0.5)  # events of the first placing come and go first
        run.lines.clear()
        x.xdotool("windowsize", window, "320", "240")
        try:
            run.wait_line("events: 4")
        except Failure:
            raise Failure(f"{where}: no EVENT_POS_CHANGED after a resize\n{run.text()}")


def changed_pixels(image, before, rect):
    x0, y0, x1, y1 = rect
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if image.pixel(x, y) != before.pixel(x, y))


def held_keys(program, folder):
    """Alt+F4 held on the server before the program starts is no press for its window: the
    window stays when it gets the focus and while the held F4 repeats (the server's own
    repeats, and one sent on purpose once it has the focus); once both keys are let go, a
    key reaches it as a key-down, and Alt+F4 pressed then closes it."""
    with X11Session() as x, Keyboard(x) as keyboard:
        f4, _ = keyboard.find("F4")
        a, _ = keyboard.find("a")
        keyboard.send(Keyboard.LEFT_ALT, True)
        keyboard.send(f4, True)
        run = x.play(program, script("device.py"), folder)
        run.wait_line("device: presented")
        window = x.window("Untitled")
        end = time.monotonic() + HANG
        while x.xdotool("getwindowfocus").strip() != window:
            check(time.monotonic() < end, "the window did not get the focus")
            time.sleep(0.05)
        keyboard.send(f4, True)
        keyboard.send(f4, False)
        keyboard.send(Keyboard.LEFT_ALT, False)
        type_first(run, "device: keydown 65", lambda: keyboard.chord([], a))
        check(not any(line.startswith(("device: keydown 0", "device: keydown 35", "device: destroyed"))
                      for line in run.lines),
              "the keys held before the start were taken as pressed:\n" + run.text())
        keyboard.chord([Keyboard.LEFT_ALT], f4)
        run.wait_line("device: destroyed")
        check(run.wait_exit(HANG) == 0, "the program did not end after Alt+F4:\n" + run.text())


def wheel(program, folder):
    """The mouse wheel scrolls the list under the pointer, not the one in the focused panel;
    with and without a window manager."""
    for where, x, run in each_manager(program, folder, "wheel.py", "wheel: ready"):
        left = client_rect(x, x.window("Left list"))
        right = client_rect(x, x.window("Right list"))
        x.xdotool("mousemove", str(left[0] + 50), str(left[1] + 30), "click", "1")
        x.xdotool("mousemove", str(right[0] + 50), str(right[1] + 60))
        time.sleep(0.5)  # the click's repaint; a fault shows as no change at all
        before = x.screenshot()
        x.xdotool("click", "--repeat", "5", "5")
        end = time.monotonic() + HANG
        while True:
            image = x.screenshot()
            moved = changed_pixels(image, before, right)
            if moved or time.monotonic() > end:
                break
            time.sleep(0.2)
        check(moved, f"{where}: the list under the pointer did not scroll")
        check(changed_pixels(image, before, left) == 0, f"{where}: the focused list scrolled")


def drop_list(program, folder):
    """A drop list's list opens right under its field, where the program puts it also under
    a window manager, and Escape closes it; with and without a window manager."""
    for where, x, run in each_manager(program, folder, "droplist.py", "droplist: ready"):
        x0, y0, _, _ = client_rect(x, x.window("Drop list"))
        back = wait_pixel(x, (x0 + 2, y0 + 2), lambda p: p != BLACK).pixel(x0 + 2, y0 + 2)
        below = (x0 + 100, y0 + 80)  # under the field (y 10 - 30), inside the list of ten rows
        x.xdotool("mousemove", str(x0 + 100), str(y0 + 20), "click", "1")
        image = wait_pixel(x, below, lambda p: p != back)
        check(image.pixel(*below) != back, f"{where}: the list did not open")
        top = [image.pixel(x0 + 100, y0 + y) != back for y in range(30, 36)]
        check(all(top), f"{where}: the list does not start under the field (rows 30-35: {top})")
        x.xdotool("key", "Escape")
        check(wait_pixel(x, below, lambda p: p == back).pixel(*below) == back, f"{where}: Escape left the list open")


def cjk(program, folder):
    """Chinese and Japanese text in edits and lists is drawn in its own shapes, not as the
    face's missing-glyph boxes: two different pairs of characters leave different pixels,
    each with ink."""
    with X11Session() as x:
        run = x.play(program, script("cjk.py"), folder)
        run.wait_line("cjk: ready")
        x0, y0, _, _ = client_rect(x, x.window("CJK"))

        def crops(image):
            areas = {"edits": [(14, 12 + 30 * i, 60, 28 + 30 * i) for i in range(2)],
                     "lists": [(12, 82 + 50 * i, 60, 96 + 50 * i) for i in range(2)]}
            return {kind: [[image.pixel(x0 + px, y0 + py) for py in range(r[1], r[3]) for px in range(r[0], r[2])]
                           for r in rects] for kind, rects in areas.items()}

        end = time.monotonic() + HANG
        while True:
            got = crops(x.screenshot())
            inked = all(len(set(c)) > 2 for pair in got.values() for c in pair)
            if inked or time.monotonic() > end:
                break
            time.sleep(0.2)
        for kind, (first, second) in got.items():
            check(len(set(first)) > 2 and len(set(second)) > 2, f"{kind}: no text drawn")
            check(first != second, f"{kind}: two different pairs of characters drew the same boxes")
        run.stop()


def window_state(x, window):
    """The window's _NET_WM_STATE as xprop prints it."""
    return x.run("xprop", "-id", window, "_NET_WM_STATE")


def absolute_rect(x, window):
    """x, y, width and height of a window's own area on the screen (xwininfo), inside the
    window manager's frame if it has one."""
    info = dict(line.strip().split(":", 1) for line in x.run("xwininfo", "-id", window).splitlines() if ":" in line)
    return tuple(int(info[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def wait_full_screen(x, run, window, manager, full, what):
    """Waits until the device window is full screen (full) or a window: full screen, the
    state says so; a window, the state does not, and under a manager it has its title bar."""
    where = "openbox" if manager else "no manager"
    end = time.monotonic() + HANG
    while True:
        state = window_state(x, window)
        client = absolute_rect(x, window)
        if ("_NET_WM_STATE_FULLSCREEN" in state) == full and (full or not manager or client[1] > 0):
            return
        check(time.monotonic() < end, f"{where}, {what}: state {state.strip()}, client at {client}\n{run.text()[-1500:]}")
        time.sleep(0.2)


def alt_enter(x, run, window, manager, full, what):
    """Alt+Enter to the device window, waited for until it is full screen (full) or a window."""
    x.xdotool("windowactivate" if manager else "windowfocus", "--sync", window)
    x.xdotool("key", "alt+Return")
    wait_full_screen(x, run, window, manager, full, what)


def full_screen(program, folder):
    """Alt+Enter takes a full-screen device window back to a window and makes it full screen
    again, whatever made it full screen: the script's own mode without a window manager, the
    manager's maximise (a double click on the title bar) under openbox."""
    for manager in (False, True):
        with X11Session(manager=manager) as x:
            run = x.play(program, script("device.py"), folder, **({} if manager else {"DEVICE_MODE": "full"}))
            run.wait_line("device: presented")
            window = x.window("Untitled")
            if manager:
                # A double click on the title bar, above the client's top edge.
                left, top, width, _ = absolute_rect(x, window)
                x.xdotool("windowactivate", "--sync", window)
                x.xdotool("mousemove", "--sync", str(left + width // 2), str(max(top - 10, 1)))
                x.xdotool("click", "--repeat", "2", "--delay", "80", "1")
            wait_full_screen(x, run, window, manager, True,
                             "the manager's maximise" if manager else "the script's full-screen mode")
            for step, full in enumerate((False, True, False)):
                alt_enter(x, run, window, manager, full, f"Alt+Enter {step + 1} to " + ("full screen" if full else "a window"))
            time.sleep(1.0)  # nothing to wait for: a fault shows as full screen coming back
            wait_full_screen(x, run, window, manager, False, "a moment after")
            run.stop()


def settled_rect(x, window, timeout=HANG):
    """The window's own rectangle (absolute_rect) once two reads half a second apart agree."""
    end = time.monotonic() + timeout
    last = absolute_rect(x, window)
    while time.monotonic() < end:
        time.sleep(0.5)
        now = absolute_rect(x, window)
        if now == last:
            return now
        last = now
    return last


def round_trip(program, folder):
    """Five Alt+Enter round trips bring a device window back to its client rectangle, exactly,
    with and without a window manager (under openbox its frame is not added again each time)."""
    for manager in (False, True):
        where = "openbox" if manager else "no manager"
        with X11Session(screen="1024x768x24", manager=manager) as x:
            run = x.play(program, script("device.py"), folder)
            run.wait_line("device: presented")
            window = x.window("Untitled")
            x.xdotool("windowsize", window, "640", "480")
            x.xdotool("windowmove", window, "100", "100")
            start = settled_rect(x, window)
            check(start[2:] == (640, 480), f"{where}: the window is {start} after the resize")
            for trip in range(5):
                alt_enter(x, run, window, manager, True, f"round trip {trip + 1} to full screen")
                alt_enter(x, run, window, manager, False, f"round trip {trip + 1} back")
                back = settled_rect(x, window)
                check(back == start, f"{where}: after round trip {trip + 1} the client is at {back}, not {start}")
            run.stop()


def placement(program, folder):
    """Panels open centred on the screen, where the program puts them, also under a window
    manager; their size hints give the smallest size the frame allows, which a manager's
    resize does not go below; managers read their titles (UTF-8 and compound text), their
    class and their process."""
    # 316 x 248 client areas inside the drawn frame (8 each side, 40 above): 332 x 296
    # windows, centred on the 640 x 480 screen.
    centred = (154, 76, 332, 296)
    title = "R\u00e9 \u6f22\u5b57"
    for where, x, run in each_manager(program, folder, "placement.py", "placement: ready"):
        windows = [x.window("R.*"), x.window("Second")]
        for window in windows:
            rect = settled_rect(x, window)
            check(rect == centred, f"{where}: a panel is at {rect}, not centred at {centred}")
        utf8 = subprocess.run(["xprop", "-id", windows[0], "_NET_WM_NAME", "WM_NAME", "WM_CLASS", "_NET_WM_PID",
                               "WM_NORMAL_HINTS"], env={**x.environment(), "LC_ALL": "C.UTF-8"}, capture_output=True,
                              text=True, timeout=30).stdout
        for wanted in (f'_NET_WM_NAME(UTF8_STRING) = "{title}"', f'WM_NAME(COMPOUND_TEXT) = "{title}"',
                       f'_NET_WM_PID(CARDINAL) = {run.process.pid}', 'WM_CLASS(STRING) = "corvane", "Corvane"',
                       "program specified minimum size: 142 by 64"):
            check(wanted in utf8, f"{where}: no {wanted!r} in\n{utf8}")
        if where == "openbox":
            x.xdotool("windowsize", windows[1], "60", "40")
            time.sleep(0.5)  # nothing to wait for: a fault shows as a smaller window
            rect = settled_rect(x, windows[1])
            check(rect[2] >= 142 and rect[3] >= 64, f"{where}: resized below the minimum to {rect}")


def scroll_box(program, folder):
    """A multi-line edit box in a scroll view, scrolled out of it with the wheel a notch at a
    time, never shows over the label above the view or the panel's frame, and its window is
    unmapped once it is out of the view entirely; with and without a window manager."""
    for where, x, run in each_manager(program, folder, "scrollbox.py", "scrollbox: ready"):
        window = x.window("Scroll box")
        x0, y0, x1, y1 = client_rect(x, window)
        box = (x0 + 10, y0 + 50, x0 + 246, y0 + 150)  # the view at (10, 40), the box 10 below its top
        middle = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
        wait_pixel(x, middle, lambda p: p not in ((255, 255, 255), BLACK))
        top = (x0 - 8, y0 - 40, x1 + 8, y0 + 40)  # the frame's top, the caption and the label
        before = x.screenshot()
        clip = [line.split()[0] for line in x.run("xwininfo", "-children", "-id", window).splitlines()
                if line.strip().startswith("0x")]
        check(len(clip) == 1, f"{where}: the panel holds the windows {clip}")
        x.xdotool("mousemove", str(x0 + 150), str(y0 + 220))  # over the view, below the box
        hidden = False
        for notch in range(40):
            x.xdotool("click", "5")
            time.sleep(0.2)
            changed = changed_pixels(x.screenshot(), before, top)
            check(changed == 0, f"{where}: {changed} pixels above the view changed at notch {notch + 1}")
            hidden = "IsUnMapped" in x.run("xwininfo", "-id", clip[0])
            if hidden:
                break
        check(hidden, f"{where}: the box scrolled out of the view is still mapped")


def box_focus(x, run, wanted, timeout=HANG):
    """The window with the focus once it is one the program shows (a window manager may
    focus one of its own for a moment when a window goes) and wanted(window) holds, or the
    last one seen after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        focus = x.xdotool("getwindowfocus").strip()
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.process.pid)],
                              env=x.environment(), capture_output=True, text=True, timeout=30)
        if (focus in done.stdout.split() and wanted(focus)) or time.monotonic() > end:
            return focus
        time.sleep(0.1)


def message_box(program, folder):
    """A message box opened from inside a callback takes the keys and the clicks meant for
    it, with and without a window manager: Return says Yes to a Yes/No box a panel's key
    callback opened, Escape says No to one a device window's character event opened, and
    the OK button of the script error box raised inside a viewport's draw callback answers
    it (the program then ends with the script's error)."""
    for manager in (False, True):
        where = "openbox" if manager else "no manager"
        for origin, key, answer in (("panel", "Return", "True"), ("device", "Escape", "False"), ("draw", None, None)):
            with X11Session(manager=manager) as x:
                run = x.play(program, script("msgbox.py"), folder, BOX_FROM=origin)
                run.wait_line("msgbox: ready")
                if origin != "draw":
                    x0, y0, x1, y1 = x.geometry(x.window("Box panel" if origin == "panel" else "Untitled"))
                    type_first(run, "msgbox: asking", lambda: x.xdotool("mousemove", str(x0 + x1 // 2),
                                                                        str(y0 + y1 // 2), "click", "1", "key", "a"))
                    box = x.window("Question")
                else:
                    run.wait_line("RuntimeError: drawing failed")
                    box = None
                # The box has the focus once it is shown: keys sent to no window in
                # particular reach it.
                focus = box_focus(x, run, lambda f: f == box if box else f not in x.shown("Untitled"))
                check(box is None or focus == box, f"{where}, {origin}: the focus is on {focus}, not the box {box}")
                if key:
                    x.xdotool("key", key)
                    try:
                        run.wait_line("msgbox: " + answer)
                    except Failure:
                        raise Failure(f"{where}, {origin}: {key} did not answer {answer}\n{run.text()}")
                else:
                    # OK: the one button, its middle 12 + 13 pixels above the box's bottom.
                    bx, by, width, height = absolute_rect(x, focus)
                    x.xdotool("mousemove", str(bx + width // 2), str(by + height - 25), "click", "1")
                    ended_cleanly(run, f"{where}, OK of the script error box", 1)
                run.stop()


def fault_full_screen(program, folder):
    """A fault inside a step of a full-screen script first takes the device window out of full
    screen and off the screen, with and without a window manager, so that the fatal error box
    is not behind it; its OK ends the run with exit code 1."""
    for manager in (False, True):
        where = "openbox" if manager else "no manager"
        with X11Session(manager=manager) as x:
            run = x.play(program, script("device.py"), folder, DEVICE_MODE="full", DEVICE_FAULT="1")
            run.wait_line("device: presented")
            window = x.window("Untitled")
            end = time.monotonic() + HANG
            while "_NET_WM_STATE_FULLSCREEN" not in window_state(x, window):
                check(time.monotonic() < end, f"{where}: never full screen: {window_state(x, window).strip()}")
                time.sleep(0.2)
            type_first(run, "device: faulting", lambda: x.xdotool("windowactivate" if manager else "windowfocus", "--sync",
                                                                    window, "type", "f"))
            box = x.window("Fatal error")
            state = window_state(x, window)
            check(window not in x.shown("Untitled"), f"{where}: the device window is still shown with the report")
            check("_NET_WM_STATE_FULLSCREEN" not in state, f"{where}: still full screen with the report: {state}")
            # OK: the one button, its middle 12 + 13 pixels above the box's bottom.
            bx, by, width, height = absolute_rect(x, box)
            x.xdotool("mousemove", str(bx + width // 2), str(by + height - 25), "click", "1")
            code = run.wait_exit(HANG)
            check(code == 1, f"{where}: exit code {code} after the report\n{run.text()}")


def wm_state(x, window):
    """The window's ICCCM state (WM_STATE) as xprop prints it: Normal, Iconic or Withdrawn."""
    return x.run("xprop", "-id", window, "WM_STATE")


def script_error(program, folder):
    """An error raised by ADVANCE iconifies the device window, in a window and in full screen
    under openbox, before the box "Script errors encountered" shows; its OK ends the run with
    exit code 1."""
    for mode in ("default", "full"):
        with X11Session(manager=True) as x:
            run = x.play(program, script("device.py"), folder, DEVICE_MODE=mode, DEVICE_RAISE="60")
            # The device may be iconified by its error before a slow poll sees it shown.
            window = x.window("Untitled", visible=False)
            run.wait_line("RuntimeError: advance failed at frame 60")
            focus = box_focus(x, run, lambda f: f != window and "Iconic" in wm_state(x, window))
            check(focus != window, f"{mode}: no box of the program has the focus ({focus}), the device window "
                                   f"{wm_state(x, window).strip()}\n{run.text()}")
            state = wm_state(x, window)
            check("Iconic" in state, f"{mode}: the device window is not iconified with the box: {state.strip()}")
            bx, by, width, height = absolute_rect(x, focus)
            x.xdotool("mousemove", str(bx + width // 2), str(by + height - 25), "click", "1")
            ended_cleanly(run, f"{mode}, OK of the script error box", 1)


def lost_server(program, folder):
    """The X server going away while a device presents frames (in ADVANCE and in the
    script's own loop) ends the run as a hang-up: code 129, the DESTROY handler run, and
    nothing printed by Xlib about the dead connection. The server is killed outright and
    ended by SIGTERM, with and without a window manager, on a processor kept busy by other
    processes; before, about one run in ten under load presented for good."""
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(4)]
    try:
        for manager in (False, True):
            for kill, loop in ((signal.SIGKILL, "advance"), (signal.SIGKILL, "own"), (signal.SIGTERM, "own"),
                               (signal.SIGKILL, "advance"), (signal.SIGKILL, "own"), (signal.SIGTERM, "advance")):
                how = f"{'openbox' if manager else 'no manager'}, {signal.Signals(kill).name}, {loop} loop"
                with X11Session(manager=manager) as x:
                    run = x.play(program, script("lost.py"), folder, LOST_LOOP=loop)
                    run.wait_line("lost: ready")
                    x.kill_server(kill)
                    # Measured at 0.1-0.7 s with four busy processes; the bound is for a hang.
                    ended_cleanly(run, how, 128 + signal.SIGHUP)
                    check("lost: DESTROY" in run.lines, f"{how}: no DESTROY\n{run.text()}")
                    check(not any(line.startswith("Xlib") for line in run.lines), f"{how}:\n{run.text()}")
    finally:
        for process in busy:
            process.kill()
            process.wait()


def connected(run):
    """Whether the running program holds a socket: a connection to the X server, which a
    program whose server was gone before it started has none of."""
    folder = f"/proc/{run.process.pid}/fd"
    links = []
    for fd in os.listdir(folder):
        try:
            links.append(os.readlink(os.path.join(folder, fd)))
        except OSError:
            pass  # closed meanwhile
    return any(link.startswith("socket:") for link in links)


# The steps of the program's start at which its X server goes away in lost_at_start: the
# program's connections in the order it opens them (0 the window system's, 1 the
# clipboard's, 2 the one the device's display modes are read on, 3 the device's own, which
# EGL draws through), each cut at the first request of that name.
START_STEPS = (
    (0, "setup", "the window system's connection is set up"),
    (0, "BIG-REQUESTS", "Xlib's own first requests on it"),
    (0, "InternAtom", "the window system starts on it"),
    (1, "setup", "the clipboard's connection is set up"),
    (1, "CreateWindow", "the clipboard's window"),
    (2, "setup", "the device's display modes: their connection is set up"),
    (2, "QueryExtension RANDR", "the display modes: RandR is looked for"),
    (2, "RANDR", "the display modes are read"),
    (0, "CreateWindow", "the device window is made"),
    (3, "setup", "the device's own connection is set up"),
    (3, "GetGeometry", "EGL makes the device's surface on the window"),
    (0, "MapWindow", "the device window is shown and waits to be mapped"),
    (3, "PutImage", "the first frame is presented"),
)


def lost_at_start(program, folder):
    """The X server going away at any step of the program's start ends the run as a
    hang-up: code 129, the DESTROY handler run once the script registered it, no fatal
    error, no Xlib complaint and no box left waiting on the dead display. Under the window
    manager the DESTROY handler asks a box, which a lost display never shows: it says its
    text on standard error and answers No at once. A program that found the server gone
    plays headless (the README's rule), holding no connection, and is ended by SIGTERM.
    The program reaches the server through a proxy that goes away as a killed server does
    at each step of START_STEPS, and before the program starts: each run is cut at its
    step however busy the machine is. Before, a server gone while RandR was set up for the
    display modes left the program waiting for good on Xlib's lock of that connection."""
    def steps(manager):
        where = "openbox" if manager else "no manager"
        for connection, request, what in ((None, None, "before the program starts"),) + START_STEPS:
            how = f"{where}, the server gone when {what} (connection {connection}, {request})"
            step = None if connection is None else (connection, request)
            with X11Session(manager=manager) as x, ServerProxy(x, die_at=step) as proxy:
                if step is None:
                    proxy.die()
                run = x.play(program, script("lost.py"), folder, DISPLAY=proxy.display, LOST_PANEL="0",
                             LOST_BOX=str(int(manager)))
                if step is not None:
                    check(proxy.wait_died(run), f"{how}: no such request; the program's requests:\n"
                                                f"{proxy.names()}\n{run.text()}")
                # Until the window system's connection is whole, the display does not open.
                if step in (None, (0, "setup")):
                    if run.wait_line_or_end("lost: ready") and run.process.poll() is None:
                        check(not connected(run), f"{how}: playing headless with a connection\n{run.text()}")
                        terminate(run)
                        ended_cleanly(run, f"{how}, headless", 128 + signal.SIGTERM)
                        continue
                ended_cleanly(run, how, 128 + signal.SIGHUP)
                check(("lost: registered" in run.lines) == ("lost: DESTROY" in run.lines),
                      f"{how}: the DESTROY handler and its registration differ\n{run.text()}")
                check(not any(line.startswith("Xlib") for line in run.lines), f"{how}:\n{run.text()}")
                if manager and "lost: DESTROY" in run.lines:
                    check("Question: Save the take?" in run.lines and "lost: answered False" in run.lines,
                          f"{how}: the box of the DESTROY handler\n{run.text()}")

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for done in [pool.submit(steps, manager) for manager in (False, True)]:
            done.result()


CASES = {f.__name__.replace("_", "-"): f for f in (form_width, keys, quit_signal, device, file_form, timeline_clip,
                                                    viewport_exit, gr_window, clipboard, edit_box, minimise,
                                                    pos_changed, wheel, drop_list, cjk, full_screen,
                                                    message_box, fault_full_screen, round_trip, placement,
                                                    scroll_box, lost_server, script_error, lost_at_start,
                                                    held_keys)}


def main(cases=None):
    """Runs the case named on the command line, of cases (by default this file's)."""
    cases = cases or CASES
    if len(sys.argv) != 3 or sys.argv[2] not in cases:
        raise SystemExit(f"usage: {os.path.basename(sys.argv[0])} PROGRAM {{{'|'.join(cases)}}}")
    missing = missing_tools()
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        raise SystemExit(0)
    program = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="corvane-x11-")
    try:
        cases[sys.argv[2]](program, folder)
    except Failure as failure:
        print(f"FAILED: {failure}\nthe files are kept in {folder}")
        raise SystemExit(1)
    shutil.rmtree(folder)
    print("passed")


if __name__ == "__main__":
    main()
