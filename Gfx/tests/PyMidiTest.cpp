/*
 * Checks the path of a MIDI message from the platform input to a Python callable given to
 * midi.subscribe, using a fake input in place of a sequencer. A test subscribes in one PyTestRun,
 * injects packed messages from another thread, then runs a second script that waits and reads what
 * arrived. The lists shared between those scripts are set on builtins, where the later script
 * finds them by bare name. The last test turns the fake off to see the refusal without a device.
 */
#include "Gfx/PyMidi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "Platform/Midi/Midi.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// Waits (letting go of the interpreter lock) until `calls` holds n entries, at most 5 s.
std::string WaitForCalls(int n) {
    // 500 sleeps of 0.01 s make the 5 s. Running out raises nothing: the caller's comparison then
    // fails on the short list. Code appended after this may rely on its import of sys.
    return "import sys, time\n"
           "for i in range(500):\n"
           "    if len(calls) >= " + std::to_string(n) + ": break\n"
           "    time.sleep(0.01)\n";
}

void Inject(std::initializer_list<uint32_t> messages) {
    // The lambda copies only the initializer_list's view, not its array, so the join also keeps
    // the array alive while the thread reads it. Its return does not promise that the callable has
    // run, hence WaitForCalls.
    std::thread([messages] {
        for (uint32_t m : messages)
            Platform::MidiTestInject(m);
    }).join();
}

class PyMidiTest : public testing::Test {
protected:
    void SetUp() override {
        PyTestStart();
        Platform::MidiTestUseFakeInput(true);
    }
    void TearDown() override {
        // Closed while the fake is still switched on, so the input goes away under the same
        // setting it was opened with. This also runs when nothing is open, as after a test that
        // closed the input itself.
        PyMidiClose();
        Platform::MidiTestUseFakeInput(false);
    }
};

// Messages injected from a foreign thread reach the callable; one that raises (even
// SystemExit) has its traceback printed and does not stop the next; after the input
// closes nothing more arrives.
TEST_F(PyMidiTest, DeliversShortMessagesToTheCallable) {
    ASSERT_EQ(PyTestRun("import builtins, io, sys\n"
                        "builtins.calls = []\n"
                        "builtins.printed = sys.stderr = io.StringIO()\n"
                        "def take(*a):\n"
                        "    if a[2] == 61: raise ValueError('a raising callable')\n"
                        "    if a[2] == 62: sys.exit(3)\n"
                        "    calls.append(a)\n"
                        "r = midi.subscribe(take)"),
              "None");
    // The low byte holds status and channel, then come the two data bytes: 0x643C93 is 0x93, 0x3C,
    // 0x64 and arrives as (144, 3, 60, 100). Notes 0x3D = 61 and 0x3E = 62 are the two that raise,
    // placed between good messages so that the last one shows delivery went on.
    Inject({0x643C93, 0x643D93, 0x643E93, 0x00408C});
    // Only two of the four messages are appended, so 2 is the full count to wait for.
    EXPECT_EQ(PyTestRun(WaitForCalls(2) +
                        "sys.stderr = sys.__stderr__\n"
                        "text = printed.getvalue()\n"
                        "r = (calls, 'ValueError: a raising callable' in text, 'SystemExit: 3' in text)"),
              "([(144, 3, 60, 100), (128, 12, 64, 0)], True, True)");
    PyMidiClose();
    Inject({0x643C93});
    // The sleep lets go of the interpreter lock, giving a stray delivery the chance to show up as
    // a third call.
    EXPECT_EQ(PyTestRun("import time\ntime.sleep(0.05)\nr = len(calls)"), "2");
}

TEST_F(PyMidiTest, ASecondSubscribeReplacesAndReleasesTheCallable) {
    // After del old the subscription holds the only strong reference to the first Taker, so the
    // weak reference dies as soon as the second subscribe lets it go.
    EXPECT_EQ(PyTestRun("import builtins, weakref\n"
                        "builtins.calls = []\n"
                        "class Taker:\n"
                        "    def __init__(self, name): self.name = name\n"
                        "    def __call__(self, *a): calls.append((self.name,) + a)\n"
                        "old = Taker('old')\n"
                        "gone = weakref.ref(old)\n"
                        "midi.subscribe(old)\n"
                        "del old\n"
                        "midi.subscribe(Taker('new'))\n"
                        "r = gone() is None"),
              "True");
    Inject({0x7F00B1});
    EXPECT_EQ(PyTestRun(WaitForCalls(1) + "r = calls"), "[('new', 176, 1, 0, 127)]");
}

// The interpreter's exit closes the input before the interpreter goes.
TEST_F(PyMidiTest, TheInterpreterExitClosesTheInput) {
    // _run_exitfuncs runs the registered exit handlers at once but leaves the interpreter alive,
    // so a script can still look at calls afterwards.
    ASSERT_EQ(PyTestRun("import atexit, builtins\n"
                        "builtins.calls = []\n"
                        "midi.subscribe(lambda *a: calls.append(a))\n"
                        "atexit._run_exitfuncs()\n"
                        "r = 0"),
              "0");
    Inject({0x643C93});
    EXPECT_EQ(PyTestRun("import time\ntime.sleep(0.05)\nr = calls"), "[]");
}

TEST_F(PyMidiTest, RefusesWithoutADeviceAndHoldsNothing) {
    // With the fake off, subscribe goes to the real device, so the refusal can only be expected
    // where this node does not exist.
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has a sequencer";
    Platform::MidiTestUseFakeInput(false);
    // The equal reference count shows that the failed subscribe kept no hold on f. A non-callable
    // gives TypeError even with no device, so the argument is checked before the input is opened.
    EXPECT_EQ(PyTestRun("import sys\n"
                        "def f(*a): pass\n"
                        "before = sys.getrefcount(f)\n"
                        "def err(call):\n"
                        "    try: call()\n"
                        "    except Exception as e: return (type(e).__name__, str(e))\n"
                        "r = (err(lambda: midi.subscribe(f)), sys.getrefcount(f) == before, err(lambda: midi.subscribe(3)))"),
              "(('RuntimeError', 'subscribe: no MIDI sequencer (/dev/snd/seq cannot be opened)'), True, "
              "('TypeError', 'bad argument type for built-in operation'))");
}

}  // namespace
