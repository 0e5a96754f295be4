// The console over an overlay that records what it is asked to draw, with the tick count
// driven by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Input/InputApi.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/DebugOutput.h"
#include "Tools/Services/Console/ConsoleInternal.h"

namespace {

using NConsole::CConsole;

std::atomic<u32> g_tick;
u32 TestTick() { return g_tick; }
const Platform::ClockSource TEST_CLOCK = {TestTick, nullptr, nullptr};

std::string Narrow(const wchar* text) {
    std::string out;
    for (; *text; ++text)
        out += *text < 128 ? char(*text) : '?';
    return out;
}

struct DrawnText {
    int x, y;
    std::string text;
    u32 color;
};

// 10 text lines of 13 pixels fit its screen.
class CRecordingOverlay final : public TRefCounted<IGrDebugRender2d> {
public:
    void Begin(const Coord2u&, const Coord4f&) override {
        texts.clear();
        rects.clear();
    }
    void DrawImage(const GrDebugPoint&, const Coord2u&, const u8*, float) override {}
    void DrawLine(const Coord2f&, const Coord2f&, u32) override {}
    void DrawPie(const GrDebugPoint&, float, u32, const float*, const u32*) override {}
    void DrawRect(const GrDebugRect& rect, u32 color, bool) override { rects.push_back({rect, color}); }
    void DrawText(int x, int y, const wchar* text, u32 color) override {
        texts.push_back({x, y, Narrow(text), color});
        if (printWhileDrawing && texts.size() < 100)
            printWhileDrawing->Printf(u"drawn");
    }
    void End() override {}
    u32 GetScreenHeight() override { return 130; }
    u32 GetTextHeight() override { return 13; }
    u32 GetTextWidth(const wchar*) override { return 0; }
    u32 GetScreenWidth() override { return 200; }

    std::vector<DrawnText> texts;
    std::vector<std::pair<GrDebugRect, u32>> rects;
    IConsole* printWhileDrawing = nullptr;
};

struct CLineLog final : IConsoleCallback {
    void OnLine(const wchar* line) override { lines.push_back(Narrow(line)); }
    std::vector<std::string> lines;
};

class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        Platform::DebugOutputSetSink([](const char*) {});
        Platform::ClockSetTestSource(&TEST_CLOCK);
        g_tick = 1000;
        Make(nullptr);
    }
    void TearDown() override {
        m_console->Release();
        Platform::ClockSetTestSource(nullptr);
        Platform::DebugOutputSetSink(nullptr);
    }
    void Make(IConsoleCallback* callback) {
        if (m_console)
            m_console->Release();
        m_overlay = new CRecordingOverlay;
        m_overlay->AddRef();
        m_console = static_cast<CConsole*>(NConsole::ConsoleCreateWithOverlay(callback, m_overlay));
    }
    void Print(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            m_console->Printf(u"line %u", m_console->LineCount());
    }
    int Key(u32 key) { return m_console->OnKeyDown(&key); }
    int Char(wchar c) { return m_console->OnChar(&c); }
    std::string LineText(u32 index) { return Narrow(m_console->Line(index).Ptr()); }
    void ShowFully() {
        m_console->Show(true);
        m_console->Advance(0.01f);  // the wait
        m_console->Advance(1);
    }
    // The fading list's texts of one render.
    std::vector<std::string> Drawn() {
        m_console->Render({0, 0, 1, 1});
        std::vector<std::string> texts;
        for (const DrawnText& t : m_overlay->texts)
            texts.push_back(t.text);
        return texts;
    }

    CConsole* m_console = nullptr;
    CRecordingOverlay* m_overlay = nullptr;
};

TEST(EaseFloatTest, EasesInAndOutAfterOneStepOfWaiting) {
    NConsole::EaseFloat ease;
    ease.To(2, 4);
    ease.Advance(0.125f);
    EXPECT_EQ(ease.value, 0);  // the step that ends the wait
    const struct {
        float dt, value;
    } steps[] = {{0.0625f, 0.25f}, {0.0625f, 1.0f}, {0.0625f, 1.75f}, {1.0f, 2.0f}};
    for (const auto& s : steps) {
        ease.Advance(s.dt);
        EXPECT_FLOAT_EQ(ease.value, s.value);
    }
    EXPECT_EQ(ease.progress, 1);
}

