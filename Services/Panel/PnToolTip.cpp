/*
 * Wraps a native tool tip window in a reference-counted control that callers reach by handle.
 * Construction fills the 8-bit text buffer, then makes the native window and registers one tool
 * covering the owner's client area. Later text changes rewrite that buffer and send the tool
 * description again.
 */
#include "Services/Panel/PnToolTip.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

namespace NPanel {

using namespace Platform;

namespace {
constexpr u32 TOOLTIP_KEY = HandleKey("ttip");
}

CToolTip::CToolTip(const wchar* text, int value, HWND owner) : CControl(KIND_TOOL_TIP), m_value(value) {
    // Must precede CreateNative: m_native is still null, so this only fills the buffer that the
    // tool is then registered with.
    SetText(text);
    CreateNative(owner);
}

CToolTip::~CToolTip() {
    CControl::SetFocus(nullptr);
    if (m_native)
        DestroyWindow(m_native);
}

void CToolTip::SetText(const wchar* text) {
    if (text)
        StrWideToAscii(m_text, text, sizeof(m_text));
    else
        StrCopy(m_text, " ", sizeof(m_text));
    if (m_native)
        SendMessage(m_native, TTM_SETTOOLINFO, 0, LPARAM(&m_toolInfo));
}

void CToolTip::CreateNative(HWND owner) {
    if (!owner || !InitCommonControls())
        return;
    m_native = CreateWindowEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, owner);
    if (!m_native)
        return;
    m_toolInfo.cbSize = sizeof(m_toolInfo);
    // Subclassing lets the tip see the owner's mouse messages itself, so the owner relays none.
    m_toolInfo.uFlags = TTF_SUBCLASS;
    m_toolInfo.hwnd = owner;
    m_toolInfo.uId = 0;
    GetClientRect(owner, &m_toolInfo.rect);
    m_toolInfo.lpszText = m_text;
    SendMessage(m_native, TTM_ADDTOOL, 0, LPARAM(&m_toolInfo));
    // The native window keeps itself hidden until the pointer rests over the tool.
    SetWindowPos(m_native, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

HTooltip TooltipCreate(const wchar* text, const Coord2i* position, int value, HWND owner) {
    (void)position;
    return HandleCreate(new CToolTip(text, value, owner), "HTooltip", TOOLTIP_KEY);
}

void TooltipSetText(HTooltip tooltip, const wchar* text) {
    if (!ASSERT(tooltip))
        return;
    if (auto* tip = static_cast<CToolTip*>(HandleGetObject(tooltip, TOOLTIP_KEY)))
        tip->SetText(text);
}

}  // namespace NPanel
