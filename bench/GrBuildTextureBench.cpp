// The normalisation cube, on one thread.
// - NormalizationCube: GrBuildNormalizationCubeTexture of a 256 x 256 cube with its full
//   chain (fill of every face level, creation taking the block over), then the handle is
//   closed. Counter "bytes": the cube block's size.
// - EigenCube: the same directions (texel centres, the corner lerps) normalised with Eigen
//   3.4 and written as ARGB words with the same rounding into a block of the same size.
// Before running, the anchor's words are compared with ours; a difference is an error.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cmath>
#include <cstring>

#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 SIDE = 256;
constexpr Coord2u DIMS = {SIDE, SIDE};
const u32 LEVELS = ImgCalcLevelCount(DIMS);

void Startup() {
    static bool s_started = [] {
        GrPerfStartup();
        GrTextureStartup();
        return true;
    }();
    (void)s_started;
}

// One face level with Eigen: rows and columns through the texel centres.
void EigenFace(u32 side, const GrBuildCubeCorners& corners, u32* texels) {
    const Eigen::Vector3f c0(corners.c0.x, corners.c0.y, corners.c0.z);
    const Eigen::Vector3f c1(corners.c1.x, corners.c1.y, corners.c1.z);
    const Eigen::Vector3f c2(corners.c2.x, corners.c2.y, corners.c2.z);
    const Eigen::Vector3f c3(corners.c3.x, corners.c3.y, corners.c3.z);
    float step = 1.0f / float(side);
    float v = 0.5f / float(side);
    for (u32 row = 0; row < side; ++row, v += step) {
        float u = 0.5f / float(side);
        for (u32 column = 0; column < side; ++column, u += step) {
            Eigen::Vector3f top = c0 + (c1 - c0) * u;
            Eigen::Vector3f bottom = c2 + (c3 - c2) * u;
            Eigen::Vector3f d = top + (bottom - top) * v;
            d *= 1.0f / d.norm();
            Eigen::Vector3f bytes = (d.array() + 1.0f) * 0.5f * 255.0f;
            *texels++ = u32(std::lrintf(bytes.x())) << 16 | u32(std::lrintf(bytes.y())) << 8 |
                        u32(std::lrintf(bytes.z()));
        }
    }
}

void EigenCube(ImgBits* cube) {
    for (u32 level = 0; level < LEVELS; ++level)
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
            EigenFace(SIDE >> level, GR_BUILD_CUBE_CORNERS[face], static_cast<u32*>(cube[face][level]));
}

// Whether the anchor writes exactly the texels the engine does.
bool AnchorMatches() {
    HGrTextureCube built = GrBuildNormalizationCubeTexture(SIDE, 0);
    auto* data = static_cast<CIGrTextureCubeData*>(
        IGrTextureGetData(static_cast<CIGrTexture*>(HandleGetObject(built, GR_TEXTURE_KEY))));
    ImgBits* anchor = ImgMemAllocCube(GR_FORMAT_ARGB_8888, DIMS, LEVELS);
    EigenCube(anchor);
    bool same = true;
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
        for (u32 level = 0; level < LEVELS; ++level) {
            const void* bits;
            int format;
            Coord2u dims;
            data->GetLevel(face, level, &bits, &format, &dims);
            same = same && !memcmp(bits, anchor[face][level], size_t(dims.x) * dims.y * 4);
        }
    ImgMemFreeCube(anchor);
    HandleClose(built);
    return same;
}

void SetBytes(benchmark::State& state) {
    state.counters["bytes"] = double(ImgMemCalcCubeBytes(GR_FORMAT_ARGB_8888, DIMS, LEVELS));
}

void BM_NormalizationCube(benchmark::State& state) {
    Startup();
    if (!AnchorMatches()) {
        state.SkipWithError("the Eigen anchor writes other texels");
        return;
    }
    for (auto _ : state) {
        HGrTextureCube cube = GrBuildNormalizationCubeTexture(SIDE, 0);
        benchmark::DoNotOptimize(cube);
        HandleClose(cube);
    }
    SetBytes(state);
}
BENCHMARK(BM_NormalizationCube)->Unit(benchmark::kMillisecond);

void BM_EigenCube(benchmark::State& state) {
    for (auto _ : state) {
        ImgBits* cube = ImgMemAllocCube(GR_FORMAT_ARGB_8888, DIMS, LEVELS);
        EigenCube(cube);
        benchmark::DoNotOptimize(cube[0][0]);
        ImgMemFreeCube(cube);
    }
    SetBytes(state);
}
BENCHMARK(BM_EigenCube)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_NormalizationCube", "BM_EigenCube"}});
}
