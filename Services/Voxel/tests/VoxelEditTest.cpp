/*
 * Runs the voxel editing and filter calls on small grids and compares single cells or whole byte
 * arrays with values known in advance. Each call takes dimensions and a raw byte pointer, which a
 * Grid supplies from the vector it owns, so nothing here is freed by hand. The blur is also
 * compared with a slow reference that follows its definition. Some targets start with a filler
 * value, so that a cell the call must leave alone can be told from one it wrote.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Voxel/VoxelInternal.h"

namespace {

// A grid the test owns.
struct Grid {
    explicit Grid(VoxelDims d, u8 fill = 0) : dims(d), bytes(VoxelCount(d), fill) {}
    // There is no range check, so i, j and k must lie inside dims. The index runs fastest along x,
    // then y, then z.
    u8& at(u32 i, u32 j, u32 k) { return bytes[VoxelIndex(dims, i, j, k)]; }
    u8* data() { return bytes.data(); }

    VoxelDims dims;
    std::vector<u8> bytes;
};

// Both stamps are centred on (5, 5, 5) with radii of 2, so one cell along x is an offset of 0.5,
// squared 0.25. The ball's weight is 1 - (d²)² and falls to 0 at the surface. The box's weight is
// 1 - (1 - m)² and rises from 0 at the centre, where m is the largest squared offset of the three
// axes: (7, 6, 5) gives m = 1, not 1.25.
TEST(VoxelStampTest, BallAndBoxWeightsFollowTheirDistance) {
    struct Case {
        bool box;
        float strength;
        u32 i, j, k;
        u8 before, after;
    } cases[] = {
        {false, 1.0f, 5, 5, 5, 0, 255},    // centre, d = 0
        {false, 1.0f, 6, 5, 5, 0, 239},    // d² = 0.25: floor(255 · (1 - 0.0625))
        {false, 1.0f, 7, 5, 5, 0, 0},      // on the surface, d = 1
        {false, 1.0f, 5, 5, 5, 100, 255},  // clamped at 255
        {false, -1.0f, 5, 5, 5, 100, 0},   // a negative strength carves, clamped at 0
        {true, 1.0f, 5, 5, 5, 0, 0},       // box centre, m = 0
        {true, 1.0f, 7, 5, 5, 0, 255},     // box surface, m = 1
        {true, 0.5f, 7, 6, 5, 0, 127},     // still on the surface: 255 · 0.5
        {true, 1.0f, 6, 5, 5, 0, 111},     // m = 0.25: 255 - 255 · 0.5625
    };
    for (const Case& c : cases) {
        Grid g({11, 11, 11});
        g.at(c.i, c.j, c.k) = c.before;
        if (c.box)
            VoxelAddBox(g.dims, g.data(), {5, 5, 5}, {2, 2, 2}, c.strength);
        else
            VoxelAddBall(g.dims, g.data(), {5, 5, 5}, {2, 2, 2}, c.strength);
        EXPECT_EQ(g.at(c.i, c.j, c.k), c.after) << (c.box ? "box " : "ball ") << c.i << "," << c.j << "," << c.k;
    }
}

TEST(VoxelStampTest, NeverTouchesTheLastLayerOrOutsideItsRegion) {
    Grid g({8, 8, 8});
    VoxelAddBall(g.dims, g.data(), {7, 7, 7}, {2, 2, 2}, 1.0f);
    EXPECT_EQ(g.at(7, 7, 7), 0);
    // Each offset is 1 / 2, so d² = 0.75 and the ball adds 255 · (1 - 0.5625), about 111.
    EXPECT_GT(g.at(6, 6, 6), 0);
    // Negative radii give an empty region; a region past the grid clips to nothing.
    Grid h({8, 8, 8});
    VoxelAddBall(h.dims, h.data(), {4, 4, 4}, {-2, 2, 2}, 1.0f);
    VoxelAddBox(h.dims, h.data(), {-50, 4, 4}, {2, 2, 2}, 1.0f);
    EXPECT_EQ(h.bytes, std::vector<u8>(512, 0));
}

TEST(VoxelBoxTest, IncrementSetAndTestClipToTheGrid) {
    Grid g({4, 3, 2}, 255);
    // lo is inside the box and hi is outside it. Clipped to the 4·3·2 grid this leaves x 0..1, y
    // 1..2 and z 0, four cells. The three cells still at 255 below lie just past it on x, y and z.
    const i32 lo[3] = {-5, 1, 0}, hi[3] = {2, 100, 1};
    VoxelBoxIncrement(g.dims, g.data(), lo, hi, 1);  // 255 + 1 wraps to 0
    EXPECT_EQ(g.at(0, 1, 0), 0);
    EXPECT_EQ(g.at(1, 2, 0), 0);
    EXPECT_EQ(g.at(2, 1, 0), 255);
    EXPECT_EQ(g.at(0, 0, 0), 255);
    EXPECT_EQ(g.at(0, 1, 1), 255);
    EXPECT_TRUE(VoxelBoxTest(g.dims, g.data(), lo, hi, TEST_ALL, 0x100));  // the value's low byte
    VoxelBoxSet(g.dims, g.data(), lo, hi, 0x1FE);
    EXPECT_EQ(g.at(1, 1, 0), 0xFE);
    EXPECT_TRUE(VoxelBoxTest(g.dims, g.data(), lo, hi, TEST_ALL, 0xFE));
    const i32 all[3] = {0, 0, 0}, end[3] = {4, 3, 2};
    // Only 4 of the 24 cells hold 0xFE, so ALL fails where ANY passes.
    EXPECT_FALSE(VoxelBoxTest(g.dims, g.data(), all, end, TEST_ALL, 0xFE));
    EXPECT_TRUE(VoxelBoxTest(g.dims, g.data(), all, end, TEST_ANY, 0xFE));
    EXPECT_FALSE(VoxelBoxTest(g.dims, g.data(), all, end, TEST_ANY, 7));
    // An empty box: ALL true, ANY false.
    EXPECT_TRUE(VoxelBoxTest(g.dims, g.data(), hi, hi, TEST_ALL, 1));
    // The grid does hold 255, so it is the empty box alone that makes ANY false.
    EXPECT_FALSE(VoxelBoxTest(g.dims, g.data(), hi, hi, TEST_ANY, 255));
}

// ADD and SUBTRACT clamp at 255 and 0. MODULATE treats 255 as one: 128 · 128 / 255 is 64.
// ADD_SMOOTH stays below the clamp, 192 where ADD would give 255.
TEST(VoxelMixTest, ModesAndOffsets) {
    struct Case {
        u32 mode;
        u8 d, s, result;
    } cases[] = {
        {MIX_ADD, 200, 100, 255},        {MIX_ADD, 20, 100, 120},       {MIX_ADD_SMOOTH, 128, 128, 192},
        {MIX_MODULATE, 255, 77, 77},     {MIX_MODULATE, 128, 128, 64},  {MIX_REPLACE, 9, 200, 200},
        {MIX_SUBTRACT, 100, 200, 0},     {MIX_SUBTRACT, 200, 100, 100},
    };
    const i32 zero[3] = {0, 0, 0};
    for (const Case& c : cases) {
        Grid s({1, 1, 1}, c.s), d({1, 1, 1}, c.d);
        VoxelMix(s.dims, s.data(), d.dims, d.data(), zero, c.mode);
        EXPECT_EQ(d.bytes[0], c.result) << c.mode << ": " << int(c.d) << ", " << int(c.s);
    }
    // Source column i lands on destination column i - 2: columns 0 and 1 fall outside.
    Grid s({5, 2, 1}), d({4, 3, 1});
    for (u32 i = 0; i < 5; ++i)
        s.at(i, 0, 0) = s.at(i, 1, 0) = u8(10 * (i + 1));
    const i32 left[3] = {-2, 1, 0};
    VoxelMix(s.dims, s.data(), d.dims, d.data(), left, MIX_REPLACE);
    // Row 0 stays empty because the offset moves the source's two rows to rows 1 and 2. Column 3
    // stays 0 because source column 4 lands on column 2.
    const std::vector<u8> expected = {0, 0, 0, 0, 30, 40, 50, 0, 30, 40, 50, 0};
    EXPECT_EQ(d.bytes, expected);
}

// The blur by its definition: the mean of the (2r + 1)³ voxels around each voxel with
// wrapped indices, truncated after each axis.
std::vector<u8> BlurOracle(const Grid& g, u32 r) {
    std::vector<u8> a = g.bytes, b(a.size());
    const u32 n[3] = {g.dims.x, g.dims.y, g.dims.z};
    for (unsigned axis = 0; axis < 3; ++axis) {
        for (u32 k = 0; k < n[2]; ++k)
            for (u32 j = 0; j < n[1]; ++j)
                for (u32 i = 0; i < n[0]; ++i) {
                    u64 sum = 0;
                    for (i64 t = -i64(r); t <= i64(r); ++t) {
                        i64 p[3] = {i, j, k};
                        // The remainder of a negative number is negative in C++, hence the second
                        // one: with n = 4, -6 gives -2, then 2. This holds for a radius of more
                        // than one turn.
                        p[axis] = ((p[axis] + t) % n[axis] + n[axis]) % n[axis];
                        sum += a[VoxelIndex(g.dims, u32(p[0]), u32(p[1]), u32(p[2]))];
                    }
                    b[VoxelIndex(g.dims, i, j, k)] = u8(sum / (2 * r + 1));
                }
        // The next axis reads the truncated result of this one, and after the last swap the answer
        // is in a.
        a.swap(b);
    }
    return a;
}

TEST(VoxelFilterTest, BlurWrapsAroundEveryAxis) {
    Grid line({7, 1, 1});
    line.at(0, 0, 0) = 255;
    std::vector<u8> out(7);
    // 255 / 3 = 85 reaches column 6 by wrapping. On the one-voxel axes the window meets the same
    // voxel three times, which keeps the value.
    VoxelBlur(line.dims, line.data(), out.data(), 1);
    EXPECT_EQ(out, (std::vector<u8>{85, 85, 0, 0, 0, 0, 85}));

    Grid g({9, 5, 4});
    // A fixed seed gives the same grid on each run.
    u32 seed = 12345;
    for (u8& v : g.bytes)
        v = u8((seed = seed * 1103515245u + 12345u) >> 16);
    for (u32 r : {0u, 1u, 2u, 6u}) {  // 6: wider than the 5 and 4 voxel axes
        std::vector<u8> blurred(g.bytes.size());
        VoxelBlur(g.dims, g.data(), blurred.data(), r);
        EXPECT_EQ(blurred, BlurOracle(g, r)) << "radius " << r;
    }
}

TEST(VoxelFilterTest, SmoothAndDilateWriteTheInteriorOnly) {
    Grid a({5, 5, 5}, 100), b({5, 5, 5});
    VoxelSmooth(a.dims, a.data(), b.data());
    EXPECT_EQ(b.at(2, 2, 2), 100);
    EXPECT_EQ(b.at(1, 1, 1), 100);
    EXPECT_EQ(b.at(0, 2, 2), 0);
    VoxelSmooth(b.dims, b.data(), a.data());  // the second pass lands on the old borders
    EXPECT_EQ(a.at(0, 2, 2), 100);
    EXPECT_EQ(a.at(1, 2, 2), 87);  // (200 + 500) / 8
    // The centre counts twice and the six face neighbours once. Two neighbours are on the empty
    // border here: (200 + 400) / 8 = 75.
    EXPECT_EQ(a.at(1, 1, 2), 75);
    EXPECT_EQ(a.at(2, 2, 2), 100);

    Grid c({3, 3, 3}, 40), d({3, 3, 3}, 7);
    VoxelDilate(c.dims, c.data(), d.data());
    EXPECT_EQ(d.at(1, 1, 1), 255);  // 7 · 40, clamped
    c.bytes.assign(27, 0);
    c.at(1, 1, 1) = 10;
    c.at(0, 1, 1) = 20;
    VoxelDilate(c.dims, c.data(), d.data());
    // The centre and its face neighbours are added up, 10 + 20, not reduced to their maximum.
    EXPECT_EQ(d.at(1, 1, 1), 30);
    EXPECT_EQ(d.at(0, 1, 1), 7);
}

TEST(VoxelFilterTest, DownsampleRoundsHalfUpAndIgnoresAnOddLayer) {
    Grid g({5, 4, 4});
    g.at(0, 0, 0) = 3;
    g.at(1, 1, 1) = 1;  // the first block sums to 4: (4 + 4) / 8 = 1
    g.at(2, 0, 0) = 3;  // the second sums to 3: 0
    g.at(4, 0, 0) = 255;  // the odd fifth column is ignored
    // Filled with 99 so that a cell left unwritten would show.
    Grid half({2, 2, 2}, 99);
    VoxelDownsample(g.dims, g.data(), half.dims, half.data());
    EXPECT_EQ(half.bytes, (std::vector<u8>{1, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
