/*
 * Keeps a multi-line edit box as one UTF-16 string, with an anchor and a caret as indexes into it
 * and a table of line starts that Wrap rebuilds. Typing, deleting and pasting go through Replace,
 * which saves the undo state and lets Edited lay out the text, notify the parent and scroll; Undo
 * and WM_SETTEXT set the text themselves. A change of text, font or width has to wrap again before
 * the line functions or Paint use the table. Each box's state is a window property that lives from
 * WM_CREATE to WM_NCDESTROY, while the clipboard functions are shared by all boxes.
 */
#include "Platform/CommonControls/CommonEdit.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Platform/Gdi/GdiFill.h"
#include "Platform/User/UserClipboard.h"

namespace Platform {

namespace {

constexpr wchar STATE_PROPERTY[] = u"#EditState";
constexpr COLORREF EDIT_BACK = RGB(255, 255, 255), EDIT_READ_ONLY_BACK = RGB(240, 240, 240),
                   EDIT_TEXT = RGB(0, 0, 0);
// WM_CHAR delivers CTRL with a letter as the letter's place in the alphabet: C is the third, so 3.
constexpr int CTRL_A = 1, CTRL_C = 3, CTRL_V = 22, CTRL_X = 24, CTRL_Z = 26;

std::u16string s_processClipboard;
// A null function in here means DefaultGet or DefaultSet is used in its place.
EditClipboard s_clipboard = {};

// Without an active X11 clipboard the text stays inside the process, and reading it succeeds even
// when nothing was copied yet.
bool DefaultGet(std::u16string* text) {
    if (UserClipboardX11Active())
        return UserClipboardX11GetText(text);
    *text = s_processClipboard;
    return true;
}

void DefaultSet(const wchar* text, size_t chars) {
    if (UserClipboardX11Active())
        UserClipboardX11SetText(text, chars);
    else
        s_processClipboard.assign(text, chars);
}

struct EditState {
    std::u16string text;
    unsigned limit = EDIT_DEFAULT_LIMIT;
    // The anchor is the fixed end of the selection and the caret the moving one, in either order;
    // equal means nothing is selected.
    unsigned anchor = 0, caret = 0;
    bool readOnly = false;
    bool focused = false;
    bool selecting = false;
    HFONT ownFont = nullptr;  // the system font, until WM_SETFONT gives another
    HFONT font = nullptr;
    HDC measure = nullptr;  // memory DC with the font selected, for widths
    int lineHeight = 1;
    // Valid for the current font only; SelectFont empties it.
    std::unordered_map<wchar, int> widths;
    // Holds at least the entry 0 once Wrap has run, even for an empty text; LineOf relies on it.
    std::vector<unsigned> lines;  // first unit of each line after wrapping
    unsigned firstLine = 0;
    int width = 0, height = 0;  // client size
    // The text and selection before the last edit, which CTRL+Z brings back (and a second
    // CTRL+Z the edit again). Characters typed one after the other are one edit.
    std::u16string undoText;
    unsigned undoAnchor = 0, undoCaret = 0;
    bool canUndo = false;
    bool typing = false;  // the last edit was a typed character, the caret still behind it
};

EditState* StateOf(HWND window) { return static_cast<EditState*>(GetProp(window, STATE_PROPERTY)); }

int CharWidth(EditState* s, wchar ch) {
    auto it = s->widths.find(ch);
    if (it != s->widths.end())
        return it->second;
    SIZE size = {0, 0};
    GetTextExtentPoint32W(s->measure, &ch, 1, &size);
    return s->widths[ch] = int(size.cx);
}

// Null selects the box's own font. Line starts are stale afterwards, so the caller has to wrap
// again. The line height is kept at 1 or more because VisibleLines and IndexAtPoint divide by it.
void SelectFont(EditState* s, HFONT font) {
    s->font = font ? font : s->ownFont;
    SelectObject(s->measure, s->font);
    s->widths.clear();
    SIZE size = {0, 0};
    GetTextExtentPoint32W(s->measure, u"Mg", 2, &size);
    s->lineHeight = std::max<int>(1, int(size.cy));
}

// A CR without a following LF is an ordinary character.
bool IsBreak(const std::u16string& t, unsigned i) { return t[i] == u'\n' || (t[i] == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n'); }

// Lines: hard breaks at CR LF (or a lone LF); a line wider than the client area breaks
// after its last space, or before the character that does not fit when it has none.
void Wrap(EditState* s) {
    s->lines.assign(1, 0);
    const std::u16string& t = s->text;
    // At least 1, so a box without a size still wraps; together with the i > start test below,
    // each line takes at least one character.
    int room = std::max(1, s->width - 2 * EDIT_MARGIN);
    unsigned start = 0, lastSpace = 0;
    int x = 0;
    for (unsigned i = 0; i < t.size(); ++i) {
        if (IsBreak(t, i)) {
            // Steps onto the LF of a pair, so that the next line starts behind both characters.
            i += t[i] == u'\r' ? 1 : 0;
            start = i + 1;
            s->lines.push_back(start);
            x = 0;
            lastSpace = 0;
            continue;
        }
        int w = CharWidth(s, t[i]);
        // A space never moves to the next line but hangs over the edge. With room for 50 and
        // characters 10 wide, "abc defg" overflows at the e (index 5); the last space ended at 4,
        // so the new line starts at 4 with the d. Without a space, "abcdefg" breaks before the f.
        if (x + w > room && i > start && t[i] != u' ') {
            start = lastSpace > start ? lastSpace : i;
            s->lines.push_back(start);
            x = 0;
            // The characters carried over to the new line already take up room there: the d in the
            // example gives x = 10 before the e is added.
            for (unsigned j = start; j < i; ++j)
                x += CharWidth(s, t[j]);
            lastSpace = 0;
        }
        x += w;
        if (t[i] == u' ')
            lastSpace = i + 1;
    }
}

unsigned LineOf(const EditState* s, unsigned index) {
    auto it = std::upper_bound(s->lines.begin(), s->lines.end(), index);
    return unsigned(it - s->lines.begin()) - 1;
}

// End of a line's text (its break left out).
unsigned LineEnd(const EditState* s, unsigned line) {
    unsigned end = line + 1 < s->lines.size() ? s->lines[line + 1] : unsigned(s->text.size());
    const std::u16string& t = s->text;
    if (end > s->lines[line] && t[end - 1] == u'\n') {
        --end;
        if (end > s->lines[line] && t[end - 1] == u'\r')
            --end;
    }
    return end;
}

// Measured from the start of the line's text; callers add EDIT_MARGIN.
int XOf(EditState* s, unsigned line, unsigned index) {
    int x = 0;
    for (unsigned i = s->lines[line]; i < index && i < s->text.size(); ++i)
        x += CharWidth(s, s->text[i]);
    return x;
}

// Picks the nearest gap between characters: with a first character 10 wide, x = 4 gives the place
// before it and x = 5 the one after it. An x beyond the text gives the line's end.
unsigned IndexAtX(EditState* s, unsigned line, int x) {
    unsigned i = s->lines[line], end = LineEnd(s, line);
    int at = 0;
    for (; i < end; ++i) {
        int w = CharWidth(s, s->text[i]);
        if (x < at + w / 2)
            break;
        at += w;
    }
    return i;
}

unsigned VisibleLines(const EditState* s) { return unsigned(std::max(1, s->height / s->lineHeight)); }

// Keeps the last page full: with 10 lines and 4 visible, firstLine is at most 6.
void ClampScroll(EditState* s) {
    unsigned count = unsigned(s->lines.size()), visible = VisibleLines(s);
    s->firstLine = std::min(s->firstLine, count > visible ? count - visible : 0);
}

void PlaceCaret(HWND window, EditState* s) {
    // The caret is created on WM_SETFOCUS and destroyed on WM_KILLFOCUS, so there is none to place
    // in between.
    if (!s->focused)
        return;
    unsigned line = LineOf(s, s->caret);
    int y = (int(line) - int(s->firstLine)) * s->lineHeight + EDIT_MARGIN;
    SetCaretPos(EDIT_MARGIN + XOf(s, line, s->caret), y);
}

void ScrollToCaret(HWND window, EditState* s) {
    unsigned line = LineOf(s, s->caret), visible = VisibleLines(s);
    if (line < s->firstLine)
        s->firstLine = line;
    else if (line >= s->firstLine + visible)
        s->firstLine = line - visible + 1;
    PlaceCaret(window, s);
    InvalidateRect(window, nullptr, false);
}

void Relayout(HWND window, EditState* s) {
    Wrap(s);
    ClampScroll(s);
    PlaceCaret(window, s);
    InvalidateRect(window, nullptr, false);
}

// Sent, not posted: the parent's handler runs before this returns and may change or destroy the
// box.
void Notify(HWND window, unsigned code) {
    if (HWND parent = GetParent(window))
        SendMessage(parent, WM_COMMAND, WPARAM(code) << 16, LPARAM(window));
}

// Lays out the text after an edit and announces it; the caret stays in view unless the
// parent's answer to the notice destroyed the box.
void Edited(HWND window, EditState* s) {
    Wrap(s);
    ClampScroll(s);
    Notify(window, EN_UPDATE);
    // Destroying the window frees s, so nothing of s may be read before this test.
    if (IsWindow(window))
        ScrollToCaret(window, s);
}

unsigned SelStart(const EditState* s) { return std::min(s->anchor, s->caret); }
unsigned SelEnd(const EditState* s) { return std::max(s->anchor, s->caret); }

// Puts text over the selection, cut to what the limit leaves (never inside a CR LF pair
// or a surrogate pair); false when nothing changed.
bool Replace(HWND window, EditState* s, std::u16string text, bool typed = false) {
    unsigned start = SelStart(s), end = SelEnd(s);
    // The room is what the limit leaves once the selection is gone: limit 10, 8 characters and 3
    // of them selected leave 5. The comparison comes first because WM_SETTEXT can store more than
    // the limit, and the unsigned difference would then wrap around.
    size_t room = s->limit > s->text.size() - (end - start) ? s->limit - (s->text.size() - (end - start)) : 0;
    if (text.size() > room) {
        size_t n = room;
        if (n && n < text.size() && ((text[n - 1] == u'\r' && text[n] == u'\n') ||
                                    (text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00)))
            --n;
        text.resize(n);
    }
    // Returns before the undo state is touched, so an edit without effect does not cost the user
    // the last real one.
    if (start == end && text.empty())
        return false;
    // Only the first character of a typing run saves the state: after typing "abc", one CTRL+Z
    // removes all three. Typing over a selection starts a new step.
    if (!typed || !s->typing || start != end) {
        s->undoText = s->text;
        s->undoAnchor = s->anchor;
        s->undoCaret = s->caret;
        s->canUndo = true;
    }
    s->typing = typed;
    s->text.replace(start, end - start, text);
    s->caret = s->anchor = start + unsigned(text.size());
    // The parent may have destroyed the box in here, so neither this function nor its callers use
    // s afterwards.
    Edited(window, s);
    return true;
}

// One caret stop from pos (CR LF and surrogate pairs are one stop).
unsigned StepLeft(const EditState* s, unsigned pos) {
    if (!pos)
        return 0;
    const std::u16string& t = s->text;
    // From position 3 in "a\r\n" the step leads to 1, so the caret never stops between CR and LF.
    if (pos >= 2 && ((t[pos - 1] == u'\n' && t[pos - 2] == u'\r') || (t[pos - 1] >= 0xDC00 && t[pos - 1] < 0xE000 &&
                                                                        t[pos - 2] >= 0xD800 && t[pos - 2] < 0xDC00)))
        return pos - 2;
    return pos - 1;
}

unsigned StepRight(const EditState* s, unsigned pos) {
    const std::u16string& t = s->text;
    if (pos >= t.size())
        return unsigned(t.size());
    if (pos + 1 < t.size() && ((t[pos] == u'\r' && t[pos + 1] == u'\n') || (t[pos] >= 0xD800 && t[pos] < 0xDC00 &&
                                                                          t[pos + 1] >= 0xDC00 && t[pos + 1] < 0xE000)))
        return pos + 2;
    return pos + 1;
}

// Ends the typing run, so characters typed at the new place are an undo step of their own. With
// extend the anchor stays and the selection grows or shrinks.
void MoveCaret(HWND window, EditState* s, unsigned pos, bool extend) {
    s->typing = false;
    s->caret = std::min(pos, unsigned(s->text.size()));
    if (!extend)
        s->anchor = s->caret;
    ScrollToCaret(window, s);
}

void Undo(HWND window, EditState* s) {
    if (!s->canUndo || s->readOnly)
        return;
    // Swapped directly, since Replace would overwrite the saved state with the present one.
    std::swap(s->text, s->undoText);
    std::swap(s->anchor, s->undoAnchor);
    std::swap(s->caret, s->undoCaret);
    s->typing = false;
    Edited(window, s);
}

void CopySelection(EditState* s) {
    std::u16string part = s->text.substr(SelStart(s), SelEnd(s) - SelStart(s));
    (s_clipboard.setText ? s_clipboard.setText : DefaultSet)(part.c_str(), part.size());
}

void OnKey(HWND window, EditState* s, unsigned vk) {
    bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
    unsigned line = LineOf(s, s->caret);
    // Goes to the character nearest to the caret's present x on the target line. No column is
    // remembered from one key to the next.
    auto toLine = [&](int target) {
        target = std::clamp(target, 0, int(s->lines.size()) - 1);
        MoveCaret(window, s, IndexAtX(s, unsigned(target), XOf(s, line, s->caret)), shift);
    };
    switch (vk) {
    case VK_LEFT:
        // Without SHIFT a selection collapses instead of moving a step: with 2 to 5 selected, left
        // goes to 2 and right to 5.
        MoveCaret(window, s, shift || s->anchor == s->caret ? StepLeft(s, s->caret) : SelStart(s), shift);
        break;
    case VK_RIGHT:
        MoveCaret(window, s, shift || s->anchor == s->caret ? StepRight(s, s->caret) : SelEnd(s), shift);
        break;
    case VK_UP: toLine(int(line) - 1); break;
    case VK_DOWN: toLine(int(line) + 1); break;
    case VK_PRIOR: toLine(int(line) - int(VisibleLines(s))); break;
    case VK_NEXT: toLine(int(line) + int(VisibleLines(s))); break;
    case VK_HOME: MoveCaret(window, s, control ? 0 : s->lines[line], shift); break;
    case VK_END: MoveCaret(window, s, control ? unsigned(s->text.size()) : LineEnd(s, line), shift); break;
    case VK_DELETE:
        if (s->readOnly)
            break;
        // Selects the next stop so that Replace removes it. At the end of the text the selection
        // stays empty and Replace does nothing.
        if (s->anchor == s->caret)
            s->caret = StepRight(s, s->caret);
        Replace(window, s, {});
        break;
    default:
        break;
    }
}

void OnChar(HWND window, EditState* s, unsigned ch) {
    switch (ch) {
    case CTRL_A:
        s->anchor = 0;
        // Extending from an anchor of 0 to the end selects the whole text.
        MoveCaret(window, s, unsigned(s->text.size()), true);
        return;
    case CTRL_C:
        CopySelection(s);
        return;
    case CTRL_Z:
        Undo(window, s);
        return;
    case CTRL_X:
        if (s->readOnly)
            return;
        CopySelection(s);
        Replace(window, s, {});
        return;
    case CTRL_V: {
        if (s->readOnly)
            return;
        std::u16string clip;
        // Pastes up to the first zero character. Without one, find returns npos and the min gives
        // the full size.
        if ((s_clipboard.getText ? s_clipboard.getText : DefaultGet)(&clip))
            Replace(window, s, clip.substr(0, std::min<size_t>(clip.find(u'\0'), clip.size())));
        return;
    }
    case VK_BACK:
        if (s->readOnly)
            return;
        // Like VK_DELETE, but selects the stop to the left; a CR LF pair goes as one.
        if (s->anchor == s->caret)
            s->caret = StepLeft(s, s->caret);
        Replace(window, s, {});
        return;
    case VK_RETURN:
        // Not marked as typed, so a line break is its own undo step. If the limit leaves room for
        // one character, Replace cuts the pair to nothing.
        if (!s->readOnly)
            Replace(window, s, u"\r\n");
        return;
    default:
        // Control characters without a case above, such as tab, are dropped here.
        if (ch < 0x20 || ch == 0x7F || s->readOnly)
            return;
        if (ch > 0xFFFF) {
            // Splits into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give
            // 0xD83D and lower bits 0x200 give 0xDE00.
            char32_t c = ch - 0x10000;
            Replace(window, s, {wchar(0xD800 + (c >> 10)), wchar(0xDC00 + (c & 0x3FF))}, true);
        } else {
            Replace(window, s, std::u16string(1, wchar(ch)), true);
        }
        return;
    }
}

unsigned IndexAtPoint(EditState* s, LPARAM lParam) {
    int x = int16_t(lParam & 0xFFFF) - EDIT_MARGIN, y = int16_t((lParam >> 16) & 0xFFFF) - EDIT_MARGIN;
    // A point above the text needs its own case, as dividing a small negative y gives 0. The -1
    // picks the line above the first visible one, so dragging upwards scrolls.
    int line = int(s->firstLine) + (y < 0 ? -1 : y / s->lineHeight);
    line = std::clamp(line, 0, int(s->lines.size()) - 1);
    return IndexAtX(s, unsigned(line), x);
}

void Paint(HWND window, EditState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!dc)
        return;
    RECT client = {0, 0, s->width, s->height};
    // Set before the parent is asked for its brush, so that the parent can choose another text
    // colour in its handler.
    SetTextColor(dc, EDIT_TEXT);
    HWND parent = GetParent(window);
    auto back = parent ? reinterpret_cast<HBRUSH>(SendMessage(parent, s->readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                               WPARAM(dc), LPARAM(window)))
                       : nullptr;
    if (back)
        FillRect(dc, &client, back);
    else
        GdiFillColor(dc, client, s->readOnly ? EDIT_READ_ONLY_BACK : EDIT_BACK);
    HGDIOBJ old = SelectObject(dc, s->font);
    SetBkMode(dc, TRANSPARENT);
    // One line more than fits, for the line cut off at the bottom edge.
    unsigned last = std::min<unsigned>(unsigned(s->lines.size()), s->firstLine + VisibleLines(s) + 1);
    for (unsigned line = s->firstLine; line < last; ++line) {
        unsigned start = s->lines[line], end = LineEnd(s, line);
        int y = int(line - s->firstLine) * s->lineHeight + EDIT_MARGIN;
        TextOutW(dc, EDIT_MARGIN, y, s->text.c_str() + start, int(end - start));
        // The part of the selection on this line. The break is not counted, so an empty line shows
        // no mark.
        unsigned a = std::max(start, SelStart(s)), b = std::min(end, SelEnd(s));
        if (a < b && s->focused) {  // the selection shows only while the box has the focus
            RECT r = {EDIT_MARGIN + XOf(s, line, a), y, EDIT_MARGIN + XOf(s, line, b), y + s->lineHeight};
            InvertRect(dc, &r);
        }
    }
    SelectObject(dc, old);
    EndPaint(window, &ps);
}

LRESULT EditProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    EditState* s = StateOf(window);
    if (message == WM_CREATE) {
        s = new EditState;
        s->measure = CreateCompatibleDC(nullptr);
        s->ownFont = CreateFontW(-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
        s->readOnly = GetWindowLongPtr(window, GWL_STYLE) & ES_READONLY;
        SelectFont(s, nullptr);
        RECT client;
        GetClientRect(window, &client);
        s->width = client.right;
        s->height = client.bottom;
        // Needs the font and the client width, so it comes after both.
        Wrap(s);
        SetProp(window, STATE_PROPERTY, s);
        return 0;
    }
    if (!s)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        RemoveProp(window, STATE_PROPERTY);
        // The DC goes first, because GDI does not delete a font that is still selected into one.
        DeleteDC(s->measure);
        DeleteObject(s->ownFont);
        delete s;
        return 0;
    case WM_SETTEXT: {
        auto* text = reinterpret_cast<const wchar*>(lParam);
        // Neither cut to the limit nor announced with EN_UPDATE, unlike an edit through Replace.
        s->text = text ? text : u"";
        s->anchor = s->caret = 0;
        s->canUndo = s->typing = false;  // the caller's text is no edit to take back
        s->firstLine = 0;
        Relayout(window, s);
        return 1;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<wchar*>(lParam);
        if (!out || !wParam)
            return 0;
        // wParam counts the terminator, the result does not: a buffer of 5 gets at most 4
        // characters and returns at most 4.
        size_t n = std::min<size_t>(s->text.size(), wParam - 1);
        std::copy_n(s->text.data(), n, out);
        out[n] = 0;
        return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: return LRESULT(s->text.size());
    case WM_SETFONT:
        // The font stays the caller's: the box deletes only ownFont, so the caller must keep this
        // one alive while it is in use.
        SelectFont(s, reinterpret_cast<HFONT>(wParam));
        Relayout(window, s);
        return 0;
    case WM_GETFONT: return LRESULT(s->font);
    case EM_LIMITTEXT:
        // Zero asks for the default, which is also the maximum. Text already longer than the new
        // limit stays.
        s->limit = wParam ? unsigned(std::min<WPARAM>(wParam, EDIT_DEFAULT_LIMIT)) : EDIT_DEFAULT_LIMIT;
        return 0;
    case EM_GETLIMITTEXT: return LRESULT(s->limit);
    case EM_SETREADONLY: {
        s->readOnly = wParam != 0;
        LPARAM style = GetWindowLongPtr(window, GWL_STYLE);
        // The style bit follows the field, so code that reads the window style sees the same
        // state.
        SetWindowLongPtr(window, GWL_STYLE, s->readOnly ? style | ES_READONLY : style & ~LPARAM(ES_READONLY));
        InvalidateRect(window, nullptr, false);
        return 1;
    }
    case EM_GETSEL:
        if (wParam)
            *reinterpret_cast<unsigned*>(wParam) = SelStart(s);
        if (lParam)
            *reinterpret_cast<unsigned*>(lParam) = SelEnd(s);
        // Start in the low word, end in the high word, each capped at 0xFFFF: 2 to 5 gives
        // 0x00050002. The two pointers receive the full values.
        return LRESULT(std::min(SelStart(s), 0xFFFFu) | std::min(SelEnd(s), 0xFFFFu) << 16);
    case EM_SETSEL: {
        unsigned size = unsigned(s->text.size());
        auto clampIndex = [&](LPARAM v) { return v < 0 ? size : unsigned(std::min<LPARAM>(v, size)); };
        // The caret is set first because a wParam of -1 puts the anchor on it, leaving nothing
        // selected. A negative lParam means the end, so 0 and -1 select everything. The view does
        // not scroll; EM_SCROLLCARET does that.
        s->caret = clampIndex(lParam);
        s->anchor = intptr_t(wParam) == -1 ? s->caret : clampIndex(LPARAM(wParam));
        s->typing = false;
        PlaceCaret(window, s);
        InvalidateRect(window, nullptr, false);
        return 1;
    }
    case EM_REPLACESEL: {
        auto* text = reinterpret_cast<const wchar*>(lParam);
        // Works in a read-only box too, since Replace does not look at readOnly.
        Replace(window, s, text ? text : u"");
        return 0;
    }
    case EM_SCROLLCARET:
        ScrollToCaret(window, s);
        return 1;
    case EM_GETLINECOUNT: return LRESULT(s->lines.size());
    case EM_GETFIRSTVISIBLELINE: return LRESULT(s->firstLine);
    case EM_LINEINDEX: {
        // -1 asks for the caret's line; a line that does not exist gives -1.
        intptr_t line = intptr_t(wParam) == -1 ? intptr_t(LineOf(s, s->caret)) : intptr_t(wParam);
        return line >= 0 && size_t(line) < s->lines.size() ? LRESULT(s->lines[size_t(line)]) : -1;
    }
    case EM_LINELENGTH: {
        // wParam is a character index, not a line number; the answer is for the line that holds
        // it.
        unsigned line = LineOf(s, unsigned(std::min<WPARAM>(wParam, s->text.size())));
        return LRESULT(LineEnd(s, line) - s->lines[line]);
    }
    case WM_SIZE:
        s->width = int16_t(lParam & 0xFFFF);
        s->height = int16_t((lParam >> 16) & 0xFFFF);
        Relayout(window, s);
        return 0;
    case WM_SETFOCUS:
        s->focused = true;
        // The caret has to exist before PlaceCaret and ShowCaret can act on it.
        CreateCaret(window, 1, s->lineHeight);
        PlaceCaret(window, s);
        ShowCaret(window);
        InvalidateRect(window, nullptr, false);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        DestroyCaret();
        InvalidateRect(window, nullptr, false);
        return 0;
    case WM_LBUTTONDOWN:
        // Focus comes first, because PlaceCaret does nothing in a box without it.
        if (GetFocus() != window)
            SetFocus(window);
        MoveCaret(window, s, IndexAtPoint(s, lParam), (wParam & MK_SHIFT) != 0);
        s->selecting = true;
        // Capture keeps the moves coming while the pointer is dragged outside the box.
        SetCapture(window);
        return 0;
    case WM_MOUSEMOVE:
        if (s->selecting)
            MoveCaret(window, s, IndexAtPoint(s, lParam), true);
        return 0;
    case WM_LBUTTONUP:
        if (s->selecting) {
            s->selecting = false;
            ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the capture, so the button's release may never arrive here; the drag
        // ends now.
        s->selecting = false;
        return 0;
    case WM_MOUSEWHEEL: {
        // Part of a notch counts as none. A positive value scrolls towards the start, and the
        // caret keeps its place in the text.
        int notches = int16_t((wParam >> 16) & 0xFFFF) / WHEEL_DELTA;
        int first = int(s->firstLine) - notches * EDIT_WHEEL_LINES;
        // Clamped while still signed, since a negative value would turn into a huge line number.
        s->firstLine = unsigned(std::max(0, first));
        ClampScroll(s);
        PlaceCaret(window, s);
        InvalidateRect(window, nullptr, false);
        return 0;
    }
    case WM_KEYDOWN:
        OnKey(window, s, unsigned(wParam));
        return 0;
    case WM_CHAR:
        OnChar(window, s, unsigned(wParam));
        return 0;
    case WM_PAINT:
        Paint(window, s);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

// The structure is copied, so the caller need not keep it; null brings the defaults back.
void EditSetClipboard(const EditClipboard* clipboard) { s_clipboard = clipboard ? *clipboard : EditClipboard{}; }

bool EditRegisterClass() {
    // Registered twice on purpose: the second call is refused exactly when the class exists,
    // whether it came from this call or an earlier one.
    RegisterClass(EDIT_CLASS, EditProc, CS_DBLCLKS);
    return !RegisterClass(EDIT_CLASS, EditProc, CS_DBLCLKS);
}

}  // namespace Platform
