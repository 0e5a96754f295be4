from core import *
# Packs the showcase's script into "showcase.pkg" in the current folder:
#
#     build/App/corvane examples/showcase/pack.py
#
# boot.py then plays the showcase from that package.
import os
import shutil

import package

here = os.path.dirname(os.path.abspath(__file__))
if os.path.abspath(os.getcwd()) != here:  # the package takes the script from the current folder
    shutil.copy(os.path.join(here, "main.py"), "main.py")
if not package.create("showcase.pkg"):
    raise SystemExit("could not create showcase.pkg")
if not package.addFile("main.py") or not package.close():
    raise SystemExit("could not write showcase.pkg")
print("showcase.pkg written")
raise SystemExit
