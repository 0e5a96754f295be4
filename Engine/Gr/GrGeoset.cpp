/*
 * Builds and edits indexed triangle geometry whose vertex buffers can be shared by reference
 * count. Creation runs as a chain: the source data is checked for format, indices, groups and
 * transforms, and only then are objects allocated and blocks copied or adopted, so a refusal has
 * nothing half-built to undo. The object functions return a geoset with one reference, which the
 * handle functions pass on to a new handle. Index replacement and tessellation also test their
 * input before changing a member. Back ends pull index and vertex data by id through callbacks
 * that the start-up step enters in the device table.
 */
#include "Engine/Gr/GrGeoset.h"

#include <cmath>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrPatch.h"

namespace {

// Vertex field offsets in geometry formats: weights follow the position, and the group
// field follows the weights when there are any.
constexpr u32 GR_GEOSET_WEIGHTS_OFFSET = 12;
constexpr u32 GR_GEOSET_GROUP_OFFSET = 12;
constexpr u32 GR_GEOSET_WEIGHTED_GROUP_OFFSET = 16;

// Indices shown on the second line of a bad index report.
constexpr u32 GR_BAD_INDICES_SHOWN = 8;

// Copies the bytes out instead of casting the pointer, so the address inside a packed vertex needs
// no u32 alignment.
u32 ReadU32(const u8* at) {
    u32 value;
    memcpy(&value, at, sizeof(value));
    return value;
}

// The position of the first index at or beyond vertexCount, or count when there is
// none. Hot: every creation runs it over the whole list, so the common case is one
// branch-free pass for the largest index.
u32 FirstBadIndex(const u16* indices, u32 count, u32 vertexCount) {
    // For indices {0, 5, 2} and a vertexCount of 4 the largest is 5, so the second pass runs and
    // returns 1. An empty list returns 0, which equals count; callers therefore test the result
    // with "less than count".
    u32 largest = 0;
    for (u32 i = 0; i < count; ++i)
        largest = indices[i] > largest ? indices[i] : largest;
    if (!count || largest < vertexCount)
        return count;
    u32 at = 0;
    // Needs no end test: the first pass proved that some index is at or beyond vertexCount, so the
    // loop stops inside the list.
    while (indices[at] < vertexCount)
        ++at;
    return at;
}

// Takes a MemAlloc block of count elements into the array, trimming the allocation.
template <class T>
void Adopt(TFArray<T>* array, T* block, u32 count) {
    array->Attach(block, count);
    array->Realloc(count, count);
}

// The block a failed creation was to adopt goes back to the heap.
void FreeAdopted(const GrGeosetSource& source) {
    // Each flag is tested alone, since a caller may hand over one block and keep the other. Call
    // this only before Adopt has given a block to an array, or the block would be freed twice.
    if (source.flags & GR_GEOSET_ADOPT_INDICES)
        MemFree(const_cast<u16*>(source.indices));
    if (source.flags & GR_GEOSET_ADOPT_VERTICES)
        MemFree(const_cast<void*>(source.vertices));
}

void LogBadIndices(u32 count, u32 usedVertexCount, u32 firstBad) {
    LogWrite(LOG_TYPE_ERROR, "Bad indices set on geoset. count(%u) usedVerts(%u) firstBad(%u)", count,
             usedVertexCount, firstBad);
}

// Checks the format, the sizes and the pointers.
bool CheckFormat(const GrGeosetSource& source, u32 groupCount) {
    const u32 fvf = source.vertexFvf;
    if (!(fvf & GR_FVF_POSITION)) {
        LogWrite(LOG_TYPE_ERROR, "Bad format set on geoset. fvf(0x%x) has no position", fvf);
        return false;
    }
    // Weights are useless without the group index bytes behind them, and several groups cannot be
    // told apart without a field. One unweighted group needs neither, which is why groupCount
    // arrives here already raised from 0 to 1.
    if (!(fvf & GR_FVF_GROUP) && (groupCount > 1 || (fvf & GR_FVF_WEIGHTS))) {
        LogWrite(LOG_TYPE_ERROR, "Bad format set on geoset. fvf(0x%x) groups(%u) has no group field", fvf,
                 groupCount);
        return false;
    }
    // Multiplied in 64 bits because a 32-bit product could wrap and pass the limit: 0x10000000
    // vertices of 32 bytes would come out as 0. Null pointers are accepted as long as their count
    // is 0.
    const u64 vertexBytes = u64(source.vertexCount) * GrFvfGetStride(fvf);
    if (vertexBytes >= MAX_ALLOC || (source.vertexCount && !source.vertices) ||
        (source.indexCount && !source.indices)) {
        LogWrite(LOG_TYPE_ERROR, "Bad data set on geoset. vertices(%u) fvf(0x%x) indices(%u)", source.vertexCount,
                 fvf, source.indexCount);
        return false;
    }
    return true;
}

void LogBadGroup(const GrGeosetSource& source, u32 groupCount, u32 vertex, u32 group) {
    LogWrite(LOG_TYPE_ERROR, "Bad groups set on geoset. count(%u) groups(%u) vertex(%u) group(%u)",
             source.vertexCount, groupCount, vertex, group);
}

// Counts the vertices (or weighted influences) of each group into counts, which holds
// groupCount zeros; false, with an Error line, at the first group number out of range.
bool CountGroups(const GrGeosetSource& source, u32 groupCount, u32* counts) {
    const u32 fvf = source.vertexFvf;
    const u32 stride = GrFvfGetStride(fvf);
    const u8* vertex = static_cast<const u8*>(source.vertices);
    // CheckFormat has let a format without a group field through only for a single unweighted
    // group, so every vertex belongs to group 0.
    if (!(fvf & GR_FVF_GROUP)) {
        counts[0] = source.vertexCount;
        return true;
    }
    if (fvf & GR_FVF_WEIGHTS) {
        for (u32 v = 0; v < source.vertexCount; ++v, vertex += stride) {
            const u8* weights = vertex + GR_GEOSET_WEIGHTS_OFFSET;
            const u8* groups = vertex + GR_GEOSET_WEIGHTED_GROUP_OFFSET;
            for (u32 k = 0; k < 4; ++k) {
                // An index byte with zero weight is ignored, whatever it holds. With weights (200,
                // 55, 0, 0), groups (1, 3, 9, 9) and four groups, groups 1 and 3 each gain one and
                // the 9s raise no error. A vertex that names one group in two weighted slots
                // counts twice.
                if (!weights[k])
                    continue;
                if (groups[k] >= groupCount) {
                    LogBadGroup(source, groupCount, v, groups[k]);
                    return false;
                }
                ++counts[groups[k]];
            }
        }
        return true;
    }
    for (u32 v = 0; v < source.vertexCount; ++v, vertex += stride) {
        const u32 group = ReadU32(vertex + GR_GEOSET_GROUP_OFFSET);
        if (group >= groupCount) {
            LogBadGroup(source, groupCount, v, group);
            return false;
        }
        ++counts[group];
    }
    return true;
}

// Checks the group transform counts and the transform list against the groups.
bool CheckTransforms(const GrGeosetSource& source, u32 groupCount) {
    // Summed in 64 bits so that large per-group counts cannot wrap to a small total and pass the
    // comparison below.
    u64 needed = groupCount;
    if (source.groupTransformCounts) {
        needed = 0;
        for (u32 g = 0; g < groupCount; ++g) {
            // Since each group must have at least one transform, a list that passes also has at
            // least groupCount entries. IGrFillGroupTransforms relies on that when it copies.
            if (!source.groupTransformCounts[g]) {
                LogWrite(LOG_TYPE_ERROR, "Bad transforms set on geoset. group(%u) has no transform", g);
                return false;
            }
            needed += source.groupTransformCounts[g];
        }
    }
    // Without a list, IGrFillGroupTransforms makes one of zeros with the larger of the two counts,
    // so that length is what gets compared. Three groups with counts 2, 1 and 2 need 5 entries: a
    // null list passes with a transformCount of 5 and fails with 0, where just 3 would be made.
    const u32 listed = source.transforms ? source.transformCount
                                         : (source.transformCount > groupCount ? source.transformCount : groupCount);
    if (listed < needed) {
        LogWrite(LOG_TYPE_ERROR, "Bad transforms set on geoset. groups(%u) transforms(%u) needed(%llu)", groupCount,
                 listed, static_cast<unsigned long long>(needed));
        return false;
    }
    for (u32 i = 0; source.transforms && i < source.transformCount; ++i) {
        // The slot count is the largest entry plus one, and this value would wrap it to 0. Entries
        // beyond those the groups use are tested too, because they also enter that maximum.
        if (source.transforms[i] == 0xFFFFFFFFu) {
            LogWrite(LOG_TYPE_ERROR, "Bad transforms set on geoset. transform(%u) at(%u)", source.transforms[i], i);
            return false;
        }
    }
    return true;
}

// Stores the index list, copied or adopted.
void StoreIndices(CIGrGeoset* geoset, u32 indexCount, const u16* indices, u32 flags) {
    if (flags & GR_GEOSET_ADOPT_INDICES)
        Adopt(&geoset->m_index, const_cast<u16*>(indices), indexCount);
    else
        geoset->m_index.Copy(indices, indexCount);
}

// The coordinates of a point that a bound can be built from.
bool IsUsable(const Coord3f& p) {
    // Written as "at most" tests so that NaN fails as well: every comparison with NaN is false.
    // Infinity fails because it exceeds the limit.
    return std::fabs(p.x) <= GR_GEOSET_MAX_COORDINATE && std::fabs(p.y) <= GR_GEOSET_MAX_COORDINATE &&
           std::fabs(p.z) <= GR_GEOSET_MAX_COORDINATE;
}

// Relies on the position being the first field of the vertex; memcpy keeps it free of alignment
// demands.
Coord3f PositionOf(const u8* vertex) {
    Coord3f p;
    memcpy(&p, vertex, sizeof(p));
    return p;
}

// The groups whose bounds one CalcGroupBounds call had to clear, reported in one line.
class CClearedBounds {
public:
    explicit CClearedBounds(const CIGrGeoset* geoset) : m_geoset(geoset) {}
    // Reporting from the destructor covers both the unweighted and the weighted way out of
    // CalcGroupBounds, and a call that cleared nothing stays silent.
    ~CClearedBounds() {
        if (m_count)
            LogWrite(LOG_TYPE_ERROR, "Geoset %d: %u group bounds cleared, the first of group %u for %s",
                     m_geoset->GetId(), m_count, m_first, m_why);
    }
    // Only the first cleared group and its reason are kept; later ones just raise the count. The
    // reason is stored as a pointer, so it must be a string that outlives this object, as the two
    // constants below do.
    void Clear(GrBound* bound, u32 group, const char* why) {
        bound->Clear();
        if (!m_count++) {
            m_first = group;
            m_why = why;
        }
    }

private:
    // Borrowed without a reference: the destructor still asks it for its id, so the geoset must
    // outlive this object.
    const CIGrGeoset* m_geoset;
    u32 m_count = 0;
    u32 m_first = 0;
    const char* m_why = "";
};

constexpr const char* GR_BOUND_OUT_OF_RANGE = "a position out of range";
constexpr const char* GR_BOUND_UNNAMED = "no weighted vertex";

// A new geoset (one reference) over source's vertex buffer, with its vertex count,
// groups and transforms and no indices.
CIGrGeoset* ShareVertices(const CIGrGeoset& source) {
    // The source must have a vertex buffer, since its pointer is used without a test. The index
    // list is left empty for the caller to fill, either with StoreIndices, by a plain copy or by
    // tessellation.
    auto* geoset = new CIGrGeoset;
    geoset->AddRef();
    geoset->m_vertex = source.m_vertex;
    // Balanced by the Release in the destructor; without it the buffer could be freed while the
    // source still uses it.
    geoset->m_vertex->AddRef();
    geoset->m_vertexStride = source.m_vertexStride;
    geoset->m_vertexCount = source.m_vertexCount;
    geoset->m_groupVertexCount = source.m_groupVertexCount;
    geoset->m_transformSlotCount = source.m_transformSlotCount;
    geoset->m_groupCount = source.m_groupCount;
    geoset->m_groupTransformCount = source.m_groupTransformCount;
    geoset->m_transform = source.m_transform;
    return geoset;
}

HGrGeoset Wrap(CIGrGeoset* geoset) {
    // Lets a failed creation flow through as a null handle, so the creating functions need no test
    // of their own.
    if (!geoset)
        return nullptr;
    // The handle has to be made before the creation reference is dropped; in the other order the
    // geoset would lose its last reference and be gone before the handle existed.
    Handle handle = HandleCreate(geoset, "HGrGeoset", GR_GEOMETRY_KEY);
    geoset->Release();  // the handle holds the only reference now
    return static_cast<HGrGeoset>(handle);
}

// Writes uv into texture set texCoord of count destination vertices.
void WriteTexCoord(void* destVertices, u32 destFvf, u32 destStride, u32 count, const Coord2f& uv, u32 texCoord) {
    if (!ASSERT(texCoord < GR_FVF_TEXCOORD_COUNT(destFvf)))
        return;
    // The byte offset of a set is the stride of a format cut down to the flag bits below that
    // set's own bit. For texCoord 1 the mask keeps the bits under texture set 1, set 0 among them,
    // so the offset falls just behind set 0. This holds while the flag bits follow the order of
    // the fields in the vertex.
    u8* at = static_cast<u8*>(destVertices) + GrFvfGetStride(destFvf & ((GR_FVF_TEXCOORD_0 << texCoord) - 1));
    for (u32 v = 0; v < count; ++v, at += destStride)
        memcpy(at, &uv, sizeof(uv));
}

}  // namespace

