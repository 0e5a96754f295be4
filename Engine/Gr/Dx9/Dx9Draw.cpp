// Draw batches: the item list of a batch and the walk that draws it. Hot: runs per item;
// every device state is cached in the draw state and set only when it changes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Draw.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Engine/Gr/GrDdi.h"

using namespace Platform;
using IDx9::DxContext;
using IDx9::DxDrawItem;
using DrawState = IDx9::DxContext::DrawState;

namespace {

constexpr u32 ITEM_GROWTH_STEP = 256;
constexpr u32 OPEN_GROUPS = 4;  // the first three formats of a run, then everything else
constexpr u32 SAMPLER_LIMIT = 16;
constexpr u32 LIGHT_LIST_SIZE = 8;
constexpr u32 INSTANCE_LIGHT_LIMIT = 16;
constexpr u32 INSTANCE_TEXTURE_SETS = 5;
constexpr u32 INSTANCE_MIN = 2;
constexpr u32 INSTANCE_STRIDE = 48;  // a 3x4 matrix
constexpr u32 FVF_DIFFUSE = 0x40;
constexpr u32 FVF_TEXCOUNT_MASK = 0xF00, FVF_TEXCOUNT_SHIFT = 8;
constexpr u32 ZFUNC_EQUAL = 3, ZFUNC_LESS_EQUAL = 4, ZFUNC_ALWAYS = 8;
constexpr u32 COLOR_WRITE_ALL = 15, COLOR_WRITE_ALPHA = 8;
// The bias constants are the bit patterns of floats, because a render state takes a 32-bit word.
// 0x37800080 is 2^-16 with 0x80 added to the mantissa, which comes to 1 / 65535.
constexpr u32 DEPTH_BIAS_PREPASS = 0x37800080;  // 1 / 65535
constexpr u32 DEPTH_BIAS_DECAL = 0xB8000080;    // -2 / 65535
constexpr float DEPTH_BIAS_UNIT = 65535.0f;

// Vendors' alpha-to-coverage switches: a render state set to a four-character code.
constexpr u32 VENDOR_A = 0x10DE, VENDOR_A_STATE = 181;
constexpr u32 VENDOR_B = 0x1002, VENDOR_B_STATE = 154;
// The first character lands in the low byte: 'A', 'T', 'O', 'C' gives 0x434F5441. Going through u8
// keeps a negative char from spreading its sign over the upper bytes.
constexpr u32 FourCc(char a, char b, char c, char d) {
    return u32(u8(a)) | u32(u8(b)) << 8 | u32(u8(c)) << 16 | u32(u8(d)) << 24;
}

// Every item of the last batch, linked in drawing order from s_firstItem.
TFArray<DxDrawItem> s_items;
// -1 while the list is empty; CloseGroups sets it when it links the first chain of a batch.
i32 s_firstItem = -1;
u32 s_serial;  // the last command serial handed out

// Serials run on from batch to batch. After 0xFFFFFFFF the counter wraps to 0 and is stepped on to
// 1, because the draw state uses 0 for "nothing selected" and an item with that serial would look
// already set up.
u32 NextSerial() {
    if (!++s_serial)
        ++s_serial;  // 0 means none
    return s_serial;
}

// One open group of the list builder: items of one vertex-flag word (0: free).
struct OpenGroup {
    // A group can hold items while this is still 0, so whether a group is empty is told by first,
    // not by this word.
    u32 fvf;
    i32 first, last;
};

// Appends each group's chain to the list in slot order and empties the slot. *tail is the last
// item linked so far, -1 before the first one. For formats A, B, A, C on items 0 to 3 the chains
// are 0-2, 1 and 3, so the run is drawn as 0, 2, 1, 3.
void CloseGroups(OpenGroup (&groups)[OPEN_GROUPS], i32* tail) {
    for (OpenGroup& group : groups) {
        if (group.first < 0)
            continue;
        if (*tail < 0)
            s_firstItem = group.first;
        else
            s_items[u32(*tail)].next = group.first;
        *tail = group.last;
        // An emptied slot is free for the next run, and closing the groups again with nothing
        // placed changes nothing.
        group = {0, -1, -1};
    }
}

// Looks for the format, or a free slot, among the first three groups and falls back to the fourth.
// With formats A, B, C, D, A, E on items 0 to 5 the fourth group takes 3 and 5, and the drawing
// order is 0, 4, 1, 2, 3, 5. An item whose format word is 0 joins the first slot that is free;
// that slot still counts as free, so the next new format is chained behind it.
void PlaceItem(OpenGroup (&groups)[OPEN_GROUPS], i32 index, u32 fvf) {
    OpenGroup* group = &groups[OPEN_GROUPS - 1];
    for (u32 g = 0; g + 1 < OPEN_GROUPS; ++g) {
        if (groups[g].fvf == fvf || !groups[g].fvf) {
            group = &groups[g];
            break;
        }
    }
    // In the fourth group this merely records the latest format; the search loop does not compare
    // that slot.
    group->fvf = fvf;
    if (group->first < 0)
        group->first = index;
    else
        s_items[u32(group->last)].next = index;
    group->last = index;
}

// ---- Per-item steps ----

// The walk's state besides the draw state: the pass being drawn.
struct Walk {
    IDx9::DxPassOutputs outputs;
    u32 pass;
    // Nonzero once the applied pass is the group's last. Dx9ShaderApplyPass writes it, and
    // Dx9DrawBatch forces it to 1 when a pass cannot be used.
    u32 lastPass;
    // Effect of the current group. An item with another effect starts a new group even under the
    // same shader command.
    u32 effect;
    i32 shaderId;
    bool passApplied;  // a pass was applied for this item: textures are bound again
    // The buffers the last draw bound and marked used; null after anything that may have
    // bound or marked others (a pass, an instance buffer).
    const IDx9::DxBufferAlloc* boundVertex;
    const IDx9::DxBufferAlloc* boundIndex;
    // Counts reported at the end of the batch. A material is counted when its textures are bound
    // for pass 0, a material pass at each texture binding, so one material drawn in three passes
    // adds 1 and 3.
    u32 drawCalls, materials, materialPasses;
};

// Turns the pass's sampler map into texture ids: each sampler names a layer of the item's collage.
// A map of {2, ~0, 0} binds layer 2, nothing and layer 0. The same ids then serve the vertex
// samplers.
void Dx9DrawBindTextures(DxContext* context, const DxDrawItem& item, const Walk& walk) {
    u32 layerCount = 0;
    const i32* textureIds = nullptr;
    if (item.stateSerial && Dx9Callbacks().DdiCollageGetTextures)
        Dx9Callbacks().DdiCollageGetTextures(item.state.collageId, &layerCount, &textureIds);
    i32 ids[SAMPLER_LIMIT];
    // Clamped so that the writes below stay inside ids.
    u32 count = std::min(context->drawState.samplerCount, SAMPLER_LIMIT);
    for (u32 sampler = 0; sampler < count; ++sampler) {
        u32 layer = walk.outputs.samplerMap ? walk.outputs.samplerMap[sampler] : ~0u;
        // Stays in place for a sampler the pass maps to no layer, or whose layer has no texture to
        // offer.
        ids[sampler] = DDI_INVALID_ID;
        if (layer != ~0u && ASSERT(layer < layerCount) && textureIds)
            ids[sampler] = textureIds[layer];
    }
    Dx9TextureBindSamplers(context, count, ids);
    Dx9TextureBindVertexSamplers(context, walk.outputs.vertexSamplers, count, ids);
}

// Splits the lights of the mask into a directional and an omni list and sums their ambient. Unused
// list entries stay -1. The two counts are later passed to the vertex shader selection, so this
// must run before it.
void Dx9DrawSelectLights(DxContext* context, DrawState* draw, u32 lightMask, u32 itemFlags) {
    std::fill(std::begin(draw->directionalLights), std::end(draw->directionalLights), -1);
    std::fill(std::begin(draw->omniLights), std::end(draw->omniLights), -1);
    draw->directionalCount = draw->omniCount = 0;
    std::fill(std::begin(draw->ambient), std::end(draw->ambient), 0.0f);
    // Returns with both counts at 0, so the item is drawn with ambient light alone.
    if (itemFlags & DX9_ITEM_FULL_AMBIENT) {
        draw->ambient[0] = draw->ambient[1] = draw->ambient[2] = 1.0f;
        return;
    }
    for (u32 bits = lightMask; bits;) {
        // Takes the highest set bit first: mask 0x15 gives lights 4, 2, 0. When a list is full it
        // is therefore the lowest indices that are left out. The loop condition keeps bits nonzero
        // here, so the index stays within 0 to 31.
        u32 index = 31 - u32(std::countl_zero(bits));
        bits &= ~(1u << index);
        const float* light = context->lights[index].values;
        u32 type;
        // The first float slot holds the type as integer bits; copying the bytes reads it without
        // a float conversion.
        memcpy(&type, &light[0], sizeof(type));
        if (type == GR_LIGHT_DIRECTIONAL) {
            if (draw->directionalCount < LIGHT_LIST_SIZE)
                draw->directionalLights[draw->directionalCount++] = i32(index);
        } else if (type == GR_LIGHT_OMNI) {
            if (draw->omniCount < LIGHT_LIST_SIZE)
                draw->omniLights[draw->omniCount++] = i32(index);
        } else {
            ASSERT_TEXT("(light.type == GR_LIGHT_DIRECTIONAL) || (light.type == GR_LIGHT_OMNI)");
        }
        // Runs for each light in the mask, so a light that found its list full still adds its
        // ambient.
        for (u32 c = 0; c < 3; ++c)
            draw->ambient[c] += light[8 + c];
    }
}

void SetRenderState(DxContext* context, D3DRENDERSTATETYPE state, u32 value) {
    Dx9DeviceSetRenderState(context, state, value);
}

// The cached value must mirror the device. Setting one of these states past this function would
// leave the cache stale, and a later call that is needed would be skipped.
void SetCachedState(DxContext* context, u32* cached, D3DRENDERSTATETYPE state, u32 value) {
    if (*cached == value)
        return;
    *cached = value;
    SetRenderState(context, state, value);
}

void Dx9DrawSetAlphaToCoverage(DxContext* context, u32 passFlags) {
    if (!(context->adapter.devCaps & DX9_CAPS_ALPHA_TO_COVERAGE))
        return;
    u32 on = (passFlags & DX9_PASS_ALPHA_TO_COVERAGE) ? 1 : 0;
    if (on == context->drawState.alphaToCoverageOn)
        return;
    // Starts as a failure, so an adapter of neither vendor also ends up in the branch that drops
    // the capability. From then on the first test returns at once and the switch is not tried
    // again.
    HRESULT result = D3DERR_INVALIDCALL;
    // The two switches turn off differently: the first takes a plain 0, the second a code of its
    // own ending in '0'.
    if (context->adapter.pciVendorId == VENDOR_A)
        result = context->device->SetRenderState(D3DRENDERSTATETYPE(VENDOR_A_STATE),
                                                  on ? FourCc('A', 'T', 'O', 'C') : 0);
    else if (context->adapter.pciVendorId == VENDOR_B)
        result = context->device->SetRenderState(D3DRENDERSTATETYPE(VENDOR_B_STATE),
                                                  FourCc('A', '2', 'M', on ? '1' : '0'));
    if (FAILED(result)) {
        context->adapter.devCaps &= ~DX9_CAPS_ALPHA_TO_COVERAGE;
        return;
    }
    context->drawState.alphaToCoverageOn = on;
}

// Works out all four depth values first and sends them through the cache at the end. The order of
// the tests matters, since later ones override earlier ones.
void Dx9DrawSetDepthStates(DxContext* context, const DxDrawItem& item, const Walk& walk) {
    DrawState& draw = context->drawState;
    const u32 shaderFlags = item.shader.shaderFlags, itemFlags = item.draw.materialFlags;
    const u32 passFlags = walk.outputs.passFlags;
    // A pass that names its own depth function draws with it where the draw path would take
    // less-equal; a later pass keeps it only with the pass flag (else equal, the multi-pass
    // idiom), as it keeps less-equal.
    u32 zFunc = walk.outputs.zFunc ? walk.outputs.zFunc : ZFUNC_LESS_EQUAL, zWrite = 1, zEnable = 1, bias = 0;
    // The depth test stays enabled here but passes everywhere and writes nothing; the shader, pass
    // and item flags are not consulted.
    if (context->depthDisabled) {
        zFunc = ZFUNC_ALWAYS;
        zWrite = 0;
    } else {
        if (walk.pass && !(passFlags & DX9_PASS_KEEP_DEPTH_FUNC) && !(itemFlags & DX9_ITEM_KEEP_LESS_EQUAL))
            zFunc = ZFUNC_EQUAL;
        // DX9_SHADER_DEPTH_WRITE_OFF covers three bits, and one of them is enough. With the CHOSEN
        // flag, depth is written only if the SORTED flag is set too and the item carries no sort
        // bits.
        if (shaderFlags & DX9_SHADER_DEPTH_WRITE_OFF)
            zWrite = 0;
        else if (shaderFlags & DX9_SHADER_DEPTH_WRITE_CHOSEN)
            zWrite = (shaderFlags & DX9_SHADER_DEPTH_WRITE_SORTED) && !(itemFlags & DX9_ITEM_SORT_MASK);
        // These flags can only take depth writing away, whatever was chosen above.
        if ((shaderFlags & DX9_SHADER_NO_DEPTH_WRITE) || (passFlags & DX9_PASS_NO_DEPTH_WRITE))
            zWrite = 0;
        if ((shaderFlags & DX9_SHADER_NO_DEPTH_TEST) || (passFlags & DX9_PASS_NO_DEPTH_TEST))
            zEnable = 0;
        // Comes after the pass's choice, so the item's wish for an equal test wins over a function
        // the pass names.
        if (itemFlags & DX9_ITEM_EQUAL_DEPTH)
            zFunc = ZFUNC_EQUAL;
        // The first match wins, so the biases do not add up. Pass 2 gets -2 / 65535, the same pull
        // as a decal, and each further pass comes one unit nearer, which keeps it in front of the
        // pass before.
        if (walk.pass && (shaderFlags & DX9_SHADER_PASS_BIAS))
            bias = std::bit_cast<u32>(-float(walk.pass) / DEPTH_BIAS_UNIT);
        else if ((shaderFlags & DX9_SHADER_PREPASS_BIAS) && item.draw.effect == DX9_EFFECT_PREPASS)
            bias = DEPTH_BIAS_PREPASS;
        else if (itemFlags & DX9_ITEM_DECAL_BIAS)
            bias = DEPTH_BIAS_DECAL;
    }
    SetCachedState(context, &draw.zFunc, D3DRS_ZFUNC, zFunc);
    SetCachedState(context, &draw.zWriteEnable, D3DRS_ZWRITEENABLE, zWrite);
    SetCachedState(context, &draw.zEnable, D3DRS_ZENABLE, zEnable);
    SetCachedState(context, &draw.depthBias, D3DRS_DEPTHBIAS, bias);
}

// Compares the item's flags with those of the last item and acts on the bits that differ. Haze
// mode being off is folded in as DX9_ITEM_NO_HAZE before the flags are remembered.
void Dx9DrawSetMultisample(DxContext* context, u32 itemFlags) {
    DrawState& draw = context->drawState;
    u32 flags = itemFlags | (context->hazeMode ? 0 : DX9_ITEM_NO_HAZE);
    u32 changed = flags ^ draw.lastItemFlags;
    draw.lastItemFlags = flags;
    // Without a multisample type there is nothing to switch, though the flags above are remembered
    // all the same.
    if ((changed & DX9_ITEM_NO_MULTISAMPLE) && context->multisampleType)
        SetRenderState(context, D3DRS_MULTISAMPLEANTIALIAS, (flags & DX9_ITEM_NO_MULTISAMPLE) ? 0 : 1);
}

// Switching colour off wins over the alpha-only flag when a pass carries both.
void Dx9DrawSetColorWrite(DxContext* context, u32 passFlags) {
    u32 mask = (passFlags & DX9_PASS_NO_COLOR_WRITE) ? 0
               : (passFlags & DX9_PASS_ALPHA_WRITE)  ? COLOR_WRITE_ALPHA
                                                     : COLOR_WRITE_ALL;
    SetCachedState(context, &context->drawState.colorWriteEnable, D3DRS_COLORWRITEENABLE, mask);
}

// The flag that zeroes the texture factor wins over the one that loads it. With neither, the
// factor keeps what an earlier item set; the shader constant is updated in each case.
void Dx9DrawSetItemColor(DxContext* context, const DxDrawItem& item) {
    DrawState& draw = context->drawState;
    if (item.shader.shaderFlags & DX9_SHADER_NO_ITEM_COLOR)
        SetCachedState(context, &draw.textureFactor, D3DRS_TEXTUREFACTOR, 0);
    else if (item.shader.shaderFlags & DX9_SHADER_ITEM_COLOR)
        SetCachedState(context, &draw.textureFactor, D3DRS_TEXTUREFACTOR, item.draw.color);
    Dx9DrawItemColorConstant(context, &draw, item.draw.color);
}

// A null array counts as 0 transforms, so a caller that gets 1 may read the first matrix.
u32 TransformCount(const DxDrawItem& item, const GrMatrix** transforms) {
    u32 count = 0;
    *transforms = nullptr;
    if (Dx9Callbacks().DdiTransformGetModelTransforms)
        Dx9Callbacks().DdiTransformGetModelTransforms(item.draw.modelId, item.draw.submodelIndex, &count, transforms);
    return *transforms ? count : 0;
}

// Compares what one instanced draw must share: buffers, shader and state commands, effect,
// frustum, colour and constants. Light masks may differ because the caller merges them. The
// vertices of a are not tested, since the walk passes on only items that have some.
bool SameInstance(const DxDrawItem& a, const DxDrawItem& b) {
    const GrDdiDrawItem &x = a.draw, &y = b.draw;
    if (!b.hasVertices || b.fill.vertex != a.fill.vertex || b.fill.index != a.fill.index ||
        ((b.fill.fvf & FVF_TEXCOUNT_MASK) >> FVF_TEXCOUNT_SHIFT) > INSTANCE_TEXTURE_SETS)
        return false;
    if (x.header.type != y.header.type || x.geometryId != y.geometryId || a.stateSerial != b.stateSerial ||
        a.state.collageId != b.state.collageId || a.shaderSerial != b.shaderSerial ||
        a.shader.shaderId != b.shader.shaderId || x.effect != y.effect || x.frustumId != y.frustumId ||
        x.color != y.color || x.constantCount != y.constantCount)
        return false;
    // The counts are equal by now. The same pointer settles it cheaply, otherwise the contents
    // decide; a null block does not match a filled one.
    const GrDdiConstant* ca = x.constants.Get<const GrDdiConstant>();
    const GrDdiConstant* cb = y.constants.Get<const GrDdiConstant>();
    return !x.constantCount || ca == cb || (ca && cb && !memcmp(ca, cb, x.constantCount * sizeof(GrDdiConstant)));
}

// A run of equal geoset items from first, each with one transform, drawn as instances of
// one draw: their matrices into a dynamic instance buffer on stream 1. The instance count
// (1: nothing instanced); *last the last item of the run, *lightMask the union of masks.
u32 Dx9DrawCollectInstances(DxContext* context, i32 first, i32* last, u32* lightMask, Walk* walk) {
    constexpr u32 minCount = INSTANCE_MIN;
    *last = first;
    *lightMask = s_items[u32(first)].draw.lightMask;
    const GrMatrix* transforms;
    if (TransformCount(s_items[u32(first)], &transforms) != 1)
        return 1;
    u32 count = 1, mask = *lightMask;
    // Stops at the first item that does not fit, so only neighbours in drawing order join. The
    // light limit applies to the union: masks 0x3 and 0x6 together make three lights.
    for (i32 next = s_items[u32(first)].next; next >= 0; next = s_items[u32(next)].next) {
        const DxDrawItem& candidate = s_items[u32(next)];
        u32 joined = mask | candidate.draw.lightMask;
        if (!SameInstance(s_items[u32(first)], candidate) || u32(std::popcount(joined)) > INSTANCE_LIGHT_LIMIT ||
            TransformCount(candidate, &transforms) != 1)
            break;
        mask = joined;
        *last = next;
        ++count;
    }
    // *last and *lightMask still describe the first item alone here, as no other joined.
    if (count < minCount)
        return 1;
    walk->boundVertex = walk->boundIndex = nullptr;
    IDx9::DxBufferAlloc* alloc = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, INSTANCE_STRIDE, count, true);
    auto* bytes = alloc ? static_cast<u8*>(Dx9BufferLock(context, alloc)) : nullptr;
    // No buffer to write to: *last goes back to the first item, so the walk draws the rest of the
    // run one by one. *lightMask has not been widened yet.
    if (!bytes) {
        *last = first;
        return 1;
    }
    i32 index = first;
    for (u32 i = 0; i < count; ++i, index = s_items[u32(index)].next) {
        // Fetched again because the loop above kept just the count. Instance 2 has its matrix at
        // byte 96.
        TransformCount(s_items[u32(index)], &transforms);
        memcpy(bytes + i * INSTANCE_STRIDE, &transforms[0].m_rows, INSTANCE_STRIDE);
    }
    Dx9BufferUnlock(alloc);
    Dx9BufferDiscard(context, alloc);
    // Stream 0, the geometry, is repeated count times, while stream 1 moves on by one matrix per
    // instance.
    DX9_CHECK(context->device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | count));
    DX9_CHECK(context->device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1));
    DX9_CHECK(context->device->SetStreamSource(1, alloc->Buffer()->vertex, alloc->offset, INSTANCE_STRIDE));
    // Tells DrawItem to call EndInstancing before the next draw of a single item.
    context->drawState.instanced = 1;
    *lightMask = mask;
    return count;
}

