# A form of one file name row, then the panel loop.
import sys

import panel

b = panel.Bind()
f = panel.Form("File form")
f.filename("File", b)
sys.stderr.write("file: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
