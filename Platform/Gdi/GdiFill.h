// Small painting helpers of the windows the program draws itself (message boxes, menus,
// file dialogs): a rectangle in one colour, a bordered box, and their one text font.
#pragma once

#include "Platform/Gdi/Gdi.h"

namespace Platform {

inline void GdiFillColor(HDC dc, RECT rect, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

// A box with a one-pixel grey border around the inside colour.
inline void GdiFrameColor(HDC dc, RECT rect, COLORREF inside) {
    GdiFillColor(dc, rect, RGB(96, 96, 96));
    GdiFillColor(dc, {rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1}, inside);
}

// The face the drawn windows write with, 14 pixels high; the caller deletes it.
inline HFONT GdiDrawnFont() { return CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, nullptr); }

}  // namespace Platform
