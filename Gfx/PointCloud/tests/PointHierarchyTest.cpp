#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Gfx/PointCloud/Sh9.h"

namespace {

using NPointCloud::CRasterCube;
using NPointCloud::RasterSplat;

Coord3f RandomUnit(std::mt19937& random) {
    std::normal_distribution<float> gauss;
    Coord3f v = {gauss(random), gauss(random), gauss(random)};
    v.Normalize();
    return v;
}

// The response of one projected direction is zonal: w (0.46875 c^2 + 0.5 c + 0.09375)
// with c = n . d, worked out by hand from the coefficients along z. Any other axis order
// or sign breaks the symmetry.
TEST(Sh9, ProjectedDirectionResponseDependsOnlyOnTheAngle) {
    std::mt19937 random(9);
    for (unsigned i = 0; i < 200; ++i) {
        const Coord3f n = RandomUnit(random), d = RandomUnit(random);
        const float c = n.x * d.x + n.y * d.y + n.z * d.z;
        Sh9 sh;
        Sh9Project(&sh, n, 2.0f);
        EXPECT_NEAR(Sh9EvalIrradiance(sh, d), 2.0f * (0.46875f * c * c + 0.5f * c + 0.09375f), 1e-4f) << i;
    }
    Sh9 a, b, sum;
    Sh9Project(&a, {0, 0, 1}, 1.0f);
    Sh9Project(&b, {0, 0, 1}, 3.0f);
    Sh9Add(&sum, a, b);
    EXPECT_NEAR(Sh9EvalIrradiance(sum, {0, 0, 1}), 4.0f * 1.0625f, 1e-5f);
    Sh9Average(&sum, a, b);
    EXPECT_NEAR(Sh9EvalIrradiance(sum, {0, 0, -1}), 2.0f * 0.0625f, 1e-5f);
}

TEST(RasterCube, SplatsLandOnEveryFaceOnTheirSide) {
    struct Expected {
        unsigned face;
        RasterSplat splat;
    };
    struct Case {
        Coord3f v;
        float area;
        std::vector<Expected> splats;
    };
    const Case cases[] = {
        {{0.05f, 0, 0}, 1.0f, {}},  // nearer than 0.1 on its dominant axis
        {{0, -0.09f, 0.05f}, 1.0f, {}},
        {{0.1f, 0, 0}, 1.0f, {{0, {0, 0, 1, 1, 1, 10.0f, 0.1f}}}},
        {{2, 1, 0}, 4.0f, {{0, {0, 0.5f, 1, 1, 1, 2, 2}}, {2, {1, 0, 1, 1, 1, 2, 2}}}},
        // x = y ties: projected by z, landing far past the face borders.
        {{1, 1, 0.2f},
         1.0f,
         {{0, {-1, 5, 1, 1, 1, 5, 0.2f}}, {2, {5, -1, 1, 1, 1, 5, 0.2f}}, {4, {5, 5, 1, 1, 1, 5, 0.2f}}}},
    };
    for (const Case& c : cases) {
        CRasterCube cube;
        cube.AddSplat(c.v, {1, 1, 1}, c.area);
        unsigned total = 0;
        for (unsigned f = 0; f < NPointCloud::RASTER_CUBE_FACES; ++f)
            total += cube.Splats(f).Count();
        EXPECT_EQ(total, c.splats.size()) << c.v.x << " " << c.v.y << " " << c.v.z;
        for (const Expected& e : c.splats) {
            ASSERT_EQ(cube.Splats(e.face).Count(), 1u) << e.face;
            const RasterSplat& s = cube.Splats(e.face)[0];
            EXPECT_FLOAT_EQ(s.u, e.splat.u) << e.face;
            EXPECT_FLOAT_EQ(s.v, e.splat.v) << e.face;
            EXPECT_FLOAT_EQ(s.size, e.splat.size) << e.face;
            EXPECT_FLOAT_EQ(s.depth, e.splat.depth) << e.face;
        }
    }
}

unsigned Covered(const CRasterCube& cube, unsigned face, const Coord3f& color) {
    unsigned count = 0;
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x)
            count += !(cube.Texel(face, y, x) != color);
    return count;
}

