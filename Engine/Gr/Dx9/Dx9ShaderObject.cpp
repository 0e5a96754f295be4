// The context's shader objects by DDI shader id, and the vertex-shader key of an item.
#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"
#include "Engine/Gr/Dx9/Dx9ShaderMaterial.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

using IDx9::CDxShader;
using IDx9::DxContext;

namespace {

// A three-bit field. Counts past it are capped, not wrapped: eight lights (the draw path's
// most) wrapped to 0 would key a shader that lights nothing.
constexpr u32 KEY_LIGHT_MAX = 7;
// The pairs below move bits between two flag words: an item flag and the generator flag that
// Dx9ShaderVertexKey sets for it. Their positions do not match, so the item flags cannot be or-ed
// in directly.
constexpr u32 ITEM_BIT_17 = 0x20000, GEN_BIT_3 = 0x8;
constexpr u32 ITEM_BIT_3 = 0x8, GEN_BIT_6 = 0x40;
constexpr u32 ITEM_BIT_28 = 0x10000000, GEN_BIT_1 = 0x2;
constexpr u32 ITEM_SWITCH_A = 0x4, GEN_SWITCH_A = 0x100;
constexpr u32 ITEM_SWITCH_B = 0x2, GEN_SWITCH_B = 0x80;
constexpr u32 ITEM_NO_HAZE = 0x1000;

// Constant-initialised: the parts of this back end are entered here by name.
Dx9ShaderHooks s_hooks = {
    .binary = Dx9ShaderBinaryCreate,
    .stage = Dx9ShaderStageCreate,
    .vertexShader = Dx9ShaderCacheContextVertexShader,
    .cacheCreate = Dx9ShaderCacheContextCreate,
    .cacheDestroy = Dx9ShaderCacheContextDestroy,
    .addShader = Dx9ShaderBinaryCacheAdd,
    .releaseShader = Dx9ShaderBinaryCacheRelease,
    .pixelShader = Dx9ShaderBinaryCachePixelShader,
};

// The slot of a shader id, viewed as a CDxShader pointer that can be assigned. It checks no
// bounds, so callers grow or test the array first. The reference points into the array and must
// not be kept across a GrowCount.
CDxShader*& Entry(DxContext* context, i32 shaderId) {
    return reinterpret_cast<CDxShader*&>(context->shaderArray[u32(shaderId)]);
}

}  // namespace

namespace IDx9 {

CDxShader::CDxShader(DxContext* context, i32 shaderId) : m_context(context), m_shaderId(shaderId) {
    context->shaderArray.GrowCount(u32(shaderId) + 1, true);
    Entry(context, shaderId) = this;
    // New objects go in at the head of the list. A null m_prev therefore marks the head, which the
    // destructor relies on.
    m_next = static_cast<CDxShader*>(context->shaderList);
    if (m_next)
        m_next->m_prev = this;
    context->shaderList = this;
}

CDxShader::~CDxShader() {
    // The slot is cleared only while it still names this object, so an entry belonging to another
    // one is left alone.
    if (ASSERT(u32(m_shaderId) < m_context->shaderArray.Count()) &&
        ASSERT(m_context->shaderArray[u32(m_shaderId)] == this))
        Entry(m_context, m_shaderId) = nullptr;
    if (m_prev)
        m_prev->m_next = m_next;
    else
        m_context->shaderList = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
}

}  // namespace IDx9

Dx9ShaderHooks& Dx9ShaderHooksGet() { return s_hooks; }

// Returns the object of a shader id, making it on first use. An object that ended up with no pass
// stays in its slot, so a refused material is not built again on each call.
CDxShader* Dx9ShaderGet(DxContext* context, i32 shaderId) {
    if (!ASSERT(shaderId >= 0))
        return nullptr;
    context->shaderArray.GrowCount(u32(shaderId) + 1, true);
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    if (!Entry(context, shaderId) && s_hooks.binary && callbacks.DdiShaderIsBinary &&
        callbacks.DdiShaderIsBinary(shaderId)) {
        // The base constructor fills the slot. Deleting the object empties it again, and that is
        // what lets the test below go on to the fixed-function maker.
        CDxShader* shader = s_hooks.binary(context, shaderId);
        if (shader && !shader->GetPassCount()) {
            delete shader;  // cannot run here: the fixed-function description takes over
            ASSERT(!Entry(context, shaderId));
        }
    }
    if (!Entry(context, shaderId) && s_hooks.stage)
        s_hooks.stage(context, shaderId);
    // Read from the slot rather than from a maker's result, since either maker, or an earlier
    // call, may have filled it.
    CDxShader* shader = Entry(context, shaderId);
    ASSERT(shader || !s_hooks.stage);  // without the fixed-function kind nothing is made
    return shader;
}

