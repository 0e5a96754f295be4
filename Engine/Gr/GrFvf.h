// Vertex formats and their conversion.
//
// A vertex format is a bit set of the fields each vertex holds. Fields lie in bit order,
// tightly packed, no padding; the stride is the sum of the present fields' sizes:
//
//   bit     field            bytes  content
//   0x1     POSITION         12     x, y, z floats (always at offset 0 in geometry)
//   0x2     WEIGHTS          4      four u8 blend weights, weight k = byte k / 255
//   0x4     GROUP            4      with WEIGHTS: four u8 transform indices, one per
//                                   weight; without: the vertex's group as a u32
//   0x8     NORMAL           12     three floats
//   0x10    DIFFUSE          4      packed ARGB colour
//   0x20    TANGENT          12     three floats
//   0x40    BITANGENT        12     three floats
//   0x80    TANGENT_FRAME    12     packed normal, tangent, bitangent (GrFvfPackVector)
//   0x100 << i               8      texture set i (u, v floats), i = 0..7
//
// Texture sets are used contiguously from set 0; routines that walk them walk sets
// 0 .. GR_FVF_TEXCOORD_COUNT(fvf) - 1.
//
// Conversion: ConvertFvf copies vertices between formats field by field, optionally
// through matrices (a group matrix per vertex, or four-weight skinning). Common triples
// (destination, source, transform) have a registered converter; any other triple takes
// the generic path and logs a throttled performance warning naming both formats. The
// converters register themselves when the program links the engine_gr_fvf object
// library; without it every conversion is generic (same results, slower).
//
// Group and skinning indices come from vertex data: an index at or beyond the number of
// matrices (or planes) the caller holds uses entry 0 and logs one throttled Error line
// per call. Nothing reads outside the caller's array.
//
// Render thread only; the converter registry is filled before main and read-only after.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

struct GrMatrix;

enum : u32 {
    GR_FVF_POSITION = 0x1,
    GR_FVF_WEIGHTS = 0x2,
    GR_FVF_GROUP = 0x4,
    GR_FVF_NORMAL = 0x8,
    GR_FVF_DIFFUSE = 0x10,
    GR_FVF_TANGENT = 0x20,
    GR_FVF_BITANGENT = 0x40,
    GR_FVF_TANGENT_FRAME = 0x80,
    GR_FVF_TEXCOORD_0 = 0x100,  // set i is GR_FVF_TEXCOORD_0 << i
    GR_FVF_TEXCOORD_MASK = 0xFF00,
};

constexpr u32 GR_FVF_FIELDS = 16;     // one per bit 0-15; bits 16-31 are never used
constexpr u32 GR_FVF_TEXCOORDS = 8;   // texture sets
constexpr u32 GR_FVF_MAX_TEXT = 10;   // GrFvfGetText: 8 letters, a digit, the zero

// Bytes of the field of bit index i (GR_FVF_POSITION is index 0).
inline constexpr u8 GR_FVF_FIELD_SIZE[GR_FVF_FIELDS] = {12, 4, 4, 12, 4, 12, 12, 12, 8, 8, 8, 8, 8, 8, 8, 8};

// The highest texture set in use plus one; 0 without texture bits.
constexpr u32 GR_FVF_TEXCOORD_COUNT(u32 fvf) {
    u32 sets = (fvf & GR_FVF_TEXCOORD_MASK) >> 8;
    return sets ? 32u - static_cast<u32>(__builtin_clz(sets)) : 0u;
}

// fvf with every texture set up to its highest: the layout of vertices whose format skips
// a set (each set below the highest keeps its 8 bytes).
constexpr u32 GrFvfContiguousTexCoords(u32 fvf) {
    return (fvf & ~u32(GR_FVF_TEXCOORD_MASK)) | (((1u << GR_FVF_TEXCOORD_COUNT(fvf)) - 1) << 8);
}

// The constants of the `gr` script module (tangent frames and sets 4-7 have none).
struct GrFvfScriptConstant {
    const char* name;
    u32 value;
};
inline constexpr GrFvfScriptConstant GR_FVF_SCRIPT_CONSTANTS[] = {
    {"FVF_POSITION", GR_FVF_POSITION},     {"FVF_WEIGHTS", GR_FVF_WEIGHTS},
    {"FVF_GROUP", GR_FVF_GROUP},           {"FVF_NORMAL", GR_FVF_NORMAL},
    {"FVF_DIFFUSE", GR_FVF_DIFFUSE},       {"FVF_TANGENT", GR_FVF_TANGENT},
    {"FVF_BITANGENT", GR_FVF_BITANGENT},   {"FVF_TEXCOORD_0", GR_FVF_TEXCOORD_0},
    {"FVF_TEXCOORD_1", GR_FVF_TEXCOORD_0 << 1}, {"FVF_TEXCOORD_2", GR_FVF_TEXCOORD_0 << 2},
    {"FVF_TEXCOORD_3", GR_FVF_TEXCOORD_0 << 3},
};

// ---- Strides and offsets -----------------------------------------------------------

namespace NFvf {
// Precomputed sums of field sizes over BITS bits from FIRST, one entry per bit pattern.
template <unsigned FIRST, unsigned BITS>
struct FvfSizeTable {
    u8 size[1u << BITS];

