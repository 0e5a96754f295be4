#!/usr/bin/env python3
# Keeps docs/scripting.md in step with the program: the program lists every public name of
# every script module it registers (the module table in App/Modules/PyModules.cpp), and
# each one (module, function, type, method, attribute, constant) must appear in the guide
# under its full dotted name. Fails naming every name the guide lacks. Then the guide's
# first demo (examples/first) plays headless in a copy of its folder and must draw its box
# and its sphere.
#
#     python3 guide_test.py build/App/corvane
#
# With --examples MODULE it runs that module's examples instead (examples.py, with doctest,
# inside the program, headless), in a temporary folder that holds a copy of examples/, and
# fails when one gives other than what the page shows.
#
#     python3 guide_test.py build/App/corvane --examples gr
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
GUIDE = os.path.join(ROOT, "docs", "scripting.md")
TABLE = os.path.join(ROOT, "App", "Modules", "PyModules.cpp")
FIRST = os.path.join(ROOT, "examples", "first")
EXAMPLES = os.path.join(ROOT, "examples")


def registered_modules():
    with open(TABLE) as source:
        text = source.read()
    table = text[text.index("g_pyModules[]"):]
    return re.findall(r'\{"(\w+)",\s*\w+\}', table)


def program_names(program, modules):
    done = subprocess.run([program, os.path.join(HERE, "names.py")], cwd=HERE,
                          env=headless_env(NAMES_MODULES=" ".join(modules)), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    output = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        raise SystemExit(f"FAILED: the program listing the names exited with {done.returncode}:\n{output}")
    names = [line.strip() for line in output.splitlines() if re.fullmatch(r"[A-Za-z_][\w.]*", line.strip())]
    missing_modules = [m for m in modules if m not in names]
    if missing_modules:
        raise SystemExit(f"FAILED: modules not listed: {missing_modules}\n{output}")
    return names


def headless_env(**extra):
    env = dict(os.environ, EGL_PLATFORM="surfaceless", LIBGL_ALWAYS_SOFTWARE="1", **extra)
    env.pop("DISPLAY", None)
    return env


def play_first(program):
    """The first demo's frame 30, played in a copy of its folder: None when it shows the
    orange box and the blue sphere on the dark background, else what is wrong."""
    from PIL import Image

    with tempfile.TemporaryDirectory(prefix="corvane-first-") as folder:
        work = os.path.join(folder, "first")
        shutil.copytree(FIRST, work)
        done = subprocess.run([program, os.path.join(work, "first.py")], cwd=folder, env=headless_env(DEMO_FRAMES="30"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
        output = done.stdout.decode(errors="replace")
        if done.returncode != 0 or "first: frame 30 saved as frame.tga" not in output:
            return f"the first demo exited with {done.returncode}:\n{output}"
        left = sorted(os.listdir(work))
        if left != ["first.cmat2", "first.fx", "first.py", "frame.tga"]:
            return f"the first demo left {left}"
        pixels = list(Image.open(os.path.join(work, "frame.tga")).convert("RGB").getdata())
    orange = sum(1 for r, g, b in pixels if r > 2 * b + 40)
    blue = sum(1 for r, g, b in pixels if b > 2 * r + 40)
    if orange < 200 or blue < 200:
        return f"the first demo's frame shows {orange} orange and {blue} blue pixels, not its box and sphere"
    return None


def run_examples(program, module):
    with tempfile.TemporaryDirectory(prefix=f"corvane-guide-{module}-") as folder:
        shutil.copytree(EXAMPLES, os.path.join(folder, "examples"), ignore=shutil.ignore_patterns("tests"))
        shutil.copy(os.path.join(HERE, "examples.py"), folder)
        done = subprocess.run([program, os.path.join(folder, "examples.py")], cwd=folder,
                              env=headless_env(GUIDE=GUIDE, GUIDE_MODULE=module), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=600)
    print(done.stdout.decode(errors="replace"))
    if done.returncode != 0:
        print(f"FAILED: the examples of the {module} section (the program exited with {done.returncode})")
        return 1
    return 0


def main(program, *options):
    if options:
        if len(options) != 2 or options[0] != "--examples":
            raise SystemExit("usage: guide_test.py PROGRAM [--examples MODULE]")
        return run_examples(os.path.abspath(program), options[1])
    modules = registered_modules()
    if len(modules) < 20:
        print(f"FAILED: only {len(modules)} modules read from {TABLE}")
        return 1
    program = os.path.abspath(program)
    names = program_names(program, modules)
    with open(GUIDE) as guide:
        text = guide.read()
    missing = [n for n in names if not re.search(r"(?<![\w.])" + re.escape(n) + r"(?!\w)", text)]
    if missing:
        print(f"FAILED: {len(missing)} of the {len(names)} names the program gives scripts are not in {GUIDE}:")
        for name in missing:
            print("  " + name)
        return 1
    wrong = play_first(program)
    if wrong:
        print("FAILED: " + wrong)
        return 1
    print(f"guide: all {len(names)} names of {len(modules)} modules are described; the first demo plays")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
