/*
 * Builds, fills and converts interleaved vertex buffers whose layout is a bit set of fields. Field
 * offsets come from one idea: the stride of the bits below a field is where that field begins.
 * ConvertFvf tries a block copy first, then decides whether matrices apply, and hands the vertices
 * to a registered converter or, failing that, to the generic walk. Converters enter and leave a
 * shared registry through the constructor and destructor of CFvfInterface, so one must be
 * constructed before a lookup can find it.
 */
#include "Engine/Gr/GrFvf.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrFvfInternal.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrPerf.h"

namespace {

// Must stay at or above GR_FVF_MAX_TEXT, or GrFvfGetText refuses the buffers ConvertFvf passes it.
constexpr unsigned GR_FVF_TEXT_CHARS = 12;

// The index is widened before the multiplication, so a large buffer's byte offset does not wrap at
// 32 bits.
u8* VertexAt(void* vertices, u32 index, u32 stride) {
    return static_cast<u8*>(vertices) + static_cast<size_t>(index) * stride;
}

}  // namespace

// ---- Strides, offsets and text ------------------------------------------------------

u32 GrFvfGetFieldOffset(u32 fvf, u32 field) {
    // One bit exactly: field - 1 is then a mask of all lower bits. For fvf 0x109 and field 0x100
    // the mask leaves 0x9, position and normal, so the offset is 24.
    ASSERT(BitMathBitCount(field) == 1);
    ASSERT(fvf & field);
    return GrFvfGetStride(fvf & (field - 1));
}

void GrFvfGetText(char* buffer, unsigned count, u32 fvf) {
    static constexpr char GR_FVF_LETTERS[] = "pwinctbf";
    static_assert(GR_FVF_MAX_TEXT == 10);
    // A short buffer is left wholly unwritten, without even a terminating zero.
    if (count < GR_FVF_MAX_TEXT) {
        ASSERT_TEXT("count >= 10");
        return;
    }
    unsigned at = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
        if (fvf & (1u << bit))
            buffer[at++] = GR_FVF_LETTERS[bit];
    // The digit follows the highest set, not the number of bits: 0x400 alone gives '3'. It cannot
    // pass 8, so one character is enough.
    if (u32 sets = GR_FVF_TEXCOORD_COUNT(fvf))
        buffer[at++] = static_cast<char>('0' + sets);
    buffer[at] = 0;
}

// ---- Per-vertex helpers --------------------------------------------------------------

u32 GrFvfPackVector(const Coord3f& vector) {
    // The fourth lane only fills the register and is dropped. The vector (0, 0, 1) packs to
    // 0x8080FF.
    const NFvf::FvfVec4u bytes = NFvf::FvfPackBytes(NFvf::FvfVec4{vector.x, vector.y, vector.z, 0.0f});
    return bytes[0] << 16 | bytes[1] << 8 | bytes[2];
}

void GrFvfCalcDepths(float* depths, const void* vertices, u32 sourceFvf, u32 count, const Coord4f* planes,
                     u32 planeCount) {
    // Weighted formats are refused because their group field holds four byte indices, not one u32.
    // A zero count returns here, before the planes are checked.
    if (!ASSERT(!(sourceFvf & GR_FVF_WEIGHTS)) || !ASSERT(sourceFvf & GR_FVF_POSITION) || !count)
        return;
    if (!ASSERT(planes && planeCount))
        return;
    const u32 stride = GrFvfGetStride(sourceFvf);
    // Meaningful only when the group bit is set; the loop tests that bit before reading there.
    const u32 groupAt = GrFvfGetStride(sourceFvf & (GR_FVF_GROUP - 1));
    const u8* vertex = static_cast<const u8*>(vertices);
    bool faulted = false;
    u32 faultIndex = 0;
    for (u32 v = 0; v < count; ++v, vertex += stride) {
        u32 group = 0;
        if (sourceFvf & GR_FVF_GROUP)
            memcpy(&group, vertex + groupAt, 4);
        // A bad index falls back to plane 0, so every depth is still written. Only the first bad
        // index is kept for the message after the loop.
        if (group >= planeCount) {
            if (!faulted)
                faultIndex = group;
            faulted = true;
            group = 0;
        }
        float p[3];
        memcpy(p, vertex, 12);
        const Coord4f& plane = planes[group];
        depths[v] = plane.x * p[0] + plane.y * p[1] + plane.z * p[2] + plane.w;
    }
    if (faulted)
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "GrFvfCalcDepths(): group index %u beyond %u planes", faultIndex, planeCount);
}

