// The interior cover of a closed mesh (a unit sphere of about 20 000 triangles centred at
// (0.9, 0.9, 0.9), so that the origin, the outside seed, lies in the grid and outside the
// sphere; about 64^3 cells): the whole calculateInterior service, and its segment tests against Embree's
// rtcOccluded1 on the same segments (one thread each). Goal: our segments per second at
// least 0.25 times Embree's ("ratio ... segments" at least 0.25).
#include <embree3/rtcore.h>

#include <cmath>
#include <vector>

#include "Gfx/Collision/Collision.h"
#include "Gfx/Voxel/VoxelVoxelize.h"
#include "Services/Voxel/Voxel.h"
#include "bench/BenchRatio.h"

namespace {

// Times an interior cover and the segment tests behind it, first through the engine and then
// through Embree on identical input. Everything is shared through file statics that main fills
// before a benchmark runs: the sphere's arrays, the engine mesh made from them, the segments
// recorded during one untimed cover, and an Embree scene of the same triangles. The benchmarks
// only read that state, so main must build the mesh, record and commit the scene in that order
// before it starts them.
constexpr unsigned BENCH_RINGS = 101, BENCH_SEGMENTS = 100;  // 19 800 triangles
constexpr float BENCH_SPACING = 2.0f / 64.0f;

std::vector<Coord3f> s_positions;
std::vector<u16> s_indices;
ICollisionMesh* s_mesh;
std::vector<Coord3f> s_segments;  // pairs a, b of one cover
RTCDevice s_device;
RTCScene s_scene;

constexpr float BENCH_CENTRE = 0.9f;

// Builds a latitude and longitude sphere: a north pole at index 0, 100 rings of 100 vertices, then
// the south pole. That makes 10 002 vertices, which fits the u16 indices; raising the ring or
// segment count must keep the total below 65 536.
void MakeSphere() {
    s_positions.push_back({0, 0, 1});
    for (unsigned r = 1; r < BENCH_RINGS; ++r) {
        const float theta = 3.14159265f * float(r) / float(BENCH_RINGS);
        for (unsigned s = 0; s < BENCH_SEGMENTS; ++s) {
            const float phi = 6.28318531f * float(s) / float(BENCH_SEGMENTS);
            s_positions.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    }
    s_positions.push_back({0, 0, -1});
    // The shift puts the origin about 1.56 from the centre (0.9 times the root of 3), beyond the
    // radius of 1, yet inside the bounds, which run from about -0.1 to 1.9.
    for (Coord3f& p : s_positions)
        p = {p.x + BENCH_CENTRE, p.y + BENCH_CENTRE, p.z + BENCH_CENTRE};
    const u16 south = u16(s_positions.size() - 1);
    // The modulo closes each ring: at(1, 100) gives index 1 again, the same vertex as at(1, 0), so
    // the seam shares vertices and leaves no gap. The last ring vertex, at(100, 99), is 10 000,
    // just before the south pole at 10 001.
    auto at = [](unsigned r, unsigned s) { return u16(1 + (r - 1) * BENCH_SEGMENTS + s % BENCH_SEGMENTS); };
    for (unsigned s = 0; s < BENCH_SEGMENTS; ++s) {
        s_indices.insert(s_indices.end(), {0, at(1, s), at(1, s + 1)});
        // The two ring vertices are swapped compared with the north cap, so that both caps and the
        // bands between them wind the same way, facing outwards.
        s_indices.insert(s_indices.end(), {south, at(BENCH_RINGS - 1, s + 1), at(BENCH_RINGS - 1, s)});
        for (unsigned r = 1; r + 1 < BENCH_RINGS; ++r) {
            s_indices.insert(s_indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            s_indices.insert(s_indices.end(), {at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
}

// Stores the segment and then returns the real test's answer, so the cover takes the same course
// as with the plain test. Only main uses it; in a timed loop it would grow s_segments at every
// pass and spoil the counts.
bool RecordingTest(void* context, const Coord3f& a, const Coord3f& b) {
    s_segments.push_back(a);
    s_segments.push_back(b);
    return VoxelSegmentBlocked(context, a, b);
}

void Cover(VoxelSegmentTest test, TFArray<Coord3f>* out) {
    Coord3f min, max;
    s_mesh->GetBounds(&min, &max);
    const Coord3f centre = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    const Coord3f origin = {0, 0, 0};
    // The maximum corner goes before the minimum. The mesh is handed over as the context that the
    // segment test receives, and the single origin point is the outside seed.
    VoxelCalculateInterior(max, min, test, s_mesh, centre, 1, &origin, BENCH_SPACING, out);
}

void BM_CalculateInterior(benchmark::State& state) {
    size_t boxes = 0;
    for (auto _ : state) {
        TFArray<Coord3f> out;
        Cover(VoxelSegmentBlocked, &out);
        boxes = out.Count() / 2;
    }
    state.counters["boxes"] = double(boxes);
    // The count comes from the recorded cover, not from this run, and so relies on each cover of
    // the unchanged mesh testing the same segments. It is multiplied by the iterations because a
    // rate counter divides by the time of the whole loop.
    state.counters["segments"] = benchmark::Counter(double(s_segments.size() / 2) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalculateInterior)->Unit(benchmark::kMillisecond);

void BM_InteriorSegments(benchmark::State& state) {
    unsigned blocked = 0;
    for (auto _ : state)
        for (size_t i = 0; i < s_segments.size(); i += 2)
            blocked += VoxelSegmentBlocked(s_mesh, s_segments[i], s_segments[i + 1]);
    // Keeps the sum observable, so the compiler can't drop the tests whose results are otherwise
    // unused.
    benchmark::DoNotOptimize(blocked);
    state.counters["segments"] = benchmark::Counter(double(s_segments.size() / 2) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InteriorSegments)->Unit(benchmark::kMillisecond);

void BM_EmbreeSegments(benchmark::State& state) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    unsigned blocked = 0;
    for (auto _ : state)
        for (size_t i = 0; i < s_segments.size(); i += 2) {
            const Coord3f a = s_segments[i], b = s_segments[i + 1];
            const Coord3f d = {b.x - a.x, b.y - a.y, b.z - a.z};
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            // With a unit direction the ray's far limit is the segment's length, so hits beyond b
            // don't count: from (0, 0, 0) to (0, 0, 0.5) gives direction (0, 0, 1) and limit 0.5.
            // The ray is rebuilt for each test because a hit overwrites that limit.
            RTCRay ray = {a.x, a.y, a.z, 0.0f, d.x / length, d.y / length, d.z / length, 0.0f, length, 0xFFFFFFFFu, 0, 0};
            rtcOccluded1(s_scene, &context, &ray);
            // Embree reports an occluded ray by setting tfar to minus infinity; a miss leaves the
            // positive length.
            blocked += ray.tfar < 0.0f;
        }
    benchmark::DoNotOptimize(blocked);
    state.counters["segments"] = benchmark::Counter(double(s_segments.size() / 2) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbreeSegments)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    MakeSphere();
    s_mesh = CollisionMeshCreate(u32(s_positions.size()), s_positions.data(), u32(s_indices.size()), s_indices.data());
    TFArray<Coord3f> out;
    Cover(RecordingTest, &out);
    printf("%zu triangles, %zu segments, %u boxes\n", s_indices.size() / 3, s_segments.size() / 2, out.Count() / 2);

    s_device = rtcNewDevice("threads=1");
    s_scene = rtcNewScene(s_device);
    RTCGeometry geometry = rtcNewGeometry(s_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), s_positions.size()));
    for (size_t v = 0; v < s_positions.size(); ++v) {
        vertices[3 * v] = s_positions[v].x;
        vertices[3 * v + 1] = s_positions[v].y;
        vertices[3 * v + 2] = s_positions[v].z;
    }
    auto* triangles = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), s_indices.size() / 3));
    // Widens each 16-bit index to the 32 bits of the UINT3 format, which is why a loop is used
    // rather than a block copy.
    for (size_t i = 0; i < s_indices.size(); ++i)
        triangles[i] = s_indices[i];
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(s_scene, geometry);
    // The scene holds its own reference once the geometry is attached, so the local one can go;
    // the geometry lives until the scene is released.
    rtcReleaseGeometry(geometry);
    rtcCommitScene(s_scene);

    const int result = BenchRatioMain(argc, argv, {{"BM_InteriorSegments", "BM_EmbreeSegments", "segments"}});
    rtcReleaseScene(s_scene);
    rtcReleaseDevice(s_device);
    s_mesh->Release();
    return result;
}
