# A panel whose window events are reported on standard error as "events: <number>".
import sys

import panel


def report(user, event, value):
    sys.stderr.write(f"events: {event}\n")
    sys.stderr.flush()


p = panel.Panel("Events", 200, 100, report)
sys.stderr.write("events: ready\n")
sys.stderr.flush()
while panel.advanceAll(True):
    pass
