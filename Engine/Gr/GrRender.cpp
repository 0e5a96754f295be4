#include "Engine/Gr/GrRender.h"

#include <cstddef>
#include <utility>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrDebug.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMaterialApi.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex.h"
#include "Services/Random/Random.h"

// Draw items point the back end at copies of the submodels' constants.
static_assert(sizeof(GrConstant) == sizeof(GrDdiConstant) && offsetof(GrConstant, value) == offsetof(GrDdiConstant, value));

// The groups of one set that a submission writes, in order; each holds items.
struct GrRenderChain {
    u32 set;
    u32 count;
    u8 groups[GR_SORTS];
};

namespace {

constexpr u32 GR_RENDER_CONSTANT_CHUNK = 1024;  // constants per arena chunk
constexpr u32 GR_RENDER_SORT_STACK = 32;        // ranges; enough for 2^32 items
constexpr i32 GR_RENDER_SORT_SMALL = 12;        // shorter ranges are finished by insertion
// Sort orders with a rule of their own when items are split by z = 0.
constexpr i32 GR_SORT_ORDER_NO_SIDE = 5;      // always with the side flag's set
constexpr i32 GR_SORT_ORDER_FIRST_DEPTH = 4;  // below it, straddlers go opposite the flag
constexpr u32 GR_RENDER_UNSET = 0xFFFFFFFFu;  // "no geometry" in the id fields
// How many items ahead the batch writer fetches a record, and its constants.
constexpr u32 GR_RENDER_PREFETCH_RECORD = 16;
constexpr u32 GR_RENDER_PREFETCH_CONSTANTS = 8;
// The most one draw item adds to a batch: its shader and state commands and itself.
constexpr u32 GR_RENDER_ITEM_MAX_BYTES =
    sizeof(GrDdiBatchSetShader) + sizeof(GrDdiBatchSetState) + sizeof(GrDdiDrawItem);

constexpr u8 s_sortType[GR_SORTS] = {
    GR_SORT_NONE,                                                                    // 0
    GR_SORT_STATE, GR_SORT_STATE, GR_SORT_STATE,                                     // 1-3
    GR_SORT_DEPTH, GR_SORT_DEPTH, GR_SORT_DEPTH, GR_SORT_DEPTH,                      // 4-7
    GR_SORT_DEPTH, GR_SORT_DEPTH, GR_SORT_DEPTH, GR_SORT_DEPTH,                      // 8-11
    GR_SORT_STATE, GR_SORT_STATE, GR_SORT_STATE,                                     // 12-14
    GR_SORT_DEPTH, GR_SORT_DEPTH,                                                    // 15-16
};

GrRenderQueue s_renderQueue;
// Scratch lists of the entry points; they keep their memory between renders.
TFArray<CIGrModelBase*> s_sceneModels;
TFArray<CIGrModel*> s_renderModels;

// Quicksort in place: the middle element is the pivot; of the two parts the smaller is
// sorted first and the larger waits on the stack, so the stack never holds more than
// log2(count) ranges. Ranges of fewer than GR_RENDER_SORT_SMALL items are finished by
// insertion, which is cheaper there than partitioning.
template <class Compare>
void QuickSort(GrSubmodel** a, u32 count, Compare compare) {
    struct Range {
        i32 lo, hi;
    };
    Range stack[GR_RENDER_SORT_STACK];
    u32 top = 0;
    i32 lo = 0;
    i32 hi = i32(count) - 1;
    for (;;) {
        while (lo < hi) {
            if (hi - lo < GR_RENDER_SORT_SMALL) {
                // A short range: straight insertion.
                for (i32 i = lo + 1; i <= hi; ++i) {
                    GrSubmodel* item = a[i];
                    i32 j = i;
                    for (; j > lo && compare(item, a[j - 1]) < 0; --j)
                        a[j] = a[j - 1];
                    a[j] = item;
                }
                break;
            }
            std::swap(a[lo], a[lo + (hi - lo) / 2]);
            GrSubmodel* pivot = a[lo];
            i32 i = lo;
            i32 j = hi + 1;
            for (;;) {
                do
                    ++i;
                while (i <= hi && compare(a[i], pivot) < 0);
                do
                    --j;
                while (compare(a[j], pivot) > 0);
                if (i >= j)
                    break;
                std::swap(a[i], a[j]);
            }
            std::swap(a[lo], a[j]);
            Range larger;
            if (j - lo < hi - j) {
                larger = {j + 1, hi};
                hi = j - 1;
            } else {
                larger = {lo, j - 1};
                lo = j + 1;
            }
            if (larger.lo < larger.hi) {
                if (!ASSERT(top < GR_RENDER_SORT_STACK))
                    return;
                stack[top++] = larger;
            }
        }
        if (!top)
            return;
        --top;
        lo = stack[top].lo;
        hi = stack[top].hi;
    }
}

// Queues a fixed-size record into the device's queue 2: the draw path's own writer, which
// needs no lookup of the device.
template <class T>
inline void Put(CIGrDevice* device, T record) {
    record.header = GrDdiCommand{sizeof(T), T::TYPE};
    memcpy(device->AllocCommand(2, sizeof(T)), &record, sizeof(T));
}

// The effect every item of a pass is drawn with; -1 for none.
i32 ForcedEffect(u32 renderFlags) {
    if (renderFlags & RENDER_DEPTH_OUTPUT)
        return SHADER_EFFECT_DEPTH_OUTPUT;
    if (renderFlags & RENDER_DEPTH_PREPASS)
        return SHADER_EFFECT_DEPTH_PREPASS;
    if (renderFlags & RENDER_DEPTH_SHADOW)
        return SHADER_EFFECT_DEPTH_SHADOW;
    return -1;
}

// The set an item goes to when items are split by the plane z = 0.
u32 SplitSet(const GrSubmodel& s, u32 renderFlags) {
    u32 side = (renderFlags & RENDER_SPLIT_Z_SIDE) ? 1 : 0;
    if (s.sortOrder == GR_SORT_ORDER_NO_SIDE || (s.materialFlags & GR_MATERIAL_NEVER_CULL))
        return side;
    switch (s.flags & (GrSubmodel::FLAG_Z_ABOVE | GrSubmodel::FLAG_Z_BELOW)) {
    case GrSubmodel::FLAG_Z_ABOVE:
        return 1;
    case GrSubmodel::FLAG_Z_BELOW:
        return 0;
    default:
        return s.sortOrder < GR_SORT_ORDER_FIRST_DEPTH ? side ^ 1 : side;
    }
}

// The depth key from the view plane alone: the bound's nearest depth as a fraction of
// the frustum's, as GrBound::DistanceTest gives it for a visible bound.
float ViewPlaneDepth(const GrBound& bound, const Coord4f* planes, float length) {
    float d = MathPlaneDistance(bound.m_center, planes[GR_FRUSTUM_PLANE_FAR]);
    return ((length + d - bound.m_sphereRadius) * 0.9998779296875f) / length + 0.0001220703125f;
}

// Whether an item is drawn with lights: without a dynaset, or with normals in it.
bool IsLit(const GrSubmodel& s) { return !s.dynaset || (s.dynaset->GetVertexFvf() & GR_FVF_NORMAL); }

// Empties the queue and lets the models emit their items; the models stay alive until
// the flush that carries them. Counts a model-list render of asked models.
void FillQueue(CIGrDevice* device, u32 asked, u32 count, CIGrModel* const* models, u32 renderFlags, u32 passMask) {
    device->BeginSubFrame();
    g_grPerfCounters[GR_COUNTER_BATCHES] += 1;
    g_grPerfCounters[GR_COUNTER_MODELS] += asked;
    u32 switches = device->GetRenderSwitches();
    s_renderQueue.Clear();
    u32 deviceId = u32(device->GetId());
    for (u32 i = 0; i < count; ++i) {
        IGrModelRender(deviceId, models[i], device->m_clipPlaneCount, device->m_clipPlanes, switches, renderFlags,
                       passMask, &s_renderQueue);
        device->m_renderHold.Hold(models[i]);
    }
}

// The data id of a texture a caller gave; DDI_INVALID_ID for null. False, with an
// Error line, when the handle names no texture.
bool TextureId(HGrTexture texture, i32* id, const char* function) {
    *id = DDI_INVALID_ID;
    if (!texture)
        return true;
    CIGrTexture* ptr = IGrTextureFromHandle(texture, function);
    if (!ptr)
        return false;
    *id = IGrTextureGetId(ptr);
    return true;
}

bool RenderCamera(HGrDevice device, HGrCamera camera, u32 renderFlags, i32 sourceId, i32 screenId,
                  const char* function) {
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, function);
    if (!ptr)
        return false;
    auto* cam = static_cast<CIGrCamera*>(HandleFindObject(camera, GR_CAMERA_KEY));
    if (!cam) {
        LogWrite(LOG_TYPE_ERROR, "%s: cameraPtr", function);
        return false;
    }
    // A camera without a frustum still hands its (null) frustum to the scene's models:
    // they draw nothing now, nor later with a frustum of an earlier camera.
    const TFArray<CIGrModel*>& models = IGrCameraCollectModels(cam);
    IGrModelSetFrustum(models.Count(), models.Ptr(), cam->m_frustum);
    return ptr->RenderModelList(models.Count(), models.Ptr(), renderFlags, cam->m_passFlags, GR_SORTS, sourceId,
                                screenId);
}

}  // namespace

