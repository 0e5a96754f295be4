// Cube textures from DDS files, on one thread, the file served from memory by the file
// service's custom opener (no disk in the timing).
// - LoadAndPull: GrTextureCubeCreateFromFile of a 256 x 256 ARGB 8888 cube map with one
//   level per face (the read is complete, so the request decodes it and the texture
//   generates eight more levels per face), DdiTextureCubeBlt of every face and level into
//   rows padded by 64 bytes, as a back end uploads it, then the handle is closed.
// - LibraryAndMemcpy: the same work with the image library directly: GrImageLoadCube, a
//   full-chain cube block with each face's level 0 copied in and its chain generated
//   (ImgMipGenerate), and memcpy of every row into the same padded buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgDds.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMip.h"
#include "Engine/Gr/tests/GrTexMemFiles.h"
#include "bench/BenchRatio.h"

namespace {

using textest::MemFile;
using textest::MemOpener;

constexpr u32 SIDE = 256;
constexpr Coord2u DIMS = {SIDE, SIDE};
constexpr u32 PAD = 64;  // bytes after every destination row
const u32 LEVELS = ImgCalcLevelCount(DIMS);
constexpr u32 PITCH = SIDE * 4 + PAD;

const std::vector<u8>& CubeFile() {
    static std::vector<u8> s_file = [] {
        ImgBits* cube = ImgMemAllocCube(GR_FORMAT_ARGB_8888, DIMS, 1);
        u32 state = 12345;
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
            for (u32 t = 0; t < SIDE * SIDE; ++t) {
                state = state * 1664525u + 1013904223u;
                static_cast<u32*>(cube[face][0])[t] = state;
            }
        ImgFileData data;
        ImgDdsWriteCube(cube, GR_FORMAT_ARGB_8888, DIMS, 1, &data);
        ImgMemFreeCube(cube);
        return std::vector<u8>(data.Ptr(), data.Ptr() + data.Count());
    }();
    return s_file;
}

void BM_LoadAndPull(benchmark::State& state) {
    GrPerfStartup();
    GrTextureStartup();
    GrTextureFileStartup();
    auto file = std::make_shared<MemFile>();
    file->bytes = CubeFile();
    MemOpener().m_files[u"sky.dds"] = file;
    std::vector<u8> dest(size_t(PITCH) * SIDE);
    for (auto _ : state) {
        HGrTextureCube cube = GrTextureCubeCreateFromFile(u"sky.dds", 0);
        i32 id = IGrTextureGetId(static_cast<CIGrTexture*>(HandleGetObject(cube, GR_TEXTURE_KEY)));
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
            for (u32 level = 0; level < LEVELS; ++level)
                DdiTextureCubeBlt(id, face, dest.data(), GR_FORMAT_ARGB_8888, PITCH, level);
        benchmark::DoNotOptimize(dest.data());
        HandleClose(cube);
    }
}
BENCHMARK(BM_LoadAndPull)->Unit(benchmark::kMillisecond);

void BM_LibraryAndMemcpy(benchmark::State& state) {
    std::vector<u8> dest(size_t(PITCH) * SIDE);
    for (auto _ : state) {
        ImgBits* decoded;
        int format;
        Coord2u dims;
        u32 levels;
        GrImageLoadCube(u32(CubeFile().size()), CubeFile().data(), &decoded, &format, &dims, &levels);
        ImgBits* cube = ImgMemAllocCube(format, dims, LEVELS);
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face) {
            memcpy(cube[face][0], decoded[face][0], size_t(SIDE) * SIDE * 4);
            ImgMipGenerate(cube[face], format, dims, nullptr, 1, LEVELS);
        }
        ImgMemFreeCube(decoded);
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
            for (u32 level = 0; level < LEVELS; ++level) {
                u32 side = std::max(SIDE >> level, 1u);
                const u8* row = static_cast<const u8*>(cube[face][level]);
                for (u32 y = 0; y < side; ++y)
                    memcpy(dest.data() + size_t(y) * PITCH, row + size_t(y) * side * 4, size_t(side) * 4);
            }
        benchmark::DoNotOptimize(dest.data());
        ImgMemFreeCube(cube);
    }
}
BENCHMARK(BM_LibraryAndMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return BenchRatioMain(argc, argv, {{"BM_LoadAndPull", "BM_LibraryAndMemcpy"}}); }
