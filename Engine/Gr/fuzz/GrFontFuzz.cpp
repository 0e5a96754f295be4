// Reads outside bytes as a font's range data, as a file-backed range and as a
// memory-resident one, computes the metrics with every level automatic and draws every
// glyph into a coverage band.

#include <cstddef>
#include <cstdint>

#include "Engine/Gr/Fnt/FntRle.h"
#include "Engine/Gr/GrFont.h"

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
            if (range.glyphs.Entry(e).character)
                DrawGlyph(range, range.glyphs.Entry(e).glyph);
    }
    HandleClose(font);
    return 0;
}
