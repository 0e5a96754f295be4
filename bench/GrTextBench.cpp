// Text models of an 80-character line of the default font, on one thread.
//
// Cached: IGrFontCreateTextModel with every glyph already in the glyph cache (layout,
// kerning, clipping, grouping by sheet texture, the geometry, materials and the model),
// released again inside the timing. Anchor: stb_truetype's stbtt_GetBakedQuad over the
// same 80 characters, filling a vertex array of four 24-byte vertices per quad from a
// baked character table.
//
// Page: GrFontBuildModel of the same line (measure, render the bands, convert them into
// pages, place the pages in the font sheets, geometry, material and model), closed
// again inside the timing.
#include <benchmark/benchmark.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <vector>

#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFontCache.h"
#include "Engine/Gr/GrText.h"
#include "Engine/Gr/GrTex.h"
#include "bench/BenchDefaultFont.h"
#include "bench/BenchRatio.h"

namespace {

const char16_t LINE[] = u"The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs!!!";
constexpr u32 LINE_LENGTH = sizeof(LINE) / sizeof(LINE[0]) - 1;
static_assert(LINE_LENGTH == 80);
constexpr Coord4f CLIP = {-1000, -1000, 1000, 1000};
constexpr u32 COLOR = 0xFFFFFFFF;


void BM_TextModelCached(benchmark::State& state) {
    BenchDefaultFont f;
    // Caches the glyphs (and settles the text material) before the timing.
    IGrFontCreateTextModel(f.font, LINE, nullptr, 1.0f, {0, 0, 0}, CLIP, &COLOR, 0)->Release();
    for (auto _ : state) {
        CIGrModel* model = IGrFontCreateTextModel(f.font, LINE, nullptr, 1.0f, {0, 0, 0}, CLIP, &COLOR, 0);
        benchmark::DoNotOptimize(model);
        model->Release();
    }
    state.SetItemsProcessed(state.iterations() * LINE_LENGTH);
}
BENCHMARK(BM_TextModelCached);

void BM_StbBakedQuads(benchmark::State& state) {
    // A baked table of the printable ASCII set: 12 x 21 cells in rows of a 256 x 256 sheet.
    std::vector<stbtt_bakedchar> baked(96);
    for (u32 i = 0; i < baked.size(); ++i) {
        const unsigned short x = static_cast<unsigned short>(i % 21 * 12), y = static_cast<unsigned short>(i / 21 * 22);
        baked[i] = {x, y, static_cast<unsigned short>(x + 10), static_cast<unsigned short>(y + 21), 1.0f, -17.0f,
                    11.0f};
    }
    std::vector<GrTextGlyphVertex> vertices(LINE_LENGTH * 4);
    for (auto _ : state) {
        float x = 0, y = 0;
        for (u32 i = 0; i < LINE_LENGTH; ++i) {
            stbtt_aligned_quad q;
            stbtt_GetBakedQuad(baked.data(), 256, 256, LINE[i] - 32, &x, &y, &q, 1);
            GrTextGlyphVertex* v = &vertices[i * 4];
            v[0] = {q.x0, q.y0, 0, COLOR, q.s0, q.t0};
            v[1] = {q.x1, q.y0, 0, COLOR, q.s1, q.t0};
            v[2] = {q.x0, q.y1, 0, COLOR, q.s0, q.t1};
            v[3] = {q.x1, q.y1, 0, COLOR, q.s1, q.t1};
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * LINE_LENGTH);
}
BENCHMARK(BM_StbBakedQuads);

void BM_TextModelPages(benchmark::State& state) {
    BenchDefaultFont f;
    for (auto _ : state) {
        HGrModel model = GrFontBuildModel(f.handle, LINE, -1, 1.0f, {0, 0, 0}, CLIP, &COLOR, 0);
        benchmark::DoNotOptimize(model);
        HandleClose(model);
        IGrFontEndFrame();
    }
    state.SetItemsProcessed(state.iterations() * LINE_LENGTH);
}
BENCHMARK(BM_TextModelPages)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_TextModelCached", "BM_StbBakedQuads"}});
}