    constexpr FvfSizeTable() : size() {
        for (unsigned i = 0; i < (1u << BITS); ++i)
            for (unsigned b = 0; b < BITS; ++b)
                if (i & (1u << b))
                    size[i] = static_cast<u8>(size[i] + GR_FVF_FIELD_SIZE[FIRST + b]);
    }
};
inline constexpr FvfSizeTable<0, 5> FVF_STRIDE_LOW;        // bits 0-4: 0 ... 36
inline constexpr FvfSizeTable<5, 3> FVF_STRIDE_VECTORS;    // bits 5-7: 0 ... 36
inline constexpr FvfSizeTable<8, 4> FVF_STRIDE_TEXCOORDS;  // one texture nibble: 0 ... 32
static_assert(FVF_STRIDE_LOW.size[31] == 36 && FVF_STRIDE_VECTORS.size[7] == 36 &&
              FVF_STRIDE_TEXCOORDS.size[15] == 32);
}  // namespace NFvf

// Bytes of one vertex of fvf.
constexpr u32 GrFvfGetStride(u32 fvf) {
    return NFvf::FVF_STRIDE_LOW.size[fvf & 0x1F] + NFvf::FVF_STRIDE_VECTORS.size[(fvf >> 5) & 0x7] +
           NFvf::FVF_STRIDE_TEXCOORDS.size[(fvf >> 8) & 0xF] + NFvf::FVF_STRIDE_TEXCOORDS.size[(fvf >> 12) & 0xF];
}

// Byte offset of field (one bit, present in fvf) inside a vertex of fvf.
u32 GrFvfGetFieldOffset(u32 fvf, u32 field);

// The short text form: a letter per present field in bit order (p w i n c t b f), then
// the digit GR_FVF_TEXCOORD_COUNT when any texture bit is set, then a zero; "" for 0.
// 0x109 is "pn1", 0x76D "pintb3". count must be at least GR_FVF_MAX_TEXT.
void GrFvfGetText(char* buffer, unsigned count, u32 fvf);

// ---- Per-vertex helpers ------------------------------------------------------------

// Packs a vector with components in [-1, 1] into one tangent-frame word:
//   bits 31-24: 0 | 23-16: x | 15-8: y | 7-0: z
// each byte floor((c * 0.49999952 + 1.5 - 1) * 256): -1 gives 0, 0 gives 128, 1 gives 255.
u32 GrFvfPackVector(const Coord3f& vector);

// depths[v] = plane . (position of vertex v, 1). Without GR_FVF_GROUP every vertex uses
// planes[0]; with it, planes[group of v]. Weighted formats are refused (assertion).
void GrFvfCalcDepths(float* depths, const void* vertices, u32 sourceFvf, u32 count, const Coord4f* planes,
                     u32 planeCount);

// Applies the 2D part of matrix to texture set texCoord of vertices firstVertex ..
// firstVertex + count - 1. Flags 0 only translates (and writes nothing for a zero
// translation); flags GR_MATRIX_SCALE alone scales and translates; any other flags use
// the full 2x2 part.
void GrFvfTransformTexCoords(void* vertices, u32 firstVertex, u32 destFvf, u32 texCoord, u32 count,
                             const GrMatrix& matrix);

// Position, texCount sets from set 0, a normal and a colour when asked, and a group field
// when groupCount > 1. Writes the format and its stride.
void GrFvfMake(bool withNormal, bool withDiffuse, u32 texCount, u32 groupCount, u32* fvf, u32* stride);

// Copies sourceSize bytes per vertex (a multiple of 4) from a packed stream into the
// field at destOffset of count vertices of destStride bytes.
void GrFvfCopyField(void* dest, u32 destOffset, u32 destStride, u32 count, const void* source, u32 sourceSize);

// Separate packed streams for GrFvfInterleave.
struct GrFvfStreams {
    const Coord3f* positions;          // with GR_FVF_POSITION
    const Coord3f* normals;            // with GR_FVF_NORMAL
    const Coord2f* const* texCoords;   // one stream per texture set in use
    u32 groupCount;                    // with GR_FVF_GROUP: the number of groups
    const u32* groupVertexCounts;      // vertices per group, in vertex order
};

// Fills position, normal and texture sets of count vertices from their streams and,
// with GR_FVF_GROUP, writes group g into the next groupVertexCounts[g] vertices (each
// run cut to the vertices left). Weights, colour, tangents and tangent frames are left
// as they are.
void GrFvfInterleave(void* dest, u32 fvf, u32 destStride, u32 count, const GrFvfStreams& streams);

// ---- Conversion --------------------------------------------------------------------

// Converts count packed vertices of sourceFvf into dest from vertex destIndex on, in
// destFvf. Equal formats without transform are one block copy. With transform, or when
// a grouped source goes to an ungrouped destination, positions and direction vectors go
// through combinedTransform (transformCount matrices, at least one): per vertex the
// group's matrix, or with weights the weighted sum of the four indexed matrices (weights
// used as stored, not normalised). A transforming conversion into a grouped destination,
// or a weighted source without a group field or into a weighted or grouped destination,
// is the caller's error (assertion).
void ConvertFvf(void* dest, u32 destIndex, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                const GrMatrix* combinedTransform, u32 transformCount, bool transform);
// ConvertFvf from vertex 0 without the transform flag.
void GrFvfConvert(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                  const GrMatrix* combinedTransform, u32 transformCount);
