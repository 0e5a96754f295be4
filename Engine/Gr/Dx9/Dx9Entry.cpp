/*
 * Takes command buffers for the Direct3D 9 back end and routes their commands to handlers.
 * Dx9DdiEntry checks the calling thread, makes sure the context index has a slot and walks the
 * buffer; DispatchFromWalk hands commands to Execute, which picks a row of s_dispatch by command
 * type and applies its context and lost-device rules before calling the handler. Thread ownership,
 * the context array and the callbacks are shared by all contexts. CREATE_CONTEXT has to come
 * before any command whose row needs a context, and when the last context goes, the array is freed
 * and another thread may take over.
 */
#include <fpu_control.h>

#include <new>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "Engine/Gr/Dx9/Dx9Draw.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/Dx9/Dx9PerfHud.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Platform/Kernel/ThreadSignal.h"

using IDx9::DxContext;

namespace {

// The owner thread; 0 while no thread owns the back end.
u32 s_threadId;
// Contexts by index; null where none exists.
TFArray<DxContext*> s_contexts;
// One copy serves all contexts: each accepted CREATE_CONTEXT overwrites it, and it outlives the
// contexts, since TrimContexts leaves it alone.
GrDdiCallbacks s_callbacks;

constexpr u32 DX9_FPU_PRECISION_MASK = 0x300;  // x87 precision control; 0 is 24-bit

// The first caller while no owner is set becomes the owner; from then on other threads fail the
// assertion and get false, until TrimContexts empties the array and resets the id to 0.
bool CheckThread() {
    u32 threadId = u32(Platform::ThreadCurrentId());
    if (!s_threadId)
        s_threadId = threadId;
    return ASSERT(s_threadId == threadId);
}

// Makes contextIndex a valid slot without creating a context. With an empty array, index 2 adds
// three null entries; an index already covered adds nothing.
void GrowContexts(u32 contextIndex) {
    while (s_contexts.Count() <= contextIndex)
        s_contexts.Add(nullptr);
}

// Drops null entries from the end; an empty array frees the thread for another owner.
void TrimContexts() {
    // Only the tail is cut, because a context is found by its position: {null, A, null, null}
    // becomes {null, A}, and the null at 0 stays so that A keeps index 1.
    u32 count = s_contexts.Count();
    while (count && !s_contexts[count - 1])
        --count;
    s_contexts.Trim(count);
    if (!count) {
        s_contexts.Free();
        s_threadId = 0;
    }
}

// ---- Context creation and destruction ----

i32 CmdCreateContext(u32 contextIndex, DxContext* context, const GrDdiCommandView& cmd) {
    // The slot at contextIndex has to exist already, as it is written by index below; Dx9DdiEntry
    // grows the array before it starts its walk.
    auto record = GrDdiRead<GrDdiCreateContext>(cmd);
    const GrDdiCallbacks* callbacks = record.callbacks.Get<const GrDdiCallbacks>();
    // A second create for a live index is refused here, before the shared callbacks are touched,
    // so the existing context is not overwritten and lost.
    if (!ASSERT(!context) || !ASSERT(callbacks))
        return DDI_ERR_UNKNOWN_COMMAND;
    s_callbacks = *callbacks;
    void* block = MemAlloc(sizeof(DxContext), true, __FILE__, __LINE__);
    // Placement new into MemAlloc memory, so the context must end with an explicit destructor call
    // and MemFree, as in CmdDestroyContext, and not with delete.
    context = new (block) DxContext();
    context->geosetSlots.SetGrowStep(32);
    context->vertexBufferSlots.SetGrowStep(21);
    context->clipPlaneArray.SetGrowStep(16);
    context->shaderArray.SetGrowStep(64);
    context->texArray.SetGrowStep(64);
    context->contextIndex = contextIndex;
    s_contexts[contextIndex] = context;
    // A failed device init does not undo the creation: the context stays in its slot and still
    // gets its interface object, and the error is returned. It then takes a DESTROY_CONTEXT before
    // the same index can be created again.
    i32 result = Dx9ContextInitDevice(context, record.adapter);
    context->ddi = new IDx9::CDx9Ddi(context);
    return result;
}

i32 CmdDestroyContext(u32 contextIndex, DxContext* context, const GrDdiCommandView&) {
    // The interface object was built on this context, so it is released first, while the context
    // and its device still exist.
    context->ddi->Release();
    context->ddi = nullptr;
    i32 result = Dx9ContextDestroyDevice(context);
    context->~DxContext();
    MemFree(context);
    // The slot must be cleared before the trim, which recognises free slots by null. If this was
    // the last context, the trim also gives up thread ownership.
    s_contexts[contextIndex] = nullptr;
    TrimContexts();
    return result;
}

// ---- Handlers of the state this file keeps ----

i32 CmdSetDrawSwitch(u32, DxContext* context, const GrDdiCommandView& cmd) {
    // Reached only while the device is present: the table row answers DDI_ERR_DEVICE_LOST
    // otherwise, and the stored value stays as it was. The shader switch below follows the same
    // rule.
    context->drawSwitch = GrDdiRead<GrDdiSetDrawSwitch>(cmd).value;
    return DDI_OK;
}

i32 CmdSetShaderSwitch(u32, DxContext* context, const GrDdiCommandView& cmd) {
    context->shaderSwitch = GrDdiRead<GrDdiSetShaderSwitch>(cmd).value;
    return DDI_OK;
}

// ---- Window and device commands ----

i32 CmdDestroyWindow(u32, DxContext* context, const GrDdiCommandView&) { return Dx9CmdDestroyWindow(context); }
// This wrapper and its neighbours turn the raw command view into its typed record, or drop unused
// arguments, so that the functions behind them need not share the table's signature.
i32 CmdSetCursor(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9CmdSetCursor(context, GrDdiRead<GrDdiSetCursor>(cmd));
}
i32 CmdDisableCaps(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9CmdDisableCaps(context, GrDdiRead<GrDdiDisableCaps>(cmd));
}
i32 CmdGetWindow(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9CmdGetWindow(context, GrDdiRead<GrDdiGetWindow>(cmd));
}
i32 CmdWindow(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9ImeCommand(context, GrDdiRead<GrDdiWindow>(cmd));
}
i32 CmdMinimize(u32, DxContext* context, const GrDdiCommandView&) { return Dx9CmdMinimize(context); }
i32 CmdReset(u32, DxContext* context, const GrDdiCommandView&) { return Dx9CmdReset(context); }
i32 CmdPresent(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9FramePresent(context, GrDdiRead<GrDdiPresent>(cmd));
}
i32 CmdApplySettings(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9CmdApplySettings(context, GrDdiRead<GrDdiApplySettings>(cmd));
}

// The whole view is passed on, not a decoded record. State, dynaset and geoset batch commands that
// reach the table on their own end in CmdOutsideBatch instead.
i32 CmdDrawBatch(u32, DxContext* context, const GrDdiCommandView& cmd) { return Dx9DrawBatch(context, cmd); }

i32 CmdOutsideBatch(u32, DxContext*, const GrDdiCommandView&) {
    ASSERT_TEXT("Encountered draw command outside of draw batch");
    return DDI_OK;
}

i32 CmdGetAdapter(u32, DxContext*, const GrDdiCommandView& cmd) {
    i32 result = Dx9CmdGetAdapter(GrDdiRead<GrDdiGetAdapter>(cmd));
    // Dx9DdiEntry has claimed the thread and added a null slot before this runs. Trimming takes
    // both back when no context exists, so an adapter query alone does not tie the back end to its
    // thread.
    TrimContexts();
    return result;
}

i32 CmdEnumMode(u32, DxContext*, const GrDdiCommandView& cmd) { return Dx9CmdEnumMode(GrDdiRead<GrDdiEnumMode>(cmd)); }

// The back end drops its copy of the object.
i32 CmdReleaseId(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto record = GrDdiRead<GrDdiReleaseId>(cmd);
    switch (record.idType) {
    case DDI_ID_TEXTURE:
        Dx9TextureRelease(context, record.id);
        return DDI_OK;
    case DDI_ID_SHADER:
        Dx9ShaderRelease(context, record.id);
        return DDI_OK;
    case DDI_ID_GEOSET:
        Dx9BufferReleaseGeoset(context, record.id);
        return DDI_OK;
    case DDI_ID_VERTEX_BUFFER:
        Dx9BufferReleaseVertexBuffer(context, record.id);
        return DDI_OK;
    case DDI_ID_PERF_GRAPH:
        // A context may have no HUD; there is then nothing to release and the command still
        // succeeds.
        if (IDx9::DxPerfHud* hud = Dx9PerfHudOf(context))
            Dx9PerfHudReleaseGraph(hud, record.id);
        return DDI_OK;
    default:
        ASSERT_SWITCH(cmd.type);
        return DDI_OK;
    }
}

i32 CmdValidateShader(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9ShaderValidate(context, GrDdiRead<GrDdiValidateShader>(cmd));
}

i32 CmdBindTexture(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9CmdBindTexture(context, GrDdiRead<GrDdiBindTexture>(cmd));
}
i32 CmdUpdateTexture(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9CmdUpdateTexture(context, GrDdiRead<GrDdiUpdateTexture>(cmd));
}
i32 CmdUpdateTextureCube(u32, DxContext* context, const GrDdiCommandView& cmd) {
    return Dx9CmdUpdateTextureCube(context, GrDdiRead<GrDdiUpdateTextureCube>(cmd));
}
i32 CmdTextureUsage(u32, DxContext* context, const GrDdiCommandView& cmd) { return Dx9CmdTextureUsage(context, cmd); }

// Commands whose work is not built yet, and the types that are not commands.
i32 CmdUnknown(u32, DxContext*, const GrDdiCommandView&) { return DDI_ERR_UNKNOWN_COMMAND; }

// By command type: handler, treatment while the device is lost, whether a context is needed.
Dx9Command s_dispatch[DDI_CMDS] = {
    {CmdBindTexture, DX9_LOST_ANSWER_0, 1},     // 0 BIND_TEXTURE
    {Dx9CmdClear, DX9_LOST_RUN, 1},             // 1 CLEAR: restores the device first
    {Dx9CmdSetClipPlanes, DX9_LOST_RUN, 1},     // 2 SET_CLIP_PLANES: stored, not applied
    {CmdDestroyWindow, DX9_LOST_RUN, 1},        // 3 DESTROY_WINDOW
    {Dx9CmdCopyTexture, DX9_LOST_ANSWER_2, 1},  // 4 COPY_TEXTURE
    {CmdSetCursor, DX9_LOST_RUN, 1},            // 5 SET_CURSOR
    {CmdDestroyContext, DX9_LOST_RUN, 1},       // 6 DESTROY_CONTEXT
    {CmdDisableCaps, DX9_LOST_RUN, 1},          // 7 DISABLE_CAPS
    {Dx9CmdSetFog, DX9_LOST_RUN, 1},            // 8 SET_FOG
    {CmdGetWindow, DX9_LOST_RUN, 1},            // 9 GET_WINDOW
    {CmdWindow, DX9_LOST_RUN, 1},               // 10 WINDOW
    {CmdCreateContext, DX9_LOST_RUN, 0},        // 11 CREATE_CONTEXT
    {CmdSetDrawSwitch, DX9_LOST_ANSWER_2, 1},   // 12 SET_DRAW_SWITCH
    {CmdMinimize, DX9_LOST_RUN, 1},             // 13 MINIMIZE
    {CmdReset, DX9_LOST_RUN, 1},                // 14 RESET: no recreation while lost
    {Dx9CmdShowPerfHud, DX9_LOST_ANSWER_2, 1},  // 15 SHOW_PERF_HUD
    {CmdPresent, DX9_LOST_RUN, 1},              // 16 PRESENT
    {Dx9CmdReadColorBuffer, DX9_LOST_ANSWER_2, 1}, // 17 READ_COLOR_BUFFER
    {CmdApplySettings, DX9_LOST_RUN, 1},        // 18 APPLY_SETTINGS
    {Dx9CmdSetRenderTarget, DX9_LOST_ANSWER_2, 1}, // 19 SET_RENDER_TARGET
    {CmdUnknown, DX9_LOST_RUN, 0},              // 20 not a command
    {CmdSetShaderSwitch, DX9_LOST_ANSWER_2, 1}, // 21 SET_SHADER_SWITCH
    {Dx9CmdSetViewport, DX9_LOST_RUN, 1},       // 22 SET_VIEWPORT: stored, not applied
    {Dx9CmdSetDirection, DX9_LOST_RUN, 1},      // 23 SET_DIRECTION
    {CmdDrawBatch, DX9_LOST_RUN, 1},            // 24 DRAW_BATCH
    {CmdOutsideBatch, DX9_LOST_RUN, 0},         // 25 BATCH_SET_STATE
    {CmdOutsideBatch, DX9_LOST_RUN, 0},         // 26 BATCH_DRAW_DYNASET
    {CmdOutsideBatch, DX9_LOST_RUN, 0},         // 27 BATCH_DRAW_GEOSET
    {CmdUnknown, DX9_LOST_RUN, 0},              // 28 BATCH_SET_SHADER outside a batch
    {CmdGetAdapter, DX9_LOST_RUN, 0},           // 29 GET_ADAPTER
    {CmdEnumMode, DX9_LOST_RUN, 0},             // 30 ENUM_MODE
    {CmdReleaseId, DX9_LOST_RUN, 1},            // 31 RELEASE_ID
    {Dx9CmdSetLight, DX9_LOST_RUN, 1},          // 32 SET_LIGHT
    {Dx9CmdUpdatePerfGraph, DX9_LOST_RUN, 1},   // 33 UPDATE_PERF_GRAPH
    {CmdUnknown, DX9_LOST_RUN, 0},              // 34 not a command
    {CmdValidateShader, DX9_LOST_ANSWER_2, 1},  // 35 VALIDATE_SHADER
    {CmdUpdateTextureCube, DX9_LOST_RUN, 1},  // 36 UPDATE_TEXTURE_CUBE: drops the device copy
    {CmdTextureUsage, DX9_LOST_ANSWER_0, 1},    // 37 TEXTURE_USAGE
    {CmdUpdateTexture, DX9_LOST_RUN, 1},      // 38 UPDATE_TEXTURE: drops the device copy
};

// Unlike Dx9ContextGet, gives null without asserting for an index past the end as well as for an
// empty slot, as commands such as CREATE_CONTEXT legitimately run without a context.
DxContext* ContextAt(u32 contextIndex) {
    return contextIndex < s_contexts.Count() ? s_contexts.Ptr()[contextIndex] : nullptr;
}

// Hot: runs once per command.
inline i32 Execute(u32 contextIndex, DxContext* context, const GrDdiCommandView& cmd) {
    // The type is not range-checked here: Dx9DispatchCommand does it beforehand, and the walk
    // relies on the walker.
    const Dx9Command& row = s_dispatch[cmd.type];
    if (row.needsContext && !ASSERT(context))
        return DDI_ERR_NO_DEVICE;
    // The context is tested again because rows that need none may arrive with null. While the
    // device is lost, BIND_TEXTURE is skipped and reports DDI_OK, COPY_TEXTURE is skipped and
    // reports DDI_ERR_DEVICE_LOST, and PRESENT still runs.
    if (context && context->devLost && row.whileLost != DX9_LOST_RUN)
        return row.whileLost == DX9_LOST_ANSWER_0 ? DDI_OK : DDI_ERR_DEVICE_LOST;
    return row.handler(contextIndex, context, cmd);
}

// The walk keeps its context at hand; only these commands create or drop contexts.
bool ChangesContexts(u32 type) {
    return type == DDI_CMD_CREATE_CONTEXT || type == DDI_CMD_DESTROY_CONTEXT || type == DDI_CMD_GET_ADAPTER;
}

struct WalkState {
    u32 contextIndex;
    DxContext* context;
};

// One command of the walk (its type is known to the walker); results 2 and 3 stay
// inside the back end.
i32 DispatchFromWalk(void* user, const GrDdiCommandView& cmd) {
    WalkState* walk = static_cast<WalkState*>(user);
    i32 result = Execute(walk->contextIndex, walk->context, cmd);
    // After a destroy the cached pointer refers to freed memory, and after a create it is still
    // null, so it is looked up again. The trim may have left the array shorter than contextIndex,
    // hence the bounds-checked lookup.
    if (ChangesContexts(cmd.type))
        walk->context = ContextAt(walk->contextIndex);
    // Callers of Dx9DispatchCommand, by contrast, see these two codes unchanged.
    return result == DDI_ERR_DEVICE_LOST || result == DDI_ERR_RESOURCE ? DDI_OK : result;
}

}  // namespace

