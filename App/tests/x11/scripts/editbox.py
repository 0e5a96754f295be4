# A one-line edit over a roll-out that holds a multi-line edit box, whose text is reported
# (escaped) at each change.
import sys

import panel

line, multi = panel.Bind(), panel.Bind()
p = panel.Panel("Edit box", 300, 200)
p.addEdit("line", "", 60, line, 0)
p.place("line", 10, 10, 290, 30)
p.addRollOut("roll", "", "Roll-out")
p.place("roll", 10, 40, 290, 190)
p.addEdit("multi", "roll", 200, multi, panel.EDIT_MULTILINE)
p.place("multi", 10, 10, 250, 100)
sys.stderr.write("editbox: ready\n")
sys.stderr.flush()
shown = ""
while panel.advanceAll(True):
    if multi.getString() != shown:
        shown = multi.getString()
        sys.stderr.write("editbox: multi " + shown.encode("unicode_escape").decode() + "\n")
        sys.stderr.flush()
