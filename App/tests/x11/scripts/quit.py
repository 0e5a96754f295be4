# A script waiting in its panel loop; the end of the loop and the DESTROY handler are
# reported on standard error.
import sys

import event
import panel


def report(text):
    sys.stderr.write(f"quit: {text}\n")
    sys.stderr.flush()


def destroy(*args):
    report("DESTROY")


event.register(event.DESTROY, destroy)
p = panel.Panel("Quit", 200, 100)
report("ready")
while panel.advanceAll(True):
    pass
report("loop ended")
