/*
 * Drives the event module through real event contexts, on a clock and at a pace set by the test. A
 * script runs in the creation event of the first context and registers callables; the test then
 * posts events to that context's queue and steps the contexts, and the callables write to a list
 * in __main__ that is read back as text. The interpreter is shared by all the tests, so the
 * contexts, registered callables and held keys must be cleared after a test. Contexts have to end
 * before the callables are released, because ending them still calls the destroy callables.
 */
#include "Tools/Services/PythonBindings/PyEvent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "Core/Common/Prop.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtOs.h"
#include "Platform/Kernel/Clock.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

std::atomic<u32> g_tick;  // read by the pool workers that run contexts
// Counts milliseconds: a step of 16 reaches the scripts as 0.016 seconds.
u32 TestTick() { return g_tick; }
u64 TestSystemTime() { return 130000000000000000ull; }
const Platform::ClockSource TEST_CLOCK = {TestTick, TestSystemTime, nullptr};

// Set by OnCreate, so Post may be used only after Start. A context made by a script's own
// createContext call is not recorded here.
Event::EventContext* g_context;
// Start and OnCreate pass the script and its result through these, because the creation callback
// is started without user data.
std::string g_script, g_scriptResult;

// The first context's creation: the script runs inside it, as the program runs its
// script inside the first context.
void OnCreate(const EventMsg*, const void*) {
    g_context = EventContextGet();
    g_scriptResult = PyTestRun(g_script);
}

// Callables log into __main__.log; every script here starts it empty.
const char* PRELUDE = "import __main__\n__main__.log = log = []\n";

class PyEventTest : public testing::Test {
protected:
    void SetUp() override {
        PropStart();
        Platform::ClockSetTestSource(&TEST_CLOCK);
        // The test decides when a context takes a step, by calling Pass, so the time between two
        // steps is exact.
        EventSetManualRun(true);
        g_tick = 1000;
        PyTestStart();
    }
    // Every context ends, the callables go and the input state is forgotten, so the next
    // test starts from an event system that never ran.
    void TearDown() override {
        // EventQuit is only a request; the contexts end during later passes. The loop is bounded
        // so that a context which does not end fails the check below instead of hanging the test
        // run.
        EventQuit();
        for (int i = 0; i < 8 && Pass(g_tick + 16) != 0xFFFFFFFFu; ++i) {
        }
        EXPECT_EQ(Pass(g_tick + 16), 0xFFFFFFFFu);
        EventReset();
        // Follows the passes above, since destroy callables may still run in them.
        PyEventHandlersClear();
        EventOsReset();
        // Comes after the last pass, because the passes read the test clock.
        Platform::ClockSetTestSource(nullptr);
    }
    // Starts the first context and runs the script in its creation event.
    void Start(const std::string& script) {
        g_script = PRELUDE + script;
        EventStart(OnCreate, 0, nullptr, nullptr);
        Pass(1000);
        // This text means that the script ended without an error and set no r, so scripts given to
        // Start must not assign r. An exception in the script shows up here as its message.
        EXPECT_EQ(g_scriptResult, "<no r>") << g_script;
    }
    // Returns 0xFFFFFFFF once no context is left to run, which the shutdown loops wait for.
    u32 Pass(u32 tick) {
        g_tick = tick;
        return EventRunContexts(1);
    }
    void Post(u32 id, const void* data, u32 bytes) { ASSERT_TRUE(EventQueuePost(&g_context->queue, id, bytes, data)); }
    // Reads the list without emptying it, so expectations grow from one pass to the next.
    std::string Log() { return PyTestRun("import __main__\nr = __main__.log"); }
};

TEST_F(PyEventTest, AdvanceCallsEachRegistrationWithSeconds) {
    // The same callable is registered twice and must be called twice a step. The time is rounded
    // because the value passes through a float and is not exactly 0.016.
    Start("def f(t): log.append(round(t, 6))\n"
          "event.register(event.ADVANCE, f)\nevent.register(event.ADVANCE, f)\n");
    Pass(1016);
    EXPECT_EQ(Log(), "[0.016, 0.016]");
    // The value is the time since the last step, not since the start: 1032 - 1016 = 16 ms, again
    // 0.016.
    Pass(1032);
    EXPECT_EQ(Log(), "[0.016, 0.016, 0.016, 0.016]");
    EXPECT_EQ(PyTestRun("import __main__\nr = abs(__main__.log[0] - 0.016) < 1e-6"), "True");
}