// Each case: lines printed, then keys with the answer and the scroll offset after each.
TEST_F(ConsoleTest, ScrollKeys) {
    struct Step {
        u32 key;
        int used;
        u32 offset;
    };
    const struct {
        u32 lines;
        std::vector<Step> steps;
    } cases[] = {
        {10, {{KEY_HOME, 1, 0}, {KEY_PAGEUP, 1, 0}, {KEY_PAGEDOWN, 1, 0}}},
        {40, {{KEY_HOME, 1, 24}, {KEY_PAGEDOWN, 1, 8}, {KEY_PAGEDOWN, 1, 0}, {KEY_PAGEUP, 1, 16},
              {KEY_PAGEUP, 1, 24}, {KEY_END, 1, 0}, {KEY_TAB, 1, 0}, {KEY_LEFT, 0, 0}}},
    };
    for (const auto& c : cases) {
        Make(nullptr);
        ShowFully();
        Print(c.lines);
        for (const Step& s : c.steps) {
            EXPECT_EQ(Key(s.key), s.used) << c.lines << " lines, key " << s.key;
            EXPECT_EQ(m_console->ScrollOffset(), s.offset) << c.lines << " lines, key " << s.key;
        }
    }
    // Page up from 20 with 40 lines: 20 is the top of 36 lines.
    Make(nullptr);
    ShowFully();
    Print(36);
    Key(KEY_HOME);
    ASSERT_EQ(m_console->ScrollOffset(), 20u);
    Print(4);
    Key(KEY_PAGEUP);
    EXPECT_EQ(m_console->ScrollOffset(), 24u);
}

TEST_F(ConsoleTest, AHiddenConsoleUsesOnlyTheGraveAccent) {
    Print(40);
    for (u32 key = 0; key < KEYS; ++key)
        EXPECT_EQ(Key(key), 0) << key;
    for (wchar c : {u'a', u' ', u'\x00E9', u'\x20AC', u'~'})
        EXPECT_EQ(Char(c), 0) << int(c);
    EXPECT_EQ(m_console->InputLine()[0], 0);
    EXPECT_EQ(Char(96), 1);
    EXPECT_TRUE(m_console->IsVisible());
    EXPECT_EQ(Char(96), 1);
    EXPECT_FALSE(m_console->IsVisible());
}

TEST_F(ConsoleTest, TypingEditingAndHistory) {
    CLineLog log;
    Make(&log);
    ShowFully();
    for (wchar c : {u'a', u'\x00E9', u'\x0001', u'x', u'\xD83D'})
        Char(c);
    EXPECT_EQ(Narrow(m_console->InputLine()), "a?x");  // control and surrogate units are not printable
    EXPECT_EQ(Key(KEY_BACKSPACE), 1);
    EXPECT_EQ(Key(KEY_RETURN), 1);
    EXPECT_EQ(log.lines, std::vector<std::string>{"a?"});
    EXPECT_EQ(m_console->InputLine()[0], 0);
    // One entry: up recalls it every time, down then clears the line.
    const struct {
        u32 key;
        const char* input;
    } steps[] = {{KEY_UP, "a?"}, {KEY_UP, "a?"}, {KEY_DOWN, ""}};
    for (const auto& s : steps) {
        EXPECT_EQ(Key(s.key), 1);
        EXPECT_EQ(Narrow(m_console->InputLine()), s.input) << s.key;
    }
    // The input line holds 511 characters; more are used and dropped.
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(Char(u'q'), 1);
    EXPECT_EQ(Narrow(m_console->InputLine()), std::string(511, 'q'));
}

TEST_F(ConsoleTest, AnEnteredLineWithoutCallbackIsPrinted) {
    ShowFully();
    Char(u'h');
    Char(u'i');
    Key(KEY_RETURN);
    ASSERT_EQ(m_console->LineCount(), 1u);
    EXPECT_EQ(LineText(0), "hi");
}

TEST_F(ConsoleTest, IndentIsCutWithTheLineAndStopsWhereTextStillFits) {
    m_console->Indent();
    m_console->Indent();
    m_console->Printf(u"%s", std::u16string(600, u'x').c_str());
    EXPECT_EQ(LineText(0), std::string(8, ' ') + std::string(503, 'x'));
    for (int i = 0; i < 200; ++i)
        m_console->Indent();
    m_console->Printf(u"abcdef");
    EXPECT_EQ(LineText(1), std::string(508, ' ') + "abc");
    m_console->Unindent();
    m_console->Printf(u"abcdef");
    EXPECT_EQ(LineText(2), std::string(504, ' ') + "abcdef");
}

// Lines printed 2000 ms ago or more leave the list; the clock may wrap meanwhile.
TEST_F(ConsoleTest, TheFadingListSkipsOldLines) {
    const struct {
        u32 printed, younger, now;
        size_t left;
    } cases[] = {
        {1000, 2500, 3000, 2},               // the first three are 2000 ms old
        {1000, 2500, 2999, 5},               // 1999 ms: none is old
        {0xFFFFFF00u, 0xFFFFFF00u, 0x100, 5},  // 512 ms across the wrap
    };
    for (const auto& c : cases) {
        Make(nullptr);
        g_tick = c.printed;
        Print(3);
        g_tick = c.younger;
        Print(2);
        g_tick = c.now;
        EXPECT_EQ(Drawn().size(), 5u);  // the transition starts
        m_console->Advance(0.01f);
        m_console->Advance(1);
        std::vector<std::string> drawn = Drawn();
        EXPECT_EQ(drawn.size(), c.left) << c.now;
        if (!drawn.empty()) {
            EXPECT_EQ(drawn.back(), "line 4");
        }
    }
}