// ---- What a device holds for its queued draw items ---------------------------------

CIGrRenderHold::~CIGrRenderHold() {
    ReleaseAll();
    for (Chunk* chunk = m_first; chunk;) {
        Chunk* next = chunk->next;
        MemFree(chunk);
        chunk = next;
    }
}

GrDdiConstant* CIGrRenderHold::AllocSlow(u32 count) {
    Chunk* next = m_current ? m_current->next : m_first;
    if (!next || next->capacity < count) {
        u32 capacity = count > GR_RENDER_CONSTANT_CHUNK ? count : GR_RENDER_CONSTANT_CHUNK;
        auto* chunk = static_cast<Chunk*>(MEM_ALLOC(sizeof(Chunk) + size_t(capacity) * sizeof(GrDdiConstant)));
        chunk->next = next;
        chunk->capacity = capacity;
        chunk->pad = 0;
        if (m_current)
            m_current->next = chunk;
        else
            m_first = chunk;
        next = chunk;
    }
    m_current = next;
    m_used = count;
    return next->entries();
}

void CIGrRenderHold::AfterFlush() {
    m_current = nullptr;
    m_used = 0;
    if (!m_pinned)
        ReleaseAll();
}

void CIGrRenderHold::ReleaseAll() {
    // A release may end a model, whose teardown may hold something new: only what was
    // held on entry goes.
    IGrReleaseHeld(&m_held, m_held.Count());
}

