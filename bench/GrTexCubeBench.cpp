// Cube textures from memory, on one thread.
// - CreateAndPull: GrTextureCubeCreate of a 256 x 256 ARGB 8888 cube with one level per
//   face given (the texture copies it and generates eight more levels per face), then
//   DdiTextureCubeBlt of every face and level into rows padded by 64 bytes, as a back end
//   uploads it, then the handle is closed. Against the same work done with the image
//   library directly: a cube block, each face's level 0 converted in (ImgBlt), its chain
//   generated (ImgMipGenerate), and memcpy of every row into the same padded buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMip.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 SIDE = 256;
constexpr Coord2u DIMS = {SIDE, SIDE};
constexpr u32 PAD = 64;  // bytes after every destination row
const u32 LEVELS = ImgCalcLevelCount(DIMS);

struct Faces {
    std::vector<std::vector<u32>> texels;
    const void* levels[GR_TEXTURE_CUBE_FACES][1];
    const void* const* faces[GR_TEXTURE_CUBE_FACES];
    Faces() : texels(GR_TEXTURE_CUBE_FACES, std::vector<u32>(size_t(SIDE) * SIDE)) {
        u32 state = 12345;
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face) {
            for (u32& texel : texels[face]) {
                state = state * 1664525u + 1013904223u;
                texel = state;
            }
            levels[face][0] = texels[face].data();
            faces[face] = levels[face];
        }
    }
};

const Faces& Source() {
    static Faces s_faces;
    return s_faces;
}

std::vector<u8>& Dest() {
    static std::vector<u8> s_dest(size_t(SIDE * 4 + PAD) * SIDE);
    return s_dest;
}

void BM_CubeCreateAndPull(benchmark::State& state) {
    static bool s_started = [] {
        GrPerfStartup();
        GrTextureStartup();
        return true;
    }();
    (void)s_started;
    std::vector<u8>& dest = Dest();
    for (auto _ : state) {
        HGrTextureCube cube = GrTextureCubeCreate(Source().faces, GR_FORMAT_ARGB_8888, DIMS, 1, 0);
        i32 id = IGrTextureGetId(static_cast<CIGrTexture*>(HandleGetObject(cube, GR_TEXTURE_KEY)));
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
            for (u32 level = 0; level < LEVELS; ++level) {
                u32 side = ImgCalcLevelSide(SIDE, level);
                DdiTextureCubeBlt(id, face, dest.data(), GR_FORMAT_ARGB_8888, side * 4 + PAD, level);
            }
        benchmark::DoNotOptimize(dest.data());
        HandleClose(cube);
    }
}
BENCHMARK(BM_CubeCreateAndPull)->Unit(benchmark::kMicrosecond);

void BM_ImgCubeAndMemcpy(benchmark::State& state) {
    std::vector<u8>& dest = Dest();
    for (auto _ : state) {
        ImgBits* cube = ImgMemAllocCube(GR_FORMAT_ARGB_8888, DIMS, LEVELS);
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face) {
            ImgBlt(cube[face], nullptr, GR_FORMAT_ARGB_8888, nullptr, Source().faces[face], nullptr,
                   GR_FORMAT_ARGB_8888, nullptr, DIMS, 1, 0, nullptr);
            ImgMipGenerate(cube[face], GR_FORMAT_ARGB_8888, DIMS, nullptr, 1, LEVELS);
        }
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
            for (u32 level = 0; level < LEVELS; ++level) {
                u32 side = ImgCalcLevelSide(SIDE, level);
                const u8* from = static_cast<const u8*>(cube[face][level]);
                for (u32 y = 0; y < side; ++y)
                    memcpy(&dest[size_t(y) * (side * 4 + PAD)], from + size_t(y) * side * 4, side * 4);
            }
        benchmark::DoNotOptimize(dest.data());
        ImgMemFreeCube(cube);
    }
}
BENCHMARK(BM_ImgCubeAndMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_CubeCreateAndPull", "BM_ImgCubeAndMemcpy"}});
}
