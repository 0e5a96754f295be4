// The part of GDI the engine draws with, over a raster of our own: memory device contexts,
// 32-bit DIB sections, pens, brushes, shapes, rectangle clip regions, blits, and text
// through FreeType with fontconfig choosing the font file. Nothing needs a display; every
// DC draws into the bitmap selected into it, and a window's DC into the window's surface
// (Platform/User), which reaches the screen when the DC is released.
//
// Objects: handles are pointers to objects of this layer; a handle that is not a live
// object of the right kind makes a call fail (null, 0 or FALSE), never crash. A DC starts
// with a stock 1 x 1 bitmap and a stock font selected (text colour black, background
// white, background mode OPAQUE, map mode MM_TEXT, alignment TA_LEFT | TA_TOP). A bitmap
// can be selected into one DC at a time; an object still selected cannot be deleted
// (DeleteObject answers FALSE), and deleting a DC deselects its objects without deleting
// them. Stock objects are never freed.
//
// Pixels of a DIB section are B, G, R, 0 bytes (0x00RRGGBB little-endian); drawing writes
// 0 into the fourth byte. Colours are COLORREF 0x00BBGGRR. Coordinates are logical: the
// viewport origin is added to reach device pixels (MM_TEXT, y down), which are clipped to
// the selected bitmap and the clip rectangle.
//
// Text: the face name goes through a small table ("Courier New" -> Liberation Mono,
// "Verdana" -> DejaVu Sans, any case), every other name to fontconfig's best match. Bold
// (weight 600 and up) and italic are synthesised when the chosen file has no such style.
// A character the face lacks draws the face's missing-glyph box. Advances are whole
// pixels and kerning is not applied; the text height is the face's ascent + descent.
// Fonts asking for the same file, height and style share one opened face and its rendered
// glyphs; the 16 most recently asked for stay open after their last HFONT is deleted.
//
// Threads: any thread. A DC and its bitmap are used by one thread at a time; a font may
// be selected into DCs of several threads.
#pragma once

#include <cstdint>

#include "Platform/User/User.h"

