// Procedural shapes: a box, a rectangle, a disc, a cylinder, a sphere and a torus, built
// without mesh files. Each builder fills a vertex array and a 16-bit index list in a
// fixed order and makes a static geoset that copies them; the model builders wrap that
// geoset in a one-submodel model with the caller's material and close their own geoset
// handle, so the model holds the geoset.
//
// Angles advance by adding a float step to a float accumulator (no index times step);
// where a ring of vertices closes on itself its last vertex takes angle 0 exactly, so it
// lies on the first bit for bit.
//
// Shape arguments come from scripts, so the builders refuse bad ones: an Error line
// "<function>: <check>" and a null handle. Refused: a box whose maximum is below its
// minimum (or NaN) on an axis, fewer than 3 segments, sides or rings, fewer than 1
// slice, a torus whose outer radius is not above its inner one, any shape of more than
// GR_BUILD_MAX_VERTICES vertices (its indices would wrap), and a material handle that
// does not resolve. Graphics thread only.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrModel.h"

// ---- Vertex layouts ------------------------------------------------------------------

// Position, normal and texture set 0: format 0x109, 32 bytes.
struct GrBuildPlainVertex {
    Coord3f position;
    Coord3f normal;
    float u, v;
};
// The plain fields with a tangent and a bitangent: format 0x169, 56 bytes.
struct GrBuildTangentVertex {
    Coord3f position;
    Coord3f normal;
    Coord3f tangent;
    Coord3f bitangent;
    float u, v;
};

constexpr u32 GR_BUILD_PLAIN_FVF = 0x109;    // GR_FVF_POSITION | GR_FVF_NORMAL | set 0
constexpr u32 GR_BUILD_TANGENT_FVF = 0x169;  // the plain format | GR_FVF_TANGENT | GR_FVF_BITANGENT

static_assert(sizeof(GrBuildPlainVertex) == 32 && offsetof(GrBuildPlainVertex, normal) == 12 &&
              offsetof(GrBuildPlainVertex, u) == 24 && offsetof(GrBuildPlainVertex, v) == 28);
static_assert(sizeof(GrBuildTangentVertex) == 56 && offsetof(GrBuildTangentVertex, normal) == 12 &&
              offsetof(GrBuildTangentVertex, tangent) == 24 && offsetof(GrBuildTangentVertex, bitangent) == 36 &&
              offsetof(GrBuildTangentVertex, u) == 48 && offsetof(GrBuildTangentVertex, v) == 52);
static_assert(std::is_trivially_copyable_v<GrBuildPlainVertex> && std::is_trivially_copyable_v<GrBuildTangentVertex>);

// Indices are 16-bit: the most vertices one shape may have.
constexpr u32 GR_BUILD_MAX_VERTICES = 65536;

// Float forms of 2 pi and pi that the angle steps divide.
constexpr float GR_BUILD_TWO_PI = 6.2831855f;
constexpr float GR_BUILD_PI = 3.1415927f;

// Texture-coordinate modes of the rectangle and the disc. Any value other than
// BUILD_TEXCOORDS_TEXTURE behaves as BUILD_TEXCOORDS_NORMALIZED.
enum : u32 {
    BUILD_TEXCOORDS_NORMALIZED = 0,  // coordinates in [-1, 1]
    BUILD_TEXCOORDS_TEXTURE = 1,     // u' = u 0.5 + 0.5, v' = 0.5 - v 0.5
};

// A rectangle in the x-y plane.
struct GrBuildRect {
    float x0, y0, x1, y1;
};

// ---- Helpers -------------------------------------------------------------------------
void GrBuildVertex(GrBuildPlainVertex* vertex, const Coord3f& position, const Coord3f& normal, float u, float v);
void GrBuildVertexTangent(GrBuildTangentVertex* vertex, const Coord3f& position, const Coord3f& normal,
                          const Coord3f& tangent, const Coord3f& bitangent, float u, float v);
// One coordinate of [-1, 1] mapped by the mode.
float GrBuildTexCoordU(float u, u32 mode);
float GrBuildTexCoordV(float v, u32 mode);

// ---- Shapes (null, with an Error line, on bad arguments) -----------------------------

// 26 tangent-layout vertices and 48 indices: the bottom and top faces are fans of four
// triangles around their centres, the sides two triangles each. A flat box is accepted.
HGrGeoset GrBuildBox(const Coord3f& minPoint, const Coord3f& maxPoint);
HGrModel GrBuildBoxModel(const Coord3f& minPoint, const Coord3f& maxPoint, HGrMaterial material);
// Four plain vertices at height z, normal (0, 0, -1): (x0, y0), (x0, y1), (x1, y0), (x1, y1).
HGrGeoset GrBuildRectangle(const GrBuildRect& rectangle, float z, u32 mode);
HGrModel GrBuildRectangleModel(const GrBuildRect& rectangle, float z, u32 mode, HGrMaterial material);
// A fan of segments triangles around the centre, facing -z: segments + 1 vertices.
HGrModel GrBuildDiscModel(const Coord3f& center, float radius, u32 segments, u32 mode, HGrMaterial material);
// Caps at heights.x (bottom) and heights.y (top) around (position.x, position.y) and a
// side: 4 segments + 6 vertices, 12 segments indices.
HGrGeoset GrBuildCylinder(const Coord2f& position, float radius, const Coord2f& heights, u32 segments);
HGrModel GrBuildCylinderModel(const Coord2f& position, float radius, const Coord2f& heights, u32 segments,
                              HGrMaterial material);
// (slices + 1) x (rings + 1) vertices, row by row from the south pole.
HGrGeoset GrBuildSphere(const Coord3f& center, float radius, u32 slices, u32 rings);
HGrModel GrBuildSphereModel(const Coord3f& center, float radius, u32 slices, u32 rings, HGrMaterial material);
// A ring of tubes in the x-y plane between the two radii: (rings + 1) x (sides + 1) vertices.
HGrModel GrBuildTorusModel(const Coord3f& center, float innerRadius, float outerRadius, u32 sides, u32 rings,
                           HGrMaterial material);
// A model of the caller's plain vertices and indices (copied, and checked as any geoset).
HGrModel GrBuildModelFromVertices(u32 vertexCount, const GrBuildPlainVertex* vertices, u32 indexCount,
                                  const u16* indices, HGrMaterial material);
