#!/usr/bin/env python3
# Keeps docs/scripting.md in step with the program: the program lists every public name of
# every script module it registers (the module table in App/Modules/PyModules.cpp), and
# each one (module, function, type, method, attribute, constant) must appear in the guide
# under its full dotted name. Fails naming every name the guide lacks. Then the ```python
# blocks of the guide's walkthrough, joined in order, must be examples/first/first.py
# (comments and blank lines aside), and, played headless beside a copy of its material,
# must draw the first demo's box and sphere. Last, every call whose binding never reads its
# arguments (a METH_VARARGS function of the modules' sources that leaves its argument
# tuple unread) must say "Extra arguments are ignored." on a line of the guide that names it.
#
#     python3 guide_test.py build/App/corvane
#
# With --examples MODULE it runs that module's examples instead (examples.py, with doctest,
# inside the program, headless), in a temporary folder that holds a copy of examples/, and
# fails when one gives other than what the page shows, or when the section has none.
#
#     python3 guide_test.py build/App/corvane --examples gr
import ast
import difflib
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
BINDINGS = [os.path.join(ROOT, "Tools", "Services", "PythonBindings"), os.path.join(ROOT, "Gfx")]
IGNORED = "Extra arguments are ignored."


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


def calls_ignoring_arguments(names):
    """The full names of the calls, among the program's names, whose binding is a
    METH_VARARGS function that never reads its arguments (its parameter for them is
    unnamed or unused), read from the modules' sources; and the method table entries of
    such functions whose owner could not be told."""
    sources = {}
    for folder in BINDINGS:
        for name in sorted(os.listdir(folder)):
            if name.startswith("Py") and name.endswith(".cpp"):
                with open(os.path.join(folder, name)) as source:
                    sources[name] = source.read()
    # Whether each binding function leaves its argument tuple (and keywords) unread, by
    # file and name: a function of one file's anonymous namespace may share its name with
    # another's.
    signature = re.compile(r"PyObject\*\s+(\w+)\(PyObject\*\s*\w*,\s*PyObject\*\s*(\w*)(?:,\s*PyObject\*\s*(\w*))?\)\s*\{")
    unread = {}
    for file, text in sources.items():
        for definition in signature.finditer(text):
            depth, end = 0, definition.end() - 1
            for end in range(definition.end() - 1, len(text)):
                depth += {"{": 1, "}": -1}.get(text[end], 0)
                if not depth:
                    break
            body = text[definition.end():end]
            params = [p for p in definition.groups()[1:] if p]
            unread[file, definition.group(1)] = not any(re.search(r"\b" + p + r"\b", body) for p in params)
    known = set(names)
    found, unknown = set(), []
    entry = re.compile(r'\{"(\w+)",\s*(?:reinterpret_cast<[^>]*>\()*(\w+)[^"]*?(METH_\w+(?:\s*\|\s*METH_\w+)*)')
    for file, text in sources.items():
        # The modules and types the file names: "mesh.Mesh", or core's "float4x3".
        owners = [n for n in known if f'"{n}"' in text or (n.startswith("core.") and f'"{n[5:]}"' in text)]
        for table in re.finditer(r"PyMethodDef\s+(\w+)\[\]\s*=\s*\{(.*?)\n\};", text, re.DOTALL):
            uses = [u for u in re.findall(r"[^;{}]*\b" + table.group(1) + r"\b[^;]*;", text) if "PyMethodDef" not in u]
            for call, function, flags in entry.findall(table.group(2)):
                ignores = unread.get((file, function))
                if ignores is None:
                    ignores = {v for (f, name), v in unread.items() if name == function} == {True}
                if "METH_VARARGS" not in flags or not ignores:
                    continue
                candidates = [o for o in owners if f"{o}.{call}" in known]
                if len(candidates) > 1:
                    candidates = [o for o in candidates
                                  if any(f'"{o}"' in u or f'"{o.split(".")[-1]}"' in u for u in uses)] or candidates
                if len(candidates) == 1:
                    found.add(f"{candidates[0]}.{call}")
                else:
                    unknown.append(f"{file}: {table.group(1)} {call} (owners {candidates})")
    return sorted(found), unknown