// ---- Public ----

const GrDdiCallbacks& Dx9Callbacks() { return s_callbacks; }

void Dx9CallbacksSet(const GrDdiCallbacks& callbacks) { s_callbacks = callbacks; }

u64 Dx9BufferBytes() {
    u64 bytes = 0;
    for (u32 i = 0; i < s_contexts.Count(); ++i)
        if (s_contexts[i])
            bytes += Dx9BuffersHeldBytes(s_contexts[i]);
    return bytes;
}

// An index past the end asserts, while an empty slot within the array quietly gives null; callers
// have to handle null in both cases.
IDx9::DxContext* Dx9ContextGet(u32 contextIndex) {
    if (!ASSERT(contextIndex < s_contexts.Count()))
        return nullptr;
    return s_contexts[contextIndex];
}

// Hands out the live table, not a copy: a row changed through this pointer takes effect from the
// next command executed.
Dx9Command* Dx9DispatchTable() { return s_dispatch; }

// Runs a single command outside the walk: it neither checks the thread nor grows the array, so an
// unknown index simply means no context.
i32 Dx9DispatchCommand(u32 contextIndex, const GrDdiCommandView& cmd) {
    if (cmd.type >= DDI_CMDS)
        return DDI_ERR_UNKNOWN_COMMAND;
    return Execute(contextIndex, ContextAt(contextIndex), cmd);
}

