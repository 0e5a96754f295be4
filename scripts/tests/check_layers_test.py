#!/usr/bin/env python3
"""The layering check, run on small trees made here: it fails on an upward include, names
it, and passes a tree whose includes all run downward or are allowed."""
import os
import re
import runpy
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layers.py")


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run_check(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        downward = {
            "Core/Basics/Str.h": "#pragma once\n#include <cstdint>\n",
            "Engine/Gr/Gr.cpp": '#include "Core/Basics/Str.h"\n#include "Platform/D3d9/D3d9.h"\n',
            "App/Main.cpp": '#include "Gfx/PyAudio.h"\n#include "Tools/Services/Kit.h"\n',
            "Tools/Services/PythonBindings/PyPackage.cpp": '#include "Gfx/Package/Package.h"\n',
            "Core/Notes.md": '#include "App/Main.h"\n',
            "Engine/Gr/GrDdi.h": '#pragma once\n#include "Engine/Gr/GrFvf.h"\n',
            "Engine/Gr/Dx9/Dx9Draw.cpp": '#include "Engine/Gr/Dx9/Dx9Internal.h"\n#include "Engine/Gr/GrDdi.h"\n'
                                         '#include "Engine/Gr/GrFvf.h"\n#include "Engine/Input/InputApi.h"\n',
            "Engine/Gr/Dx9/tests/Dx9DrawTest.cpp": '#include "Engine/Gr/GrDevice.h"\n',
        }
        cases = [
            # (name, extra files, expected exit code, text the output must hold)
            ("downward only", {}, 0, "layers in order"),
            ("quoted upward", {"Core/Common/Log.cpp": '#include "Core/Basics/Str.h"\n#include "Engine/Gr/Gr.h"\n'},
             1, "Core/Common/Log.cpp:2: includes Engine/Gr/Gr.h"),
            ("angled upward", {"Platform/User/X11.cpp": "  #  include <Services/Path/Path.h>\n"},
             1, "Platform/User/X11.cpp:1: includes Services/Path/Path.h"),
            ("tools into the demo", {"Tools/Services/PythonBindings/PyModules.cpp": '#include "Gfx/PyAudio.h"\n'},
             1, "Tools/Services/PythonBindings/PyModules.cpp:1: includes Gfx/PyAudio.h"),
            ("allowed file, other target", {"Tools/Services/PythonBindings/PyPackage.h": '#include "Gfx/Curve/Curve.h"\n'},
             1, "PyPackage.h:1: includes Gfx/Curve/Curve.h"),
            ("back end round its door", {"Engine/Gr/Dx9/Dx9Device.cpp": '#include "Engine/Gr/GrDdi.h"\n#include "Engine/Gr/GrDevice.h"\n'},
             1, "Engine/Gr/Dx9/Dx9Device.cpp:2: includes Engine/Gr/GrDevice.h, past the door Engine/Gr/GrDdi.h"),
            ("back end header round its door", {"Engine/Gr/Dx9/Dx9Shader.h": '#include "Engine/Gr/Img/ImgFmt.h"\n'},
             1, "Engine/Gr/Dx9/Dx9Shader.h:1: includes Engine/Gr/Img/ImgFmt.h"),
        ]
        for name, extra, code, text in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**downward, **extra})
                result = run_check(root)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertIn(text, result.stdout)

    def test_allowed_includes_match_the_builds_narrow_roots(self):
        # The build gives each allowed upward include a root of its own: the two lists agree.
        check_layers = runpy.run_path(SCRIPT)  # its globals; the check runs only as a program
        allowed = {(src.rstrip("/"), dst.rstrip("/")) for src, dst in check_layers["ALLOWED"]}
        with open(os.path.join(os.path.dirname(SCRIPT), "..", "cmake", "Corvane.cmake")) as f:
            text = f.read()
        block = re.search(r"set\(CORVANE_UPWARD_INCLUDES(.*?)\)", text, re.S).group(1)
        roots = {tuple(entry.split("|")) for entry in re.findall(r'"([^"]+)"', block)}
        self.assertTrue(roots)
        self.assertEqual(allowed, roots)
        # ... and the same layers in the same order.
        self.assertEqual(check_layers["LAYERS"], re.search(r"set\(CORVANE_LAYERS ([^)]*)\)", text).group(1).split())


if __name__ == "__main__":
    unittest.main()
