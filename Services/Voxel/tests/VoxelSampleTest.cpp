#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Services/Voxel/VoxelInternal.h"

namespace {

TEST(VoxelSampleTest, InterpolatesAndClampsToTheGrid) {
    const VoxelDims dims = {2, 2, 2};
    std::vector<u8> g = {0, 255, 10, 20, 30, 40, 50, 60};
    struct Case {
        Coord3f p;
        u32 value;
    } cases[] = {
        {{0.5f, 0, 0}, 127},       // between 0 and 255
        {{1, 1, 0}, 20},           // an integer point reads its voxel
        {{1, 1, 1}, 60},           // the last voxel reads no neighbour outside
        {{-3, 0, 0}, 0},           // beyond the grid: the nearest border value
        {{9, 0, 0}, 255},
        {{0.5f, 0.5f, 0.5f}, 58},  // the mean of all eight: 58.75
        {{NAN, 0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VoxelSample(dims, g.data(), c.p), c.value) << c.p.x << ", " << c.p.y << ", " << c.p.z;
}

TEST(VoxelSampleTest, DistortWithAmountZeroCopiesAndRadialDirectionsAreUnit) {
    const VoxelDims dims = {4, 4, 4};
    std::vector<u8> g(64), out(64, 1);
    for (unsigned i = 0; i < 64; ++i)
        g[i] = u8(i * 7);
    VoxelDistort(dims, g.data(), out.data(), VoxelRadialDirection, 0.0f);
    EXPECT_EQ(out, g);
    const u32 centre[3] = {2, 2, 2}, corner[3] = {0, 2, 2};
    const Coord3f zero = VoxelRadialDirection(dims, centre), left = VoxelRadialDirection(dims, corner);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(left.x, -1.0f);
    EXPECT_EQ(left.y, 0.0f);
    // A positive amount samples further out: the centre voxel keeps its value.
    VoxelDistort(dims, g.data(), out.data(), VoxelRadialDirection, 1.0f);
    EXPECT_EQ(out[VoxelIndex(dims, 2, 2, 2)], g[VoxelIndex(dims, 2, 2, 2)]);
    EXPECT_EQ(out[VoxelIndex(dims, 1, 2, 2)], g[VoxelIndex(dims, 0, 2, 2)]);
}

TEST(VoxelIntersectTest, FractionBeforeTheFirstSolidVoxel) {
    const VoxelDims dims = {12, 2, 2};
    std::vector<u8> g(48);
    g[VoxelIndex(dims, 5, 0, 0)] = 128;
    EXPECT_FLOAT_EQ(VoxelIntersect(dims, g.data(), {0.5f, 0.5f, 0.5f}, {10.5f, 0.5f, 0.5f}), 0.4f);
    EXPECT_EQ(VoxelIntersect(dims, g.data(), {5.5f, 0.5f, 0.5f}, {10.5f, 0.5f, 0.5f}), 0.0f);
    EXPECT_EQ(VoxelIntersect(dims, g.data(), {0.5f, 1.5f, 0.5f}, {10.5f, 1.5f, 0.5f}), -1.0f);
    EXPECT_EQ(VoxelIntersect(dims, g.data(), {1, 0, 0}, {1, 0, 0}), -1.0f);
    // A segment far longer than the grid visits only the steps near it.
    EXPECT_NEAR(VoxelIntersect(dims, g.data(), {-1e6f, 0.5f, 0.5f}, {1e6f, 0.5f, 0.5f}), (1e6 + 4.5) / 2e6, 1e-6);
    EXPECT_EQ(VoxelIntersect(dims, g.data(), {-1e6f, 0.5f, 5.5f}, {1e6f, 0.5f, 5.5f}), -1.0f);
    std::vector<u8> empty(48);
    EXPECT_EQ(VoxelIntersect(dims, empty.data(), {0.5f, 0.5f, 0.5f}, {10.5f, 0.5f, 0.5f}), -1.0f);
    // The unit step is (end - start) / length, 0.8 and 0.6 here: step 10 lands exactly on
    // (1, 6, 9), so the voxel is met there and 9 of the 25 units lie before it. A step
    // scaled by 1 / length falls short by one unit in the last place and meets it a step
    // later (0.4).
    const VoxelDims tall = {2, 20, 20};
    std::vector<u8> one(800);
    one[VoxelIndex(tall, 1, 6, 9)] = 255;
    EXPECT_FLOAT_EQ(VoxelIntersect(tall, one.data(), {1, -2, 3}, {1, 18, 18}), 9.0f / 25.0f);
}

std::vector<u32> Marked(const std::vector<u8>& g) {
    std::vector<u32> cells;
    for (u32 i = 0; i < g.size(); ++i)
        if (g[i])
            cells.push_back(i);
    return cells;
}

TEST(VoxelRasterizeTest, TrianglesMarkTheCellsTheyCover) {
    const VoxelDims dims = {8, 8, 8};
    std::vector<u8> g(512);
    // Smaller than a voxel: exactly the cell of its centroid.
    VoxelRasterizeTriangle(dims, g.data(), {2.1f, 3.1f, 4.1f}, {2.5f, 3.2f, 4.1f}, {2.2f, 3.6f, 4.3f}, 9);
    EXPECT_EQ(Marked(g), (std::vector<u32>{u32(VoxelIndex(dims, 2, 3, 4))}));
    EXPECT_EQ(g[VoxelIndex(dims, 2, 3, 4)], 9);
    // A long thin triangle along x: every cell of its row, nothing else.
    g.assign(512, 0);
    VoxelRasterizeTriangle(dims, g.data(), {0.2f, 1.5f, 1.5f}, {7.8f, 1.5f, 1.5f}, {7.8f, 1.6f, 1.5f}, 1);
    std::vector<u32> row;
    for (u32 i = 0; i < 8; ++i)
        row.push_back(u32(VoxelIndex(dims, i, 1, 1)));
    EXPECT_EQ(Marked(g), row);
    // A huge plane at z = 2.5 fills its layer; one at infinity or NaN writes nothing.
    g.assign(512, 0);
    VoxelRasterizeTriangle(dims, g.data(), {-1e6f, -1e6f, 2.5f}, {1e6f, -1e6f, 2.5f}, {0, 1e6f, 2.5f}, 1);
    std::vector<u32> layer;
    for (u32 j = 0; j < 8; ++j)
        for (u32 i = 0; i < 8; ++i)
            layer.push_back(u32(VoxelIndex(dims, i, j, 2)));
    EXPECT_EQ(Marked(g), layer);
    g.assign(512, 0);
    VoxelRasterizeTriangle(dims, g.data(), {NAN, 1, 1}, {2, 2, 2}, {3, 1, 1}, 1);
    VoxelRasterizeTriangle(dims, g.data(), {INFINITY, 1, 1}, {2, 2, 2}, {3, 1, 1}, 1);
    EXPECT_TRUE(Marked(g).empty());
}

TEST(VoxelRasterizeTest, MeshIsTransformedAndRefusedWholeWhenNotFinite) {
    const VoxelDims dims = {8, 8, 8};
    std::vector<u8> g(512);
    const Coord3f positions[3] = {{0, 0, 0}, {0.3f, 0, 0}, {0, 0.3f, 0}};
    const u16 indices[4] = {0, 1, 2, 0};  // the trailing index makes no triangle
    const Matrix4x3f shift = {{1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7}};
    EXPECT_TRUE(VoxelRasterizeMesh(dims, g.data(), positions, 3, indices, 4, shift, 200));
    EXPECT_EQ(Marked(g), (std::vector<u32>{u32(VoxelIndex(dims, 5, 6, 7))}));
    g.assign(512, 0);
    const Matrix4x3f huge = {{3e38f, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7}};  // 10 · 3e38 overflows to infinity
    const Coord3f far[3] = {{0, 0, 0}, {10, 0, 0}, {0, 0.3f, 0}};
    EXPECT_FALSE(VoxelRasterizeMesh(dims, g.data(), far, 3, indices, 3, huge, 1));
    const u16 past[3] = {0, 1, 3};
    EXPECT_FALSE(VoxelRasterizeMesh(dims, g.data(), positions, 3, past, 3, shift, 1));
    EXPECT_TRUE(Marked(g).empty());
}

}  // namespace
