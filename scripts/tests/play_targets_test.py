#!/usr/bin/env python3
"""The run command builds only what playing needs: nothing that the targets listed in
scripts/play-targets need may come from a test, benchmark or fuzz folder.

    play_targets_test.py NINJA BUILD_DIR
"""
import os
import subprocess
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
NINJA, BUILD = sys.argv[1], sys.argv[2]
del sys.argv[1:3]


def play_targets():
    with open(os.path.join(ROOT, "scripts", "play-targets")) as f:
        return f.read().split()


def test_inputs(targets):
    """The inputs of `targets` (transitively) that belong to tests, benchmarks or fuzzing."""
    out = subprocess.run([NINJA, "-C", BUILD, "-t", "inputs", *targets], capture_output=True, text=True,
                         check=True).stdout
    folders = ("tests", "bench", "fuzz")
    return [p for p in out.split() if any(part in folders for part in p.replace("\\", "/").split("/"))]


class PlayTargetsTest(unittest.TestCase):
    def test_play_builds_no_test_code(self):
        targets = play_targets()
        self.assertIn("corvane", targets)
        self.assertEqual(test_inputs(targets), [])

    def test_check_sees_a_test_target(self):
        self.assertNotEqual(test_inputs(play_targets() + ["app_tests"]), [])


if __name__ == "__main__":
    unittest.main()
