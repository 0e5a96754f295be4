/*
 * Checks the three functions of VoxelVoxelize.h on meshes built in code, comparing their output
 * with inside tests written separately here. The voxeliser and the segment test run on an
 * axis-aligned box, whose corners and triangles also serve as the base of the turned boxes further
 * down. The interior cover is tested both as a whole, through VoxelMeshInterior, and as the
 * separate flood and box steps under it, with VoxelSegmentBlocked deciding each step between
 * cells. Those tests run in a temporary working directory, because the cover is expected to leave
 * a file there.
 */
#include "Gfx/Voxel/VoxelVoxelize.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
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
    // The loops put x innermost, so corner n has x from bit 0, y from bit 1 and z from bit 2:
    // corner 3 is (hi, hi, lo) and corner 4 is (lo, lo, hi). The index list depends on this order.
    Box(float lo, float hi) {
        for (float z : {lo, hi})
            for (float y : {lo, hi})
                for (float x : {lo, hi})
                    positions.push_back({x, y, z});
    }
    std::vector<Coord3f> positions;
    // Two triangles per face, in the order low z, high z, low y, high y, low x, high x. The first,
    // 0 2 3, goes up y and then along x, which gives a normal along -z, out of the box. The
    // voxeliser tells front from back hits by these normals, so a reversed winding would turn
    // inside cells into outside ones.
    std::vector<u16> indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
};

// The grid starts at 7 instead of 0 so that a cell the voxeliser should leave alone can be told
// from one it cleared. The three dimensions differ, which shows up a swap of axes in the indexing.
TEST(VoxelVoxelizeTest, AClosedBoxFillsItsInsideAndLeavesTheRest) {
    const VoxelDims dims = {10, 9, 8};
    std::vector<u8> g(VoxelCount(dims), 7);
    // Half coordinates keep the cell points, which are whole numbers, off the faces, so no ray
    // starts on the surface.
    Box box(1.5f, 5.5f);
    ASSERT_TRUE(VoxelVoxelizeMesh(dims, g.data(), box.positions.data(), 8, box.indices.data(), 36));
    for (u32 k = 0; k < dims.z; ++k)
        for (u32 j = 0; j < dims.y; ++j)
            for (u32 i = 0; i < dims.x; ++i) {
                // Along an axis 1.5 < 2 and 5 < 5.5, so indices 2 to 5 are inside: 4 * 4 * 4 = 64
                // cells become 255.
                const bool inside = i >= 2 && i <= 5 && j >= 2 && j <= 5 && k >= 2 && k <= 5;
                EXPECT_EQ(g[VoxelIndex(dims, i, j, k)], inside ? 255 : 7) << i << "," << j << "," << k;
            }
}

// MeshValid runs before a collision mesh is made or a voxel touched, so both refusals must leave
// the grid at zero.
TEST(VoxelVoxelizeTest, BadMeshesAreRefusedWithNothingWritten) {
    const VoxelDims dims = {4, 4, 4};
    std::vector<u8> g(64);
    Box box(0.5f, 2.5f);
    // The box has corners 0 to 7, so 8 is the smallest index out of range and tests the edge of
    // the check.
    box.indices[5] = 8;
    EXPECT_FALSE(VoxelVoxelizeMesh(dims, g.data(), box.positions.data(), 8, box.indices.data(), 36));
    Box nan(0.5f, 2.5f);
    // A fresh box, so that the position is the one thing wrong with it and the index check cannot
    // be what refuses it.
    nan.positions[3].y = NAN;
    EXPECT_FALSE(VoxelVoxelizeMesh(dims, g.data(), nan.positions.data(), 8, nan.indices.data(), 36));
    EXPECT_EQ(g, std::vector<u8>(64, 0));
}

}  // namespace

