#!/usr/bin/env python3
"""The set-up's wait for another package manager's locks (scripts/package_locks.sh), on lock
files of its own held as apt and dpkg hold theirs: a whole-file fcntl write lock."""
import fcntl
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "package_locks.sh")


def start_wait(seconds, *locks):
    return subprocess.Popen(["bash", "-c", 'source "$0"; wait_for_package_locks "$@"', SCRIPT, str(seconds), *locks],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class PackageLocksTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.addCleanup(self.temp.cleanup)
        self.locks = []
        for name in ("lock-frontend", "lock"):
            path = os.path.join(self.temp.name, name)
            open(path, "w").close()
            self.locks.append(path)

    def hold(self, path):
        held = open(path, "w")
        self.addCleanup(held.close)
        fcntl.lockf(held, fcntl.LOCK_EX)
        return held

    def test_free_locks_are_not_waited_for(self):
        wait = start_wait(600, *self.locks)
        out, err = wait.communicate(timeout=60)
        self.assertEqual((wait.returncode, out, err), (0, "", ""))

    def test_a_held_lock_is_waited_for_until_it_is_let_go(self):
        held = self.hold(self.locks[1])
        wait = start_wait(600, *self.locks)
        try:
            line = wait.stdout.readline()
            self.assertEqual(line, f"Waiting up to 600 s for another package manager (python3, pid {os.getpid()})"
                                   f" to let go of {self.locks[1]}\n")
            # Still waiting: it ends only once the lock is let go.
            self.assertIsNone(wait.poll())
            fcntl.lockf(held, fcntl.LOCK_UN)
            out, err = wait.communicate(timeout=60)
        finally:
            if wait.poll() is None:
                wait.kill()
                wait.communicate()
        self.assertEqual((wait.returncode, out, err), (0, "", ""))

    def test_a_wait_that_ends_without_the_lock_says_so_and_fails(self):
        self.hold(self.locks[0])
        wait = start_wait(1, *self.locks)
        out, err = wait.communicate(timeout=60)
        self.assertEqual(wait.returncode, 1)
        self.assertIn(f"to let go of {self.locks[0]}\n", out)
        self.assertIn(f"Another package manager (python3, pid {os.getpid()}) still holds {self.locks[0]}"
                      " after 1 s of waiting;", err)


if __name__ == "__main__":
    unittest.main()