// Splats drawn last to first, each under the ones before, end as Rasterize draws them
// first to last, one by one or eight disks at a time; the cube says when it is full.
// Small disks mostly cover no texel, and a few lie nearer than a splat may.
TEST(RasterCube, DrawingUnderInReverseEndsAsRasterize) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const Coord3f p = {0.3f, -1.7f, 2.1f};
    const struct {
        unsigned count;
        float area;  // the largest
        bool full;
    } cases[] = {{1, 0.45f, false}, {40, 0.45f, false}, {3000, 0.45f, true}, {4003, 0.004f, false}, {20005, 0.06f, true}};
    for (const auto& c : cases) {
        std::vector<float> x, y, z, area;
        std::vector<Coord3f> colors;
        for (unsigned i = 0; i < c.count; ++i) {
            const float scale = i % 97 ? 3.0f : 0.08f;
            x.push_back(p.x + unit(random) * scale);
            y.push_back(p.y + unit(random) * scale);
            z.push_back(p.z + unit(random) * scale);
            area.push_back(c.area * (0.1f + (unit(random) + 1.0f) * 0.45f));
            colors.push_back({unit(random), unit(random), float(i)});
        }
        const auto v = [&](unsigned i) { return Coord3f{x[i] - p.x, y[i] - p.y, z[i] - p.z}; };
        CRasterCube forward, reverse, lanes;
        bool full = false;
        for (unsigned i = 0; i < c.count; ++i)
            forward.AddSplat(v(i), colors[i], area[i]);
        forward.Rasterize();
        for (unsigned i = c.count; i-- && !full;)
            full = reverse.DrawUnder(v(i), colors[i], area[i]);
        const bool lanesFull = lanes.DrawUnderAll({x.data(), y.data(), z.data(), area.data(), colors.data(), c.count}, p);
        for (unsigned f = 0; f < NPointCloud::RASTER_CUBE_FACES; ++f) {
            for (unsigned row = 0; row < 16; ++row) {
                for (unsigned column = 0; column < 16; ++column) {
                    ASSERT_FALSE(reverse.Texel(f, row, column) != forward.Texel(f, row, column)) << c.count << " " << f;
                    ASSERT_FALSE(lanes.Texel(f, row, column) != forward.Texel(f, row, column)) << c.count << " " << f;
                }
            }
        }
        EXPECT_EQ(full, c.full) << c.count;
        EXPECT_EQ(lanesFull, c.full) << c.count;
    }
}

TEST(RasterCube, SplatsAreClippedToTheFace) {
    const Coord3f red = {1, 0, 0};
    CRasterCube cube;
    // u = 0.9, size 1 on face 4: columns round(11.2) = 11 to 16 (19.2 clipped), rows 4
    // to 12. On face 0 it sits at u = -1: columns 0 to round(4) = 4.
    cube.AddSplat({0.9f, 0, 1}, red, 1.0f);
    cube.Rasterize();
    EXPECT_EQ(Covered(cube, 4, red), 5u * 8u);
    EXPECT_FALSE(cube.Texel(4, 4, 11) != red);
    EXPECT_FALSE(cube.Texel(4, 11, 15) != red);
    EXPECT_TRUE(cube.Texel(4, 12, 15) != red);
    EXPECT_TRUE(cube.Texel(4, 4, 10) != red);
    EXPECT_EQ(Covered(cube, 0, red), 4u * 8u);
    EXPECT_FALSE(cube.Texel(0, 4, 3) != red);

    // A splat far larger than the face (and one of infinite size) covers it whole.
    CRasterCube huge;
    huge.AddSplat({0, 0, 1}, red, 1e12f);
    huge.AddSplat({0, 0, -1}, red, INFINITY);
    huge.Rasterize();
    EXPECT_EQ(Covered(huge, 4, red), 256u);
    EXPECT_EQ(Covered(huge, 5, red), 256u);
    EXPECT_EQ(Covered(huge, 0, red), 0u);
}

