// Geoset and dynaset geometry into the back end's buffers: format conversion, software
// skinning, the checks that keep bad geometry from reading out of range, and the
// back-to-front sort of translucent triangles.
#include <algorithm>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/GrDdi.h"

using IDx9::DxBufferAlloc;
using IDx9::DxBufferFill;
using IDx9::DxContext;

namespace {

constexpr u32 FVF_GROUP_OFFSET = 12;           // a group field follows the position
constexpr u32 FVF_BLEND_INDICES_OFFSET = 16;  // with weights: four index bytes after them

// Scratch of the fills and the sort, reused from draw to draw (render thread only).
TFArray<float> s_depths;
TFArray<u64> s_sortKeys[2];
TFArray<u16> s_sortedIndices;
TFArray<u16> s_indexCopy;
TFArray<u8> s_dynasetVertices;
TFArray<u16> s_dynasetIndices;
bool s_exceptionLogged;

template <class T>
T* Scratch(TFArray<T>* array, u32 count) {
    if (array->Count() < count)
        array->SetCount(count);
    return array->Ptr();
}

// One throttled line per geometry and fault: bad geometry is not drawn.
void RefuseGeometry(const char* kind, i32 id, const char* fault, u32 value, u32 limit) {
    LOG_WRITE_ONCE(LOG_TYPE_ERROR, "Dx9: %s %d not drawn: %s %u, limit %u.\n", kind, id, fault, value, limit);
}

// Copies count indices to dest and returns the largest plus one (0 without indices): the
// search rides on the copy, so the indices are read once. Hot: every upload of indices;
// a vector of indices a lane group, four groups side by side so their maxima do not wait on
// each other.
using Lanes16 = u16 __attribute__((vector_size(16)));
using Lanes32 = u16 __attribute__((vector_size(32)));

// One lane group of indices copied, folded into best.
template <class Lanes>
[[gnu::always_inline]] inline void MoveLanes(u16* dest, const u16* indices, Lanes& best) {
    Lanes lanes;
    memcpy(&lanes, indices, sizeof(lanes));
    memcpy(dest, &lanes, sizeof(lanes));
    best = best > lanes ? best : lanes;
}

template <class Lanes>
[[gnu::always_inline]] inline u32 CopyIndicesLanes(u16* dest, const u16* indices, u32 count) {
    constexpr u32 LANES = sizeof(Lanes) / sizeof(u16);
    Lanes a = {}, b = {}, c = {}, d = {};
    u32 i = 0;
    for (; i + 4 * LANES <= count; i += 4 * LANES) {
        MoveLanes(dest + i, indices + i, a);
        MoveLanes(dest + i + LANES, indices + i + LANES, b);
        MoveLanes(dest + i + 2 * LANES, indices + i + 2 * LANES, c);
        MoveLanes(dest + i + 3 * LANES, indices + i + 3 * LANES, d);
    }
    for (; i + LANES <= count; i += LANES)
        MoveLanes(dest + i, indices + i, a);
    a = a > b ? a : b;
    c = c > d ? c : d;
    a = a > c ? a : c;
    u16 largest = 0;
    for (u32 lane = 0; lane < LANES; ++lane)
        largest = std::max<u16>(largest, a[lane]);
    for (; i < count; ++i) {
        dest[i] = indices[i];
        largest = std::max(largest, indices[i]);
    }
    return count ? u32(largest) + 1 : 0;
}

u32 CopyIndicesSse2(u16* dest, const u16* indices, u32 count) { return CopyIndicesLanes<Lanes16>(dest, indices, count); }

// AVX2 has an unsigned 16-bit maximum and twice the lanes: the search keeps up with the copy.
[[gnu::target("avx2")]] u32 CopyIndicesAvx2(u16* dest, const u16* indices, u32 count) {
    return CopyIndicesLanes<Lanes32>(dest, indices, count);
}

// CORVANE_DX9_NO_AVX2=1 takes the SSE2 lanes, as on a processor without AVX2.
u32 CopyIndices(u16* dest, const u16* indices, u32 count) {
    static const auto s_copy = [] {
        __builtin_cpu_init();
        bool avx2 = __builtin_cpu_supports("avx2") && !EnvSwitchIsOn("CORVANE_DX9_NO_AVX2");
        return avx2 ? CopyIndicesAvx2 : CopyIndicesSse2;
    }();
    return s_copy(dest, indices, count);
}

// The largest group (or blend index) the vertices name, plus one; 0 without groups.
u32 GroupLimit(const u8* vertices, u32 fvf, u32 count) {
    if (!(fvf & GR_FVF_GROUP))
        return 0;
    u32 stride = GrFvfGetStride(fvf);
    u32 largest = 0;
    if (fvf & GR_FVF_WEIGHTS) {
        for (u32 v = 0; v < count; ++v) {
            const u8* bytes = vertices + size_t(v) * stride + FVF_BLEND_INDICES_OFFSET;
            largest = std::max({largest, u32(bytes[0]), u32(bytes[1]), u32(bytes[2]), u32(bytes[3])});
        }
    } else {
        for (u32 v = 0; v < count; ++v) {
            u32 group;
            memcpy(&group, vertices + size_t(v) * stride + FVF_GROUP_OFFSET, sizeof(group));
            largest = std::max(largest, group);
        }
    }
    return count ? largest + 1 : 0;
}

void LogException(bool dynamic, const char* geometry, const char* what, const void* dest, u32 bytes) {
    if (s_exceptionLogged)
        return;
    s_exceptionLogged = true;
    LogWrite(LOG_TYPE_ERROR, "Exception while outputting %s %s %s to 0x%08llx size %u.\n",
             dynamic ? "dynamic" : "static", geometry, what,
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(dest)), bytes);
}