u32 IGrFillGroupTransforms(const GrGeosetSource& source, u32 groupCount, TFArray<u32>* groupTransformCount,
                           TFArray<u32>* transform) {
    groupTransformCount->SetCount(groupCount);
    for (u32 g = 0; g < groupCount; ++g)
        (*groupTransformCount)[g] = source.groupTransformCounts ? source.groupTransformCounts[g] : 1;
    // When a list is given, this many entries are read from it, so it must hold at least
    // groupCount. CheckTransforms guarantees that for geosets; any other caller has to ensure it.
    const u32 listed = source.transformCount > groupCount ? source.transformCount : groupCount;
    if (source.transforms)
        transform->Copy(source.transforms, listed);
    else
        transform->GrowCount(listed, true);
    // Two groups with counts {2, 1} and transforms {0, 4, 2} give 4 here and a slot count of 5. A
    // list of zeros gives 1.
    u32 largest = 0;
    for (u32 i = 0; i < listed; ++i)
        largest = (*transform)[i] > largest ? (*transform)[i] : largest;
    return largest + 1;
}

// ---- Objects -----------------------------------------------------------------------

GrVertexBuffer::GrVertexBuffer(u32 vertexFvf, u32 count)
    : CIGrIdObject(DDI_ID_VERTEX_BUFFER), fvf(vertexFvf), vertexCount(count) {
    data.SetGrowStep(GR_GEOMETRY_VERTEX_GROW_STEP);
}

