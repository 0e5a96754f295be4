# Prints every public name a script can reach in the modules named by NAMES_MODULES (the
# program's own script modules, separated by spaces), one per line: the module's name,
# "module.name" for its functions, types and constants, and "module.Type.name" for a
# type's methods and attributes. Run by the program: build/App/corvane names.py
import os

plain = set(dir(object)) | set(dir(type))
for name in os.environ["NAMES_MODULES"].split():
    module = __import__(name)
    print(name)
    for attr in sorted(dir(module)):
        if attr.startswith("_"):
            continue
        print(f"{name}.{attr}")
        value = getattr(module, attr)
        if isinstance(value, type):
            for member in sorted(dir(value)):
                if not member.startswith("_") and member not in plain:
                    print(f"{name}.{attr}.{member}")
raise SystemExit(0)
