// NPanel::IEditBox::CEditBox: the multi-line edit, a native "EDIT" window placed over the
// control (made at its first paint, inside a clipping child of the panel's window that
// covers what scroll views holding the box show of it) that edits a copy
// of the caller's wide buffer. Every change typed there is copied back into the buffer and
// announced at once with NotifyChange(0); leaving the box after a change posts
// PostChange(1) once. Refresh sends the buffer to the window.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Platform/Gdi/Gdi.h"
#include "Platform/User/User.h"
#include "Services/Panel/PnControl.h"

namespace NPanel {

class CEditBox : public CControl {
public:
    // State bits kept above the caller's flags.
    enum : u32 { EDIT_BOX_HAS_FOCUS = 1u << 29, EDIT_BOX_MODIFIED = 1u << 30 };

    CEditBox(unsigned capacity, Platform::wchar* buffer, int flags);
    ~CEditBox() override;
    void OnFocus(bool gained) override;
    void Paint(IPainter* painter) override;
    void OnResize(const Coord2u* size) override;
    void Refresh() override;
    void OnShownChange(bool shown) override;
    void OnContentMoved() override;
    // The native window asks for its colours as it paints: it is repainted in the new scheme.
    void OnColorSchemeChange() override;

    // EN_UPDATE of the native window: the text goes to the buffer, NotifyChange(0).
    void OnTextUpdate();
    Platform::HWND GetWindow() const { return m_window; }
    u32 GetFlags() const { return m_flags; }

private:
    static Platform::LRESULT SubclassProc(Platform::HWND window, unsigned message, Platform::WPARAM wParam,
                                          Platform::LPARAM lParam);
    void CreateNative();
    void PlaceNative(bool always);
    Rect2i VisibleRect() const;

    unsigned m_capacity;
    u32 m_flags;
    Platform::HFONT m_font = nullptr;
    Platform::WNDPROC m_previousProc = nullptr;
    Coord2i m_placedAt = {0, 0};
    Rect2i m_visible = {0, 0, 0, 0};  // of the box, where m_clip was put (empty: hidden)
    bool m_shown = true;               // as the ancestors last said (OnShownChange)
    Platform::wchar* m_buffer;
    Platform::HWND m_clip = nullptr;  // the clipping window holding m_window
    Platform::HWND m_window = nullptr;
};

// The panel window's route for EN_UPDATE: the edit box attached to the notifying window
// (its "this" property), if any.
void PnEditBoxTextUpdate(Platform::HWND window);

}  // namespace NPanel
