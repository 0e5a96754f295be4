#include "Engine/Gr/Windows/GrDebugFont.h"

#include <climits>
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/Gdi/Gdi.h"

namespace {

using namespace Platform;

// The line height times this, rounded up, is the empty border on each side of a cell.
constexpr float GR_DEBUG_FONT_SPACING = 0.3f;

// (scale x 96) truncated to an integer; 0 for a product no integer holds.
int GrDebugFontDpi(float scale) {
    float dpi = scale * 96.0f;
    return dpi > float(INT_MIN) && dpi < float(INT_MAX) ? int(dpi) : 0;
}

// Coverage in the red byte becomes white with alpha g = red >> 4; no coverage stays 0.
void GrDebugFontConvert(const u32* pixels, u16* texels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        u32 g = (pixels[i] >> 16 & 0xFF) >> 4;
        texels[i] = g ? u16(g << 12 | 0x0FFF) : 0;
    }
}

}  // namespace

ImgBits GrDebugFontRender(const wchar* faceName, int pointSize, u32 flags, float scale, const Coord2u& dims,
                          u32 count, const wchar* chars, float* rects, u32* spacing) {
    if (!ASSERT(spacing) || !ASSERT(count == 0 || (chars && rects)))
        return nullptr;
    if (!dims.x || !dims.y) {
        LogWrite(LOG_TYPE_ERROR, "GrDebugFontRender: zero image dims %u x %u", dims.x, dims.y);
        return nullptr;
    }
    GdiDcScope gdi;  // the call's private GDI objects
    void* pixels = nullptr;
    if (gdi.dc && dims.x <= INT_MAX && dims.y <= INT_MAX) {
        BITMAPINFO info = {};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), int32_t(dims.x), -int32_t(dims.y), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        gdi.bitmap = CreateDIBSection(gdi.dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    }
    if (!gdi.bitmap) {
        LogWrite(LOG_TYPE_ERROR, "GrDebugFontRender: cannot make a %u x %u bitmap", dims.x, dims.y);
        return nullptr;
    }
    gdi.oldBitmap = SelectObject(gdi.dc, gdi.bitmap);
    SetMapMode(gdi.dc, MM_TEXT);

    int height = MulDiv(pointSize, GrDebugFontDpi(scale), 72);
    gdi.font = CreateFontW(-height, 0, 0, 0, flags & GR_DEBUG_FONT_BOLD ? FW_BOLD : FW_NORMAL,
                           flags & GR_DEBUG_FONT_ITALIC ? 1 : 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, faceName);
    if (!gdi.font) {
        LogWrite(LOG_TYPE_ERROR, u"GrDebugFontRender: no font for \"%s\" at %d pixels", faceName ? faceName : u"",
                 height);
        return nullptr;
    }
    gdi.oldFont = SelectObject(gdi.dc, gdi.font);
    SetTextColor(gdi.dc, RGB(255, 255, 255));
    SetBkColor(gdi.dc, RGB(0, 0, 0));
    SetTextAlign(gdi.dc, TA_LEFT | TA_TOP);

    SIZE space = {};
    GetTextExtentPoint32W(gdi.dc, u" ", 1, &space);
    const i64 lineHeight = space.cy;
    const i64 border = i64(std::ceil(float(lineHeight) * GR_DEBUG_FONT_SPACING));
    *spacing = u32(border);

    // Positions grow past the image when the list overflows it: 64 bits, and rows below the
    // image are measured but not drawn (they would be clipped away).
    const float width = float(dims.x), imageHeight = float(dims.y);
    i64 x = border, y = 0;
    for (u32 i = 0; i < count; ++i) {
        SIZE cell = {};
        GetTextExtentPoint32W(gdi.dc, &chars[i], 1, &cell);
        const i64 cw = cell.cx;
        if (x + border + cw > i64(dims.x)) {
            y += lineHeight + 1;
            x = border;
        }
        if (y < i64(dims.y))
            TextOutW(gdi.dc, int(x), int(y), &chars[i], 1);
        float* rect = rects + size_t(i) * 4;
        rect[0] = float(x - border) / width;
        rect[1] = float(y) / imageHeight;
        rect[2] = float(x + cw + border) / width;
        rect[3] = float(y + lineHeight) / imageHeight;
        x += cw + 2 * border;
    }

    ImgBits image = GrImageAlloc(GR_FORMAT_ARGB_4444, dims, 1, nullptr);
    GrDebugFontConvert(static_cast<const u32*>(pixels), static_cast<u16*>(image[0]), size_t(dims.x) * dims.y);
    return image;
}
