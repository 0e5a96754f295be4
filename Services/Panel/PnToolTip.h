// NPanel::CToolTip: a tool tip over the native "tooltips_class32" window, reached by
// scripts and controls through a handle of type "HTooltip" (key 'ttip'). Its single tool
// is the owner window's client area as it was at creation; the native window shows the
// text once the pointer rests over it. The text is 8-bit: characters from 128 up become
// "?", at most TOOLTIP_TEXT_CHARS characters, and a null text is a single space.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Platform/CommonControls/CommonControls.h"
#include "Services/Handle/Handle.h"
#include "Services/Panel/PnControl.h"

namespace NPanel {

using HTooltip = Handle;
constexpr unsigned TOOLTIP_TEXT_CHARS = 255;

class CToolTip : public CControl, public CRefObject {
public:
    // Makes the native window at once (none when owner is null or gone).
    CToolTip(const Platform::wchar* text, int value, Platform::HWND owner);
    // Clears the keyboard focus and destroys the native window.
    ~CToolTip() override;

    void SetText(const Platform::wchar* text);
    const char* GetText() const { return m_text; }
    Platform::HWND GetNative() const { return m_native; }
    int GetValue() const { return m_value; }

private:
    void CreateNative(Platform::HWND owner);

    int m_value;
    Platform::HWND m_native = nullptr;
    char m_text[TOOLTIP_TEXT_CHARS + 1];
    Platform::TOOLINFO m_toolInfo = {};
};

// A tool tip of owner's client area with text; position is not used. Its handle.
HTooltip TooltipCreate(const Platform::wchar* text, const Coord2i* position, int value, Platform::HWND owner);
// Asserts "tooltip"; a handle of another kind is refused by the handle table.
void TooltipSetText(HTooltip tooltip, const Platform::wchar* text);

}  // namespace NPanel
