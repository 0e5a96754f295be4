// The console module on the recording back end: construction, the entered lines that
// become script calls, drawing, and the keyboard through the event context.
#include <gtest/gtest.h>

#include <string>

#include "Engine/Event/EvtOs.h"
#include "Engine/Event/EvtQueue.h"
#include "Engine/Input/InputApi.h"
#include "Tools/Services/Console/ConsoleInternal.h"
#include "Tools/Services/PythonBindings/PyConsole.h"
#include "Tools/Services/PythonBindings/tests/PyRecorderContextTest.h"

namespace {

// Every entered line lands in __main__.lines through got().
const char* PRELUDE =
    "import __main__, gr, console\n"
    "__main__.lines = []\n"
    "def got(s): __main__.lines.append(s)\n"
    "__main__.got = got\n"
    "d = gr.Device()\nd.setMetric(gr.METRIC_SIZE_X, 320)\nd.setMetric(gr.METRIC_SIZE_Y, 240)\n"
    "d.setMode(gr.MODE_WINDOWED)\nd.flush()\n";

// Names a script binds stay in m_globals between Run and Eval calls of one test, so a console made
// in one Run can be fetched, fed or deleted by later steps.
class PyConsoleTest : public testing::Test, protected CPyGrRecorder {
protected:
    using CPyGrRecorder::Run;

    void SetUp() override {
        Start();
        PyGrTestStartDrawing();
        ASSERT_EQ(Run(PRELUDE), "");
    }
    void TearDown() override { Stop(); }

    // The dictionary gives a borrowed reference and the cast checks no type: name must be bound to
    // a console.Console, and the pointer is good only while the script keeps that object.
    NConsole::CConsole* Console(const char* name) {
        PyObject* obj = PyDict_GetItemString(m_globals, name);
        EXPECT_NE(obj, nullptr) << name;
        return obj ? static_cast<NConsole::CConsole*>(reinterpret_cast<PyConsoleObject*>(obj)->console) : nullptr;
    }
    // r takes the old list before __main__.lines gets a new one, and got() looks the list up at
    // call time. A second call therefore shows just the lines entered since the first.
    std::string Lines() { return Eval("r = __main__.lines\n__main__.lines = []\n"); }
    // Feeds the console directly, without the event queue. OnChar gets a pointer to one UTF-16
    // unit at a time, and the Return key then enters the line.
    static void Type(IConsole* console, const char16_t* text) {
        for (; *text; ++text)
            console->OnChar(text);
        const u32 enter = KEY_RETURN;
        console->OnKeyDown(&enter);
    }
};

TEST_F(PyConsoleTest, TheTypeAndItsArguments) {
    EXPECT_EQ(Eval("r = (console.Console.__doc__, [n for n in dir(console) if not n.startswith('_')])\n"),
              "('Console object', ['Console'])");
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"console.Console(5)", "TypeError: Console expected a gr.Device."},
        {"console.Console()", "TypeError: Console() takes at least 1 argument (0 given)"},
        {"console.Console(d).show(1)", "TypeError: show expected bool."},
        {"console.Console(d).printf(1)", "TypeError: print() argument 1 must be str, not int"},
        {"class X(console.Console): pass", "TypeError: "},
    };
    // rfind(error, 0) matches at the start of the text only, so the subclass row accepts any
    // TypeError message. Run returns an empty text on success, which fails the check too.
    for (const auto& c : cases) {
        const std::string error = Run(std::string(c.code) + "\n");
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.code << ": " << error;
    }
    EXPECT_EQ(Eval("c = console.Console(d)\nc.show(True)\nr = c.isVisible()\n"), "True");
}

// The line reaches the function as the same string, whatever it holds.
TEST_F(PyConsoleTest, EnteredLinesCallTheNamedFunctionWithTheLineUnchanged) {
    ASSERT_EQ(Run("c = console.Console(d, 'got')\nc.show(True)\n"), "");
    NConsole::CConsole* c = Console("c");
    // The quote and the backslashes would end or change a string literal if the line were pasted
    // unescaped into script source. In the second line the backslash and the n are two characters
    // and must stay two.
    Type(c, u"a\"b\\c");
    Type(c, u"x = '\\n'");
    EXPECT_EQ(Lines(), "['a\"b\\\\c', \"x = '\\\\n'\"]");
    // Characters that cannot be typed reach the callback the same way.
    for (const char16_t* line : {u"\x00E9", u"\x20AC", u"\xD83D\xDE00", u"\n\x007F"})
        c->Callback()->OnLine(line);
    // The surrogate pair D83D DE00 must arrive as the single character 0x1F600 = 128512, so four
    // lines give five numbers: one each from the first three and 10, 127 from the last.
    EXPECT_EQ(Eval("r = [ord(ch) for s in __main__.lines for ch in s]\n"), "[233, 8364, 128512, 10, 127]");
}

TEST_F(PyConsoleTest, AFailingCallIsReportedAndTheNextLineWorks) {
    ASSERT_EQ(Run("def flaky(s):\n"
                  "    if s == 'bad': raise ValueError(s)\n"
                  "    got(s)\n"
                  "__main__.flaky = flaky\n"
                  "c = console.Console(d, 'flaky')\nc.show(True)\n"),
              "");
    NConsole::CConsole* c = Console("c");
    Type(c, u"bad");
    // The exception must be consumed by the console: one left pending would surface in a later,
    // unrelated Python call.
    EXPECT_FALSE(PyErr_Occurred());
    Type(c, u"good");
    EXPECT_EQ(Lines(), "['good']");
}

