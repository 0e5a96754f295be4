// Point-based occlusion beside ray-cast occlusion with Embree, the library a user would
// otherwise pick:
//  - The scene: a 40 x 40 ground with 25 boxes standing on it; 100 000 disks sampled
//    evenly over its visible surfaces, the receivers their centres and normals.
//  - Reference: Embree's cosine-weighted occlusion of 1000 of the receivers with 1024
//    rays each (rtcOccluded1). "Our error" is the mean |query - reference| of the
//    occlusion tree after compute(2, 4.0); the Embree sample count chosen is the
//    smallest power of two whose mean error (another seed) is at most ours.
//  - BM_OcclusionTreeCompute/k: compute(2, 4.0) over the 100 000 disks on k packets
//    (wall time); the ratios /1 over /k are the speed-ups, goal at least 0.8 k up to the
//    cores. BM_EmbreeOcclusion: every receiver with the chosen sample count on one
//    thread; goal: the tree's /1 faster ("ratio ... < 1").
//  - The light scene on a 50 000-triangle terrain lit by one point light, 64 samples:
//    BM_LightSceneIrradiance/k, computeIrradiance of 2000 receivers on k packets
//    (receivers per second; the ratios /1 over /k are the speed-ups). BM_LightSceneRays
//    and BM_EmbreeRays trace the same bounce rays, each hit followed by its shadow ray
//    (rtcIntersect1, rtcOccluded1), on one thread: rays per second, goal at least 0.25
//    of Embree's ("ratio ... rays" at least 0.25).
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Gfx/PointCloud/LightScene.h"
#include "Gfx/PointCloud/PointCloudInternal.h"
#include "bench/BenchRatio.h"

