// What only the vertex-format code touches: the converter registry and the conversion
// walk shared by the generic path and the registered converters.
//
// The walk is one template over a format description. The generic path instantiates it
// with formats known at run time (every field tested per vertex); a registered converter
// instantiates it with compile-time formats, so the tests fold away, every field sits at
// a fixed offset, and the results are the generic path's, bit for bit.
#pragma once

#include <bit>
#include <cstring>
#include <utility>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Hash.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"

// ---- Registry ----------------------------------------------------------------------

class CFvfInterface;

// The registry key: destination format, source format, transform flag (0 or 1).
class CFvfHashKey {
public:
    CFvfHashKey(u32 destFvf, u32 sourceFvf, u32 transform)
        : m_destFvf(destFvf), m_sourceFvf(sourceFvf), m_transform(transform) {}

    u32 GetHash() const { return m_destFvf ^ (m_destFvf >> 4) ^ (m_sourceFvf << 1) ^ m_transform; }
    bool operator==(const CFvfHashKey& other) const {
        return m_destFvf == other.m_destFvf && m_sourceFvf == other.m_sourceFvf && m_transform == other.m_transform;
    }

    u32 m_destFvf;
    u32 m_sourceFvf;
    u32 m_transform;
    THashLink<CFvfInterface> m_hashLink;
};

// A converter for one key. Constructing one enters it into the registry; destroying it
// takes it out. Converters are static objects; the registry never owns them.
class CFvfInterface : public CFvfHashKey {
public:
    // A grouped source into an ungrouped destination is always looked up with transform
    // 1, so such a converter must be a transforming one (assertion).
    CFvfInterface(u32 destFvf, u32 sourceFvf, u32 transform);
    virtual ~CFvfInterface();
    CFvfInterface(const CFvfInterface&) = delete;
    CFvfInterface& operator=(const CFvfInterface&) = delete;

    // Converts count vertices from source into dest; the last one ends at destTerm.
    virtual void Convert(u8* dest, const u8* destTerm, const u8* source, u32 count, const GrMatrix* combinedTransform,
                         u32 transformCount) const = 0;
};

using CFvfRegistry = THash<CFvfInterface, CFvfHashKey>;

// The registry, built on first use (8 slots, growing up to 1024), so converters may
// register from any static initialiser.
CFvfRegistry& FvfConverterRegistry();

// The generic conversion (no lookup, no warning); mode 1 transforms. The caller has
// checked the preconditions ConvertFvf asserts.
void FvfConvertGeneric(u8* dest, u32 destFvf, const u8* source, u32 sourceFvf, u32 count,
                       const GrMatrix* combinedTransform, u32 transformCount, u32 mode);

// ---- The conversion walk -----------------------------------------------------------