// Stream frequencies stay set on the device from draw to draw. Left alone, the next single draw
// would still be repeated and would read the matrix stream.
void EndInstancing(DxContext* context) {
    DX9_CHECK(context->device->SetStreamSourceFreq(0, 1));
    DX9_CHECK(context->device->SetStreamSourceFreq(1, 1));
    DX9_CHECK(context->device->SetStreamSource(1, nullptr, 0, 0));
    context->drawState.instanced = 0;
}

// Everything bound during the batch is let go, so nothing the batch used stays alive on
// the device and the next batch starts from known state.
void EndBatch(DxContext* context) {
    IDirect3DDevice9* device = context->device;
    DrawState& draw = context->drawState;
    DX9_CHECK(device->SetStreamSource(0, nullptr, 0, 0));
    DX9_CHECK(device->SetStreamSource(1, nullptr, 0, 0));
    DX9_CHECK(device->SetStreamSourceFreq(0, 1));
    DX9_CHECK(device->SetStreamSourceFreq(1, 1));
    DX9_CHECK(device->SetIndices(nullptr));
    draw.instanced = 0;
    context->drawInBatch = 0;
    Dx9TextureUnbindSamplers(context);
    DX9_CHECK(device->SetPixelShader(nullptr));
    DX9_CHECK(device->SetVertexShader(nullptr));
    // The cached copies are cleared together with the bindings. A stale one could make the next
    // batch take something for bound that was just let go.
    draw.currStateSerial = 0;
    draw.frustumId = -1;
    draw.selectedShaderSerial = 0;
    draw.indexBuffer = nullptr;
    draw.vertexBuffer = nullptr;
    draw.vertexStride = 0;
    draw.currPixelShader = nullptr;
    draw.currVertexShader = nullptr;
}

