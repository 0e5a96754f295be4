#!/usr/bin/env python3
"""The summary of failed tests names each one that did not pass, with the lines of its
first GoogleTest failure or a script's "FAILED:" line, or the end of its output when it has
none."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ctest_failures.py")
RULE = "-" * 58


def block(number, name, output, result):
    return (f"{number}/4 Testing: {name}\n{number}/4 Test: {name}\nCommand: \"x\"\nDirectory: /b\n"
            f"\"{name}\" start time: Dec 15 19:33 UTC\nOutput:\n{RULE}\n{output}<end of output>\n"
            f"Test time =   1.50 sec\n{RULE}\n{result}\n\"{name}\" end time: Dec 15 19:33 UTC\n"
            f"\"{name}\" time elapsed: 00:00:01\n{RULE}\n\n")


class CtestFailuresTest(unittest.TestCase):
    def test_failed_tests_are_named_with_their_failure_lines(self):
        log = ("Start testing: Dec 15 19:33 UTC\n" + RULE + "\n" +
               block(1, "Fine.Test", "[ RUN ] Fine.Test\nmentions : Failure in passing\n", "Test Passed.") +
               block(2, "Gdi.Screen", "[ RUN ] Gdi.Screen\nsetup\na.cpp:12: Failure\nValue of: f()\n"
                     "  Actual: false\nExpected: true\nlater line\n", "Test Failed.") +
               block(3, "script", "one\ntwo\nthree\nfour\nfive\nsix", "Test Failed.") +
               block(4, "showcase", "FAILED: it did not end\nline 1\nline 2\nline 3\nline 4\nDEMO OK\n",
                     "Test Failed."))
        with tempfile.TemporaryDirectory() as build:
            os.makedirs(os.path.join(build, "Testing", "Temporary"))
            with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), "w") as f:
                f.write(log)
            out = subprocess.run([sys.executable, SCRIPT, build], capture_output=True, text=True, check=True).stdout
        self.assertEqual(out.splitlines(), [
            "* Gdi.Screen: Test Failed. (1.50 sec)",
            "    a.cpp:12: Failure",
            "    Value of: f()",
            "      Actual: false",
            "    Expected: true",
            "* script: Test Failed. (1.50 sec)",
            "    three",
            "    four",
            "    five",
            "    six",
            "* showcase: Test Failed. (1.50 sec)",
            "    FAILED: it did not end",
            "    line 1",
            "    line 2",
            "    line 3",
        ])


if __name__ == "__main__":
    unittest.main()
