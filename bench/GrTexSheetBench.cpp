// Packing glyph-sized rectangles into 1024 x 1024 sheets, on one thread: 5000
// rectangles of 8 to 32 texels a side (fixed seed) are packed, every other one is freed
// and 2500 more are packed; a new sheet is opened whenever the current ones refuse a
// rectangle. Ours places each rectangle in the sheets' trees (CIGrTextureSheet::Allocate)
// and frees areas in place. stb_rect_pack cannot free, so after the frees it packs the
// 2500 survivors and the 2500 new ones again from scratch. Both report the time per
// rectangle placed by the user (7500) and "used", the fraction of the opened sheets'
// texels that the live rectangles cover at the end.
#include <benchmark/benchmark.h>
#include <stb/stb_rect_pack.h>

#include <vector>

#include "Engine/Gr/GrTexSheet.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 SIDE = 1024;
constexpr u32 FIRST = 5000;
constexpr u32 MORE = 2500;

struct Size {
    u32 w, h;
};

// FIRST + MORE sizes from a fixed seed.
const std::vector<Size>& Sizes() {
    static std::vector<Size> s_sizes = [] {
        std::vector<Size> sizes;
        u32 state = 2024;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return 8 + (state >> 16) % 25;
        };
        for (u32 i = 0; i < FIRST + MORE; ++i) {
            u32 w = next();
            sizes.push_back({w, next()});
        }
        return sizes;
    }();
    return s_sizes;
}

u64 LiveTexels() {
    u64 texels = 0;
    const std::vector<Size>& sizes = Sizes();
    for (u32 i = 0; i < FIRST + MORE; ++i)
        if (i >= FIRST || i % 2)
            texels += u64(sizes[i].w) * sizes[i].h;
    return texels;
}

void Report(benchmark::State& state, size_t sheets) {
    state.counters["used"] = double(LiveTexels()) / (double(sheets) * SIDE * SIDE);
    state.counters["sheets"] = double(sheets);
    state.SetItemsProcessed(state.iterations() * (FIRST + MORE));
}

void BM_SheetPack(benchmark::State& state) {
    const std::vector<Size>& sizes = Sizes();
    size_t sheetCount = 0;
    for (auto _ : state) {
        std::vector<CIGrTextureSheet*> sheets;
        std::vector<std::pair<CIGrTextureSheet*, CIGrTextureSheetNode*>> leaves(FIRST);
        auto place = [&](const Size& size) -> std::pair<CIGrTextureSheet*, CIGrTextureSheetNode*> {
            for (CIGrTextureSheet* sheet : sheets)
                if (CIGrTextureSheetNode* leaf = sheet->Allocate(size.w, size.h))
                    return {sheet, leaf};
            sheets.push_back(IGrTextureSheetCreate({SIDE, SIDE}, GR_FORMAT_ARGB_8888, 0));
            sheets.back()->AddRef();
            return {sheets.back(), sheets.back()->Allocate(size.w, size.h)};
        };
        for (u32 i = 0; i < FIRST; ++i)
            leaves[i] = place(sizes[i]);
        for (u32 i = 0; i < FIRST; i += 2)
            leaves[i].first->Free(leaves[i].second);
        for (u32 i = FIRST; i < FIRST + MORE; ++i)
            benchmark::DoNotOptimize(place(sizes[i]));
        sheetCount = sheets.size();
        for (CIGrTextureSheet* sheet : sheets)
            sheet->Release();
    }
    Report(state, sheetCount);
}
BENCHMARK(BM_SheetPack)->Unit(benchmark::kMicrosecond);

// Packs rects into sheets of SIDE, opening sheets as needed; answers the sheet count.
size_t StbPack(std::vector<stbrp_rect>& rects, std::vector<stbrp_node>& nodes) {
    size_t sheets = 0;
    size_t left = rects.size();
    while (left) {
        stbrp_context context;
        stbrp_init_target(&context, SIDE, SIDE, nodes.data(), int(nodes.size()));
        // Only rectangles not placed yet are offered to the new sheet.
        std::vector<stbrp_rect> offered;
        for (const stbrp_rect& r : rects)
            if (!r.was_packed)
                offered.push_back(r);
        stbrp_pack_rects(&context, offered.data(), int(offered.size()));
        for (const stbrp_rect& r : offered)
            if (r.was_packed) {
                rects[size_t(r.id)].was_packed = 1;
                rects[size_t(r.id)].x = r.x;
                rects[size_t(r.id)].y = r.y;
                --left;
            }
        ++sheets;
    }
    return sheets;
}

void BM_StbRectPack(benchmark::State& state) {
    const std::vector<Size>& sizes = Sizes();
    std::vector<stbrp_node> nodes(SIDE);
    size_t sheetCount = 0;
    for (auto _ : state) {
        std::vector<stbrp_rect> rects;
        for (u32 i = 0; i < FIRST; ++i)
            rects.push_back({int(i), int(sizes[i].w), int(sizes[i].h), 0, 0, 0});
        benchmark::DoNotOptimize(StbPack(rects, nodes));
        // No free: the survivors and the new ones are packed again from scratch.
        std::vector<stbrp_rect> again;
        for (u32 i = 0; i < FIRST + MORE; ++i)
            if (i >= FIRST || i % 2)
                again.push_back({int(again.size()), int(sizes[i].w), int(sizes[i].h), 0, 0, 0});
        sheetCount = StbPack(again, nodes);
    }
    Report(state, sheetCount);
}
BENCHMARK(BM_StbRectPack)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_SheetPack", "BM_StbRectPack"}});
}
