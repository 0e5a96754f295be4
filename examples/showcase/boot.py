from core import *
# Plays the showcase from "showcase.pkg" (made by pack.py) in the current folder:
#
#     build/App/corvane examples/showcase/boot.py
import package

if not package.open("showcase.pkg"):
    raise SystemExit("no showcase.pkg here: run pack.py first")
package.runScript("main.py")
# runScript prints an error of the script it runs and goes on: the showcase marks that it
# ran to its end, and anything short of that fails here, through the script error report.
assert globals().get("SHOWCASE_STARTED"), "main.py stopped with an error"
