// Geoset ray sweeps and patch tessellation against the libraries a user would otherwise
// pick.
//
// Sweeps: one radius-0 sweep (the ray) through a 100 000-triangle geoset, brute force
// over every vertex and triangle, against Embree 3 building its BVH over the same
// triangles and tracing one ray (rtcIntersect1), and against Embree tracing alone on a
// built scene (the many-queries case). The crossover is the build time over the
// difference of the per-query times. Figures: queries per second.
//
// Tessellation: one level of patch tessellation of a 19 602-triangle grid (new vertex
// buffer, vertices and indices) against one level of OpenSubdiv's Loop refinement of
// the same triangles (topology refiner plus position interpolation). Figures: source
// triangles per second.

#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrGeosetQuery.h"
#include "Engine/Gr/GrMatrix.h"
#include "bench/BenchOsdVertex.h"

namespace {

constexpr u32 FVF_PN1 = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;

// A gently waved grid in x-y of columns x rows pn1 vertices, two triangles per cell,
// wound to face a ray along +z.
struct Grid {
    std::vector<float> vertices;  // 8 floats per vertex
    std::vector<u16> indices;
    u32 vertexCount;
    u32 triangleCount;
};

Grid MakeGrid(u32 columns, u32 rows) {
    Grid g;
    for (u32 r = 0; r < rows; ++r)
        for (u32 c = 0; c < columns; ++c)
            g.vertices.insert(g.vertices.end(), {float(c), float(r), 0.3f * sinf(0.1f * float(c + r)), 0.0f, 0.0f,
                                                 -1.0f, float(c) / float(columns), float(r) / float(rows)});
    for (u32 r = 0; r + 1 < rows; ++r)
        for (u32 c = 0; c + 1 < columns; ++c) {
            const u16 a = u16(r * columns + c), b = u16(a + 1), d = u16(a + columns), e = u16(d + 1);
            g.indices.insert(g.indices.end(), {a, d, b, b, d, e});
        }
    g.vertexCount = columns * rows;
    g.triangleCount = u32(g.indices.size() / 3);
    return g;
}

const Grid& SweepGrid() {
    static const Grid grid = MakeGrid(230, 220);  // 50 600 vertices, 100 302 triangles
    return grid;
}

const Coord3f RAY_ORIGIN{115.3f, 110.7f, -10.0f};
const Coord3f RAY_DIRECTION{0.01f, -0.02f, 1.0f};

void BM_GeosetSweepRay(benchmark::State& state) {
    const Grid& grid = SweepGrid();
    CIGrGeoset* geoset = IGrGeosetCreate(grid.vertexCount, FVF_PN1, grid.vertices.data(), u32(grid.indices.size()),
                                         grid.indices.data(), 0);
    GrMatrix identity;
    identity.Identity();
    float hit = 0.0f;
    for (auto _ : state) {
        float distance = 1e30f;
        IGrGeosetSweepCylinder(geoset, &identity, RAY_ORIGIN, RAY_DIRECTION, 0.0f, &distance);
        hit = distance;
        benchmark::DoNotOptimize(distance);
    }
    if (!(hit < 1e30f))
        state.SkipWithError("the ray missed");
    state.counters["distance"] = hit;
    state.SetItemsProcessed(state.iterations());
    geoset->Release();
}
BENCHMARK(BM_GeosetSweepRay)->Unit(benchmark::kMicrosecond);

RTCScene BuildEmbree(RTCDevice device, const Grid& grid) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* positions = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                  RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                                  grid.vertexCount));
    auto* triangles = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0,
                                                                     RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
                                                                     grid.triangleCount));
    for (u32 v = 0; v < grid.vertexCount; ++v)
        memcpy(positions + 3 * v, grid.vertices.data() + 8 * v, 3 * sizeof(float));
    for (size_t i = 0; i < grid.indices.size(); ++i)
        triangles[i] = grid.indices[i];
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