namespace {

constexpr unsigned BENCH_DISKS = 100000;
constexpr unsigned BENCH_CHECKED = 1000;  // receivers compared with the reference
constexpr unsigned BENCH_REFERENCE_RAYS = 1024;
constexpr float BENCH_RAY_START = 1e-3f;  // rays leave the surface this far out
constexpr float BENCH_PI = 3.1415927f;

u32 s_seed = 1;
float Next() { return float((s_seed = s_seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; }

// A rectangle corner + a u + b v (a, b in 0 ... 1) facing along normal.
struct Quad {
    Coord3f corner, u, v, normal;
    float Area() const { return sqrtf(MathMagnitudeSq(MathCrossProduct(u, v))); }
};

std::vector<Quad> s_quads;
std::vector<Coord3f> s_boxes;  // per box: min x, min y, then max x, max y in the next
IPointCloud* s_cloud;
std::vector<Coord3f> s_positions, s_normals;
RTCDevice s_device;
RTCScene s_scene;
std::vector<float> s_reference;  // per checked receiver
unsigned s_embreeRays;           // rays per receiver at the tree's error

void AddBox(float x0, float y0, float x1, float y1, float h) {
    const Coord3f a = {x0, y0, 0};
    const float w = x1 - x0, d = y1 - y0;
    s_quads.push_back({{x0, y0, h}, {w, 0, 0}, {0, d, 0}, {0, 0, 1}});
    s_quads.push_back({a, {0, 0, h}, {w, 0, 0}, {0, -1, 0}});
    s_quads.push_back({{x0, y1, 0}, {w, 0, 0}, {0, 0, h}, {0, 1, 0}});
    s_quads.push_back({a, {0, d, 0}, {0, 0, h}, {-1, 0, 0}});
    s_quads.push_back({{x1, y0, 0}, {0, 0, h}, {0, d, 0}, {1, 0, 0}});
    s_boxes.push_back({x0, y0, 0});
    s_boxes.push_back({x1, y1, h});
}

bool UnderABox(const Coord3f& p) {
    for (size_t i = 0; i < s_boxes.size(); i += 2)
        if (p.x > s_boxes[i].x && p.x < s_boxes[i + 1].x && p.y > s_boxes[i].y && p.y < s_boxes[i + 1].y)
            return true;
    return false;
}

void MakeScene() {
    s_quads.push_back({{-20, -20, 0}, {40, 0, 0}, {0, 40, 0}, {0, 0, 1}});
    for (unsigned i = 0; i < 25; ++i) {
        const float cx = -16 + 8.0f * (i % 5), cy = -16 + 8.0f * (i / 5);
        const float w = 1.5f + 3.5f * Next(), d = 1.5f + 3.5f * Next(), h = 1 + 5 * Next();
        AddBox(cx - w / 2, cy - d / 2, cx + w / 2, cy + d / 2, h);
    }
    float total = 0;
    for (const Quad& q : s_quads)
        total += q.Area();
    const float radius = sqrtf(total / BENCH_DISKS / BENCH_PI);
    s_cloud = PointCloudCreate();
    // Disks land on the quads in proportion to their areas; the ground under the boxes
    // gets none.
    while (s_positions.size() < BENCH_DISKS) {
        float pick = Next() * total;
        size_t k = 0;
        while (k + 1 < s_quads.size() && pick > s_quads[k].Area())
            pick -= s_quads[k++].Area();
        const Quad& q = s_quads[k];
        const Coord3f p = q.corner + q.u * Next() + q.v * Next();
        if (k == 0 && UnderABox(p))
            continue;
        s_positions.push_back(p);
        s_normals.push_back(q.normal);
        s_cloud->AddPoint(p, q.normal, radius, 0xFFFFFFFFu);
    }
    s_device = rtcNewDevice("threads=1");
    s_scene = rtcNewScene(s_device);
    RTCGeometry geometry = rtcNewGeometry(s_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), 4 * s_quads.size()));
    auto* triangles = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), 2 * s_quads.size()));
    for (size_t k = 0; k < s_quads.size(); ++k) {
        const Quad& q = s_quads[k];
        const Coord3f corners[4] = {q.corner, q.corner + q.u, q.corner + q.u + q.v, q.corner + q.v};
        for (unsigned c = 0; c < 4; ++c) {
            vertices[12 * k + 3 * c] = corners[c].x;
            vertices[12 * k + 3 * c + 1] = corners[c].y;
            vertices[12 * k + 3 * c + 2] = corners[c].z;
        }
        const unsigned b = unsigned(4 * k);
        const unsigned tri[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        for (unsigned i = 0; i < 6; ++i)
            triangles[6 * k + i] = tri[i];
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(s_scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(s_scene);
}

// The cosine-weighted unoccluded fraction of rays rays from receiver i.
float EmbreeOcclusion(unsigned i, unsigned rays) {
    const Coord3f& n = s_normals[i];
    const Coord3f o = s_positions[i] + n * BENCH_RAY_START;
    const Coord3f helper = fabsf(n.x) < 0.5f ? Coord3f{1, 0, 0} : Coord3f{0, 1, 0};
    Coord3f t = MathCrossProduct(n, helper);
    t.Normalize();
    const Coord3f b = MathCrossProduct(n, t);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    unsigned open = 0;
    for (unsigned r = 0; r < rays; ++r) {
        const float phi = 2 * BENCH_PI * Next(), u2 = Next(), s = sqrtf(u2);
        const Coord3f d = t * (s * cosf(phi)) + b * (s * sinf(phi)) + n * sqrtf(1 - u2);
        RTCRay ray = {o.x, o.y, o.z, 0.0f, d.x, d.y, d.z, 0.0f, INFINITY, 0xFFFFFFFFu, 0, 0};
        rtcOccluded1(s_scene, &context, &ray);
        open += ray.tfar >= 0.0f;
    }
    return float(open) / float(rays);
}

unsigned Checked(unsigned k) { return k * (BENCH_DISKS / BENCH_CHECKED); }

float MeanError(const std::vector<float>& values) {
    double sum = 0;
    for (unsigned k = 0; k < BENCH_CHECKED; ++k)
        sum += fabs(values[k] - s_reference[k]);
    return float(sum / BENCH_CHECKED);
}

// The reference, the tree's error and the Embree sample count that matches it.
void Calibrate() {
    for (unsigned k = 0; k < BENCH_CHECKED; ++k)
        s_reference.push_back(EmbreeOcclusion(Checked(k), BENCH_REFERENCE_RAYS));
    IOcclusionTree* tree = OcclusionTreeCreate(s_cloud);
    tree->Compute(2, 4.0f);
    std::vector<float> ours;
    for (unsigned k = 0; k < BENCH_CHECKED; ++k)
        ours.push_back(tree->Query(s_positions[Checked(k)], s_normals[Checked(k)], 4.0f));
    tree->Release();
    const float error = MeanError(ours);
    printf("occlusion tree: mean error %.4f against %u-ray Embree occlusion\n", error, BENCH_REFERENCE_RAYS);
    for (s_embreeRays = 1; s_embreeRays < BENCH_REFERENCE_RAYS; s_embreeRays *= 2) {
        std::vector<float> rayCast;
        for (unsigned k = 0; k < BENCH_CHECKED; ++k)
            rayCast.push_back(EmbreeOcclusion(Checked(k), s_embreeRays));
        const float rayError = MeanError(rayCast);
        printf("Embree, %u rays: mean error %.4f\n", s_embreeRays, rayError);
        if (rayError <= error)
            break;
    }
}

void BM_OcclusionTreeCompute(benchmark::State& state) {
    IOcclusionTree* tree = OcclusionTreeCreate(s_cloud);
    for (auto _ : state)
        NPointCloud::OcclusionTreeComputeIn(tree, 2, 4.0f, u32(state.range(0)));
    state.SetItemsProcessed(state.iterations() * BENCH_DISKS);
    tree->Release();
}
BENCHMARK(BM_OcclusionTreeCompute)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EmbreeOcclusion(benchmark::State& state) {
    for (auto _ : state)
        for (unsigned i = 0; i < BENCH_DISKS; ++i)
            benchmark::DoNotOptimize(EmbreeOcclusion(i, s_embreeRays));
    state.SetItemsProcessed(state.iterations() * BENCH_DISKS);
    state.counters["rays"] = s_embreeRays;
}
BENCHMARK(BM_EmbreeOcclusion)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The light scene ------------------------------------------------------------------------

constexpr unsigned BENCH_TERRAIN_CELLS = 158;  // 2 * 158^2 = 49 928 triangles
constexpr float BENCH_TERRAIN_HALF = 20.0f;
constexpr unsigned BENCH_RECEIVERS = 2000;
constexpr unsigned BENCH_SAMPLES = 64;
constexpr Coord3f BENCH_LIGHT = {3, -2, 12};
constexpr float BENCH_BOUNCE_OFFSET = 0.001f;  // as the scene's bounce

float Height(float x, float y) { return 1.5f * sinf(0.3f * x) * cosf(0.25f * y) + 0.5f * sinf(1.1f * x + 0.7f * y); }

Coord3f TerrainNormal(float x, float y) {
    const float e = 1e-3f;
    Coord3f n = {Height(x - e, y) - Height(x + e, y), Height(x, y - e) - Height(x, y + e), 2 * e};
    n.Normalize();
    return n;
}

std::vector<Coord3f> s_terrain;
std::vector<u16> s_terrainIndices;
std::vector<Coord3f> s_receivers, s_receiverNormals;
std::vector<Coord3f> s_rayOrigins, s_rayDirections;  // BENCH_SAMPLES bounce rays per receiver
ILightScene* s_lightScene;
RTCScene s_terrainScene;

void MakeTerrain() {
    const unsigned row = BENCH_TERRAIN_CELLS + 1;
    const float step = 2 * BENCH_TERRAIN_HALF / BENCH_TERRAIN_CELLS;
    for (unsigned y = 0; y < row; ++y) {
        for (unsigned x = 0; x < row; ++x) {
            const float px = -BENCH_TERRAIN_HALF + step * x, py = -BENCH_TERRAIN_HALF + step * y;
            s_terrain.push_back({px, py, Height(px, py)});
        }
    }
    for (unsigned y = 0; y < BENCH_TERRAIN_CELLS; ++y) {
        for (unsigned x = 0; x < BENCH_TERRAIN_CELLS; ++x) {
            const u16 a = u16(y * row + x), b = u16(a + 1), c = u16(a + row + 1), d = u16(a + row);
            for (u16 i : {a, b, c, a, c, d})
                s_terrainIndices.push_back(i);
        }
    }
    s_lightScene = LightSceneCreate();
    s_lightScene->AddMeshData(u32(s_terrain.size()), s_terrain.data(), u32(s_terrainIndices.size()),
                              s_terrainIndices.data());
    Matrix4x3f identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
    s_lightScene->AddMeshInstance(0, identity);
    s_lightScene->AddPointLight(BENCH_LIGHT, {20, 20, 20});
    // Receivers on the terrain's inner part, where bounce rays meet the hills around.
    for (unsigned i = 0; i < BENCH_RECEIVERS; ++i) {
        const float x = (Next() * 2 - 1) * 0.7f * BENCH_TERRAIN_HALF, y = (Next() * 2 - 1) * 0.7f * BENCH_TERRAIN_HALF;
        s_receivers.push_back({x, y, Height(x, y)});
        s_receiverNormals.push_back(TerrainNormal(x, y));
    }
    for (unsigned i = 0; i < BENCH_RECEIVERS; ++i) {
        const Coord3f& n = s_receiverNormals[i];
        const Coord3f helper = fabsf(n.x) < 0.5f ? Coord3f{1, 0, 0} : Coord3f{0, 1, 0};
        Coord3f t = MathCrossProduct(n, helper);
        t.Normalize();
        const Coord3f b = MathCrossProduct(n, t);
        for (unsigned r = 0; r < BENCH_SAMPLES; ++r) {
            const float phi = 2 * BENCH_PI * Next(), u2 = Next(), sr = sqrtf(u2);
            const Coord3f d = t * (sr * cosf(phi)) + b * (sr * sinf(phi)) + n * sqrtf(1 - u2);
            s_rayOrigins.push_back(s_receivers[i] + d * LIGHT_SCENE_RAY_SKIP);
            s_rayDirections.push_back(d);
        }
    }
    s_terrainScene = rtcNewScene(s_device);
    RTCGeometry geometry = rtcNewGeometry(s_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), s_terrain.size()));
    auto* triangles = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), s_terrainIndices.size() / 3));
    for (size_t i = 0; i < s_terrain.size(); ++i) {
        vertices[3 * i] = s_terrain[i].x;
        vertices[3 * i + 1] = s_terrain[i].y;
        vertices[3 * i + 2] = s_terrain[i].z;
    }
    for (size_t i = 0; i < s_terrainIndices.size(); ++i)
        triangles[i] = s_terrainIndices[i];
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(s_terrainScene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(s_terrainScene);
}