// ---- The render queue ----------------------------------------------------------------

void GrRenderQueue::Clear() {
    for (auto& set : m_group)
        for (auto& group : set) {
            group.SetGrowStep(GR_RENDER_GROUP_GROW_STEP);
            group.Trim(0);
        }
}

GrRenderQueue& IGrRenderQueue() { return s_renderQueue; }

u32 IGrRenderSortType(u32 group) { return ASSERT(group < GR_SORTS) ? u32(s_sortType[group]) : u32(GR_SORT_NONE); }

void IGrRenderSortItems(GrSubmodel** items, u32 count, u32 sortType) {
    if (count < 2)
        return;
    switch (sortType) {
    case GR_SORT_STATE:
        QuickSort(items, count, [](const GrSubmodel* a, const GrSubmodel* b) { return IGrRenderCompareState(a, b); });
        break;
    case GR_SORT_DEPTH:
        QuickSort(items, count, [](const GrSubmodel* a, const GrSubmodel* b) { return IGrRenderCompareDepth(a, b); });
        break;
    default:
        ASSERT_SWITCH(s_sortType[sortGroup]);
    }
}

void IGrRenderQueueSort(u32 groupCount) {
    if (groupCount > GR_SORTS)
        groupCount = GR_SORTS;
    for (auto& set : s_renderQueue.m_group)
        for (u32 group = 1; group < groupCount; ++group)
            IGrRenderSortItems(set[group].Ptr(), set[group].Count(), s_sortType[group]);
}

// ---- Emitting render items -------------------------------------------------------------

