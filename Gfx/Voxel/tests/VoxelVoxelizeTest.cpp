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

// Closed meshes away from the origin and around it: a cross-shaped prism shifted to
// (12, 12) (its notches lie inside its bounds) and a torus at the origin (its hole holds
// the bounds' centre). Every cell point of every box lies inside the mesh or within a
// spacing of its surface (a cell next to the surface may be reached by neither flood, and
// a box may take it in).
TEST_F(VoxelMeshInteriorTest, NoBoxCrossesTheCellsAroundTheMesh) {
    struct Mesh {
        const char* name;
        std::vector<Coord3f> positions;
        std::vector<u16> indices;
        bool (*inside)(const Coord3f& p);
    };
    auto prism = [](const std::vector<Coord2f>& outline, Coord2f centre, float height, Mesh* m) {
        const u16 n = u16(outline.size());
        for (float z : {0.0f, height}) {
            for (const Coord2f& q : outline)
                m->positions.push_back({q.x, q.y, z});
            m->positions.push_back({centre.x, centre.y, z});
        }
        for (u16 i = 0; i < n; ++i) {
            const u16 j = u16((i + 1) % n), top = u16(n + 1);
            m->indices.insert(m->indices.end(), {n, j, i, u16(top + n), u16(top + i), u16(top + j)});
            m->indices.insert(m->indices.end(), {i, j, u16(top + j), i, u16(top + j), u16(top + i)});
        }
    };
    Mesh cross{"cross at (12, 12)", {}, {}, [](const Coord3f& p) {
                   const float x = fabsf(p.x - 12.0f), y = fabsf(p.y - 12.0f), e = 0.25f;
                   return p.z > -e && p.z < 2.0f + e && ((x < 3 + e && y < 1 + e) || (x < 1 + e && y < 3 + e));
               }};
    std::vector<Coord2f> outline;
    const float arm[12][2] = {{3, -1}, {3, 1}, {1, 1},    {1, 3},   {-1, 3}, {-1, 1},
                              {-3, 1}, {-3, -1}, {-1, -1}, {-1, -3}, {1, -3}, {1, -1}};
    for (const auto& a : arm)
        outline.push_back({12.0f + a[0], 12.0f + a[1]});
    prism(outline, {12, 12}, 2.0f, &cross);

    Mesh torus{"torus at the origin", {}, {}, [](const Coord3f& p) {
                   const float rho = sqrtf(p.x * p.x + p.y * p.y) - 3.0f;
                   return rho * rho + p.z * p.z <= 1.25f * 1.25f;
               }};
    const u16 around = 24, tube = 12;
    for (u16 i = 0; i < around; ++i)
        for (u16 j = 0; j < tube; ++j) {
            const float a = 6.2831853f * i / around, b = 6.2831853f * (j + 0.5f) / tube;
            torus.positions.push_back({(3 + cosf(b)) * cosf(a), (3 + cosf(b)) * sinf(a), sinf(b)});
        }
    for (u16 i = 0; i < around; ++i)
        for (u16 j = 0; j < tube; ++j) {
            const u16 a = u16(i * tube + j), b = u16((i + 1) % around * tube + j);
            const u16 c = u16((i + 1) % around * tube + (j + 1) % tube), d = u16(i * tube + (j + 1) % tube);
            torus.indices.insert(torus.indices.end(), {a, b, c, a, c, d});
        }

    for (const Mesh* m : {&cross, &torus}) {
        SCOPED_TRACE(m->name);
        const float spacing = 0.25f;
        TFArray<Coord3f> out;
        ASSERT_TRUE(VoxelMeshInterior(m->positions.data(), u32(m->positions.size()), m->indices.data(),
                                      u32(m->indices.size()), spacing, &out));
        ASSERT_GT(out.Count(), 0u);
        unsigned cells = 0;
        for (unsigned b = 0; b < out.Count(); b += 2)
            for (float z = out[b].z; z < out[b + 1].z - 1e-4f; z += spacing)
                for (float y = out[b].y; y < out[b + 1].y - 1e-4f; y += spacing)
                    for (float x = out[b].x; x < out[b + 1].x - 1e-4f; x += spacing, ++cells)
                        EXPECT_TRUE(m->inside({x, y, z})) << "box " << b / 2 << " cell " << x << "," << y << "," << z;
        EXPECT_GT(cells, 100u);
    }
}

}  // namespace