// Draws one item (or the run of instances starting at it) with the applied pass; the
// last item drawn.
i32 DrawItem(DxContext* context, i32 index, Walk* walk) {
    DrawState& draw = context->drawState;
    const DxDrawItem& item = s_items[u32(index)];
    const GrDdiDrawItem& cmd = item.draw;
    // A newly applied pass may map samplers differently, so textures are bound again even when the
    // state command is the same.
    if (walk->passApplied || item.stateSerial != draw.currStateSerial || walk->pass != draw.texturePass) {
        Dx9DrawBindTextures(context, item, *walk);
        draw.currStateSerial = item.stateSerial;
        draw.texturePass = walk->pass;
        ++walk->materialPasses;
        if (!walk->pass)
            ++walk->materials;
        walk->passApplied = false;
    }
    const u32 shaderFlags = item.shader.shaderFlags;
    // With the LIT_UNCOLORED flag a diffuse colour in the vertices stands in for lighting; the LIT
    // flag lights the item either way.
    const bool lit = ((shaderFlags & DX9_SHADER_LIT_UNCOLORED) && !(item.fill.fvf & FVF_DIFFUSE)) ||
                     (shaderFlags & DX9_SHADER_LIT);
    i32 last = index;
    // Instances are collected before lights are selected, because a run widens the light mask to
    // the union of its items.
    u32 lightMask = cmd.lightMask, instances = 1;
    if ((context->adapter.devCaps & DX9_CAPS_INSTANCING) && context->drawSwitch && item.fill.index &&
        cmd.header.type == DDI_CMD_BATCH_DRAW_GEOSET && !(cmd.materialFlags & DX9_ITEM_NO_INSTANCING))
        instances = Dx9DrawCollectInstances(context, index, &last, &lightMask, walk);
    if (lit) {
        Dx9DrawSelectLights(context, &draw, lightMask, cmd.materialFlags);
    } else {
        // The counts go into the vertex shader selection below, so those of the last lit item must
        // not linger.
        draw.directionalCount = draw.omniCount = 0;
    }
    // An earlier run left the streams set up for instancing; this draw is a single one.
    if (instances == 1 && draw.instanced)
        EndInstancing(context);

    Dx9DrawSetAlphaToCoverage(context, walk->outputs.passFlags);
    const GrDdiConstant* constants = cmd.constants.Get<const GrDdiConstant>();
    u32 fileId = Dx9Callbacks().DdiModelGetFileId ? Dx9Callbacks().DdiModelGetFileId(cmd.modelId) : 0;
    u32 fvf = item.fill.fvf | (instances > 1 ? D3DFVF_INSTANCED : 0);
    // Comes after the light selection, whose counts it takes. If no shader can be had, nothing is
    // drawn, but returning last still moves the walk past the whole run.
    if (!Dx9ShaderSelectVertexShader(context, cmd.effect, walk->shaderId, cmd.materialFlags, walk->pass, fvf,
                                     draw.directionalCount, draw.omniCount, constants,
                                     constants ? cmd.constantCount : 0, draw.registerTable, fileId))
        return last;
    if (lit)
        Dx9DrawUploadLights(context, &draw);
    Dx9DrawSetColorWrite(context, walk->outputs.passFlags);
    Dx9DrawSetItemColor(context, item);
    Dx9DrawSetMultisample(context, cmd.materialFlags);
    Dx9DrawSetDepthStates(context, item, *walk);
    Dx9DrawUploadFog(&draw, context);
    Dx9DrawUploadTransforms(&draw, context, item);
    if (walk->outputs.psConstants)
        Dx9DrawUploadPixelConstants(&draw, context, item, walk->outputs);
    Dx9DrawUploadMisc(context, &draw, item);

    // Binding marks the buffers used (last in the allocator's list): the same pair as the
    // last draw's is bound and last already, unless a buffer going away unbound it.
    const IDx9::DxBufferFill& fill = item.fill;
    if (fill.vertex != walk->boundVertex || fill.index != walk->boundIndex || !draw.vertexBuffer ||
        (fill.index && !draw.indexBuffer)) {
        Dx9BufferBindVertices(context, fill.vertex);
        if (fill.index)
            Dx9BufferBindIndices(context, fill.index);
        walk->boundVertex = fill.vertex;
        walk->boundIndex = fill.index;
    }
    HRESULT result;
    if (fill.index) {
        // Indices count from the fill's own first vertex, which is passed as the base vertex. The
        // list holds three indices per triangle, so 36 indices make 12 primitives.
        result = context->device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, i32(fill.vertex->First()), 0,
                                                       fill.vertexCount, fill.index->First(),
                                                       fill.index->Count() / 3);
    } else {
        result = context->device->DrawPrimitive(D3DPT_TRIANGLELIST, fill.vertex->First(), fill.vertexCount / 3);
    }
    // This result ends the walk at its next loop test and makes the batch return DDI_ERR_RESOURCE.
    // Other results do not stop the batch.
    if (result == D3DERR_DRIVERINTERNALERROR)
        context->errorPending = 1;
    ++walk->drawCalls;
    return last;
}

}  // namespace

