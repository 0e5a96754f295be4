# Builds a package from the folder demo/ beside this script and runs the demo's main
# script from it:
#
#     build/App/corvane examples/package/build_package.py
#
# The package is written to the temporary folder, where boot.py (appended to a copy of
# the executable) finds it again.
import os
import tempfile

import package

package_path = os.path.join(tempfile.gettempdir(), "corvane-demo.pkg")
if not package.create(package_path):
    raise SystemExit(f"could not create {package_path}")
added = all([package.addFile(os.path.join("demo", name)) for name in sorted(os.listdir("demo"))])
# The package replaces an older one only when it was written whole.
if not package.close() or not added:
    raise SystemExit(f"could not write {package_path}")

# From here on every file is read from the package, not from the folder.
package.open(package_path)
package.runScript("main.py")