namespace {

// The box spans 0.5 to 3.5. The cases take a segment wholly inside, one leaving through the x =
// 3.5 face and its reverse, one entering exactly at the corner (0.5, 0.5, 0.5), one passing half a
// unit beside the box, and one pointing away from it, whose line would meet the box only behind
// its start.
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

// Moves the process into the test's temporary directory, since the cover's interior.perf is looked
// for under a relative name. The base set-up has to come first because m_system is read right
// after it, and the old directory is restored before the base tears down, so the process no longer
// stands in the temporary one.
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
    // Working directory before the test. It belongs to the whole process, so tests that run later
    // depend on its being put back.
    char m_previous[4096];
};

// Runs the cover twice on the same input and compares the corners byte by byte, so a change in the
// order of the boxes fails as well as a change in their size.
TEST_F(VoxelMeshInteriorTest, TheClosedCubeGivesTheSameBoxesInsideItsBoundsEveryRun) {
    Box box(-1.0f, 1.0f);
    TFArray<Coord3f> first, second;
    ASSERT_TRUE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.5f, &first));
    ASSERT_TRUE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.5f, &second));
    ASSERT_GT(first.Count(), 0u);
    // Boxes are stored as pairs of corners, low then high, so an odd count would mean half a box.
    ASSERT_EQ(first.Count() % 2, 0u);
    ASSERT_EQ(first.Count(), second.Count());
    for (unsigned c = 0; c < first.Count(); ++c) {
        for (float v : {first[c].x, first[c].y, first[c].z}) {
            EXPECT_GE(v, -1.0f);
            EXPECT_LE(v, 1.0f);
        }
        EXPECT_EQ(memcmp(&first[c], &second[c], sizeof(Coord3f)), 0) << c;
    }
    // Found by a relative name, in the directory SetUp changed to; the cover must have created it
    // during the calls above.
    FILE* perf = fopen("interior.perf", "rb");
    EXPECT_NE(perf, nullptr);
    if (perf)
        fclose(perf);
}

// One array goes through the four calls, so the single count at the end shows that none of them
// appended. Each refusal has one cause, the earlier damage being undone where it would hide the
// next.
TEST_F(VoxelMeshInteriorTest, RefusedMeshesAndAMeshWithoutVerticesAppendNothing) {
    Box box(-1.0f, 1.0f);
    TFArray<Coord3f> out;
    box.indices[5] = 8;
    EXPECT_FALSE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.5f, &out));
    // Puts back the box's own value at this place, so that the next call is refused for its
    // spacing of 0 alone.
    box.indices[5] = 1;
    EXPECT_FALSE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.0f, &out));
    box.positions[3].x = NAN;
    EXPECT_FALSE(VoxelMeshInterior(box.positions.data(), 8, box.indices.data(), 36, 0.5f, &out));
    // With both counts zero the null pointers are not read: the validity loops do not run, and the
    // function returns the answer of VoxelInteriorDims before it builds a collision mesh.
    EXPECT_TRUE(VoxelMeshInterior(nullptr, 0, nullptr, 0, 0.5f, &out));
    EXPECT_EQ(out.Count(), 0u);
}

// A cube from 0.6 to 3.4 and a tiny triangle near (-1.5, -1.5, -1.5) that stretches the
// bounds: the origin lies in the grid but outside the cube, and no cell lies on a face.
TEST_F(VoxelMeshInteriorTest, BoxesCoverTheCentreFloodAndNoCellOfTheOutsideFlood) {
    // The three added corners get indices 8 to 10, which makes 11 vertices and 36 + 3 = 39
    // indices.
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
    // Along each axis the bounds start at -1.5, so the origin is 1.5 / 0.25 = 6 cells in and the
    // point 1 is 10 cells in. The first lies outside the cube, the second inside.
    i32 seed[3], centre[3];
    VoxelInteriorCell({0, 0, 0}, min, spacing, dims, seed);
    VoxelInteriorCell({1, 1, 1}, min, spacing, dims, centre);
    VoxelInteriorFlood(seed, VoxelSegmentBlocked, mesh, min, spacing, dims, grid.data(), VOXEL_INTERIOR_OUTSIDE);
    // Both floods mark the same grid, so the first result is copied before the second flood runs;
    // the checks below can then look at each flood by itself.
    const std::vector<u8> outside = grid;
    VoxelInteriorFlood(centre, VoxelSegmentBlocked, mesh, min, spacing, dims, grid.data(), VOXEL_INTERIOR_CENTRE);
    // Copied before the box step, so the check does not rest on what that step leaves in the grid.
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
                // A box holds its low corner but not its high one, so neighbouring boxes do not
                // both claim a cell. The grid starts at -1.5 and steps by 0.25, both exact in a
                // float, which is why these comparisons need no tolerance.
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
    // Guards against floods that mark nothing, with which the checks in the loop would pass
    // without testing anything.
    EXPECT_GT(outsideCells, 1000u);
    // The points 0.75, 1.0 ... 3.25 lie between 0.6 and 3.4, which is 11 along each axis.
    EXPECT_GE(centreCells, 11u * 11u * 11u);  // the cells strictly inside the cube
}

