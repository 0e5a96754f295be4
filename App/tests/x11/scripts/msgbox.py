# Message boxes opened from inside the program's callbacks, as BOX_FROM says: "panel" asks
# Yes or No from a panel's key callback, "device" from a device window's character event,
# "draw" raises inside a viewport's draw callback (the script error box); with BOX_FULL the
# device is full screen. Answers are
# reported on standard error as "msgbox: True" or "msgbox: False".
import os
import sys

import event
import gr
import panel
import viewport

where = os.environ.get("BOX_FROM", "panel")


def report(text):
    sys.stderr.write(f"msgbox: {text}\n")
    sys.stderr.flush()


def ask(owner=None):
    report("asking")
    report(panel.messageBox("Go on?", "Question", True, owner))


if where == "panel":
    def keys(user, kind, value):
        if kind == panel.EVENT_KEYDOWN:
            ask(p)
            p.setTitle("Box panel")  # the owner is still there after the answer
            report("owner kept")

    p = panel.Panel("Box panel", 200, 100, keys)
    report("ready")
    while panel.advanceAll(True):
        pass
else:
    device = gr.Device()
    if os.environ.get("BOX_FULL"):
        device.setMode(gr.MODE_FULL_SCREEN)
    view = viewport.Viewport(None, device)
    frames = [0]

    def draw(position, target):
        device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, (0.2, 0.3, 0.4, 1))
        if where == "draw" and frames[0] == 5:
            raise RuntimeError("drawing failed")

    def advance(seconds):
        frames[0] += 1
        view.render(seconds, draw)
        device.present()
        if frames[0] == 4:
            report("ready")

    def char(c):
        ask()

    event.register(event.ADVANCE, advance)
    event.register(event.CHAR, char)