// Returns the shader's pass count, or 0 when nothing was applied. With three passes, pass 2 sets
// *lastPass to 1 and returns 3. Without a shader *lastPass is not written.
u32 Dx9ShaderApplyPass(DxContext* context, i32 shaderId, u32 pass, u32 effect, IDx9::DxPassOutputs* outputs,
                       u32* lastPass) {
    CDxShader* shader = Dx9ShaderGet(context, shaderId);
    if (!shader)
        return 0;
    u32 passes = shader->GetPassCount();
    *lastPass = pass + 1 == passes;
    if (!passes || !shader->ApplyPass(pass, effect, outputs))
        return 0;
    return passes;
}

// Ids that are negative, past the array or without an object are ignored, so releasing twice does
// nothing the second time.
void Dx9ShaderRelease(DxContext* context, i32 shaderId) {
    if (shaderId < 0 || u32(shaderId) >= context->shaderArray.Count() || !Entry(context, shaderId))
        return;
    delete Entry(context, shaderId);
    ASSERT(!context->shaderArray[u32(shaderId)]);
}

// Validating makes the object if it is not there yet, and it stays in the context for later draws.
i32 Dx9ShaderValidate(DxContext* context, const GrDdiValidateShader& cmd) {
    if (!context->device)
        return DDI_ERR_NO_DEVICE;
    CDxShader* shader = Dx9ShaderGet(context, cmd.shaderId);
    return shader && shader->IsValid() ? DDI_OK : DDI_ERR_NOT_SUPPORTED;
}

void Dx9ShaderReleaseObjects(DxContext* context) {
    // Each destructor unlinks its object and moves the head on, which is what ends this loop. The
    // cache goes last because precompiled objects hold ids of shaders kept in it.
    while (auto* shader = static_cast<CDxShader*>(context->shaderList))
        delete shader;
    if (context->shaderCache && s_hooks.cacheDestroy)
        s_hooks.cacheDestroy(context);
}

void Dx9ShaderCacheEnsure(DxContext* context) {
    if (!context->shaderCache && s_hooks.cacheCreate)
        s_hooks.cacheCreate(context);
}

// Packs what selects a vertex shader into one word: directional lights in bits 0-2, omni lights in
// bits 3-5, haze in bits 6-7, generator flags from bit 8. Generator flags 0x1 with item flag 0x8
// become 0x41; with haze 2, eight omni lights (capped to 7) and one directional light the key is
// 0x41B9.
u32 Dx9ShaderVertexKey(const DxContext* context, u32 genFlags, u32 itemFlags, u32 directionalLights,
                       u32 omniLights) {
    if (itemFlags & ITEM_BIT_17)
        genFlags |= GEN_BIT_3;
    if (itemFlags & ITEM_BIT_3)
        genFlags |= GEN_BIT_6;
    if (itemFlags & ITEM_BIT_28)
        genFlags |= GEN_BIT_1;
    // With both item switches set, A wins; with the context's switch off, neither reaches the key.
    if (context->shaderSwitch) {
        if (itemFlags & ITEM_SWITCH_A)
            genFlags |= GEN_SWITCH_A;
        else if (itemFlags & ITEM_SWITCH_B)
            genFlags |= GEN_SWITCH_B;
    }
    // The haze mode has two bits in the key, so a value above 3 would carry into the generator
    // flags.
    u32 haze = (itemFlags & ITEM_NO_HAZE) ? 0 : context->hazeMode;
    return ((genFlags * 4 + haze) * 64) + std::min(omniLights, KEY_LIGHT_MAX) * 8 +
           std::min(directionalLights, KEY_LIGHT_MAX);
}

