#include "Engine/Gr/GrDynaset.h"

#include <cmath>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrPerf.h"

namespace {

// Whether every coordinate of min is at or above -limit and every one of max at or
// below limit (false for a coordinate that is not a number).
bool CornersInRange(const Coord3f& min, const Coord3f& max) {
    const float limit = GR_DYNASET_MAX_CORNER;
    return min.x >= -limit && min.y >= -limit && min.z >= -limit && max.x <= limit && max.y <= limit &&
           max.z <= limit && !std::isnan(min.x + min.y + min.z + max.x + max.y + max.z);
}

}  // namespace

// ---- Base --------------------------------------------------------------------------

CIGrDynaset::CIGrDynaset(u32 transform) : CIGrGeometry(DDI_ID_DYNASET), m_transformSlotCount(transform + 1) {
    m_bound.m_flags = 0;
    m_bound.Clear();
    m_groupTransformCount.Add(1);
    m_transform.Add(transform);
}

CIGrDynaset::CIGrDynaset(u32 groupCount, const u32* groupTransformCounts, u32 transformCount, const u32* transforms)
    : CIGrGeometry(DDI_ID_DYNASET), m_groupCount(groupCount ? groupCount : 1) {
    m_bound.m_flags = 0;
    m_bound.Clear();
    m_bound.SetBox({0, 0, 0}, {0, 0, 0});
    for (u32 g = 0; groupTransformCounts && g < m_groupCount; ++g)
        ASSERT(groupTransformCounts[g]);
    GrGeosetSource source{};
    source.groupTransformCounts = groupTransformCounts;
    source.transformCount = transformCount;
    source.transforms = transforms;
    m_transformSlotCount = IGrFillGroupTransforms(source, m_groupCount, &m_groupTransformCount, &m_transform);
}

CIGrDynaset::~CIGrDynaset() = default;

u32 CIGrDynaset::GetFlags() const { return 0; }

u32 CIGrDynaset::GetIndexCount() const { return 0; }

void CIGrDynaset::SetBound(const Coord3f& minCorner, const Coord3f& maxCorner) {
    if (CornersInRange(minCorner, maxCorner))
        m_bound.SetBox(minCorner, maxCorner);
    else
        m_bound.Clear();
    m_bound.m_flags = 0;
}

void CIGrDynaset::GetGroupTransforms(const u32** groupTransformCounts, const u32** transforms) const {
    *groupTransformCounts = m_groupTransformCount.Ptr();
    *transforms = m_transform.Ptr();
}

void CIGrDynaset::GetGroupBounds(GrBound* bounds) const {
    for (u32 g = 0; g < m_groupCount; ++g)
        bounds[g] = m_bound;
}

// ---- Application dynaset -----------------------------------------------------------

CIGrAppDynaset::CIGrAppDynaset(u32 vertexFvf, u32 transform)
    : CIGrDynaset(transform),
      m_vertexFvf(vertexFvf),
      // Every texture set up to the highest takes its 8 bytes, a set the format skips too:
      // the back end fills such a gap when it reads the vertices.
      m_stride(GrFvfGetStride(GrFvfContiguousTexCoords(vertexFvf))) {
    m_index.SetGrowStep(GR_GEOMETRY_INDEX_GROW_STEP);
    m_vertex.SetGrowStep(GR_GEOMETRY_VERTEX_GROW_STEP);
}

void CIGrAppDynaset::OutputVertices(u32 vertexCount, void* destVertices, u32 vertexFvf, u32 indexCount,
                                    u16* destIndices, const GrMatrix* combinedTransform, const GrMatrix*,
                                    i32* groupTransformed, u32) {
    *groupTransformed = 0;
    // The back end asks for exactly what the dynaset holds; its buffers are sized so.
    if (!ASSERT(indexCount == m_index.Count()) || !ASSERT(vertexCount == m_vertexCount))
        return;
    ASSERT(vertexFvf == m_vertexFvf);
    if (vertexFvf == m_vertexFvf) {
        MemCopy(destVertices, m_vertex.Ptr(), m_vertex.Bytes());
    } else {
        GR_PERF_WARNING(u"OutputVertices(): Dynaset converting from %x to %x", m_vertexFvf, vertexFvf);
        ConvertFvf(destVertices, 0, vertexFvf, m_vertex.Ptr(), m_vertexFvf, m_vertexCount, combinedTransform,
                   m_transformSlotCount, false);
        *groupTransformed = (m_vertexFvf & GR_FVF_GROUP) && !(vertexFvf & GR_FVF_GROUP) ? 1 : 0;
    }
    if (indexCount)
        MemCopy(destIndices, m_index.Ptr(), m_index.Bytes());
}

