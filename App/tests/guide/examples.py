# Runs the examples of one module's section of docs/scripting.md with the standard doctest
# module, inside the program, and prints doctest's report. Run by the program, headless, in
# a folder of its own that holds a copy of examples/ (guide_test.py --examples MODULE sets it
# up):
#
#     GUIDE=docs/scripting.md GUIDE_MODULE=gr build/App/corvane examples.py
#
# A module's section runs from its "### `module`" heading to the next heading of that level
# or above; its examples are the ">>>" lines of its ```pycon blocks, in order, sharing one
# namespace, as an author would type them into one session. Exit code 0 when every example
# gives what the page says, 1 when one differs, 2 when the section has none.
import doctest
import os
import re
import sys


def section(text, module):
    """The section's text, from the end of its heading, and the heading's line number counted
    from 0; None when the page has no such section."""
    heading = re.search(r"^### `" + re.escape(module) + r"`[ \t]*$", text, re.MULTILINE)
    if not heading:
        return None
    rest = text[heading.end():]
    end = re.search(r"^#{1,3} ", rest, re.MULTILINE)
    return (rest[:end.start()] if end else rest), text.count("\n", 0, heading.end())


def blocks(body, first_line):
    """Each ```pycon block's text with the page's line number of its first line, counted from
    0 as doctest counts it, so that a failure names the page's own line."""
    for block in re.finditer(r"^```pycon[ \t]*\n(.*?)^```[ \t]*$", body, re.MULTILINE | re.DOTALL):
        yield block.group(1), first_line + body.count("\n", 0, block.start(1))


def main():
    path = os.environ["GUIDE"]
    module = os.environ["GUIDE_MODULE"]
    with open(path, encoding="utf-8") as page:
        text = page.read()
    found = section(text, module)
    if found is None:
        print(f"{path} has no section headed ### `{module}`")
        return 2
    parser = doctest.DocTestParser()
    namespace = {"__name__": "__main__"}
    tests = [parser.get_doctest(source, namespace, f"the {module} section", path, line)
             for source, line in blocks(*found)]
    tests = [test for test in tests if test.examples]
    # A DocTest runs in a copy of the globals it is given: each block is handed the one
    # namespace itself, so that a block sees the names the blocks before it made.
    for test in tests:
        test.globs = namespace
    if not tests:
        print(f"the {module} section of {path} has no examples (```pycon blocks with >>> lines)")
        return 2
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    # The namespace is kept between blocks and at the end: clearing it would delete the
    # examples' last device, which ends the run before the report is printed.
    for test in tests:
        runner.run(test, clear_globs=False)
    failed, tried = runner.summarize(verbose=False)
    print(f"{module}: {tried - failed} of {tried} examples give what the guide says")
    sys.stdout.flush()
    return 1 if failed else 0


raise SystemExit(main())
