# An edit box filling its panel: each change of its text is reported on standard error.
import sys

import panel

b = panel.Bind()
p = panel.Panel("Keys", 300, 60)
p.addEdit("e", "", 60, b, 0)
p.place("e", 10, 10, 290, 30)
sys.stderr.write("keys: ready\n")
sys.stderr.flush()
text = ""
while panel.advanceAll(True):
    if b.getString() != text:
        text = b.getString()
        sys.stderr.write(f"keys: {text.encode('unicode_escape').decode()}\n")
        sys.stderr.flush()