CIGrGeoset::CIGrGeoset() : CIGrGeometry(DDI_ID_GEOSET) { m_index.SetGrowStep(GR_GEOMETRY_INDEX_GROW_STEP); }

CIGrGeoset::~CIGrGeoset() {
    // Drops only this geoset's share; the buffer lives on while other geosets reference it.
    if (m_vertex)
        m_vertex->Release();
}

u32 CIGrGeoset::GetVertexFvf() const { return m_vertex ? m_vertex->fvf : 0; }

void CIGrGeoset::GetGroupTransforms(const u32** groupTransformCounts, const u32** transforms) const {
    *groupTransformCounts = m_groupTransformCount.Ptr();
    *transforms = m_transform.Ptr();
}

bool CIGrGeoset::SetIndices(u32 indexCount, const u16* indices, u32 usedVertexCount, u32 flags) {
    const u32 available = m_vertex ? m_vertex->vertexCount : 0;
    // A null list with a nonzero count yields 0, which is below indexCount and so takes the
    // failure path without being read. An empty list also yields 0, but that is not below a count
    // of 0, so clearing the indices is allowed.
    const u32 firstBad = indices || !indexCount ? FirstBadIndex(indices, indexCount, usedVertexCount) : 0;
    if (usedVertexCount > available || firstBad < indexCount) {
        // Tested first because the index check was made against usedVertexCount, which means
        // little when that count itself is beyond the buffer.
        if (usedVertexCount > available) {
            LogWrite(LOG_TYPE_ERROR, "Bad used vertex count set on geoset. usedVerts(%u) vertices(%u)",
                     usedVertexCount, available);
        } else {
            LogBadIndices(indexCount, usedVertexCount, firstBad);
            if (indices) {
                // Each entry prints as 11 characters: "0x", eight digits and a space. Eight
                // entries and the terminator make 89. The array starts zeroed, so the first StrLen
                // finds an empty string.
                wchar line[GR_BAD_INDICES_SHOWN * 11 + 1] = {};
                for (u32 i = firstBad; i < indexCount && i < firstBad + GR_BAD_INDICES_SHOWN; ++i) {
                    u32 used = StrLen(line);
                    StrPrintf(line + used, arrsize(line) - used, u"0x%08x ", u32(indices[i]));
                }
                LogWrite(LOG_TYPE_ERROR, u"%s", line);
            }
        }
        // Ownership passed to this call with the flag, so the block is freed here although it was
        // never stored.
        if (flags & GR_GEOSET_ADOPT_INDICES)
            MemFree(const_cast<u16*>(indices));
        return false;
    }
    // Nothing in the geoset changes before this point, which is how a refused call leaves the old
    // list in place.
    StoreIndices(this, indexCount, indices, flags);
    m_vertexCount = usedVertexCount;
    // A group counts while the groups before it end at or before the used count.
    u32 groups = 0;
    // With group counts 4, 4, 4 and a used count of 4, the first group starts at 0 and the second
    // at 4, so both count; the third starts at 8 and does not. m_groupVertexCount itself is not
    // shortened, so a later call with a higher used count can bring groups back.
    u64 start = 0;
    while (groups < m_groupVertexCount.Count() && start <= usedVertexCount)
        start += m_groupVertexCount[groups++];
    // The loop always takes the first entry, as its start is 0, so zero groups means an empty
    // count list; the geoset then still reports one.
    m_groupCount = groups ? groups : 1;
    // Comes after the list and both counts are set, so a back end that fetches the geoset again
    // through the callbacks gets the new state.
    GrIdRelease(DDI_ID_GEOSET, GetId());
    return true;
}

