# A timeline beside an empty strip of the panel, then the panel loop.
import sys

import panel

p = panel.Panel("Timeline", 300, 120)
t = panel.Timeline(p, "tl", "")
p.place("tl", 100, 10, 290, 110)
sys.stderr.write("timeline: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
