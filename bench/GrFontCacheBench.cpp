// The glyph cache, on one thread, over the 94 glyphs of the default font.
//
// Miss: CIGrFont::CacheGlyph of each glyph not cached yet (coverage cell, conversion
// to ARGB 4444, placement in a font sheet); between batches, with the clock stopped,
// the entries are freed again. Anchor: FreeType rendering the same characters of DejaVu
// Sans at the set's pixel size (FT_LOAD_RENDER), each bitmap's cell placed with
// stb_rect_pack into a 256 x 256 sheet and its rows copied there; the packer starts
// afresh with every batch.
//
// Hit: CacheGlyph of glyphs already cached, against a std::unordered_map lookup of the
// same (character, effects, font id) keys.
#include <benchmark/benchmark.h>
#include <stb/stb_rect_pack.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "Engine/Gr/Fnt/FntDefault.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFontCache.h"
#include "bench/BenchFreeType.h"
#include "bench/BenchDefaultFont.h"
#include "bench/BenchRatio.h"

namespace {


void BM_CacheGlyphMiss(benchmark::State& state) {
    BenchDefaultFont f;
    std::vector<GrFontCachedGlyph*> cached(FONT_DEFAULT_GLYPHS);
    for (auto _ : state) {
        for (u32 i = 0; i < FONT_DEFAULT_GLYPHS; ++i)
            cached[i] = f.font->CacheGlyph(FONT_DEFAULT_FIRST_CHAR + i, 0);
        benchmark::DoNotOptimize(cached.data());
        state.PauseTiming();
        for (GrFontCachedGlyph* glyph : cached) {
            CIGrFontCache::AddUse(glyph);
            CIGrFontCache::ReleaseUse(glyph);
        }
        IGrFontEndFrame();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * FONT_DEFAULT_GLYPHS);
}
BENCHMARK(BM_CacheGlyphMiss);

void BM_FreeTypeStbRectPackMiss(benchmark::State& state) {
    BenchFreeTypeFace ft;
    if (!ft.Open()) {
        state.SkipWithError(BENCH_FREETYPE_MISSING);
        return;
    }
    FT_Face face = ft.face;
    std::vector<stbrp_node> nodes(GR_FONT_SHEET_SIDE);
    std::vector<u8> sheet(GR_FONT_SHEET_SIDE * GR_FONT_SHEET_SIDE);
    for (auto _ : state) {
        stbrp_context context;
        stbrp_init_target(&context, GR_FONT_SHEET_SIDE, GR_FONT_SHEET_SIDE, nodes.data(), int(nodes.size()));
        for (u32 i = 0; i < FONT_DEFAULT_GLYPHS; ++i) {
            FT_Load_Char(face, FONT_DEFAULT_FIRST_CHAR + i, FT_LOAD_RENDER);
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            stbrp_rect rect = {int(i), int(bitmap.width + GR_FONT_CELL_EXTRA_COLUMNS),
                               int(FONT_DEFAULT_CELL_HEIGHT + GR_FONT_CELL_EXTRA_ROWS), 0, 0, 0};
            stbrp_pack_rects(&context, &rect, 1);
            if (!rect.was_packed)
                continue;
            for (u32 y = 0; y < bitmap.rows && y < u32(rect.h); ++y)
                memcpy(sheet.data() + (rect.y + y) * GR_FONT_SHEET_SIDE + rect.x, bitmap.buffer + y * bitmap.pitch,
                       bitmap.width);
        }
        benchmark::DoNotOptimize(sheet.data());
    }
    state.SetItemsProcessed(state.iterations() * FONT_DEFAULT_GLYPHS);
}
BENCHMARK(BM_FreeTypeStbRectPackMiss);

void BM_CacheGlyphHit(benchmark::State& state) {
    BenchDefaultFont f;
    for (u32 i = 0; i < FONT_DEFAULT_GLYPHS; ++i)
        f.font->CacheGlyph(FONT_DEFAULT_FIRST_CHAR + i, 0);
    for (auto _ : state) {
        for (u32 i = 0; i < FONT_DEFAULT_GLYPHS; ++i)
            benchmark::DoNotOptimize(f.font->CacheGlyph(FONT_DEFAULT_FIRST_CHAR + i, 0));
    }
    state.SetItemsProcessed(state.iterations() * FONT_DEFAULT_GLYPHS);
}
BENCHMARK(BM_CacheGlyphHit);

struct Key {
    u16 character;
    u32 effects;
    u32 fontId;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    size_t operator()(const Key& key) const {
        return std::hash<u64>()(u64(key.fontId) << 32 ^ u64(key.effects) << 16 ^ key.character);
    }
};

void BM_UnorderedMapHit(benchmark::State& state) {
    std::unordered_map<Key, int, KeyHash> map;
    std::vector<int> values(FONT_DEFAULT_GLYPHS);
    for (u32 i = 0; i < FONT_DEFAULT_GLYPHS; ++i)
        map[{u16(FONT_DEFAULT_FIRST_CHAR + i), 0, 1}] = int(i);
    for (auto _ : state) {
        for (u32 i = 0; i < FONT_DEFAULT_GLYPHS; ++i)
            benchmark::DoNotOptimize(map.find({u16(FONT_DEFAULT_FIRST_CHAR + i), 0, 1}));
    }
    state.SetItemsProcessed(state.iterations() * FONT_DEFAULT_GLYPHS);
}
BENCHMARK(BM_UnorderedMapHit);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_CacheGlyphMiss", "BM_FreeTypeStbRectPackMiss"}, {"BM_CacheGlyphHit", "BM_UnorderedMapHit"}});
}
