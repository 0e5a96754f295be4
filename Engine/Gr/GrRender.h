// Rendering models: render items, the render queue and draw batches.
//
// A render pass does not draw models one by one. Every model first emits its visible
// submodels as render items (the GrSubmodel records themselves; the queue stores their
// addresses) into the one render queue: two sets of GR_SORTS sort groups. The queue then
// sorts each group by its rule, walks the groups in order and writes them into queue 2
// of the device as draw batches, cutting a batch where the lights of the next item no
// longer fit into the back end's light slots.
//
//   set 1 (or set 0 with RENDER_SPLIT_Z_SIDE), groups 1-15   first
//   [COPY_TEXTURE screen, flush]                              with a screen texture
//   the other set, groups 1-15
//   [COPY_TEXTURE screen, flush] group 16 of the other set    only with a screen texture
//
// Without RENDER_SPLIT_Z every item is in set 0. Group 0 is never sorted or drawn.
//
// Sort rules:  groups 1-3 and 12-14 state order: sort layer, shader id, effect, collage
// id, frustum id (ascending), then the geoset id.  Groups 4-11, 15 and 16 depth order:
// sort layer ascending, depth descending (far items first), then the state keys.
//
// The queue and the records it points at are only valid during one render call. The
// draw items the call queues stay valid until the flush that carries them: the device
// copies their constants and holds their models (GrRenderHold.h).
//
// Render thread only; render calls do not nest.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrCamera.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrTex.h"

constexpr u32 GR_SORTS = 17;
constexpr u32 GR_RENDER_SETS = 2;
constexpr u32 GR_SORT_TRANSLUCENT = 11;  // the group of SHADER_EFFECT_TRANSPARENT items
constexpr u32 GR_SORT_SCREEN = 16;       // drawn after a copy of the screen only
constexpr u32 GR_RENDER_GROUP_GROW_STEP = 64;

// Render flags.
enum : u32 {
    RENDER_SPLIT_Z = 0x1,        // items split between the sets by the side of z = 0
    RENDER_DEPTH_OUTPUT = 0x2,   // every item drawn with SHADER_EFFECT_DEPTH_OUTPUT, unlit
    RENDER_DEPTH_PREPASS = 0x4,  // SHADER_EFFECT_DEPTH_PREPASS, unlit; sort orders 0-2 only
    RENDER_DEPTH_SHADOW = 0x8,   // SHADER_EFFECT_DEPTH_SHADOW, unlit; no GR_MATERIAL_NO_SHADOW
    RENDER_SPLIT_Z_SIDE = 0x10,  // set 0 goes first; the set of items without a side
    RENDER_NO_CULL = 0x20,       // depth from the view plane alone, no frustum culling
};
constexpr u32 GR_RENDER_DEPTH_PREPASS = RENDER_DEPTH_PREPASS;

// Material flag bits the render path reads.
constexpr u32 GR_MATERIAL_NO_FOG = 0x1000;        // set on draw items unless the fog switch is on
constexpr u32 GR_MATERIAL_NO_SHADOW = 0x8000;     // not drawn into shadow maps
constexpr u32 GR_MATERIAL_NEVER_CULL = 0x8000000; // kept when the frustum test fails
// Shader flag bits that ask for lights.
constexpr u32 GR_SHADER_FLAGS_LIT = 0x30000;

// Sort rules of the groups.
enum : u32 {
    GR_SORT_NONE = 0,   // group 0
    GR_SORT_STATE = 1,
    GR_SORT_DEPTH = 2,
};

// ---- The render queue --------------------------------------------------------------
// Groups keep their arrays between renders; only the counts are reset.
struct GrRenderQueue {
    TFArray<GrSubmodel*> m_group[GR_RENDER_SETS][GR_SORTS];
    // Every group of both sets empty.
    void Clear();
};
// The one render queue.
GrRenderQueue& IGrRenderQueue();

