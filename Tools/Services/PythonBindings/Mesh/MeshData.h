// MeshData: the editable triangle mesh of the tools. The mesh script type owns
// one; the file readers make them, and the processing, subdivision and
// conversion code rewrites them. A plain record of fifteen growable arrays and
// a vertex-format word; one owner at a time, every array owning its storage.
//
// Invariants every operation that builds or rewrites a mesh keeps (not checked
// on each access; readers and converters rely on them):
//  - the vertex count is the position count; each per-vertex array whose fvf
//  bit is set
//    holds one element per vertex, and one whose bit is clear is empty;
//  - texture sets are filled from set 0 upwards (the set bits are a run from
//  0x100);
//  - every index is below the vertex count (16-bit: at most 65536 vertices);
//  - pcaBasis (no fvf bit) is empty or holds the radiance-transfer cluster
//  basis.
// A new mesh has fvf 0. GR_FVF_WEIGHTS, GR_FVF_GROUP and GR_FVF_TANGENT_FRAME
// are never set.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrFvf.h"

constexpr u32 MESH_TEXCOORD_SETS = GR_FVF_TEXCOORDS;
// The per-vertex bits a MeshData may carry.
constexpr u32 MESH_FVF_BITS =
    GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_DIFFUSE | GR_FVF_TANGENT | GR_FVF_BITANGENT | GR_FVF_TEXCOORD_MASK;

// The arrays' growth steps are the default of their element size: about 256
// bytes (21 vectors, 64 colours or floats, 32 pairs, 128 indices).
struct MeshData {
    TFArray<Coord3f> position;
    TFArray<u32> color;  // 0xAARRGGBB
    TFArray<Coord3f> normal;
    TFArray<Coord3f> tangent;
    TFArray<Coord3f> bitangent;
    TFArray<Coord2f> texCoord[MESH_TEXCOORD_SETS];
    TFArray<float> pcaBasis;
    TFArray<u16> index;  // three per triangle
    u32 fvf = 0;

    MeshData() = default;
    MeshData(const MeshData&) = delete;
    // Copies every array and fvf. An array's allocation becomes the larger of its
    // own and the source's count: it never shrinks. Self-assignment changes
    // nothing.
    MeshData& operator=(const MeshData& source);
    // Frees the arrays in reverse field order (members are destroyed that way).
    ~MeshData() = default;

    unsigned VertexCount() const { return position.Count(); }
};

// ---- Format checks shared by the converters, the geometric operations and the
// subdivisions.
// The texture sets of fvf's run of set bits from GR_FVF_TEXCOORD_0 (0 to 8).
unsigned MeshTexCoordRun(u32 fvf);
// Null when every per-vertex array that fvf lists holds at least `vertices` elements;
// otherwise the name of the first that does not ("normal", "texCoord", ...).
const char* MeshShortArray(const MeshData& mesh, u32 fvf, unsigned vertices);

static_assert(ArrayStartStep(sizeof(Coord3f)) == 21 && ArrayStartStep(sizeof(u32)) == 64 &&
              ArrayStartStep(sizeof(Coord2f)) == 32 && ArrayStartStep(sizeof(u16)) == 128);
