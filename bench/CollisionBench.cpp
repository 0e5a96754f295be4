// Collision meshes against Embree (rtcIntersect1 on a default-built scene, one thread
// tracing): closest-hit rays per second on a closed 100 352-triangle bumpy sphere, rays from
// random points inside it in random directions (every ray hits), and the build of each
// side's tree over the same triangles. Embree builds on every processor by default; the
// /1 variant builds on one.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <random>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Gfx/Collision/Collision.h"
#include "bench/BenchRatio.h"

namespace {

// Traces the same rays through the same triangles with two libraries, and builds each library's
// structure from the same arrays. Scene() makes the vertices, indices and rays once and keeps
// them; BuildOurs() and BuildEmbree() turn them into something that can be traced, which the
// caller must release. The trace benchmarks build before their loop and measure one ray per
// iteration, while the build benchmarks measure a build together with its release.
constexpr unsigned SPHERE_SIDE = 225;  // 50 625 vertices, 100 352 triangles
// Must stay a power of two, because the trace loops wrap their ray index with a mask of RAYS - 1.
constexpr unsigned RAYS = 1 << 14;

struct Inputs {
    std::vector<Coord3f> vertices;
    std::vector<u16> indices;
    std::vector<Coord3f> origins, directions;
};

const Inputs& Scene() {
    static const Inputs inputs = [] {
        Inputs in;
        for (unsigned j = 0; j < SPHERE_SIDE; j++)
            for (unsigned i = 0; i < SPHERE_SIDE; i++) {
                // Dividing by SPHERE_SIDE - 1 makes the last column land on the first, at a full
                // turn, and the last row on the pole. That closes the surface although the grid
                // itself does not wrap.
                float theta = 3.14159265f * j / (SPHERE_SIDE - 1), phi = 6.2831853f * i / (SPHERE_SIDE - 1);
                float r = 1.0f + 0.05f * sinf(7 * theta) * cosf(5 * phi);
                in.vertices.push_back({r * sinf(theta) * cosf(phi), r * sinf(theta) * sinf(phi), r * cosf(theta)});
            }
        for (unsigned j = 0; j + 1 < SPHERE_SIDE; j++)
            for (unsigned i = 0; i + 1 < SPHERE_SIDE; i++) {
                // Each grid cell becomes two triangles: cell (0, 0) has a = 0 and b = 225 and
                // gives 0, 1, 225 and 1, 226, 225. The highest index is 50624, which fits in a
                // u16; a side above 256 would not.
                u16 a = static_cast<u16>(j * SPHERE_SIDE + i), b = static_cast<u16>(a + SPHERE_SIDE);
                for (u16 v : {a, u16(a + 1), b, u16(a + 1), u16(b + 1), b})
                    in.indices.push_back(v);
            }
        std::mt19937 rng(1);
        // The corners of this box lie 0.4 * sqrt(3), about 0.69, from the centre, well inside the
        // smallest radius of 0.95, so every ray starts within the surface.
        std::uniform_real_distribution<float> pos(-0.4f, 0.4f);
        std::normal_distribution<float> n;
        for (unsigned k = 0; k < RAYS; k++) {
            // Three independent normal values, once normalized, give directions spread evenly over
            // the sphere; values from a cube would favour its corners.
            Coord3f d = {n(rng), n(rng), n(rng)};
            d.Normalize();
            in.origins.push_back({pos(rng), pos(rng), pos(rng)});
            in.directions.push_back(d);
        }
        return in;
    }();
    return inputs;
}

ICollisionMesh* BuildOurs() {
    const Inputs& in = Scene();
    return CollisionMeshCreate(u32(in.vertices.size()), in.vertices.data(), u32(in.indices.size()), in.indices.data());
}

RTCScene BuildEmbree(RTCDevice device) {
    const Inputs& in = Scene();
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates and owns both buffers. They must be filled before the geometry is
    // committed, and the u16 indices are widened to the 32 bits that UINT3 asks for.
    auto* positions = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), in.vertices.size()));
    auto* triangles = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), in.indices.size() / 3));
    for (size_t v = 0; v < in.vertices.size(); v++) {
        positions[3 * v] = in.vertices[v].x;
        positions[3 * v + 1] = in.vertices[v].y;
        positions[3 * v + 2] = in.vertices[v].z;
    }
    for (size_t i = 0; i < in.indices.size(); i++)
        triangles[i] = in.indices[i];
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    // The scene holds its own reference after the attach, so this one can go. Committing the scene
    // is what builds the tree.
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

