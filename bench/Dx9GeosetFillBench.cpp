// Geoset upload into the back end's buffers: a geoset of 4000 pn1 vertices (128000 bytes)
// and 12000 indices released and filled again in every iteration (with a present between,
// so shared buffers are carved and compacted as in a running demo), against a plain memcpy
// of the same vertex bytes. Goal: the fill moves vertex bytes at least half as fast as the
// memcpy (ratio <= 2).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrFvf.h"
#include "bench/BenchDx9Context.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 VERTICES = 4000, FVF = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;

struct Geoset {
    std::vector<u8> vertices;
    std::vector<u16> indices;
};
Geoset s_geoset;

void GetIndices(i32, u32* indexCount, const u16** indices, u32* vertexCount) {
    *indexCount = u32(s_geoset.indices.size());
    *indices = s_geoset.indices.data();
    *vertexCount = VERTICES;
}
u32 GetGroupCount(i32) { return 1; }
void GetVertexData(i32, u32* count, const void** data, u32* fvf) {
    *count = VERTICES;
    *data = s_geoset.vertices.data();
    *fvf = FVF;
}

IDx9::DxContext* Open() {
    static GrDdiCallbacks callbacks{};
    callbacks.DdiGeosetGetIndices = GetIndices;
    callbacks.DdiGeosetGetGroupCount = GetGroupCount;
    callbacks.DdiVertexBufferGetData = GetVertexData;
    callbacks.GrFvfConvert = GrFvfConvert;
    s_geoset.vertices.assign(size_t(VERTICES) * GrFvfGetStride(FVF), 0x3F);
    s_geoset.indices.resize(VERTICES * 3);
    for (u32 i = 0; i < s_geoset.indices.size(); ++i)
        s_geoset.indices[i] = u16(i % VERTICES);
    return BenchDx9Open(&callbacks);
}

void BM_Dx9GeosetFill(benchmark::State& state) {
    IDx9::DxContext* context = Open();
    if (!context) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    GrDdiDrawItem item{};
    IDx9::DxBufferFill fill{};
    for (auto _ : state) {
        if (!Dx9BufferFillGeoset(context, 0, item, &fill)) {
            state.SkipWithError("fill failed");
            break;
        }
        Dx9BufferReleaseGeoset(context, 0);
        Dx9BufferReleaseVertexBuffer(context, 0);
        Dx9BuffersFrameEnd(context);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s_geoset.vertices.size()));
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9GeosetFill);

void BM_MemcpyVertices(benchmark::State& state) {
    std::vector<u8> source(size_t(VERTICES) * GrFvfGetStride(FVF), 0x3F), dest(source.size());
    for (auto _ : state) {
        memcpy(dest.data(), source.data(), source.size());
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_MemcpyVertices);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_Dx9GeosetFill", "BM_MemcpyVertices"}});
}
