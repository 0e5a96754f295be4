/*
 * Generates simple meshes (box, rectangle, disc, cylinder, sphere, torus) or takes ready vertex
 * lists, and returns them as geosets or as models with one submodel. A builder checks its
 * arguments where it has limits to enforce, fills a vertex array and a 16-bit index array of
 * exactly known size, and passes both to GrGeosetCreate. The model variants send that geoset
 * through ModelOf, which passes a null on, so a failed check comes out as a null handle. Closed
 * rings, except the disc's, store their first position twice so that the texture coordinate can
 * run from 0 to 1 without jumping back.
 */
#include "Engine/Gr/GrBuild.h"

#include <cmath>
#include <iterator>

#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrCheck.h"

namespace {

// Indices are 16-bit: a shape beyond that many vertices would wrap them.
bool CheckVertexCount(u64 count, const char* function) {
    // The count is 64-bit so that callers can add up sizes without wrapping. Exactly 65536
    // vertices pass, since the highest index is then 65535.
    return GrCheck(count <= GR_BUILD_MAX_VERTICES, function, "the mesh would have more than 65536 vertices");
}

// (rows + 1) x (columns + 1) without overflow: a count beyond the limit stays beyond it.
u64 GridVertexCount(u32 rows, u32 columns) {
    // Past this test both factors are at most 65536, so the product is at most 2^32, which fits in
    // 64 bits but would wrap to 0 in 32.
    if (rows >= GR_BUILD_MAX_VERTICES || columns >= GR_BUILD_MAX_VERTICES)
        return u64(GR_BUILD_MAX_VERTICES) + 1;
    return (u64(rows) + 1) * (u64(columns) + 1);
}

bool CheckMaterial(HGrMaterial material, const char* function) {
    return GrCheck(IGrModelMaterialFromHandle(material), function, "materialPtr");
}

// The one-submodel model of a built geoset; the model takes over the geoset.
HGrModel ModelOf(HGrGeoset geoset, HGrMaterial material) {
    // Lets callers pass a builder's result straight in without testing it first.
    if (!geoset)
        return nullptr;
    Handle geometry = geoset;
    HGrModel model = GrModelCreate(1, &geometry, &material, nullptr, nullptr);
    // Runs whether or not the model was created, so the local handle is given up on failure too.
    HandleClose(geoset);
    return model;
}

template <typename Vertex>
HGrGeoset GeosetOf(u32 fvf, const TFArray<Vertex>& vertices, const TFArray<u16>& indices) {
    // fvf must describe the layout of Vertex; the template does not tie the two together.
    return GrGeosetCreate(vertices.Count(), fvf, vertices.Ptr(), indices.Count(), indices.Ptr(), 0);
}

// The angle of position i of a ring of count steps: the accumulated one, but exactly 0
// at the closing position so that the last vertex lies on the first.
float RingAngle(float accumulated, u32 i, u32 count) { return i == count ? 0.0f : accumulated; }

// Writes one triangle and moves the caller's cursor past it. The cursor has no end check, so the
// index array must be sized for the exact number of calls, and the casts rely on the vertex limit
// having been checked before.
void AddTriangle(u16** at, u32 a, u32 b, u32 c) {
    (*at)[0] = u16(a);
    (*at)[1] = u16(b);
    (*at)[2] = u16(c);
    *at += 3;
}

// ---- Box ---------------------------------------------------------------------------------

// A box coordinate: the minimum, the maximum or the middle of the two on one axis.
enum : u8 { BOX_MIN, BOX_MAX, BOX_MID };

// In each row of the table, bitangent x tangent equals the normal; a changed row must keep that
// handedness.
struct BoxFrame {
    Coord3f normal, tangent, bitangent;
};
// The order must match the rows of BOX_FRAME, because a vertex's face value is used as the row
// index.
enum : u8 { BOX_BOTTOM, BOX_TOP, BOX_FRONT, BOX_RIGHT, BOX_BACK, BOX_LEFT, BOX_FACES };
constexpr BoxFrame BOX_FRAME[BOX_FACES] = {
    {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},    // bottom, z = min
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},    // top, z = max
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},   // y = min
    {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},    // x = max
    {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}},   // y = max
    {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  // x = min
};