// Runs a write into locked buffer memory; an exception is logged once per process and
// the result kept.
template <class F>
void Guarded(bool dynamic, const char* geometry, const char* what, const void* dest, u32 bytes, F&& write) {
    try {
        write();
    } catch (...) {
        LogException(dynamic, geometry, what, dest, bytes);
    }
}

// Allocates, locks, writes through fill, unlocks; null when no space could be had.
template <class F>
DxBufferAlloc* Upload(DxContext* context, Dx9BufferKind kind, u32 stride, u32 count, bool dynamic, u32 fvf,
                      const char* geometry, F&& fill) {
    DxBufferAlloc* alloc = Dx9BufferAlloc(context, kind, stride, count, dynamic);
    if (!alloc)
        return nullptr;
    alloc->fvf = fvf;
    void* data = Dx9BufferLock(context, alloc);
    if (!data) {
        if (!dynamic)
            Dx9BufferDiscard(context, alloc);
        return nullptr;
    }
    Guarded(dynamic, geometry, kind == DX9_BUFFER_VERTEX ? "vertices" : "indices", data, alloc->size,
            [&] { fill(data); });
    Dx9BufferUnlock(alloc);
    return alloc;
}

// The target format of a geoset's vertices under a pass's requirements.
u32 TargetFormat(u32 source, u32 passRequirements) {
    u32 target = source;
    if ((passRequirements & DX9_PASS_NORMAL_WITHOUT_DIFFUSE) && !(source & GR_FVF_DIFFUSE))
        target |= GR_FVF_NORMAL;
    if (passRequirements & DX9_PASS_NORMAL)
        target |= GR_FVF_NORMAL;
    bool separate = (source & GR_FVF_SEPARATE_FRAME) == GR_FVF_SEPARATE_FRAME;
    if ((passRequirements & DX9_PASS_TANGENT_FRAME) && (!(source & GR_FVF_TANGENT_FRAME) || separate))
        target = (target & ~GR_FVF_SEPARATE_FRAME) | GR_FVF_TANGENT_FRAME;
    // A packed frame carries the normal: a required normal is already there.
    if (target & GR_FVF_TANGENT_FRAME)
        target &= ~GR_FVF_SEPARATE_FRAME;
    return target;
}

// What a geoset fill reads of the core's geometry.
struct GeosetSource {
    u32 indexCount, vertexCount;
    const u16* indices;
    u32 dataCount, fvf;  // the vertex buffer's
    const void* data;
    u32 groupCount;
    u32 groupLimit;  // the largest group the vertices name, plus one
    u32 transformCount;
    const GrMatrix* transforms;
};

}  // namespace

// ---- Sort ------------------------------------------------------------------------------------