// ---- Items ----

i32 Dx9DrawBuildItems(const GrDdiCommandView& batch, DxContext* context) {
    s_items.SetGrowStep(ITEM_GROWTH_STEP);
    // The array is reused, so the list of the batch before is gone from here on.
    s_items.SetCount(0);
    s_firstItem = -1;
    OpenGroup groups[OPEN_GROUPS];
    std::fill(std::begin(groups), std::end(groups), OpenGroup{0, -1, -1});
    i32 tail = -1;
    u32 run = 0, shaderSerial = 0, stateSerial = 0;
    GrDdiBatchSetShader shader{};
    GrDdiBatchSetState state{};
    CGrDdiBatchReader reader(batch);
    GrDdiBatchItem read;
    while (reader.Next(&read)) {
        // A new serial is given per command, not per content: repeating the same shader command
        // still starts a new group in the walk.
        if (read.hasShader) {
            shader = read.shader;
            shaderSerial = NextSerial();
        }
        if (read.hasState) {
            state = read.state;
            stateSerial = NextSerial();
        }
        if (!ASSERT(shaderSerial))  // every item needs a shader command before it
            continue;
        // Formats are grouped within a run only. Closing the groups here keeps an item from moving
        // ahead of an earlier run.
        if (read.draw.run != run) {
            CloseGroups(groups, &tail);
            run = read.draw.run;
        }
        DxDrawItem item{};
        item.draw = read.draw;
        item.shader = shader;
        item.state = state;
        item.shaderSerial = shaderSerial;
        item.stateSerial = stateSerial;
        item.next = -1;
        item.hasVertices = read.draw.header.type == DDI_CMD_BATCH_DRAW_GEOSET
                               ? Dx9BufferFillGeoset(context, shader.shaderFlags, read.draw, &item.fill)
                               : Dx9BufferFillDynaset(context, read.draw, &item.fill);
        // A failed item stays in the list with an empty fill; the walk steps over it by its
        // hasVertices flag.
        if (!item.hasVertices)
            item.fill = {};
        // Links are indices rather than pointers, so they still hold when the array grows.
        i32 index = i32(s_items.Add(item));
        PlaceItem(groups, index, item.fill.fvf);
    }
    // The last run has no successor to close it; without this its items would not be linked in.
    CloseGroups(groups, &tail);
    return s_firstItem;
}