void CIGrModel::RenderSubmodel(u32 deviceId, u32 index, CIGrFrustum* frustum, u32 clipPlaneCount,
                               const Coord4f* clipPlanes, u32 categoryMask, u32 renderFlags, GrRenderQueue* queue) {
    // Cheapest tests first: masks, then the material, then the bound.
    if (!((categoryMask >> (m_category % 32)) & 1))
        return;
    ++g_grPerfCounters[GR_COUNTER_SUBMODELS];
    GrSubmodel* s = &m_submodel[index];
    if (!(s->flags & GrSubmodel::FLAG_VISIBLE))
        return;
    if (!s->material || !s->material->IsReady())
        return;
    if ((renderFlags & RENDER_DEPTH_SHADOW) && (s->materialFlags & GR_MATERIAL_NO_SHADOW))
        return;
    if ((renderFlags & RENDER_DEPTH_PREPASS) && s->sortOrder > 2)
        return;

    i32 frustumId;
    const Coord4f* planes;
    float length;
    frustum->GetRenderInfo(&frustumId, &planes, &length);
    if (renderFlags & RENDER_NO_CULL) {
        s->depth = ViewPlaneDepth(s->bound, planes, length);
    } else if (!s->bound.DistanceTest(planes, length, &s->depth)) {
        if (!(s->materialFlags & GR_MATERIAL_NEVER_CULL))
            return;
        // Never culled: the test wrote no depth, so take the view plane's.
        s->depth = ViewPlaneDepth(s->bound, planes, length);
    }
    if (!(s->depth >= 0.0f))
        s->depth = 0.0f;

    for (u32 i = 0; i < clipPlaneCount; ++i)
        if (MathPlaneDistance(s->bound.m_center, clipPlanes[i]) < -s->bound.m_sphereRadius)
            return;

    u32 triangles;
    u32 vertexCount;
    if (s->dynaset) {
        vertexCount = s->dynaset->GetVertexCount();
        u32 indices = s->dynaset->GetIndexCount();
        triangles = (indices ? indices : vertexCount) / 3;
    } else {
        vertexCount = IGrGeosetGetVertexCount(s->geoset);
        triangles = IGrGeosetGetIndexCount(s->geoset) / 3;
    }
    // No vertices is nothing to draw, never a fault: a dynaset's indices may be written
    // before its first vertices are (a mesh breaker locks its vertices on its first animate).
    if (!triangles || !vertexCount)
        return;

    s->frustumId = u32(frustumId);
    s->lightZone = m_lightZone;
    s->ownLightZone = m_ownLightZone;
    // Sort orders and effects come from materials and scripts: bad ones drop the item.
    if (u32(s->sortOrder) >= GR_SORTS) {
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "RenderSubmodel: submodel->sortOrder < GR_SORTS");
        return;
    }
    if (u32(s->effect) >= GR_SHADER_EFFECTS) {
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "RenderSubmodel: submodel->effect < GR_SHADER_EFFECTS");
        return;
    }

    u32 group = s->effect == SHADER_EFFECT_TRANSPARENT ? GR_SORT_TRANSLUCENT : u32(s->sortOrder);
    u32 set = 0;
    if (renderFlags & RENDER_SPLIT_Z) {
        set = SplitSet(*s, renderFlags);
        ++g_grPerfCounters[set ? GR_COUNTER_SPLIT_SET1 : GR_COUNTER_SPLIT_SET0];
    }
    queue->m_group[set][group].Add(s);
    IGrMaterialMarkIds(s->material, deviceId, IGrDeviceGetShaderMetric(deviceId), s->depth);

    // Engine code may give a model any category up to 31; only 0-9 have a triangle counter.
    if (m_category < GR_COUNTER_CATEGORIES)
        g_grPerfCounters[GR_COUNTER_CATEGORY_TRIANGLES + m_category] += triangles;
    g_grPerfCounters[GR_COUNTER_TRIANGLES] += triangles;
    g_grPerfCounters[GR_COUNTER_SUBMODELS_VISIBLE] += 1;
    g_grPerfCounters[GR_COUNTER_VERTICES] += vertexCount;
    g_grPerfCounters[GR_COUNTER_BONES] += m_combiner.GetWorldTransformCount();
}