void CIGrGeoset::OutputCombined(void* destVertices, u32 destFvf, u16* destIndices, u32* vertexBase,
                                u32* indexBase, const GrMatrix* transform, u32 transformCount,
                                const GrMatrix& texMatrix) const {
    // Only the used vertices are converted, not the whole buffer. A null transform also passes
    // false as the last argument.
    ConvertFvf(destVertices, *vertexBase, destFvf, m_vertex->data.Ptr(), m_vertex->fvf, m_vertexCount, transform,
               transformCount, transform != nullptr);
    if (GR_FVF_TEXCOORD_COUNT(destFvf))
        GrFvfTransformTexCoords(destVertices, *vertexBase, destFvf, 0, m_vertexCount, texMatrix);
    u16* out = destIndices + *indexBase;
    // Index 2 of a geoset appended at vertex 100 is written as 102. The sum is kept to 16 bits, so
    // the combined block has to stay within 65536 vertices for its indices to reach the right
    // ones. Since both bases advance at the end, the same two variables can be passed on to the
    // next geoset.
    const u16 base = u16(*vertexBase);
    for (u32 i = 0; i < m_index.Count(); ++i)
        out[i] = u16(m_index.Ptr()[i] + base);
    *vertexBase += m_vertexCount;
    *indexBase += m_index.Count();
}