void Dx9DrawResetState(DxContext* context) { context->drawState = DrawState{}; }

void Dx9DrawForgetDeclaration(DxContext* context) { context->drawState.currDeclFvf = 0; }

// ---- Batches ----

i32 Dx9DrawBatch(DxContext* context, const GrDdiCommandView& batch) {
    if (!context->device)
        return DDI_ERR_DEVICE_LOST;  // its creation failed or was put off by a minimised window
    if (!context->inScene) {
        if (i32 result = Dx9BeginScene(context))
            return result;
    }
    if (context->devLost)
        return DDI_ERR_DEVICE_LOST;
    Dx9BuffersBound(context);
    i32 index = Dx9DrawBuildItems(batch, context);
    // Nothing has been bound for an empty batch, so EndBatch is not needed.
    if (index < 0)
        return DDI_OK;
    // Tested after the build, so an error raised while the buffers were filled stops the batch
    // before its first draw.
    if (context->errorPending)
        return DDI_ERR_RESOURCE;

    DrawState& draw = context->drawState;
    context->drawInBatch = 1;
    Walk walk{};
    walk.lastPass = 1;  // at the start the last pass counts as applied
    i32 groupFirst = -1;
    bool passUsable = false;
    while (!context->devLost && !context->errorPending) {
        const bool atEnd = index < 0;
        // A group ends at the end of the list or where the shader command or the effect changes;
        // the very first item opens one.
        if (atEnd || groupFirst < 0 || s_items[u32(index)].shaderSerial != draw.selectedShaderSerial ||
            s_items[u32(index)].draw.effect != walk.effect) {
            // Passes left over send the walk back to the group's first item. If items 0 to 2 share
            // a two-pass shader, reaching item 3 returns to 0 for pass 1, and item 3 opens its
            // group on the second arrival. This is tested before the end of the list, or the last
            // group would lose its later passes.
            if (!walk.lastPass) {
                index = groupFirst;
                ++walk.pass;
            } else if (atEnd) {
                break;
            } else {
                const DxDrawItem& item = s_items[u32(index)];
                groupFirst = index;
                draw.selectedShaderSerial = item.shaderSerial;
                walk.shaderId = item.shader.shaderId;
                walk.effect = item.draw.effect;
                walk.pass = 0;
            }
            // Cleared so that nothing of the last pass, such as its sampler map, carries over.
            walk.outputs = {};
            passUsable = Dx9ShaderApplyPass(context, walk.shaderId, walk.pass, walk.effect, &walk.outputs,
                                            &walk.lastPass) != 0;
            draw.samplerCount = walk.outputs.samplerCount;
            draw.texCoordCount = walk.outputs.texCoordCount;
            walk.passApplied = true;
            walk.boundVertex = walk.boundIndex = nullptr;
            // No further pass of this group is tried. As 0 matches no item's serial, the next item
            // opens a group of its own and applies its pass afresh.
            if (!passUsable) {
                walk.lastPass = 1;
                draw.selectedShaderSerial = 0;
            }
        }
        // The index is valid here: at the end of the list the walk has either gone back to the
        // group's first item or left the loop.
        const DxDrawItem& item = s_items[u32(index)];
        // DrawItem returns the last item it covered, so the step below passes over a whole run of
        // instances.
        if (passUsable && item.hasVertices)
            index = DrawItem(context, index, &walk);
        index = s_items[u32(index)].next;
    }
    // Also reached when the walk stops early on a lost device or a failed draw, so the bindings
    // are released then too.
    EndBatch(context);
    if (Dx9Callbacks().GrPerfAddCounter) {
        Dx9Callbacks().GrPerfAddCounter(GR_COUNTER_DRAW_CALLS, walk.drawCalls);
        Dx9Callbacks().GrPerfAddCounter(GR_COUNTER_MATERIALS, walk.materials);
        Dx9Callbacks().GrPerfAddCounter(GR_COUNTER_MATERIAL_PASSES, walk.materialPasses);
    }
    return context->errorPending ? DDI_ERR_RESOURCE : DDI_OK;
}
