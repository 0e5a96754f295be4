#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Gfx/PointCloud/LightScene.h"
#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Services/Math/Math.h"
#include "Services/Math/Matrix.h"
#include "Services/Random/Random.h"

namespace {

constexpr Coord3f UP = {0, 0, 1};
constexpr Coord3f DOWN = {0, 0, -1};
constexpr Coord3f WHITE = {1, 1, 1};

// A grid of (cells + 1)^2 vertices spanning [-half, half]^2 at z = 0, its triangles
// counter-clockwise seen from +z.
struct Grid {
    std::vector<Coord3f> positions;
    std::vector<u16> indices;
};

Grid MakeGrid(unsigned cells, float half) {
    Grid grid;
    const unsigned row = cells + 1;
    for (unsigned y = 0; y <= cells; ++y)
        for (unsigned x = 0; x <= cells; ++x)
            grid.positions.push_back({-half + 2 * half * x / cells, -half + 2 * half * y / cells, 0});
    for (unsigned y = 0; y < cells; ++y) {
        for (unsigned x = 0; x < cells; ++x) {
            const u16 a = u16(y * row + x), b = u16(a + 1), c = u16(a + row + 1), d = u16(a + row);
            for (u16 i : {a, b, c, a, c, d})
                grid.indices.push_back(i);
        }
    }
    return grid;
}

Matrix4x3f Translation(float x, float y, float z) {
    Matrix4x3f m;
    MathTranslation4x3(&m, {x, y, z});
    return m;
}

// A scene with the grid as mesh 0, placed by each transform.
ILightScene* SceneWith(const Grid& grid, std::initializer_list<Matrix4x3f> placements) {
    ILightScene* scene = LightSceneCreate();
    scene->AddMeshData(u32(grid.positions.size()), grid.positions.data(), u32(grid.indices.size()),
                       grid.indices.data());
    for (const Matrix4x3f& m : placements)
        scene->AddMeshInstance(0, m);
    return scene;
}

Coord3f Radiance(const ILightScene* scene, const Coord3f& p, const Coord3f& n) {
    Coord3f out;
    scene->GetRadiance(&out, p, n, 0);
    return out;
}

// Lights seen by an upward receiver at the origin with no geometry.
TEST(LightScene, LightsAddTheirUnclampedTerms) {
    struct Case {
        const char* name;
        void (*add)(ILightScene*);
        float expected;
    } cases[] = {
        {"point at 2 above",
         [](ILightScene* s) {
             s->AddPointLight({0, 0, 2}, WHITE);
         },
         0.5f},
        {"point at 4 beside, 45 degrees",
         [](ILightScene* s) {
             s->AddPointLight({sqrtf(8), 0, sqrtf(8)}, WHITE);
         },
         sqrtf(0.5f) / 4},
        {"point below subtracts",
         [](ILightScene* s) {
             s->AddPointLight({0, 0, -2}, WHITE);
         },
         -0.5f},
        {"hemisphere facing it",
         [](ILightScene* s) {
             s->AddHemiLight({0, 0, 7}, DOWN, WHITE);
         },
         1.0f},
        {"hemisphere facing away",
         [](ILightScene* s) {
             s->AddHemiLight({0, 0, 7}, UP, WHITE);
         },
         0.0f},
        {"hemisphere edge-on",
         [](ILightScene* s) {
             s->AddHemiLight({0, 0, 7}, {1, 0, 0}, WHITE);
         },
         0.0f},
        {"two lights add",
         [](ILightScene* s) {
             s->AddPointLight({0, 0, 2}, WHITE);
             s->AddHemiLight({0, 0, 1}, {0, sqrtf(0.5f), -sqrtf(0.5f)}, {2, 2, 2});
         },
         0.5f + 2 * sqrtf(0.5f)},
        {"IR light in an empty scene",
         [](ILightScene* s) {
             s->AddPointLightIR({0, 0, 2}, WHITE, 50);
         },
         0.0f},
    };
    for (const Case& c : cases) {
        ILightScene* scene = LightSceneCreate();
        c.add(scene);
        const Coord3f out = Radiance(scene, {0, 0, 0}, UP);
        EXPECT_NEAR(out.x, c.expected, 1e-6f) << c.name;
        EXPECT_EQ(out.x, out.z) << c.name;
        scene->Release();
    }
}

// The terms are rounded in the order they are written: l = v / d, then colour times
// n . l, divided by d (point light) or times -e (hemisphere light). A light at (1, 0, 2)
// of colour 5 gives exactly 5 (2 / sqrt 5) / sqrt 5 = 2 and 5 (2 / sqrt 5)^2 = 4 so.
TEST(LightScene, LightTermsAreRoundedInTheirWrittenOrder) {
    struct Case {
        const char* name;
        bool hemi;
        float expected;
    } cases[] = {{"point", false, 2.0f}, {"hemisphere", true, 4.0f}};
    for (const Case& c : cases) {
        ILightScene* scene = LightSceneCreate();
        if (c.hemi)
            scene->AddHemiLight({1, 0, 2}, DOWN, {5, 5, 5});
        else
            scene->AddPointLight({1, 0, 2}, {5, 5, 5});
        EXPECT_EQ(Radiance(scene, {0, 0, 0}, UP).x, c.expected) << c.name;
        scene->Release();
    }
}

TEST(LightScene, InstancesInTheWayBlockTheLight) {
    const Grid quad = MakeGrid(1, 1);
    struct Case {
        std::vector<Matrix4x3f> placements;
        Coord3f light;
        float expected;
    } cases[] = {
        {{Translation(0, 0, 1)}, {0, 0, 2}, 0.0f},  {{Translation(0, 0, 1), Translation(0, 0, 1.5f)}, {0, 0, 2}, 0.0f},
        {{Translation(5, 0, 1)}, {0, 0, 2}, 0.5f},   // beside the ray
        {{Translation(0, 0, 3)}, {0, 0, 2}, 0.5f},   // beyond the light
        {{Translation(0, 0, -1)}, {0, 0, 2}, 0.5f},  // behind the receiver
    };
    for (const Case& c : cases) {
        ILightScene* scene = LightSceneCreate();
        scene->AddMeshData(u32(quad.positions.size()), quad.positions.data(), u32(quad.indices.size()),
                           quad.indices.data());
        for (const Matrix4x3f& m : c.placements)
            scene->AddMeshInstance(0, m);
        scene->AddPointLight(c.light, WHITE);
        EXPECT_EQ(Radiance(scene, {0, 0, 0}, UP).y, c.expected) << c.placements.size() << " " << c.placements[0][11];
        scene->Release();
    }
}

// The quad turned over (180 degrees about x) and moved up by 10: the ray meets it at its
// placed height, and its normal +z comes back turned to -z.
TEST(LightScene, TraceHitsPlacedInstancesWithTheirTurnedNormal) {
    Matrix4x3f m;
    MathRotationAxis(&m, MATH_PI, {1, 0, 0});
    m[11] = 10;
    const Grid quad = MakeGrid(1, 1);
    ILightScene* scene = LightSceneCreate();
    Coord3f hit = {7, 7, 7}, normal = {7, 7, 7};
    EXPECT_FALSE(scene->Trace({0, 0, 0}, UP, &hit, &normal, 0));
    scene->AddMeshData(u32(quad.positions.size()), quad.positions.data(), u32(quad.indices.size()),
                       quad.indices.data());
    scene->AddMeshInstance(0, m);
    ASSERT_TRUE(scene->Trace({0.5f, 0.25f, 0}, UP, &hit, &normal, 0));
    EXPECT_NEAR(hit.x, 0.5f, 1e-6f);
    EXPECT_NEAR(hit.y, 0.25f, 1e-6f);
    EXPECT_NEAR(hit.z, 10.0f, 1e-5f);
    EXPECT_NEAR(normal.z, -1.0f, 1e-2f);  // the fast normalisation of the face normal
    EXPECT_NEAR(normal.x, 0.0f, 1e-6f);
    hit = normal = {7, 7, 7};
    EXPECT_FALSE(scene->Trace({3, 0, 0}, UP, &hit, &normal, 0));
    EXPECT_EQ(hit.x, 7.0f);
    Coord3f min, max;
    scene->GetBounds(&min, &max);
    EXPECT_NEAR(min.x, -1.0f, 1e-6f);
    EXPECT_NEAR(max.y, 1.0f, 1e-6f);
    EXPECT_NEAR(min.z, 10.0f, 1e-5f);
    EXPECT_NEAR(max.z, 10.0f, 1e-5f);
    EXPECT_EQ(scene->DebugGetCache(), nullptr);
    scene->Release();
}

// Receivers at the plane's own vertices lie on its triangles: their shadow and occlusion
// rays must not stop at the surface they start on.
TEST(LightScene, PlaneVerticesAreFullyLitAndOpen) {
    const Grid grid = MakeGrid(6, 3);
    ILightScene* scene = SceneWith(grid, {Translation(0, 0, 0)});
    scene->AddPointLight({0.3f, 0.2f, 5}, WHITE);
    for (const Coord3f& p : grid.positions) {
        const Coord3f v = Coord3f{0.3f, 0.2f, 5} - p;
        const float d = sqrtf(MathMagnitudeSq(v));
        EXPECT_NEAR(Radiance(scene, p, UP).x, v.z / d / d, 1e-6f) << p.x << " " << p.y;
        EXPECT_EQ(scene->GetOcclusion(p, UP, 32, 100.0f, 0), 1.0f) << p.x << " " << p.y;
    }
    scene->Release();
}

TEST(LightScene, OcclusionCountsRaysThatMeetGeometryWithinTheDistance) {
    // A plane far wider than the longest ray's reach over the hemisphere.
    const Grid wide = MakeGrid(1, 1e5f);
    ILightScene* scene = SceneWith(wide, {Translation(0, 0, 1)});
    EXPECT_EQ(scene->GetOcclusion({0, 0, 0}, UP, 64, INFINITY, 0), 0.0f);
    EXPECT_EQ(scene->GetOcclusion({0, 0, 0}, UP, 64, 0.5f, 0), 1.0f);
    EXPECT_EQ(scene->GetOcclusion({0, 0, 0}, DOWN, 64, INFINITY, 0), 1.0f);
    scene->Release();
    // Half the sky covered: about half the rays, the same ones after the same seed.
    Grid half = MakeGrid(1, 1e5f);
    for (Coord3f& p : half.positions)
        p.x = p.x < 0 ? 0 : p.x;
    scene = SceneWith(half, {Translation(0, 0, 1)});
    RandomCrtSeed(11);
    const float a = scene->GetOcclusion({0, 0, 0}, UP, 4000, INFINITY, 0);
    RandomCrtSeed(11);
    EXPECT_EQ(scene->GetOcclusion({0, 0, 0}, UP, 4000, INFINITY, 0), a);
    EXPECT_NEAR(a, 0.5f, 0.03f);
    scene->Release();
}

// A point light at height 0.5 lights the underside of a wide ceiling at height 1 (facing
// down); a receiver at the origin gets the bounce E = 2 pi integral of L(theta) cos sin
// dtheta with L = 0.5 / (tan^2 + 0.25) the ceiling's radiance where the ray meets it.
float CeilingBounce() {
    const unsigned steps = 20000;
    double sum = 0;
    for (unsigned i = 0; i < steps; ++i) {
        const double theta = (i + 0.5) * (MATH_PI / 2) / steps, t = tan(theta);
        sum += 0.5 / (t * t + 0.25) * cos(theta) * sin(theta);
    }
    return float(2 * MATH_PI * sum * (MATH_PI / 2) / steps);
}

ILightScene* CeilingScene() {
    Matrix4x3f m;
    MathRotationAxis(&m, MATH_PI, {1, 0, 0});
    m[11] = 1;
    ILightScene* scene = SceneWith(MakeGrid(1, 1e5f), {m});
    scene->AddPointLight({0, 0, 0.5f}, WHITE);
    return scene;
}

TEST(LightScene, IrradianceIsTheCosineWeightedBounce) {
    ILightScene* scene = CeilingScene();
    Coord3f out = {7, 7, 7};
    scene->GetIrradiance(&out, {0, 0, 0}, UP, 0, 0);
    EXPECT_EQ(out.x, 0.0f);
    RandomCrtSeed(5);
    scene->GetIrradiance(&out, {0, 0, 0}, UP, 20000, 0);
    EXPECT_NEAR(out.x, CeilingBounce(), 0.02f * CeilingBounce());
    Coord3f again;
    RandomCrtSeed(5);
    scene->GetIrradiance(&again, {0, 0, 0}, UP, 20000, 0);
    EXPECT_EQ(again.x, out.x);
    scene->GetIrradiance(&out, {0, 0, 0}, DOWN, 64, 0);  // facing away from the ceiling
    EXPECT_EQ(out.y, 0.0f);
    scene->Release();
}

struct Receivers {
    std::vector<Coord3f> positions, normals;
};

// n x n receivers 0.1 apart on the floor, facing up.
Receivers Floor(unsigned n) {
    Receivers r;
    for (unsigned y = 0; y < n; ++y) {
        for (unsigned x = 0; x < n; ++x) {
            r.positions.push_back({0.1f * x - 1, 0.1f * y - 1, 0});
            r.normals.push_back(UP);
        }
    }
    return r;
}

// The results' components in order.
std::vector<float> Irradiance(ILightScene* scene, const Receivers& r, float spacing, u32 packets) {
    RandomCrtSeed(3);
    TFArray<Coord3f> results;
    NPointCloud::LightSceneComputeIrradianceIn(scene, u32(r.positions.size()), r.positions.data(), r.normals.data(), 16,
                                               spacing, &results, packets);
    const float* components = &results.Ptr()->x;
    return std::vector<float>(components, components + 3 * results.Count());
}

TEST(LightScene, ComputeIrradianceIsTheSameOnAnyNumberOfPackets) {
    ILightScene* scene = CeilingScene();
    const Receivers r = Floor(12);
    for (float spacing : {0.0f, 0.25f}) {
        testing::internal::CaptureStdout();
        const std::vector<float> one = Irradiance(scene, r, spacing, 1);
        EXPECT_EQ(Irradiance(scene, r, spacing, 2), one) << spacing;
        EXPECT_EQ(Irradiance(scene, r, spacing, 8), one) << spacing;
        testing::internal::GetCapturedStdout();
        for (float v : one)
            ASSERT_GT(v, 0.0f) << spacing;
    }
    scene->Release();
}

// Receivers are taken in order; each not within the spacing of one taken before is
// computed, the rest interpolated.
TEST(LightScene, CachedIrradianceComputesOneReceiverPerNeighbourhood) {
    ILightScene* scene = CeilingScene();
    const Receivers r = Floor(20);
    std::vector<Coord3f> taken;
    for (const Coord3f& p : r.positions) {
        bool covered = false;
        for (const Coord3f& q : taken)
            covered = covered || MathMagnitudeSq(p - q) <= 0.25f * 0.25f;
        if (!covered)
            taken.push_back(p);
    }
    testing::internal::CaptureStdout();
    const std::vector<float> values = Irradiance(scene, r, 0.25f, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(taken.size()) + " samples computed, " +
                                                          std::to_string(400 - taken.size()) +
                                                          " samples interpolated\n");
    EXPECT_LT(taken.size(), 60u);
    for (float v : values)
        EXPECT_GT(v, 0.0f);
    scene->Release();
}

}  // namespace
