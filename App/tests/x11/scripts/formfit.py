# A form of one curve row: its window grows to fit the row, wider than the form starts.
import sys
import time

import panel

f = panel.Form("Fit form")
f.pushColumnLayout()
curve = panel.Bind()
curve.setCurve([(0.1, 0.2), (0.5, 0.9), (0.8, 0.4)])
f.curve("Curve", curve)
f.pop()
sys.stderr.write("formfit: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    time.sleep(0.002)