// x, y and z are selectors (BOX_MIN, BOX_MAX, BOX_MID), not coordinates, so one table serves boxes
// of any size.
struct BoxVertex {
    u8 x, y, z, face;
    float u, v;
};
// Five for the bottom and five for the top (centre and four corners), and four for each of the
// four sides: 10 + 16 = 26. Corners are repeated because each face needs its own normal and
// tangents.
constexpr u32 BOX_VERTICES = 26;
// The sides unroll around the texture in quarters of u, from y = min at 0 to 0.25 up to x = min at
// 0.75 to 1, with v from 0.25 to 0.75. The edge at minimum x and y therefore has u = 0 on one face
// and u = 1 on the other.
constexpr BoxVertex BOX_VERTEX[BOX_VERTICES] = {
    {BOX_MID, BOX_MID, BOX_MIN, BOX_BOTTOM, 0, 0},        {BOX_MIN, BOX_MIN, BOX_MIN, BOX_BOTTOM, 0, 0.25f},
    {BOX_MAX, BOX_MIN, BOX_MIN, BOX_BOTTOM, 0.25f, 0.25f}, {BOX_MAX, BOX_MAX, BOX_MIN, BOX_BOTTOM, 0.5f, 0.25f},
    {BOX_MIN, BOX_MAX, BOX_MIN, BOX_BOTTOM, 0.75f, 0.25f}, {BOX_MID, BOX_MID, BOX_MAX, BOX_TOP, 0, 1},
    {BOX_MIN, BOX_MIN, BOX_MAX, BOX_TOP, 0, 0.75f},        {BOX_MAX, BOX_MIN, BOX_MAX, BOX_TOP, 0.25f, 0.75f},
    {BOX_MAX, BOX_MAX, BOX_MAX, BOX_TOP, 0.5f, 0.75f},     {BOX_MIN, BOX_MAX, BOX_MAX, BOX_TOP, 0.75f, 0.75f},
    {BOX_MIN, BOX_MIN, BOX_MIN, BOX_FRONT, 0, 0.25f},      {BOX_MAX, BOX_MIN, BOX_MIN, BOX_FRONT, 0.25f, 0.25f},
    {BOX_MIN, BOX_MIN, BOX_MAX, BOX_FRONT, 0, 0.75f},      {BOX_MAX, BOX_MIN, BOX_MAX, BOX_FRONT, 0.25f, 0.75f},
    {BOX_MAX, BOX_MIN, BOX_MIN, BOX_RIGHT, 0.25f, 0.25f},  {BOX_MAX, BOX_MAX, BOX_MIN, BOX_RIGHT, 0.5f, 0.25f},
    {BOX_MAX, BOX_MIN, BOX_MAX, BOX_RIGHT, 0.25f, 0.75f},  {BOX_MAX, BOX_MAX, BOX_MAX, BOX_RIGHT, 0.5f, 0.75f},
    {BOX_MAX, BOX_MAX, BOX_MIN, BOX_BACK, 0.5f, 0.25f},    {BOX_MIN, BOX_MAX, BOX_MIN, BOX_BACK, 0.75f, 0.25f},
    {BOX_MAX, BOX_MAX, BOX_MAX, BOX_BACK, 0.5f, 0.75f},    {BOX_MIN, BOX_MAX, BOX_MAX, BOX_BACK, 0.75f, 0.75f},
    {BOX_MIN, BOX_MAX, BOX_MIN, BOX_LEFT, 0.75f, 0.25f},   {BOX_MIN, BOX_MIN, BOX_MIN, BOX_LEFT, 1, 0.25f},
    {BOX_MIN, BOX_MAX, BOX_MAX, BOX_LEFT, 0.75f, 0.75f},   {BOX_MIN, BOX_MIN, BOX_MAX, BOX_LEFT, 1, 0.75f},
};
// Indices follow the order of BOX_VERTEX: 4 + 4 fan triangles and 8 side triangles make 16, or 48
// indices. The winding is counter-clockwise seen from outside, so the right-hand normal points
// outwards.
constexpr u16 BOX_INDEX[48] = {
    0,  2,  1,  0,  3,  2,  0,  4,  3,  0,  1,  4,   // bottom fan
    5,  6,  7,  5,  7,  8,  5,  8,  9,  5,  9,  6,   // top fan
    10, 11, 12, 12, 11, 13, 14, 15, 16, 16, 15, 17,  // y = min, x = max
    18, 19, 20, 20, 19, 21, 22, 23, 24, 24, 23, 25,  // y = max, x = min
};

// The middle is used only by the fan centres of the bottom and the top.
float BoxCoordinate(u8 which, float low, float high) {
    if (which == BOX_MIN)
        return low;
    return which == BOX_MAX ? high : (low + high) * 0.5f;
}

