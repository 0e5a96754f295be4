# The demo's main script, run from the package by package.runScript: it shares the
# namespace of the script that runs it.
import package

print("Hello from the package: main.py runs from", package_path)
for name, size in package.stats():
    print(f"  {name}: {size} bytes stored")
raise SystemExit