float TraceEmbree(RTCScene scene) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit ray{};
    ray.ray.org_x = RAY_ORIGIN.x;
    ray.ray.org_y = RAY_ORIGIN.y;
    ray.ray.org_z = RAY_ORIGIN.z;
    Coord3f direction = RAY_DIRECTION;
    direction.Normalize();
    ray.ray.dir_x = direction.x;
    ray.ray.dir_y = direction.y;
    ray.ray.dir_z = direction.z;
    ray.ray.tnear = 0.0f;
    ray.ray.tfar = INFINITY;
    ray.ray.mask = 0xFFFFFFFF;
    ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &ray);
    return ray.hit.geomID == RTC_INVALID_GEOMETRY_ID ? INFINITY : ray.ray.tfar;
}

// threads: 0 lets Embree use every processor for the build, 1 builds on one.
RTCDevice NewDevice(int threads) { return rtcNewDevice(threads == 1 ? "threads=1" : nullptr); }

void BM_EmbreeBuildAndIntersect(benchmark::State& state) {
    const Grid& grid = SweepGrid();
    RTCDevice device = NewDevice(int(state.range(0)));
    float hit = 0.0f;
    for (auto _ : state) {
        RTCScene scene = BuildEmbree(device, grid);
        hit = TraceEmbree(scene);
        benchmark::DoNotOptimize(hit);
        rtcReleaseScene(scene);
    }
    state.counters["distance"] = hit;
    state.SetItemsProcessed(state.iterations());
    rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeBuildAndIntersect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EmbreeIntersectOnly(benchmark::State& state) {
    RTCDevice device = NewDevice(0);
    RTCScene scene = BuildEmbree(device, SweepGrid());
    for (auto _ : state)
        benchmark::DoNotOptimize(TraceEmbree(scene));
    state.SetItemsProcessed(state.iterations());
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeIntersectOnly)->Unit(benchmark::kMicrosecond);

const Grid& TessellationGrid() {
    static const Grid grid = MakeGrid(100, 100);  // 10 000 vertices, 19 602 triangles
    return grid;
}

void BM_PatchTessellateOneLevel(benchmark::State& state) {
    const Grid& grid = TessellationGrid();
    CIGrGeoset* source = IGrGeosetCreate(grid.vertexCount, FVF_PN1, grid.vertices.data(), u32(grid.indices.size()),
                                         grid.indices.data(), 0);
    for (auto _ : state) {
        CIGrGeoset* refined = IGrGeosetCreateTessellated(source, 2.5f, 0.5f);
        benchmark::DoNotOptimize(refined);
        refined->Release();
    }
    state.SetItemsProcessed(state.iterations() * grid.triangleCount);
    source->Release();
}
BENCHMARK(BM_PatchTessellateOneLevel)->Unit(benchmark::kMicrosecond);

void BM_OpenSubdivLoopOneLevel(benchmark::State& state) {
    using namespace OpenSubdiv;
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    const Grid& grid = TessellationGrid();
    std::vector<int> faceSizes(grid.triangleCount, 3);
    std::vector<int> faceIndices(grid.indices.begin(), grid.indices.end());
    for (auto _ : state) {
        Far::TopologyDescriptor descriptor;
        descriptor.numVertices = int(grid.vertexCount);
        descriptor.numFaces = int(grid.triangleCount);
        descriptor.numVertsPerFace = faceSizes.data();
        descriptor.vertIndicesPerFace = faceIndices.data();
        Sdc::Options options;
        options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
        Far::TopologyRefiner* refiner = Factory::Create(descriptor, Factory::Options(Sdc::SCHEME_LOOP, options));
        refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(1));
        std::vector<OsdVertex> vertices(size_t(refiner->GetNumVerticesTotal()));
        for (u32 v = 0; v < grid.vertexCount; ++v)
            vertices[v] = {grid.vertices[8 * v], grid.vertices[8 * v + 1], grid.vertices[8 * v + 2]};
        OsdVertex* coarse = vertices.data();
        OsdVertex* fine = coarse + grid.vertexCount;
        Far::PrimvarRefiner(*refiner).Interpolate(1, coarse, fine);
        benchmark::DoNotOptimize(vertices.data());
        delete refiner;
    }
    state.SetItemsProcessed(state.iterations() * grid.triangleCount);
}
BENCHMARK(BM_OpenSubdivLoopOneLevel)->Unit(benchmark::kMicrosecond);

}  // namespace
