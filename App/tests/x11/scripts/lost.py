# A panel and a device presenting frames, in the event system's ADVANCE or, when
# LOST_LOOP is "own", in the script's own loop; the DESTROY handler is reported on
# standard error.
import os
import sys

import event
import gr
import panel


def report(text):
    sys.stderr.write(f"lost: {text}\n")
    sys.stderr.flush()


p = panel.Panel("Lost", 200, 100)
device = gr.Device()
frames = [0]
event.register(event.DESTROY, lambda: report("DESTROY"))


def frame(*args):
    device.clear(gr.CLEAR_COLOR, (0.0, 0.5, 1.0, 1.0))
    device.present()
    frames[0] += 1
    if frames[0] == 5:
        report("ready")


if os.environ.get("LOST_LOOP") == "own":
    while True:
        frame()
else:
    event.register(event.ADVANCE, frame)
