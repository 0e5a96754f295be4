// SetChunk throughput and the cost of the first lock (file layout -> host layout) for a
// mesh-like chunk of 1M vertices.

#include <benchmark/benchmark.h>

#include <vector>

#include "Services/Packfile/Packfile.h"

namespace {

// Eight floats with no padding, 32 bytes, which must agree with the size in the last row of
// s_vertex.
struct Vertex {
    float position[3];
    float normal[3];
    float uv[2];
};
// Each array is a count followed directly by its pointer, and one array row of s_mesh describes
// both members.
struct Mesh {
    u32 vertexCount;
    Vertex* vertices;
    u32 indexCount;
    u32* indices;
    const wchar* material;
};
const PackTypeDef s_vertex[] = {
    {PACK_TYPE_FLOAT3, "position", nullptr, 0},
    {PACK_TYPE_FLOAT3, "normal", nullptr, 0},
    {PACK_TYPE_FLOAT2, "uv", nullptr, 0},
    {PACK_TYPE_END, "Vertex", nullptr, 32},
};
// The size 20 counts five fields of four bytes. With 8-byte pointers the struct above takes 40,
// and the first lock converts between the two layouts.
const PackTypeDef s_mesh[] = {
    {PACK_TYPE_VARIABLE_ARRAY, "vertices", s_vertex, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "indices", PackTypeDword, 0},
    {PACK_TYPE_FILENAME, "material", nullptr, 0},
    {PACK_TYPE_END, "Mesh", nullptr, 20},
};
constexpr u32 ID_MESH = PACK_FOURCC('M', 'E', 'S', 'H');
const PackChunkVersion s_versions[] = {{s_mesh, nullptr, 0}};
const PackChunkTable s_table[] = {{ID_MESH, 1, s_versions}};
// 32 MiB of vertices and, at three 4-byte indices per vertex, 12 MiB of indices.
constexpr u32 VERTICES = 1 << 20;

// The mesh points into the two vectors, so they must not be resized, and a copy of this object
// would still point at the original's data.
struct MeshData {
    std::vector<Vertex> vertices = std::vector<Vertex>(VERTICES);
    std::vector<u32> indices = std::vector<u32>(VERTICES * 3);
    Mesh mesh{};
    MeshData() {
        for (u32 i = 0; i < VERTICES; ++i)
            vertices[i] = {{float(i), 1, 2}, {0, 1, 0}, {0.5f, 0.25f}};
        // The remainder keeps indices below the vertex count; each vertex is used three times.
        for (u32 i = 0; i < VERTICES * 3; ++i)
            indices[i] = i % VERTICES;
        mesh = {VERTICES, vertices.data(), VERTICES * 3, indices.data(), u"textures\\mesh.mat"};
    }
};

void BM_SetChunk(benchmark::State& state) {
    MeshData data;
    IPackFile* pack = PackFileCreate(ID_MESH);
    for (auto _ : state)
        pack->SetChunk(ID_MESH, 0, s_mesh, &data.mesh);
    pack->Release();
    // Counts the two arrays, 44 MiB per call; the small mesh record and the name are left out.
    state.SetBytesProcessed(int64_t(state.iterations()) * (VERTICES * sizeof(Vertex) + VERTICES * 12));
}
BENCHMARK(BM_SetChunk)->Unit(benchmark::kMillisecond);

void BM_FirstLock(benchmark::State& state) {
    MeshData data;
    IPackFile* writer = PackFileCreate(ID_MESH);
    writer->SetChunk(ID_MESH, 0, s_mesh, &data.mesh);
    TFArray<u8> image;
    writer->Save(&image);
    writer->Release();
    for (auto _ : state) {
        state.PauseTiming();
        // The conversion happens on the first lock, so each iteration needs a fresh pack file made
        // from the saved image. Creating it and applying the version table are kept out of the
        // timing.
        IPackFile* pack = PackFileCreateFromMemory(0, image.Count(), image.Ptr());
        pack->ApplyFilters(1, s_table, nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(pack->LockChunk(ID_MESH, 0, nullptr));
        // The timer stops before unlocking and release, which leaves LockChunk as the measured
        // step.
        state.PauseTiming();
        pack->UnlockChunk(ID_MESH);
        pack->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * image.Count());
}
BENCHMARK(BM_FirstLock)->Unit(benchmark::kMillisecond);

}  // namespace
