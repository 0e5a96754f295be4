// Text layout: GrFontMeasureText and GrFontRenderImage of an 80-character line with the
// default font, against FreeType laying out (advances and kerning) and rendering the
// same line of DejaVu Sans at the pixel size the default glyphs were made from
// (FT_Load_Char with FT_LOAD_RENDER, FT_Get_Kerning, copy into an 8-bit buffer).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Fnt/FntDefault.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "bench/BenchFreeType.h"
#include "bench/BenchRatio.h"

namespace {

const char16_t LINE[] = u"The quick brown fox jumps over the lazy dog, while 42 wizards box five jugs! Ok?";
// The 81 includes the terminating zero, so changing the text without adjusting LINE_CHARS stops
// the build.
static_assert(sizeof(LINE) / sizeof(LINE[0]) == 81);
constexpr u32 LINE_CHARS = 80;

// The pen positions of the line in 26.6 pixels; with render, each glyph is rendered and
// combined (maximum) into an 8-bit buffer of the line's width. Answers the width.
long FreeTypeLine(FT_Face face, std::vector<u8>* buffer, u32 pitch, u32 rows) {
    // The pen counts 64ths of a pixel and is reduced to whole pixels only where a glyph is placed
    // and at the return, so fractions are not lost along the line.
    long pen = 0;
    FT_UInt previous = 0;
    for (u32 i = 0; i < LINE_CHARS; ++i) {
        FT_UInt index = FT_Get_Char_Index(face, LINE[i]);
        // Zero means either the first character or a preceding character the face lacks; there is
        // no pair to kern in both cases.
        if (previous) {
            FT_Vector kern;
            // The kerning has to reach the pen before the glyph is placed, since it shifts this
            // glyph and all that follow.
            FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kern);
            pen += kern.x;
        }
        FT_Load_Char(face, LINE[i], buffer ? FT_LOAD_RENDER : FT_LOAD_DEFAULT);
        FT_GlyphSlot slot = face->glyph;
        if (buffer) {
            const FT_Bitmap& bitmap = slot->bitmap;
            // A pen of 650 is pixel 10, to which the glyph's own left bearing is added. That
            // bearing may be negative, hence the column test below.
            long left = (pen >> 6) + slot->bitmap_left;
            // The baseline is put three quarters down the cell, and bitmap_top counts upwards from
            // it. For a cell height of 16, the baseline is row 12 and a glyph with bitmap_top 10
            // starts at row 2.
            long top = long(FONT_DEFAULT_CELL_HEIGHT) * 3 / 4 - slot->bitmap_top;
            for (u32 y = 0; y < bitmap.rows; ++y) {
                long row = top + y;
                // Rows outside the buffer are dropped, as tall glyphs or deep descenders can pass
                // either edge.
                if (row < 0 || row >= long(rows))
                    continue;
                u8* dest = buffer->data() + row * pitch;
                const u8* source = bitmap.buffer + y * bitmap.pitch;
                for (u32 x = 0; x < bitmap.width; ++x) {
                    long column = left + x;
                    // Keeping the larger coverage stops a glyph's empty border from erasing a
                    // neighbour that it overlaps.
                    if (column >= 0 && column < long(pitch))
                        dest[column] = dest[column] > source[x] ? dest[column] : source[x];
                }
            }
        }
        pen += slot->advance.x;
        previous = index;
    }
    return pen >> 6;
}

void BM_GrFontMeasureText(benchmark::State& state) {
    GrFontStartup();
    HGrFont font = GrFontCreateDefault();
    u32 chars = 0;
    float width = 0;
    for (auto _ : state) {
        // The width limit of a million is there so that the whole line fits; the character count
        // checked after the loop confirms that it did.
        GrFontMeasureText(font, LINE, -1, 1e6f, float(FONT_DEFAULT_CELL_HEIGHT), 0, &chars, &width);
        benchmark::DoNotOptimize(width);
    }
    if (chars != LINE_CHARS)
        state.SkipWithError("the line did not fit");
    HandleClose(font);
}
BENCHMARK(BM_GrFontMeasureText);

void BM_FreeTypeMeasureText(benchmark::State& state) {
    BenchFreeTypeFace ft;
    if (!ft.Open()) {
        state.SkipWithError(BENCH_FREETYPE_MISSING);
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(FreeTypeLine(ft.face, nullptr, 0, 0));
}
BENCHMARK(BM_FreeTypeMeasureText);

void BM_GrFontRenderImage(benchmark::State& state) {
    GrFontStartup();
    HGrFont font = GrFontCreateDefault();
    const u32 white = 0xFFFFFFFF;
    Coord2u dims = {0, 0};
    for (auto _ : state) {
        // The image is freed in every iteration, so allocation is part of the time here, while the
        // FreeType side reuses one buffer.
        ImgBits image = GrFontRenderImage(font, LINE, -1, &white, 0, GR_FORMAT_A_8, &dims);
        benchmark::DoNotOptimize(image);
        ImgMemFree(image);
    }
    state.counters["width"] = dims.x;
    HandleClose(font);
}
BENCHMARK(BM_GrFontRenderImage);

void BM_FreeTypeRenderLine(benchmark::State& state) {
    BenchFreeTypeFace ft;
    if (!ft.Open()) {
        state.SkipWithError(BENCH_FREETYPE_MISSING);
        return;
    }
    // An untimed layout pass sizes the buffer. Two spare columns leave room for glyphs that
    // overhang the final pen position; what still falls outside is clipped.
    u32 pitch = static_cast<u32>(FreeTypeLine(ft.face, nullptr, 0, 0) + 2);
    u32 rows = FONT_DEFAULT_CELL_HEIGHT + 1;
    std::vector<u8> buffer(size_t(pitch) * rows);
    for (auto _ : state) {
        // Glyphs are combined by maximum, so the previous iteration's pixels would remain without
        // this clear. It is timed as part of producing an image.
        memset(buffer.data(), 0, buffer.size());
        benchmark::DoNotOptimize(FreeTypeLine(ft.face, &buffer, pitch, rows));
        benchmark::DoNotOptimize(buffer.data());
    }
    // This includes the two spare columns, so it is 2 more than the width FreeType laid out.
    state.counters["width"] = pitch;
}
BENCHMARK(BM_FreeTypeRenderLine);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_GrFontMeasureText", "BM_FreeTypeMeasureText"},
                           {"BM_GrFontRenderImage", "BM_FreeTypeRenderLine"}});
}