void BM_LightSceneIrradiance(benchmark::State& state) {
    TFArray<Coord3f> results;
    for (auto _ : state)
        NPointCloud::LightSceneComputeIrradianceIn(s_lightScene, BENCH_RECEIVERS, s_receivers.data(),
                                                   s_receiverNormals.data(), BENCH_SAMPLES, 0.0f, &results,
                                                   u32(state.range(0)));
    state.SetItemsProcessed(state.iterations() * BENCH_RECEIVERS);
}
BENCHMARK(BM_LightSceneIrradiance)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LightSceneRays(benchmark::State& state) {
    u64 rays = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < s_rayOrigins.size(); ++i) {
            Coord3f hit, normal, light;
            ++rays;
            if (!s_lightScene->Trace(s_rayOrigins[i], s_rayDirections[i], &hit, &normal, 0))
                continue;
            ++rays;  // the shadow ray towards the one light
            benchmark::DoNotOptimize(s_lightScene->GetRadiance(&light, hit + normal * BENCH_BOUNCE_OFFSET, normal, 0));
        }
    }
    state.counters["rays"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LightSceneRays)->Unit(benchmark::kMillisecond);

void BM_EmbreeRays(benchmark::State& state) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    u64 rays = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < s_rayOrigins.size(); ++i) {
            const Coord3f& o = s_rayOrigins[i];
            const Coord3f& d = s_rayDirections[i];
            RTCRayHit rayHit = {};
            rayHit.ray = {o.x, o.y, o.z, 0.0f, d.x, d.y, d.z, 0.0f, INFINITY, 0xFFFFFFFFu, 0, 0};
            rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(s_terrainScene, &context, &rayHit);
            ++rays;
            if (rayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
                continue;
            ++rays;
            Coord3f normal = {rayHit.hit.Ng_x, rayHit.hit.Ng_y, rayHit.hit.Ng_z};
            normal.Normalize();
            const Coord3f p = o + d * rayHit.ray.tfar + normal * BENCH_BOUNCE_OFFSET;
            Coord3f l = BENCH_LIGHT - p;
            const float dist = l.Normalize();
            RTCRay shadow = {p.x, p.y, p.z, LIGHT_SCENE_RAY_SKIP, l.x, l.y, l.z, 0.0f, dist, 0xFFFFFFFFu, 0, 0};
            rtcOccluded1(s_terrainScene, &context, &shadow);
            benchmark::DoNotOptimize(shadow.tfar);
        }
    }
    state.counters["rays"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbreeRays)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    MakeScene();
    Calibrate();
    MakeTerrain();
    // The speed-ups: the time on one packet over the time on k.
    std::vector<std::string> names;
    for (const char* c : {"BM_OcclusionTreeCompute/", "BM_LightSceneIrradiance/"})
        for (const char* k : {"1", "2", "4", "8"})
            names.push_back(std::string(c) + k + "/real_time");
    std::vector<BenchRatioPair> pairs;
    for (unsigned i = 0; i < names.size(); ++i)
        if (i % 4)
            pairs.push_back({names[i - i % 4].c_str(), names[i].c_str()});
    pairs.push_back({names[0].c_str(), "BM_EmbreeOcclusion/real_time"});
    pairs.push_back({"BM_LightSceneRays", "BM_EmbreeRays", "rays"});
    int result = BenchRatioMain(argc, argv, pairs);
    s_lightScene->Release();
    rtcReleaseScene(s_terrainScene);
    rtcReleaseScene(s_scene);
    rtcReleaseDevice(s_device);
    s_cloud->Release();
    return result;
}
