// The console's own types, for its source and its tests.
#pragma once

#include <atomic>

#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Engine/Gr/GrDebugRender2d.h"
#include "Tools/Services/Console/Console.h"

namespace NConsole {

constexpr u32 CONSOLE_LINE_CHARS = 512;  // the input line and a printed line, with the terminator
constexpr u32 CONSOLE_INDENT_STEP = 4;
constexpr u32 CONSOLE_INDENT_MAX = 508;  // leaves 3 characters of text
constexpr u32 CONSOLE_PAGE_LINES = 16;
constexpr u32 CONSOLE_FADE_MS = 2000;  // a line leaves the fading list this old
constexpr float CONSOLE_SHOW_RATE = 4.0f;  // a quarter of a second
constexpr float CONSOLE_LIST_RATE = 2.0f;  // half a second
constexpr wchar CONSOLE_TOGGLE_CHAR = 96;  // the grave accent

// An eased transition between two values (quadratic ease in and out). A new one is at
// rest at 0.
struct EaseFloat {
    float value = 0;
    float delta = 0;     // target - start
    float start = 0;
    float delay = 0;     // seconds still to wait; negative once the wait is over
    float rate = 0;      // 1 / duration in seconds
    float progress = 1;  // 0 ... 1

    // A waiting transition only uses up its delay, so a new one moves one step later.
    void Advance(float dt);
    void To(float target, float newRate);
    // At rest at v.
    void Rest(float v);
    float Target() const { return start + delta; }
};

// A line: the text with its terminator.
using CConsoleLine = TFArray<wchar>;

class CConsole final : public TRefCounted<IConsole> {
public:
    // Takes over one reference to overlay.
    CConsole(IConsoleCallback* callback, IGrDebugRender2d* overlay);
    ~CConsole() override;

    void Advance(float dt) override;
    void Unindent() override;
    void Indent() override;
    bool IsVisible() override { return m_visible; }
    int OnChar(const wchar* c) override;
    int OnKeyDown(const u32* key) override;
    int OnKeyUp(const u32*) override { return 0; }
    void Printf(const wchar* format, ...) override;
    void Render(const Coord4f& rect) override;
    void Show(bool show) override;

    // For tests: the state the input and the drawing work on.
    const wchar* InputLine() const { return m_input; }
    u32 ScrollOffset() const { return m_scroll; }
    const EaseFloat& ListAnimation() const { return m_list; }
    IConsoleCallback* Callback() const { return m_callback; }
    u32 LineCount();
    // A copy of line i's text.
    CConsoleLine Line(u32 index);

private:
    void PrintV(const wchar* format, va_list args);
    void AddLine(const wchar* text, u32 length);
    void Submit();
    void SetInput(const wchar* text);
    // Render's steps: picking lines under the line lock, drawing after it.
    void PickList(u32 count, u32 now, u32 alpha, u32 height);
    void PickPanel(u32 count, u32 alpha, u32 height);
    int PanelHeight(u32 height) const;
    void DrawPanel(u32 first, u32 now, u32 alpha, u32 height);

    // A line Render draws: a stored text (which never moves or changes) and where.
    struct CDrawnLine {
        const wchar* text;
        int y;
        u32 color;
    };

    EaseFloat m_show;  // 0 hidden ... 1 shown
    wchar m_input[CONSOLE_LINE_CHARS] = {};
    u32 m_inputLength = 0;
    IConsoleCallback* m_callback;
    CCriticalSection m_lineLock;  // m_lines and m_times
    TFArray<CConsoleLine> m_history;
    u32 m_historyIndex = 0;
    std::atomic<u32> m_indent{0};  // read by Printf on any thread
    TFArray<CConsoleLine> m_lines;
    TFArray<u32> m_times;  // TimeGetTickCount of each line
    u32 m_scroll = 0;      // newest lines the panel skips
    IGrDebugRender2d* m_overlay;
    EaseFloat m_list;  // the first line of the fading list
    TFArray<CDrawnLine> m_drawn;  // Render's scratch, kept between frames
    bool m_visible = false;
    bool m_isLogConsole = false;
};

// A console drawing through the given overlay (one reference taken over); the test door
// to ConsoleCreate.
IConsole* ConsoleCreateWithOverlay(IConsoleCallback* callback, IGrDebugRender2d* overlay);

}  // namespace NConsole
