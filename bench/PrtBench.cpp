// The radiance transfer's direct pass against Embree 3 tracing the same rays
// (rtcOccluded1, one thread), on a closed bumpy torus of 10 000 vertices with 1024 rays a
// vertex; and the whole computePrt with 3 bounces, with the growth of the peak resident
// memory it causes. Ours includes the 36 spherical-harmonic sums of each visible ray;
// Embree only traces. Goal: ours at least 0.3x Embree's rays per second
// (ratio of times at most 3.33).

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9Prt.h"
#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9PrtInternal.h"
#include "Tools/Services/PythonBindings/Mesh/MeshPrt.h"
#include "bench/BenchRatio.h"

using namespace Platform;

namespace {

// All three benchmarks work on one torus, built on first use and then shared. The direct pass and
// the Embree loop each handle RAYS rays for every vertex on one thread, and both report rays per
// second; main pairs them for the ratio. The third runs the whole computation once and reports
// time and memory growth, with no anchor. RING * TUBE must stay within 65,536, because the indices
// are 16-bit.
constexpr unsigned RING = 100, TUBE = 100, RAYS = 1024;

struct Torus {
    std::vector<Coord3f> positions, normals;
    std::vector<uint16_t> indices;
    double diagonal = 0.0;
};

// The static is filled by the first call and returned by reference afterwards. Each benchmark
// calls this before its loop, so building the mesh is not timed.
const Torus& BumpyTorus() {
    static const Torus torus = [] {
        Torus t;
        for (unsigned i = 0; i < RING; ++i)
            for (unsigned j = 0; j < TUBE; ++j) {
                // Here u runs around the ring and v around the tube. The tube's radius r varies
                // between 0.27 and 0.43, and c is the distance from the axis. For i = j = 0 the
                // vertex is (1.35, 0, 0).
                const double u = 2 * M_PI * i / RING, v = 2 * M_PI * j / TUBE;
                const double r = 0.35 + 0.08 * std::sin(7 * u) * std::sin(5 * v);
                const double c = 1.0 + r * std::cos(v);
                t.positions.push_back({float(c * std::cos(u)), float(c * std::sin(u)), float(r * std::sin(v))});
            }
        // The modulo closes the surface: at(100, j) is the same vertex as at(0, j), so there is no
        // seam or open edge.
        auto at = [](unsigned i, unsigned j) { return uint16_t((i % RING) * TUBE + j % TUBE); };
        for (unsigned i = 0; i < RING; ++i)
            for (unsigned j = 0; j < TUBE; ++j)
                for (uint16_t q : {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)})
                    t.indices.push_back(q);
        // Area-weighted vertex normals, outward.
        t.normals.assign(t.positions.size(), Coord3f{0, 0, 0});
        // The cross product is left unnormalised: its length is twice the triangle's area, so
        // larger triangles weigh more in the sum. The corner order makes it point outward;
        // swapping two corners would turn the normals inward.
        for (size_t f = 0; f < t.indices.size(); f += 3) {
            const Coord3f &a = t.positions[t.indices[f]], &b = t.positions[t.indices[f + 1]],
                          &c = t.positions[t.indices[f + 2]];
            const Coord3f e{b.x - a.x, b.y - a.y, b.z - a.z}, g{c.x - a.x, c.y - a.y, c.z - a.z};
            const Coord3f n{e.y * g.z - e.z * g.y, e.z * g.x - e.x * g.z, e.x * g.y - e.y * g.x};
            for (int k = 0; k < 3; ++k) {
                Coord3f& s = t.normals[t.indices[f + k]];
                s = {s.x + n.x, s.y + n.y, s.z + n.z};
            }
        }
        for (Coord3f& n : t.normals) {
            const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            n = {n.x / l, n.y / l, n.z / l};
        }
        // These extents are fixed numbers, not measured from the positions, and give about 3.91.
        // The Embree benchmark derives its ray offset from this value, so a new shape needs new
        // numbers here.
        t.diagonal = std::sqrt(2.7 * 2.7 * 2 + 0.86 * 0.86);
        return t;
    }();
    return torus;
}

// A vertex is 24 bytes, position first and normal at byte 12. The copy loop in BM_PrtDirectPass
// relies on this layout.
const D3DVERTEXELEMENT9 PRT_DECLARATION[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    D3DDECL_END(),
};

