# The smallest program: the embedded interpreter greets and the program ends.
import sys

print(f"Hello from Corvane: Python {sys.version.split()[0]} runs {__file__}.")
# Leaving the script keeps the program alive for its event handlers; ending it is
# what this one asks for.
raise SystemExit
