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
for name in sorted(os.listdir("demo")):
    package.addFile(os.path.join("demo", name))
package.close()

# From here on every file is read from the package, not from the folder.
package.open(package_path)
package.runScript("main.py")