// Hot: once per translucent draw. Keys become order-preserving unsigned values inverted
// for descending order, radix-sorted with the triangle number below them (stable, so
// equal keys keep triangle order), and runs of equal keys are then ordered by triple.
void Dx9SortTriangles(u16* indices, u32 indexCount, const float* depths, u32 itemFlags) {
    u32 triangles = indexCount / 3;
    if (triangles < 2)
        return;
    u32 mode = itemFlags & DX9_ITEM_SORT_MASK;
    if (!ASSERT(mode == DX9_ITEM_SORT_MIN || mode == DX9_ITEM_SORT_SUM || mode == DX9_ITEM_SORT_MAX))
        return;
    u64* keys = Scratch(&s_sortKeys[0], triangles);
    u64* other = Scratch(&s_sortKeys[1], triangles);
    for (u32 t = 0; t < triangles; ++t) {
        const u16* tri = indices + 3 * t;
        float d0 = depths[tri[0]], d1 = depths[tri[1]], d2 = depths[tri[2]];
        float key = mode == DX9_ITEM_SORT_MIN   ? std::min({d0, d1, d2})
                    : mode == DX9_ITEM_SORT_SUM ? d0 + d1 + d2
                                                : std::max({d0, d1, d2});
        key += 0.0f;  // -0 sorts as +0
        u32 bits;
        memcpy(&bits, &key, sizeof(bits));
        u32 ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
        keys[t] = u64(~ascending) << 32 | t;
    }
    // Three passes of 11, 11 and 10 bits over the key half.
    constexpr u32 DIGITS = 3, RADIX = 2048;
    static u32 counts[DIGITS][RADIX];
    memset(counts, 0, sizeof(counts));
    for (u32 t = 0; t < triangles; ++t) {
        u32 key = u32(keys[t] >> 32);
        ++counts[0][key & 0x7FF];
        ++counts[1][(key >> 11) & 0x7FF];
        ++counts[2][key >> 22];
    }
    for (u32 d = 0; d < DIGITS; ++d) {
        u32 shift = 32 + 11 * d;
        if (counts[d][(keys[0] >> shift) & 0x7FF] == triangles)
            continue;  // every key has the same digit
        u32 sum = 0;
        for (u32& count : counts[d]) {
            u32 c = count;
            count = sum;
            sum += c;
        }
        for (u32 t = 0; t < triangles; ++t)
            other[counts[d][(keys[t] >> shift) & 0x7FF]++] = keys[t];
        std::swap(keys, other);
    }
    u16* sorted = Scratch(&s_sortedIndices, triangles * 3);
    auto tripleLess = [indices](u64 a, u64 b) {
        const u16* x = indices + 3 * u32(a);
        const u16* y = indices + 3 * u32(b);
        return std::lexicographical_compare(x, x + 3, y, y + 3);
    };
    for (u32 first = 0; first < triangles;) {
        u32 last = first + 1;
        while (last < triangles && (keys[last] >> 32) == (keys[first] >> 32))
            ++last;
        if (last - first > 1)
            std::sort(keys + first, keys + last, tripleLess);
        first = last;
    }
    for (u32 t = 0; t < triangles; ++t)
        memcpy(sorted + 3 * t, indices + 3 * u32(keys[t]), 3 * sizeof(u16));
    memcpy(indices, sorted, size_t(triangles) * 3 * sizeof(u16));
}

// ---- Geosets ---------------------------------------------------------------------------------

