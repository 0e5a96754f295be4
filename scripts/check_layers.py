#!/usr/bin/env python3
"""Checks that the tree keeps its layers in order: a top folder includes only itself and the
folders below it. Prints each include that runs upward and exits 1 when there is one.

    python3 scripts/check_layers.py [source root]
"""
import os
import re
import sys

# From the bottom up. Benchmarks and examples sit above all of these and are not checked.
LAYERS = ["Platform", "Core", "Services", "Engine", "Tools", "Gfx", "App"]

# Upward includes that stay, each with its reason: (including path prefix, included path prefix).
ALLOWED = {
    # The package module of the script kit opens, reads and writes the demo's packages, whose
    # format lives with the demo.
    ("Tools/Services/PythonBindings/PyPackage.cpp", "Gfx/Package/"):
        "the package module reads the demo's packages",
    ("Tools/Services/PythonBindings/tests/", "Gfx/Package/"):
        "the kit's script tests run scripts stored in packages",
}

SOURCE_ENDINGS = (".h", ".hpp", ".inl", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def allowed(path, target):
    return any(path.startswith(src) and target.startswith(dst) for src, dst in ALLOWED)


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
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        layer = target.split("/", 1)[0]
                        if rank.get(layer, -1) > rank[top] and not allowed(path, target):
                            yield path, number, target


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = list(upward_includes(root))
    for path, number, target in found:
        layer = target.split("/", 1)[0]
        print(f"{path}:{number}: includes {target}, from {layer}, a layer above {path.split('/', 1)[0]}")
    if found:
        print(f"{len(found)} upward include(s); layers from the bottom: {', '.join(LAYERS)}")
        return 1
    print("layers in order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