void CIGrGeoset::CalcGroupBounds(GrBound* bounds) const {
    const u8* vertices = m_vertex->data.Ptr();
    const u32 fvf = m_vertex->fvf;
    CClearedBounds cleared(this);
    // Unweighted groups are consecutive runs, so each bound can be taken straight from the vertex
    // block. With weights a group's vertices may lie anywhere, which needs the per-group boxes
    // further down.
    if (!(fvf & GR_FVF_WEIGHTS)) {
        u32 first = 0;
        for (u32 g = 0; g < m_groupCount; ++g) {
            u32 count = g < m_groupVertexCount.Count() ? m_groupVertexCount[g] : 0;
            // Cuts the run to the used vertices: with 10 of them and group counts 6 and 8, the
            // second group gets 4. Testing first before subtracting keeps the unsigned difference
            // from wrapping. An empty run counts as usable and goes to SetFromPoints with 0
            // points.
            count = first >= m_vertexCount ? 0 : (count > m_vertexCount - first ? m_vertexCount - first : count);
            const u8* at = vertices + size_t(first) * m_vertexStride;
            bool usable = true;
            for (u32 v = 0; v < count && usable; ++v)
                usable = IsUsable(PositionOf(at + size_t(v) * m_vertexStride));
            if (usable)
                bounds[g].SetFromPoints(count, at, m_vertexStride);
            else
                cleared.Clear(&bounds[g], g, GR_BOUND_OUT_OF_RANGE);
            first += count;
        }
        return;
    }

    if (!ASSERT(fvf & GR_FVF_GROUP))
        return;
    // Every group the vertices may name, so that an index byte beyond a lowered group
    // count still lands in the array; only the first m_groupCount are written out.
    TFArray<Box3f> boxes(m_groupVertexCount.Count() > m_groupCount ? m_groupVertexCount.Count() : m_groupCount);
    // Kept apart from the boxes so that a bad position is remembered even when other vertices of
    // the group extend its box.
    TFArray<u8> unusable(boxes.Count());
    for (u32 g = 0; g < boxes.Count(); ++g) {
        boxes[g].Clear();
        unusable[g] = 0;
    }
    const u8* vertex = vertices;
    for (u32 v = 0; v < m_vertexCount; ++v, vertex += m_vertexStride) {
        const u8* weights = vertex + GR_GEOSET_WEIGHTS_OFFSET;
        const u8* groups = vertex + GR_GEOSET_WEIGHTED_GROUP_OFFSET;
        const Coord3f p = PositionOf(vertex);
        for (u32 k = 0; k < 4; ++k) {
            // A zero weight means the slot names nothing, so its index byte must not be used. The
            // range test guards both arrays, which are indexed by a byte from the vertex.
            if (!weights[k] || groups[k] >= boxes.Count())
                continue;
            if (IsUsable(p))
                boxes[groups[k]].Extend(p);
            else
                unusable[groups[k]] = 1;
        }
    }
    for (u32 g = 0; g < m_groupCount; ++g) {
        // One unusable vertex clears the whole group's bound, since a box of the remaining points
        // would not enclose it. That reason is reported ahead of an empty box, because a group
        // with only unusable vertices is both.
        if (unusable[g] || boxes[g].IsEmpty()) {
            cleared.Clear(&bounds[g], g, unusable[g] ? GR_BOUND_OUT_OF_RANGE : GR_BOUND_UNNAMED);
            continue;
        }
        bounds[g].SetBox(boxes[g].min, boxes[g].max);
    }
}

// ---- Creation ----------------------------------------------------------------------