namespace {

// Reads the geoset's indices and, with needVertices, its vertex buffer, the group count
// and the submodel's transforms. False (after one throttled line) when the geometry would
// read out of range: vertices past the vertex buffer or a group past the geoset's groups.
// The indices are checked as they are uploaded.
bool ReadGeoset(const GrDdiDrawItem& item, bool needVertices, GeosetSource* src) {
    const GrDdiCallbacks& cb = Dx9Callbacks();
    i32 id = item.geometryId;
    *src = {};
    if (!ASSERT(cb.DdiGeosetGetIndices) || !ASSERT(cb.DdiVertexBufferGetData))
        return false;
    cb.DdiGeosetGetIndices(id, &src->indexCount, &src->indices, &src->vertexCount);
    if (src->indexCount && !src->indices)
        return false;
    if (!needVertices)
        return true;
    cb.DdiVertexBufferGetData(item.vertexBufferId, &src->dataCount, &src->data, &src->fvf);
    if (!src->data || !src->dataCount)
        return false;
    if (!Dx9FvfIsDrawable(src->fvf)) {
        RefuseGeometry("geoset", id, "vertex format", src->fvf, 0);
        return false;
    }
    // Vertex data holds every texture set up to the highest, so the format says so too.
    src->fvf = GrFvfContiguousTexCoords(src->fvf);
    if (src->vertexCount > src->dataCount) {
        RefuseGeometry("geoset", id, "vertex count", src->vertexCount, src->dataCount);
        return false;
    }
    src->groupCount = cb.DdiGeosetGetGroupCount ? cb.DdiGeosetGetGroupCount(id) : 0;
    if (cb.DdiTransformGetModelTransforms)
        cb.DdiTransformGetModelTransforms(item.modelId, item.submodelIndex, &src->transformCount, &src->transforms);
    if (!src->transforms)
        src->transformCount = 0;
    src->groupLimit = GroupLimit(static_cast<const u8*>(src->data), src->fvf, src->dataCount);
    if (src->groupLimit > src->groupCount) {
        RefuseGeometry("geoset", id, "group", src->groupLimit - 1, src->groupCount);
        return false;
    }
    return true;
}

// Skinning here reads one transform per group (one for ungrouped vertices).
bool TransformsCover(const GrDdiDrawItem& item, const GeosetSource& src) {
    u32 needed = std::max(src.groupLimit, 1u);
    if (src.transformCount >= needed)
        return true;
    RefuseGeometry("geoset", item.geometryId, "bone", needed - 1, src.transformCount);
    return false;
}

bool SkinsInSoftware(const DxContext* context, u32 target, u32 groupCount) {
    return (target & GR_FVF_GROUP) &&
           ((context->adapter.compatFlags & DX9_COMPAT_SOFTWARE_SKINNING) || context->maxBones <= groupCount);
}

// Vertices of a geoset in the target format: skinned here into dynamic space, else static.
DxBufferAlloc* UploadVertices(DxContext* context, const GeosetSource& src, u32 target, bool skinned) {
    const GrDdiCallbacks& cb = Dx9Callbacks();
    u32 count = skinned ? src.vertexCount : src.dataCount;
    u32 stride = GrFvfGetStride(target);
    return Upload(context, DX9_BUFFER_VERTEX, stride, count, skinned, Dx9FvfFromGrFvf(target), "geoset",
                  [&](void* dest) {
                      if (target == src.fvf)
                          memcpy(dest, src.data, size_t(count) * stride);
                      else
                          cb.GrFvfConvert(dest, target, src.data, src.fvf, count, src.transforms,
                                          src.transformCount);
                  });
}

// Depths of the source vertices seen from the item's frustum; null when they cannot be had
// (the triangles are then drawn in their own order).
const float* GeosetDepths(const GrDdiDrawItem& item, const GeosetSource& src) {
    const GrDdiCallbacks& cb = Dx9Callbacks();
    const Coord4f* eye = nullptr;
    if (!cb.GrFvfCalcDepths || !cb.DdiTransformGetModelEye)
        return nullptr;
    // Weighted vertices have no single plane to measure against.
    if (src.fvf & GR_FVF_WEIGHTS) {
        LOG_WRITE_ONCE(LOG_TYPE_PERF, "Dx9: geoset %d has weighted vertices: drawn unsorted.\n", item.geometryId);
        return nullptr;
    }
    cb.DdiTransformGetModelEye(item.frustumId, item.modelId, item.submodelIndex, &eye);
    if (!eye || !src.transformCount)
        return nullptr;
    float* depths = Scratch(&s_depths, src.dataCount);
    cb.GrFvfCalcDepths(depths, src.data, src.fvf, src.dataCount, eye, src.transformCount);
    return depths;
}

}  // namespace

