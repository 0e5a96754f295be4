/*
 * Small lofts, a square or a two-point shape swept along a short path, are tessellated here and
 * compared with positions, texture coordinates and indices worked out by hand. Most tests build a
 * CLoft with the Loft helper, call Tessellate or TessellateFins, then read the vertex and index
 * buffers it leaves in the object. Vertices lie ring after ring along the path, so vertex i of
 * ring j is at j times the ring size plus i. The last tests pass those buffers on to WriteVertices
 * and AppendToMeshData, which need a tessellated loft first.
 */
#include "Gfx/Loft/Loft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrFvf.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

namespace {

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const Coord3f& v) { return std::sqrt(Dot(v, v)); }
// The argument is taken by value because Normalize works in place; the caller's vector stays as it
// was.
Coord3f Unit(Coord3f v) {
    v.Normalize();
    return v;
}

// The tolerance holds for each component on its own, not for the distance between the points.
void ExpectNear(const Coord3f& a, const Coord3f& b, float eps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// A loft over a square shape (corners at +-1) and a path of the given points.
CLoft Loft(std::vector<Coord3f> path, std::vector<float> scale = {}) {
    CLoft loft;
    for (Coord3f p : {Coord3f{1, 1, 0}, Coord3f{-1, 1, 0}, Coord3f{-1, -1, 0}, Coord3f{1, -1, 0}})
        loft.m_shape.points.Add(p);
    // Closing the square makes the shape parameter run through four segments and return to the
    // corner (1, 1), so five samples hit the corners 0, 1, 2, 3 and 0 again.
    loft.m_shape.closed = 1;
    for (const Coord3f& p : path)
        loft.m_path.points.Add(p);
    for (float s : scale)
        loft.m_scale.points.Add(s);
    return loft;
}

TEST(LoftSpline, PassesThroughItsPointsWithWeightsThatSumToOne) {
    LoftSpline1 open;
    for (float v : {0.0f, 2.0f, 3.0f, 7.0f})
        open.points.Add(v);
    LoftSpline1 closed = open;
    closed.closed = 1;
    struct Case {
        const LoftSpline1* spline;
        float t, value;
        // An open spline repeats its end points where a neighbour is missing, a closed one wraps.
        // Four open points make three segments, so t = 1/3 is exactly point 1; four closed points
        // make four, so t = 0.75 is point 3 and t = 1 is point 0 again.
        unsigned indices[4];
    } cases[] = {
        {&open, 0.0f, 0.0f, {0, 0, 1, 2}},        {&open, 1.0f / 3.0f, 2.0f, {0, 1, 2, 3}},
        {&open, 1.0f, 7.0f, {2, 3, 3, 3}},        {&closed, 0.0f, 0.0f, {3, 0, 1, 2}},
        {&closed, 0.75f, 7.0f, {2, 3, 0, 1}},     {&closed, 1.0f, 0.0f, {3, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        unsigned indices[4];
        float weights[4];
        EXPECT_NEAR(c.spline->Evaluate(c.t, nullptr, indices, weights), c.value, 1e-5f) << c.t;
        EXPECT_EQ(std::vector<unsigned>(indices, indices + 4), std::vector<unsigned>(c.indices, c.indices + 4));
        EXPECT_NEAR(weights[0] + weights[1] + weights[2] + weights[3], 1.0f, 1e-6f);
    }
    // The derivative is with respect to the segment parameter: d/dt = derivative x 3.
    for (float t : {0.1f, 0.45f, 0.8f}) {
        // The three samples keep clear of the joints at 1/3 and 2/3, so t - h and t + h fall in
        // one segment and the central difference sees a single cubic.
        float d;
        open.Evaluate(t, &d);
        float h = 1e-3f;
        float numeric = (open.Evaluate(t + h) - open.Evaluate(t - h)) / (2 * h) / 3.0f;
        EXPECT_NEAR(d, numeric, 2e-2f) << t;
    }
}

TEST(Loft, AClosedShapeSharesTheSeamPositionsButNotTextureU) {
    CLoft loft = Loft({{0, 0, 0}, {0, 0, 4}, {1, 0, 8}});
    ASSERT_EQ(loft.TessellateRefusal(5, 3, false), nullptr);
    loft.Tessellate(5, 3, 0.0f, 0.25f);
    ASSERT_EQ(loft.VertexCount(), 15u);
    EXPECT_EQ(loft.m_ib.Count(), 4u * 2u * 6u);
    for (u32 j = 0; j < 3; j++) {
        // Five samples of the closed square make sample 4 land on corner 0 again. The vertex is
        // still stored twice, since u must be 0 on one side of the seam and 1 on the other.
        const LoftVertex* ring = &loft.m_vb[j * 5];
        ExpectNear(ring[4].position, ring[0].position, 1e-5f);
        EXPECT_EQ(ring[0].texCoord.x, 0.0f);
        EXPECT_EQ(ring[4].texCoord.x, 1.0f);
        // Scale 0: v is the path parameter plus the offset.
        EXPECT_FLOAT_EQ(ring[2].texCoord.y, j * 0.5f + 0.25f);
    }
    // The profile defaults to 1: the square's corners lie sqrt(2) from the path.
    EXPECT_NEAR(Length(loft.m_vb[0].position - loft.m_vb[0].pathPoint), std::sqrt(2.0f), 0.02f);
    // No scale points were passed in, so the one counted here is the default profile.
    EXPECT_EQ(loft.m_scale.Count(), 1u);
}

TEST(Loft, TheFirstFrameStartsFromYOrZUp) {
    // Shape points (1, 0) and (0, 1) land on the frame's S and U axes.
    struct Case {
        // The expected axes follow S = T x up and U = S x T. For the path along x, up is y: (1, 0,
        // 0) x (0, 1, 0) = (0, 0, 1) is S, and S x T gives back (0, 1, 0).
        Coord3f end, s, u;
    } cases[] = {
        {{4, 0, 0}, {0, 0, 1}, {0, 1, 0}},    // |T0.y| <= 0.5: up is y
        {{0, 4, 0}, {1, 0, 0}, {0, 0, 1}},    // |T0.y| > 0.5: up is z
        {{0, -4, 0}, {-1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        CLoft loft;
        for (Coord3f p : {Coord3f{1, 0, 0}, Coord3f{0, 1, 0}})
            loft.m_shape.points.Add(p);
        // Starting the path at the origin makes the first ring's positions equal to the axes
        // themselves, with no path point to subtract.
        loft.m_path.points.Add({0, 0, 0});
        loft.m_path.points.Add(c.end);
        loft.Tessellate(2, 2, 0.0f, 0.0f);
        ExpectNear(loft.m_vb[0].position, c.s, 0.01f);
        ExpectNear(loft.m_vb[1].position, c.u, 0.01f);
    }
}

TEST(Loft, AStraightPathKeepsOneFrame) {
    // The direction is (3, 4, 0) / 5, so T.y = 0.8 and the first frame takes z as up; each later
    // ring must keep that frame.
    CLoft loft = Loft({{1, 2, 3}, {4, 6, 3}});
    loft.Tessellate(5, 6, 0.0f, 0.0f);
    for (u32 j = 1; j < 6; j++)
        for (u32 i = 0; i < 5; i++) {
            const LoftVertex& a = loft.m_vb[i];
            const LoftVertex& b = loft.m_vb[j * 5 + i];
            // The same directions; lengths carry the fast normalisation's 0.4%.
            ExpectNear(Unit(b.position - b.pathPoint), Unit(a.position - a.pathPoint), 3e-3f);
            ExpectNear(Unit(b.bitangent), Unit(a.bitangent), 1e-6f);
            ExpectNear(Unit(LoftVertexNormal(b)), Unit(LoftVertexNormal(a)), 3e-3f);
        }
}

TEST(Loft, TextureScaleOneMeasuresChordLengths) {
    // The scale profile grows from 1 to 2, so the rings differ in size and each must measure its
    // own u.
    CLoft loft = Loft({{0, 0, 0}, {0, 0, 2}, {0, 1, 5}}, {1.0f, 2.0f});
    loft.Tessellate(9, 4, 1.0f, 0.5f);
    for (u32 j = 0; j < 4; j++) {
        const LoftVertex* ring = &loft.m_vb[j * 9];
        // With texture scale 1, u is the running sum of the chords since the ring's first vertex.
        // It restarts at 0 on each ring, and the tolerance grows with the sum because the error is
        // relative.
        float u = 0.0f;
        for (u32 i = 0; i < 9; i++) {
            if (i)
                u += Length(ring[i].position - ring[i - 1].position);
            EXPECT_NEAR(ring[i].texCoord.x, u, 0.005f * u + 1e-6f);
        }
        // The first ring has nothing before it and gets the bare offset 0.5. Each later ring adds
        // the distance from the same column's vertex one ring back, nine vertices earlier.
        if (j == 0)
            EXPECT_EQ(ring[3].texCoord.y, 0.5f);
        else
            EXPECT_NEAR(ring[3].texCoord.y,
                        ring[3 - 9].texCoord.y + Length(ring[3].position - ring[3 - 9].position), 0.02f);
    }
}

TEST(Loft, FinsGrowFromEverySampleButTheLast) {
    CLoft loft = Loft({{0, 0, 0}, {0, 0, 1}});
    ASSERT_EQ(loft.TessellateRefusal(3, 2, true), nullptr);
    loft.TessellateFins(3, 2);
    ASSERT_EQ(loft.VertexCount(), 12u);
    // Each sample has a base and a tip, so a ring holds 6 vertices. Fin 0 joins 0 and 1 to 6 and
    // 7, fin 1 joins 2 and 3 to 8 and 9. Sample 2 gets no triangles: on the closed shape it sits
    // where sample 0 does.
    const std::vector<u16> want = {0, 6, 1, 1, 6, 7, 2, 8, 3, 3, 8, 9};
    EXPECT_EQ(std::vector<u16>(loft.m_ib.Ptr(), loft.m_ib.Ptr() + loft.m_ib.Count()), want);
    for (u32 j = 0; j < 2; j++)
        for (u32 i = 0; i < 3; i++) {
            const LoftVertex& base = loft.m_vb[j * 6 + 2 * i];
            const LoftVertex& tip = loft.m_vb[j * 6 + 2 * i + 1];
            EXPECT_EQ(base.texCoord.x, static_cast<float>(j));
            EXPECT_EQ(base.texCoord.y, 1.0f);
            EXPECT_EQ(tip.texCoord.y, 0.0f);
            EXPECT_NEAR(Length(tip.position - base.position), 2.0f, 0.02f);
        }
}

TEST(Loft, RefusesTessellationsPastItsLimits) {
    CLoft empty;
    CLoft loft = Loft({{0, 0, 0}, {0, 0, 1}});
    // One path point more than a byte can number: control indices are written as single bytes,
    // which reach 255.
    CLoft longPath = Loft(std::vector<Coord3f>(257, Coord3f{0, 0, 0}));
    // Both counts must be at least 2, and the vertices must fit 16-bit indices: 256 x 256 = 65536
    // just fits. Fins double the count, so 256 x 128 is their edge. The 0x10000 pair multiplies to
    // 0 in 32 bits, so a plain u32 product would let it through.
    struct Case {
        const CLoft* loft;
        u32 u, v;
        bool fins, refused;
    } cases[] = {
        {&empty, 4, 4, false, true},       {&loft, 1, 4, false, true},       {&loft, 4, 1, true, true},
        {&loft, 256, 256, false, false},   {&loft, 257, 256, false, true},   {&loft, 256, 128, true, false},
        {&loft, 256, 129, true, true},     {&loft, 0x10000, 0x10000, false, true},
        {&longPath, 4, 4, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.loft->TessellateRefusal(c.u, c.v, c.fins) != nullptr, c.refused) << c.u << " " << c.v;
}

TEST(Loft, WritesTheSkinnedFormatFieldByField) {
    CLoft loft = Loft({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}});
    loft.Tessellate(3, 4, 0.0f, 0.0f);
    const u32 stride = GrFvfGetStride(LOFT_FVF_SKINNED);
    ASSERT_EQ(stride, 12u + 4 + 4 + 12 + 12 + 12 + 8);
    std::vector<u8> bytes(loft.VertexCount() * stride);
    // With the flag true the position field receives the path point, not the surface position.
    loft.WriteVertices(LOFT_FVF_SKINNED, true, bytes.data());
    const u32 k = 4;  // ring 1, between control points: weight 0 is negative
    const LoftVertex& v = loft.m_vb[k];
    ASSERT_LT(v.weights[0], 0.0f);
    const u8* p = bytes.data() + k * stride;
    Coord3f position, normal, tangent, bitangent;
    Coord2f uv;
    memcpy(&position, p, 12);
    memcpy(&normal, p + 20, 12);
    memcpy(&tangent, p + 32, 12);
    memcpy(&bitangent, p + 44, 12);
    memcpy(&uv, p + 56, 8);
    EXPECT_EQ(memcmp(&position, &v.pathPoint, 12), 0);
    for (unsigned w = 0; w < 4; w++) {
        // Weights are rounded down to bytes, 0.5 becoming 127, and negative ones become 0, since a
        // negative float has no valid conversion to an unsigned byte.
        float want = v.weights[w] > 0 ? std::floor(v.weights[w] * 255.0f) : 0.0f;
        EXPECT_EQ(p[12 + w], static_cast<u8>(want)) << w;
        EXPECT_EQ(p[16 + w], v.controls[w]);
    }
    const Coord3f n = LoftVertexNormal(v);
    EXPECT_EQ(memcmp(&normal, &n, 12), 0);
    EXPECT_EQ(memcmp(&tangent, &v.tangent, 12), 0);
    EXPECT_EQ(memcmp(&bitangent, &v.bitangent, 12), 0);
    EXPECT_EQ(memcmp(&uv, &v.texCoord, 8), 0);

    // Packed tangent frames: normal, tangent, bitangent words, x in bits 16-23.
    const u32 packed = GR_FVF_TANGENT_FRAME;
    std::vector<u8> frames(loft.VertexCount() * 12);
    loft.WriteVertices(packed, false, frames.data());
    u32 words[3];
    memcpy(words, frames.data() + k * 12, 12);
    // The factor just under 0.5 keeps the top value in its byte: 1 gives 255.9999 and so 255,
    // where 0.5 would give 256 and spill into the next component. 0 gives 128 and -1 gives 0.
    auto byte = [](float c) { return static_cast<u32>(std::floor((c * 0.49999952f + 0.5f) * 256.0f)); };
    EXPECT_EQ(words[1], byte(v.tangent.x) << 16 | byte(v.tangent.y) << 8 | byte(v.tangent.z));
}

TEST(Loft, AppendsBehindTheMeshsOwnVertices) {
    CLoft loft = Loft({{0, 0, 0}, {0, 0, 1}});
    loft.Tessellate(3, 2, 0.0f, 0.0f);
    MeshData mesh;
    ASSERT_EQ(loft.AppendRefusal(mesh), nullptr);
    loft.AppendToMeshData(&mesh, LOFT_FVF_TANGENTS);
    // The empty mesh had no format of its own, so it takes the one from the first call.
    EXPECT_EQ(mesh.fvf, LOFT_FVF_TANGENTS);
    // A second append keeps the mesh's format and offsets the indices.
    loft.AppendToMeshData(&mesh, LOFT_FVF_STATIC);
    EXPECT_EQ(mesh.fvf, LOFT_FVF_TANGENTS);
    EXPECT_EQ(mesh.VertexCount(), 12u);
    for (auto* array : {&mesh.normal, &mesh.tangent, &mesh.bitangent})
        EXPECT_EQ(array->Count(), 12u);
    EXPECT_EQ(mesh.texCoord[0].Count(), 12u);
    ASSERT_EQ(mesh.index.Count(), 24u);
    // Each append adds 6 vertices and 12 indices, so index 12 is the second copy's first and is
    // shifted by the 6 vertices already there.
    EXPECT_EQ(mesh.index[12], loft.m_ib[0] + 6);

    // Fields the loft has no values for keep their arrays whole.
    MeshData coloured;
    // A format set beforehand counts even while the mesh is empty: colours and the second texture
    // set are filled up to 6 entries, while normals, which it does not name, stay out.
    coloured.fvf = GR_FVF_POSITION | GR_FVF_DIFFUSE | GR_FVF_TEXCOORD_0 | (GR_FVF_TEXCOORD_0 << 1);
    loft.AppendToMeshData(&coloured, LOFT_FVF_STATIC);
    EXPECT_EQ(coloured.color.Count(), 6u);
    EXPECT_EQ(coloured.texCoord[1].Count(), 6u);
    EXPECT_EQ(coloured.normal.Count(), 0u);

    MeshData full;
    // The loft brings 6 vertices: 65531 + 6 passes 65536 by one, while 65530 + 6 ends exactly at
    // index 65535.
    full.position.SetCount(65531);
    EXPECT_NE(loft.AppendRefusal(full), nullptr);
    full.position.SetCount(65530);
    EXPECT_EQ(loft.AppendRefusal(full), nullptr);
}

}  // namespace