void GrFvfTransformTexCoords(void* vertices, u32 firstVertex, u32 destFvf, u32 texCoord, u32 count,
                             const GrMatrix& matrix) {
    if (!ASSERT(texCoord < GR_FVF_TEXCOORD_COUNT(destFvf)))
        return;
    const float tu = matrix.At(0, 3);
    const float tv = matrix.At(1, 3);
    // Flags 0 means the 2x2 part is ignored, so without a translation there is nothing to change.
    if (matrix.m_flags == 0 && tu == 0.0f && tv == 0.0f)
        return;
    const u32 stride = GrFvfGetStride(destFvf);
    // The mask keeps every field below the set, earlier texture sets included. For destFvf 0x309
    // and set 1 it leaves 0x109, an offset of 32.
    u8* uv = VertexAt(vertices, firstVertex, stride) + GrFvfGetStride(destFvf & ((GR_FVF_TEXCOORD_0 << texCoord) - 1));
    for (u32 v = 0; v < count; ++v, uv += stride) {
        float c[2];
        memcpy(c, uv, 8);
        if (matrix.m_flags == 0) {
            c[0] += tu;
            c[1] += tv;
        } else if (matrix.m_flags == GR_MATRIX_SCALE) {
            c[0] = c[0] * matrix.At(0, 0) + tu;
            c[1] = c[1] * matrix.At(1, 1) + tv;
        } else {
            // The old u is saved because the second row still needs it after c[0] is overwritten.
            const float u = c[0];
            c[0] = matrix.At(0, 0) * u + matrix.At(0, 1) * c[1] + tu;
            c[1] = matrix.At(1, 0) * u + matrix.At(1, 1) * c[1] + tv;
        }
        memcpy(uv, c, 8);
    }
}

void GrFvfMake(bool withNormal, bool withDiffuse, u32 texCount, u32 groupCount, u32* fvf, u32* stride) {
    ASSERT(texCount <= GR_FVF_TEXCOORDS);
    // A texCount of 2 gives 0x300 and 0 gives no texture bits. The mask keeps the shifted bits
    // from spilling above bit 15.
    u32 result = GR_FVF_POSITION | (((1u << texCount) - 1) << 8 & GR_FVF_TEXCOORD_MASK);
    if (withNormal)
        result |= GR_FVF_NORMAL;
    // A single group needs no field: GrFvfCalcDepths, for one, takes entry 0 when the bit is
    // absent.
    if (groupCount > 1)
        result |= GR_FVF_GROUP;
    if (withDiffuse)
        result |= GR_FVF_DIFFUSE;
    *fvf = result;
    *stride = GrFvfGetStride(result);
}

void GrFvfCopyField(void* dest, u32 destOffset, u32 destStride, u32 count, const void* source, u32 sourceSize) {
    // A field reaching past the stride would overwrite the start of the next vertex.
    if (!ASSERT(destOffset + sourceSize <= destStride))
        return;
    // The copy moves whole words, so an uneven size would read and write past the field's end.
    if (sourceSize % sizeof(u32)) {
        ASSERT_TEXT("!(sourceSize % sizeof(dword))");
        return;
    }
    u8* field = static_cast<u8*>(dest) + destOffset;
    const u8* from = static_cast<const u8*>(source);
    // The source pointer runs on without gaps while the destination jumps a full stride per
    // vertex.
    for (u32 v = 0; v < count; ++v, field += destStride)
        for (u32 word = 0; word < sourceSize; word += 4, from += 4)
            memcpy(field + word, from, 4);
}

void GrFvfInterleave(void* dest, u32 fvf, u32 destStride, u32 count, const GrFvfStreams& streams) {
    if (fvf & GR_FVF_POSITION)
        GrFvfCopyField(dest, 0, destStride, count, streams.positions, 12);
    if (fvf & GR_FVF_NORMAL)
        GrFvfCopyField(dest, GrFvfGetFieldOffset(fvf, GR_FVF_NORMAL), destStride, count, streams.normals, 12);
    // Stops at the first missing set: with 0x500 only set 0 is filled.
    for (u32 set = 0; set < GR_FVF_TEXCOORDS && (fvf & (GR_FVF_TEXCOORD_0 << set)); ++set)
        GrFvfCopyField(dest, GrFvfGetFieldOffset(fvf, GR_FVF_TEXCOORD_0 << set), destStride, count,
                       streams.texCoords[set], 8);
    if (!(fvf & GR_FVF_GROUP))
        return;
    // The other fields have already been written by the time this refuses.
    if (!streams.groupCount || !streams.groupVertexCounts) {
        ASSERT_TEXT("groupCount && groupVertexCount");
        return;
    }
    u8* group = static_cast<u8*>(dest) + GrFvfGetFieldOffset(fvf, GR_FVF_GROUP);
    u32 index = 0;
    // An empty group writes nothing but still uses up its number. If the runs add up to less than
    // count, the remaining vertices keep their old group value.
    for (u32 g = 0; g < streams.groupCount && index < count; ++g) {
        u32 run = streams.groupVertexCounts[g];
        // With count 10 and runs of 6 and 8, the second is cut to 4. Comparing with the remainder
        // avoids an index + run sum that could overflow.
        if (run > count - index)
            run = count - index;
        for (u32 k = 0; k < run; ++k, ++index)
            memcpy(group + static_cast<size_t>(index) * destStride, &g, 4);
    }
}

