// Small painting helpers of the windows the program draws itself (message boxes, menus,
// file dialogs, tool tips): a rectangle in one colour, a bordered box, their one text font
// and the frame of one WM_PAINT.
#pragma once

#include <string>

#include "Platform/Gdi/Gdi.h"

namespace Platform {

inline void GdiFillColor(HDC dc, RECT rect, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

// A box with a one-pixel border (grey unless given) around the inside colour.
inline void GdiFrameColor(HDC dc, RECT rect, COLORREF inside, COLORREF border = RGB(96, 96, 96)) {
    GdiFillColor(dc, rect, border);
    GdiFillColor(dc, {rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1}, inside);
}

// The text from x (centred when x < 0), centred in height and cut to the box.
inline void GdiTextInBox(HDC dc, int x, const RECT& box, const std::u16string& text) {
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.data(), int(text.size()), &size);
    HRGN saved = CreateRectRgn(0, 0, 0, 0);
    bool clipped = saved && GetClipRgn(dc, saved) == 1;
    IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
    TextOutW(dc, x < 0 ? (box.left + box.right - size.cx) / 2 : x, (box.top + box.bottom - size.cy) / 2, text.data(),
             int(text.size()));
    SelectClipRgn(dc, clipped ? saved : nullptr);
    if (saved)
        DeleteObject(saved);
}

// The face the drawn windows write with, 14 pixels high; the caller deletes it.
inline HFONT GdiDrawnFont() { return CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, nullptr); }

// One WM_PAINT of a drawn window: painting begun, the client rectangle, the drawn font
// selected (when one can be made) for black text without a background. Going out of scope
// puts the old font back, deletes the drawn one and ends the painting. Nothing is to be
// drawn when dc is null.
class CGdiDrawnPaint {
public:
    explicit CGdiDrawnPaint(HWND window) : m_window(window) {
        dc = BeginPaint(window, &m_paint);
        if (!dc)
            return;
        GetClientRect(window, &client);
        font = GdiDrawnFont();
        if (font)
            m_previous = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
    }
    ~CGdiDrawnPaint() {
        if (!dc)
            return;
        if (font) {
            SelectObject(dc, m_previous);
            DeleteObject(font);
        }
        EndPaint(m_window, &m_paint);
    }
    CGdiDrawnPaint(const CGdiDrawnPaint&) = delete;
    CGdiDrawnPaint& operator=(const CGdiDrawnPaint&) = delete;

    HDC dc = nullptr;
    RECT client = {};
    HFONT font = nullptr;

private:
    HWND m_window;
    PAINTSTRUCT m_paint = {};
    HGDIOBJ m_previous = nullptr;
};

}  // namespace Platform