def unmarked_calls(text, calls):
    """The calls no line of the guide names (`call(...)` or `call`) with the sentence
    IGNORED."""
    lines = [line for line in text.splitlines() if IGNORED in line]
    return [c for c in calls if not any(f"`{c}(" in line or f"`{c}`" in line for line in lines)]


def headless_env(**extra):
    env = dict(os.environ, EGL_PLATFORM="surfaceless", LIBGL_ALWAYS_SOFTWARE="1", **extra)
    env.pop("DISPLAY", None)
    return env


def walkthrough(text):
    """The ```python blocks of the page's walkthrough ("## A first demo, step by step" up to
    the next "## " heading), joined in order into one script."""
    start = text.index("\n## A first demo, step by step\n")
    end = text.index("\n## ", start + 1)
    return "\n".join(re.findall(r"^```python[ \t]*\n(.*?)^```[ \t]*$", text[start:end], re.MULTILINE | re.DOTALL))


def differs_from_first(script):
    """None when the script is examples/first/first.py, comments and blank lines aside;
    else the difference, as a diff of the two without them."""
    with open(os.path.join(FIRST, "first.py")) as source:
        first = source.read()
    page, example = ast.unparse(ast.parse(script)), ast.unparse(ast.parse(first))
    if page == example:
        return None
    diff = difflib.unified_diff(example.splitlines(), page.splitlines(), "examples/first/first.py",
                                "the walkthrough's blocks", lineterm="")
    return "\n".join(diff)


def play_first(program, script):
    """The script played as the first demo to its frame 30, in a copy of the demo's folder:
    None when it shows the orange box and the blue sphere on the dark background, else what
    is wrong."""
    from PIL import Image

    with tempfile.TemporaryDirectory(prefix="corvane-first-") as folder:
        work = os.path.join(folder, "first")
        shutil.copytree(FIRST, work)
        with open(os.path.join(work, "first.py"), "w") as played:
            played.write(script)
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
    output = done.stdout.decode(errors="replace")
    print(output)
    # The report's last line says every example was tried: a run that ended early (an
    # example that ended the program) fails even with exit code 0.
    report = re.search(r"^" + re.escape(module) + r": (\d+) of (\d+) examples give what the guide says$", output,
                       re.MULTILINE)
    if done.returncode != 0 or not report or report.group(1) != report.group(2):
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
    # Each check reports on its own, so that one run names everything the page lacks.
    failures = []

    def fail(heading, items):
        failures.append("\n".join([f"FAILED: {heading}"] + ["  " + item for item in items]))

    missing = [n for n in names if not re.search(r"(?<![\w.])" + re.escape(n) + r"(?!\w)", text)]
    if missing:
        fail(f"{len(missing)} of the {len(names)} names the program gives scripts are not in {GUIDE}:", missing)
    calls, unknown = calls_ignoring_arguments(names)
    if unknown:
        fail("these method table entries of binding functions that never read their arguments could not be told "
             "to a module or type:", unknown)
    unmarked = unmarked_calls(text, calls)
    if unmarked:
        fail(f'{len(unmarked)} of the {len(calls)} calls that ignore their arguments do not say "{IGNORED}" in '
             f"{GUIDE}:", unmarked)
    script = walkthrough(text)
    wrong = differs_from_first(script) or play_first(program, script)
    if wrong:
        fail("the walkthrough: " + wrong, [])
    if failures:
        print("\n".join(failures))
        return 1
    print(f"guide: all {len(names)} names of {len(modules)} modules are described, the {len(calls)} calls that "
          "ignore their arguments say so, and the walkthrough plays as the first demo")
    return 0

if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