// Closed meshes away from the origin and around it: a cross-shaped prism shifted to
// (12, 12) (its notches lie inside its bounds) and a torus at the origin (its hole holds
// the bounds' centre). Every cell point of every box lies inside the mesh or within a
// spacing of its surface (a cell next to the surface may be reached by neither flood, and
// a box may take it in).
TEST_F(VoxelMeshInteriorTest, NoBoxCrossesTheCellsAroundTheMesh) {
    // The inside test is a plain function pointer, so the lambdas given for it cannot capture;
    // their sizes are written out in them.
    struct Mesh {
        const char* name;
        std::vector<Coord3f> positions;
        std::vector<u16> indices;
        bool (*inside)(const Coord3f& p);
    };
    // Builds a closed prism from an outline given counter-clockwise. Each level holds the n
    // outline points and then the centre, so with n = 12 the bottom centre is 12, the top ring
    // starts at 13 and the top centre is 25. The caps are fans around the centre, which therefore
    // has to see the whole outline, as the middle of the cross does.
    auto prism = [](const std::vector<Coord2f>& outline, Coord2f centre, float height, Mesh* m) {
        const u16 n = u16(outline.size());
        for (float z : {0.0f, height}) {
            for (const Coord2f& q : outline)
                m->positions.push_back({q.x, q.y, z});
            m->positions.push_back({centre.x, centre.y, z});
        }
        for (u16 i = 0; i < n; ++i) {
            const u16 j = u16((i + 1) % n), top = u16(n + 1);
            // The bottom fan runs j before i and the top fan i before j, so that one faces down
            // and the other up.
            m->indices.insert(m->indices.end(), {n, j, i, u16(top + n), u16(top + i), u16(top + j)});
            m->indices.insert(m->indices.end(), {i, j, u16(top + j), i, u16(top + j), u16(top + i)});
        }
    };
    // The cross is widened by e, one spacing. A box that filled a notch would still fail: the
    // point (14, 14, 1) is 2 from the centre on both axes, and neither arm reaches 1.25 sideways.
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

    // The tube has radius 1, widened here by one spacing to 1.25. At the origin rho is -3, and 9 >
    // 1.5625, so a box covering the hole fails.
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
            // The remainders join the last ring to the first and the last point of a ring to its
            // first, which closes the surface; without them the floods could pass through the
            // seam.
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
        // Visits the cell points of a box by repeated addition. Stopping 1e-4 short of the high
        // corner keeps a rounded sum that falls just below it from counting as one more cell,
        // which would lie outside the box.
        for (unsigned b = 0; b < out.Count(); b += 2)
            for (float z = out[b].z; z < out[b + 1].z - 1e-4f; z += spacing)
                for (float y = out[b].y; y < out[b + 1].y - 1e-4f; y += spacing)
                    for (float x = out[b].x; x < out[b + 1].x - 1e-4f; x += spacing, ++cells)
                        EXPECT_TRUE(m->inside({x, y, z})) << "box " << b / 2 << " cell " << x << "," << y << "," << z;
        EXPECT_GT(cells, 100u);
    }
}

