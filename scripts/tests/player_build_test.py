#!/usr/bin/env python3
"""The player's build (BUILD_TESTING off, as scripts/run.sh makes it) configures without
GoogleTest and the benchmark library, and holds nothing of a test, benchmark or fuzz folder.

    player_build_test.py CMAKE NINJA
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CMAKE, NINJA = sys.argv[1], sys.argv[2]
del sys.argv[1:3]


class PlayerBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        build = cls.temp.name
        configure = subprocess.run([CMAKE, "-S", ROOT, "-B", build, "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={NINJA}",
                                    "-DBUILD_TESTING=OFF"], capture_output=True, text=True)
        cls.configure_output = configure.stdout + configure.stderr
        cls.configured = configure.returncode == 0
        cls.cache = ""
        cls.targets = []
        if cls.configured:
            with open(os.path.join(build, "CMakeCache.txt")) as f:
                cls.cache = f.read()
            out = subprocess.run([NINJA, "-C", build, "-t", "targets", "all"], capture_output=True, text=True,
                                 check=True).stdout
            cls.targets = [line.split(":")[0] for line in out.splitlines()]

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_configures_without_the_test_libraries(self):
        self.assertTrue(self.configured, self.configure_output)
        for package in ("GTest_DIR", "benchmark_DIR"):
            self.assertFalse(package in self.cache, f"the player build looked for {package}")

    def test_builds_the_player_and_nothing_of_the_tests(self):
        self.assertTrue(self.configured, self.configure_output)
        self.assertIn("App/corvane", self.targets)
        # The fuzz folders stay in the build with CMake's own utility targets only.
        utility = ("all", "edit_cache", "edit_cache.util", "rebuild_cache", "rebuild_cache.util")
        folders = ("tests", "bench", "fuzz", "examples")
        from_tests = [t for t in self.targets if not t.startswith("/") and os.path.basename(t) not in utility
                      and any(part in folders for part in t.split("/"))]
        self.assertEqual(from_tests, [])
        self.assertNotIn("Core/Standalone/TestMain/libcorvane_testmain.a", self.targets)


if __name__ == "__main__":
    unittest.main()
