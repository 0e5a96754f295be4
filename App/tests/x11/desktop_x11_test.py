#!/usr/bin/env python3
# Keys and windows on a desktop under a window manager (openbox), as a person uses them: the
# manager's own shortcuts, message boxes, pop-ups near the screen's edge, titles.
#
#     python3 desktop_x11_test.py build/App/corvane CASE
#
# CASE is one of the names in CASES below; each is one ctest. The sessions and the helpers
# are those of panel_x11_test.py.
import concurrent.futures
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
from x11session import HANG, Failure, Keyboard, X11Session, check, load_layout  # noqa: E402
from panel_x11_test import (BLACK, BLACK_MOST, absolute_rect, box_focus, client_rect, each_manager, main,  # noqa: E402
                             script, type_first, wait_pixel, window_state)


def gone(x, title, what, timeout=HANG):
    """Waits until no window of that title is shown."""
    end = time.monotonic() + timeout
    while x.shown(title):
        check(time.monotonic() < end, f"{what}: the window {title!r} is still shown")
        time.sleep(0.1)


def leave_by_shortcut(x, shortcut, window, other):
    """The window manager's shortcut takes the keyboard away from the program's window and
    brings it back: Alt+Tab from window to other, or Alt+F4 closing other; then window is
    activated again (as by a click on its frame)."""
    if shortcut == "alt+Tab":
        x.xdotool("windowactivate", "--sync", window)
        x.xdotool("key", "alt+Tab")
        end = time.monotonic() + HANG
        while x.xdotool("getwindowfocus").strip() != other:
            check(time.monotonic() < end, "Alt+Tab did not switch to the other window")
            time.sleep(0.1)
    else:
        x.xdotool("windowactivate", "--sync", other)
        x.xdotool("key", "alt+F4")
        gone(x, "Other", "Alt+F4")
    x.xdotool("windowactivate", "--sync", window)


def alt_shortcuts(program, folder):
    """Alt of a shortcut the window manager keeps (Alt+Tab, Alt+F4 on another window of the
    program) is not held for the program once its window has the keyboard again: text typed
    into a panel's edit box arrives, and a device window takes Return as a plain key (no
    full screen) and "a" without modifiers, with its character."""
    for shortcut in ("alt+Tab", "alt+F4"):
        for kind in ("panel", "device"):
            what = f"{kind}, {shortcut}"
            with X11Session(manager=True) as x:
                run = x.play(program, script("altkeys.py"), folder, ALT_WINDOW=kind)
                run.wait_line("altkeys: ready")
                other = x.window("Other")
                x.xdotool("windowmove", "--sync", other, "0", "0")  # out of the way of the clicks
                if kind == "panel":
                    window = x.window("Alt edit")
                    # Clicks past the text's end, apart so as not to make a double click; the
                    # window is activated and its place read at each try (a loaded manager may
                    # still move it, or give the focus to the other window it maps after it).
                    def click_and_type():
                        x.xdotool("windowactivate", "--sync", window)
                        x0, y0, _, _ = client_rect(x, window)
                        x.xdotool("mousemove", str(x0 + 200), str(y0 + 20), "click", "1", "type", "a")

                    type_first(run, "altkeys: text a", click_and_type)
                    x0, y0, _, _ = client_rect(x, window)
                    x.xdotool("type", "bc")
                    run.wait_line("altkeys: text abc")
                    leave_by_shortcut(x, shortcut, window, other)
                    x.xdotool("mousemove", str(x0 + 250), str(y0 + 20), "click", "1")
                    type_first(run, "altkeys: text abcd", lambda: x.xdotool("type", "d"))
                    x.xdotool("type", "ef")
                    try:
                        run.wait_line("altkeys: text abcdef")
                    except Failure:
                        raise Failure(f"{what}: the text typed afterwards was lost\n{run.text()}")
                else:
                    window = x.window("Untitled")
                    leave_by_shortcut(x, shortcut, window, other)
                    run.lines.clear()
                    type_first(run, "altkeys: char a", lambda: x.xdotool("key", "Return", "a"))
                    for line in ("altkeys: keydown 20 mods 0", "altkeys: keydown 65 mods 0"):
                        check(line in run.lines, f"{what}: no {line!r}\n{run.text()}")
                    time.sleep(1.0)  # nothing to wait for: a fault shows as full screen coming
                    state = window_state(x, window)
                    check("_NET_WM_STATE_FULLSCREEN" not in state, f"{what}: Return made it full screen: {state}")
                run.stop()