TEST_F(PyEventTest, UnregisterRemovesOneRegistration) {
    Start("def f(t): log.append('f')\n"
          "event.register(event.ADVANCE, f)\nevent.register(event.ADVANCE, f)\n"
          "event.unregister(event.ADVANCE, f)\n");
    Pass(1016);
    EXPECT_EQ(Log(), "['f']");
}

// A handler lives in the context it was registered in: after that context ended, a
// context of a restarted event system gets its own.
TEST_F(PyEventTest, ALaterContextGetsItsOwnHandlers) {
    Start("def f(t): log.append('first')\nevent.register(event.ADVANCE, f)\n");
    // Repeats the shutdown part of TearDown in mid-test, so that the second Start meets an event
    // system with no contexts and no callables.
    EventQuit();
    for (int i = 0; i < 4 && Pass(1000) != 0xFFFFFFFFu; ++i) {
    }
    ASSERT_EQ(Pass(1000), 0xFFFFFFFFu);
    EventReset();
    PyEventHandlersClear();
    // OnCreate runs again and points g_context at the new context; the prelude also starts a new,
    // empty log.
    Start("def g(t): log.append('second')\nevent.register(event.ADVANCE, g)\n");
    Pass(1016);
    EXPECT_EQ(Log(), "['second']");
}

TEST_F(PyEventTest, BadTypesAndNonCallablesRegisterNothing) {
    // f logs whatever it is called with, so a refused registration that took effect after all
    // would add an entry in the next pass. waitForShutdown is refused because this script itself
    // runs inside a context.
    Start("def f(*a): log.append(a)\n"
          "errors = []\n"
          "for call in (lambda: event.register(5, f), lambda: event.register(36, f),\n"
          "             lambda: event.register(-1, f), lambda: event.register(event.ADVANCE, 3),\n"
          "             lambda: event.unregister(7, f), lambda: event.createContext(3),\n"
          "             lambda: event.waitForShutdown()):\n"
          "    try:\n"
          "        call()\n"
          "    except Exception as e:\n"
          "        errors.append(type(e).__name__ + ': ' + str(e))\n"
          "log.append(errors)\n");
    Pass(1016);
    EXPECT_EQ(Log(), "[['TypeError: bad argument type for built-in operation', "
                     "'TypeError: bad argument type for built-in operation', "
                     "'TypeError: bad argument type for built-in operation', "
                     "'TypeError: bad argument type for built-in operation', "
                     "'TypeError: bad argument type for built-in operation', "
                     "'TypeError: bad argument type for built-in operation', "
                     "'RuntimeError: waitForShutdown cannot run inside an event context']]");
}

TEST_F(PyEventTest, RaisingKeyCallableIsReportedAndLaterCallablesStillGetTheKey) {
    Start("def bad(key, mods): 1 / 0\n"
          "def good(key, mods): log.append((key, mods))\n"
          "event.register(event.KEYDOWN, bad)\nevent.register(event.KEYDOWN, good)\n");
    // The callable gets the first and the last of these four words, the key 30 and the modifiers
    // 4; the two between them are not passed on.
    const u32 key[4] = {30, 0x4000, 0x001E0001, 4};
    Post(KEYDOWN, key, sizeof(key));
    testing::internal::CaptureStderr();
    Pass(1016);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ZeroDivisionError"), std::string::npos) << err;
    EXPECT_NE(err.find("Script errors encountered"), std::string::npos) << err;
    EXPECT_EQ(Log(), "[(30, 4)]");
    // The key counts as held although one of its callables raised: an error in a script does not
    // disturb the input state.
    EXPECT_EQ(PyTestRun("r = event.isKeyDown(30), event.isKeyDown(31)"), "(True, False)");
    EXPECT_EQ(PyExitCode(), 1);
    // The report asked the event system to quit: the context ends.
    for (int i = 0; i < 4 && Pass(1032) != 0xFFFFFFFFu; ++i) {
    }
    EXPECT_EQ(Pass(1032), 0xFFFFFFFFu);
}

