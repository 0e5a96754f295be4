#!/usr/bin/env python3
# Keeps docs/scripting.md in step with the program: the program lists every public name of
# every script module it registers (the module table in App/Modules/PyModules.cpp), and
# each one (module, function, type, method, attribute, constant) must appear in the guide
# under its full dotted name. Fails naming every name the guide lacks.
#
#     python3 guide_test.py build/App/corvane
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
GUIDE = os.path.join(ROOT, "docs", "scripting.md")
TABLE = os.path.join(ROOT, "App", "Modules", "PyModules.cpp")


def registered_modules():
    with open(TABLE) as source:
        text = source.read()
    table = text[text.index("g_pyModules[]"):]
    return re.findall(r'\{"(\w+)",\s*\w+\}', table)


def program_names(program, modules):
    env = dict(os.environ, EGL_PLATFORM="surfaceless", LIBGL_ALWAYS_SOFTWARE="1", NAMES_MODULES=" ".join(modules))
    env.pop("DISPLAY", None)
    done = subprocess.run([program, os.path.join(HERE, "names.py")], cwd=HERE, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    output = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        raise SystemExit(f"FAILED: the program listing the names exited with {done.returncode}:\n{output}")
    names = [line.strip() for line in output.splitlines() if re.fullmatch(r"[A-Za-z_][\w.]*", line.strip())]
    missing_modules = [m for m in modules if m not in names]
    if missing_modules:
        raise SystemExit(f"FAILED: modules not listed: {missing_modules}\n{output}")
    return names


def main(program):
    modules = registered_modules()
    if len(modules) < 20:
        print(f"FAILED: only {len(modules)} modules read from {TABLE}")
        return 1
    names = program_names(os.path.abspath(program), modules)
    with open(GUIDE) as guide:
        text = guide.read()
    missing = [n for n in names if not re.search(r"(?<![\w.])" + re.escape(n) + r"(?!\w)", text)]
    if missing:
        print(f"FAILED: {len(missing)} of the {len(names)} names the program gives scripts are not in {GUIDE}:")
        for name in missing:
            print("  " + name)
        return 1
    print(f"guide: all {len(names)} names of {len(modules)} modules are described")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
