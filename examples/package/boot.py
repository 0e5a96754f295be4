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