// The rule of a group (group < GR_SORTS).
u32 IGrRenderSortType(u32 group);
// Comparisons of two items: negative, 0 or positive as a sorts before, with or after b.
// Keys compare as signed 32-bit values with < (never by their difference, which
// overflows for keys far apart). Inline: the sort calls them about n log n times.
inline int IGrRenderCompareKey(i32 a, i32 b) { return (a > b) - (a < b); }
// The keys after the sort layer (and the depth), in turn.
inline int IGrRenderCompareStateKeys(const GrSubmodel* a, const GrSubmodel* b) {
    if (int c = IGrRenderCompareKey(i32(a->shaderId), i32(b->shaderId)))
        return c;
    if (int c = IGrRenderCompareKey(a->effect, b->effect))
        return c;
    if (int c = IGrRenderCompareKey(i32(a->collageId), i32(b->collageId)))
        return c;
    if (int c = IGrRenderCompareKey(i32(a->frustumId), i32(b->frustumId)))
        return c;
    return IGrRenderCompareKey(i32(a->geosetId), i32(b->geosetId));
}
inline int IGrRenderCompareState(const GrSubmodel* a, const GrSubmodel* b) {
    if (int c = IGrRenderCompareKey(a->sortLayer, b->sortLayer))
        return c;
    return IGrRenderCompareStateKeys(a, b);
}
// Far items first; equal (or unordered) depths fall through to the state keys.
inline int IGrRenderCompareDepth(const GrSubmodel* a, const GrSubmodel* b) {
    if (int c = IGrRenderCompareKey(a->sortLayer, b->sortLayer))
        return c;
    if (a->depth > b->depth)
        return -1;
    if (a->depth < b->depth)
        return 1;
    return IGrRenderCompareStateKeys(a, b);
}
// Sorts groups 1 .. groupCount - 1 of both sets by their rules, in place. Not stable.
void IGrRenderQueueSort(u32 groupCount);
// The in-place quicksort behind it: middle element as pivot, the smaller part first,
// the larger one on an explicit stack of 32 ranges, short ranges by insertion.
void IGrRenderSortItems(GrSubmodel** items, u32 count, u32 sortType);

// ---- Emitting render items ---------------------------------------------------------
// Updates the model's combined data when it needs it, then emits every submodel whose
// flags meet passMask (-1: every visible one) with the model's frustum. A model without
// a frustum emits nothing (one throttled Error line). categoryMask: bit c lets category
// c through; clipPlanes: count planes (normal, distance).
void IGrModelRender(u32 deviceId, CIGrModel* model, u32 clipPlaneCount, const Coord4f* clipPlanes,
                    u32 categoryMask, u32 renderFlags, u32 passMask, GrRenderQueue* queue);
// Emits the submodel that item names ({modelId, submodelIndex}) with the frustum given.
void IGrSubmodelRender(u32 deviceId, const GrSubmodel* item, CIGrFrustum* frustum, u32 clipPlaneCount,
                       const Coord4f* clipPlanes, u32 categoryMask, u32 renderFlags, GrRenderQueue* queue);

// The models of the camera's scene (none without a scene) in the one scratch list that
// camera renders share: valid until the next collection.
const TFArray<CIGrModel*>& IGrCameraCollectModels(const CIGrCamera* camera);

// ---- Rendering entry points (false, with an Error line, when refused) ---------------
// Renders the models of the camera's scene with the camera's frustum and pass flags, and
// ends the sub-frame (flush included). A camera without a frustum or scene draws nothing;
// without a frustum its scene's models are left with none.
bool GrDeviceRenderFromCamera(HGrDevice device, HGrCamera camera, u32 renderFlags);
// The same split by the plane z = 0: the back buffer (or source) is copied into screen
// between the two sets and again before group 16. source and screen may be null; a
// handle that is no texture is refused.
bool GrDeviceRenderFromCameraCopyScreen(HGrDevice device, HGrCamera camera, HGrTexture source, HGrTexture screen);
// Renders the models with every pass and no textures. A handle that names no model is
// skipped with an Error line. The commands stay queued and the sub-frame stays open:
// they go out with the next flush.
bool GrDeviceRenderModels(HGrDevice device, u32 count, const HGrModel* models, u32 renderFlags);