// ---- Rectangle ---------------------------------------------------------------------------

constexpr u16 RECTANGLE_INDEX[6] = {0, 1, 2, 2, 1, 3};

}  // namespace

// ---- Helpers -----------------------------------------------------------------------------

void GrBuildVertex(GrBuildPlainVertex* vertex, const Coord3f& position, const Coord3f& normal, float u, float v) {
    *vertex = {position, normal, u, v};
}

void GrBuildVertexTangent(GrBuildTangentVertex* vertex, const Coord3f& position, const Coord3f& normal,
                          const Coord3f& tangent, const Coord3f& bitangent, float u, float v) {
    *vertex = {position, normal, tangent, bitangent, u, v};
}

// Texture mode maps [-1, 1] to [0, 1]: -1 gives 0, 0 gives 0.5 and 1 gives 1. With another mode
// the value passes through unchanged.
float GrBuildTexCoordU(float u, u32 mode) { return mode == BUILD_TEXCOORDS_TEXTURE ? u * 0.5f + 0.5f : u; }

// Flipped against u: in texture mode -1 gives 1 and 1 gives 0, so v falls as y rises.
float GrBuildTexCoordV(float v, u32 mode) { return mode == BUILD_TEXCOORDS_TEXTURE ? 0.5f - v * 0.5f : v; }

// ---- Box ---------------------------------------------------------------------------------

namespace {

// Equal corners pass, so a box may be flat on an axis; its normals come from the table and not
// from the positions, and stay valid. The function name is a parameter so that a failed check
// reports the public entry point that was called.
HGrGeoset BuildBox(const Coord3f& m, const Coord3f& M, const char* function) {
    // Written so that NaN fails each check.
    if (!GrCheck(M.x >= m.x, function, "the maximum corner's x is below the minimum corner's") ||
        !GrCheck(M.y >= m.y, function, "the maximum corner's y is below the minimum corner's") ||
        !GrCheck(M.z >= m.z, function, "the maximum corner's z is below the minimum corner's"))
        return nullptr;
    GrBuildTangentVertex vertices[BOX_VERTICES];
    for (u32 i = 0; i < BOX_VERTICES; ++i) {
        const BoxVertex& b = BOX_VERTEX[i];
        const BoxFrame& f = BOX_FRAME[b.face];
        const Coord3f position{BoxCoordinate(b.x, m.x, M.x), BoxCoordinate(b.y, m.y, M.y),
                               BoxCoordinate(b.z, m.z, M.z)};
        GrBuildVertexTangent(&vertices[i], position, f.normal, f.tangent, f.bitangent, b.u, b.v);
    }
    return GrGeosetCreate(BOX_VERTICES, GR_BUILD_TANGENT_FVF, vertices, std::size(BOX_INDEX), BOX_INDEX, 0);
}

}  // namespace

HGrGeoset GrBuildBox(const Coord3f& minPoint, const Coord3f& maxPoint) {
    return BuildBox(minPoint, maxPoint, "GrBuildBox");
}

HGrModel GrBuildBoxModel(const Coord3f& minPoint, const Coord3f& maxPoint, HGrMaterial material) {
    return ModelOf(BuildBox(minPoint, maxPoint, "GrBuildBoxModel"), material);
}

// ---- Rectangle ---------------------------------------------------------------------------

HGrGeoset GrBuildRectangle(const GrBuildRect& r, float z, u32 mode) {
    const Coord3f normal{0, 0, -1};
    // The corners are fed to the mapping as -1 and 1 whatever the rectangle's size. In texture
    // mode vertex 0 gets (0, 1) and vertex 3 gets (1, 0); otherwise they get (-1, -1) and (1, 1).
    const float low = -1.0f, high = 1.0f;
    GrBuildPlainVertex vertices[4];
    GrBuildVertex(&vertices[0], {r.x0, r.y0, z}, normal, GrBuildTexCoordU(low, mode), GrBuildTexCoordV(low, mode));
    GrBuildVertex(&vertices[1], {r.x0, r.y1, z}, normal, GrBuildTexCoordU(low, mode), GrBuildTexCoordV(high, mode));
    GrBuildVertex(&vertices[2], {r.x1, r.y0, z}, normal, GrBuildTexCoordU(high, mode), GrBuildTexCoordV(low, mode));
    GrBuildVertex(&vertices[3], {r.x1, r.y1, z}, normal, GrBuildTexCoordU(high, mode), GrBuildTexCoordV(high, mode));
    return GrGeosetCreate(4, GR_BUILD_PLAIN_FVF, vertices, std::size(RECTANGLE_INDEX), RECTANGLE_INDEX, 0);
}

