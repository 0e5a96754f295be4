# A device of 320 x 240 presenting frames, in the event system's ADVANCE or, when
# LOST_LOOP is "own", in the script's own loop, under a panel unless LOST_PANEL is "0".
# The DESTROY handler is registered first ("registered") and reported on standard error;
# with LOST_BOX set to "1" it asks a Yes/No box first and reports the answer.
import os
import sys

import event
import gr
import panel


def report(text):
    sys.stderr.write(f"lost: {text}\n")
    sys.stderr.flush()


def destroyed(*args):
    if os.environ.get("LOST_BOX") == "1":
        report(f"answered {panel.messageBox('Save the take?', 'Question', True)}")
    report("DESTROY")


event.register(event.DESTROY, destroyed)
report("registered")
if os.environ.get("LOST_PANEL") != "0":
    p = panel.Panel("Lost", 200, 100)
device = gr.Device()
device.setMetric(gr.METRIC_SIZE_X, 320)
device.setMetric(gr.METRIC_SIZE_Y, 240)
frames = [0]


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
