# A panel holding the device's window (addGrWindow), drawn each advance; "grwindow: ready"
# on standard error once it has presented. With GR_ERROR the advance raises a few frames on.
import os
import sys

import event
import gr
import panel

device = gr.Device()
device.setMetric(gr.METRIC_SIZE_X, 160)
device.setMetric(gr.METRIC_SIZE_Y, 120)
device.setMode(gr.MODE_WINDOWED)
p = panel.Panel("Render panel", 240, 200)
p.addGrWindow(device, "render", "")
frames = [0]


def advance(seconds):
    panel.advanceAll(False)
    device.clear(gr.CLEAR_COLOR, (1.0, 0.0, 0.0, 1.0))
    device.present()
    frames[0] += 1
    if frames[0] == 5:
        sys.stderr.write("grwindow: ready\n")
        sys.stderr.flush()
    if os.environ.get("GR_ERROR") and frames[0] == 8:
        raise RuntimeError("drawing failed")


event.register(event.ADVANCE, advance)