def form_fit(program, folder):
    """A form fitting its window to a row wider than it starts (a curve) lays the row out on
    the size the window gets under the window manager: no unpainted band beside it, in 12
    runs, three at a time."""
    def runs(count):
        found = []
        with X11Session(manager=True) as x:
            for _ in range(count):
                run = x.play(program, script("formfit.py"), folder)
                run.wait_line("formfit: ready")
                window = x.window("Fit form")
                # A slow machine may take a while to paint; a band that stays is the fault.
                end = time.monotonic() + HANG
                while True:
                    x0, y0, width, height = absolute_rect(x, window)
                    black = x.screenshot().count((x0, y0, x0 + width, y0 + height), lambda p: p == BLACK)
                    if (width > 400 and black < BLACK_MOST) or time.monotonic() > end:
                        break
                    time.sleep(0.2)
                found.append((width, black))
                run.stop()
        return found

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        results = [result for part in pool.map(runs, [4] * 3) for result in part]
    check(all(width > 400 and black < BLACK_MOST for width, black in results),
          f"(window width, black pixels) of the runs: {results}")


def focus_back_on(x, box, what, timeout=HANG):
    """Waits until the box has the focus again."""
    end = time.monotonic() + timeout
    while x.xdotool("getwindowfocus").strip() != box:
        check(time.monotonic() < end, f"{what}: the box did not take the focus back")
        time.sleep(0.1)


def ask_from_panel(x, run):
    """The Yes/No box a key in the panel "Box panel" opens: the owner's id and the box's."""
    owner = x.window("Box panel")
    x0, y0, x1, y1 = client_rect(x, owner)
    type_first(run, "msgbox: asking", lambda: x.xdotool("mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2),
                                                        "click", "1", "key", "a"))
    return owner, x.window("Question")


def message_box_keys(program, folder):
    """A message box takes its keys after its owner was activated (Alt+Tab to it), which
    gives the box the focus back: Tab moves from Yes to No and Space answers No; and Escape
    answers the OK box of a script error (the program then ends with the script's error)."""
    with X11Session(manager=True) as x:
        run = x.play(program, script("msgbox.py"), folder, BOX_FROM="panel")
        run.wait_line("msgbox: ready")
        owner, box = ask_from_panel(x, run)
        focus_back_on(x, box, "shown")
        x.xdotool("key", "alt+Tab")
        time.sleep(0.5)  # the manager's switch, then the box's answer to it
        focus_back_on(x, box, "Alt+Tab")
        x.xdotool("windowactivate", owner)
        time.sleep(0.5)
        focus_back_on(x, box, "the owner activated")
        x.xdotool("key", "Tab", "space")
        try:
            run.wait_line("msgbox: False")
        except Failure:
            raise Failure(f"Tab, Space did not answer No\n{run.text()}")
    with X11Session(manager=True) as x:
        run = x.play(program, script("msgbox.py"), folder, BOX_FROM="draw")
        run.wait_line("RuntimeError: drawing failed")
        # The box (it has no title) takes the focus once it is shown; the device window is
        # iconified with it, and the window manager may focus one of its own for a moment.
        focus = box_focus(x, run, lambda f: f not in x.shown("Untitled"))
        check(focus not in x.shown("Untitled"), "the script error box did not take the focus")
        x.xdotool("key", "Escape")
        code = run.wait_exit(HANG)
        check(code == 1, f"exit code {code} after Escape on the script error box\n{run.text()}")


