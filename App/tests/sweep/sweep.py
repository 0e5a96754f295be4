# Run by the program itself (see script_sweep_test.py): calls every function, type and
# method of the engine's script modules with a fixed table of hostile arguments. Each call
# must end with a return or a Python exception. The call about to be made is written to the
# log (flushed) first, so that a crash or a hang names it.
import importlib.machinery
import os
import sys

import event

LOG = open(os.environ["CORVANE_SWEEP_LOG"], "w", buffering=1)
ARITIES = int(os.environ.get("CORVANE_SWEEP_ARITIES", "4"))

# Calls that would block, wait for a person, end the run or reach outside the test's
# folder; each with why it is not swept.
SKIP = {
    "event.shutdown": "ends the run (the sweep calls it once at the end)",
    "misc.sleep": "sleeps for as long as it is asked",
    "panel.messageBox": "a box that waits for a person",
    # A count is a number of samples to take: a negative one is refused, a huge one is work.
    "pointCloud.LightScene.addPointLightIR": "runs for hours: a count of 2**31-1 samples is taken as asked",
    "pointCloud.LightScene.getOcclusion": "runs for hours: a count of 2**31-1 samples is taken as asked",
}
# More skips for one run, as lines "name: reason" (to find every fault in one go).
if os.environ.get("CORVANE_SWEEP_MORE_SKIPS"):
    with open(os.environ["CORVANE_SWEEP_MORE_SKIPS"]) as more:
        SKIP.update(line.rstrip("\n").split(": ", 1) for line in more if ": " in line)


class Raising:
    """An argument whose every conversion raises."""

    def __index__(self):
        raise ValueError("index refused")

    def __int__(self):
        raise ValueError("int refused")

    def __float__(self):
        raise ValueError("float refused")

    def __len__(self):
        raise ValueError("len refused")

    def __iter__(self):
        raise ValueError("iter refused")


class Emptier:
    """A list item whose conversion empties the list it is read from."""

    def __init__(self, target):
        self.target = target

    def _empty(self):
        del self.target[:]
        return 0

    def __float__(self):
        return float(self._empty())

    def __index__(self):
        return self._empty()

    def __int__(self):
        return self._empty()


def emptied_list():
    items = []
    items.extend([Emptier(items)] + [0.0] * 15)
    return items


# Each row makes a fresh value, so a call that changes it leaves the next row alone.
VALUES = [
    ("None", lambda: None),
    ("-1", lambda: -1),
    ("0", lambda: 0),
    ("2**31-1", lambda: 2**31 - 1),
    ("2**63", lambda: 2**63),
    ("-2**31", lambda: -2**31),
    ("nan", lambda: float("nan")),
    ("inf", lambda: float("inf")),
    ("''", lambda: ""),
    ("'x'*100000", lambda: "x" * 100000),
    ("bytes", lambda: bytes(range(256))),
    ("[]", lambda: []),
    ("[None]", lambda: [None]),
    ("emptied list", emptied_list),
    ("huge tuple", lambda: (0,) * 100000),
    ("raising", Raising),
]

calls = 0
exceptions = 0
instances = {}  # first instance of each engine type, by type name, in the order made


def engine_type(value):
    module = getattr(type(value), "__module__", "") or ""
    return module.split(".")[0] in sweep_modules


def call(name, function, row, args):
    global calls, exceptions
    LOG.write("%s(%s)\n" % (name, row))
    calls += 1
    try:
        result = function(*args)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException:
        exceptions += 1
        return
    kind = type(result)
    if engine_type(result) and kind.__qualname__ not in instances:
        instances[kind.__qualname__] = result


def sweep(name, function):
    if name in SKIP:
        LOG.write("skip %s: %s\n" % (name, SKIP[name]))
        return
    call(name, function, "", ())
    for row, make in VALUES:
        for arity in range(1, ARITIES + 1):
            call(name, function, ", ".join([row] * arity), [make() for _ in range(arity)])
    # One hostile argument among zeros, which most counts, indices and sizes accept, so
    # that the call reads it past the checks of its other arguments.
    for row, make in VALUES:
        for arity in range(2, ARITIES + 1):
            for place in range(arity):
                for base, shown in ((0, "0"), ("a", "'a'"), ((0, 0, 0), "(0, 0, 0)")):
                    rows = [shown] * arity
                    rows[place] = row
                    args = [base] * arity
                    args[place] = make()
                    call(name, function, ", ".join(rows), args)


def members(owner):
    for attribute in sorted(dir(owner)):
        if attribute.startswith("__"):
            continue
        try:
            value = getattr(owner, attribute)
        except Exception:
            continue
        if callable(value):
            yield attribute, value




def engine_module(name):
    """The program's own modules are built in; Python's built-in modules are in its
    standard library's list, unless the program's module of that name hides a library one
    found on the path."""
    if name.startswith("_"):
        return False
    return name not in sys.stdlib_module_names or importlib.machinery.PathFinder.find_spec(name) is not None


sweep_modules = sorted(name for name in sys.builtin_module_names if engine_module(name))
modules = [(name, __import__(name)) for name in sweep_modules]
LOG.write("modules: %s\n" % " ".join(sweep_modules))

for module_name, module in modules:
    for attribute, value in members(module):
        sweep("%s.%s" % (module_name, attribute), value)

# The methods of one instance of each type the calls above made.
done = set()
while len(done) < len(instances):
    for type_name in sorted(instances):
        if type_name in done:
            continue
        done.add(type_name)
        instance = instances[type_name]
        owner = type(instance).__module__
        for attribute, value in members(instance):
            sweep("%s.%s.%s" % (owner, type_name, attribute), value)

LOG.write("done\n")
print("sweep: %d calls, %d exceptions, %d types" % (calls, exceptions, len(instances)), flush=True)
event.shutdown()