// Only the first live console takes lines; when it goes, the next one made does.
TEST_F(PyConsoleTest, TheFirstLiveConsoleOwnsTheCallback) {
    // 'nothing' names no defined function. That does no harm, because c2 is made while c is alive
    // and gets no callback.
    ASSERT_EQ(Run("c = console.Console(d, 'got')\nc2 = console.Console(d, 'nothing')\n"
                  "c.show(True)\nc2.show(True)\n"),
              "");
    EXPECT_EQ(Console("c2")->Callback(), nullptr);
    Type(Console("c2"), u"echo");
    EXPECT_EQ(Console("c2")->LineCount(), 1u);  // printed into itself
    Type(Console("c"), u"one");
    EXPECT_EQ(Lines(), "['one']");
    // Both consoles must go before c3 is made, since the callback is handed out at construction.
    ASSERT_EQ(Run("del c, c2\nc3 = console.Console(d, 'got')\nc3.show(True)\n"), "");
    Type(Console("c3"), u"three");
    EXPECT_EQ(Lines(), "['three']");
}

TEST_F(PyConsoleTest, AHiddenRenderDrawsTheFadingList) {
    // This frame runs before the dump starts, so whatever it draws does not count in the checks
    // below.
    ASSERT_EQ(Run("c = console.Console(d)\nc.render(0.016)\nd.flush()\n"), "");
    DdiRecorderStartDump();
    ASSERT_EQ(Run("c.render(0.016)\nd.flush()\n"), "");
    EXPECT_EQ(std::string(DdiRecorderDump()).find("DRAW"), std::string::npos);
    // show was never called, so the console is still hidden here. The dump held no DRAW before
    // this frame, so one found now comes from drawing the printed line.
    ASSERT_EQ(Run("c.printf('hello')\nc.render(0.016)\nd.flush()\n"), "");
    EXPECT_NE(std::string(DdiRecorderDump()).find("DRAW"), std::string::npos);
    EXPECT_EQ(Console("c")->LineCount(), 1u);
}

// printf stores the text whole as one line, whatever it holds.
TEST_F(PyConsoleTest, PrintfStoresTheTextAsOneLine) {
    ASSERT_EQ(Run("c = console.Console(d)\nc.printf('a%sb \\u00e9\\u20ac\\U0001F600')\n"), "");
    ASSERT_EQ(Console("c")->LineCount(), 1u);
    EXPECT_EQ(std::u16string(Console("c")->Line(0).Ptr()), u"a%sb \u00E9\u20AC\U0001F600");
}

// ---- The keyboard, inside an event context ---------------------------------------------

TEST_F(PyConsoleTest, KeysReachTheInputConsoleButTheGraveAccentDoesNot) {
    // The script runs inside the context, where the console can add its key handlers; the keys
    // then come through the queue instead of through Type.
    CPyRecorderContext context;
    ASSERT_EQ(context.Start(this, "c = console.Console(d, 'got')\nc.show(True)\n"), "");
    // Code 96 is the grave accent: it must neither appear in the line nor hide the console. The
    // key release stands before the key press, and exactly one line must come out.
    const struct {
        u32 id, key;
    } events[] = {{CHAR, u'h'}, {CHAR, 96}, {CHAR, u'i'}, {EVENT_KEY_RELEASE, KEY_RETURN}, {KEYDOWN, KEY_RETURN}};
    for (const auto& e : events) {
        EventKeyPayload payload = {e.key, 0, 0, 0};
        ASSERT_TRUE(EventQueuePost(&context.Context()->queue, e.id, sizeof(payload), &payload));
    }
    context.Step();
    EXPECT_EQ(Lines(), "['hi']");
    EXPECT_EQ(Eval("r = c.isVisible()\n"), "True");
    context.Quit();
    ASSERT_EQ(Run("del c\n"), "");
}

// Only the input console has the key handlers: a second console adds none, and when the
// input console goes its handlers go with it.
TEST_F(PyConsoleTest, OnlyTheInputConsoleHoldsTheKeyHandlers) {
    const struct {
        const char* script;
        u32 handlers;
    } cases[] = {
        {"c = console.Console(d, 'got')\nc2 = console.Console(d, 'nothing')\n", 1},
        {"c = console.Console(d, 'got')\nc2 = console.Console(d)\ndel c\n", 0},
    };
    for (const auto& c : cases) {
        CPyRecorderContext context;
        // Globals outlive a round of the loop, so ran is cleared first; otherwise the True of the
        // first round could hide a second script that stopped early.
        ASSERT_EQ(context.Start(this, std::string("ran = False\n") + c.script + "ran = True\n"), "");
        ASSERT_EQ(Eval("r = ran\n"), "True");
        for (u32 id : {CHAR, KEYDOWN, EVENT_KEY_RELEASE})
            EXPECT_EQ(context.HandlerCount(id), c.handlers) << c.script << id;
        context.Quit();
        // Frees the place of the input console for the next round. Assigning None works also where
        // the script has already deleted c, while del would raise NameError.
        ASSERT_EQ(Run("c = c2 = None\n"), "");
    }
}

}  // namespace