namespace NFvf {

// Formats known at run time.
struct FvfRuntimeFormats {
    u32 dest;
    u32 source;
    u32 mode;
};

// Formats known at compile time.
template <u32 DEST, u32 SOURCE, u32 MODE>
struct FvfFixedFormats {
    static constexpr u32 dest = DEST;
    static constexpr u32 source = SOURCE;
    static constexpr u32 mode = MODE;
};

// Four floats in one register. Products and sums of these work lane by lane, each lane
// with the rounding of the scalar operation.
typedef float FvfVec4 __attribute__((vector_size(16)));

// A matrix by columns: columns 0-2 hold the 3x3 part, column 3 the translation; lane r
// is row r, lane 3 is 0. Lane by lane, c0 x + c1 y + c2 z + c3 performs each row's
// ((m0 x + m1 y) + m2 z) + m3 in exactly that order.
struct FvfColumns {
    FvfVec4 c[4];
};

// The first group or skinning index of a call that had no matrix.
struct FvfIndexFault {
    u32 index = 0;
    bool seen = false;
};

// Logs the throttled Error line for an index at or beyond count.
void FvfReportIndexFault(u32 index, u32 count);

// matrices[index], or matrices[0] (recording the fault) when index is out of range. The
// indices are vertex data from files and scripts: a bad one must not read past the caller's
// matrices, so the callers pass their count and the index is checked here.
inline const GrMatrix& FvfSelect(const GrMatrix* matrices, u32 count, u32 index, FvfIndexFault* fault) {
    if (index < count) [[likely]]
        return matrices[index];
    if (!fault->seen) {
        fault->index = index;
        fault->seen = true;
    }
    return matrices[0];
}

inline FvfVec4 FvfLoadRow(const float* row) {
    FvfVec4 v;
    memcpy(&v, row, sizeof(v));
    return v;
}

// Three rows of four turned into four columns whose lane 3 is 0.
[[gnu::always_inline]] inline FvfColumns FvfColumnsOf(FvfVec4 r0, FvfVec4 r1, FvfVec4 r2) {
    return {{FvfVec4{r0[0], r1[0], r2[0], 0.0f}, FvfVec4{r0[1], r1[1], r2[1], 0.0f},
             FvfVec4{r0[2], r1[2], r2[2], 0.0f}, FvfVec4{r0[3], r1[3], r2[3], 0.0f}}};
}

[[gnu::always_inline]] inline FvfColumns FvfLoadColumns(const GrMatrix& matrix) {
    const float* m = matrix.m_rows.m;
    return FvfColumnsOf(FvfLoadRow(m), FvfLoadRow(m + 4), FvfLoadRow(m + 8));
}

// Whether the 12-byte field `bit` of fvf has 4 more bytes of the same vertex after it,
// so that it can be moved with one 16-byte load or store. A wide store writes the next
// field's first 4 bytes too; the walk writes that field afterwards.
constexpr bool FvfWide(u32 fvf, u32 bit) { return GrFvfGetStride(fvf & (bit - 1)) + 16 <= GrFvfGetStride(fvf); }

// Three floats as lanes 0-2; lane 3 is undefined.
[[gnu::always_inline]] inline FvfVec4 FvfLoad3(const u8* s, bool wide) {
    FvfVec4 v;
    if (wide) {
        memcpy(&v, s, 16);
        return v;
    }
    float f[3];
    memcpy(f, s, 12);
    return FvfVec4{f[0], f[1], f[2], 0.0f};
}

[[gnu::always_inline]] inline void FvfStore3(u8* d, FvfVec4 v, bool wide) {
    if (wide) {
        memcpy(d, &v, 16);
        return;
    }
    const float f[3] = {v[0], v[1], v[2]};
    memcpy(d, f, 12);
}

// Each row's first three elements dotted with p, plus the row's fourth.
[[gnu::always_inline]] inline FvfVec4 FvfTransformPoint(const FvfColumns& m, FvfVec4 p) {
    return m.c[0] * p[0] + m.c[1] * p[1] + m.c[2] * p[2] + m.c[3];
}

// The 3x3 part only: no translation, no renormalisation.
[[gnu::always_inline]] inline FvfVec4 FvfTransformVector(const FvfColumns& m, FvfVec4 v) {
    return m.c[0] * v[0] + m.c[1] * v[1] + m.c[2] * v[2];
}

// ((w0 M[i0] + w1 M[i1]) + w2 M[i2]) + w3 M[i3], element by element. Weights are the
// stored bytes times the float 1/255, used without normalisation.
[[gnu::always_inline]] inline FvfColumns FvfBlend(const u8* weights, const u8* indices, const GrMatrix* matrices,
                                                  u32 count, FvfIndexFault* fault) {
    constexpr float FVF_WEIGHT_SCALE = 1.0f / 255.0f;  // 0.003921569
    FvfVec4 rows[3] = {};
    for (unsigned k = 0; k < 4; ++k) {
        const float w = static_cast<float>(weights[k]) * FVF_WEIGHT_SCALE;
        const float* m = FvfSelect(matrices, count, indices[k], fault).m_rows.m;
        for (unsigned r = 0; r < 3; ++r)
            rows[r] = k ? rows[r] + FvfLoadRow(m + 4 * r) * w : FvfLoadRow(m + 4 * r) * w;
    }
    return FvfColumnsOf(rows[0], rows[1], rows[2]);
}

typedef u32 FvfVec4u __attribute__((vector_size(16)));

// The packed byte of each lane (see GrFvfPackVector): the top eight mantissa bits of
// c * 0.49999952 + 1.5.
[[gnu::always_inline]] inline FvfVec4u FvfPackBytes(FvfVec4 c) {
    constexpr float FVF_PACK_SCALE = std::bit_cast<float>(0x3EFFFFF0u);  // 0.4999995231628418
    return reinterpret_cast<FvfVec4u>(c * FVF_PACK_SCALE + 1.5f) >> 15 & 0xFFu;
}

// The three words of a tangent frame, one per lane 0-2: the three vectors' x, y and z
// components are packed side by side.
[[gnu::always_inline]] inline FvfVec4u FvfPackFrame(FvfVec4 n, FvfVec4 t, FvfVec4 b) {
    const FvfVec4 x = {n[0], t[0], b[0], 0.0f}, y = {n[1], t[1], b[1], 0.0f}, z = {n[2], t[2], b[2], 0.0f};
    return FvfPackBytes(x) << 16 | FvfPackBytes(y) << 8 | FvfPackBytes(z);
}

// One field with nothing special about it: both formats → copied; destination only →
// zeros; source only → skipped.
template <u32 BYTES>
[[gnu::always_inline]] inline void FvfPlainField(bool inDest, bool inSource, u8*& d, const u8*& s) {
    if (inDest) {
        if (inSource)
            memcpy(d, s, BYTES);
        else
            memset(d, 0, BYTES);
        d += BYTES;
    }
    if (inSource)
        s += BYTES;
}

// A direction vector (normal, tangent, bitangent): read from the source into value
// (transformed in mode 1), written when the destination has it, zeros when only the
// destination has it.
template <class F>
[[gnu::always_inline]] inline void FvfVectorField(const F& f, u32 bit, const FvfColumns& m, FvfVec4* value, u8*& d,
                                                  const u8*& s) {
    const bool inDest = f.dest & bit;
    const bool inSource = f.source & bit;
    if (inSource) {
        const FvfVec4 v = FvfLoad3(s, FvfWide(f.source, bit));
        *value = f.mode ? FvfTransformVector(m, v) : v;
        s += 12;
    }
    if (inDest) {
        if (inSource)
            FvfStore3(d, *value, FvfWide(f.dest, bit));
        else
            memset(d, 0, 12);
        d += 12;
    }
}

// Converts count vertices; returns the destination after the last one. Hot: the
// per-vertex body is flat, and with fixed formats every test is a constant.
template <class F>
[[gnu::always_inline]] inline u8* FvfConvertWalk(const F& f, u8* d, const u8* s, u32 count,
                                                 const GrMatrix* matrices, u32 matrixCount) {
    constexpr u32 FRAME_SOURCE = GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT;
    const u32 weightsAt = GrFvfGetStride(f.source & (GR_FVF_WEIGHTS - 1));
    const u32 groupAt = GrFvfGetStride(f.source & (GR_FVF_GROUP - 1));
    const bool skinned = f.mode && (f.source & GR_FVF_WEIGHTS);
    const bool grouped = f.mode && !skinned && (f.source & GR_FVF_GROUP);
    FvfIndexFault fault;
    FvfColumns m = {};
    u8 group = 0;
    if (f.mode && !skinned && !grouped)
        m = FvfLoadColumns(matrices[0]);

    for (u32 v = 0; v < count; ++v) {
        if (skinned)
            m = FvfBlend(s + weightsAt, s + weightsAt + 4, matrices, matrixCount, &fault);
        else if (grouped && (v == 0 || s[groupAt] != group)) {
            // Vertices of one group usually follow each other: a run reuses its columns.
            group = s[groupAt];
            m = FvfLoadColumns(FvfSelect(matrices, matrixCount, group, &fault));
        }

        if (f.mode && (f.dest & GR_FVF_POSITION) && (f.source & GR_FVF_POSITION)) {
            const FvfVec4 p = FvfLoad3(s, FvfWide(f.source, GR_FVF_POSITION));
            FvfStore3(d, FvfTransformPoint(m, p), FvfWide(f.dest, GR_FVF_POSITION));
            d += 12;
            s += 12;
        } else {
            FvfPlainField<12>(f.dest & GR_FVF_POSITION, f.source & GR_FVF_POSITION, d, s);
        }
        // A transforming conversion reads weights and group but never writes them: the
        // caller asserted that its destination has neither when the source has them.
        FvfPlainField<4>(f.dest & GR_FVF_WEIGHTS, f.source & GR_FVF_WEIGHTS, d, s);
        FvfPlainField<4>(f.dest & GR_FVF_GROUP, f.source & GR_FVF_GROUP, d, s);

        FvfVec4 normal = {}, tangent = {}, bitangent = {};
        FvfVectorField(f, GR_FVF_NORMAL, m, &normal, d, s);
        FvfPlainField<4>(f.dest & GR_FVF_DIFFUSE, f.source & GR_FVF_DIFFUSE, d, s);
        FvfVectorField(f, GR_FVF_TANGENT, m, &tangent, d, s);
        FvfVectorField(f, GR_FVF_BITANGENT, m, &bitangent, d, s);

        if ((f.dest & GR_FVF_TANGENT_FRAME) && !(f.source & GR_FVF_TANGENT_FRAME)) {
            FvfVec4u frame = {0, 0, 0, 0};
            if ((f.source & FRAME_SOURCE) == FRAME_SOURCE)
                frame = FvfPackFrame(normal, tangent, bitangent);
            FvfStore3(d, reinterpret_cast<FvfVec4>(frame), FvfWide(f.dest, GR_FVF_TANGENT_FRAME));
            d += 12;
        } else {
            FvfPlainField<12>(f.dest & GR_FVF_TANGENT_FRAME, f.source & GR_FVF_TANGENT_FRAME, d, s);
        }

        [&]<u32... SET>(std::integer_sequence<u32, SET...>) {
            (FvfPlainField<8>(f.dest & (GR_FVF_TEXCOORD_0 << SET), f.source & (GR_FVF_TEXCOORD_0 << SET), d, s), ...);
        }(std::make_integer_sequence<u32, GR_FVF_TEXCOORDS>());
    }
    if (fault.seen)
        FvfReportIndexFault(fault.index, matrixCount);
    return d;
}

}  // namespace NFvf
