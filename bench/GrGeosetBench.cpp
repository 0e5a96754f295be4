// Geoset creation of a 60 000-vertex pn1 grid (copying both blocks and checking every
// index and the format) against the least any creation must do: a plain copy of the same
// bytes plus one pass for the largest index. Figures are bytes per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"

namespace {

constexpr u32 COLUMNS = 240;
constexpr u32 ROWS = 250;  // 60 000 vertices
constexpr u32 FVF_PN1 = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;

struct Mesh {
    std::vector<float> vertices;  // 8 floats per vertex
    std::vector<u16> indices;     // two triangles per grid cell
};

const Mesh& GetMesh() {
    static const Mesh mesh = [] {
        Mesh m;
        for (u32 r = 0; r < ROWS; ++r)
            for (u32 c = 0; c < COLUMNS; ++c)
                m.vertices.insert(m.vertices.end(), {float(c), float(r), 0.0f, 0.0f, 0.0f, 1.0f,
                                                     float(c) / COLUMNS, float(r) / ROWS});
        for (u32 r = 0; r + 1 < ROWS; ++r)
            for (u32 c = 0; c + 1 < COLUMNS; ++c) {
                const u16 a = u16(r * COLUMNS + c), b = u16(a + 1), d = u16(a + COLUMNS), e = u16(d + 1);
                m.indices.insert(m.indices.end(), {a, b, d, b, e, d});
            }
        return m;
    }();
    return mesh;
}

u64 MeshBytes(const Mesh& m) { return m.vertices.size() * sizeof(float) + m.indices.size() * sizeof(u16); }

void BM_GeosetCreate(benchmark::State& state) {
    const Mesh& m = GetMesh();
    const u32 vertexCount = ROWS * COLUMNS;
    for (auto _ : state) {
        HGrGeoset geoset =
            GrGeosetCreate(vertexCount, FVF_PN1, m.vertices.data(), u32(m.indices.size()), m.indices.data(), 0);
        benchmark::DoNotOptimize(geoset);
        HandleClose(geoset);
    }
    state.SetBytesProcessed(i64(state.iterations() * MeshBytes(m)));
}
BENCHMARK(BM_GeosetCreate);

void BM_CopyAndLargestIndex(benchmark::State& state) {
    const Mesh& m = GetMesh();
    std::vector<float> vertices(m.vertices.size());
    std::vector<u16> indices(m.indices.size());
    for (auto _ : state) {
        memcpy(vertices.data(), m.vertices.data(), vertices.size() * sizeof(float));
        memcpy(indices.data(), m.indices.data(), indices.size() * sizeof(u16));
        u16 largest = *std::max_element(m.indices.begin(), m.indices.end());
        benchmark::DoNotOptimize(largest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations() * MeshBytes(m)));
}
BENCHMARK(BM_CopyAndLargestIndex);

}  // namespace
