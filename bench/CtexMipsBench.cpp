// Completing a 1024 x 1024 single-level DXT5 CTEX file (decode, expand, resample each
// level from the one above, encode each level, write the file): the whole run in one call,
// and stepped with the longest single step reported as "longest_step_ms" (what one frame
// pays). The anchor builds the same chain with libsquish (decompress the top level,
// compress each level with the range fit) and stb_image_resize (each level from the one
// above). Debian's libsquish may use OpenMP: run with OMP_NUM_THREADS=1.
#include <benchmark/benchmark.h>
#include <squish.h>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgCtex.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "bench/BenchRatio.h"

namespace {

constexpr unsigned SIDE = 1024;

u32 Hash(u32 x, u32 y) {
    u32 h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// A smooth gradient with grain and a soft alpha, encoded as DXT5 and written as CTEX.
const std::vector<u8>& CtexFile() {
    static const std::vector<u8> file = [] {
        ImgBits argb = GrImageAlloc(GR_FORMAT_ARGB_8888, {SIDE, SIDE}, 1, nullptr);
        u32* pixels = static_cast<u32*>(argb[0]);
        for (unsigned y = 0; y < SIDE; ++y)
            for (unsigned x = 0; x < SIDE; ++x) {
                u32 grain = Hash(x, y) & 0x1F;
                pixels[y * SIDE + x] = ((x / 4 + grain) & 0xFF) << 24 | ((x / 4) & 0xFF) << 16 |
                                       ((y / 4) & 0xFF) << 8 | (((x + y) / 8 + grain) & 0xFF);
            }
        ImgBits dxt = GrImageAlloc(GR_FORMAT_DXT5, {SIDE, SIDE}, 1, nullptr);
        GrImageBlt(dxt, nullptr, GR_FORMAT_DXT5, argb, nullptr, GR_FORMAT_ARGB_8888, {SIDE, SIDE}, 1, 0);
        ImgFileData out;
        ImgCtexWrite(dxt, nullptr, GR_FORMAT_DXT5, {SIDE, SIDE}, 1, &out);
        GrImageFree(dxt);
        GrImageFree(argb);
        return std::vector<u8>(out.Ptr(), out.Ptr() + out.Count());
    }();
    return file;
}

void BM_CtexMips(benchmark::State& state) {
    const std::vector<u8>& file = CtexFile();
    double longest = 0;
    for (auto _ : state) {
        ImgFileData out;
        ImgCtexMipState* step = nullptr;
        do {
            auto start = std::chrono::steady_clock::now();
            ImgCtexGenerateMips(u32(file.size()), file.data(), &out, &step);
            longest = std::max(longest,
                               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        } while (step);
        benchmark::DoNotOptimize(out.Ptr());
    }
    state.counters["longest_step_ms"] = longest;
}
BENCHMARK(BM_CtexMips)->Unit(benchmark::kMillisecond);

void BM_SquishStbChain(benchmark::State& state) {
    const std::vector<u8>& file = CtexFile();
    const unsigned levels = ImgCalcLevelCount({SIDE, SIDE});
    std::vector<std::vector<u8>> argb(levels), blocks(levels);
    for (unsigned l = 0; l < levels; ++l) {
        unsigned w = std::max(1u, SIDE >> l);
        argb[l].resize(size_t(w) * w * 4);
        blocks[l].resize(size_t(ImgFmtCalcLevelSize(GR_FORMAT_DXT5, {SIDE, SIDE}, l)));
    }
    // The top level's blocks, as the CTEX decoder gives them.
    ImgBits top = nullptr;
    int format = 0;
    Coord2u dims;
    u32 held = 0;
    GrImageLoad(u32(file.size()), file.data(), &top, nullptr, &format, &dims, &held);
    std::copy_n(static_cast<const u8*>(top[0]), blocks[0].size(), blocks[0].begin());
    GrImageFree(top);
    for (auto _ : state) {
        squish::DecompressImage(argb[0].data(), int(SIDE), int(SIDE), blocks[0].data(), squish::kDxt5);
        for (unsigned l = 1; l < levels; ++l) {
            int up = int(std::max(1u, SIDE >> (l - 1))), w = int(std::max(1u, SIDE >> l));
            stbir_resize_uint8(argb[l - 1].data(), up, up, 0, argb[l].data(), w, w, 0, 4);
            squish::CompressImage(argb[l].data(), w, w, blocks[l].data(), squish::kDxt5 | squish::kColourRangeFit);
        }
        benchmark::DoNotOptimize(blocks[1].data());
    }
}
BENCHMARK(BM_SquishStbChain)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return BenchRatioMain(argc, argv, {{"BM_CtexMips", "BM_SquishStbChain"}}); }
