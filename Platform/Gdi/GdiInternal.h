// What only the GDI stand-in's own files (and its tests) touch: the object records behind
// the handles, the handle registry and the raster helpers shared by the drawing calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Gdi/Gdi.h"
#include "Platform/User/User.h"

// FreeType's face record, declared here at global scope so that it names FreeType's type
// whether or not <ft2build.h> came first.
struct FT_FaceRec_;

namespace Platform {

enum GdiKind : uint32_t {
    GDI_KIND_DC = 1,
    GDI_KIND_BITMAP = 2,
    GDI_KIND_FONT = 3,
    GDI_KIND_PEN = 4,
    GDI_KIND_BRUSH = 5,
    GDI_KIND_REGION = 6,
};

// The head of every object; a handle is a pointer to one.
struct GdiObject {
    GdiKind kind;
    bool stock = false;                // never deleted
    std::atomic<int> selections = 0;  // DCs this object is selected into (of any thread)
};

struct GdiBitmap : GdiObject {
    int32_t width = 0, height = 0;  // height positive; rows are stored top-down or bottom-up
    int32_t stride = 0;             // pixels from one row to the next (width, or wider for a view)
    bool topDown = true;
    std::unique_ptr<uint32_t[]> owned;   // null for the stock bitmap and window surfaces
    std::shared_ptr<uint32_t[]> shared;  // a window's surface, kept while a DC draws on it
    uint32_t* pixels = nullptr;          // 0x00RRGGBB, stride per row

    uint32_t* Row(int32_t y) const { return pixels + ptrdiff_t(topDown ? y : height - 1 - y) * stride; }
};

struct GdiPen : GdiObject {
    int style = PS_SOLID;  // PS_SOLID, PS_DOT or PS_NULL
    COLORREF color = 0;
    bool dcColor = false;  // the stock DC_PEN: draws with the DC's pen colour
};

struct GdiBrush : GdiObject {
    COLORREF color = 0;
    bool dcColor = false;  // the stock DC_BRUSH
    bool hollow = false;   // the stock NULL_BRUSH
};

// Device-coordinate rectangle [left, right) x [top, bottom); empty when left >= right or
// top >= bottom (then it is held as all zero).
struct GdiRegion : GdiObject {
    RECT box = {};
};

// One glyph as drawn: its advance and its coverage bitmap (0 ... 255, rows top-down)
// placed left and top of the pen position on the baseline.
struct GdiGlyph {
    int32_t advance;
    int32_t left, top;
    int32_t width, rows;
    size_t offset;  // into GdiFont::coverage
};

// A face opened at one size and style. HFONTs asking for the same one share it, and the
// most recently made stay open after their last HFONT goes, as GDI's font cache keeps
// realised fonts: a DC made and dropped per drawing does not reopen the file each time.
struct GdiRealFont {
    std::string path;  // the key: file, face, requested height and style
    int faceIndex = 0, height = 0;
    bool bold = false, italic = false, mono = false;

    FT_FaceRec_* face = nullptr;  // owned
    int32_t emboldenX = 0;               // 26.6 pixels of synthesised bold, 0 when none
    bool slant = false;                  // synthesised italic
    int32_t ascent = 0, descent = 0;     // whole pixels, both positive

    std::mutex lock;  // guards the glyph store below; one font may serve several threads
    std::unordered_map<uint32_t, GdiGlyph> glyphs;  // by character code, filled on first use
    std::vector<uint8_t> coverage;
    // Faces of other fonts for the characters this face lacks (null: no font has it), under lock.
    std::vector<std::shared_ptr<GdiRealFont>> fallbacks;
    std::unordered_map<uint32_t, FT_FaceRec_*> fallbackFaces;

    ~GdiRealFont();
};

struct GdiFont : GdiObject {
    std::shared_ptr<GdiRealFont> real;
};

struct GdiDc : GdiObject {
    GdiBitmap* bitmap = nullptr;
    GdiFont* font = nullptr;  // null only when the machine has no font at all
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int mapMode = MM_TEXT;
    unsigned textAlign = TA_LEFT | TA_TOP;

    GdiPen* pen = nullptr;
    GdiBrush* brush = nullptr;
    COLORREF penColor = RGB(0, 0, 0);        // SetDCPenColor
    COLORREF brushColor = RGB(255, 255, 255);  // SetDCBrushColor
    int rop2 = R2_COPYPEN;
    POINT viewportOrg = {};  // added to every logical coordinate
    POINT position = {};     // MoveToEx's current position, logical
    bool clipped = false;    // clip holds the clip region (device coordinates)
    RECT clip = {};
    HWND window = nullptr;   // the window a GetDC/GetWindowDC/BeginPaint DC belongs to
    GdiBitmap* view = nullptr;  // owned: that window's surface as the DC sees it
    POINT surfaceOrigin = {};   // the view's top-left on the surface
};

// ---- Registry ----------------------------------------------------------------------------
void GdiRegister(GdiObject* object);
void GdiUnregister(GdiObject* object);
// The live object of that kind behind handle, or null.
GdiObject* GdiLookup(const void* handle, GdiKind kind);
inline GdiDc* GdiLookupDc(HDC dc) { return static_cast<GdiDc*>(GdiLookup(dc, GDI_KIND_DC)); }
// Sets one of the DC's colours; the previous one, CLR_INVALID for a bad DC.
COLORREF GdiSetColor(HDC dc, COLORREF GdiDc::*field, COLORREF color);

// ---- Screen DC (GdiScreen.cpp) ------------------------------------------------------------
HDC GdiScreenDcCreate();
// False when dc is not a screen DC; else deletes it.
bool GdiScreenDcRelease(HDC dc);
// False when dc is not a screen DC; else *out is the screen pixel (CLR_INVALID outside).
bool GdiScreenPixel(HDC dc, int x, int y, COLORREF* out);

// ---- Raster ------------------------------------------------------------------------------
inline uint32_t GdiPixelFromColor(COLORREF color) {
    return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}
// Where a DC draws: its bitmap, the visible rectangle [x0, x1) x [y0, y1) (the bitmap cut
// by the clip region, device coordinates) and the logical-to-device offset. 64-bit, so
// that a position near the end of the int range plus a size clips instead of wrapping.
struct GdiTarget {
    const GdiBitmap* bitmap;
    int64_t x0, y0, x1, y1;
    int64_t ox, oy;

    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    bool Contains(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
GdiTarget GdiTargetOf(const GdiDc* dc);
// Fills [x0, x1) x [y0, y1) (device coordinates) through a ROP2 mix, clipped to the target.
void GdiFillRect(const GdiTarget& target, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t pixel,
                 int rop2 = R2_COPYPEN);

// The stock object a new DC holds in each slot.
GdiPen* GdiStockPen();
GdiBrush* GdiStockBrush();
// The records behind a DC handle's selected objects and its surface, released by DeleteDC.
void GdiDcReleaseObjects(GdiDc* dc);

// ---- Fonts -------------------------------------------------------------------------------
// The glyph of one character, rendered on first use; null when FreeType fails on it.
// The caller holds font->lock.
const GdiGlyph* GdiFontGlyph(GdiRealFont* font, uint32_t character);
// The font behind the stock object selected into every new DC (a cell height of 16 in
// fontconfig's default face); made on first use, null when no font can be found.
GdiFont* GdiStockFont();
// Opens one face of a font file directly, bypassing the name lookup (CreateFontW's
// arguments otherwise); lets tests reach the synthesised styles with a known file.
HFONT GdiCreateFontFromFile(const char* path, int faceIndex, int height, int weight, bool italic, uint32_t quality);

}  // namespace Platform