// Names below DX_CONST_COUNT are not uploaded: their register words go into registerTable for the
// caller, and names the shader does not list keep 0xFFFFFFFF. The other names are looked up and
// sent to the device here.
void Dx9ShaderUploadConstants(DxContext* context, u32 listCount, const DxShaderConstant* list, u32 itemCount,
                              const GrDdiConstant* itemConstants, u32 registerTable[DX_CONST_COUNT]) {
    u32 materialCount = 0;
    const GrDdiConstant* material = nullptr;
    if (Dx9Callbacks().DdiDeviceGetMaterialConstants)
        Dx9Callbacks().DdiDeviceGetMaterialConstants(context->contextIndex, &materialCount, &material);
    std::fill(registerTable, registerTable + DX_CONST_COUNT, 0xFFFFFFFFu);
    for (u32 i = 0; i < listCount; ++i) {
        const DxShaderConstant& entry = list[i];
        if (entry.name < DX_CONST_COUNT) {
            registerTable[entry.name] = entry.registerWord;
            continue;
        }
        // The result is read as four floats without a null test, so the lookup has to yield a
        // value for each listed name.
        const float* value = Dx9ConstantFind(entry.name, itemCount, itemConstants, materialCount, material,
                                             entry.hasInitial ? entry.initial : nullptr);
        u32 reg = entry.registerWord & 0xFFFF;
        // Integer registers have no shadow here, so a loop count is sent on every call.
        if (reg & CMAT_INT_REGISTER) {  // a shader loop's count: (x, 0, 1, 0) in its integer register
            int count[4];
            ShaderLoopCountRegister(value[0], count);
            DX9_CHECK(context->device->SetVertexShaderConstantI(reg & ~CMAT_INT_REGISTER, count, 1));
            continue;
        }
        // Registers past the end of the shadow are still uploaded, just without the comparison
        // that skips unchanged values.
        float* shadow = reg < std::size(context->vsConstants) ? context->vsConstants[reg] : nullptr;
        if (shadow) {
            bool same = true;
            for (u32 c = 0; c < 4; ++c)
                same = same && shadow[c] == value[c];  // a NaN is never equal
            if (same)
                continue;
            std::copy(value, value + 4, shadow);
        }
        DX9_CHECK(context->device->SetVertexShaderConstantF(reg, value, 1));
    }
}

// Binds the vertex shader, declaration and constants of one item. False means that the item cannot
// be drawn, and nothing has been bound by then.
bool Dx9ShaderSelectVertexShader(DxContext* context, u32 effect, i32 shaderId, u32 itemFlags, u32 pass,
                                 u32 vertexFlags, u32 directionalLights, u32 omniLights,
                                 const GrDdiConstant* itemConstants, u32 itemCount,
                                 u32 registerTable[DX_CONST_COUNT], u32 fileId) {
    CDxShader* shader = Dx9ShaderGet(context, shaderId);
    if (!ASSERT(shader))
        return false;
    IDx9::DxPassInfo info{};
    shader->GetPassInfo(pass, effect, &info);
    u32 key = Dx9ShaderVertexKey(context, info.genFlags, itemFlags, directionalLights, omniLights);
    const DxShaderConstant* list = nullptr;
    u32 listCount = 0;
    // An info.vertexShaderId of -1, which fixed-function passes report, asks for a generated
    // shader; key, vertex flags and texture-coordinate words then describe it.
    Platform::IDirect3DVertexShader9* vertexShader =
        s_hooks.vertexShader ? s_hooks.vertexShader(context, &list, &listCount, info.vertexShaderId, key, vertexFlags,
                                                    info.texGenCount, info.texGen, context->maxBones, fileId)
                             : nullptr;
    if (!vertexShader) {
        LogWriteOnce(LOG_TYPE_PERF, __FILE__, __LINE__, "No vertex shader for shader %d (key 0x%08x): item skipped.",
                     shaderId, key);
        return false;
    }
    Dx9ShaderSetVertexShader(context, vertexShader);
    // The declaration is set only when the vertex flags change, and currDeclFvf remembers the last
    // ones.
    if (vertexFlags != context->drawState.currDeclFvf) {
        if (s_hooks.setDeclaration)
            s_hooks.setDeclaration(context, vertexFlags);
        context->drawState.currDeclFvf = vertexFlags;
    }
    // The constant list belongs to the shader just bound; its register numbers mean nothing for
    // another one.
    Dx9ShaderUploadConstants(context, listCount, list, itemCount, itemConstants, registerTable);
    return true;
}
