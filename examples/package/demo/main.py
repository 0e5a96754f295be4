# The demo's main script, run from the package by package.runScript: it shares the
# namespace of the script that runs it.
import package

print("Hello from the package: main.py runs from", package_path)
for name, size in package.stats():
    print(f"  {name}: {size} bytes stored")
# Marks for the boot script that this ran to its end (a demo that goes on registers its
# event handlers before this line and returns).
DEMO_STARTED = True
raise SystemExit
