# A device clearing to one colour each advance, in full screen when DEVICE_MODE says
# "full" and else in the mode it starts with; typed characters, key-down events and the
# script's end are reported on standard error. With DEVICE_FAULT set, the character f makes the script fault; with DEVICE_RAISE
# set to a number, ADVANCE raises at that frame.
import os
import sys

import event
import gr

device = gr.Device()
if os.environ.get("DEVICE_MODE") == "full":
    device.setMode(gr.MODE_FULL_SCREEN)
frames = [0]


def report(text):
    sys.stderr.write(f"device: {text}\n")
    sys.stderr.flush()


def advance(*args):
    device.clear(gr.CLEAR_COLOR, (0.0, 0.5, 1.0, 1.0))
    device.present()
    frames[0] += 1
    if frames[0] == 5:
        report("presented")
    if str(frames[0]) == os.environ.get("DEVICE_RAISE"):
        raise RuntimeError(f"advance failed at frame {frames[0]}")


def char(c):
    report("char " + c.encode("unicode_escape").decode())
    if c == "f" and os.environ.get("DEVICE_FAULT"):
        import ctypes
        report("faulting")
        ctypes.string_at(0)  # a fault inside the step


event.register(event.ADVANCE, advance)
event.register(event.CHAR, char)
event.register(event.KEYDOWN, lambda key, mods: report(f"keydown {key}"))
event.register(event.DESTROY, lambda: report(f"destroyed at frame {frames[0]}"))
