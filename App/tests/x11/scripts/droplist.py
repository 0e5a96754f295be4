# A drop list of ten items at the top of a tall panel, room for its list below it.
import sys

import panel

p = panel.Panel("Drop list", 200, 240)
p.addDropList("d", "", [f"item {i}" for i in range(10)], panel.Bind(0))
p.place("d", 10, 10, 190, 30)
sys.stderr.write("droplist: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
