#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "Gfx/PointCloud/PointCloudInternal.h"

namespace {

IPointCloud* CloudOf(const std::vector<Coord3f>& positions) {
    IPointCloud* cloud = PointCloudCreate();
    for (const Coord3f& p : positions)
        cloud->AddPoint(p, {0, 0, 1}, 1.0f, 0);
    return cloud;
}

float BruteNearestSq(const std::vector<Coord3f>& positions, const Coord3f& q) {
    float best = INFINITY;
    for (const Coord3f& p : positions)
        best = std::min(best, MathMagnitudeSq(q - p));
    return best;
}

TEST(PointBsp, LargestAxisNeedsAStrictMaximum) {
    struct Case {
        Coord3f extent;
        unsigned axis;
    };
    const Case cases[] = {
        {{3, 1, 1}, 0}, {{1, 3, 1}, 1}, {{1, 1, 3}, 2}, {{0, 5, 0}, 1},
        {{2, 2, 0}, 2},  // x = y, flat in z: z
        {{2, 2, 2}, 2}, {{0, 0, 0}, 2}, {{2, 1, 2}, 2}, {{2, 2, 1}, 2},
    };
    for (const Case& c : cases) {
        Box3f box = {c.extent + Coord3f{1, 1, 1}, {1, 1, 1}};
        EXPECT_EQ(MathLargestAxis(box), c.axis) << c.extent.x << " " << c.extent.y << " " << c.extent.z;
        EXPECT_EQ(MathDominantAxis(c.extent * -1.0f), c.axis);
    }
}

TEST(PointBsp, MedianSplitPartsAboutTheMiddleRank) {
    NPointCloud::PointSortItem line[5] = {
        {{0, 4, 0}, 0}, {{0, 1, 0}, 1}, {{0, 3, 0}, 2}, {{0, 0, 0}, 3}, {{0, 2, 0}, 4}};
    EXPECT_EQ(NPointCloud::PointMedianSplit(line, 0, 5, 2), 1u);
    EXPECT_EQ(line[2].point, 4u);
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(line[i].position.y < 2.0f, i < 2) << i;

    // x = y extents over a flat z: split on z, every coordinate equal.
    NPointCloud::PointSortItem flat[4] = {{{0, 0, 0}, 0}, {{1, 1, 0}, 1}, {{1, 0, 0}, 2}, {{0, 1, 0}, 3}};
    EXPECT_EQ(NPointCloud::PointMedianSplit(flat, 0, 4, 2), 2u);
}

TEST(PointBsp, SmallTreesAnswerExactly) {
    IPointCloud* empty = PointCloudCreate();
    IPointBSP* none = PointBspCreate(empty);
    EXPECT_EQ(none->GetNearestPoint({0, 0, 0}), POINT_NONE);
    none->Release();
    empty->Release();

    IPointCloud* one = CloudOf({{1, 2, 3}});
    IPointBSP* tree = PointBspCreate(one);
    for (Coord3f q : {Coord3f{1, 2, 3}, Coord3f{-100, 0, 0}, Coord3f{5, 5, 5}})
        EXPECT_EQ(tree->GetNearestPoint(q), 0u);
    tree->Release();
    one->Release();

    // Of two points the root is the one ordered second; it is examined first and so wins
    // a tie.
    for (bool swapped : {false, true}) {
        std::vector<Coord3f> two = {{0, 0, 0}, {2, 0, 0}};
        if (swapped)
            std::swap(two[0], two[1]);
        IPointCloud* cloud = CloudOf(two);
        IPointBSP* pair = PointBspCreate(cloud);
        EXPECT_EQ(pair->GetNearestPoint({1, 0, 0}), swapped ? 0u : 1u);
        EXPECT_EQ(pair->GetNearestPoint({-0.5f, 0, 0}), swapped ? 1u : 0u);
        EXPECT_EQ(pair->GetNearestPoint({2, 0, 0}), swapped ? 0u : 1u);
        pair->Release();
        cloud->Release();
    }
}

// Of points at equal distance the search returns the one a plain depth-first search
// (root, then right subtree, then left) examines first, whichever side holds the query.
// Every coordinate is distinct on its axis, so the tree is fixed; the expected indices
// come from a model of that plain search.
TEST(PointBsp, TiesGoToThePointExaminedFirst) {
    // Root (0.5, 0, 0.5) splits on x; (0, 0, -2) lies left of it, equally far from
    // (-1, 0, 0) on the left and (1, 0, 0) on the right: the right one is examined first.
    IPointCloud* three = CloudOf({{-1, 0, 0}, {1, 0, 0}, {0.5f, 0, 0.5f}});
    IPointBSP* tree = PointBspCreate(three);
    EXPECT_EQ(tree->GetNearestPoint({0, 0, -2}), 1u);
    tree->Release();
    three->Release();

    IPointCloud* cloud = CloudOf({{3, 4, 10}, {9, 8, 2}, {8, 3, 8}, {2, 9, 6}, {5, 7, 0}, {4, 11, 5}, {11, 6, 7},
                                  {6, 10, 1}, {0, 5, 9}, {10, 2, 4}, {7, 0, 3}, {1, 1, 11}});
    tree = PointBspCreate(cloud);
    struct Case {
        Coord3f q;
        u32 nearest;
    };
    const Case cases[] = {
        {{4.5, 8.5, 10}, 3u},   {{9, 8.5, 5.5}, 6u},  {{9.5, 11.5, 6.5}, 6u}, {{12, 11.5, 5.5}, 6u},
        {{5.5, 9, -1}, 7u},     {{5, 9, -0.5}, 7u},   {{13, 7.5, 3.5}, 6u},   {{5, 5.5, 5.5}, 3u},
        {{13, 12.5, 5.5}, 6u},  {{5.5, 6.5, 4.5}, 3u}, {{12, 9, 4.5}, 6u},    {{2.5, 9, 2}, 7u},
        {{2, 9.5, 1}, 7u},      {{5.5, 9.5, 11}, 3u}, {{11.5, 8.5, 4.5}, 6u}, {{10, 13, 8.5}, 6u},
        {{8, 10, 8}, 6u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree->GetNearestPoint(c.q), c.nearest) << c.q.x << " " << c.q.y << " " << c.q.z;
    tree->Release();
    cloud->Release();
}

// Queries agree with a brute-force search on spread, tied, collinear and flat clouds.
TEST(PointBsp, NearestDistanceEqualsBruteForce) {
    std::mt19937 random(120);
    std::uniform_real_distribution<float> unit(-10.0f, 10.0f);
    std::uniform_int_distribution<int> cell(-3, 3);
    auto uniform = [&] { return Coord3f{unit(random), unit(random), unit(random)}; };
    auto grid = [&] { return Coord3f{float(cell(random)), float(cell(random)), float(cell(random))}; };
    auto line = [&] { return Coord3f{0, unit(random), 0}; };
    auto flat = [&] {
        float t = unit(random);
        return Coord3f{t, unit(random), 0};
    };
    struct Shape {
        const char* name;
        std::function<Coord3f()> make;
    };
    const Shape shapes[] = {{"uniform", uniform}, {"grid", grid}, {"line", line}, {"flat", flat}};
    for (const Shape& shape : shapes) {
        std::vector<Coord3f> positions(3000);
        for (Coord3f& p : positions)
            p = shape.make();
        IPointCloud* cloud = CloudOf(positions);
        IPointBSP* tree = PointBspCreate(cloud);
        for (unsigned i = 0; i < 400; ++i) {
            Coord3f q = i < 50 ? positions[i * 7] : uniform() * 1.2f;
            u32 nearest = tree->GetNearestPoint(q);
            ASSERT_LT(nearest, positions.size());
            ASSERT_EQ(MathMagnitudeSq(q - positions[nearest]), BruteNearestSq(positions, q)) << shape.name << " " << i;
        }
        tree->Release();
        cloud->Release();
    }
}

TEST(PointBsp, PointsAddedAfterTheBuildAreNeverFound) {
    IPointCloud* cloud = CloudOf({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
    IPointBSP* tree = PointBspCreate(cloud);
    EXPECT_EQ(cloud->GetRefCount(), 2);
    for (unsigned i = 0; i < 100; ++i)  // the cloud's arrays move as they grow
        cloud->AddPoint({5, 5, float(i)}, {0, 0, 1}, 1.0f, 0);
    EXPECT_EQ(tree->GetNearestPoint({4, 4, 0}), 0u);
    EXPECT_EQ(tree->GetNearestPoint({9, 1, 0}), 1u);
    cloud->Release();  // the tree keeps the cloud alive
    EXPECT_EQ(tree->GetNearestPoint({1, 9, 0}), 2u);
    tree->Release();
}

// A cloud reloaded with fewer points under a built tree: the tree answers from the
// points it was built over and reads nothing past the cloud's arrays.
TEST(PointBsp, AReloadedCloudLeavesTheTreeAsBuilt) {
    IPointCloud* small = CloudOf({{50, 50, 50}});
    TFArray<u8> image;
    small->SaveMemory(&image);
    small->Release();
    IPointCloud* cloud = CloudOf({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}});
    IPointBSP* tree = PointBspCreate(cloud);
    ASSERT_TRUE(cloud->LoadMemory(image.Count(), image.Ptr()));
    EXPECT_EQ(tree->GetNearestPoint({0, 0, 9}), 3u);
    EXPECT_EQ(tree->GetNearestPoint({40, 50, 60}), 3u);
    tree->Release();
    cloud->Release();
}

}  // namespace
