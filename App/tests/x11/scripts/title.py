# A panel whose title needs more than Latin-1, a dash among it.
import sys

import panel

p = panel.Panel("Gr\u00f6\u00dfe \u2014 \u6d4b\u8bd5", 200, 60)
sys.stderr.write("title: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