HGrModel GrBuildRectangleModel(const GrBuildRect& rectangle, float z, u32 mode, HGrMaterial material) {
    return ModelOf(GrBuildRectangle(rectangle, z, mode), material);
}

// ---- Disc --------------------------------------------------------------------------------

HGrModel GrBuildDiscModel(const Coord3f& c, float radius, u32 segments, u32 mode, HGrMaterial material) {
    const char* function = "GrBuildDiscModel";
    const u32 n = segments;
    // The sum is widened first because n + 1 would wrap to 0 for the largest 32-bit n. The limit
    // leaves room for 65535 segments and the centre.
    if (!CheckMaterial(material, function) || !GrCheck(n >= 3, function, "fewer than 3 rings") ||
        !CheckVertexCount(u64(n) + 1, function))
        return nullptr;
    const Coord3f normal{0, 0, -1};
    // Vertex 0 is the centre and 1 to n the rim. No closing vertex is needed, since the texture
    // coordinates come from the cosine and sine and so meet at the start by themselves.
    TFArray<GrBuildPlainVertex> vertices(n + 1);
    GrBuildVertex(&vertices[0], c, normal, GrBuildTexCoordU(0, mode), GrBuildTexCoordV(0, mode));
    const float step = GR_BUILD_TWO_PI / float(n);
    float a = 0.0f;
    // The angle lags the index by one step: rim vertex 1 lies at angle 0.
    for (u32 i = 1; i <= n; ++i, a += step) {
        const float ca = std::cos(a), sa = std::sin(a);
        GrBuildVertex(&vertices[i], {c.x + radius * ca, c.y + radius * sa, c.z}, normal, GrBuildTexCoordU(ca, mode),
                      GrBuildTexCoordV(sa, mode));
    }
    TFArray<u16> indices(3 * n);
    u16* at = indices.Ptr();
    // The modulo closes the fan: n = 3 gives (0,2,1), (0,3,2) and (0,1,3). This order is clockwise
    // seen from +z, which agrees with the normal along -z.
    for (u32 i = 0; i < n; ++i)
        AddTriangle(&at, 0, (i + 1) % n + 1, i + 1);
    return ModelOf(GeosetOf(GR_BUILD_PLAIN_FVF, vertices, indices), material);
}

// ---- Cylinder ----------------------------------------------------------------------------

namespace {

HGrGeoset BuildCylinder(const Coord2f& p, float r, const Coord2f& heights, u32 segments, const char* function) {
    const u32 n = segments;
    // Each cap takes a centre and n + 1 rim vertices, and the side 2(n + 1), in all 4n + 6. The
    // largest n that passes is 16382, with 65534 vertices.
    if (!GrCheck(n >= 3, function, "fewer than 3 rings") || !CheckVertexCount(4 * u64(n) + 6, function))
        return nullptr;
    const float z0 = heights.x, z1 = heights.y;
    const float h = std::fabs(z1 - z0) * 0.5f;
    // The rim's elevation seen from the cylinder's middle, as a fraction of a half turn. With h
    // equal to r it is 0.25, so v is 0.75 at the top and 0.25 at the bottom, the values
    // BuildSphere gives at the same elevation; the cap centres take the poles' 1 and 0.
    const float e = std::atan2(h, r) / GR_BUILD_PI;
    const float vTop = 0.5f + e, vBottom = 0.5f - e;
    const Coord3f up{0, 0, 1}, down{0, 0, -1};

    // Layout: top cap from 0, bottom cap from n + 2, side pairs from 2n + 4. For n = 3 these are 0
    // to 4, 5 to 9 and 10 to 17. The index loops below repeat these offsets and must change with
    // them.
    TFArray<GrBuildPlainVertex> vertices(4 * n + 6);
    GrBuildVertex(&vertices[0], {p.x, p.y, z1}, up, 0.5f, 1.0f);
    GrBuildVertex(&vertices[n + 2], {p.x, p.y, z0}, down, 0.5f, 0.0f);
    const float step = GR_BUILD_TWO_PI / float(n);
    float accumulated = 0.0f;
    // Runs to n inclusive: the last position repeats the first point but carries t = 1 instead of
    // 0.
    for (u32 i = 0; i <= n; ++i, accumulated += step) {
        const float a = RingAngle(accumulated, i, n);
        const float ca = std::cos(a), sa = std::sin(a);
        const float t = float(i) / float(n);
        const float x = p.x + r * ca, y = p.y + r * sa;
        // The side normal is horizontal, which is why the rim points are stored again and not
        // shared with the caps.
        const Coord3f side{ca, sa, 0};
        GrBuildVertex(&vertices[1 + i], {x, y, z1}, up, t, vTop);
        GrBuildVertex(&vertices[n + 3 + i], {x, y, z0}, down, t, vBottom);
        GrBuildVertex(&vertices[2 * n + 4 + 2 * i], {x, y, z1}, side, t, vTop);
        GrBuildVertex(&vertices[2 * n + 5 + 2 * i], {x, y, z0}, side, t, vBottom);
    }

    // n triangles for each cap and 2n for the side make 4n, or 12n indices.
    TFArray<u16> indices(12 * n);
    u16* at = indices.Ptr();
    for (u32 i = 0; i < n; ++i)
        AddTriangle(&at, 0, i + 1, i + 2);
    // Rim order is reversed against the top cap so that this one faces down.
    for (u32 i = 0; i < n; ++i)
        AddTriangle(&at, n + 2, n + 4 + i, n + 3 + i);
    for (u32 i = 0; i < n; ++i) {
        // b is the upper vertex at position i, b + 1 the lower, and b + 2 and b + 3 the next pair.
        // No modulo is needed because the closing pair exists.
        const u32 b = 2 * n + 4 + 2 * i;
        AddTriangle(&at, b, b + 1, b + 2);
        AddTriangle(&at, b + 2, b + 1, b + 3);
    }
    return GeosetOf(GR_BUILD_PLAIN_FVF, vertices, indices);
}

}  // namespace

