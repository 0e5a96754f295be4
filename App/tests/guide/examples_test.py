#!/usr/bin/env python3
# examples.py on a page of its own, in the program: a section whose examples all give what
# the page shows passes, one that differs fails naming the page's line of the example, and
# a section without examples, or no section, fails apart.
#
#     python3 examples_test.py build/App/corvane
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

PAGE = """# A page

### `core`

```pycon
>>> import core
>>> core.clamp(1.5)
1.0
```

### `event`

Text before the block.

```pycon
>>> import event
>>> event.ADVANCE
1
>>> event.DESTROY
7
```

### `gr`

No examples here.

#### `gr.Device`

```python
print("a python block is no example")
```
"""
# The page's line of "event.DESTROY", counted from 1.
WRONG_LINE = PAGE.splitlines().index(">>> event.DESTROY") + 1


def run(program, page, module):
    env = dict(os.environ, EGL_PLATFORM="surfaceless", LIBGL_ALWAYS_SOFTWARE="1", GUIDE=page, GUIDE_MODULE=module)
    env.pop("DISPLAY", None)
    done = subprocess.run([program, os.path.join(HERE, "examples.py")], cwd=os.path.dirname(page), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return done.returncode, done.stdout.decode(errors="replace")


def main(program):
    failures = []
    with tempfile.TemporaryDirectory(prefix="corvane-examples-") as folder:
        page = os.path.join(folder, "page.md")
        with open(page, "w") as out:
            out.write(PAGE)
        cases = [
            ("core", 0, "core: 2 of 2 examples give what the guide says"),
            ("event", 1, f'File "{page}", line {WRONG_LINE}, in the event section'),
            ("gr", 2, "the gr section of"),
            ("xml", 2, "has no section headed"),
        ]
        for module, code, text in cases:
            returncode, output = run(os.path.abspath(program), page, module)
            if returncode != code or text not in output:
                failures.append(f"{module}: exit code {returncode} (not {code}), or no {text!r} in:\n{output}")
    for failure in failures:
        print("FAILED: " + failure)
    print(f"{len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
