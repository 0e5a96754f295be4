#!/usr/bin/env python3
"""Prints, a few lines each, what the failed tests of a CTest run reported.

Reads the run's Testing/Temporary/LastTest.log under the build directory given. For a
GoogleTest test these are the lines from its first failure, for a script those from its
"FAILED:" line or traceback; for anything else (a crash, a time-out) the last lines of its
output. Meant for the end of a long log, where a reader sees only its tail.
"""
import re
import sys
from pathlib import Path

LINES_EACH = 4
# A GoogleTest failure, the example scripts' own "FAILED: ...", a Python traceback, an X error.
FAILURE = re.compile(r": Failure$|^Failure$|^FAILED: |^Traceback \(most recent call last\)|did not start|"
                     r"X Error of failed request|XIO:")


def failed_tests(log_text):
    """(name, result line, output lines) of each test that did not pass, in log order."""
    for block in log_text.split("\n----------------------------------------------------------\n\n"):
        name = re.search(r"^\d+/\d+ Test: (.+)$", block, re.M)
        if not name:
            continue
        # CTest's verdict follows the output, where the test's own lines cannot be taken for it.
        output, _, verdict = block.partition("<end of output>")
        result = re.search(r"^Test (?:Failed|Not Run)\.", verdict, re.M)
        if not result:
            continue
        lines = output.partition("Output:\n")[2].partition("\n")[2].splitlines()
        time = re.search(r"^Test time =\s*(.+)$", verdict, re.M)
        yield name.group(1), result.group(0) + (f" ({time.group(1)})" if time else ""), lines


def summary(lines):
    for i, line in enumerate(lines):
        if FAILURE.search(line):
            return lines[i : i + LINES_EACH]
    return lines[-LINES_EACH:]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    log = build / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        print(f"no test log in {build}")
        return 0
    for name, result, lines in failed_tests(log.read_text(errors="replace")):
        print(f"* {name}: {result}")
        for line in summary(lines):
            print(f"    {line[:300]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
