#include "Gfx/Voxel/VoxelVoxelize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