TEST_F(PyEventTest, CharGivesTheWholeCharacter) {
    // log.append takes exactly one argument, so the test would fail if the event passed the other
    // payload words as well.
    Start("event.register(event.CHAR, log.append)\n");
    const u32 chars[][4] = {{0xE9, 0, 0, 0}, {0x20AC, 0x4000, 0, 1}};
    Post(CHAR, chars[0], sizeof(chars[0]));
    Post(CHAR, chars[1], sizeof(chars[1]));
    Pass(1016);
    EXPECT_EQ(Log(), "['\xC3\xA9', '\xE2\x82\xAC']");  // é and the euro sign, as UTF-8
    // Compared inside Python too: the character must be one code point, not the two bytes of its
    // UTF-8 form.
    EXPECT_EQ(PyTestRun("import __main__\nr = __main__.log[0] == '\\u00e9'"), "True");
}

// Posted as raw bytes, so the order and the sizes of the fields must match what the event module
// reads. x and y reach the callable together, as one value.
struct MousePayload {
    i32 button, second;
    float x, y;
    u32 held, modifiers;
};
// Six fields of 4 bytes make 24, which rules out padding between them.
static_assert(sizeof(MousePayload) == 24);

TEST_F(PyEventTest, MouseCallablesGetFiveValuesAndTheirErrorsAreReported) {
    Start("def f(*a): log.append(a)\n"
          "def bad(*a): raise ValueError('mouse')\n"
          "event.register(event.MOUSEDOWN, f)\nevent.register(event.MOUSEMOVE, bad)\n");
    const MousePayload down = {2, 0, 0.25f, 0.75f, 4, 2};
    const MousePayload move = {5, 0, 0.5f, 0.5f, 4, 0};
    Post(MOUSEDOWN, &down, sizeof(down));
    Post(MOUSEMOVE, &move, sizeof(move));
    testing::internal::CaptureStderr();
    Pass(1016);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Log(), "[(2, 0, (0.25, 0.75), 4, 2)]");
    EXPECT_NE(err.find("ValueError: mouse"), std::string::npos) << err;
    // A float2 prints like a tuple, so the log text alone could not tell the two apart.
    EXPECT_EQ(PyTestRun("import __main__\nr = type(__main__.log[0][2])"), "<class 'core.float2'>");
    EXPECT_EQ(PyTestRun("r = event.isButtonDown(event.BUTTON_RIGHT), event.isButtonDown(event.BUTTON_LEFT)"),
              "(True, False)");
}

TEST_F(PyEventTest, CallablesRegisteredDuringTheWalkRunFromTheNextEvent) {
    // f adds 100 callables and removes itself while the callables are being walked, so the list
    // grows and shrinks under the walk. The first pass must still log a single f, and the second
    // 100 times g and no further f.
    Start("def g(t): log.append('g')\n"
          "def f(t):\n"
          "    log.append('f')\n"
          "    for i in range(100): event.register(event.ADVANCE, g)\n"
          "    event.unregister(event.ADVANCE, f)\n"
          "event.register(event.ADVANCE, f)\n");
    Pass(1016);
    EXPECT_EQ(Log(), "['f']");
    Pass(1032);
    EXPECT_EQ(PyTestRun("import __main__\nr = __main__.log.count('g'), __main__.log.count('f')"), "(100, 1)");
}