void IGrModelRender(u32 deviceId, CIGrModel* model, u32 clipPlaneCount, const Coord4f* clipPlanes,
                    u32 categoryMask, u32 renderFlags, u32 passMask, GrRenderQueue* queue) {
    if (!model->m_frustum) {
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "IGrModelRender: m_frustum");
        return;
    }
    model->UpdateIfNeeded();
    for (u32 i = 0; i < model->m_submodel.Count(); ++i)
        if (model->m_submodel[i].flags & passMask)
            model->RenderSubmodel(deviceId, i, model->m_frustum, clipPlaneCount, clipPlanes, categoryMask,
                                  renderFlags, queue);
}

void IGrSubmodelRender(u32 deviceId, const GrSubmodel* item, CIGrFrustum* frustum, u32 clipPlaneCount,
                       const Coord4f* clipPlanes, u32 categoryMask, u32 renderFlags, GrRenderQueue* queue) {
    auto* model = static_cast<CIGrModel*>(IGrIdDeref(DDI_ID_MODEL, i32(item->modelId)));
    if (!model)
        return;
    model->RenderSubmodel(deviceId, item->submodelIndex, frustum, clipPlaneCount, clipPlanes, categoryMask,
                          renderFlags, queue);
}

// ---- Submission ------------------------------------------------------------------------

bool CIGrDevice::RenderModelList(u32 count, CIGrModel* const* models, u32 renderFlags, u32 passMask,
                                 u32 groupCount, i32 sourceId, i32 screenId) {
    FillQueue(this, count, count, models, renderFlags, passMask);
    bool ok = SubmitRenderQueue(renderFlags, groupCount, sourceId, screenId);
    if (!ASSERT(InSubFrame()))
        return false;
    return EndSubFrame() && ok;
}

bool CIGrDevice::SubmitRenderQueue(u32 renderFlags, u32 groupCount, i32 sourceId, i32 screenId) {
    bool screen = screenId != DDI_INVALID_ID;
    // Only engine code combines the two: the screen-copy entry sets its own flags.
    if (screen && (renderFlags & GR_RENDER_DEPTH_PREPASS)) {
        ASSERT_TEXT("!texturePtr || !(flags & GR_RENDER_DEPTH_PREPASS)");
        return false;
    }
    if (groupCount > GR_SORTS)
        groupCount = GR_SORTS;
    IGrRenderQueueSort(groupCount);

    u32 firstSet = (renderFlags & RENDER_SPLIT_Z_SIDE) ? 0 : 1;
    GrRenderChain chains[2] = {};
    u32 chainEnd = groupCount < GR_SORT_SCREEN ? groupCount : GR_SORT_SCREEN;
    for (u32 c = 0; c < 2; ++c) {
        chains[c].set = c ? firstSet ^ 1 : firstSet;
        for (u32 group = 1; group < chainEnd; ++group)
            if (s_renderQueue.m_group[chains[c].set][group].Count())
                chains[c].groups[chains[c].count++] = u8(group);
    }

    auto copyScreen = [&] {
        Put(this, GrDdiCopyTexture{{}, sourceId, screenId});
        return Flush();
    };
    // The flushes between the sets must not let go of the models still to be written.
    m_renderHold.Pin(true);
    bool ok = true;
    if (chains[0].count)
        WriteBatches(renderFlags, chains[0]);
    if (chains[1].count) {
        if (screen)
            ok = copyScreen();
        WriteBatches(renderFlags, chains[1]);
    }
    if (screen && s_renderQueue.m_group[chains[1].set][GR_SORT_SCREEN].Count()) {
        ok = copyScreen() && ok;
        GrRenderChain last = {chains[1].set, 1, {u8(GR_SORT_SCREEN)}};
        WriteBatches(renderFlags, last);
    }
    m_renderHold.Pin(false);
    return ok;
}

