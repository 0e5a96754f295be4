#!/usr/bin/env python3
"""The include roots: a file compiled with a target's include folders finds the headers of
its own layer and the layers below it, and a header of a higher layer is not found, so an
upward include fails to compile. Each case names a target and passes its include folders.

    include_roots_test.py COMPILER TARGET=DIR,DIR,... ...
"""
import subprocess
import sys
import tempfile
import unittest

COMPILER = sys.argv[1]
FOLDERS = dict(arg.split("=", 1) for arg in sys.argv[2:])
del sys.argv[1:]

# (target, included header, found). The targets' layers: core_basics Core, services_path
# Services, engine_gr Engine, tools_console Tools, the kit's package tests Tools with the one
# demo folder they may read, gfx_noise Gfx, app App.
CASES = [
    ("core_basics", "Core/Basics/Str.h", True),
    ("core_basics", "Platform/Kernel/Clock.h", True),
    ("core_basics", "Services/Path/Path.h", False),
    ("services_path", "Services/Path/Path.h", True),
    ("services_path", "Engine/Gr/GrDdi.h", False),
    ("engine_gr", "Engine/Gr/GrDdi.h", True),
    ("engine_gr", "Tools/Services/Console/Console.h", False),
    ("engine_gr", "Gfx/Noise/Noise.h", False),
    ("tools_console", "Tools/Services/Console/Console.h", True),
    ("tools_console", "Gfx/Package/Package.h", False),
    ("tools_pythonbindings_package_tests", "Gfx/Package/Package.h", True),
    ("tools_pythonbindings_package_tests", "Gfx/Curve/Curve.h", False),
    ("tools_pythonbindings_package_tests", "App/AppMain.h", False),
    ("gfx_noise", "App/AppMain.h", False),
    ("app", "App/AppMain.h", True),
    ("app", "Gfx/Noise/Noise.h", True),
]


def compile_include(target, header):
    flags = [f"-I{folder}" for folder in FOLDERS[target].split(",") if folder]
    # From an empty folder: a compiler reading its input from stdin also looks for quoted
    # includes in the current folder.
    with tempfile.TemporaryDirectory() as empty:
        return subprocess.run([COMPILER, "-std=c++20", "-fsyntax-only", *flags, "-x", "c++", "-"],
                              input=f'#include "{header}"\n', capture_output=True, text=True, cwd=empty)


class IncludeRootsTest(unittest.TestCase):
    def test_a_target_finds_its_own_and_lower_layers_only(self):
        for target, header, found in CASES:
            with self.subTest(target=target, header=header):
                result = compile_include(target, header)
                if found:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    # Not found (GCC's words, then clang's), rather than failing for another reason.
                    self.assertRegex(result.stderr, f"{header}: No such file|'{header}' file not found")


if __name__ == "__main__":
    unittest.main()
