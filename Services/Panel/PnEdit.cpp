/*
 * Edits one line of text directly in the caller's buffer. Keyboard, mouse and clipboard handlers
 * change the text through Insert and Remove, which mark the layout as outdated but leave the caret
 * to their callers. Caret and anchor are text indices, and what lies between them is the
 * selection; when they are equal nothing is selected. Pixel positions come from a Uniscribe
 * analysis that is rebuilt when a query finds it outdated, with the painter last seen by SetCaret
 * or Paint. SetCaret also picks the first visible character, which Paint then uses to shift text
 * and selection.
 */
#include "Services/Panel/PnEdit.h"

#include <algorithm>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Services/Clipboard/Clipboard.h"
#include "Services/Panel/Panel.h"

namespace NPanel {

namespace {

constexpr int EDIT_MARGIN = 2;  // pixels between the frame and the text, the caret's margin

// A character above U+FFFF takes two units, a high one followed by a low one: U+1F600 is D83D
// DE00. The caret must not stop between them.
bool IsHighSurrogate(Platform::wchar c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(Platform::wchar c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

// The mask keeps a caller from setting state bits: flags of 0x1F are stored as 0x1D, without
// EDIT_MULTILINE, plus the first-paint bit.
CEdit::CEdit(unsigned capacity, Platform::wchar* buffer, int flags)
    : CControl(KIND_PLAIN), m_buffer(buffer), m_capacity(capacity),
      m_flags((u32(flags) & ~u32(EDIT_MULTILINE) & 0x1F) | EDIT_STATE_FIRST_PAINT) {}

// The system caret exists from gaining focus to losing it, so it is destroyed here just when the
// edit goes away while focused. The text buffer stays with the caller.
CEdit::~CEdit() {
    if (m_hasFocus)
        DestroyCaret();
    FreeAnalysis();
}

// ---- Layout ---------------------------------------------------------------------------------

unsigned CEdit::Length() const { return StrLen(m_buffer); }

void CEdit::FreeAnalysis() {
    if (m_analysis)
        Platform::ScriptStringFree(&m_analysis);
}

void CEdit::MarkDirty() { m_layoutDirtyText = true; }

// Returns whether a usable analysis exists. On failure the dirty flag stays set, so a call made
// before a painter is known does no lasting harm.
bool CEdit::Analyse() {
    if (!m_layoutDirtyText)
        return m_analysis != nullptr;
    FreeAnalysis();
    Platform::HDC dc = m_layoutPainter ? m_layoutPainter->GetDC() : nullptr;
    if (!dc)
        return false;
    Platform::SCRIPT_CONTROL control;
    Platform::SCRIPT_STATE state;
    Platform::ScriptApplyDigitSubstitution(nullptr, &control, &state);
    // The terminating zero is analysed too, which makes the end of the text a position that can be
    // measured. For "abc" the count is 4, the caret can be measured at index 3, and the glyph room
    // is 4 * 3 / 2 + 16 = 22.
    int count = int(Length()) + 1;
    Platform::HRESULT hr = Platform::ScriptStringAnalyse(
        dc, m_buffer, count, count * 3 / 2 + 16, -1,
        Platform::SSA_GLYPHS | Platform::SSA_FALLBACK | Platform::SSA_BREAK | Platform::SSA_LINK, 0, &control, &state,
        nullptr, nullptr, nullptr, &m_analysis);
    if (hr < 0 || !m_analysis) {
        FreeAnalysis();
        return false;  // retried on the next query
    }
    m_layoutDirtyText = false;
    return true;
}

// Gives 0 when there is no layout, which callers can't tell from the left edge of the text.
int CEdit::CPtoX(unsigned index, bool trailing) {
    int x = 0;
    if (!Analyse() || Platform::ScriptStringCPtoX(m_analysis, int(index), trailing, &x) < 0)
        return 0;
    return x;
}

unsigned CEdit::XtoCP(int x, bool* trailing) {
    int cp = 0, tr = 0;
    *trailing = false;
    if (!Analyse() || Platform::ScriptStringXtoCP(m_analysis, x, &cp, &tr) < 0)
        return 0;
    unsigned length = Length();
    if (cp < 0)
        return 0;
    // The analysed terminator lets a far-right offset land beyond the text. With length 3, an
    // index of 4 becomes 3 with trailing set, and PointToCaret ignores trailing at the end of the
    // text.
    if (unsigned(cp) > length && !tr) {
        *trailing = true;
        return length;
    }
    *trailing = tr != 0;
    return std::min(unsigned(cp), length);
}

unsigned CEdit::PointToCaret(const Coord2i* point) {
    bool trailing;
    // Turns a control coordinate into a text offset: with 40 pixels scrolled off, a click at x =
    // 12 is offset 12 + 40 - 2 = 50. A hit on the right half of a character puts the caret after
    // it.
    unsigned i = XtoCP(point->x + CPtoX(m_scroll, false) - EDIT_MARGIN, &trailing);
    return trailing && i < Length() ? StepRight(i) : i;
}

// Leaves the anchor alone, so moving the caret extends the selection; callers that want none set
// the anchor to the caret afterwards.
void CEdit::SetCaret(unsigned pos) {
    unsigned length = Length();
    if (!ASSERT(pos <= length))
        pos = length;
    m_caret = pos;
    // The text may have shrunk since the last call, so the scroll index is brought back inside it
    // before it is measured.
    m_scroll = std::min(m_scroll, length);
    if (pos < m_scroll)
        m_scroll = pos;
    // Handlers run outside Paint, so a painter is fetched for the measurements below. A different
    // one forces a new layout, because the analysis was made for the earlier device context.
    if (IPainter* painter = GetPainter()) {
        SetDefaultFont(painter);
        if (painter != m_layoutPainter) {
            m_layoutPainter = painter;
            MarkDirty();
        }
        ReleasePainter(painter);
    }
    int xs = CPtoX(m_scroll, false), xc = CPtoX(m_caret, false);
    // Uses the far edge of the character at the caret, so that this character is wholly in view;
    // at the end of the text there is none, and the caret's own position serves.
    int xe = m_caret == length ? xc : CPtoX(m_caret, true);
    int visible = int(m_size.x) - 2 * EDIT_MARGIN;
    if (xc < xs) {
        m_scroll = m_caret;
    } else if (xs + visible < xe) {
        // d is the text offset that must sit at the left edge for xe to touch the right one: xe =
        // 150 with 96 visible pixels gives 54. If the character found there starts before 54, the
        // next one is taken, or the right end would be cut. The minimum keeps the scroll from
        // passing the caret in a very narrow field.
        int d = xe - visible;
        bool trailing;
        unsigned t = XtoCP(d, &trailing);
        if (CPtoX(t, false) < d)
            t = StepRight(t);
        m_scroll = std::min(t, m_caret);
    }
    Coord2i at = {CPtoX(m_caret, false) - CPtoX(m_scroll, false) + EDIT_MARGIN, EDIT_MARGIN};
    if (m_hasFocus)
        SetCaretPos(&at);
    Invalidate();
}

// With a pair at indices 1 and 2, stepping left from 3 gives 1. A lone surrogate counts as a stop
// of its own.
unsigned CEdit::StepLeft(unsigned pos) const {
    if (!pos)
        return 0;
    --pos;
    return pos && IsLowSurrogate(m_buffer[pos]) && IsHighSurrogate(m_buffer[pos - 1]) ? pos - 1 : pos;
}

unsigned CEdit::StepRight(unsigned pos) const {
    unsigned length = Length();
    if (pos >= length)
        return length;
    ++pos;
    return pos < length && IsLowSurrogate(m_buffer[pos]) && IsHighSurrogate(m_buffer[pos - 1]) ? pos + 1 : pos;
}

// ---- Text changes -----------------------------------------------------------------------------

bool CEdit::Accepts(Platform::wchar ch) const {
    bool token = m_flags & EDIT_TOKEN, digits = m_flags & EDIT_DIGITS;
    // With both flags set a character needs to pass just one test, so 'a' and '7' are accepted and
    // '-' is not. Letters outside ASCII fail under either flag.
    if (!token && !digits)
        return true;
    bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    bool digit = ch >= '0' && ch <= '9';
    return (token && letter) || (digits && digit);
}

void CEdit::Remove(unsigned index, unsigned count) {
    unsigned length = Length();
    if (index >= length || !count)
        return;
    count = std::min(count, length - index);
    // The extra unit carries the terminating zero along. Removing 2 from index 1 of a 5-character
    // text moves 3 units: two characters and the zero. Caret and anchor are the caller's to
    // correct.
    memmove(m_buffer + index, m_buffer + index + count, (length - index - count + 1) * sizeof(Platform::wchar));
    MarkDirty();
    m_scroll = std::min(m_scroll, length - count);
}

bool CEdit::Insert(unsigned index, const Platform::wchar* text, unsigned count) {
    unsigned length = Length();
    if (!ASSERT(index <= length))
        return false;
    // All or nothing, with one unit reserved for the zero: at capacity 8 and length 5, two
    // characters fit and three are refused. The sum is 64 bits wide so that a huge count can't
    // wrap past the test.
    if (u64(length) + count >= m_capacity)
        return false;
    memmove(m_buffer + index + count, m_buffer + index, (length - index + 1) * sizeof(Platform::wchar));
    memcpy(m_buffer + index, text, count * sizeof(Platform::wchar));
    MarkDirty();
    return true;
}

void CEdit::DeleteSelection() {
    if (m_caret == m_anchor)
        return;
    unsigned low = std::min(m_caret, m_anchor), high = std::max(m_caret, m_anchor);
    // Remove does not adjust caret or anchor, so both go to the low end first; left where they
    // were, they could point past the shortened text.
    SetCaret(low);
    m_anchor = m_caret;
    Remove(low, high - low);
}

// Sets the caret directly and not through SetCaret, so the view does not scroll to the end.
// Repainting is left to the caller.
void CEdit::SelectAll() {
    m_anchor = 0;
    m_caret = Length();
}

void CEdit::CopySelection() {
    unsigned low = std::min(m_caret, m_anchor), high = std::max(m_caret, m_anchor);
    TFArray<Platform::wchar, CArrayGrowLocal> text;
    // One unit more than the selection, for the terminating zero that the buffer does not have at
    // this point.
    text.SetCount(high - low + 1);
    memcpy(text.Ptr(), m_buffer + low, (high - low) * sizeof(Platform::wchar));
    text.Ptr()[high - low] = 0;
    PnClipboardSync();
    ClipboardSetText(text.Ptr());
}

void CEdit::Paste() {
    DeleteSelection();
    TFArray<Platform::wchar, CArrayGrowLocal> clip;
    PnClipboardSync();
    ClipboardGetText(0xFFFFFFFFu, &clip);  // all of it: what does not fit is refused below
    const Platform::wchar* text = clip.Count() ? clip.Ptr() : u"";
    unsigned count = StrLen(text);
    if (m_flags & (EDIT_TOKEN | EDIT_DIGITS)) {
        // One character at a time, as far as it fits: length + 1 < capacity.
        for (unsigned i = 0; i < count; ++i) {
            // Refused characters are skipped and the rest still goes in: "12-34" pasted into a
            // digits field gives "1234". A full buffer ends the loop instead.
            if (!Accepts(text[i]))
                continue;
            if (!Insert(m_caret, text + i, 1))
                break;
            ++m_caret;
        }
        // The anchor stays where the paste began: the pasted characters are left selected.
        m_caret = std::min(m_caret, Length());
    } else {
        // Without a filter the text goes in whole or not at all, and the caret stays in front of
        // it.
        Insert(m_caret, text, count);
    }
}

// ---- Input ---------------------------------------------------------------------------------

void CEdit::PostChange(int arg) {
    CControl::PostChange(arg);
    // RETURN and the loss of focus test this bit before they post, so a second RETURN without a
    // change in between posts nothing.
    if (arg)
        m_flags &= ~EDIT_STATE_MODIFIED;
    else
        m_flags |= EDIT_STATE_MODIFIED;
}

void CEdit::OnFocus(bool gained) {
    if (gained) {
        m_hasFocus = true;
        Coord2i size = {1, int(m_size.y) - 2 * EDIT_MARGIN};
        CreateCaret(&size);
        Coord2i at = {EDIT_MARGIN, EDIT_MARGIN};
        SetCaretPos(&at);
        // A click places the caret itself, so selecting everything is kept for focus gained in
        // another way.
        if (!(m_flags & EDIT_STATE_FOCUS_BY_CLICK))
            SelectAll();
    } else {
        m_hasFocus = false;
        DestroyCaret();
        m_anchor = m_caret;
        if (m_flags & EDIT_STATE_MODIFIED)
            PostChange(1);
    }
    Invalidate();
}

int CEdit::OnKeyDown(int key, int mods, int) {
    bool readOnly = m_flags & EDIT_READ_ONLY;
    unsigned length = Length();
    switch (key) {
    case KEY_ESCAPE:
        if (GetFocusControl() == this)
            SetFocus(nullptr);
        return 0;
    case KEY_TAB: return 0;
    case KEY_DELETE:
        if (readOnly)
            return 0;
        // A selection is deleted as a whole. Otherwise one caret stop goes, which is two units for
        // a surrogate pair, and the caret index stays valid because the text is removed after it.
        if (m_caret != m_anchor)
            DeleteSelection();
        else if (m_caret < length)
            Remove(m_caret, StepRight(m_caret) - m_caret);
        else
            return 1;
        Invalidate();
        PostChange(0);
        return 1;
    case KEY_END:
    case KEY_HOME:
    case KEY_LEFT:
    case KEY_RIGHT: {
        unsigned to = key == KEY_END ? length : key == KEY_HOME ? 0 : key == KEY_LEFT ? StepLeft(m_caret) : StepRight(m_caret);
        SetCaret(to);
        // With SHIFT held the anchor stays put, and the selection grows or shrinks with the caret.
        if (!(mods & KEY_MOD_SHIFT))
            m_anchor = m_caret;
        return 1;
    }
    default: return !readOnly && !(mods & KEY_MOD_CONTROL);
    }
}

int CEdit::OnChar(int code, int mods) {
    bool readOnly = m_flags & EDIT_READ_ONLY;
    switch (code) {
    case KEY_BACKSPACE:
        if (readOnly)
            return 0;
        if (m_caret != m_anchor) {
            DeleteSelection();
        } else {
            if (!m_caret)
                return 1;  // nothing to delete, nothing announced
            unsigned from = StepLeft(m_caret);
            // The caret moves before the removal, while its old index is still inside the text.
            // StepRight from the new place then measures one or two units on the unchanged text.
            SetCaret(from);
            m_anchor = m_caret;
            Remove(from, StepRight(from) - from);
        }
        PostChange(0);
        Invalidate();
        return 1;
    case KEY_RETURN:
        if (m_flags & EDIT_STATE_MODIFIED)
            PostChange(1);
        SelectAll();
        Invalidate();
        return 0;
    case CHAR_COPY: CopySelection(); return 1;
    case CHAR_CUT:
        // Copying comes before the read-only test, so a cut in a read-only field still fills the
        // clipboard.
        CopySelection();
        if (readOnly)
            return 0;
        DeleteSelection();
        PostChange(0);
        Invalidate();
        return 1;
    case CHAR_PASTE:
        if (readOnly)
            return 0;
        Paste();
        PostChange(1);
        Invalidate();
        return 1;
    default: break;
    }
    // The buffer holds 16-bit units, so a larger code would be cut to a different character by the
    // cast below.
    if (readOnly || (mods & KEY_MOD_CONTROL) || code <= 0 || code > 0xFFFF)
        return 0;
    Platform::wchar ch = Platform::wchar(code);
    if (!Accepts(ch))
        return 0;
    // Deleting the selection first makes room, so typing over selected text works in a full buffer
    // too.
    DeleteSelection();
    if (Insert(m_caret, &ch, 1)) {
        SetCaret(m_caret + 1);
        m_anchor = m_caret;
    }
    PostChange(0);
    Invalidate();
    return 1;
}

void CEdit::OnMouseDoubleClick(int button, int mods, const Coord2i* point) {
    if (!m_hasFocus) {
        m_flags |= EDIT_STATE_FOCUS_BY_CLICK;
        SetFocus(this);
        m_flags &= ~EDIT_STATE_FOCUS_BY_CLICK;
    }
    (void)button, (void)mods, (void)point;
    SelectAll();
    Invalidate();
}

void CEdit::OnMouseDown(int button, int, const Coord2i* point) {
    if (!m_hasFocus) {
        // The bit is set just around SetFocus, so that OnFocus sees it and does not select the
        // whole text.
        m_flags |= EDIT_STATE_FOCUS_BY_CLICK;
        SetFocus(this);
        m_flags &= ~EDIT_STATE_FOCUS_BY_CLICK;
    }
    (void)button;  // any button places the caret and starts a selection
    m_selecting = true;
    // With the mouse captured, a drag that leaves the control still moves the caret. The anchor is
    // set after the caret below, so the drag selects from the pressed position.
    SetCapture(true);
    SetCaret(PointToCaret(point));
    m_anchor = m_caret;
}

void CEdit::OnMouseMove(int, const Coord2i* point) {
    if (m_selecting)
        SetCaret(PointToCaret(point));
}

void CEdit::OnMouseUp(int, int, const Coord2i*) {
    if (!m_selecting)
        return;
    m_selecting = false;
    SetCapture(false);
}

// ---- Painting and refresh ---------------------------------------------------------------------

void CEdit::Paint(IPainter* painter) {
    if (painter != m_layoutPainter) {
        m_layoutPainter = painter;
        MarkDirty();
    }
    if (m_flags & EDIT_STATE_FIRST_PAINT) {
        m_flags &= ~EDIT_STATE_FIRST_PAINT;
        // Waits for the first paint because scrolling to the end needs a painter to measure with.
        if (m_flags & EDIT_SCROLL_END) {
            SetCaret(Length());
            m_anchor = m_caret;
        }
    }
    int w = int(m_size.x), h = int(m_size.y);
    Rect2i all = {0, 0, w, h}, inner = {1, 1, w - 1, h - 1};
    painter->BevelRect(&all, PnSchemeColor(PANEL_COLOR_FIELD), false, false);
    painter->FillRect(&inner, m_hasFocus ? PnSchemeColor(PANEL_COLOR_FIELD, 5, 4) : PnSchemeColor(PANEL_COLOR_FIELD));
    painter->PushClip();
    painter->ClipRect(&inner);
    int scrollX = CPtoX(m_scroll, false);
    // Scrolled-off text gets a negative x and is cut by the clip. Vertically it is centred: height
    // 20 and text height 12 give y = 4.
    Coord2i at = {EDIT_MARGIN - scrollX, (h - painter->GetTextHeight(m_buffer)) / 2};
    painter->Text(m_buffer, &at, PnSchemeColor(PANEL_COLOR_TEXT_FIELD));
    if (m_caret != m_anchor) {
        int a = CPtoX(m_caret, false), b = CPtoX(m_anchor, false);
        Rect2i sel = {std::min(a, b) - scrollX + EDIT_MARGIN, EDIT_MARGIN, std::max(a, b) - scrollX + EDIT_MARGIN,
                      h - EDIT_MARGIN};
        painter->XorRect(&sel);
    }
    painter->PopClip();
}

// For use after the caller has changed the buffer itself. The old analysis describes the former
// text, and the three indices may lie beyond the new one, so all are brought up to date before the
// repaint.
void CEdit::Refresh() {
    MarkDirty();
    FreeAnalysis();
    unsigned length = Length();
    if (m_caret > length) {
        m_caret = m_flags & EDIT_SCROLL_END ? length : 0;
        m_anchor = m_caret;
    }
    m_anchor = std::min(m_anchor, length);
    m_scroll = std::min(m_scroll, m_caret);  // the caret stays in view
    Invalidate();
}

// The capacity counts the terminating zero, so at least 1 is needed even for an empty text.
CControl* PnEditCreate(unsigned capacity, Platform::wchar* buffer, int flags) {
    if (!ASSERT(buffer && capacity))
        return nullptr;
    return new CEdit(capacity, buffer, flags);
}

}  // namespace NPanel
