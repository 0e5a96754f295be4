// The part of GDI the engine draws with, over a raster of our own: memory device contexts,
// 32-bit DIB sections, and text through FreeType with fontconfig choosing the font file.
// Nothing needs a display; every DC draws into the bitmap selected into it.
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
// 0 into the fourth byte. Colours are COLORREF 0x00BBGGRR. Coordinates are device pixels
// (MM_TEXT), y down, clipped to the selected bitmap.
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

namespace Platform {

using BOOL = int;
using COLORREF = uint32_t;  // 0x00BBGGRR
using HGDIOBJ = void*;
struct GdiDc;
struct GdiBitmap;
struct GdiFont;
using HDC = GdiDc*;
using HBITMAP = GdiBitmap*;
using HFONT = GdiFont*;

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