bool CIGrAppDynaset::CheckVertexCount(u32 count) const {
    if (u64(count) * m_stride < MAX_ALLOC)
        return true;
    LogWrite(LOG_TYPE_ERROR, "Dynaset %d cannot hold %u vertices of %u bytes", GetId(), count, m_stride);
    return false;
}

void* CIGrAppDynaset::LockVertices(u32 count) {
    if (m_verticesLocked) {
        LogWrite(LOG_TYPE_ERROR, "Dynaset %d: vertices locked twice", GetId());
        return nullptr;
    }
    if (!CheckVertexCount(count))
        return nullptr;
    m_verticesLocked = true;
    m_vertexCount = count;
    m_vertex.SetCount(count * m_stride);
    if (!m_vertex.Ptr())
        m_vertex.Reserve(1);  // a lock answers an address even for no vertices
    return m_vertex.Ptr();
}

bool CIGrAppDynaset::UnlockVertices(const Coord3f& minCorner, const Coord3f& maxCorner) {
    if (!m_verticesLocked) {
        LogWrite(LOG_TYPE_ERROR, "Dynaset %d: vertices unlocked when not locked", GetId());
        return false;
    }
    m_verticesLocked = false;
    SetBound(minCorner, maxCorner);
    return true;
}

u16* CIGrAppDynaset::LockIndices(u32 count) {
    if (m_indicesLocked) {
        LogWrite(LOG_TYPE_ERROR, "Dynaset %d: indices locked twice", GetId());
        return nullptr;
    }
    if (u64(count) * sizeof(u16) >= MAX_ALLOC) {
        LogWrite(LOG_TYPE_ERROR, "Dynaset %d cannot hold %u indices", GetId(), count);
        return nullptr;
    }
    m_indicesLocked = true;
    m_index.SetCount(count);
    if (!m_index.Ptr())
        m_index.Reserve(1);
    return m_index.Ptr();
}

bool CIGrAppDynaset::UnlockIndices() {
    if (!m_indicesLocked) {
        LogWrite(LOG_TYPE_ERROR, "Dynaset %d: indices unlocked when not locked", GetId());
        return false;
    }
    m_indicesLocked = false;
    return true;
}

bool CIGrAppDynaset::SetVertices(u32 count, const void* vertices, const Coord3f& minCorner,
                                 const Coord3f& maxCorner) {
    if (m_verticesLocked) {
        LogWrite(LOG_TYPE_ERROR, "Dynaset %d: vertices set while locked", GetId());
        return false;
    }
    if (!CheckVertexCount(count))
        return false;
    m_vertex.Copy(static_cast<const u8*>(vertices), count * m_stride);
    m_vertexCount = count;
    SetBound(minCorner, maxCorner);
    return true;
}

bool CIGrAppDynaset::SetIndices(u32 count, const u16* indices) {
    if (m_indicesLocked) {
        LogWrite(LOG_TYPE_ERROR, "Dynaset %d: indices set while locked", GetId());
        return false;
    }
    if (!count)
        m_index.Free();
    else
        m_index.Copy(indices, count);
    return true;
}

// ---- Handle forms ------------------------------------------------------------------

HGrDynaset GrDynasetCreate(u32 vertexFvf, u32 transform) {
    if (transform == 0xFFFFFFFFu) {
        LogWrite(LOG_TYPE_ERROR, "Dynaset transform %u is out of range", transform);
        return nullptr;
    }
    return static_cast<HGrDynaset>(
        HandleCreate(new CIGrAppDynaset(vertexFvf, transform), "HGrDynaset", GR_GEOMETRY_KEY));
}

