#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "Services/Voxel/VoxelInternal.h"

namespace {

// ---- The table ----------------------------------------------------------------------------

Coord3f Corner(unsigned c) {
    return {float(VoxelCornerOffset[c][0]), float(VoxelCornerOffset[c][1]), float(VoxelCornerOffset[c][2])};
}

// Whether the open segment p-q crosses the triangle.
bool SegmentCrosses(const Coord3f& p, const Coord3f& q, const Coord3f& a, const Coord3f& b, const Coord3f& c) {
    const Coord3f d = q - p, e1 = b - a, e2 = c - a, h = MathCrossProduct(d, e2);
    const double det = double(e1.x) * h.x + double(e1.y) * h.y + double(e1.z) * h.z;
    if (fabs(det) < 1e-9)
        return false;
    const Coord3f s = p - a, k = MathCrossProduct(s, e1);
    const double u = (double(s.x) * h.x + double(s.y) * h.y + double(s.z) * h.z) / det;
    const double v = (double(d.x) * k.x + double(d.y) * k.y + double(d.z) * k.z) / det;
    const double t = (double(e2.x) * k.x + double(e2.y) * k.y + double(e2.z) * k.z) / det;
    return u >= 0 && v >= 0 && u + v <= 1 && t > 0 && t < 1;
}

bool EdgesShareAFace(unsigned e, unsigned f) {
    for (unsigned axis = 0; axis < 3; ++axis)
        for (u8 side = 0; side < 2; ++side) {
            auto on = [&](unsigned edge) {
                return VoxelCornerOffset[VoxelEdgeCorner[edge][0]][axis] == side &&
                       VoxelCornerOffset[VoxelEdgeCorner[edge][1]][axis] == side;
            };
            if (on(e) && on(f))
                return true;
        }
    return false;
}

// Each row uses exactly the edges whose corners differ, closes up inside the cube (a
// triangle side inside the cube is shared by two triangles, one on a face belongs to
// one), and separates every inside corner from every outside one: a segment between
// them crosses the surface an odd number of times, wherever the vertices sit on their
// edges.
TEST(VoxelTableTest, EveryRowSeparatesItsInsideCornersFromTheOutsideOnes) {
    u32 seed = 7;
    auto random = [&](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    };
    for (unsigned cube = 0; cube < 256; ++cube) {
        const i8* row = VoxelTriangleTable[cube];
        unsigned n = 0, used = 0;
        while (n < 16 && row[n] >= 0)
            used |= 1u << row[n++];
        ASSERT_EQ(n % 3, 0u) << cube;
        ASSERT_LE(n, 15u) << cube;
        unsigned cut = 0;
        for (unsigned e = 0; e < 12; ++e)
            if (((cube >> VoxelEdgeCorner[e][0]) ^ (cube >> VoxelEdgeCorner[e][1])) & 1)
                cut |= 1u << e;
        EXPECT_EQ(used, cut) << "row " << cube;

        for (unsigned a = 0; a < 12; ++a)
            for (unsigned b = a + 1; b < 12; ++b) {
                unsigned sides = 0;
                for (unsigned t = 0; t < n; t += 3)
                    for (unsigned k = 0; k < 3; ++k) {
                        const unsigned x = row[t + k], y = row[t + (k + 1) % 3];
                        sides += (x == a && y == b) || (x == b && y == a);
                    }
                if (sides) {
                    EXPECT_EQ(sides, EdgesShareAFace(a, b) ? 1u : 2u) << "row " << cube << " side " << a << "-" << b;
                }
            }

        for (int trial = 0; trial < 3; ++trial) {
            Coord3f vertex[12];
            for (unsigned e = 0; e < 12; ++e)
                vertex[e] = Coord3fLerp(Corner(VoxelEdgeCorner[e][0]), Corner(VoxelEdgeCorner[e][1]), random(0.2f, 0.8f));
            // Corners pulled slightly towards an off-centre point keep the segments off
            // the cube's faces and the triangles' shared sides.
            const Coord3f centre = {random(0.3f, 0.7f), random(0.3f, 0.7f), random(0.3f, 0.7f)};
            auto pulled = [&](unsigned c) { return Coord3fLerp(Corner(c), centre, 0.02f); };
            for (unsigned in = 0; in < 8; ++in)
                for (unsigned out = 0; out < 8; ++out) {
                    if (!((cube >> in) & 1) || ((cube >> out) & 1))
                        continue;
                    unsigned crossings = 0;
                    for (unsigned t = 0; t < n; t += 3)
                        crossings += SegmentCrosses(pulled(in), pulled(out), vertex[row[t]], vertex[row[t + 1]],
                                                    vertex[row[t + 2]]);
                    EXPECT_EQ(crossings % 2, 1u) << "row " << cube << " corners " << in << " and " << out;
                }
        }
    }
    const i8 row1[4] = {0, 8, 3, -1}, row3[7] = {1, 8, 3, 9, 8, 1, -1}, row254[4] = {0, 3, 8, -1};
    EXPECT_EQ(memcmp(VoxelTriangleTable[1], row1, 4), 0);
    EXPECT_EQ(memcmp(VoxelTriangleTable[3], row3, 7), 0);
    EXPECT_EQ(memcmp(VoxelTriangleTable[254], row254, 4), 0);
}

// ---- Triangulation --------------------------------------------------------------------------

struct Piece {
    TFArray<Coord3f> positions, normals;
    TFArray<u16> indices;
};

TEST(VoxelTriangulateTest, OneVoxelGivesAClosedOctahedron) {
    const VoxelDims dims = {11, 11, 11};
    std::vector<u8> g(VoxelCount(dims));
    g[VoxelIndex(dims, 5, 5, 5)] = 255;
    Piece p;
    u32 cursor[3] = {1, 1, 1};
    VoxelTriangulate(dims, g.data(), &p.positions, &p.normals, &p.indices, cursor);
    ASSERT_EQ(p.positions.Count(), 6u);
    EXPECT_EQ(p.indices.Count(), 24u);
    EXPECT_EQ(cursor[0], 11u);
    EXPECT_EQ(cursor[2], 11u);
    for (unsigned v = 0; v < 6; ++v) {
        const Coord3f d = p.positions[v] - Coord3f{5, 5, 5};
        EXPECT_NEAR(sqrtf(MathMagnitudeSq(d)), 127.0f / 255.0f, 1e-6f);
        // The normal points away from the solid voxel, along the same axis.
        const Coord3f& n = p.normals[v];
        EXPECT_GT(n.x * d.x + n.y * d.y + n.z * d.z, 0.0f);
    }
    // Closed: every triangle side is shared by exactly two triangles.
    std::multiset<std::pair<u16, u16>> sides;
    for (unsigned t = 0; t < 24; t += 3)
        for (unsigned k = 0; k < 3; ++k) {
            const u16 a = p.indices[t + k], b = p.indices[t + (k + 1) % 3];
            sides.insert({a < b ? a : b, a < b ? b : a});
        }
    for (const auto& side : sides)
        EXPECT_EQ(sides.count(side), 2u);
}

TEST(VoxelTriangulateTest, UniformAndThinGridsGiveNothing) {
    struct Case {
        VoxelDims dims;
        u8 fill;
    } cases[] = {{{8, 8, 8}, 255}, {{8, 8, 8}, 0}, {{3, 9, 9}, 0}, {{9, 9, 3}, 0}};
    for (const Case& c : cases) {
        std::vector<u8> g(VoxelCount(c.dims), c.fill);
        if (c.dims.x == 3 || c.dims.z == 3)
            for (size_t i = 0; i < g.size(); i += 2)
                g[i] = 255;  // a checkerboard-like grid that would give surface elsewhere
        Piece p;
        p.positions.Add({1, 2, 3});
        u32 cursor[3] = {1, 1, 1};
        VoxelTriangulate(c.dims, g.data(), &p.positions, &p.normals, &p.indices, cursor);
        EXPECT_EQ(p.positions.Count(), 0u);
        EXPECT_EQ(p.indices.Count(), 0u);
        EXPECT_EQ(cursor[0], c.dims.x);
        EXPECT_EQ(cursor[1], c.dims.y);
        EXPECT_EQ(cursor[2], c.dims.z);
    }
}

// A surface of about 300 000 vertices: every voxel of a 3D checkerboard differs from its
// neighbours, so every cell is cut on all twelve edges.
TEST(VoxelTriangulateTest, LargeSurfacesSplitIntoPiecesThatShareTheirSeamCell) {
    const VoxelDims dims = {48, 46, 44};
    std::vector<u8> g(VoxelCount(dims));
    for (u32 k = 0; k < dims.z; ++k)
        for (u32 j = 0; j < dims.y; ++j)
            for (u32 i = 0; i < dims.x; ++i)
                g[VoxelIndex(dims, i, j, k)] = (i + j + k) % 2 ? 200 : 10;
    // The triangles of the whole surface, counted from the table.
    size_t cells = 0;
    u64 triangles = 0;
    for (u32 k = 1; k <= dims.z - 3; ++k)
        for (u32 j = 1; j <= dims.y - 3; ++j)
            for (u32 i = 1; i <= dims.x - 3; ++i, ++cells) {
                unsigned cube = 0;
                for (unsigned c = 0; c < 8; ++c)
                    cube |= (g[VoxelIndex(dims, i + VoxelCornerOffset[c][0], j + VoxelCornerOffset[c][1],
                                           k + VoxelCornerOffset[c][2])] < 128)
                            << c;
                for (unsigned n = 0; VoxelTriangleTable[cube][n] >= 0; ++n)
                    triangles += n % 3 == 0;
            }
    u32 cursor[3] = {1, 1, 1};
    std::vector<Piece> pieces;
    u64 counted = 0;
    while (cursor[0] != dims.x || cursor[1] != dims.y || cursor[2] != dims.z) {
        const u32 start[3] = {cursor[0], cursor[1], cursor[2]};
        pieces.emplace_back();
        Piece& p = pieces.back();
        VoxelTriangulate(dims, g.data(), &p.positions, &p.normals, &p.indices, cursor);
        ASSERT_LE(p.positions.Count(), VOXEL_VERTEX_LIMIT + 11);
        ASSERT_EQ(p.normals.Count(), p.positions.Count());
        for (unsigned i = 0; i < p.indices.Count(); ++i)
            ASSERT_LT(p.indices[i], p.positions.Count());
        counted += p.indices.Count() / 3;
        if (pieces.size() > 1) {
            // The seam cell (the previous piece's last) opens this piece: its triangles end
            // the previous piece with the same positions.
            const Piece& q = pieces[pieces.size() - 2];
            const unsigned seam = 12;  // a checkerboard cell has four triangles
            counted -= seam / 3;
            for (unsigned i = 0; i < seam; ++i) {
                const Coord3f& a = p.positions[p.indices[i]];
                const Coord3f& b = q.positions[q.indices[q.indices.Count() - seam + i]];
                EXPECT_FALSE(a != b) << "piece " << pieces.size() << " from " << start[0] << "," << start[1] << ","
                                     << start[2];
            }
        }
        ASSERT_LT(pieces.size(), 100u);
    }
    EXPECT_GT(pieces.size(), 3u);
    EXPECT_EQ(counted, triangles);

    // Without a cursor the call stops at the same limit, so no index wraps.
    Piece whole;
    VoxelTriangulate(dims, g.data(), &whole.positions, &whole.normals, &whole.indices, nullptr);
    EXPECT_EQ(whole.positions.Count(), pieces[0].positions.Count());
    EXPECT_EQ(whole.indices.Count(), pieces[0].indices.Count());
}

}  // namespace