using Vec = std::array<double, 3>;
Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A closed mesh for the interior cover's table, with its own inside test: parity of the
// crossings of a ray in a direction no face or edge of the table lies along, and the
// distance to the nearest triangle, both in double precision.
struct ClosedMesh {
    const char* name;
    std::vector<Coord3f> positions;
    std::vector<u16> indices;

    // Takes triangles numbered from 0 within the added part and shifts them by the corners already
    // present, so base has to be read before the insert.
    void Add(std::initializer_list<Coord3f> corners, std::initializer_list<u16> triangles) {
        const u16 base = u16(positions.size());
        positions.insert(positions.end(), corners);
        for (u16 i : triangles)
            indices.push_back(u16(base + i));
    }
    size_t Triangles() const { return indices.size() / 3; }
    Vec Corner(size_t t, unsigned k) const {
        const Coord3f& p = positions[indices[3 * t + k]];
        return {p.x, p.y, p.z};
    }
    // Solves p + along * d = c0 + u * e1 + v * e2 for each triangle and counts the solutions that
    // lie in the triangle and ahead of p; an odd count means inside. Dividing by det removes its
    // sign, so the winding plays no part, unlike in the voxeliser.
    bool Inside(const Vec& p) const {
        const Vec d = {0.4163, 0.6217, 0.6634};
        unsigned crossings = 0;
        for (size_t t = 0; t < Triangles(); ++t) {
            const Vec c0 = Corner(t, 0), e1 = Sub(Corner(t, 1), c0), e2 = Sub(Corner(t, 2), c0), s = Sub(p, c0);
            const Vec q = Cross(d, e2), r = Cross(s, e1);
            const double det = Dot(e1, q);
            // The ray runs parallel to the triangle's plane, or the triangle has no area; there is
            // no single crossing to count.
            if (det == 0.0)
                continue;
            const double u = Dot(s, q) / det, v = Dot(d, r) / det, along = Dot(e2, r) / det;
            crossings += u >= 0.0 && v >= 0.0 && u + v <= 1.0 && along > 0.0;
        }
        return crossings % 2;
    }
    // To the plane of the nearest triangle where p projects inside it, else to the nearest
    // of its edges.
    double Distance(const Vec& p) const {
        double best = INFINITY;
        for (size_t t = 0; t < Triangles(); ++t) {
            const Vec c[3] = {Corner(t, 0), Corner(t, 1), Corner(t, 2)};
            const Vec n = Cross(Sub(c[1], c[0]), Sub(c[2], c[0]));
            // A triangle without area has no plane to measure to, so just its edges count.
            bool within = Dot(n, n) > 0.0;
            for (unsigned k = 0; k < 3; ++k) {
                const Vec ab = Sub(c[(k + 1) % 3], c[k]), ap = Sub(p, c[k]);
                // Each product is compared with the triangle's own normal, so p is within when it
                // is on the inner side of all three edges, whichever way the triangle is wound.
                within = within && Dot(Cross(ab, ap), n) >= 0.0;
                // The clamp holds the nearest point between the ends of the edge: past a corner, f
                // becomes 0 or 1 and the distance is to that corner. The two ends must differ, or
                // the division is by zero.
                const double f = std::clamp(Dot(ap, ab) / Dot(ab, ab), 0.0, 1.0);
                const Vec off = {ap[0] - f * ab[0], ap[1] - f * ab[1], ap[2] - f * ab[2]};
                best = std::min(best, sqrt(Dot(off, off)));
            }
            // n is not of unit length, so its length is divided out here.
            if (within)
                best = std::min(best, fabs(Dot(Sub(p, c[0]), n)) / sqrt(Dot(n, n)));
        }
        return best;
    }
};

