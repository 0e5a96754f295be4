#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Gfx/PointCloud/PointCloud.h"

namespace {

constexpr Coord3f SAMPLE_NORMAL = {0, 0, 1};

// A cache of spacing 1 over a box 64 wide (an octree a few levels deep).
IIrradianceCache* Cache() { return IrradianceCacheCreate(1.0f, 0.1f, {-32, -32, -32}, {32, 32, 32}); }

TEST(IrradianceCache, CoversWithinSpacingAndTheNormalThreshold) {
    IIrradianceCache* cache = Cache();
    EXPECT_FALSE(cache->IsCovered({0, 0, 0}, SAMPLE_NORMAL));
    cache->Insert({0, 0, 0}, SAMPLE_NORMAL, {1, 1, 1});
    const float tilt = acosf(1.0f - 0.12f);  // 1 - cos just past the threshold
    struct Case {
        Coord3f position, normal;
        bool covered;
    } cases[] = {
        {{1, 0, 0}, SAMPLE_NORMAL, true},  // exactly at the spacing
        {{0, 0, -1}, SAMPLE_NORMAL, true},
        {{1.01f, 0, 0}, SAMPLE_NORMAL, false},
        {{0.6f, 0.6f, 0.6f}, SAMPLE_NORMAL, false},
        {{0, 0, 0}, {sinf(tilt), 0, cosf(tilt)}, false},
        {{0, 0, 0}, {sinf(tilt * 0.5f), 0, cosf(tilt * 0.5f)}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cache->IsCovered(c.position, c.normal), c.covered) << c.position.x << " " << c.normal.x;
    cache->Release();
}

// Records are found whichever cubes of the octree they and the receiver fall in, also
// outside the root's cube: the same answers as a search of every record.
TEST(IrradianceCache, IsCoveredAgreesWithAFullSearch) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coord(-40.0f, 40.0f);
    IIrradianceCache* cache = Cache();
    std::vector<Coord3f> records;
    for (unsigned i = 0; i < 400; ++i) {
        const Coord3f p = {coord(random), coord(random), coord(random) * 0.1f};
        cache->Insert(p, SAMPLE_NORMAL, {0, 0, 0});
        records.push_back(p);
    }
    unsigned covered = 0;
    for (unsigned i = 0; i < 4000; ++i) {
        const Coord3f p = {coord(random), coord(random), coord(random) * 0.1f};
        bool expected = false;
        for (const Coord3f& r : records)
            expected = expected || MathMagnitudeSq(r - p) <= 1.0f;
        ASSERT_EQ(cache->IsCovered(p, SAMPLE_NORMAL), expected) << p.x << " " << p.y << " " << p.z;
        covered += expected;
    }
    EXPECT_GT(covered, 50u);
    cache->Release();
}

TEST(IrradianceCache, InterpolatesWithACosineFalloffOverFourSpacings) {
    IIrradianceCache* cache = Cache();
    cache->Insert({0, 0, 0}, SAMPLE_NORMAL, {3, 2, 1});
    Coord3f value = {0, 0, 0};
    EXPECT_TRUE(cache->Interpolate({0, 0, 0}, SAMPLE_NORMAL, &value));
    EXPECT_EQ(value.x, 3.0f);
    EXPECT_EQ(value.z, 1.0f);
    value = {7, 7, 7};
    EXPECT_FALSE(cache->Interpolate({4, 0, 0}, SAMPLE_NORMAL, &value));  // weight 0 at 4 spacings
    EXPECT_EQ(value.x, 7.0f);
    EXPECT_FALSE(cache->Interpolate({0, 0, 0}, {1, 0, 0}, &value));  // normal too far off
    // A second record 2 spacings from the receiver weighs 0.5 + 0.5 cos(pi / 2) = 0.5.
    cache->Insert({2, 0, 0}, SAMPLE_NORMAL, {0, 0, 0});
    value = {0, 0, 0};
    EXPECT_TRUE(cache->Interpolate({0, 0, 0}, SAMPLE_NORMAL, &value));
    EXPECT_NEAR(value.x, 3.0f / 1.5f, 1e-6f);
    cache->Release();
}

// The weighted values are summed in a fixed order: the nodes depth first with their
// children in index order, each node's records in the order they were inserted. Values
// of 1e8, -1e8 and 1 make the order visible: 1e8 and -1e8 cancel only when they are
// added before the 1, which is otherwise lost against them.
TEST(IrradianceCache, InterpolationSumsNodesDepthFirstAndRecordsInInsertionOrder) {
    const float tilt = 0.01f;
    const Coord3f tilted[2] = {{0, sinf(tilt), cosf(tilt)}, {sinf(tilt), 0, cosf(tilt)}};
    struct Record {
        Coord3f position, normal;
        float value;
    };
    struct Case {
        const char* what;
        Record inserted[3];  // in the order of insertion
    } cases[] = {
        // One node, three records at the receiver (their normals keep them apart).
        {"one node", {{{0, 0, 0}, SAMPLE_NORMAL, 1e8f}, {{0, 0, 0}, tilted[0], -1e8f}, {{0, 0, 0}, tilted[1], 1.0f}}},
        // Children 2, 1 and 0 of the root, inserted in that order, met as 0, 1, 2.
        {"three nodes",
         {{{-0.5f, 0.5f, -0.5f}, SAMPLE_NORMAL, 1.0f},
          {{0.5f, -0.5f, -0.5f}, SAMPLE_NORMAL, -1e8f},
          {{-0.5f, -0.5f, -0.5f}, SAMPLE_NORMAL, 1e8f}}},
    };
    for (const Case& c : cases) {
        IIrradianceCache* cache = Cache();
        for (const Record& r : c.inserted)
            cache->Insert(r.position, r.normal, {r.value, 0, 0});
        // The sum in the order 1e8, -1e8, 1 of the weights 0.5 + 0.5 cos(pi d / 4).
        const float w = 0.5f + 0.5f * cosf(3.1415927f * (sqrtf(MathMagnitudeSq(c.inserted[0].position)) / 4.0f));
        const float expected = ((1e8f * w + -1e8f * w) + 1.0f * w) * (1.0f / (w + w + w));
        Coord3f value = {0, 0, 0};
        EXPECT_TRUE(cache->Interpolate({0, 0, 0}, SAMPLE_NORMAL, &value)) << c.what;
        EXPECT_EQ(value.x, expected) << c.what;
        cache->Release();
    }
}

TEST(IrradianceCache, SameKeyKeepsOneRecordWithTheLastValueAsAClampedColour) {
    IIrradianceCache* cache = Cache();
    cache->Insert({1, 2, 3}, SAMPLE_NORMAL, {0, 0, 0});
    cache->Insert({1, 2, 3}, SAMPLE_NORMAL, {2, 0.5f, -1});
    cache->Insert({1, 2, 3}, {0, 0, -1}, {0, 0, 0});  // another normal: another record
    IPointCloud* cloud = cache->CreatePointCloud();
    ASSERT_EQ(cloud->GetPointCount(), 2u);
    bool found = false;
    for (u32 i = 0; i < 2; ++i) {
        Coord3f p, n;
        float radius;
        u32 color;
        cloud->GetPoint(i, &p, &n, &radius, &color);
        EXPECT_EQ(radius, 8.0f);
        if (n.z == 1.0f) {
            EXPECT_EQ(color, 0xFFFF7F00u);  // A 255, R 255, G 127, B 0
            found = true;
        }
    }
    EXPECT_TRUE(found);
    cloud->Release();
    cache->Release();
}

}  // namespace