void BM_PrtDirectPass(benchmark::State& state) {
    const Torus& t = BumpyTorus();
    ID3DXMesh* mesh = nullptr;
    D3DXCreateMesh(DWORD(t.indices.size() / 3), DWORD(t.positions.size()), D3DXMESH_SYSTEMMEM, PRT_DECLARATION, &mesh);
    void *vertices = nullptr, *indices = nullptr;
    mesh->LockVertexBuffer(0, &vertices);
    for (size_t v = 0; v < t.positions.size(); ++v) {
        memcpy(static_cast<char*>(vertices) + 24 * v, &t.positions[v], 12);
        memcpy(static_cast<char*>(vertices) + 24 * v + 12, &t.normals[v], 12);
    }
    mesh->UnlockVertexBuffer();
    mesh->LockIndexBuffer(0, &indices);
    // The mesh is created without 32-bit indices, so the 16-bit ones can be copied whole: 60,000
    // indices, 120,000 bytes.
    memcpy(indices, t.indices.data(), t.indices.size() * 2);
    mesh->UnlockIndexBuffer();
    ID3DXPRTEngine* engine = nullptr;
    ID3DXPRTBuffer* buffer = nullptr;
    D3DXCreatePRTEngine(mesh, nullptr, 0, nullptr, &engine);
    D3DXSHMATERIAL material = {{0.8f, 0.8f, 0.8f, 1}, 0, 0, 1.3f, {}, {}};
    const D3DXSHMATERIAL* materials[] = {&material};
    engine->SetSamplingInfo(RAYS, 0, 1, 0, 0.0f);
    engine->SetMeshMaterials(materials, 1, 3, 1, 1.0f);
    // There is one sample per vertex. Order 6, passed to the computation below, has 6 * 6 = 36
    // coefficients, kept for 3 colour channels; the order and this count must change together.
    D3DXCreatePRTBuffer(UINT(t.positions.size()), 36, 3, &buffer);
    // One worker matches the single thread that Embree is given.
    D3DXPRTSetWorkerCount(1);
    for (auto _ : state)
        engine->ComputeDirectLightingSH(6, buffer);
    // The count is not set through the engine object, so it is put back to 0 for the later
    // benchmark that runs on the default workers.
    D3DXPRTSetWorkerCount(0);
    // This counter type multiplies the value by the iterations before dividing by time, so it
    // holds the rays of one iteration: 10,000 * 1024 = 10,240,000.
    state.counters["rays/s"] =
        benchmark::Counter(double(t.positions.size()) * RAYS, benchmark::Counter::kIsIterationInvariantRate);
    buffer->Release();
    engine->Release();
    mesh->Release();
}
BENCHMARK(BM_PrtDirectPass)->Unit(benchmark::kMillisecond);

void BM_EmbreeOccludedSameRays(benchmark::State& state) {
    const Torus& t = BumpyTorus();
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* positions = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                  RTC_FORMAT_FLOAT3, 12, t.positions.size()));
    memcpy(positions, t.positions.data(), t.positions.size() * 12);
    auto* triangles = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0,
                                                                     RTC_FORMAT_UINT3, 12, t.indices.size() / 3));
    // Embree is given 32-bit indices here, so the 16-bit ones are widened one by one instead of
    // copied as a block.
    for (size_t i = 0; i < t.indices.size(); ++i)
        triangles[i] = t.indices[i];
    // The geometry must be committed before the scene, whose commit builds the structure that rays
    // are traced against. Attaching gives the scene its own reference, so the local one can be
    // released at once.
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const float offset = PrtRayOffset(t.diagonal);
    size_t blocked = 0;
    for (auto _ : state) {
        for (uint32_t v = 0; v < t.positions.size(); ++v) {
            // The rays come from the transfer code's own generator, given the vertex number, and
            // producing them is part of the measured time.
            CPrtRays rays(t.positions[v], t.normals[v], offset, v);
            for (unsigned r = 0; r < RAYS; ++r) {
                double d[3];
                rays.Next(d);
                RTCRay ray = {};
                ray.org_x = rays.Origin().x;
                ray.org_y = rays.Origin().y;
                ray.org_z = rays.Origin().z;
                ray.dir_x = float(d[0]);
                ray.dir_y = float(d[1]);
                ray.dir_z = float(d[2]);
                ray.tnear = 0.0f;
                ray.tfar = INFINITY;
                ray.mask = ~0u;
                rtcOccluded1(scene, &context, &ray);
                // rtcOccluded1 sets tfar to minus infinity on a hit and leaves it alone otherwise,
                // so a negative value counts as blocked.
                blocked += ray.tfar < 0.0f;
            }
        }
    }
    // Using the count keeps the compiler from dropping it as an unused result.
    benchmark::DoNotOptimize(blocked);
    state.counters["rays/s"] =
        benchmark::Counter(double(t.positions.size()) * RAYS, benchmark::Counter::kIsIterationInvariantRate);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeOccludedSameRays)->Unit(benchmark::kMillisecond);

// Linux reports this peak in kilobytes. It is a high-water mark for the whole process and does not
// fall when memory is freed.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The whole computation on the default workers (half the pool). Run alone
// (--benchmark_filter=Whole) for a meaningful peak-memory growth.
void BM_PrtWholeComputeThreeBounces(benchmark::State& state) {
    const Torus& t = BumpyTorus();
    // Taken after the torus exists, so its memory is not counted. If an earlier benchmark has
    // already pushed the peak higher, only the part above that shows as growth.
    const long before = PeakRssKb();
    for (auto _ : state) {
        // A new mesh is filled in every iteration, so the copying is part of the measured time.
        MeshData mesh;
        for (size_t v = 0; v < t.positions.size(); ++v) {
            mesh.position.Add(t.positions[v]);
            mesh.normal.Add(t.normals[v]);
        }
        for (uint16_t i : t.indices)
            mesh.index.Add(i);
        mesh.fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
        MeshPrtSettings s;
        s.numRays = RAYS;
        s.bounces = 3;
        s.diffuse = {0.8f, 0.6f, 0.4f};
        benchmark::DoNotOptimize(MeshComputePrt(&mesh, s));
    }
    state.counters["peakRssGrowthMiB"] = double(PeakRssKb() - before) / 1024.0;
}
// It runs exactly once, since a repeat could reuse freed memory and hardly move the peak. Wall
// time is used because the work is spread over worker threads.
BENCHMARK(BM_PrtWholeComputeThreeBounces)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_PrtDirectPass", "BM_EmbreeOccludedSameRays"}});
}