// Closed meshes whose faces pass through the cells' points: a regular tetrahedron, the
// octahedron |x| + |y| + |z| <= 1, boxes turned 45 degrees about one and two axes, and a
// cube whose faces lie on cell points; a box turned about a slanted axis and a torus.
std::vector<ClosedMesh> InteriorTable() {
    std::vector<ClosedMesh> table;
    ClosedMesh tetrahedron{"tetrahedron"};
    tetrahedron.Add({{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {0, 2, 3, 0, 3, 1, 0, 1, 2, 1, 3, 2});
    table.push_back(tetrahedron);
    ClosedMesh octahedron{"octahedron"};
    octahedron.Add({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                   {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5});
    table.push_back(octahedron);
    // A box of half sizes h turned by the rows of a rotation.
    auto box = [](const char* name, const Vec& h, const Vec (&r)[3]) {
        const Box unit(-1.0f, 1.0f);
        // The triangles of the unit box can be reused as they are: positive half sizes and a
        // rotation leave the winding outward.
        ClosedMesh m{name, {}, unit.indices};
        for (const Coord3f& p : unit.positions) {
            const Vec q = {p.x * h[0], p.y * h[1], p.z * h[2]};
            m.positions.push_back({float(Dot(r[0], q)), float(Dot(r[1], q)), float(Dot(r[2], q))});
        }
        return m;
    };
    const double c = sqrt(0.5);
    const Vec aboutZ[3] = {{c, -c, 0}, {c, c, 0}, {0, 0, 1}};
    // Half sizes of sqrt(0.5) bring the turned corners onto the axes: (c, c) goes to (c * c - c *
    // c, c * c + c * c) = (0, 1). The section is then |x| + |y| <= 1, with bounds from -1 to 1.
    table.push_back(box("box turned 45 degrees about z", {c, c, 0.5}, aboutZ));
    // About x, then about z: faces meet the axes at 45 and 60 degrees.
    const Vec twice[3] = {{c, -0.5, 0.5}, {c, 0.5, -0.5}, {0, c, c}};
    table.push_back(box("cube turned 45 degrees about x and z", {0.8, 0.8, 0.8}, twice));
    const Vec still[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    table.push_back(box("cube with faces on the cell points", {1, 1, 1}, still));
    // 30 degrees about the axis (1, 2, 2) / 3.
    const Vec a = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    const double cs = cos(0.5235988), sn = sin(0.5235988);
    Vec slanted[3];
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) {
            // The cross-product part of the rotation about a: row 0 is 0, -a[2], a[1]. The index 3
            // - i - j picks the remaining axis, and the condition keeps it from being used on the
            // diagonal, where i = j = 2 would wrap below zero.
            const double cross = i == j ? 0 : (j == (i + 1) % 3 ? -1 : 1) * a[3 - i - j];
            slanted[i][j] = (i == j ? cs : 0) + (1 - cs) * a[i] * a[j] + sn * cross;
        }
    table.push_back(box("box turned 30 degrees about a slanted axis", {1.1, 0.7, 0.45}, slanted));
    ClosedMesh torus{"torus"};
    const u16 around = 24, tube = 12;
    for (u16 i = 0; i < around; ++i)
        for (u16 j = 0; j < tube; ++j) {
            // The tube angle starts at 0, so there are vertices at the extremes and the bounds are
            // 1.5 + 0.6 = 2.1 along x and y and 0.6 along z, up to rounding.
            const float t = 6.2831853f * i / around, b = 6.2831853f * j / tube;
            torus.positions.push_back({(1.5f + 0.6f * cosf(b)) * cosf(t), (1.5f + 0.6f * cosf(b)) * sinf(t),
                                       0.6f * sinf(b)});
        }
    for (u16 i = 0; i < around; ++i)
        for (u16 j = 0; j < tube; ++j) {
            const u16 p = u16(i * tube + j), q = u16((i + 1) % around * tube + j);
            const u16 r = u16((i + 1) % around * tube + (j + 1) % tube), s = u16(i * tube + (j + 1) % tube);
            torus.indices.insert(torus.indices.end(), {p, q, r, p, r, s});
        }
    table.push_back(torus);
    return table;
}

// Every cell whose point lies inside the mesh is covered by a box and no box holds a cell
// whose point lies outside, leaving out the points within a hundredth of a cell of the
// surface (on it, up to rounding).
TEST_F(VoxelMeshInteriorTest, BoxesCoverTheWholeInsideOfClosedMeshesAndNothingOutside) {
    // Seven meshes at four spacings, 28 covers in all.
    for (const ClosedMesh& m : InteriorTable())
        for (float spacing : {0.1f, 0.2f, 0.25f, 0.3f}) {
            SCOPED_TRACE(testing::Message() << m.name << " at " << spacing);
            TFArray<Coord3f> out;
            ASSERT_TRUE(VoxelMeshInterior(m.positions.data(), u32(m.positions.size()), m.indices.data(),
                                          u32(m.indices.size()), spacing, &out));
            // Built for its bounds alone. VoxelMeshInterior does not return the grid it used, so
            // the test derives it again from the same GetBounds and VoxelInteriorDims.
            ICollisionMesh* collision = CollisionMeshCreate(u32(m.positions.size()), m.positions.data(),
                                                            u32(m.indices.size()), m.indices.data());
            Coord3f min, max;
            collision->GetBounds(&min, &max);
            collision->Release();
            VoxelDims dims;
            ASSERT_TRUE(VoxelInteriorDims(min, max, spacing, &dims));
            std::vector<u8> covered(VoxelCount(dims), 0);
            for (unsigned b = 0; b < out.Count(); b += 2) {
                i32 lo[3], hi[3];
                for (unsigned a = 0; a < 3; ++a) {
                    // Turns a corner back into a cell index. Rounding to the nearest is needed
                    // because spacings such as 0.1 are not exact in a float: a quotient of 2.9999
                    // has to give 3, where truncation would give 2.
                    lo[a] = i32(lroundf((VoxelAxis(out[b], a) - VoxelAxis(min, a)) / spacing));
                    hi[a] = i32(lroundf((VoxelAxis(out[b + 1], a) - VoxelAxis(min, a)) / spacing));
                    ASSERT_LE(0, lo[a]);
                    ASSERT_LT(lo[a], hi[a]);
                    // hi is one past the last cell, so it may equal the dimension. These asserts
                    // also keep the marking loop below within covered.
                    ASSERT_LE(hi[a], i32(VoxelAxis(dims, a)));
                }
                for (i32 k = lo[2]; k < hi[2]; ++k)
                    for (i32 j = lo[1]; j < hi[1]; ++j)
                        for (i32 i = lo[0]; i < hi[0]; ++i)
                            covered[VoxelIndex(dims, u32(i), u32(j), u32(k))] = 1;
            }
            unsigned inside = 0, missed = 0, outsideCovered = 0;
            for (u32 k = 0; k < dims.z; ++k)
                for (u32 j = 0; j < dims.y; ++j)
                    for (u32 i = 0; i < dims.x; ++i) {
                        const Vec p = {min.x + float(i) * spacing, min.y + float(j) * spacing,
                                       min.z + float(k) * spacing};
                        const bool in = m.Inside(p), cover = covered[VoxelIndex(dims, i, j, k)];
                        inside += in;
                        // Distance goes over the whole mesh, so it is asked just where the two
                        // answers differ. At a spacing of 0.1 a point closer than 0.001 to the
                        // surface is passed over, as rounding may put it on either side.
                        if (in != cover && m.Distance(p) < 1e-2 * spacing)
                            continue;
                        missed += in && !cover;
                        outsideCovered += !in && cover;
                        // Prints the first three wrong cells of a cover; the totals below still
                        // count the rest.
                        if (in != cover && missed + outsideCovered <= 3)
                            ADD_FAILURE() << (in ? "inside cell not covered: " : "outside cell covered: ") << i
                                          << "," << j << "," << k;
                    }
            // Without an inside cell the count of missed ones would be zero whatever the cover
            // did.
            EXPECT_GT(inside, 0u);
            EXPECT_EQ(missed, 0u) << "of " << inside << " inside cells";
            EXPECT_EQ(outsideCovered, 0u);
        }
}

}  // namespace