CIGrGeoset* IGrGeosetCreateGroups(const GrGeosetSource& source) {
    const u32 groupCount = source.groupCount ? source.groupCount : 1;
    TFArray<u32> groupVertexCount;
    // The order of the checks matters: CheckFormat proves the pointers are present wherever a
    // count is nonzero, and only then do the index and group passes read through them. The first
    // failure skips the rest, so one Error line is written.
    bool good = CheckFormat(source, groupCount);
    if (good) {
        const u32 firstBad = FirstBadIndex(source.indices, source.indexCount, source.vertexCount);
        if (firstBad < source.indexCount) {
            LogBadIndices(source.indexCount, source.vertexCount, firstBad);
            good = false;
        }
    }
    if (good) {
        // CountGroups only increments, so the entries have to start at zero.
        groupVertexCount.GrowCount(groupCount, true);
        good = CountGroups(source, groupCount, groupVertexCount.Ptr()) && CheckTransforms(source, groupCount);
    }
    if (!good) {
        FreeAdopted(source);
        return nullptr;
    }

    // No check follows from here on, so adopted blocks can move into the geoset without a path
    // that would have to free them.
    auto* geoset = new CIGrGeoset;
    geoset->AddRef();
    auto* buffer = new GrVertexBuffer(source.vertexFvf, source.vertexCount);
    buffer->AddRef();
    geoset->m_vertex = buffer;
    geoset->m_vertexStride = GrFvfGetStride(source.vertexFvf);
    // CheckFormat has already held this same product, computed in 64 bits, below MAX_ALLOC.
    const u32 bytes = source.vertexCount * geoset->m_vertexStride;
    if (source.flags & GR_GEOSET_ADOPT_VERTICES)
        Adopt(&buffer->data, static_cast<u8*>(const_cast<void*>(source.vertices)), bytes);
    else
        buffer->data.Copy(static_cast<const u8*>(source.vertices), bytes);
    StoreIndices(geoset, source.indexCount, source.indices, source.flags);
    geoset->m_groupCount = groupCount;
    geoset->m_vertexCount = source.vertexCount;
    // Detach hands over the block itself, so the local array no longer owns it and its destructor
    // leaves it alone.
    Adopt(&geoset->m_groupVertexCount, groupVertexCount.Detach(), groupCount);
    geoset->m_transformSlotCount =
        IGrFillGroupTransforms(source, groupCount, &geoset->m_groupTransformCount, &geoset->m_transform);
    return geoset;
}

CIGrGeoset* IGrGeosetCreate(u32 vertexCount, u32 vertexFvf, const void* vertices, u32 indexCount,
                            const u16* indices, u32 flags) {
    // A group count of 0 is treated as 1, and without lists that group gets one transform with
    // index 0. If the format has a group field, every vertex must therefore hold group 0.
    return IGrGeosetCreateGroups({vertexCount, vertexFvf, vertices, indexCount, indices, 0, nullptr, 0, nullptr, flags});
}

HGrGeoset GrGeosetCreateGroups(const GrGeosetSource& source) { return Wrap(IGrGeosetCreateGroups(source)); }

HGrGeoset GrGeosetCreate(u32 vertexCount, u32 vertexFvf, const void* vertices, u32 indexCount, const u16* indices,
                         u32 flags) {
    return Wrap(IGrGeosetCreate(vertexCount, vertexFvf, vertices, indexCount, indices, flags));
}

HGrGeoset GrGeosetCreateWithIndices(HGrGeoset source, u32 indexCount, const u16* indices, u32 flags) {
    const CIGrGeoset* sourcePtr = IGrGeosetFromHandle(source);
    const u32 firstBad = sourcePtr ? FirstBadIndex(indices, indexCount, sourcePtr->m_vertexCount) : 0;
    if (!sourcePtr || firstBad < indexCount || (indexCount && !indices)) {
        if (sourcePtr)
            LogBadIndices(indexCount, sourcePtr->m_vertexCount, firstBad);
        if (flags & GR_GEOSET_ADOPT_INDICES)
            MemFree(const_cast<u16*>(indices));
        return nullptr;
    }
    // The new geoset takes over the source's used vertex count, which SetIndices may have set
    // below the buffer's size; the new indices were checked against that count.
    CIGrGeoset* geoset = ShareVertices(*sourcePtr);
    StoreIndices(geoset, indexCount, indices, flags);
    return Wrap(geoset);
}

CIGrGeoset* IGrGeosetCreateForCombine(u32 vertexCount, u32 texCount, u32 indexCount, void** vertices,
                                      u32* vertexFvf, u16** indices, u32 flags) {
    u32 fvf, stride;
    GrFvfMake(true, (flags & GR_GEOSET_COMBINE_DIFFUSE) != 0, texCount, 1, &fvf, &stride);
    // Fails before anything is allocated, and the three output parameters are then left as they
    // were.
    if (!ASSERT(u64(vertexCount) * stride < MAX_ALLOC))
        return nullptr;
    auto* geoset = new CIGrGeoset;
    geoset->AddRef();
    geoset->m_vertex = new GrVertexBuffer(fvf, vertexCount);
    geoset->m_vertex->AddRef();
    // The addresses returned at the end point into these arrays, so both must have their final
    // size first. They stop being valid when an array is resized or the geoset is released, as
    // when it is tessellated.
    geoset->m_vertex->data.SetCount(vertexCount * stride);
    geoset->m_vertexStride = stride;
    geoset->m_vertexCount = vertexCount;
    geoset->m_index.SetCount(indexCount);
    // One group owning every vertex and bound to transform 0 matches the defaults of 1 that
    // m_groupCount and m_transformSlotCount keep from construction.
    geoset->m_groupVertexCount.Add(vertexCount);
    geoset->m_groupTransformCount.Add(1);
    geoset->m_transform.Add(0);
    *vertices = geoset->m_vertex->data.Ptr();
    *vertexFvf = fvf;
    *indices = geoset->m_index.Ptr();
    return geoset;
}

// ---- Operations --------------------------------------------------------------------

CIGrGeoset* IGrGeosetFromHandle(HGrGeoset geoset) {
    return static_cast<CIGrGeoset*>(IGrIdObjectFromHandle(DDI_ID_GEOSET, geoset));
}