HGrGeoset GrBuildCylinder(const Coord2f& position, float radius, const Coord2f& heights, u32 segments) {
    return BuildCylinder(position, radius, heights, segments, "GrBuildCylinder");
}

HGrModel GrBuildCylinderModel(const Coord2f& position, float radius, const Coord2f& heights, u32 segments,
                              HGrMaterial material) {
    return ModelOf(BuildCylinder(position, radius, heights, segments, "GrBuildCylinderModel"), material);
}

// ---- Sphere ------------------------------------------------------------------------------

namespace {

HGrGeoset BuildSphere(const Coord3f& c, float r, u32 slices, u32 rings, const char* function) {
    // slices counts the bands from pole to pole and rings the steps around the axis; 8 slices and
    // 16 rings take 9 x 17 = 153 vertices.
    if (!GrCheck(slices >= 1, function, "no slices") || !GrCheck(rings >= 3, function, "fewer than 3 rings") ||
        !CheckVertexCount(GridVertexCount(slices, rings), function))
        return nullptr;
    const u32 columns = rings + 1;
    TFArray<GrBuildPlainVertex> vertices((slices + 1) * columns);
    const float phiStep = GR_BUILD_PI / float(slices), thetaStep = GR_BUILD_TWO_PI / float(rings);
    float phi = -1.5707964f;  // the south pole; advanced, never reset
    for (u32 j = 0; j <= slices; ++j, phi += phiStep) {
        // The rows do not close on themselves, so phi is used as accumulated, without RingAngle.
        const float cp = std::cos(phi), sp = std::sin(phi);
        float accumulated = 0.0f;
        for (u32 i = 0; i <= rings; ++i, accumulated += thetaStep) {
            const float theta = RingAngle(accumulated, i, rings);
            // A unit vector: cp shrinks the circle towards the poles, where a whole row falls
            // practically onto one point but keeps a separate u for each column. The position
            // reuses it scaled by the radius.
            const Coord3f normal{cp * std::cos(theta), cp * std::sin(theta), sp};
            const Coord3f position{c.x + r * normal.x, c.y + r * normal.y, c.z + r * normal.z};
            GrBuildVertex(&vertices[j * columns + i], position, normal, float(i) / float(rings),
                          float(j) / float(slices));
        }
    }
    // Two triangles per grid cell, including the thin ones at the poles. The product cannot wrap,
    // since the vertex check keeps slices x rings below 65536.
    TFArray<u16> indices(6 * slices * rings);
    u16* at = indices.Ptr();
    for (u32 j = 0; j < slices; ++j) {
        for (u32 i = 0; i < rings; ++i) {
            // a lies on the lower row and b directly above it; the extra column makes a + 1 and b
            // + 1 valid in the last cell too.
            const u32 a = j * columns + i, b = a + columns;
            AddTriangle(&at, b, a, b + 1);
            AddTriangle(&at, b + 1, a, a + 1);
        }
    }
    return GeosetOf(GR_BUILD_PLAIN_FVF, vertices, indices);
}

}  // namespace

