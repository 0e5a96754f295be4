#!/usr/bin/env python3
"""Checks that the tree keeps its layers in order: a top folder includes only itself and the
folders below it (the build's include roots make such an include fail to compile too; this
check also covers files no target compiles). Also checks the doors: a back end reaches the
code it plugs into only through that code's interface header and the headers the interface
header itself includes.
Prints each include that breaks a rule and exits 1 when there is one.

    python3 scripts/check_layers.py [source root]
"""
import os
import re
import sys

# From the bottom up. Benchmarks and examples sit above all of these and are not checked.
LAYERS = ["Platform", "Core", "Services", "Engine", "Tools", "Gfx", "App"]

# Upward includes that stay, each with its reason: (including path prefix, included path prefix).
# The build gives each of them a narrow include root (CORVANE_UPWARD_INCLUDES in
# cmake/Corvane.cmake): keep the two lists in step.
ALLOWED = {
    # The package module of the script kit opens, reads and writes the demo's packages, whose
    # format lives with the demo.
    ("Tools/Services/PythonBindings/PyPackage.cpp", "Gfx/Package/"):
        "the package module reads the demo's packages",
    ("Tools/Services/PythonBindings/tests/", "Gfx/Package/"):
        "the kit's script tests run scripts stored in packages",
}

# Doors: (back-end folder, the folder it plugs into, its one header there). The back end's
# own tests drive it through the whole graphics core and are not held to the door.
DOORS = [
    ("Engine/Gr/Dx9/", "Engine/Gr/", "Engine/Gr/GrDdi.h"),
]
DOOR_EXEMPT = "tests/"

SOURCE_ENDINGS = (".h", ".hpp", ".inl", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def allowed(path, target):
    return any(path.startswith(src) and target.startswith(dst) for src, dst in ALLOWED)


def includes_of(full):
    """Yields (line number, included path) for each include of the file."""
    with open(full, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def door_breaches(root):
    """Yields (path, line number, included path, door) for each include that goes round a door."""
    for backend, inner, door in DOORS:
        door_full = os.path.join(root, door)
        named = {door}
        if os.path.isfile(door_full):
            named |= {target for _, target in includes_of(door_full)}
        for folder, dirs, files in os.walk(os.path.join(root, backend)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root).replace(os.sep, "/")
                if path[len(backend):].startswith(DOOR_EXEMPT):
                    continue
                for number, target in includes_of(full):
                    if target.startswith(inner) and not target.startswith(backend) and target not in named:
                        yield path, number, target, door


def upward_includes(root):
    """Yields (path, line number, included path) for each include of a higher layer."""
    rank = {name: i for i, name in enumerate(LAYERS)}
    for top in LAYERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root).replace(os.sep, "/")
                for number, target in includes_of(full):
                    layer = target.split("/", 1)[0]
                    if rank.get(layer, -1) > rank[top] and not allowed(path, target):
                        yield path, number, target


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = list(upward_includes(root))
    for path, number, target in found:
        layer = target.split("/", 1)[0]
        print(f"{path}:{number}: includes {target}, from {layer}, a layer above {path.split('/', 1)[0]}")
    breaches = list(door_breaches(root))
    for path, number, target, door in breaches:
        print(f"{path}:{number}: includes {target}, past the door {door} and the headers it includes")
    if found:
        print(f"{len(found)} upward include(s); layers from the bottom: {', '.join(LAYERS)}")
    if breaches:
        print(f"{len(breaches)} include(s) past a door")
    if found or breaches:
        return 1
    print("layers in order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