TEST(RasterCube, IntegrateWeighsTexelsAboveTheTangentPlane) {
    CRasterCube cube;
    cube.AddSplat({0, 0, 1}, {0.5f, 1, 0}, 100.0f);
    cube.Rasterize();
    // Unweighted: one face of six. Weighted about +z: face 4 weighs 1 per texel (256),
    // each side face the half above the plane, 16 rows of (15 + 13 + ... + 1) / 15, so
    // 4 * 1024 / 15 in all; face 5 nothing.
    Coord3f flat = cube.Integrate({0, 0, 1}, false);
    EXPECT_FLOAT_EQ(flat.x, 0.5f / 6.0f);
    EXPECT_FLOAT_EQ(flat.y, 1.0f / 6.0f);
    Coord3f up = cube.Integrate({0, 0, 1}, true);
    EXPECT_NEAR(up.y, 3840.0f / (3840.0f + 4096.0f), 1e-5f);
    EXPECT_NEAR(up.x, 0.5f * 3840.0f / (3840.0f + 4096.0f), 1e-5f);
    Coord3f down = cube.Integrate({0, 0, -1}, true);
    EXPECT_FALSE((down != Coord3f{0, 0, 0}));
    Coord3f none = cube.Integrate({0, 0, 0}, true);
    EXPECT_FALSE((none != Coord3f{0, 0, 0}));
}

IPointCloud* CloudOf(std::initializer_list<std::pair<Coord3f, Coord3f>> disks, float radius, u32 color = 0) {
    IPointCloud* cloud = PointCloudCreate();
    for (const auto& disk : disks)
        cloud->AddPoint(disk.first, disk.second, radius, color);
    return cloud;
}

// One disk before a receiver at the origin facing +z: a facing disk of radius 3 at
// distance 1 covers face 4 whole (5/6 stays open); a disk turned away, or behind the
// tangent plane, adds nothing.
TEST(PointHierarchy, OneDiskOccludesOnlyWhenFacingTheReceiverInFront) {
    struct Case {
        Coord3f position, normal;
        float expected;
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, -1}, 5.0f / 6.0f},
        {{0, 0, 1}, {0, 0, 1}, 1.0f},
        {{0, 0, -1}, {0, 0, 1}, 1.0f},
        {{0, 0, -1}, {0, 0, -1}, 1.0f},
    };
    for (const Case& c : cases) {
        IPointCloud* cloud = CloudOf({{c.position, c.normal}}, 3.0f);
        IPointHierarchy* hierarchy = PointHierarchyCreate(cloud);
        cloud->Release();
        for (float threshold : {0.0f, 4.0f})
            EXPECT_FLOAT_EQ(hierarchy->ComputeOcclusion({0, 0, 0}, {0, 0, 1}, threshold), c.expected)
                << c.position.z << " " << c.normal.z;
        hierarchy->Release();
    }

    IPointCloud* empty = PointCloudCreate();
    IPointHierarchy* none = PointHierarchyCreate(empty);
    empty->Release();
    EXPECT_EQ(none->ComputeOcclusion({0, 0, 0}, {0, 0, 1}, 4.0f), 1.0f);
    Coord3f irradiance = {7, 7, 7};
    EXPECT_EQ(none->ComputeIrradiance(&irradiance, {0, 0, 0}, {0, 0, 1}, 4.0f), &irradiance);
    EXPECT_FALSE((irradiance != Coord3f{0, 0, 0}));
    none->Release();
}