// Hot: every queued item passes here twice (once for its lights, once for its record).
void CIGrDevice::WriteBatches(u32 renderFlags, const GrRenderChain& chain) {
    const u32 deviceId = u32(GetId());
    const u32 switches = GetRenderSwitches();
    const bool includeOmni = (switches & GR_SWITCH_POINT_LIGHTS) != 0;
    const u32 fogFlag = (switches & GR_SWITCH_FOG) ? 0 : GR_MATERIAL_NO_FOG;
    const i32 forced = ForcedEffect(renderFlags);
    const TFArray<GrSubmodel*>* groups[GR_SORTS];
    for (u32 g = 0; g < chain.count; ++g)
        groups[g] = &s_renderQueue.m_group[chain.set][chain.groups[g]];

    // A position in the chain: group g of the chain, item i of that group.
    struct Cursor {
        u32 g, i;
        bool operator!=(const Cursor& o) const { return g != o.g || i != o.i; }
    };
    auto advance = [&](Cursor* at) {
        if (++at->i == groups[at->g]->Count()) {
            ++at->g;
            at->i = 0;
        }
    };

    Cursor at = {0, 0};
    while (at.g < chain.count) {
        // The batch's extent: items join while their lights fit into the slots left.
        Cursor end = at;
        u32 usedMask = 0;
        do {
            const TFArray<GrSubmodel*>& items = *groups[end.g];
            GrSubmodel* s = items[end.i];
            if (end.i + GR_RENDER_PREFETCH_RECORD < items.Count())
                __builtin_prefetch(items.Ptr()[end.i + GR_RENDER_PREFETCH_RECORD]);
            if (forced >= 0 || (!m_debug && !(s->shaderFlags & GR_SHADER_FLAGS_LIT)) || !IsLit(*s)) {
                s->lightMask = 0;
            } else {
                bool tooMany = false;
                bool fits = GrLightCollect(deviceId, s->lightZone, s->ownLightZone, s->bound, includeOmni,
                                           &s->lightMask, &usedMask, &tooMany);
                // Too many omni lights: about half such items go without.
                if (tooMany && (RandomCrt() & 1))
                    s->lightMask = 0;
                if (!fits && end != at)
                    break;
            }
            advance(&end);
        } while (end.g < chain.count);

        // The batch's commands go into one reservation for the most they can take, trimmed
        // to what was written.
        u32 itemCount = 0;
        for (Cursor c = at; c != end; advance(&c))
            ++itemCount;
        const u32 reserved = sizeof(GrDdiSetDrawSwitch) + sizeof(GrDdiSetShaderSwitch) + sizeof(GrDdiDrawBatch) +
                             itemCount * GR_RENDER_ITEM_MAX_BYTES;
        u8* const start = static_cast<u8*>(AllocCommand(2, reserved));
        u8* out = start;
        auto write = [&out](auto record) {
            record.header = GrDdiCommand{sizeof(record), decltype(record)::TYPE};
            memcpy(out, &record, sizeof(record));
            out += sizeof(record);
        };
        write(GrDdiSetDrawSwitch{{}, switches & GR_SWITCH_DRAW});
        write(GrDdiSetShaderSwitch{{}, switches & GR_SWITCH_SHADER});
        u8* const batch = out;
        write(GrDdiDrawBatch{});

        u32 previousShader = 0;
        u32 previousCollage = 0;
        u32 previousGroup = 0;
        u32 run = 0;
        bool first = true;  // the first item of a batch carries both state commands
        for (; at != end; advance(&at)) {
            const u32 group = chain.groups[at.g];
            const TFArray<GrSubmodel*>& items = *groups[at.g];
            const GrSubmodel* s = items[at.i];
            // Sorted items lie anywhere in memory: fetch the records and constants ahead.
            if (at.i + GR_RENDER_PREFETCH_RECORD < items.Count())
                __builtin_prefetch(items.Ptr()[at.i + GR_RENDER_PREFETCH_RECORD]);
            if (at.i + GR_RENDER_PREFETCH_CONSTANTS < items.Count())
                __builtin_prefetch(items.Ptr()[at.i + GR_RENDER_PREFETCH_CONSTANTS]->constant.Ptr());
            // A debug mode draws the item with one of its own materials.
            u32 shaderId = s->shaderId;
            u32 shaderFlags = s->shaderFlags;
            u32 collageId = s->collageId;
            u32 materialFlags = s->materialFlags;
            if (m_debug && forced < 0)
                IGrDebugSubstituteMaterial(m_debug, group, &shaderId, &shaderFlags, &collageId, &materialFlags);
            if (first || shaderId != previousShader) {
                write(GrDdiBatchSetShader{{}, i32(shaderId), shaderFlags});
                previousShader = shaderId;
            }
            if (first || collageId != previousCollage) {
                write(GrDdiBatchSetState{{}, i32(collageId)});
                previousCollage = collageId;
            }
            first = false;
            if (group != previousGroup || s_sortType[group] == GR_SORT_DEPTH)
                ++run;
            previousGroup = group;

            GrDdiDrawItem item;
            bool dynaset = s->dynasetId != GR_RENDER_UNSET;
            item.header = {sizeof(GrDdiDrawItem), dynaset ? u32(DDI_CMD_BATCH_DRAW_DYNASET) : u32(DDI_CMD_BATCH_DRAW_GEOSET)};
            item.modelId = i32(s->modelId);
            item.submodelIndex = s->submodelIndex;
            item.geometryId = i32(dynaset ? s->dynasetId : s->geosetId);
            item.vertexBufferId = i32(s->vertexBufferId);
            item.frustumId = i32(s->frustumId);
            item.materialFlags = materialFlags | fogFlag;
            item.color = s->color;
            item.run = run;
            item.lightMask = s->lightMask;
            item.effect = u32(forced >= 0 ? forced : s->effect);
            u32 constants = s->constant.Count();
            GrDdiConstant* copy = m_renderHold.AllocConstants(constants);
            for (u32 k = 0; k < constants; ++k)
                memcpy(&copy[k], &s->constant.Ptr()[k], sizeof(GrDdiConstant));
            item.constants.Set(copy);
            item.constantCount = constants;
            memcpy(out, &item, sizeof(item));
            out += sizeof(item);
        }
        u32 bytes = u32(out - batch);
        memcpy(batch + offsetof(GrDdiDrawBatch, bytes), &bytes, sizeof(bytes));
        m_queue[2].Trim(u32(out - m_queue[2].Ptr()));
    }
}

