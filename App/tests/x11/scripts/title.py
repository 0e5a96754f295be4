# A panel whose title needs more than Latin-1, a dash among it, and with TITLE_DEVICE a
# device window whose title holds a character past the first plane.
import os
import sys

import event
import gr
import panel

if os.environ.get("TITLE_DEVICE"):
    device = gr.Device()
    device.setTitle("Ger\u00e4t \u2014 \u8bbe\u5907 \U0001f680")
    frames = [0]

    def advance(seconds):
        device.clear(gr.CLEAR_COLOR, (0.0, 0.5, 1.0, 1.0))
        device.present()
        frames[0] += 1
        if frames[0] == 3:
            sys.stderr.write("title: ready\n")
            sys.stderr.flush()

    event.register(event.ADVANCE, advance)
else:
    p = panel.Panel("Gr\u00f6\u00dfe \u2014 \u6d4b\u8bd5", 200, 60)
    sys.stderr.write("title: ready\n")
    sys.stderr.flush()
    while panel.advanceAll(True):
        pass