bool Dx9BufferFillGeoset(DxContext* context, u32 passRequirements, const GrDdiDrawItem& item, DxBufferFill* out) {
    *out = {};
    i32 geosetId = item.geometryId, vertexBufferId = item.vertexBufferId;
    if (!ASSERT(geosetId >= 0) || !ASSERT(vertexBufferId >= 0))
        return false;
    context->geosetSlots.GrowCount(u32(geosetId) + 1, true);
    context->vertexBufferSlots.GrowCount(u32(vertexBufferId) + 1, true);
    IDx9::DxGeosetVb& geosetVb = context->vertexBufferSlots[u32(vertexBufferId)];
    IDx9::DxGeosetIb& geosetIb = context->geosetSlots[u32(geosetId)];
    if (DxBufferAlloc* vbAlloc = geosetVb.vertex) {
        ASSERT(vbAlloc->guardValue == BUFFER_GUARD_VALUE);
        ASSERT(vbAlloc->fvf != 0);
        if (!vbAlloc->Buffer()) {
            geosetVb = {};
            Dx9BufferDiscard(context, vbAlloc);
        } else {
            *out = {vbAlloc, geosetVb.fvf, geosetVb.softwareSkinned, nullptr, 0};
        }
    }
    bool sorted = item.materialFlags & DX9_ITEM_SORT_MASK;
    if (DxBufferAlloc* ibAlloc = geosetIb.index) {
        ASSERT(ibAlloc->guardValue == BUFFER_GUARD_VALUE);
        ASSERT(ibAlloc->fvf == 0);
        if (!ibAlloc->Buffer() || sorted) {
            geosetIb = {};
            Dx9BufferDiscard(context, ibAlloc);
        } else {
            out->index = ibAlloc;
            out->vertexCount = geosetIb.vertexCount;
        }
    }
    bool makeVertices = !out->vertex, makeIndices = !out->index;
    const GrDdiCallbacks& cb = Dx9Callbacks();
    GeosetSource src{};
    if (makeVertices || makeIndices) {
        // Sorting measures depths on the source vertices, so it reads them too.
        if (!ReadGeoset(item, makeVertices || sorted, &src))
            return false;
        // Depths of grouped vertices are measured against their own group's eye plane.
        if (sorted && makeIndices && src.groupLimit > src.transformCount) {
            RefuseGeometry("geoset", geosetId, "bone", src.groupLimit - 1, src.transformCount);
            return false;
        }
        out->vertexCount = src.vertexCount;
    }
    DxBufferAlloc* madeStatic = nullptr;  // vertices made here, kept once the indices pass
    if (makeVertices) {
        u32 target = TargetFormat(src.fvf, passRequirements);
        bool skinned = SkinsInSoftware(context, target, src.groupCount);
        if (skinned) {
            target &= ~u32(GR_FVF_WEIGHTS | GR_FVF_GROUP);
            if (!TransformsCover(item, src))
                return false;
        }
        if (target != src.fvf && !ASSERT(cb.GrFvfConvert))
            return false;
        if (!src.vertexCount && skinned)
            return false;
        DxBufferAlloc* vertices = UploadVertices(context, src, target, skinned);
        if (!vertices)
            return false;
        u32 softwareSkinned = (src.fvf & GR_FVF_GROUP) && !(target & GR_FVF_GROUP);
        if (!skinned)
            madeStatic = vertices;
        *out = {vertices, vertices->fvf, softwareSkinned, out->index, out->vertexCount};
    }
    // Geometry refused from here on keeps none of the vertices made for it (dynamic space
    // goes at the frame's end).
    auto fail = [&] {
        if (madeStatic)
            Dx9BufferDiscard(context, madeStatic);
        return false;
    };
    if (out->vertexCount > out->vertex->Count()) {
        RefuseGeometry("geoset", geosetId, "vertex count", out->vertexCount, out->vertex->Count());
        return fail();
    }
    if (makeIndices && src.indexCount) {
        // Indices are checked against the geoset's vertices as they are copied: before the
        // sort, which reads depths through them, or else while they are uploaded.
        auto refuse = [&](u32 limit) {
            RefuseGeometry("geoset", geosetId, "index", limit - 1, src.vertexCount);
            return fail();
        };
        const u16* indices = src.indices;
        const float* depths = sorted ? GeosetDepths(item, src) : nullptr;
        if (depths) {
            u16* copy = Scratch(&s_indexCopy, src.indexCount);
            if (u32 limit = CopyIndices(copy, src.indices, src.indexCount); limit > src.vertexCount)
                return refuse(limit);
            Dx9SortTriangles(copy, src.indexCount, depths, item.materialFlags);
            indices = copy;
        }
        u32 limit = 0;
        DxBufferAlloc* index =
            Upload(context, DX9_BUFFER_INDEX, sizeof(u16), src.indexCount, sorted, 0, "geoset",
                   [&](void* dest) { limit = CopyIndices(static_cast<u16*>(dest), indices, src.indexCount); });
        if (!index)
            return fail();
        if (limit > src.vertexCount) {
            if (!sorted)
                Dx9BufferDiscard(context, index);
            return refuse(limit);
        }
        out->index = index;
    }
    if (madeStatic) {
        ASSERT(!geosetVb.vertex);
        geosetVb = {madeStatic, madeStatic->fvf, out->softwareSkinned};
        if (cb.GrIdMarkCreated)
            cb.GrIdMarkCreated(context->contextIndex, DDI_ID_VERTEX_BUFFER, vertexBufferId);
    }
    if (makeIndices && out->index && !sorted) {
        ASSERT(!geosetIb.index);
        geosetIb = {out->index, src.vertexCount};
        ASSERT(geosetIb.index->fvf == 0);
        if (cb.GrIdMarkCreated)
            cb.GrIdMarkCreated(context->contextIndex, DDI_ID_GEOSET, geosetId);
    }
    if (cb.GrPerfAddCounter)
        cb.GrPerfAddCounter(out->softwareSkinned ? GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM
                                                 : GR_COUNTER_VERTICES_HARDWARE_TRANSFORM,
                            out->vertex->Count());
    return true;
}