bool GrGeosetSetIndices(HGrGeoset geoset, u32 indexCount, const u16* indices, u32 usedVertexCount, u32 flags) {
    CIGrGeoset* ptr = IGrGeosetFromHandle(geoset);
    if (!ptr) {
        // An adopted block belongs to this call even if the handle does not resolve; SetIndices
        // frees it in its own failure cases.
        if (flags & GR_GEOSET_ADOPT_INDICES)
            MemFree(const_cast<u16*>(indices));
        return false;
    }
    return ptr->SetIndices(indexCount, indices, usedVertexCount, flags);
}

u32 GrGeosetGetVertexFvf(HGrGeoset geoset) {
    const CIGrGeoset* ptr = IGrGeosetFromHandle(geoset);
    return ptr ? ptr->GetVertexFvf() : 0;
}

u32 IGrGeosetGetGroupCount(const CIGrGeoset* geoset) { return geoset->m_groupCount; }
u32 IGrGeosetGetVertexCount(const CIGrGeoset* geoset) { return geoset->m_vertexCount; }
u32 IGrGeosetGetIndexCount(const CIGrGeoset* geoset) { return geoset->m_index.Count(); }
u32 IGrGeosetGetTransformSlotCount(const CIGrGeoset* geoset) { return geoset->m_transformSlotCount; }

void IGrGeosetGetIds(const CIGrGeoset* geoset, i32* geosetId, i32* vertexBufferId) {
    *geosetId = geoset->GetId();
    *vertexBufferId = IGrGeosetGetVertexBufferId(geoset);
}

i32 IGrGeosetGetVertexBufferId(const CIGrGeoset* geoset) {
    // A geoset can exist without a buffer until one is assigned, and has no buffer id to give
    // then.
    return geoset->m_vertex ? geoset->m_vertex->GetId() : DDI_INVALID_ID;
}

void IGrGeosetFillTexCoord(const CIGrGeoset* geoset, void* destVertices, u32 destFvf, u32 destStride,
                           const Coord2f& uv, u32 texCoord) {
    // A geoset with one texture set is skipped for texCoord 0, keeping the coordinates it brought,
    // and filled for texCoord 1, since 1 is less than 2. The destination must have room for all
    // the used vertices.
    if (GR_FVF_TEXCOORD_COUNT(geoset->GetVertexFvf()) < texCoord + 1)
        WriteTexCoord(destVertices, destFvf, destStride, geoset->m_vertexCount, uv, texCoord);
}

void IGrGeosetClearTexCoord(const CIGrGeoset* geoset, void* destVertices, u32 destFvf, u32 destStride,
                            u32 texCoord) {
    IGrGeosetFillTexCoord(geoset, destVertices, destFvf, destStride, Coord2f{0.0f, 0.0f}, texCoord);
}

// ---- Back-end callbacks ------------------------------------------------------------

void DdiGeosetGetIndices(i32 geosetId, u32* indexCount, const u16** indices, u32* vertexCount) {
    const auto* geoset = static_cast<const CIGrGeoset*>(IGrIdDeref(DDI_ID_GEOSET, geosetId));
    // An id that does not resolve leaves the outputs untouched, so the caller should set them
    // beforehand. The index pointer is borrowed from the geoset and lasts only until its list is
    // replaced or resized.
    if (!geoset)
        return;
    *indexCount = geoset->m_index.Count();
    *indices = geoset->m_index.Ptr();
    *vertexCount = geoset->m_vertexCount;
}

u32 DdiGeosetGetGroupCount(i32 geosetId) {
    const auto* geoset = static_cast<const CIGrGeoset*>(IGrIdDeref(DDI_ID_GEOSET, geosetId));
    return geoset ? geoset->m_groupCount : 0;
}

void DdiVertexBufferGetData(i32 vertexBufferId, u32* vertexCount, const void** data, u32* fvf) {
    const auto* buffer = static_cast<const GrVertexBuffer*>(IGrIdDeref(DDI_ID_VERTEX_BUFFER, vertexBufferId));
    // The count given below is that of the whole buffer, which can be larger than the used count
    // DdiGeosetGetIndices reports for one geoset. Outputs stay untouched for an unknown id here
    // too.
    if (!buffer)
        return;
    *vertexCount = buffer->vertexCount;
    *data = buffer->data.Ptr();
    *fvf = buffer->fvf;
}

void GrGeosetStartup() {
    GrDdiCallbacks& table = IGrDeviceCallbacks();
    table.DdiGeosetGetIndices = DdiGeosetGetIndices;
    table.DdiGeosetGetGroupCount = DdiGeosetGetGroupCount;
    table.DdiVertexBufferGetData = DdiVertexBufferGetData;
    // The back ends convert and measure vertices with the core's own routines.
    table.GrFvfConvert = GrFvfConvert;
    table.GrFvfCalcDepths = GrFvfCalcDepths;
}

// ---- Tessellation ------------------------------------------------------------------