CIGrAppDynaset* IGrDynasetFromHandle(HGrDynaset dynaset) {
    // Every dynaset a handle names is an application dynaset.
    return static_cast<CIGrAppDynaset*>(IGrIdObjectFromHandle(DDI_ID_DYNASET, dynaset));
}

void* GrDynasetLockVertices(HGrDynaset dynaset, u32 count) {
    CIGrAppDynaset* ptr = IGrDynasetFromHandle(dynaset);
    return ptr ? ptr->LockVertices(count) : nullptr;
}

bool GrDynasetUnlockVertices(HGrDynaset dynaset, const Coord3f& minCorner, const Coord3f& maxCorner) {
    CIGrAppDynaset* ptr = IGrDynasetFromHandle(dynaset);
    return ptr && ptr->UnlockVertices(minCorner, maxCorner);
}

u16* GrDynasetLockIndices(HGrDynaset dynaset, u32 count) {
    CIGrAppDynaset* ptr = IGrDynasetFromHandle(dynaset);
    return ptr ? ptr->LockIndices(count) : nullptr;
}

bool GrDynasetUnlockIndices(HGrDynaset dynaset) {
    CIGrAppDynaset* ptr = IGrDynasetFromHandle(dynaset);
    return ptr && ptr->UnlockIndices();
}

bool GrDynasetSetVertices(HGrDynaset dynaset, u32 count, const void* vertices, const Coord3f& minCorner,
                          const Coord3f& maxCorner) {
    CIGrAppDynaset* ptr = IGrDynasetFromHandle(dynaset);
    return ptr && ptr->SetVertices(count, vertices, minCorner, maxCorner);
}

bool GrDynasetSetIndices(HGrDynaset dynaset, u32 count, const u16* indices) {
    CIGrAppDynaset* ptr = IGrDynasetFromHandle(dynaset);
    return ptr && ptr->SetIndices(count, indices);
}

// ---- Back-end callbacks ------------------------------------------------------------

namespace {

CIGrDynaset* DynasetOf(i32 dynasetId) { return static_cast<CIGrDynaset*>(IGrIdDeref(DDI_ID_DYNASET, dynasetId)); }

}  // namespace

u32 DdiDynasetGetFvf(i32 dynasetId) {
    CIGrDynaset* dynaset = DynasetOf(dynasetId);
    return dynaset ? dynaset->GetVertexFvf() : 0;
}

u32 DdiDynasetGetIndexCount(i32 dynasetId) {
    CIGrDynaset* dynaset = DynasetOf(dynasetId);
    return dynaset ? dynaset->GetIndexCount() : 0;
}

u32 DdiDynasetGetVertexCount(i32 dynasetId) {
    CIGrDynaset* dynaset = DynasetOf(dynasetId);
    return dynaset ? dynaset->GetVertexCount() : 0;
}

void DdiDynasetOutputVertices(u32 vertexCount, void* destVertices, u32 vertexFvf, u32 indexCount,
                              u16* destIndices, i32 dynasetId, i32 frustumId, const GrMatrix* combinedTransform,
                              i32* groupTransformed, u32 itemWord) {
    CIGrDynaset* dynaset = DynasetOf(dynasetId);
    const auto* frustum = static_cast<const CIGrFrustum*>(IGrIdDeref(DDI_ID_FRUSTUM, frustumId));
    if (!dynaset || !frustum)
        return;
    dynaset->OutputVertices(vertexCount, destVertices, vertexFvf, indexCount, destIndices, combinedTransform,
                            frustum->GetViewMatrix(), groupTransformed, itemWord);
}

void GrDynasetStartup() {
    GrDdiCallbacks& table = IGrDeviceCallbacks();
    table.DdiDynasetGetFvf = DdiDynasetGetFvf;
    table.DdiDynasetGetIndexCount = DdiDynasetGetIndexCount;
    table.DdiDynasetGetVertexCount = DdiDynasetGetVertexCount;
    table.DdiDynasetOutputVertices = DdiDynasetOutputVertices;
}