// ---- Dynasets --------------------------------------------------------------------------------

bool Dx9BufferFillDynaset(DxContext* context, const GrDdiDrawItem& item, DxBufferFill* out) {
    *out = {};
    const GrDdiCallbacks& cb = Dx9Callbacks();
    i32 id = item.geometryId;
    if (!ASSERT(cb.DdiDynasetGetFvf && cb.DdiDynasetGetVertexCount && cb.DdiDynasetGetIndexCount &&
                cb.DdiDynasetOutputVertices))
        return false;
    u32 dynasetFvf = cb.DdiDynasetGetFvf(id);
    u32 vertexCount = cb.DdiDynasetGetVertexCount(id);
    u32 indexCount = cb.DdiDynasetGetIndexCount(id);
    if (!vertexCount)
        return false;
    if (!Dx9FvfIsDrawable(dynasetFvf)) {
        RefuseGeometry("dynaset", id, "vertex format", dynasetFvf, 0);
        return false;
    }
    u32 fvf = GrFvfContiguousTexCoords(dynasetFvf);
    u32 stride = GrFvfGetStride(fvf);
    u32 transformCount = 0;
    const GrMatrix* transforms = nullptr;
    if (cb.DdiTransformGetModelTransforms)
        cb.DdiTransformGetModelTransforms(item.modelId, item.submodelIndex, &transformCount, &transforms);
    // The dynaset writes into memory the back end can read: its groups are checked there, its
    // indices as they are copied into their buffer.
    u8* vertices = Scratch(&s_dynasetVertices, vertexCount * stride);
    u16* indices = Scratch(&s_dynasetIndices, std::max(indexCount, 1u));
    i32 groupTransformed = 0;
    Guarded(true, "dynaset", "vertices", vertices, vertexCount * stride, [&] {
        cb.DdiDynasetOutputVertices(vertexCount, vertices, dynasetFvf, indexCount, indexCount ? indices : nullptr, id,
                                    item.frustumId, transforms, &groupTransformed, item.materialFlags);
    });
    u32 groups = GroupLimit(vertices, fvf, vertexCount);
    if (transforms && groups > transformCount) {
        RefuseGeometry("dynaset", id, "bone", groups - 1, transformCount);
        return false;
    }
    DxBufferAlloc* vertex = Upload(context, DX9_BUFFER_VERTEX, stride, vertexCount, true, Dx9FvfFromGrFvf(fvf),
                                   "dynaset", [&](void* dest) { memcpy(dest, vertices, size_t(vertexCount) * stride); });
    if (!vertex)
        return false;
    DxBufferAlloc* index = nullptr;
    if (indexCount) {
        u32 limit = 0;
        index = Upload(context, DX9_BUFFER_INDEX, sizeof(u16), indexCount, true, 0, "dynaset",
                       [&](void* dest) { limit = CopyIndices(static_cast<u16*>(dest), indices, indexCount); });
        if (!index)
            return false;
        if (limit > vertexCount) {
            RefuseGeometry("dynaset", id, "index", limit - 1, vertexCount);
            return false;
        }
    }
    *out = {vertex, vertex->fvf, u32(groupTransformed != 0), index, vertexCount};
    return true;
}