namespace Platform {

using BOOL = int;
using COLORREF = uint32_t;  // 0x00BBGGRR
using HGDIOBJ = void*;
struct GdiDc;
struct GdiBitmap;
struct GdiFont;
struct GdiPen;
struct GdiBrush;
struct GdiRegion;
using HDC = GdiDc*;
using HBITMAP = GdiBitmap*;
using HFONT = GdiFont*;
using HPEN = GdiPen*;
using HBRUSH = GdiBrush*;
using HRGN = GdiRegion*;

struct SIZE {
    int32_t cx, cy;
};

// ---- Bitmap headers (the Windows file and memory layout) ---------------------------------
struct BITMAPINFOHEADER {
    uint32_t biSize;          // 40
    int32_t biWidth;
    int32_t biHeight;         // negative: top-down rows
    uint16_t biPlanes;        // 1
    uint16_t biBitCount;      // 32 is the only depth made here
    uint32_t biCompression;   // BI_RGB
    uint32_t biSizeImage;     // may be 0 for BI_RGB
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

constexpr uint32_t BI_RGB = 0;
constexpr unsigned DIB_RGB_COLORS = 0;

// ---- Constants ---------------------------------------------------------------------------
constexpr int MM_TEXT = 1;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr unsigned TA_LEFT = 0;
constexpr unsigned TA_TOP = 0;
constexpr unsigned GDI_ERROR = 0xFFFFFFFF;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;

constexpr unsigned DEFAULT_CHARSET = 1;
constexpr unsigned OUT_DEFAULT_PRECIS = 0;
constexpr unsigned CLIP_DEFAULT_PRECIS = 0;
constexpr unsigned DEFAULT_QUALITY = 0;
constexpr unsigned NONANTIALIASED_QUALITY = 3;
constexpr unsigned ANTIALIASED_QUALITY = 4;
constexpr unsigned DEFAULT_PITCH = 0;
constexpr unsigned FIXED_PITCH = 1;
constexpr unsigned VARIABLE_PITCH = 2;

// Pen styles (CreatePen). A pen is one pixel wide whatever width it is given.
constexpr int PS_SOLID = 0;
constexpr int PS_DOT = 2;   // on, off, on, ... from the first pixel of each line
constexpr int PS_NULL = 5;

// Stock objects (GetStockObject).
constexpr int NULL_BRUSH = 5;
constexpr int NULL_PEN = 8;
constexpr int DC_BRUSH = 18;  // fills with SetDCBrushColor's colour
constexpr int DC_PEN = 19;    // draws with SetDCPenColor's colour

// Mix modes of pens and brush fills (SetROP2).
constexpr int R2_NOT = 6;      // dst = ~dst
constexpr int R2_XORPEN = 7;   // dst ^= colour
constexpr int R2_COPYPEN = 13; // dst = colour

// Raster operations of PatBlt and BitBlt.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t PATINVERT = 0x005A0049;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

// Region kinds answered by the clip calls.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) { return COLORREF(r) | COLORREF(g) << 8 | COLORREF(b) << 16; }

// ---- Device contexts and objects -----------------------------------------------------------
// dc is ignored (every DC here is a memory DC); null when out of memory.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Selects a bitmap or font and answers the one it replaces; null on failure (not a live
// object, or a bitmap already selected into another DC).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

// A 32-bit BI_RGB DIB of biWidth x |biHeight| pixels, zeroed; *bits receives the first
// stored row (the top row when top-down) and rows follow at width * 4 bytes. Null (and
// *bits null) for any other depth or compression, zero dims, more than 2^31 - 1 bytes of
// pixels, or no memory. dc, section and offset are ignored; usage must be DIB_RGB_COLORS.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, unsigned usage, void** bits, void* section,
                         uint32_t offset);

// ---- State ---------------------------------------------------------------------------------
// Each answers the previous value; 0 (or CLR_INVALID / GDI_ERROR) for a bad DC or value.
int SetMapMode(HDC dc, int mode);                // MM_TEXT only
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);                 // TRANSPARENT or OPAQUE
unsigned SetTextAlign(HDC dc, unsigned align);   // TA_LEFT | TA_TOP only

// ---- Text ----------------------------------------------------------------------------------
// height < 0: character (em) height in pixels; > 0: cell height (ascent + descent);
// 0: a cell height of 16; beyond +-16384 refused. weight FW_* (0 is FW_NORMAL, others
// are held to 1 ... 1000); italic nonzero for italic;
// quality NONANTIALIASED_QUALITY draws 0/1 coverage, every other quality greyscale.
// faceName is read up to 31 characters; null or empty asks fontconfig's default face.
// width, escapement, orientation, underline, strikeOut, charSet, outPrecision,
// clipPrecision and pitchAndFamily are accepted and not used. Null when fontconfig finds
// no font file or FreeType cannot open it.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char16_t* faceName);

// cx: the sum of the characters' advances; cy: the font's ascent + descent. Surrogate
// pairs are one character. FALSE for a bad DC, count < 0 or null text with count > 0.
BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size);
// Draws the text with its cell's top-left at (x, y). OPAQUE first fills the measured box
// with the background colour; each glyph then blends the pixels it covers towards the
// text colour by its coverage. Ink may reach beyond the box (italic overhang).
BOOL TextOutW(HDC dc, int x, int y, const char16_t* text, int count);

// ---- Pens, brushes and drawing state --------------------------------------------------------
// Null for an unknown style. Width is accepted and not used.
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// NULL_BRUSH, NULL_PEN, DC_BRUSH or DC_PEN; null for any other.
HGDIOBJ GetStockObject(int object);
COLORREF SetDCPenColor(HDC dc, COLORREF color);    // the previous colour; CLR_INVALID for a bad DC
COLORREF SetDCBrushColor(HDC dc, COLORREF color);
int SetROP2(HDC dc, int mode);  // R2_NOT, R2_XORPEN or R2_COPYPEN; the previous, 0 on failure
int GetROP2(HDC dc);
// The viewport origin is added to every logical coordinate (drawing, IntersectClipRect).
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL GetViewportOrgEx(HDC dc, POINT* origin);

