from core import *
# Plays the showcase from "showcase.pkg" (made by pack.py) in the current folder:
#
#     build/App/corvane examples/showcase/boot.py
import package

if not package.open("showcase.pkg"):
    raise SystemExit("no showcase.pkg here: run pack.py first")
package.runScript("main.py")
