#include "Tools/Services/Console/ConsoleInternal.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <shared_mutex>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Input/InputApi.h"

namespace NConsole {

namespace {

constexpr u32 WHITE = 0x00FFFFFF;  // add the alpha byte
constexpr u32 LINE_GROW_STEP = 128;
constexpr u32 STORE_GROW_STEP = 16;
constexpr u32 TIMES_GROW_STEP = 64;
constexpr u32 PROMPT_BLINK_MS = 500;
constexpr u32 PANEL_MARGIN = 4;

u32 WithAlpha(u32 rgb, u32 alpha) { return alpha << 24 | rgb; }

// The runtime library's printable test under the C.UTF-8 character tables, whatever
// locale the program runs in.
bool IsPrintable(wchar c) {
    static const locale_t s_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return s_locale ? iswprint_l(wint_t(c), s_locale) != 0 : (c >= 32 && c < 127);
}

// ---- The log console -------------------------------------------------------------------
// The log calls its callbacks without a lock of its own, so a line may still be on its
// way into the log console while that console is destroyed. Each line reaches the
// console under the shared side of this lock; destruction clears the place under the
// exclusive side, which waits for the lines on their way.
std::shared_mutex s_logLock;
CConsole* s_logConsole;

void LogLine(int, const wchar* text) {
    std::shared_lock lock(s_logLock);
    if (s_logConsole)
        s_logConsole->Printf(u"%s", text);
}

}  // namespace

// ---- EaseFloat -------------------------------------------------------------------------

void EaseFloat::Advance(float dt) {
    if (delay >= 0) {
        delay -= dt;
        return;
    }
    if (progress >= 1)
        return;
    progress = std::min(progress + dt * rate, 1.0f);
    const float a = 2 * progress;
    if (a < 1) {
        value = start + delta / 2 * a * a;
    } else {
        const float b = a - 1;
        value = start - delta / 2 * (b * (b - 2) - 1);
    }
}

void EaseFloat::To(float target, float newRate) {
    delay = 0;
    start = value;
    delta = target - value;
    rate = newRate;
    progress = 0;
}

void EaseFloat::Rest(float v) {
    value = start = v;
    delta = 0;
    progress = 1;
}

// ---- CConsole --------------------------------------------------------------------------

CConsole::CConsole(IConsoleCallback* callback, IGrDebugRender2d* overlay)
    : m_callback(callback), m_overlay(overlay) {
    m_history.SetGrowStep(STORE_GROW_STEP);
    m_lines.SetGrowStep(STORE_GROW_STEP);
    m_times.SetGrowStep(TIMES_GROW_STEP);
    {
        std::unique_lock lock(s_logLock);
        if (!s_logConsole) {
            s_logConsole = this;
            m_isLogConsole = true;
        }
    }
    // Outside the lock: the log holds its own lock while it registers.
    if (m_isLogConsole)
        LogAddCallback(LogLine);
}

CConsole::~CConsole() {
    if (m_isLogConsole) {
        LogRemoveCallback(LogLine);
        std::unique_lock lock(s_logLock);
        s_logConsole = nullptr;
    }
    if (m_overlay)
        m_overlay->Release();
    m_times.Free();
    m_lines.Clear();
    m_history.Clear();
}

void CConsole::Advance(float dt) {
    m_show.Advance(dt);
    m_list.Advance(dt);
}

void CConsole::Unindent() {
    if (ASSERT(m_indent))
        m_indent -= CONSOLE_INDENT_STEP;
}

// The indent stops where a line still has room for text: an unbounded one would run
// past the line buffer.
void CConsole::Indent() {
    if (m_indent < CONSOLE_INDENT_MAX)
        m_indent += CONSOLE_INDENT_STEP;
}

void CConsole::Show(bool show) {
    if (show == m_visible)
        return;
    m_visible = show;
    m_show.To(show ? 1.0f : 0.0f, CONSOLE_SHOW_RATE);
}

int CConsole::OnChar(const wchar* c) {
    if (*c == CONSOLE_TOGGLE_CHAR) {
        Show(!m_visible);
        return 1;
    }
    if (!m_visible || !IsPrintable(*c))
        return 0;
    if (m_inputLength < CONSOLE_LINE_CHARS - 1) {
        m_input[m_inputLength++] = *c;
        m_input[m_inputLength] = 0;
    }
    return 1;
}

void CConsole::SetInput(const wchar* text) {
    m_inputLength = StrCopyCount(m_input, text, CONSOLE_LINE_CHARS);
}

int CConsole::OnKeyDown(const u32* key) {
    if (!m_visible)
        return 0;
    const u32 count = LineCount();
    const u32 top = count > CONSOLE_PAGE_LINES ? count - CONSOLE_PAGE_LINES : 0;
    switch (*key) {
    case KEY_BACKSPACE:
        if (m_inputLength)
            m_input[--m_inputLength] = 0;
        return 1;
    case KEY_RETURN:
        Submit();
        return 1;
    case KEY_TAB:
        return 1;
    case KEY_END:
        m_scroll = 0;
        return 1;
    case KEY_HOME:
        m_scroll = top;
        return 1;
    case KEY_PAGEDOWN:
        m_scroll = m_scroll > CONSOLE_PAGE_LINES ? m_scroll - CONSOLE_PAGE_LINES : 0;
        return 1;
    case KEY_PAGEUP:
        m_scroll = std::min(m_scroll + CONSOLE_PAGE_LINES, top);
        return 1;
    case KEY_DOWN:
        if (m_history.Count()) {
            if (m_historyIndex + 1 < m_history.Count())
                SetInput(m_history[++m_historyIndex].Ptr());
            else
                SetInput(u"");
        }
        return 1;
    case KEY_UP:
        if (m_history.Count()) {
            SetInput(m_history[m_historyIndex].Ptr());
            if (m_historyIndex)
                --m_historyIndex;
        }
        return 1;
    default:
        return 0;
    }
}

void CConsole::Submit() {
    CConsoleLine* entry = new (m_history.Extend(1)) CConsoleLine;
    entry->SetGrowStep(LINE_GROW_STEP);
    entry->Copy(m_input, m_inputLength + 1);
    m_historyIndex = m_history.Count() - 1;
    // The line is copied out first: the callback may print, or type, into this console.
    CConsoleLine line(*entry);
    SetInput(u"");
    if (m_callback)
        m_callback->OnLine(line.Ptr());
    else
        Printf(u"%s", line.Ptr());
}

void CConsole::Printf(const wchar* format, ...) {
    va_list args;
    va_start(args, format);
    PrintV(format, args);
    va_end(args);
}

void CConsole::PrintV(const wchar* format, va_list args) {
    wchar buffer[CONSOLE_LINE_CHARS];
    const u32 indent = m_indent.load(std::memory_order_relaxed);
    for (u32 i = 0; i < indent; ++i)
        buffer[i] = u' ';
    const int written = StrPrintfV(buffer + indent, CONSOLE_LINE_CHARS - indent, format, args);
    AddLine(buffer, indent + u32(std::max(written, 0)));
}

void CConsole::AddLine(const wchar* text, u32 length) {
    CConsoleLine line;
    line.SetGrowStep(LINE_GROW_STEP);
    line.Copy(text, length + 1);
    line[length] = 0;
    const u32 now = TimeGetTickCount();
    CCriticalSectionLock lock(m_lineLock);
    // The block moves bit for bit into the store, which owns it from here.
    MemCopy(static_cast<void*>(m_lines.Extend(1)), &line, sizeof(line));
    line.Detach();
    m_times.Add(now);
}

u32 CConsole::LineCount() {
    CCriticalSectionLock lock(m_lineLock);
    return m_lines.Count();
}

CConsoleLine CConsole::Line(u32 index) {
    CCriticalSectionLock lock(m_lineLock);
    return m_lines[index];
}

// ---- Drawing ---------------------------------------------------------------------------
// Stored lines never change and stay until the console goes, so their texts can be drawn
// after the lock is left: under it Render only picks the lines, and threads that print
// wait for that walk alone, not for the drawing.

void CConsole::Render(const Coord4f& rect) {
    m_overlay->Begin({0, 0}, rect);
    const u32 now = TimeGetTickCount();
    const u32 alpha = u32(std::clamp(m_show.value * 255.0f, 0.0f, 255.0f));
    const u32 height = std::max(m_overlay->GetTextHeight(), 1u);
    m_drawn.SetCount(0);
    u32 listLines = 0;
    {
        CCriticalSectionLock lock(m_lineLock);
        // The walk keeps to the lines there were when it began.
        const u32 count = m_lines.Count();
        if (alpha < 255)
            PickList(count, now, alpha, height);
        listLines = m_drawn.Count();
        if (alpha > 0)
            PickPanel(count, alpha, height);
    }
    for (u32 i = 0; i < listLines; ++i)
        m_overlay->DrawText(0, m_drawn[i].y, m_drawn[i].text, m_drawn[i].color);
    if (alpha > 0)
        DrawPanel(listLines, now, alpha, height);
    m_overlay->End();
}

// The fading list of recent lines at the top of the screen, while not fully shown.
void CConsole::PickList(u32 count, u32 now, u32 alpha, u32 height) {
    const u32 fits = m_overlay->GetScreenHeight() / height;
    u32 first = u32(std::clamp(std::floor(m_list.value), 0.0f, float(count)));
    // A burst taller than the screen jumps to the newest lines.
    if (count - first > fits) {
        first = count - fits;
        m_list.Rest(float(first));
    }
    u32 target = first;
    while (target < count && now - m_times[target] >= CONSOLE_FADE_MS)
        ++target;
    // Compared with where the running transition ends: its current value plus its
    // whole delta would restart it on every frame it moves.
    if (target != u32(std::max(std::floor(m_list.Target()), 0.0f)))
        m_list.To(float(target), CONSOLE_LIST_RATE);

    const float value = std::max(m_list.value, 0.0f);
    const u32 top = u32(value);
    const float f = std::clamp(value - float(top), 0.0f, 1.0f);
    const u32 fade = 255 - alpha;
    int y = -int(f * float(height));
    for (u32 i = top; i < count; ++i, y += int(height)) {
        const u32 level = i == top ? u32((1 - f) * 255.0f) * fade / 255 : fade;
        m_drawn.Add({m_lines[i].Ptr(), y, WithAlpha(WHITE, level * 3 / 4)});
    }
}

// The stored lines of the shown panel, from the newest not scrolled past upward.
void CConsole::PickPanel(u32 count, u32 alpha, u32 height) {
    int y = PanelHeight(height) - int(height);
    for (i64 i = i64(count) - i64(m_scroll) - 1; i >= 0 && y >= -int(height); --i, y -= int(height))
        m_drawn.Add({m_lines[u32(i)].Ptr(), y, WithAlpha(WHITE, alpha)});
}

int CConsole::PanelHeight(u32 height) const { return int(m_show.value * float(CONSOLE_PAGE_LINES * height)); }

// The shown panel: background, prompt and the picked lines above it, newest first.
void CConsole::DrawPanel(u32 first, u32 now, u32 alpha, u32 height) {
    const int panel = PanelHeight(height);
    m_overlay->DrawRect({0, 0, int(m_overlay->GetScreenWidth()), panel + int(height + PANEL_MARGIN)},
                        WithAlpha(0, alpha / 2), true);
    wchar prompt[CONSOLE_LINE_CHARS];
    const wchar* cursor = (now / PROMPT_BLINK_MS) & 1 ? u"_" : u"";
    StrPrintf(prompt, CONSOLE_LINE_CHARS, m_scroll ? u"-- More -- >%s%s" : u">%s%s", m_input, cursor);
    m_overlay->DrawText(0, panel, prompt, WithAlpha(WHITE, alpha));
    for (u32 i = first; i < m_drawn.Count(); ++i)
        m_overlay->DrawText(0, m_drawn[i].y, m_drawn[i].text, m_drawn[i].color);
}

IConsole* ConsoleCreateWithOverlay(IConsoleCallback* callback, IGrDebugRender2d* overlay) {
    if (!overlay)
        return nullptr;
    auto* console = new CConsole(callback, overlay);
    console->AddRef();
    return console;
}

}  // namespace NConsole

IConsole* ConsoleCreate(IConsoleCallback* callback) {
    return NConsole::ConsoleCreateWithOverlay(callback, GrDebugRender2dCreate());
}
