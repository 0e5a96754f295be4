// What only the vertex-format code touches: the converter registry and the conversion
// walk shared by the generic path and the registered converters.
//
// The walk is one template over a format description. The generic path instantiates it
// with formats known at run time (every field tested per vertex); a registered converter
// instantiates it with compile-time formats, so the tests fold away, every field sits at
// a fixed offset, and the results are the generic path's, bit for bit.
#pragma once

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

// The 12 elements of one matrix, rows of four.
struct FvfRows {
    float m[12];
};

// The first group or skinning index of a call that had no matrix.
struct FvfIndexFault {
    u32 index = 0;
    bool seen = false;
};

// Logs the throttled Error line for an index at or beyond count.
void FvfReportIndexFault(u32 index, u32 count);

// matrices[index], or matrices[0] (recording the fault) when index is out of range.
inline const GrMatrix& FvfSelect(const GrMatrix* matrices, u32 count, u32 index, FvfIndexFault* fault) {
    if (index < count) [[likely]]
        return matrices[index];
    if (!fault->seen) {
        fault->index = index;
        fault->seen = true;
    }
    return matrices[0];
}

inline FvfRows FvfLoadRows(const GrMatrix& matrix) {
    FvfRows rows;
    memcpy(rows.m, matrix.m_rows.m, sizeof(rows.m));
    return rows;
}

// Each component: a row's first three elements dotted with p, plus the row's fourth.
[[gnu::always_inline]] inline void FvfTransformPoint(const FvfRows& r, const float* p, float* out) {
    out[0] = r.m[0] * p[0] + r.m[1] * p[1] + r.m[2] * p[2] + r.m[3];
    out[1] = r.m[4] * p[0] + r.m[5] * p[1] + r.m[6] * p[2] + r.m[7];
    out[2] = r.m[8] * p[0] + r.m[9] * p[1] + r.m[10] * p[2] + r.m[11];
}

// The rotation rows only: no translation, no renormalisation.
[[gnu::always_inline]] inline void FvfTransformVector(const FvfRows& r, const float* v, float* out) {
    out[0] = r.m[0] * v[0] + r.m[1] * v[1] + r.m[2] * v[2];
    out[1] = r.m[4] * v[0] + r.m[5] * v[1] + r.m[6] * v[2];
    out[2] = r.m[8] * v[0] + r.m[9] * v[1] + r.m[10] * v[2];
}

// ((w0 M[i0] + w1 M[i1]) + w2 M[i2]) + w3 M[i3], element by element. Weights are the
// stored bytes times the float 1/255, used without normalisation.
[[gnu::always_inline]] inline FvfRows FvfBlend(const u8* weights, const u8* indices, const GrMatrix* matrices,
                                               u32 count, FvfIndexFault* fault) {
    constexpr float FVF_WEIGHT_SCALE = 1.0f / 255.0f;  // 0.003921569
    float w[4];
    const float* m[4];
    for (unsigned k = 0; k < 4; ++k) {
        w[k] = static_cast<float>(weights[k]) * FVF_WEIGHT_SCALE;
        m[k] = FvfSelect(matrices, count, indices[k], fault).m_rows.m;
    }
    FvfRows blend;
    for (unsigned e = 0; e < 12; ++e)
        blend.m[e] = w[0] * m[0][e] + w[1] * m[1][e] + w[2] * m[2][e] + w[3] * m[3][e];
    return blend;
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
[[gnu::always_inline]] inline void FvfVectorField(const F& f, u32 bit, const FvfRows& rows, float* value, u8*& d,
                                                  const u8*& s) {
    const bool inDest = f.dest & bit;
    const bool inSource = f.source & bit;
    if (inSource) {
        if (f.mode) {
            float v[3];
            memcpy(v, s, 12);
            FvfTransformVector(rows, v, value);
        } else {
            memcpy(value, s, 12);
        }
        s += 12;
    }
    if (inDest) {
        if (inSource)
            memcpy(d, value, 12);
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
    FvfRows rows = {};
    if (f.mode && !skinned && !grouped)
        rows = FvfLoadRows(matrices[0]);

    for (u32 v = 0; v < count; ++v) {
        if (skinned)
            rows = FvfBlend(s + weightsAt, s + weightsAt + 4, matrices, matrixCount, &fault);
        else if (grouped)
            rows = FvfLoadRows(FvfSelect(matrices, matrixCount, s[groupAt], &fault));

        if (f.mode && (f.dest & GR_FVF_POSITION) && (f.source & GR_FVF_POSITION)) {
            float p[3], out[3];
            memcpy(p, s, 12);
            FvfTransformPoint(rows, p, out);
            memcpy(d, out, 12);
            d += 12;
            s += 12;
        } else {
            FvfPlainField<12>(f.dest & GR_FVF_POSITION, f.source & GR_FVF_POSITION, d, s);
        }
        // A transforming conversion reads weights and group but never writes them: the
        // caller asserted that its destination has neither when the source has them.
        FvfPlainField<4>(f.dest & GR_FVF_WEIGHTS, f.source & GR_FVF_WEIGHTS, d, s);
        FvfPlainField<4>(f.dest & GR_FVF_GROUP, f.source & GR_FVF_GROUP, d, s);

        float normal[3], tangent[3], bitangent[3];
        FvfVectorField(f, GR_FVF_NORMAL, rows, normal, d, s);
        FvfPlainField<4>(f.dest & GR_FVF_DIFFUSE, f.source & GR_FVF_DIFFUSE, d, s);
        FvfVectorField(f, GR_FVF_TANGENT, rows, tangent, d, s);
        FvfVectorField(f, GR_FVF_BITANGENT, rows, bitangent, d, s);

        if ((f.dest & GR_FVF_TANGENT_FRAME) && !(f.source & GR_FVF_TANGENT_FRAME)) {
            u32 frame[3] = {0, 0, 0};
            if ((f.source & FRAME_SOURCE) == FRAME_SOURCE) {
                frame[0] = GrFvfPackVector({normal[0], normal[1], normal[2]});
                frame[1] = GrFvfPackVector({tangent[0], tangent[1], tangent[2]});
                frame[2] = GrFvfPackVector({bitangent[0], bitangent[1], bitangent[2]});
            }
            memcpy(d, frame, 12);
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
