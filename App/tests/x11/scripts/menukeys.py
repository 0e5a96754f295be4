# A pop-up menu whose items have access keys in three scripts, shown over a panel again
# after each answer; each answer is reported ("menukeys: chose ID", -1 when dismissed).
import sys

import panel


def report(text):
    sys.stderr.write(f"menukeys: {text}\n")
    sys.stderr.flush()


p = panel.Panel("Menu keys", 240, 120)
menu = panel.Menu()
for item, text in enumerate(("&Save", "&\u00d6ffnen", "&\u042f\u0431\u043b\u043e\u043a\u043e", "Quit")):
    menu.addItem(0, text, item + 1)
for _ in range(10):
    panel.advanceAll(False)
report("ready")
while panel.advanceAll(False):
    report(f"chose {p.menuPopup('', menu, 20, 20)}")
