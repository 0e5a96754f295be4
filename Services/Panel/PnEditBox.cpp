#include "Services/Panel/PnEditBox.h"

#include <algorithm>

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
    std::u16string copy(text, chars);
    ClipboardSetText(copy.c_str());
}

constexpr EditClipboard SERVICE_CLIPBOARD = {ServiceGetText, ServiceSetText};
}  // namespace

CEditBox::CEditBox(unsigned capacity, wchar* buffer, int flags)
    : CControl(KIND_PLAIN), m_capacity(capacity), m_flags(u32(flags) & ~(EDIT_BOX_HAS_FOCUS | EDIT_BOX_MODIFIED)),
      m_buffer(buffer) {}

CEditBox::~CEditBox() {
    if (m_window)
        DestroyWindow(m_window);
    if (m_font)
        DeleteObject(m_font);
}

void CEditBox::CreateNative() {
    CControl* root = GetRoot();
    HWND parent = root ? static_cast<CWindow*>(root)->GetHwnd() : nullptr;
    if (!ASSERT(parent) || !InitCommonControls())
        return;
    EditSetClipboard(&SERVICE_CLIPBOARD);
    m_placedAt = GetAbsolutePos();
    m_window = CreateWindowEx(0, EDIT_CLASS, nullptr, EDIT_BOX_STYLE, m_placedAt.x, m_placedAt.y, int(m_size.x),
                              int(m_size.y), parent);
    if (!m_window)
        return;
    m_font = CreateFontW(-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
    SendMessage(m_window, WM_SETFONT, WPARAM(m_font), 0);
    m_previousProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(m_window, GWLP_WNDPROC, LPARAM(&SubclassProc)));
    SetProp(m_window, THIS_PROPERTY, this);
    SendMessage(m_window, EM_LIMITTEXT, m_capacity - 1, 0);
    if (m_flags & EDIT_READ_ONLY)
        SendMessage(m_window, EM_SETREADONLY, 1, 0);
    Refresh();
}

void CEditBox::PlaceNative(bool always) {
    if (!m_window)
        return;
    Coord2i at = GetAbsolutePos();
    if (!always && at.x == m_placedAt.x && at.y == m_placedAt.y)
        return;
    m_placedAt = at;
    MoveWindow(m_window, at.x, at.y, int(m_size.x), int(m_size.y), true);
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
    if (m_window)
        ShowWindow(m_window, shown ? SW_SHOWNA : SW_HIDE);
}

void CEditBox::Refresh() {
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
        m_flags &= ~EDIT_BOX_MODIFIED;
        PostChange(1);
    }
}

void CEditBox::OnTextUpdate() {
    if (!ASSERT(m_window))
        return;
    SendMessage(m_window, WM_GETTEXT, m_capacity, LPARAM(m_buffer));
    NotifyChange(0);
    m_flags |= EDIT_BOX_MODIFIED;
}

LRESULT CEditBox::SubclassProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    auto* box = static_cast<CEditBox*>(GetProp(window, THIS_PROPERTY));
    if (!box)
        return DefWindowProc(window, message, wParam, lParam);
    WNDPROC previous = box->m_previousProc;
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        Platform::InvalidateRect(window, nullptr, false);
        box->OnFocus(message == WM_SETFOCUS);
        break;
    case WM_NCDESTROY:
        RemoveProp(window, THIS_PROPERTY);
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
    if (auto* box = static_cast<CEditBox*>(GetProp(window, THIS_PROPERTY)))
        box->OnTextUpdate();
}

CControl* PnEditBoxCreate(unsigned capacity, wchar* buffer, int flags) {
    if (!ASSERT(buffer && capacity))
        return nullptr;
    return new CEditBox(capacity, buffer, flags);
}

}  // namespace NPanel