// ---- Shapes --------------------------------------------------------------------------------
// Lines walk the pixels of the Bresenham line between the points, ties rounding towards the
// end point, and leave the last pixel out. Pens draw through the DC's ROP2. Coordinates are
// clipped before the walk, so a line of any length costs only its visible pixels.
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
// SetPixel answers the colour set, CLR_INVALID outside the clip; GetPixel CLR_INVALID there.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);
// Alternate (even-odd) fill of the pixels whose centres lie inside, with the brush, then
// the closed outline with the pen. FALSE for fewer than two points.
BOOL Polygon(HDC dc, const POINT* points, int count);
// The ellipse touching the pixels x0 .. x1 - 1 and y0 .. y1 - 1 (corners in any order): the
// inside with the brush, then the outline with the pen.
BOOL Ellipse(HDC dc, int x0, int y0, int x1, int y1);
// The part of that ellipse's outline from the ray towards (xs, ys) counterclockwise to the
// ray towards (xe, ye); equal rays give the whole outline.
BOOL Arc(HDC dc, int x0, int y0, int x1, int y1, int xs, int ys, int xe, int ye);
// Fills [left, right) x [top, bottom) with the brush, ignoring the ROP2.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// PATCOPY, PATINVERT (with the selected brush), DSTINVERT, BLACKNESS or WHITENESS over
// the rectangle; a negative width or height extends left or up from (x, y).
BOOL PatBlt(HDC dc, int x, int y, int width, int height, uint32_t rop);
BOOL InvertRect(HDC dc, const RECT* rect);

// ---- Clip regions (rectangles, device coordinates) -----------------------------------------
HRGN CreateRectRgn(int left, int top, int right, int bottom);
// The region's kind and box; RGN_ERROR for a bad region.
int GetRgnBox(HRGN region, RECT* box);
// Copies the DC's clip region into region: 1, or 0 when the DC has none; -1 on failure.
int GetClipRgn(HDC dc, HRGN region);
// A copy of region becomes the clip region; null removes clipping. The kind, RGN_ERROR on failure.
int SelectClipRgn(HDC dc, HRGN region);
// Intersects the clip (the whole surface when there is none) with a logical rectangle.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);

// ---- Bitmaps -------------------------------------------------------------------------------
// A zeroed 32-bit top-down bitmap; null for a size of 0 or less, more than 2^31 - 1 bytes
// of pixels, or no memory. dc is ignored.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// SRCCOPY only: copies width x height pixels from (sx, sy) of source to (x, y) of dc, each
// side through its own viewport origin; clipped to the destination's clip and both surfaces.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, uint32_t rop);

// ---- Windows -------------------------------------------------------------------------------
// A window's surface (User.h) through a DC: GetDC draws into the client area, GetWindowDC
// into the whole window. ReleaseDC (or EndPaint) puts what was drawn on the screen and
// frees the DC. BeginPaint takes the update rectangle (client coordinates) into rcPaint,
// validates it, and answers a client DC clipped to it.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};
// GetDC(null) is the screen: GetPixel reads the screen's pixels (UserScreen.h); give it
// back with ReleaseDC(null, dc).
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);  // 1 when released
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// ---- Scoped objects ------------------------------------------------------------------------
// The objects of one drawing into a bitmap: a new memory DC (null when out of memory),
// and the bitmap and font the caller makes and selects, remembering what they replaced.
// At scope end the replaced objects go back into the DC, then the bitmap, the font and
// the DC are deleted.
struct GdiDcScope {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = nullptr;
    HFONT font = nullptr;
    HGDIOBJ oldBitmap = nullptr, oldFont = nullptr;

    GdiDcScope() = default;
    GdiDcScope(const GdiDcScope&) = delete;
    GdiDcScope& operator=(const GdiDcScope&) = delete;
    ~GdiDcScope();
};

// ---- Arithmetic ----------------------------------------------------------------------------
// number * numerator / denominator through 64 bits, rounded to nearest with halves away
// from zero; -1 when denominator is 0 or the result does not fit in 32 bits.
int MulDiv(int number, int numerator, int denominator);

}  // namespace Platform
