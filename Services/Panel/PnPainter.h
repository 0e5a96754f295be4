// The panel painter: every panel drawing call goes through NPanel::IPainter, drawn with
// GDI by CPainter on one window. A memory painter draws into a double buffer the size of
// the client area (PresentPaint copies it to the screen); a frame painter draws straight
// into the whole-window DC. The painter keeps a stack of origins (each control draws in
// its own coordinates), a stack of saved clip regions and a process-wide font cache.
//
// Colours are ARGB 0xAARRGGBB; GDI gets 0x00BBGGRR with alpha dropped. Alpha matters only
// for Ellipse's fill. Coordinates are relative to the current origin.
//
// Thread: the one that pumps the panels. Nothing is locked.
#pragma once

#include <cstdint>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Platform/Gdi/Gdi.h"

// Points and rectangles of the panel toolkit (x1 and y1 exclusive: a point is inside when
// x0 <= x < x1 and y0 <= y < y1).
struct Coord2i {
    i32 x, y;
};
struct Rect2i {
    i32 x0, y0, x1, y1;
};
inline bool RectContains(const Rect2i& r, const Coord2i* p) {
    return p->x >= r.x0 && p->x < r.x1 && p->y >= r.y0 && p->y < r.y1;
}

namespace NPanel {

enum PainterFontFlags : int {
    FONT_ANTIALIASED = 1,
    FONT_BOLD = 2,
    FONT_ITALIC = 4,
};

// Largest bitmap the painter makes (a side, and bytes): larger sizes come from scripts
// gone wrong, and give no bitmap with an Error line.
constexpr unsigned PAINTER_MAX_SIDE = 16384;
constexpr u64 PAINTER_MAX_BYTES = u64(256) << 20;

class IPainter {
public:
    // ---- Clipping ----
    virtual void ClipRect(const Rect2i* rect) = 0;  // intersects the clip with rect
    virtual void PopClip() = 0;                     // back to the clip of the matching PushClip
    virtual void PushClip() = 0;
    // ---- Drawing ----
    // Filled with fill when fill's alpha is not 0, else the outline alone.
    virtual void Ellipse(const Rect2i* bounds, u32 pen, u32 fill) = 0;
    // The bitmap's top-left (x1 - x0) x (y1 - y0) pixels to rect, copied as they are.
    virtual void BlitBitmap(const Rect2i* rect, Platform::HBITMAP bitmap) = 0;
    virtual void Line(const Coord2i* from, const Coord2i* to, u32 color) = 0;  // both end pixels
    virtual void XorLine(const Coord2i* from, const Coord2i* to) = 0;         // inverts, both ends
    virtual void SetPixel(int x, int y, u32 color) = 0;
    virtual void Polygon(int count, const Coord2i* points, u32 pen, u32 fill) = 0;
    // Light (base * 143 / 99) top-left and dark (base * 41 / 99) bottom-right when raised,
    // the other way when sunken; fill paints the inside with base.
    virtual void BevelRect(const Rect2i* rect, u32 base, bool raised, bool fill) = 0;
    virtual void FillRect(const Rect2i* rect, u32 color) = 0;
    virtual void XorRect(const Rect2i* rect) = 0;  // inverts each pixel once
    virtual void FrameRect(const Rect2i* rect, u32 color) = 0;
    // Dotted white XOR on the window's client area itself (drag feedback over the
    // presented image): drawn twice, the screen is as before.
    virtual void WindowXorLine(const Coord2i* from, const Coord2i* to) = 0;
    virtual void WindowXorRect(const Rect2i* rect) = 0;
    virtual void Text(const Platform::wchar* text, const Coord2i* topLeft, u32 color) = 0;
    // Selects the cached font for (face, size in pixels, FONT_* flags). Faces longer than
    // 63 characters are cut to 63.
    virtual void SelectFont(const Platform::wchar* face, int size, int flags) = 0;
    // ---- Presenting ----
    virtual void PresentPaint() = 0;  // inside BeginPaint/EndPaint: what needs repainting
    // The whole surface to the whole-window DC at once; a frame painter, which draws on the
    // window itself, puts the frame around the client area on the screen.
    virtual void PresentNow() = 0;
    virtual void ResetDC() = 0;       // frame painter: takes the window DC and size again
    // ---- Queries ----
    // True when the window has nothing to repaint, else whether rect (moved by the origin)
    // overlaps the update rectangle.
    virtual bool IsRectVisible(const Rect2i* rect) = 0;
    virtual int GetTextHeight(const Platform::wchar* text) = 0;
    virtual int GetTextWidth(const Platform::wchar* text) = 0;
    // ---- Origins ----
    virtual void ResetOrigin() = 0;                 // current origin = (0, 0)
    virtual void PopOrigin() = 0;                   // asserts a matching PushOrigin
    virtual void PushOrigin() = 0;                  // a copy of the current origin
    virtual void OffsetOrigin(const Coord2i* d) = 0;
    // The drawing DC, for callers that draw with GDI themselves (they restore what they select).
    virtual Platform::HDC GetDC() = 0;
    virtual ~IPainter() = default;
};

// memory: 1 for a double buffer of the client area, 0 to draw into the whole-window DC.
// A client area of 0 pixels or over the limits above gives a painter that draws nothing.
IPainter* PainterCreate(Platform::HWND window, int memory);
void PainterDestroy(IPainter* painter);  // null is ignored; stacks must be balanced

// A 32-bit top-down DIB of size.x x size.y holding the ARGB pixels as they are; null for
// an empty size, and with an Error line for one over the limits above.
Platform::HBITMAP PainterCreateBitmap(const u32* pixels, const Coord2u* size);
void PainterDeleteBitmap(Platform::HBITMAP bitmap);  // null is ignored

// 0x00BBGGRR of an ARGB colour, alpha dropped.
inline Platform::COLORREF PainterColorRef(u32 argb) {
    return (argb >> 16 & 0xFF) | (argb & 0xFF00) | (argb & 0xFF) << 16;
}

// A line from (x0, y0) to (x1, y1), both end pixels drawn.
inline void PainterLine(IPainter* painter, int x0, int y0, int x1, int y1, u32 color) {
    Coord2i a = {x0, y0}, b = {x1, y1};
    painter->Line(&a, &b, color);
}

// Font records living in the cache (for tests: the cache shares one font per key).
unsigned PainterFontCount();

}  // namespace NPanel
