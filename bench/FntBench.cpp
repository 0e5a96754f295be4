// Glyph decoding: the 94 glyphs of the default set decoded from their run-length
// records into one coverage band, against FreeType rendering the same characters of
// DejaVu Sans at the pixel size the set was made from (FT_Load_Char with
// FT_LOAD_RENDER) and copying them into the same band. Also the metrics pass of the
// default font (kerning profiles) and of the same font with every level automatic.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/Fnt/FntDefault.h"
#include "Engine/Gr/Fnt/FntRle.h"
#include "Engine/Gr/GrFont.h"
#include "bench/BenchFreeType.h"

namespace {

// One line of the 94 glyphs side by side, a cell apart (every glyph fits its cell).
constexpr u32 BAND_PITCH = FONT_DEFAULT_GLYPHS * FONT_DEFAULT_CELL_WIDTH;
constexpr u32 BAND_ROWS = FONT_DEFAULT_CELL_HEIGHT;

// Hot: one glyph decoded span by span, then its rows combined into the band at column
// x (coverage = max).
void DrawRecord(const u8* record, size_t bytes, u8* band, u32 x) {
    CFontRle rle;
    rle.Init(record, bytes);
    // Spans are stored 16 bytes at a time, without a branch on their length for the
    // usual short ones; the buffer has room for the last store's overhang.
    u8 pixels[FONT_RLE_MAX_SIDE * FONT_RLE_MAX_SIDE + 16];
    u8* at = pixels;
    u8 value;
    while (u32 count = rle.ReadSpan(&value)) {
        u64 word = 0x0101010101010101ull * value;
        u8* end = at + count;
        do {
            memcpy(at, &word, 8);
            memcpy(at + 8, &word, 8);
            at += 16;
        } while (at < end);
        at = end;
    }
    const u8* source = pixels;
    for (u32 row = 0; row < rle.m_height; ++row, source += rle.m_width) {
        u8* dest = band + (rle.m_top + row) * BAND_PITCH + x;
        for (u32 i = 0; i < rle.m_width; ++i)
            dest[i] = dest[i] > source[i] ? dest[i] : source[i];
    }
}

void BM_FontDecodeDefaultGlyphs(benchmark::State& state) {
    TFArray<u32> offsets;
    FontRleListRecords(FONT_DEFAULT_DATA, FONT_DEFAULT_BYTES, &offsets);
    std::vector<u8> band(BAND_PITCH * BAND_ROWS);
    for (auto _ : state) {
        for (u32 i = 0; i < offsets.Count(); ++i)
            DrawRecord(FONT_DEFAULT_DATA + offsets[i], FONT_DEFAULT_BYTES - offsets[i], band.data(),
                       i * FONT_DEFAULT_CELL_WIDTH);
        benchmark::DoNotOptimize(band.data());
    }
    state.SetItemsProcessed(state.iterations() * offsets.Count());
}
BENCHMARK(BM_FontDecodeDefaultGlyphs);

void BM_FreeTypeRenderDefaultGlyphs(benchmark::State& state) {
    BenchFreeTypeFace ft;
    if (!ft.Open()) {
        state.SkipWithError(BENCH_FREETYPE_MISSING);
        return;
    }
    FT_Face face = ft.face;
    std::vector<u8> band(BAND_PITCH * BAND_ROWS);
    for (auto _ : state) {
        for (u32 i = 0; i < FONT_DEFAULT_GLYPHS; ++i) {
            FT_Load_Char(face, FONT_DEFAULT_FIRST_CHAR + i, FT_LOAD_RENDER);
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            for (u32 y = 0; y < bitmap.rows && y < BAND_ROWS; ++y) {
                u8* dest = band.data() + y * BAND_PITCH + i * FONT_DEFAULT_CELL_WIDTH;
                const u8* source = bitmap.buffer + y * bitmap.pitch;
                for (u32 x = 0; x < bitmap.width && x < FONT_DEFAULT_CELL_WIDTH; ++x)
                    dest[x] = dest[x] > source[x] ? dest[x] : source[x];
            }
        }
        benchmark::DoNotOptimize(band.data());
    }
    state.SetItemsProcessed(state.iterations() * FONT_DEFAULT_GLYPHS);
}
BENCHMARK(BM_FreeTypeRenderDefaultGlyphs);

// range(0): 0 the default font, 1 the same glyphs with every value automatic.
void BM_FontUpdateMetrics(benchmark::State& state) {
    GrFontStartup();
    HGrFont font = GrFontCreate(static_cast<u32>(state.range(0)), {FONT_DEFAULT_CELL_WIDTH, FONT_DEFAULT_CELL_HEIGHT});
    GrFontAddRangeData(0, FONT_DEFAULT_FIRST_CHAR, FONT_DEFAULT_BYTES, FONT_DEFAULT_DATA);
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    for (auto _ : state) {
        fontPtr->UpdateMetrics();
        benchmark::DoNotOptimize(fontPtr->m_params);
    }
    HandleClose(font);
}
BENCHMARK(BM_FontUpdateMetrics)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