HGrGeoset GrBuildSphere(const Coord3f& center, float radius, u32 slices, u32 rings) {
    return BuildSphere(center, radius, slices, rings, "GrBuildSphere");
}

HGrModel GrBuildSphereModel(const Coord3f& center, float radius, u32 slices, u32 rings, HGrMaterial material) {
    return ModelOf(BuildSphere(center, radius, slices, rings, "GrBuildSphereModel"), material);
}

// ---- Torus -------------------------------------------------------------------------------

HGrModel GrBuildTorusModel(const Coord3f& c, float innerRadius, float outerRadius, u32 sides, u32 rings,
                           HGrMaterial material) {
    const char* function = "GrBuildTorusModel";
    if (!CheckMaterial(material, function) ||
        !GrCheck(outerRadius > innerRadius, function, "the outer radius is not above the inner radius") ||
        !GrCheck(sides >= 3, function, "fewer than 3 sides") || !GrCheck(rings >= 3, function, "fewer than 3 rings") ||
        !CheckVertexCount(GridVertexCount(rings, sides), function))
        return nullptr;
    // R is the radius of the circle through the tube's middle and t the tube's own radius: inner 2
    // and outer 4 give R = 3 and t = 1.
    const float R = (outerRadius + innerRadius) * 0.5f, t = (outerRadius - innerRadius) * 0.5f;
    const u32 columns = sides + 1;
    TFArray<GrBuildPlainVertex> vertices((rings + 1) * columns);
    const float alphaStep = GR_BUILD_TWO_PI / float(rings), betaStep = GR_BUILD_TWO_PI / float(sides);
    float alphaAccumulated = 0.0f;
    for (u32 j = 0; j <= rings; ++j, alphaAccumulated += alphaStep) {
        const float alpha = RingAngle(alphaAccumulated, j, rings);
        const float ca = std::cos(alpha), sa = std::sin(alpha);
        float betaAccumulated = 0.0f;
        for (u32 i = 0; i <= sides; ++i, betaAccumulated += betaStep) {
            const float beta = RingAngle(betaAccumulated, i, sides);
            const float cb = std::cos(beta);
            // beta starts on the side facing the axis: with R = 3 and t = 1, beta = 0 puts the
            // vertex 2 from the axis and beta = pi puts it 4 away.
            const Coord3f normal{-cb * ca, -cb * sa, -std::sin(beta)};
            const Coord3f position{c.x + R * ca + t * normal.x, c.y + R * sa + t * normal.y, c.z + t * normal.z};
            GrBuildVertex(&vertices[j * columns + i], position, normal, float(i) / float(sides),
                          float(j) / float(rings));
        }
    }
    TFArray<u16> indices(6 * sides * rings);
    u16* at = indices.Ptr();
    for (u32 j = 0; j < rings; ++j) {
        // a and b start two neighbouring cross-sections. The last row repeats the first, as the
        // last column does, so neither direction needs a modulo.
        const u32 a = j * columns, b = a + columns;
        for (u32 i = 0; i < sides; ++i) {
            // Both triangles are wound so that their right-hand normal agrees with the vertex
            // normals, away from the tube's middle.
            AddTriangle(&at, a + i + 1, a + i, b + i + 1);
            AddTriangle(&at, b + i + 1, a + i, b + i);
        }
    }
    return ModelOf(GeosetOf(GR_BUILD_PLAIN_FVF, vertices, indices), material);
}

// ---- Vertex lists ------------------------------------------------------------------------

HGrModel GrBuildModelFromVertices(u32 vertexCount, const GrBuildPlainVertex* vertices, u32 indexCount,
                                  const u16* indices, HGrMaterial material) {
    const char* function = "GrBuildModelFromVertices";
    // Only the material and the vertex count are tested here. The index values go on unchanged, so
    // the caller must keep them below vertexCount.
    if (!CheckMaterial(material, function) || !CheckVertexCount(vertexCount, function))
        return nullptr;
    return ModelOf(GrGeosetCreate(vertexCount, GR_BUILD_PLAIN_FVF, vertices, indexCount, indices, 0), material);
}