TEST_F(PyEventTest, DestroyCallablesRunWithoutArgumentsAndClearingReleasesThem) {
    // The weak reference watches the callable without keeping it alive, so it shows whether the
    // event module still holds it.
    Start("import weakref\n"
          "class Callable:\n"
          "    def __call__(self, *a): log.append(('destroy', a))\n"
          "c = Callable()\n"
          "__main__.ref = weakref.ref(c)\n"
          "event.register(event.DESTROY, c)\n");
    EventQuit();
    for (int i = 0; i < 4 && Pass(1016) != 0xFFFFFFFFu; ++i) {
    }
    EXPECT_EQ(Log(), "[('destroy', ())]");
    // The registration outlives its context: the callable is still alive here and goes only when
    // PyEventHandlersClear drops it.
    EXPECT_EQ(PyTestRun("import __main__\nimport gc\ngc.collect()\nr = __main__.ref() is None"), "False");
    PyEventHandlersClear();
    EXPECT_EQ(PyTestRun("import __main__\nimport gc\ngc.collect()\nr = __main__.ref() is None"), "True");
}

TEST_F(PyEventTest, CreateContextStartsAContextFromOutsideAndQueuesItFromInside) {
    // Outside any context: a callable registered before the context exists gets its
    // engine handler when the context is created.
    EXPECT_EQ(PyTestRun("import __main__\n__main__.log = log = []\n"
                        "def made(): log.append('made')\n"
                        "def tick(t):\n"
                        "    log.append('tick')\n"
                        "    if len(log) == 2: event.createContext(lambda: log.append('queued'))\n"
                        "event.register(event.ADVANCE, tick)\n"
                        "event.createContext(made)\nr = log"),
              "[]");
    // The creation event runs in this pass and not in createContext, which is why the log was
    // still empty above. In the next pass tick makes the log two entries long, made and tick, and
    // so asks for the second context exactly once.
    Pass(1000);
    EXPECT_EQ(Log(), "['made']");
    // Inside a context the start is queued to a pool worker; the new context then calls
    // every creation callable.
    Pass(1016);
    std::string log;
    // The worker is a real thread outside the test clock, so this polls with 1 ms sleeps, for
    // about five seconds at least, before giving up.
    for (int i = 0; i < 5000; ++i) {
        Pass(1016);
        log = PyTestRun("import __main__\nr = 'queued' in __main__.log");
        if (log == "True")
            break;
        usleep(1000);
    }
    EXPECT_EQ(log, "True");
    // made ran once for the first context and once more for the second, which calls the older
    // creation callable as well as the new one.
    EXPECT_EQ(PyTestRun("import __main__\nr = __main__.log.count('made')"), "2");
    // Both contexts end here: the second is known only to the interpreter.
    EventQuit();
    for (int i = 0; i < 8 && Pass(1032) != 0xFFFFFFFFu; ++i) {
    }
}

TEST(PyEventQueries, KeysAndButtonsOutsideTheTablesAreNotHeld) {
    // No key or button is held at this point; after the tests above this relies on EventOsReset in
    // their TearDown, as they leave key 30 and the right button down.
    EXPECT_EQ(PyTestRun("r = event.isKeyDown(117), event.isKeyDown(2**32 - 1), event.isButtonDown(5),"
                        " event.isButtonDown(event.BUTTON_RIGHT), event.isKeyDown(0)"),
              "(False, False, False, False, False)");
    // Such a number must raise and not wrap: the low 32 bits of 2**40 are 0, which would silently
    // ask about key 0.
    EXPECT_EQ(PyTestRun("r = event.isKeyDown(2**40)"),
              "OverflowError: isKeyDown: argument 1 is out of range for 32 bits (-2147483648 to 4294967295)");
    EXPECT_EQ(PyTestRun("r = event.isKeyDown('a')"),
              "TypeError: isKeyDown: 'str' object cannot be interpreted as an integer");
    // Pins the numbers behind the names, so a renumbering on the engine side shows up here.
    EXPECT_EQ(PyTestRun("r = [getattr(event, n) for n in ('ADVANCE', 'CHAR', 'DESTROY', 'KEYDOWN', 'MOUSEDELTA',"
                        " 'MOUSEWHEEL', 'BUTTON_EXT_2', 'KEY_SHIFT')]"),
              "[1, 3, 6, 20, 23, 28, 4, 2]");
}

}  // namespace