bool CIGrGeoset::Tessellate(const CIGrGeoset& source, float curvature) {
    // The source may be this same geoset, so the steps below must not overwrite anything that is
    // still to be read. All refusals come before the first member changes.
    if (!ASSERT(m_vertex->fvf == source.m_vertex->fvf) || !ASSERT(m_vertexStride == source.m_vertexStride))
        return false;
    const u32 fvf = source.m_vertex->fvf;
    if (!GrPatchIsSupportedFvf(fvf)) {
        LogWrite(LOG_TYPE_ERROR, "Tessellation refused: fvf(0x%x) is not a patch format", fvf);
        return false;
    }
    u32 newVertexCount, newIndexCount;
    // Only counts, so the result can be judged before memory is taken. A lone triangle has 3
    // vertices and 3 edges, giving 6 vertices and, as four triangles, 12 indices.
    GrPatchCountEdges(source.m_vertexCount, source.m_index.Count(), source.m_index.Ptr(), &newVertexCount,
                      &newIndexCount);
    if (newVertexCount > GR_PATCH_MAX_VERTICES) {
        LogWrite(LOG_TYPE_ERROR, "Tessellation refused: vertices(%u) edges(%u) make %u vertices, more than %u",
                 source.m_vertexCount, newVertexCount - source.m_vertexCount, newVertexCount,
                 GR_PATCH_MAX_VERTICES);
        return false;
    }

    // Fetched before m_vertex is replaced: when the source is this geoset, source.m_vertex would
    // afterwards mean the new, unfilled buffer.
    const u8* sourceVertices = source.m_vertex->data.Ptr();
    const u32 groupCount = source.m_groupCount;
    GrVertexBuffer* previous = m_vertex;  // held until the fill has read it
    m_vertex = new GrVertexBuffer(fvf, newVertexCount);
    m_vertex->AddRef();
    m_vertex->data.SetCount(newVertexCount * m_vertexStride);
    m_vertexCount = newVertexCount;
    // In place the source indices stay at the front and are expanded there.
    m_index.SetCount(newIndexCount);
    // Read after the resize, which may have moved the block; a pointer taken earlier could be
    // stale when working in place.
    const u16* sourceIndices = this == &source ? m_index.Ptr() : source.m_index.Ptr();
    // Never shortened before the fill, because in place this array is both the source's counts and
    // the output. It is cut to groupCount once the fill is done.
    m_groupVertexCount.SetCount(groupCount > m_groupVertexCount.Count() ? groupCount : m_groupVertexCount.Count());
    const u32* sourceGroupCounts = source.m_groupVertexCount.Ptr();
    GrPatchTessellate({fvf, m_vertexStride, sourceVertices, sourceIndices, groupCount, sourceGroupCounts,
                       source.m_groupTransformCount.Ptr(), m_vertex->data.Ptr(), m_index.Ptr(),
                       m_groupVertexCount.Ptr(), curvature});
    m_groupVertexCount.SetCount(groupCount);
    m_groupCount = groupCount;
    // Must follow the fill, as sourceVertices points into this buffer. On a first pass it is the
    // buffer shared with the source geoset, so this drops just one reference.
    previous->Release();
    return true;
}

u32 GrGeosetTessellationPasses(float detail) {
    u32 passes = 0;
    // Each level turns one triangle into four, so detail is divided by four per level. Detail 40
    // goes to 10, 2.5 and 0.625, which makes 3 passes, as 2.5 itself still counts. NaN gives none,
    // and infinity stops at the cap.
    while (detail >= 2.5f && passes < GR_GEOSET_MAX_TESSELLATION) {
        ++passes;
        detail *= 0.25f;
    }
    return passes;
}

CIGrGeoset* IGrGeosetCreateTessellated(const CIGrGeoset* source, float detail, float curvature) {
    if (!ASSERT(source))  // sourcePtr
        return nullptr;
    CIGrGeoset* geoset = ShareVertices(*source);
    const u32 passes = GrGeosetTessellationPasses(detail);
    if (!passes) {
        // No pass will fill the index list, and ShareVertices left it empty, so the source's list
        // is taken as it is.
        geoset->m_index = source->m_index;
        return geoset;
    }
    for (u32 pass = 0; pass < passes; ++pass) {
        // The first pass reads from the source, since the new geoset has no indices yet; later
        // passes refine the new geoset in place. This way the source is only ever read.
        if (!geoset->Tessellate(pass ? *geoset : *source, curvature)) {
            // A refusal at a later level discards the finished levels too. This drops the only
            // reference, and the geoset's destructor then gives up its vertex buffer.
            geoset->Release();
            return nullptr;
        }
    }
    return geoset;
}

HGrGeoset GrGeosetCreateTessellated(HGrGeoset source, float detail, float curvature) {
    const CIGrGeoset* sourcePtr = IGrGeosetFromHandle(source);
    return sourcePtr ? Wrap(IGrGeosetCreateTessellated(sourcePtr, detail, curvature)) : nullptr;
}
