/*
 * Puts a native multi-line edit control into a panel and keeps the caller's buffer in step with
 * it. The native windows are made at the first paint that finds a panel window: a clipping window,
 * and the edit control inside it. Paint, resize and scrolling then lead to PlaceNative, which fits
 * both to the part that the surrounding scroll views show. Text flows from the buffer to the
 * control in Refresh and back in OnTextUpdate, while the replaced window procedure reports focus
 * changes and the control's destruction to the object.
 */
#include "Services/Panel/PnEditBox.h"

#include <algorithm>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Services/Clipboard/Clipboard.h"
#include "Platform/CommonControls/CommonControls.h"
#include "Platform/CommonControls/CommonEdit.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/PnWindow.h"

namespace NPanel {

using namespace Platform;

namespace {
constexpr wchar THIS_PROPERTY[] = u"this";
constexpr unsigned EDIT_BOX_STYLE = WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL;
static_assert(EDIT_BOX_STYLE == 0x50000044);

// The native boxes share the clipboard service with the toolkit's own edits.
bool ServiceGetText(std::u16string* text) {
    PnClipboardSync();
    TFArray<wchar, CArrayGrowLocal> clip;
    ClipboardGetText(0xFFFFFFFFu, &clip);
    text->assign(clip.Count() ? clip.Ptr() : u"");
    return true;
}

void ServiceSetText(const wchar* text, size_t chars) {
    PnClipboardSync();
    // The text comes with a length, while the clipboard call gets just a pointer, so a
    // zero-terminated copy is made.
    std::u16string copy(text, chars);
    ClipboardSetText(copy.c_str());
}

constexpr EditClipboard SERVICE_CLIPBOARD = {ServiceGetText, ServiceSetText};

// The box's clipping window: a child of the panel's window over the part of the box its
// scroll views leave visible, holding the native box, which the server clips to it. What
// the box tells its parent goes on to the panel's window.
constexpr wchar CLIP_CLASS[] = u"PnEditClip_Class";

LRESULT ClipProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        if (HWND parent = Platform::GetParent(window))
            return SendMessage(parent, message, wParam, lParam);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

bool Empty(const Rect2i& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }
}  // namespace

CEditBox::CEditBox(unsigned capacity, wchar* buffer, int flags)
    : CControl(KIND_PLAIN), m_capacity(capacity), m_flags(u32(flags) & ~(EDIT_BOX_HAS_FOCUS | EDIT_BOX_MODIFIED)),
      m_buffer(buffer) {}

CEditBox::~CEditBox() {
    // Destroying the inner control runs SubclassProc, which still uses this object, so it happens
    // here while the members are alive. The font goes last because the control was using it.
    if (m_clip)
        DestroyWindow(m_clip);  // and the box inside it
    if (m_font)
        DeleteObject(m_font);
}

void CEditBox::CreateNative() {
    CControl* root = GetRoot();
    HWND parent = root ? static_cast<CWindow*>(root)->GetHwnd() : nullptr;
    if (!ASSERT(parent) || !InitCommonControls())
        return;
    EditSetClipboard(&SERVICE_CLIPBOARD);
    RegisterClass(CLIP_CLASS, ClipProc, 0);  // again is harmless
    m_clip = CreateWindowEx(0, CLIP_CLASS, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, int(m_size.x),
                            int(m_size.y), parent);
    if (!m_clip)
        return;
    m_window = CreateWindowEx(0, EDIT_CLASS, nullptr, EDIT_BOX_STYLE, 0, 0, int(m_size.x), int(m_size.y), m_clip);
    if (!m_window) {
        // Without this cleanup, the next paint would create a second clipping window, since Paint
        // tries again as long as m_window is null.
        DestroyWindow(m_clip);
        m_clip = nullptr;
        return;
    }
    m_font = CreateFontW(-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
    SendMessage(m_window, WM_SETFONT, WPARAM(m_font), 0);
    // The previous procedure is stored before the property is set. SubclassProc finds the object
    // through that property, so whenever it finds one, the procedure to pass messages on to is
    // known.
    m_previousProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(m_window, GWLP_WNDPROC, LPARAM(&SubclassProc)));
    SetProp(m_window, THIS_PROPERTY, this);
    // The limit leaves room for the terminating zero: a capacity of 64 allows 63 characters.
    SendMessage(m_window, EM_LIMITTEXT, m_capacity - 1, 0);
    if (m_flags & EDIT_READ_ONLY)
        SendMessage(m_window, EM_SETREADONLY, 1, 0);
    Refresh();
    PlaceNative(true);
}

// The part of the box (window client coordinates) that the scroll views holding it show.
Rect2i CEditBox::VisibleRect() const {
    Coord2i at = GetAbsolutePos();
    Rect2i r = {at.x, at.y, at.x + int(m_size.x), at.y + int(m_size.y)};
    for (const CControl* view = FindAncestorOfKind(KIND_SCROLL_VIEW); view;
         view = view->FindAncestorOfKind(KIND_SCROLL_VIEW)) {
        Coord2i v = view->GetAbsolutePos();
        // Intersects with each enclosing view in turn: a box from y 80 to 180 in a view from 0 to
        // 100 shows 80 to 100. A box from 120 to 150 gives y0 = 120 and y1 = 100, which Empty
        // recognises as nothing visible.
        r = {std::max(r.x0, v.x), std::max(r.y0, v.y), std::min(r.x1, v.x + int(view->m_size.x)),
             std::min(r.y1, v.y + int(view->m_size.y))};
    }
    return r;
}

// Called on every paint, so without the always flag it returns early when neither the position nor
// the visible part has changed.
void CEditBox::PlaceNative(bool always) {
    if (!m_window)
        return;
    Coord2i at = GetAbsolutePos();
    Rect2i visible = VisibleRect();
    bool same = at.x == m_placedAt.x && at.y == m_placedAt.y && !memcmp(&visible, &m_visible, sizeof(visible));
    if (!always && same)
        return;
    m_placedAt = at;
    m_visible = visible;
    if (Empty(visible)) {
        ShowWindow(m_clip, SW_HIDE);
        return;
    }
    MoveWindow(m_clip, visible.x0, visible.y0, visible.x1 - visible.x0, visible.y1 - visible.y0, true);
    // The box keeps its full size and is shifted inside the clipping window: at y = -30 with the
    // view starting at 0, it is placed at -30 and its top 30 pixels are cut off.
    MoveWindow(m_window, at.x - visible.x0, at.y - visible.y0, int(m_size.x), int(m_size.y), true);
    if (m_shown)
        ShowWindow(m_clip, SW_SHOWNA);
}

void CEditBox::Paint(IPainter*) {
    if (!m_window)
        CreateNative();
    else
        PlaceNative(false);
}

void CEditBox::OnResize(const Coord2u* size) {
    CControl::OnResize(size);
    PlaceNative(true);
}

void CEditBox::OnShownChange(bool shown) {
    m_shown = shown;
    // A box scrolled out of view stays hidden even when its panel is shown; PlaceNative shows it
    // once part of it is visible.
    if (m_clip)
        ShowWindow(m_clip, shown && !Empty(m_visible) ? SW_SHOWNA : SW_HIDE);
}

void CEditBox::OnContentMoved() { PlaceNative(false); }

// The panel window's repaint reaches no child window: the box sits in a clipping window of
// its own, so the scheme broadcast is where it learns that its colours changed.
void CEditBox::OnColorSchemeChange() {
    CControl::OnColorSchemeChange();
    if (m_window)
        Platform::InvalidateRect(m_window, nullptr, true);
}

void CEditBox::Refresh() {
    // Does nothing until the native control exists; CreateNative calls this again to load the
    // text.
    if (m_window)
        SendMessage(m_window, WM_SETTEXT, 0, LPARAM(m_buffer));
}

void CEditBox::OnFocus(bool gained) {
    if (gained) {
        m_flags |= EDIT_BOX_HAS_FOCUS;
        return;
    }
    m_flags &= ~EDIT_BOX_HAS_FOCUS;
    if (m_flags & EDIT_BOX_MODIFIED) {
        // Cleared before posting, so a handler that causes another focus loss does not get the
        // same commit twice.
        m_flags &= ~EDIT_BOX_MODIFIED;
        PostChange(1);
    }
}

void CEditBox::OnTextUpdate() {
    if (!ASSERT(m_window))
        return;
    // The size passed here includes the terminating zero, so the full capacity is right, unlike
    // for the text limit.
    SendMessage(m_window, WM_GETTEXT, m_capacity, LPARAM(m_buffer));
    NotifyChange(0);
    m_flags |= EDIT_BOX_MODIFIED;
}

LRESULT CEditBox::SubclassProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    auto* box = static_cast<CEditBox*>(GetProp(window, THIS_PROPERTY));
    if (!box)
        return DefWindowProc(window, message, wParam, lParam);
    // Taken before the switch, so the last message can still be passed on after the object has
    // been detached from the window.
    WNDPROC previous = box->m_previousProc;
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        Platform::InvalidateRect(window, nullptr, false);
        box->OnFocus(message == WM_SETFOCUS);
        break;
    case WM_NCDESTROY:
        RemoveProp(window, THIS_PROPERTY);
        // The window can be destroyed from outside, for instance with its parent. Clearing the
        // handle keeps later calls from using a dead window.
        box->m_window = nullptr;
        break;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE && (box->m_flags & EDIT_BOX_HAS_FOCUS))
            CControl::SetFocus(box->GetParent());
        break;
    default:
        break;
    }
    return CallWindowProc(previous, window, message, wParam, lParam);
}

void PnEditBoxTextUpdate(HWND window) {
    // A window without the property is not one of these boxes, or is already detached, and is
    // ignored.
    if (auto* box = static_cast<CEditBox*>(GetProp(window, THIS_PROPERTY)))
        box->OnTextUpdate();
}

CControl* PnEditBoxCreate(unsigned capacity, wchar* buffer, int flags) {
    if (!ASSERT(buffer && capacity))
        return nullptr;
    return new CEditBox(capacity, buffer, flags);
}

}  // namespace NPanel