// ---- Entry points ------------------------------------------------------------------------

const TFArray<CIGrModel*>& IGrCameraCollectModels(const CIGrCamera* camera) {
    s_sceneModels.Trim(0);
    if (camera->m_scene)
        camera->m_scene->CollectModels(&s_sceneModels);
    u32 count = s_sceneModels.Count();
    s_renderModels.SetCount(count);
    for (u32 i = 0; i < count; ++i)
        s_renderModels[i] = static_cast<CIGrModel*>(s_sceneModels[i]);
    return s_renderModels;
}

bool GrDeviceRenderFromCamera(HGrDevice device, HGrCamera camera, u32 renderFlags) {
    return RenderCamera(device, camera, renderFlags, DDI_INVALID_ID, DDI_INVALID_ID, "GrDeviceRenderFromCamera");
}

bool GrDeviceRenderFromCameraCopyScreen(HGrDevice device, HGrCamera camera, HGrTexture source, HGrTexture screen) {
    const char* function = "GrDeviceRenderFromCameraCopyScreen";
    i32 sourceId;
    i32 screenId;
    if (!TextureId(source, &sourceId, function) || !TextureId(screen, &screenId, function))
        return false;
    return RenderCamera(device, camera, RENDER_SPLIT_Z, sourceId, screenId, function);
}

bool GrDeviceRenderModels(HGrDevice device, u32 count, const HGrModel* models, u32 renderFlags) {
    const char* function = "GrDeviceRenderModels";
    CIGrDevice* ptr = IGrDeviceFromScriptHandle(device, function);
    if (!ptr)
        return false;
    if (count && !models) {
        LogWrite(LOG_TYPE_ERROR, "%s: models", function);
        return false;
    }
    s_renderModels.Trim(0);
    for (u32 i = 0; i < count; ++i) {
        CIGrModel* model = IGrModelFromHandle(models[i]);  // an Error line when it names none
        if (model)
            s_renderModels.Add(model);
    }
    FillQueue(ptr, count, s_renderModels.Count(), s_renderModels.Ptr(), renderFlags, GR_CAMERA_ALL_PASSES);
    return ptr->SubmitRenderQueue(renderFlags, GR_SORTS, DDI_INVALID_ID, DDI_INVALID_ID);
}
