// One level of Loop subdivision of closed meshes from 1 000 to 32 000 triangles (the
// most 16-bit indices allow after one level), ours against OpenSubdiv's Loop scheme
// refining one level with positions; and a model made from the largest mesh, in MB/s
// of vertices and indices.
//
// Goals: ours within 2x of OpenSubdiv at every size, and our time per triangle at
// 32 000 within 1.5x of that at 1 000 (the edge table stops doubling at 1024 slots).
#include <benchmark/benchmark.h>

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <cmath>
#include <vector>

#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/Mesh/MeshModel.h"
#include "Tools/Services/PythonBindings/Mesh/MeshSubdivide.h"
#include "bench/BenchOsdVertex.h"
#include "bench/BenchRatio.h"

namespace {

// Each segment contributes 2 x 20 = 40 triangles, so 1 000 triangles take 25 segments and 32 000
// take 800. The largest has 16 000 vertices and 48 000 edges; one level adds a vertex per edge,
// which makes 64 000, still within 16-bit indices.
constexpr unsigned RINGS = 20;  // around the tube; the sizes vary the segments around the torus

// A closed torus of `triangles` triangles (a multiple of 2 x RINGS) with unit normals.
void Torus(unsigned triangles, MeshData* mesh) {
    // The division drops any remainder, so a count that is not a multiple of 40 would yield fewer
    // triangles than the caller reports.
    const unsigned segments = triangles / (2 * RINGS);
    for (unsigned s = 0; s < segments; ++s) {
        const float u = 6.2831855f * float(s) / float(segments);
        for (unsigned r = 0; r < RINGS; ++r) {
            const float v = 6.2831855f * float(r) / float(RINGS);
            const Coord3f n = {cosf(u) * cosf(v), sinf(u) * cosf(v), sinf(v)};
            // The tube has radius 1 around a circle of radius 3, so the unit normal is also the
            // offset from the tube's centre. At u = v = 0 the normal is (1, 0, 0) and the position
            // (4, 0, 0).
            mesh->position.Add({cosf(u) * 3 + n.x, sinf(u) * 3 + n.y, n.z});
            mesh->normal.Add(n);
        }
    }
    for (unsigned s = 0; s < segments; ++s) {
        for (unsigned r = 0; r < RINGS; ++r) {
            // The remainders join the last segment and ring to the first, which closes the surface
            // and keeps indices in range. With 25 segments, s = 24 and r = 19 give a = 499, b =
            // 19, c = 480 and d = 0.
            const u16 a = u16(s * RINGS + r), b = u16(((s + 1) % segments) * RINGS + r);
            const u16 c = u16(s * RINGS + (r + 1) % RINGS), d = u16(((s + 1) % segments) * RINGS + (r + 1) % RINGS);
            for (u16 i : {a, b, d, a, d, c})
                mesh->index.Add(i);
        }
    }
    mesh->fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
}

// Call this after the timing loop, when the iteration count is final.
void PerTriangle(benchmark::State& state, unsigned triangles) {
    state.SetItemsProcessed(state.iterations() * triangles);
    // The rate flag gives triangles per second over all iterations and the invert flag turns that
    // into seconds per triangle: 1 000 triangles in 50 us come out as 50 ns. This makes different
    // sizes comparable.
    state.counters["per_tri"] =
        benchmark::Counter(triangles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MeshLoop(benchmark::State& state) {
    const unsigned triangles = unsigned(state.range(0));
    MeshData source, mesh;
    Torus(triangles, &source);
    for (auto _ : state) {
        // Subdivision changes the mesh in place, so each iteration starts again from the coarse
        // one; otherwise the triangles would grow fourfold each time. The copy is part of the
        // measured time.
        mesh = source;
        if (MeshSubdivideLoop(&mesh, 1.0f) != MESH_SUBDIVIDE_DONE)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(mesh.position.Ptr());
    }
    PerTriangle(state, triangles);
}
BENCHMARK(BM_MeshLoop)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Arg(32000)->Unit(benchmark::kMicrosecond);

void BM_OsdLoop(benchmark::State& state) {
    using namespace OpenSubdiv;
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    const unsigned triangles = unsigned(state.range(0));
    MeshData source;
    Torus(triangles, &source);
    std::vector<int> faceSizes(triangles, 3);
    // Widens the 16-bit indices to the int array that the descriptor points to.
    std::vector<int> faceIndices(source.index.Ptr(), source.index.Ptr() + source.index.Count());
    for (auto _ : state) {
        // The refiner is built anew in each iteration, because working out the topology is part of
        // the job being compared. The descriptor stores pointers only, so both vectors must
        // outlive its use.
        Far::TopologyDescriptor descriptor;
        descriptor.numVertices = int(source.VertexCount());
        descriptor.numFaces = int(triangles);
        descriptor.numVertsPerFace = faceSizes.data();
        descriptor.vertIndicesPerFace = faceIndices.data();
        Far::TopologyRefiner* refiner =
            Factory::Create(descriptor, Factory::Options(Sdc::SCHEME_LOOP, Sdc::Options()));
        refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(1));
        // The total covers level 0 and level 1 together. For 1 000 triangles that is 500 coarse
        // vertices plus 2 000 refined ones, 2 500 in all.
        std::vector<OsdVertex> vertices(size_t(refiner->GetNumVerticesTotal()));
        for (unsigned v = 0; v < source.VertexCount(); ++v)
            vertices[v] = {source.position[v].x, source.position[v].y, source.position[v].z};
        OsdVertex* coarse = vertices.data();
        // Refined vertices follow the coarse ones in the same array, so Interpolate reads the
        // front part and writes the rest.
        OsdVertex* fine = coarse + source.VertexCount();
        Far::PrimvarRefiner(*refiner).Interpolate(1, coarse, fine);
        benchmark::DoNotOptimize(vertices.data());
        // The factory hands over ownership, and freeing the refiner is timed too.
        delete refiner;
    }
    PerTriangle(state, triangles);
}
BENCHMARK(BM_OsdLoop)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Arg(32000)->Unit(benchmark::kMicrosecond);

void BM_MeshCreateModel(benchmark::State& state) {
    GrPerfStartup();
    DdiRecorderReset();
    // The recorder is reset and installed before the device starts, so that startup already runs
    // with its entry in place.
    GrDdiSetBuiltInEntry(DdiRecorderEntry);
    GrDeviceStartup();
    HGrMaterial material = GrBuildColorMaterial(0xFFFFFFFF);
    MeshData mesh;
    Torus(32000, &mesh);
    for (auto _ : state) {
        HGrModel model = MeshCreateModel(mesh, material);
        if (!model)
            state.SkipWithError("refused");
        // Closing the model in each iteration keeps models from piling up; its cost is included in
        // the time.
        HandleClose(model);
    }
    // One model counts as 16 000 vertices times the stride plus the bytes of its 96 000 indices.
    state.SetBytesProcessed(state.iterations() *
                            (int64_t(mesh.VertexCount()) * GrFvfGetStride(mesh.fvf) + mesh.index.Bytes()));
    // The material is closed while the recorder's entry is still installed.
    HandleClose(material);
    GrDdiSetBuiltInEntry(nullptr);
    GrPerfShutdown();
}
BENCHMARK(BM_MeshCreateModel)->Unit(benchmark::kMicrosecond);

}  // namespace

// The six size pairs set our time against the anchor's. The last pair compares our own per_tri
// counters, since the plain times at 32 000 and 1 000 differ by the triangle count as well.
int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_MeshLoop/1000", "BM_OsdLoop/1000"},
                           {"BM_MeshLoop/2000", "BM_OsdLoop/2000"},
                           {"BM_MeshLoop/4000", "BM_OsdLoop/4000"},
                           {"BM_MeshLoop/8000", "BM_OsdLoop/8000"},
                           {"BM_MeshLoop/16000", "BM_OsdLoop/16000"},
                           {"BM_MeshLoop/32000", "BM_OsdLoop/32000"},
                           {"BM_MeshLoop/32000", "BM_MeshLoop/1000", "per_tri"}});
}
