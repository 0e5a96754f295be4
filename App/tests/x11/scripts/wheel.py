# Two panels side by side, each a list of 60 items filling it.
import sys

import panel

items = [f"item {i}" for i in range(60)]
panels = []
for title, x in (("Left list", 20), ("Right list", 330)):
    p = panel.Panel(title, 200, 200)
    p.addList("l", "", items, panel.Bind(0))
    p.place("l", 0, 0, 200, 200)
    p.setPlacement(x, 40, 200, 200, False)
    panels.append(p)
sys.stderr.write("wheel: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