i32 Dx9DdiEntry(u32 contextIndex, u32 bytes, const void* buffer) {
    if (!CheckThread())
        return DDI_ERR_UNKNOWN_COMMAND;
    // Must precede the walk state, which reads the slot by index. Growing may add null entries;
    // the context itself appears only once CREATE_CONTEXT runs.
    GrowContexts(contextIndex);
    u32 fpuControl = Dx9FpuSetControl(DX9_FPU_PRECISION_MASK, 0);
    WalkState state{contextIndex, s_contexts[contextIndex]};
    i32 result = GrDdiWalk(buffer, bytes, DispatchFromWalk, &state);
    Dx9FpuSetControl(~0u, fpuControl);
    return result;
}

// Counts slots, empty ones included: with a context at index 1 alone, the result is 2.
u32 Dx9ContextCount() { return s_contexts.Count(); }
u32 Dx9ThreadId() { return s_threadId; }

IGrDdi* Dx9ContextGetDdi(u32 contextIndex) {
    if (!CheckThread())
        return nullptr;
    GrowContexts(contextIndex);
    DxContext* context = s_contexts[contextIndex];
    if (!ASSERT(context))
        return nullptr;
    return context->ddi;
}

Platform::IDirect3DDevice9* Dx9GetD3dDevice() {
    // Only the context at index 1 is consulted; with a context at index 0 alone the result is
    // null.
    if (s_contexts.Count() < 2 || !s_contexts[1])
        return nullptr;
    return s_contexts[1]->device;
}

u32 Dx9FpuSetControl(u32, u32) {
    fpu_control_t word;
    _FPU_GETCW(word);
    return u32(word);
}