TEST(PointHierarchy, DisksBehindTheTangentPlaneLeaveTheReceiverOpen) {
    std::mt19937 random(4);
    std::uniform_real_distribution<float> spread(-10.0f, 10.0f), below(-10.0f, -0.01f);
    IPointCloud* cloud = PointCloudCreate();
    for (unsigned i = 0; i < 500; ++i)
        cloud->AddPoint({spread(random), spread(random), below(random)}, RandomUnit(random), 1.0f, 0xFFFFFFFF);
    IPointHierarchy* hierarchy = PointHierarchyCreate(cloud);
    cloud->Release();
    for (float threshold : {0.0f, 1.0f, 4.0f, 1000.0f})
        EXPECT_EQ(hierarchy->ComputeOcclusion({0, 0, 0}, {0, 0, 1}, threshold), 1.0f) << threshold;
    hierarchy->Release();
}

// With threshold 0 the root stands for the whole cloud: two clouds with the same root
// (same centre, same normals and areas) answer alike however their disks are spread,
// while a threshold that descends to the disks tells them apart.
TEST(PointHierarchy, ThresholdZeroSplatsTheRootAlone) {
    const Coord3f facing = {0, 0, -1};
    IPointCloud* nearCloud = CloudOf({{{-0.3f, 0, 5}, facing}, {{0.3f, 0, 5}, facing}}, 2.0f);
    IPointCloud* farCloud = CloudOf({{{-3, 0, 5}, facing}, {{3, 0, 5}, facing}}, 2.0f);
    IPointHierarchy* a = PointHierarchyCreate(nearCloud);
    IPointHierarchy* b = PointHierarchyCreate(farCloud);
    const float rootA = a->ComputeOcclusion({0, 0, 0}, {0, 0, 1}, 0.0f);
    EXPECT_LT(rootA, 1.0f);
    EXPECT_EQ(rootA, b->ComputeOcclusion({0, 0, 0}, {0, 0, 1}, 0.0f));
    EXPECT_NE(a->ComputeOcclusion({0, 0, 0}, {0, 0, 1}, 1000.0f), b->ComputeOcclusion({0, 0, 0}, {0, 0, 1}, 1000.0f));
    a->Release();
    b->Release();
    nearCloud->Release();
    farCloud->Release();
}

// A large disk above the receiver fills face 4 with its colour (the bytes / 255); the
// weighted average is then 3840 / (3840 + 4096) of it (see the raster cube's test).
// Disks straight below splat onto face 5 only, whose texels all lie below the tangent
// plane: black.
TEST(PointHierarchy, IrradianceAveragesTheColoursAboveTheHorizon) {
    const u32 color = 0x80336699;
    IPointCloud* above = CloudOf({{{0, 0, 5}, {0, 0, -1}}}, 10.0f, color);
    IPointCloud* below = CloudOf({{{0, 0, -5}, {0, 0, 1}}, {{0, 0, -2}, {0, 0, 1}}, {{0, 0, -0.5f}, {1, 0, 0}}},
                                 10.0f, color);
    IPointHierarchy* lit = PointHierarchyCreate(above);
    IPointHierarchy* dark = PointHierarchyCreate(below);
    Coord3f out;
    lit->ComputeIrradiance(&out, {0, 0, 0}, {0, 0, 1}, 4.0f);
    const float share = 3840.0f / 7936.0f;
    EXPECT_NEAR(out.x, 0x33 / 255.0f * share, 1e-5f);
    EXPECT_NEAR(out.y, 0x66 / 255.0f * share, 1e-5f);
    EXPECT_NEAR(out.z, 0x99 / 255.0f * share, 1e-5f);
    dark->ComputeIrradiance(&out, {0, 0, 0}, {0, 0, 1}, 4.0f);
    EXPECT_FALSE((out != Coord3f{0, 0, 0}));
    lit->Release();
    dark->Release();
    above->Release();
    below->Release();
}

}  // namespace