// ---- Registry ------------------------------------------------------------------------

CFvfRegistry& FvfConverterRegistry() {
    struct Registry {
        CFvfRegistry hash;
        Registry() {
            hash.Initialize(HASH_LINK_OFFSET(CFvfInterface, m_hashLink), 8);
            hash.SetMaxSlots(1024);
        }
    };
    // Built by the first converter's constructor, so it outlives every converter.
    static Registry s_fvfConverterHash;
    return s_fvfConverterHash.hash;
}

CFvfInterface::CFvfInterface(u32 destFvf, u32 sourceFvf, u32 transform) : CFvfHashKey(destFvf, sourceFvf, transform) {
    ASSERT(transform || (destFvf & GR_FVF_GROUP) || !(sourceFvf & GR_FVF_GROUP));
    // The hash uses only the key fields, which the base constructor has already set; the derived
    // converter is not yet built at this point.
    FvfConverterRegistry().Insert(this, GetHash());
}

CFvfInterface::~CFvfInterface() { FvfConverterRegistry().Remove(this); }

// ---- Conversion ----------------------------------------------------------------------

void NFvf::FvfReportIndexFault(u32 index, u32 count) {
    LOG_WRITE_ONCE(LOG_TYPE_ERROR, "ConvertFvf(): group index %u beyond %u transforms", index, count);
}

void FvfConvertGeneric(u8* dest, u32 destFvf, const u8* source, u32 sourceFvf, u32 count,
                       const GrMatrix* combinedTransform, u32 transformCount, u32 mode) {
    NFvf::FvfConvertWalk(NFvf::FvfRuntimeFormats{destFvf, sourceFvf, mode}, dest, source, count, combinedTransform,
                         transformCount);
}

void ConvertFvf(void* dest, u32 destIndex, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                const GrMatrix* combinedTransform, u32 transformCount, bool transform) {
    const u32 destStride = GrFvfGetStride(destFvf);
    u8* start = VertexAt(dest, destIndex, destStride);
    const u8* end = start + static_cast<size_t>(count) * destStride;
    // The formats must match and no transform be asked for; a grouped source then keeps its group
    // values and no matrix is needed.
    if (destFvf == sourceFvf && !transform) {
        if (count)
            memcpy(start, source, static_cast<size_t>(count) * destStride);
        return;
    }

    // A grouped source is resolved through its group matrices when the destination
    // cannot keep the group.
    const u32 mode = transform || ((sourceFvf & GR_FVF_GROUP) && !(destFvf & GR_FVF_GROUP)) ? 1 : 0;
    // From 0x10D to 0x109 the group is lost, so mode is 1 even when transform is false, and
    // matrices become mandatory.
    if (mode) {
        if (!ASSERT(!(destFvf & GR_FVF_GROUP)) || !ASSERT(combinedTransform && transformCount))
            return;
        // Skinning reads its four indices from the bytes right after the weights; without a group
        // field those would belong to another field.
        if ((sourceFvf & GR_FVF_WEIGHTS) &&
            (!ASSERT(sourceFvf & GR_FVF_GROUP) || !ASSERT(!(destFvf & GR_FVF_WEIGHTS))))
            return;
    }

    // The key takes mode, not the transform argument, so a conversion that drops the group finds
    // its converter under 1.
    if (const CFvfInterface* converter = FvfConverterRegistry().Find(CFvfHashKey(destFvf, sourceFvf, mode))) {
        converter->Convert(start, end, static_cast<const u8*>(source), count, combinedTransform, transformCount);
        return;
    }

    char sourceText[GR_FVF_TEXT_CHARS];
    char destText[GR_FVF_TEXT_CHARS];
    GrFvfGetText(sourceText, GR_FVF_TEXT_CHARS, sourceFvf);
    GrFvfGetText(destText, GR_FVF_TEXT_CHARS, destFvf);
    GR_PERF_WARNING(u"ConvertFvf(): No fast path for conversion from '%S' to '%S' transform %s", sourceText, destText,
                    mode ? u"true" : u"false");
    FvfConvertGeneric(start, destFvf, static_cast<const u8*>(source), sourceFvf, count, combinedTransform,
                      transformCount, mode);
}

void GrFvfConvert(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                  const GrMatrix* combinedTransform, u32 transformCount) {
    // Passing false does not rule out matrices: a grouped source going to an ungrouped destination
    // still needs them.
    ConvertFvf(dest, 0, destFvf, source, sourceFvf, count, combinedTransform, transformCount, false);
}
