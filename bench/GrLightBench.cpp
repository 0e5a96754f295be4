// The light selection of one render item: GrLightCollect for an item that 8 of the 64
// omni lights of a zone with bounds reach, against the anchor: the hand-written loop
// over all 64 lights with a sphere-box test that a renderer without zones would use.
// Two forms of the collection: the lights already sit in their slots (the steady state
// within a frame), and every slot forgotten before each item, so that all 8 lights are
// sent again (DDI_CMD_SET_LIGHT into the device's queue, flushed to a back end that
// does nothing every 64 items). The time per iteration is the time per item. The tree's
// share (quantising the item's box and the query) is measured on its own as well.

#include <benchmark/benchmark.h>

#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrLight.h"

namespace {

constexpr u32 LIGHTS = 64;
constexpr u32 REACHING = 8;
constexpr float RANGE = 5.0f;
constexpr u32 FLUSH_EVERY = 64;

i32 NullEntry(u32, u32, const void*) { return DDI_OK; }

struct Scene {
    Coord3f positions[LIGHTS];
    HGrDevice device;
    u32 deviceId;
    HGrLightZone zone;
    HGrLight lights[LIGHTS];
    GrBound item;

    Scene() {
        GrDdiSetBuiltInEntry(NullEntry);
        device = GrDeviceCreate(GR_INTERFACE_BUILT_IN, 0, nullptr);
        deviceId = u32(GrDeviceGetActiveId());
        zone = GrLightZoneCreate(GR_LIGHT_ZONE_NO_DEFAULT);
        GrLightZoneSetBounds(zone, {-100, -100, -100}, {100, 100, 100});
        // The corners of a small cube around the item, then a grid far from it.
        for (u32 i = 0; i < LIGHTS; ++i) {
            if (i < REACHING)
                positions[i] = {i & 1 ? 2.0f : -2.0f, i & 2 ? 2.0f : -2.0f, i & 4 ? 2.0f : -2.0f};
            else
                positions[i] = {-90.0f + float(i % 8) * 25.0f, -90.0f + float(i / 8) * 25.0f, 50.0f};
            const u8 white[3] = {255, 255, 255};
            lights[i] = GrLightCreateInZone(zone, GR_LIGHT_OMNI, white, 1.0f);
            GrLightSetPosition(lights[i], positions[i], false);
            GrLightSetRange(lights[i], 0.0f, RANGE);
        }
        item.m_flags = 1;
        item.SetBox({-1, -1, -1}, {1, 1, 1});
    }
    ~Scene() {
        for (HGrLight light : lights)
            HandleClose(light);
        HandleClose(zone);
        HandleClose(device);
        GrDdiSetBuiltInEntry(nullptr);
    }
    CIGrLightZone* Zone() const { return static_cast<CIGrLightZone*>(HandleGetObject(zone, GR_LIGHT_ZONE_KEY)); }
};

void CheckMask(benchmark::State& state, u32 mask) {
    if (__builtin_popcount(mask) != int(REACHING))
        state.SkipWithError("the item did not get its 8 lights");
}

void BM_CollectHeld(benchmark::State& state) {
    Scene scene;
    CIGrLightZone* zone = scene.Zone();
    u32 mask = 0;
    for (auto _ : state) {
        u32 used = 0;
        bool tooMany;
        GrLightCollect(scene.deviceId, zone, nullptr, scene.item, true, &mask, &used, &tooMany);
        benchmark::DoNotOptimize(mask);
    }
    CheckMask(state, mask);
    IGrDeviceFromId(scene.deviceId)->FlushQueues();
}
BENCHMARK(BM_CollectHeld);

void BM_CollectResend(benchmark::State& state) {
    Scene scene;
    CIGrLightZone* zone = scene.Zone();
    CIGrDevice* device = IGrDeviceFromId(scene.deviceId);
    u32 mask = 0, n = 0;
    for (auto _ : state) {
        IGrLightRegistry().Reset();
        u32 used = 0;
        bool tooMany;
        GrLightCollect(scene.deviceId, zone, nullptr, scene.item, true, &mask, &used, &tooMany);
        benchmark::DoNotOptimize(mask);
        if (++n % FLUSH_EVERY == 0)
            device->FlushQueues();
    }
    CheckMask(state, mask);
    device->FlushQueues();
}
BENCHMARK(BM_CollectResend);

// The tree's share of the collection: quantising the item's sphere box and the query.
void BM_TreeQueryShare(benchmark::State& state) {
    Scene scene;
    ServiceRTree::CTree* tree = scene.Zone()->m_tree;
    const Coord3f& c = scene.item.m_center;
    const float r = scene.item.m_sphereRadius;
    for (auto _ : state) {
        ServiceRTree::RBox box;
        tree->Quantize({c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}, &box);
        tree->Results().SetCount(0);
        tree->Query(box);
        benchmark::DoNotOptimize(tree->Results().Count());
    }
    if (tree->Results().Count() != REACHING)
        state.SkipWithError("the query did not find the 8 lights");
}
BENCHMARK(BM_TreeQueryShare);

// Anchor: every light's sphere against the item's box.
void BM_BruteForceAnchor(benchmark::State& state) {
    Scene scene;
    const Coord3f lo = scene.item.m_center - scene.item.m_boxExtent;
    const Coord3f hi = scene.item.m_center + scene.item.m_boxExtent;
    u32 mask = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.positions);  // the lights may have moved
        mask = 0;
        for (u32 i = 0; i < LIGHTS; ++i) {
            const Coord3f& p = scene.positions[i];
            float dx = p.x < lo.x ? lo.x - p.x : p.x > hi.x ? p.x - hi.x : 0.0f;
            float dy = p.y < lo.y ? lo.y - p.y : p.y > hi.y ? p.y - hi.y : 0.0f;
            float dz = p.z < lo.z ? lo.z - p.z : p.z > hi.z ? p.z - hi.z : 0.0f;
            if (dx * dx + dy * dy + dz * dz <= RANGE * RANGE)
                mask |= 1u << (i % 32);
        }
        benchmark::DoNotOptimize(mask);
    }
    CheckMask(state, mask);
}
BENCHMARK(BM_BruteForceAnchor);

}  // namespace