// Drawn every frame, the list slides to its target in half a second after the frame
// that waits, without starting over while it moves.
TEST_F(ConsoleTest, TheFadingListSlidesInHalfASecond) {
    Print(3);
    g_tick = 3000;
    Drawn();
    m_console->Advance(0.05f);  // the wait
    for (int frame = 1; frame <= 10; ++frame) {
        Drawn();
        m_console->Advance(0.05f);
        EXPECT_GT(m_console->ListAnimation().value, 0) << frame;
    }
    EXPECT_FLOAT_EQ(m_console->ListAnimation().value, 3);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(ConsoleTest, ABurstTallerThanTheScreenJumpsToTheNewest) {
    Print(25);
    std::vector<std::string> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 10u);
    EXPECT_EQ(drawn.front(), "line 15");
    EXPECT_EQ(m_console->ListAnimation().value, 15);
    EXPECT_EQ(m_overlay->texts.front().y, 0);
    EXPECT_EQ(m_overlay->texts.front().color, 0xBFFFFFFFu);  // 255 * 3 / 4
    EXPECT_TRUE(m_overlay->rects.empty());                   // no panel while hidden
}

TEST_F(ConsoleTest, TheShownPanelDrawsThePromptAndTheNewestLinesUpward) {
    Print(40);
    ShowFully();
    Char(u'a');
    g_tick = 1500;  // the cursor shows in odd half seconds
    m_console->Render({0, 0, 1, 1});
    ASSERT_EQ(m_overlay->rects.size(), 1u);
    EXPECT_EQ(m_overlay->rects[0].first.y1, 16 * 13 + 13 + 4);
    EXPECT_EQ(m_overlay->rects[0].second, 0x7F000000u);
    ASSERT_EQ(m_overlay->texts.size(), 1u + 17u);  // the prompt, then y 195 ... -13
    EXPECT_EQ(m_overlay->texts[0].text, ">a_");
    EXPECT_EQ(m_overlay->texts[0].y, 208);
    EXPECT_EQ(m_overlay->texts[1].text, "line 39");
    EXPECT_EQ(m_overlay->texts[1].y, 195);
    EXPECT_EQ(m_overlay->texts.back().y, -13);
    Key(KEY_HOME);
    g_tick = 2000;
    m_console->Render({0, 0, 1, 1});
    EXPECT_EQ(m_overlay->texts[0].text, "-- More -- >a");
    EXPECT_EQ(m_overlay->texts[1].text, "line 15");
}

// The overlay prints into the console for every line it draws: the walk stays with the
// lines it started with.
TEST_F(ConsoleTest, LinesPrintedWhileRenderingWaitForTheNextRender) {
    Print(3);
    m_overlay->printWhileDrawing = m_console;
    EXPECT_EQ(Drawn().size(), 3u);
    EXPECT_EQ(m_console->LineCount(), 6u);
}

TEST_F(ConsoleTest, TheFirstConsoleReceivesTheLog) {
    LogWrite(LOG_TYPE_DEBUG, "first %d", 1);
    ASSERT_EQ(m_console->LineCount(), 1u);
    EXPECT_EQ(LineText(0), "first 1");
    auto* overlay = new CRecordingOverlay;
    overlay->AddRef();
    auto* second = static_cast<CConsole*>(NConsole::ConsoleCreateWithOverlay(nullptr, overlay));
    LogWrite(LOG_TYPE_ERROR, "both");
    EXPECT_EQ(m_console->LineCount(), 2u);
    EXPECT_EQ(second->LineCount(), 0u);
    // With the log console gone, the next console made takes its place.
    m_console->Release();
    m_console = nullptr;
    LogWrite(LOG_TYPE_ERROR, "nobody");
    EXPECT_EQ(second->LineCount(), 0u);
    Make(nullptr);
    LogWrite(LOG_TYPE_ERROR, "third");
    EXPECT_EQ(m_console->LineCount(), 1u);
    second->Release();
}

// Meant for the sanitizer build: lines arrive from eight threads while log consoles are
// made, drawn and destroyed.
TEST_F(ConsoleTest, ThreadsLogWhileConsolesComeAndGo) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&stop, t] {
            while (!stop)
                LogWrite(LOG_TYPE_DEBUG, "thread %d", t);
        });
    for (int i = 0; i < 200; ++i) {
        Make(nullptr);
        m_console->Render({0, 0, 1, 1});
    }
    while (!m_console->LineCount())
        std::this_thread::yield();
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(m_console->LineCount(), 0u);
}

}  // namespace
