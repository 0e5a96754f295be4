# A label over a scroll view whose content, a multi-line edit box and a button far below
# it, is taller than the view.
import sys

import panel

text = panel.Bind()
text.setString("scrolled\r\nbox")
p = panel.Panel("Scroll box", 300, 260)
p.addLabel("above", "", "Above the view")
p.place("above", 10, 10, 290, 30)
p.addScrollView("view", "")
p.place("view", 10, 40, 290, 260)
p.addEdit("box", "view", 200, text, panel.EDIT_MULTILINE)
p.place("box", 0, 10, 250, 110)
p.addButton("low", "view", "Far below")
p.place("low", 0, 600, 100, 620)
sys.stderr.write("scrollbox: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