def modal_owner(program, folder):
    """While a Yes/No box is up, its owner takes no close request: the window manager's close
    of the owner (wmctrl -c) leaves the box and the owner as they are, the box waits for
    its answer (Y: Yes) and the owner's callback goes on with the owner there."""
    with X11Session(manager=True) as x:
        run = x.play(program, script("msgbox.py"), folder, BOX_FROM="panel")
        run.wait_line("msgbox: ready")
        owner, box = ask_from_panel(x, run)
        for _ in range(2):
            x.run("wmctrl", "-i", "-c", owner)
        time.sleep(1.0)  # nothing to wait for: a fault shows as the box or the owner going
        check(x.shown("Question") == [box] and owner in x.shown("Box panel"),
              f"the close of the owner took windows away\n{run.text()}")
        check(not any(line.startswith("msgbox: False") for line in run.lines), f"the box answered\n{run.text()}")
        focus_back_on(x, box, "the owner's close")
        x.xdotool("key", "y")
        run.wait_line("msgbox: True")
        run.wait_line("msgbox: owner kept")
        gone(x, "Question", "the box answered")


def box_over_full_screen(program, folder):
    """A message box opened from a full-screen device window's character event is transient
    for it and stays above it: when the device window gets the keyboard (Alt+Tab under
    openbox, a focus set on it without a manager) the box takes it back and is still seen;
    Escape then answers it."""
    for where, x, run in each_manager(program, folder, "msgbox.py", "msgbox: ready", BOX_FROM="device",
                                      BOX_FULL="1"):
        device = x.window("Untitled")
        type_first(run, "msgbox: asking", lambda: x.xdotool("key", "a"))
        box = x.window("Question")
        focus_back_on(x, box, f"{where}, shown")
        transient = x.run("xprop", "-id", box, "WM_TRANSIENT_FOR")
        check(transient.split()[-1:] == [hex(int(device))], f"{where}: {transient.strip()}, not {hex(int(device))}")
        if where == "openbox":
            x.xdotool("key", "alt+Tab")
        else:
            x.xdotool("windowfocus", device)
        time.sleep(0.5)  # the device's activation, then the box's answer to it
        focus_back_on(x, box, f"{where}, the device activated")
        bx, by, width, height = absolute_rect(x, box)
        centre = (bx + width // 2, by + height // 2)
        image = wait_pixel(x, centre, lambda p: p == (236, 236, 236))
        check(image.pixel(*centre) == (236, 236, 236), f"{where}: the box's middle is {image.pixel(*centre)}")
        x.xdotool("key", "Escape")
        run.wait_line("msgbox: False")
        run.stop()


def drop_list_above(program, folder):
    """A drop list near the bottom of the screen opens its list above its field, right on
    the field's top, with and without a window manager."""
    for where, x, run in each_manager(program, folder, "droplist.py", "droplist: ready"):
        window = x.window("Drop list")
        # The field (client 10 - 30) 20 pixels above the screen's bottom; the ten rows of
        # the list (124 pixels) do not fit under it.
        x0, y0, _, _ = client_rect(x, window)
        wx, wy, _, _ = x.geometry(window)
        x.xdotool("windowmove", "--sync", window, str(wx), str(480 - 50 - (y0 - wy)))
        end = time.monotonic() + HANG
        while client_rect(x, window)[1] != 430:
            check(time.monotonic() < end, f"{where}: the window is at {x.geometry(window)}")
            time.sleep(0.1)
        x0, y0, _, _ = client_rect(x, window)
        field = y0 + 10
        time.sleep(0.5)  # the move's repaint; a fault shows as no change at all
        before = x.screenshot()
        x.xdotool("mousemove", str(x0 + 100), str(y0 + 20), "click", "1")
        inside = (x0 + 100, field - 60)
        image = wait_pixel(x, inside, lambda p: p != before.pixel(*inside))
        check(image.pixel(*inside) != before.pixel(*inside), f"{where}: no list above the field")
        edge = [image.pixel(x0 + 100, field - dy) != before.pixel(x0 + 100, field - dy) for dy in range(1, 6)]
        check(all(edge), f"{where}: the list does not end on the field's top (rows above it: {edge})")
        check(image.pixel(x0 + 100, field - 130) == before.pixel(x0 + 100, field - 130),
              f"{where}: the list reaches further up than its 124 pixels")
        run.stop()


# Keys pressed by their key codes beside the keysyms of LAYOUT_TYPING's rows: a chord of
# held keys (Keyboard's key codes) with the key that has the keysym named without modifiers;
# a key by its code; the server's Num Lock set, or its layout group, as another program
# would set it.
def chord(held, name):
    return ("chord", held, name)


def code(keycode):
    return ("code", keycode)


CTRL_ALT = (Keyboard.LEFT_CONTROL, Keyboard.LEFT_ALT)
RIGHT_CTRL = (Keyboard.RIGHT_CONTROL,)
KP_1, KP_4, KP_5, KP_6, KP_7, KP_DECIMAL = 87, 83, 84, 85, 79, 91
NUM_LOCK_ON, NUM_LOCK_OFF = ("numlock", True), ("numlock", False)
FIRST_GROUP, SECOND_GROUP = ("group", 0), ("group", 1)

# What keys type on layouts a person uses, each typed by the keysyms the layout puts on its
# keys (Keyboard finds them, with Shift and the right Alt key for their levels): the text
# they type, as the system's own keyboard tables have it (xkeyboard-config's symbols files
# name the keysyms each row's keys have). A fourth field keeps a row to one case ("panel",
# "device"); a panel's text may be a function of the text typed before (keys that move the
# caret).
LAYOUT_TYPING = (
    ("de", ("at",), "@"),  # AltGr+q
    ("de", ("EuroSign",), "\u20ac"),  # AltGr+e
    ("de", ("bracketleft",), "["),  # AltGr+8
    ("de", ("dead_acute", "e"), "\u00e9"),
    ("de", ("dead_circumflex", "o"), "\u00f4"),
    ("de", ("dead_grave", "space"), "`"),
    ("de", ("dead_acute", "q"), "\u00b4q"),  # no combination: both
    ("fr", ("dead_circumflex", "e"), "\u00ea"),
    ("fr", ("dead_diaeresis", "i"), "\u00ef"),
    ("fr", ("EuroSign",), "\u20ac"),
    ("fr", ("at",), "@"),  # AltGr+0
    ("ru", ("Cyrillic_a", "Cyrillic_be", "Cyrillic_ve"), "\u0430\u0431\u0432"),
    ("gr", ("Greek_alpha", "Greek_beta"), "\u03b1\u03b2"),
    ("gr", ("dead_acute", "Greek_alpha"), "\u03ac"),
    ("us+compose:menu", ("Multi_key", "o", "c"), "\u00a9"),  # the Compose key on the menu key
    ("us+compose:menu", ("Multi_key", "e", "equal"), "\u20ac"),
    # Letters whose numbers are those of the clipboard commands among 8-bit characters
    # (Ctrl+C, Ctrl+X, Ctrl+V): AltGr+a, Shift+AltGr+a.
    ("lv", ("amacron", "Amacron"), "\u0101\u0100"),
    ("ro", ("Abreve", "abreve"), "\u0102\u0103"),
    # The server's Num Lock, set while the program ran (no key of its own reached it): the
    # keypad types digits (de: its decimal key a comma); pressed by the program's window
    # as well, it goes off, and the keypad's keys are Home and End again.
    ("de", (NUM_LOCK_ON, code(KP_1), code(KP_7), code(KP_1), code(KP_7), code(KP_DECIMAL), code(KP_5)), "1717,5",
     "panel"),
    ("de", (code(Keyboard.NUM_LOCK), code(KP_7), "x", code(KP_1), "y"), lambda typed: "x" + typed + "y", "panel"),
    ("de", (NUM_LOCK_ON, code(KP_4), "z", code(KP_6), NUM_LOCK_OFF), "4z6"),
    # AltGr in the second group of two layouts, where right Alt of the first is Alt_R.
    ("us,de", (SECOND_GROUP, "at", "twosuperior", FIRST_GROUP), "@\u00b2"),
    ("us,pl", (SECOND_GROUP, "aogonek", "zabovedot", FIRST_GROUP), "\u0105\u017c"),
    # A level's shift on right Control: the fifth level (ca(multix): a gives ae, e oe) and
    # the third (lv3:switch: q @, e EuroSign); that key is no Control of a shortcut.
    ("ca(multix)", ("a", chord(RIGHT_CTRL, "a"), chord(RIGHT_CTRL, "e"), "z"), "a\u00e6\u0153z"),
    ("de+lv3:switch", (chord(RIGHT_CTRL, "q"), chord(RIGHT_CTRL, "e")), "@\u20ac"),
    # Chords of the Control and Alt keys themselves are commands: they type nothing.
    ("us", (chord(CTRL_ALT, "q"), chord(CTRL_ALT, "s"), chord(CTRL_ALT, "2"), chord(CTRL_ALT, "slash"), "z"), "z"),
    ("ru", (chord(CTRL_ALT, "Cyrillic_shorti"), chord(CTRL_ALT, "Cyrillic_yeru"), chord(CTRL_ALT, "2"),
            chord(CTRL_ALT, "period"), "Cyrillic_a"), "\u0430"),
)


def escaped(text):
    return text.encode("unicode_escape").decode()


def each_layout(where):
    """The layouts of LAYOUT_TYPING in turn, with their rows for where ("panel", "device")."""
    layouts = []
    for layout, *_ in LAYOUT_TYPING:
        if layout not in layouts:
            layouts.append(layout)
    for layout in layouts:
        yield layout, [(keys, text) for name, keys, text, *only in LAYOUT_TYPING
                       if name == layout and only in ([], [where])]


def key_names(keys):
    return " ".join(key if isinstance(key, str) else repr(key) for key in keys)


def type_row(run, keyboard, keys, done, untouched, what):
    """Types a row's keys and waits until done(lines). On a loaded machine a row's keys were
    once lost whole right after a layout was loaded: a row that typed nothing at all is
    typed once more; one that typed something else fails as it stands."""
    for key in keys:
        keyboard.type(key)
    try:
        run.wait_for(done, what)
        return
    except Failure:
        if not untouched(run.lines):
            raise
    for key in keys:
        keyboard.type(key)
    run.wait_for(done, what)


def layouts_panel(program, folder):
    """Every row of LAYOUT_TYPING types its text into a panel's edit box, with and without a
    window manager: AltGr's characters, letters beyond Latin-1, dead keys composed."""
    for manager in (False, True):
        where = "openbox" if manager else "no manager"
        with X11Session(manager=manager) as x:
            run = x.play(program, script("altkeys.py"), folder)
            run.wait_line("altkeys: ready")
            window = x.window("Alt edit")
            if manager:
                x.xdotool("windowactivate", "--sync", window)

            def click_and_type():
                x0, y0, _, _ = client_rect(x, window)
                x.xdotool("mousemove", str(x0 + 200), str(y0 + 20), "click", "1", "type", "a")

            type_first(run, "altkeys: text a", click_and_type)
            typed = "a"
            for layout, rows in each_layout("panel"):
                load_layout(x, layout)
                with Keyboard(x) as keyboard:
                    for keys, text in rows:
                        texts = lambda lines: [line for line in lines if line.startswith("altkeys: text ")]
                        before = texts(run.lines)[-1:]
                        typed = text(typed) if callable(text) else typed + text
                        wanted = "altkeys: text " + escaped(typed)
                        type_row(run, keyboard, keys, lambda lines: texts(lines)[-1:] == [wanted],
                                 lambda lines: texts(lines)[-1:] == before,
                                 f"{where}, {layout} {key_names(keys)}: no {wanted!r}")
            run.stop()


def layouts_device(program, folder):
    """Every row of LAYOUT_TYPING gives the device window its characters, exactly those (a
    dead key none of its own), with and without a window manager; AltGr comes as Control
    with Alt (AltGr+q: key 81 with modifiers 3), and AltGr+Return is no Alt+Return: the
    window stays a window."""
    for manager in (False, True):
        where = "openbox" if manager else "no manager"
        with X11Session(manager=manager) as x:
            run = x.play(program, script("altkeys.py"), folder, ALT_WINDOW="device")
            run.wait_line("altkeys: ready")
            window = x.window("Untitled")
            if manager:
                x.xdotool("windowactivate", "--sync", window)
            type_first(run, "altkeys: char a", lambda: x.xdotool("key", "a"))
            for layout, rows in each_layout("device"):
                load_layout(x, layout)
                with Keyboard(x) as keyboard:
                    for keys, text in rows:
                        run.lines.clear()
                        wanted = ["altkeys: char " + escaped(c) for c in text]
                        chars = lambda lines: [line for line in lines if line.startswith("altkeys: char ")]
                        what = f"{where}, {layout} {key_names(keys)}: {wanted}"
                        type_row(run, keyboard, keys, lambda lines: len(chars(lines)) >= len(wanted),
                                 lambda lines: not chars(lines), what)
                        check(chars(run.lines)[:len(wanted)] == wanted, f"{what}, not\n{run.text()}")
                    if layout == "de":
                        # The modifiers are those held when the program reads the key: AltGr
                        # is held until then.
                        for key, code, char in (("q", 81, "@"), ("Return", 20, None)):
                            run.lines.clear()
                            keyboard.send(Keyboard.RIGHT_ALT, True)
                            keyboard.chord([], keyboard.find(key)[0])
                            try:
                                run.wait_line(f"altkeys: keydown {code} mods 3")
                                if char:
                                    run.wait_line(f"altkeys: char {char}")
                            finally:
                                keyboard.send(Keyboard.RIGHT_ALT, False)
                        time.sleep(1.0)  # nothing to wait for: a fault shows as full screen coming
                        state = window_state(x, window)
                        check("_NET_WM_STATE_FULLSCREEN" not in state, f"{where}: AltGr+Return: {state}")
            run.stop()


# Access keys of a pop-up menu's items typed on the layouts that have them: the keysym
# typed and the item it chooses (the item's text in menukeys.py).
MENU_KEYS = (
    ("us", "s", 1),  # &Save
    ("us", "S", 1),
    ("de", "odiaeresis", 2),  # &Öffnen
    ("de", "Odiaeresis", 2),
    ("ru", "Cyrillic_ya", 3),  # &Яблоко
)


def menu_keys(program, folder):
    """A pop-up menu's item is chosen by its access key typed in either case, on the layout
    of its script, with and without a window manager. The menu shows again after each
    answer; a key typed before it has the keyboard is typed once more."""
    for where, x, run in each_manager(program, folder, "menukeys.py", "menukeys: ready"):
        for layout, key, item in MENU_KEYS:
            load_layout(x, layout)
            with Keyboard(x) as keyboard:
                run.lines.clear()
                type_first(run, "menukeys: chose", lambda: keyboard.type(key))
                chose = [line for line in run.lines if line.startswith("menukeys: chose")]
                check(chose[:1] == [f"menukeys: chose {item}"], f"{where}, {layout} {key}: {chose}\n{run.text()}")
        run.stop()


def title(program, folder):
    """A title beyond Latin-1 keeps every character in WM_NAME's compound text, as in
    _NET_WM_NAME, under a window manager: a panel's, and a device window's with a character
    past the first plane."""
    for kind, wanted in (("panel", "Gr\u00f6\u00dfe \u2014 \u6d4b\u8bd5"),
                         ("device", "Ger\u00e4t \u2014 \u8bbe\u5907 \U0001f680")):
        with X11Session(manager=True) as x:
            run = x.play(program, script("title.py"), folder, **({"TITLE_DEVICE": "1"} if kind == "device" else {}))
            run.wait_line("title: ready")
            window = x.window("Ger.*" if kind == "device" else "Gr.*")
            names = subprocess.run(["xprop", "-id", window, "_NET_WM_NAME", "WM_NAME", "WM_ICON_NAME"],
                                   env={**x.environment(), "LC_ALL": "C.UTF-8"}, capture_output=True, text=True,
                                   timeout=30).stdout
            for line in (f'_NET_WM_NAME(UTF8_STRING) = "{wanted}"', f'WM_NAME(COMPOUND_TEXT) = "{wanted}"',
                         f'WM_ICON_NAME(COMPOUND_TEXT) = "{wanted}"'):
                check(line in names, f"{kind}: no {line!r} in\n{names}")


CASES = {f.__name__.replace("_", "-"): f for f in (alt_shortcuts, form_fit, message_box_keys, drop_list_above, title,
                                                   layouts_panel, layouts_device, modal_owner,
                                                   box_over_full_screen, menu_keys)}


if __name__ == "__main__":
    main(CASES)
