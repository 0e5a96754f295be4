#include "Gfx/Voxel/VoxelVoxelize.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Gfx/Collision/Collision.h"
#include "Services/Voxel/VoxelInternal.h"

namespace {

// A closed box from lo to hi, its faces wound outward (counter-clockwise seen from
// outside).
struct Box {
    Box(float lo, float hi) {
        for (float z : {lo, hi})
            for (float y : {lo, hi})
                for (float x : {lo, hi})
                    positions.push_back({x, y, z});
    }
    std::vector<Coord3f> positions;
    std::vector<u16> indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
};

TEST(VoxelVoxelizeTest, AClosedBoxFillsItsInsideAndLeavesTheRest) {
    const VoxelDims dims = {10, 9, 8};
    std::vector<u8> g(VoxelCount(dims), 7);
    Box box(1.5f, 5.5f);
    ASSERT_TRUE(VoxelVoxelizeMesh(dims, g.data(), box.positions.data(), 8, box.indices.data(), 36));
    for (u32 k = 0; k < dims.z; ++k)
        for (u32 j = 0; j < dims.y; ++j)
            for (u32 i = 0; i < dims.x; ++i) {
                const bool inside = i >= 2 && i <= 5 && j >= 2 && j <= 5 && k >= 2 && k <= 5;
                EXPECT_EQ(g[VoxelIndex(dims, i, j, k)], inside ? 255 : 7) << i << "," << j << "," << k;
            }
}

TEST(VoxelVoxelizeTest, BadMeshesAreRefusedWithNothingWritten) {
    const VoxelDims dims = {4, 4, 4};
    std::vector<u8> g(64);
    Box box(0.5f, 2.5f);
    box.indices[5] = 8;
    EXPECT_FALSE(VoxelVoxelizeMesh(dims, g.data(), box.positions.data(), 8, box.indices.data(), 36));
    Box nan(0.5f, 2.5f);
    nan.positions[3].y = NAN;
    EXPECT_FALSE(VoxelVoxelizeMesh(dims, g.data(), nan.positions.data(), 8, nan.indices.data(), 36));
    EXPECT_EQ(g, std::vector<u8>(64, 0));
}

}  // namespace

namespace {

TEST(VoxelSegmentBlockedTest, OnlySegmentsThatCrossTheSurfaceAreBlocked) {
    Box box(0.5f, 3.5f);
    ICollisionMesh* mesh = CollisionMeshCreate(8, box.positions.data(), 36, box.indices.data());
    struct Case {
        Coord3f a, b;
        bool blocked;
    } cases[] = {
        {{1, 1, 1}, {3, 3, 3}, false}, {{1, 1, 1}, {4, 1, 1}, true},  {{0, 0, 0}, {1, 1, 1}, true},
        {{0, 0, 0}, {0, 4, 0}, false}, {{4, 1, 1}, {1, 1, 1}, true},  {{4, 4, 4}, {5, 5, 5}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VoxelSegmentBlocked(mesh, c.a, c.b), c.blocked) << c.a.x << "," << c.b.x;
    mesh->Release();
}

class VoxelMeshInteriorTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_NE(getcwd(m_previous, sizeof(m_previous)), nullptr);
        ASSERT_EQ(chdir(m_system.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(m_previous), 0);
        TempDirTest::TearDown();
    }
    char m_previous[4096];
};

TEST_F(VoxelMeshInteriorTest, TheClosedCubeGivesTheSameBoxesInsideItsBoundsEveryRun) {
    Box box(-1.0f, 1.0f);
    TFArray<Coord3f> first, second;
    ASSERT_TRUE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.5f, &first));
    ASSERT_TRUE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.5f, &second));
    ASSERT_GT(first.Count(), 0u);
    ASSERT_EQ(first.Count() % 2, 0u);
    ASSERT_EQ(first.Count(), second.Count());
    for (unsigned c = 0; c < first.Count(); ++c) {
        for (float v : {first[c].x, first[c].y, first[c].z}) {
            EXPECT_GE(v, -1.0f);
            EXPECT_LE(v, 1.0f);
        }
        EXPECT_EQ(memcmp(&first[c], &second[c], sizeof(Coord3f)), 0) << c;
    }
    FILE* perf = fopen("interior.perf", "rb");
    EXPECT_NE(perf, nullptr);
    if (perf)
        fclose(perf);
}

