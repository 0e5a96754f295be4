# Keys after the window manager's Alt shortcuts, and what the keys of a layout type.
# ALT_WINDOW "panel": a panel with an edit box, whose text is reported on standard error at
# each change; "device": a device window whose key and character events are reported. Text
# and characters are written escaped ("\xe9"), whatever the program's locale. Either way a
# second panel, "Other", to switch to and to close.
import os
import sys

import event
import gr
import panel


def report(text):
    sys.stderr.write(f"altkeys: {text}\n")
    sys.stderr.flush()


other = panel.Panel("Other", 200, 60)
if os.environ.get("ALT_WINDOW") == "device":
    device = gr.Device()
    frames = [0]

    def advance(seconds):
        panel.advanceAll(False)
        device.clear(gr.CLEAR_COLOR, (0.0, 0.5, 1.0, 1.0))
        device.present()
        frames[0] += 1
        if frames[0] == 5:
            report("ready")

    event.register(event.ADVANCE, advance)
    event.register(event.KEYDOWN, lambda key, mods: report(f"keydown {key} mods {mods}"))
    event.register(event.CHAR, lambda c: report("char " + c.encode("unicode_escape").decode()))
else:
    text = panel.Bind()
    p = panel.Panel("Alt edit", 300, 60)
    p.addEdit("e", "", 64, text, 0)
    p.place("e", 10, 10, 290, 30)
    report("ready")
    shown = ""
    while panel.advanceAll(True):
        if text.getString() != shown:
            shown = text.getString()
            report("text " + shown.encode("unicode_escape").decode())