void BM_CollisionIntersect(benchmark::State& state) {
    const Inputs& in = Scene();
    ICollisionMesh* mesh = BuildOurs();
    unsigned k = 0;
    double sum = 0;
    for (auto _ : state) {
        float t;
        unsigned face;
        Coord2f uv;
        if (!mesh->Intersect(in.origins[k], in.directions[k], INFINITY, &t, &face, &uv, 0))
            state.SkipWithError("a ray missed");
        // Adding up the distances keeps each result in use, so the compiler cannot drop the trace.
        sum += t;
        k = (k + 1) & (RAYS - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    mesh->Release();
}
BENCHMARK(BM_CollisionIntersect);

void BM_EmbreeIntersect(benchmark::State& state) {
    const Inputs& in = Scene();
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = BuildEmbree(device);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    unsigned k = 0;
    double sum = 0;
    for (auto _ : state) {
        // Filled anew for every ray, since rtcIntersect1 writes the hit distance into tfar; left
        // in place, it would cut the next ray short.
        RTCRayHit ray{};
        ray.ray.org_x = in.origins[k].x;
        ray.ray.org_y = in.origins[k].y;
        ray.ray.org_z = in.origins[k].z;
        ray.ray.dir_x = in.directions[k].x;
        ray.ray.dir_y = in.directions[k].y;
        ray.ray.dir_z = in.directions[k].z;
        ray.ray.tnear = 0.0f;
        ray.ray.tfar = INFINITY;
        // The initializer leaves the mask 0, which would match no geometry where Embree is built
        // with ray masks.
        ray.ray.mask = 0xFFFFFFFF;
        // A miss leaves this field untouched, so it must start as invalid for the check below to
        // notice one.
        ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &ray);
        if (ray.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            state.SkipWithError("a ray missed");
        sum += ray.ray.tfar;
        k = (k + 1) & (RAYS - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeIntersect);

void BM_CollisionBuild(benchmark::State& state) {
    // Makes the shared input now, so that the first timed build does not pay for it.
    Scene();
    for (auto _ : state)
        BuildOurs()->Release();
    state.SetItemsProcessed(state.iterations() * int64_t(Scene().indices.size() / 3));
}
// Wall time is used because work on Embree's own threads would not show in the CPU time of this
// one. It also adds /real_time to the benchmark's name, which main() has to spell out.
BENCHMARK(BM_CollisionBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// threads: 0 lets Embree use every processor, 1 builds on one.
void BM_EmbreeBuild(benchmark::State& state) {
    Scene();
    RTCDevice device = rtcNewDevice(state.range(0) == 1 ? "threads=1" : nullptr);
    for (auto _ : state)
        rtcReleaseScene(BuildEmbree(device));
    state.SetItemsProcessed(state.iterations() * int64_t(Scene().indices.size() / 3));
    rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    // A name holds the argument before the time suffix, as in BM_EmbreeBuild/0/real_time. Our
    // build appears twice, once against each thread setting.
    return BenchRatioMain(argc, argv,
                          {{"BM_CollisionIntersect", "BM_EmbreeIntersect"},
                           {"BM_CollisionBuild/real_time", "BM_EmbreeBuild/0/real_time"},
                           {"BM_CollisionBuild/real_time", "BM_EmbreeBuild/1/real_time"}});
}
