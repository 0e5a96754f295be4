from core import *
# The boot script of a standalone demo: it opens the demo's package and runs the main
# script stored in it. Make the demo after build_package.py has written the package:
#
#     cat build/App/corvane-standalone examples/package/boot.py > demo && chmod +x demo && ./demo
import os
import tempfile

import package

package_path = os.path.join(tempfile.gettempdir(), "corvane-demo.pkg")
if not package.open(package_path):
    raise SystemExit(f"no package at {package_path}: run examples/package/build_package.py first")
package.runScript("main.py")
# runScript prints an error of the script it runs and goes on: main.py marks that it ran
# to its end, and anything short of that ends the program here with a script error's
# exit code, 1, instead of leaving a headless run waiting for events that never come.
if not globals().get("DEMO_STARTED"):
    raise SystemExit("main.py stopped with an error")
