// The debug overlay's character image: GrDebugFontRender of the 95 characters from 32 of
// "Courier New" at 10 points (13 pixels) into 256 x 128, against stb_truetype baking the
// same characters of the same Liberation Mono file into a 256 x 128 coverage bitmap.
// stb's pixel height is the full ascent-to-descent height, so it gets the height that makes
// the em 13 pixels (the glyphs come out the same size). Ours includes the whole call (DC,
// bitmap, font request, rendering, conversion); stb gets the file in memory.

#include <benchmark/benchmark.h>

#include <stb/stb_truetype.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Windows/GrDebugFont.h"
#include "bench/BenchRatio.h"

namespace {

const char FACE_PATH[] = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
constexpr Coord2u IMAGE_DIMS = {256, 128};
constexpr u32 FIRST_CHAR = 32;
constexpr u32 CHAR_COUNT = 95;

void BM_GrDebugFontRender(benchmark::State& state) {
    std::u16string chars;
    for (u32 c = FIRST_CHAR; c < FIRST_CHAR + CHAR_COUNT; ++c)
        chars += char16_t(c);
    std::vector<float> rects(CHAR_COUNT * 4);
    u32 spacing = 0;
    for (auto _ : state) {
        ImgBits image = GrDebugFontRender(u"Courier New", 10, 0, 1.0f, IMAGE_DIMS, CHAR_COUNT, chars.data(),
                                          rects.data(), &spacing);
        if (!image) {
            state.SkipWithError("no image");
            break;
        }
        benchmark::DoNotOptimize(image);
        GrImageFree(image);
    }
}

void BM_StbBakeFontBitmap(benchmark::State& state) {
    std::ifstream file(FACE_PATH, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.empty()) {
        state.SkipWithError("no Liberation Mono file");
        return;
    }
    stbtt_fontinfo info;
    int ascent = 0, descent = 0, lineGap = 0;
    if (!stbtt_InitFont(&info, data.data(), 0)) {
        state.SkipWithError("stb cannot read the file");
        return;
    }
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    const float height = stbtt_ScaleForMappingEmToPixels(&info, 13.0f) * float(ascent - descent);
    std::vector<unsigned char> pixels(IMAGE_DIMS.x * IMAGE_DIMS.y);
    std::vector<stbtt_bakedchar> baked(CHAR_COUNT);
    for (auto _ : state) {
        int result = stbtt_BakeFontBitmap(data.data(), 0, height, pixels.data(), int(IMAGE_DIMS.x),
                                          int(IMAGE_DIMS.y), int(FIRST_CHAR), int(CHAR_COUNT), baked.data());
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(BM_GrDebugFontRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StbBakeFontBitmap)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    return BenchRatioMain(argc, argv, {{"BM_GrDebugFontRender", "BM_StbBakeFontBitmap"}});
}
