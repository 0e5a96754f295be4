# Two panels of the same size, the first with a title outside Latin-1.
import sys

import panel

first = panel.Panel("R\u00e9 \u6f22\u5b57", 316, 248)
second = panel.Panel("Second", 316, 248)
sys.stderr.write("placement: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