TEST_F(VoxelMeshInteriorTest, RefusedMeshesAndAMeshWithoutVerticesAppendNothing) {
    Box box(-1.0f, 1.0f);
    TFArray<Coord3f> out;
    box.indices[5] = 8;
    EXPECT_FALSE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.5f, &out));
    box.indices[5] = 1;
    EXPECT_FALSE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.0f, &out));
    box.positions[3].x = NAN;
    EXPECT_FALSE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.5f, &out));
    EXPECT_TRUE(VoxelMeshInterior(nullptr, 0, nullptr, 0, 0.5f, &out));
    EXPECT_EQ(out.Count(), 0u);
}

// A cube from 0.6 to 3.4 and a tiny triangle near (-1.5, -1.5, -1.5) that stretches the
// bounds: the origin lies in the grid but outside the cube, and no cell lies on a face.
TEST_F(VoxelMeshInteriorTest, BoxesCoverTheCentreFloodAndNoCellOfTheOutsideFlood) {
    Box box(0.6f, 3.4f);
    for (const Coord3f& p : {Coord3f{-1.5f, -1.5f, -1.5f}, Coord3f{-1.5f, -1.5f, -1.4f}, Coord3f{-1.5f, -1.4f, -1.5f}})
        box.positions.push_back(p);
    for (u16 i : {8, 9, 10})
        box.indices.push_back(i);
    ICollisionMesh* mesh = CollisionMeshCreate(11, box.positions.data(), 39, box.indices.data());
    Coord3f min, max;
    mesh->GetBounds(&min, &max);
    const float spacing = 0.25f;
    VoxelDims dims;
    ASSERT_TRUE(VoxelInteriorDims(min, max, spacing, &dims));
    std::vector<u8> grid(VoxelCount(dims), 0);
    i32 seed[3], centre[3];
    VoxelInteriorCell({0, 0, 0}, min, spacing, dims, seed);
    VoxelInteriorCell({1, 1, 1}, min, spacing, dims, centre);
    VoxelInteriorFlood(seed, VoxelSegmentBlocked, mesh, min, spacing, dims, grid.data(), VOXEL_INTERIOR_OUTSIDE);
    const std::vector<u8> outside = grid;
    VoxelInteriorFlood(centre, VoxelSegmentBlocked, mesh, min, spacing, dims, grid.data(), VOXEL_INTERIOR_CENTRE);
    const std::vector<u8> reached = grid;
    TFArray<Coord3f> out;
    VoxelInteriorBoxes(centre, min, spacing, dims, grid.data(), VOXEL_INTERIOR_CENTRE, &out);
    mesh->Release();

    unsigned outsideCells = 0, centreCells = 0;
    for (u32 k = 0; k < dims.z; ++k)
        for (u32 j = 0; j < dims.y; ++j)
            for (u32 i = 0; i < dims.x; ++i) {
                const Coord3f p = {min.x + i * spacing, min.y + j * spacing, min.z + k * spacing};
                bool covered = false;
                for (unsigned b = 0; b < out.Count(); b += 2)
                    covered |= p.x >= out[b].x && p.x < out[b + 1].x && p.y >= out[b].y && p.y < out[b + 1].y &&
                               p.z >= out[b].z && p.z < out[b + 1].z;
                const size_t index = VoxelIndex(dims, i, j, k);
                if (outside[index] == VOXEL_INTERIOR_OUTSIDE) {
                    ++outsideCells;
                    EXPECT_FALSE(covered) << i << "," << j << "," << k;
                }
                if (reached[index] == VOXEL_INTERIOR_CENTRE) {
                    ++centreCells;
                    EXPECT_TRUE(covered) << i << "," << j << "," << k;
                }
            }
    EXPECT_GT(outsideCells, 1000u);
    EXPECT_GE(centreCells, 11u * 11u * 11u);  // the cells strictly inside the cube
}

}  // namespace
