# Edits and lists holding Chinese and Japanese text, two characters each.
import sys

import panel

p = panel.Panel("CJK", 300, 200)
for i, text in enumerate(("\u6f22\u5b57", "\u3042\u3044")):
    p.addEdit(f"edit{i}", "", 20, panel.Bind(text), 0)
    p.place(f"edit{i}", 10, 10 + 30 * i, 150, 30 + 30 * i)
    p.addList(f"list{i}", "", [text], panel.Bind(0))
    p.place(f"list{i}", 10, 80 + 50 * i, 150, 120 + 50 * i)
sys.stderr.write("cjk: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
