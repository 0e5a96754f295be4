// Reads outside bytes as a font's range data, as a file-backed range and as a
// memory-resident one, computes the metrics with every level automatic, draws every
// glyph into a coverage band and caches it in the font sheets with the effects of the
// first byte. Then lays out, measures and renders text over a font of
// the bytes before a tail: into images and window by window into a paged band. The tail
// is the text (n 16-bit characters), the text flags (4 bytes) and n (1 byte).

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Engine/Gr/Fnt/FntConv.h"
#include "Engine/Gr/Fnt/FntRle.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Room for any record: rows top + height up to 255, columns up to 128.
u8 s_band[2 * FONT_RLE_MAX_SIDE][FONT_RLE_MAX_SIDE];

void DrawGlyph(const GrFontRange& range, const GrFontGlyph& glyph) {
    CFontRle rle;
    rle.Init(range.data.Ptr() + glyph.offset, range.data.Count() - glyph.offset);
    for (u32 row = 0; row < rle.m_height; ++row)
        for (u32 column = 0; column < rle.m_width; ++column) {
            u8 value = 0;
            rle.ReadPixel(&value);
            u8& cell = s_band[rle.m_top + row][column];
            if (value > cell)
                cell = value;
        }
}

void LayOut(HGrFont font, CIGrFont* fontPtr, const wchar* text, u32 flags) {
    u32 chars = 0;
    float width = 0;
    GrFontMeasureText(font, text, -1, static_cast<float>(flags & 0xFF), 10.0f, flags, &chars, &width);
    const u32 color = 0xFF80C040;
    for (int format : {GR_FORMAT_A_8, GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}) {
        Coord2u dims;
        if (ImgBits image = GrFontRenderImage(font, text, -1, &color, flags, format, &dims))
            ImgMemFree(image);
    }
    Coord2u size = fontPtr->MeasureText(text, nullptr, ~0u, flags, nullptr);
    CFontBand band;
    band.InitPaged({static_cast<i32>(flags >> 16 & 0x3F), static_cast<i32>(flags >> 24 & 7),
                    static_cast<i32>(size.x), static_cast<i32>(size.y)});
    GrFontLineState state;
    state.Reset(text, 0);
    u32 minRow = 256, maxRow = 0;
    Coord2u dims;
    for (u32 index = 0; index < 64 && fontPtr->RenderLine(band, index, &dims, nullptr, &state, flags, &minRow, &maxRow);
         ++index)
        band.MipStep();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFF)
        return 0;
    GrFontStartup();
    HGrFont font = GrFontCreate(1, {18, 21});
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    GrFontAddRange(font, 33, 127, u"fuzz-range");
    fontPtr->LoadRangeData(fontPtr->m_ranges[0], data, static_cast<u32>(size));
    GrFontAddRangeData(0, 33, static_cast<u32>(size), data);
    fontPtr->UpdateMetrics();
    for (u32 i = 0; i < fontPtr->m_ranges.Count(); ++i) {
        GrFontRange& range = fontPtr->m_ranges[i];
        for (u32 e = 0; e < range.glyphs.EntryCount(); ++e)
            if (u16 character = range.glyphs.Entry(e).character) {
                DrawGlyph(range, range.glyphs.Entry(e).glyph);
                // As the layout does: only what the lookup finds (an earlier range may
                // cover the character). The entries live until the font frees the cache.
                if (fontPtr->FindGlyph(character))
                    fontPtr->CacheGlyph(character, size ? data[0] & FONT_EFFECT_CONVERTER_MASK : 0);
            }
    }
    HandleClose(font);

    // The layout part.
    size_t chars = size ? data[size - 1] : 0;
    if (size < 5 + 2 * chars)
        return 0;
    size_t textStart = size - 5 - 2 * chars;
    wchar text[256];
    for (size_t i = 0; i < chars; ++i)
        text[i] = static_cast<wchar>(data[textStart + 2 * i] | data[textStart + 2 * i + 1] << 8);
    text[chars] = 0;
    const uint8_t* flagBytes = data + size - 5;
    u32 flags = u32(flagBytes[0]) | u32(flagBytes[1]) << 8 | u32(flagBytes[2]) << 16 | u32(flagBytes[3]) << 24;
    font = GrFontCreate(data[0] & 1, {18, 21});
    GrFontAddRangeData(0, 33, static_cast<u32>(textStart), data);
    LayOut(font, IGrFontFromHandle(font), text, flags);
    HandleClose(font);
    return 0;
}
