# A one-line edit over a multi-line edit box, holding "line text" and "multi text"; each
# change of the box is reported with its text.
import sys

import panel

line, multi = panel.Bind(), panel.Bind()
line.setString("line text")
multi.setString("multi text")
p = panel.Panel("Clipboard", 300, 150)
p.addEdit("line", "", 60, line, 0)
p.place("line", 10, 10, 290, 30)
p.addEdit("multi", "", 200, multi, panel.EDIT_MULTILINE)
p.place("multi", 10, 50, 290, 130)


def changed(user, name, final):
    sys.stderr.write("clipboard: multi " + multi.getString().encode("unicode_escape").decode() + "\n")
    sys.stderr.flush()


p.setCallback("multi", changed, None)
sys.stderr.write("clipboard: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
