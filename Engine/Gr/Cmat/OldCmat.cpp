// Older chunk versions: their descriptions, the conversions the field copy cannot make,
// and the chunk tables that drive the upgrade.
//
// The container raises a chunk one version at a time: it copies every field whose name
// and kind exist in both descriptions (new fields are 0), then runs the version's routine
// on the old and the new host data. A routine may point new records at the old data's
// arrays: the copy is written out before the old data go.

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Cmat/CmatInternal.h"
#include "Services/TempHeap/TempHeap.h"

using namespace NCmat;

namespace {

// ---- GRMT -----------------------------------------------------------------------------------
// Version 1 added texType after flags; version 2 inserted sortTri after sortOrder.

#define CMAT_GR_HEAD                                          \
    {PACK_TYPE_BYTE, "texArrayRange", nullptr, 0},            \
    {PACK_TYPE_BYTE, "texCount", nullptr, 0},                 \
    {PACK_TYPE_BYTE, "texTransformRange", nullptr, 0},        \
    {PACK_TYPE_BYTE, "sortOrder", nullptr, 0},                \
    {TYPE_FLAGS, "flags", nullptr, 0}

constexpr PackTypeDef CmatGrV0Type[] = {
    CMAT_GR_HEAD,
    {PACK_TYPE_ARRAY, "textureMasks", PackTypeDword, 4},
    {PACK_TYPE_END, "CmatGrV0", nullptr, 24},
};
constexpr PackTypeDef CmatGrV1Type[] = {
    CMAT_GR_HEAD,
    {TYPE_FLAGS, "texType", nullptr, 0},
    {PACK_TYPE_ARRAY, "textureMasks", PackTypeDword, 4},
    {PACK_TYPE_END, "CmatGrV1", nullptr, 28},
};
static_assert(FileSize(CmatGrV0Type) == DeclaredSize(CmatGrV0Type) && FileOffset(CmatGrV0Type, "textureMasks") == 8);
static_assert(FileSize(CmatGrV1Type) == DeclaredSize(CmatGrV1Type) && FileOffset(CmatGrV1Type, "textureMasks") == 12);

// ---- DX9S -----------------------------------------------------------------------------------
// Samplers and shaders never changed. Version 0 has one effect per pass; version 1 five
// render-state lists, pixel shaders and pass flags per pass; versions 2 to 5 seven
// effects; version 6 eight effects and no triangle sorting in the technique, which moved
// to GRMT; version 7 only changed what vsGenFlags means.

// The version 0 pass: one effect's record, its render states named in the singular.
constexpr PackTypeDef CmatDx9PassV0Type[] = {
    CMAT_DX9_EFFECT_FIELDS("renderState", TYPE_FLAGS),
    {PACK_TYPE_END, "CmatDx9PassV0", nullptr, 48},
};
static_assert(HostSize(CmatDx9PassV0Type) == sizeof(CmatDx9Effect) &&
              HostOffset(CmatDx9PassV0Type, "passFlags") == offsetof(CmatDx9Effect, passFlags));

constexpr PackTypeDef CmatDx9RenderStatesV1Type[] = {
    {PACK_TYPE_VARIABLE_ARRAY, "renderStates", PackTypeDword, 0},
    {PACK_TYPE_END, "CmatDx9RenderStatesV1", nullptr, 8},
};
constexpr PackTypeDef CmatDx9PassV1Type[] = {
    {PACK_TYPE_POINTER_ARRAY, "effectRenderStates", CmatDx9RenderStatesV1Type, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "samplerIndex", PackTypeDword, 0},
    {PACK_TYPE_ARRAY, "pixelShader", PackTypeDword, V1_EFFECTS},
    {PACK_TYPE_DWORD, "vertexShader", nullptr, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texGen", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texTransform", PackTypeDword, 0},
    {TYPE_FLAGS, "vsGenFlags", nullptr, 0},
    {PACK_TYPE_ARRAY, "passFlags", PackTypeDword, V1_EFFECTS},
    {PACK_TYPE_END, "CmatDx9PassV1", nullptr, 80},
};

CMAT_PIN(CmatDx9RenderStatesV1, CmatDx9RenderStatesV1Type, 8);
CMAT_PIN(CmatDx9PassV1, CmatDx9PassV1Type, 80);
CMAT_PIN_ARRAY(CmatDx9PassV1, CmatDx9PassV1Type, effectRenderStateCount, effectRenderStates, 0);
CMAT_PIN_ARRAY(CmatDx9PassV1, CmatDx9PassV1Type, samplerIndexCount, samplerIndex, 8);
CMAT_PIN_FIELD(CmatDx9PassV1, CmatDx9PassV1Type, pixelShader, 16);
CMAT_PIN_FIELD(CmatDx9PassV1, CmatDx9PassV1Type, vertexShader, 36);
CMAT_PIN_ARRAY(CmatDx9PassV1, CmatDx9PassV1Type, texGenCount, texGen, 40);
CMAT_PIN_ARRAY(CmatDx9PassV1, CmatDx9PassV1Type, texTransformCount, texTransform, 48);
CMAT_PIN_FIELD(CmatDx9PassV1, CmatDx9PassV1Type, vsGenFlags, 56);
CMAT_PIN_FIELD(CmatDx9PassV1, CmatDx9PassV1Type, passFlags, 60);

using CmatDx9MaterialV0 = TCmatDx9Material<TCmatDx9TechniqueSorted<CmatDx9Effect>>;
using CmatDx9MaterialV1 = TCmatDx9Material<TCmatDx9TechniqueSorted<CmatDx9PassV1>>;
using CmatDx9MaterialV5 = TCmatDx9Material<TCmatDx9TechniqueSorted<CmatDx9PassV5>>;
static_assert(sizeof(CmatDx9MaterialV0) == sizeof(CmatDx9Material));

#define CMAT_DX9_COMMON(SAMPLER, SHADER)      \
    CMAT_DX9_SAMPLER(SAMPLER##Type, #SAMPLER); \
    CMAT_DX9_SHADER(SHADER##Type, #SHADER)

// Versions 2 to 5 differ only in their type names.
#define CMAT_DX9_SEVEN_EFFECTS(SAMPLER, SHADER, EFFECT, PASS, TECHNIQUE, MATERIAL)                     \
    CMAT_DX9_COMMON(SAMPLER, SHADER);                                                                 \
    CMAT_DX9_EFFECT(EFFECT##Type, #EFFECT);                                                           \
    CMAT_DX9_PASS(PASS##Type, #PASS, EFFECT##Type, V5_EFFECTS);                                       \
    CMAT_DX9_TECHNIQUE_SORTED(TECHNIQUE##Type, #TECHNIQUE, PASS##Type);                               \
    CMAT_DX9_MATERIAL(MATERIAL##Type, #MATERIAL, SAMPLER##Type, SHADER##Type, TECHNIQUE##Type)

CMAT_DX9_COMMON(CmatDx9SamplerV0, CmatDx9ShaderV0);
CMAT_DX9_TECHNIQUE_SORTED(CmatDx9TechniqueV0Type, "CmatDx9TechniqueV0", CmatDx9PassV0Type);
CMAT_DX9_MATERIAL(CmatDx9MaterialV0Type, "CmatDx9MaterialV0", CmatDx9SamplerV0Type, CmatDx9ShaderV0Type,
                  CmatDx9TechniqueV0Type);

CMAT_DX9_COMMON(CmatDx9SamplerV1, CmatDx9ShaderV1);
CMAT_DX9_TECHNIQUE_SORTED(CmatDx9TechniqueV1Type, "CmatDx9TechniqueV1", CmatDx9PassV1Type);
CMAT_DX9_MATERIAL(CmatDx9MaterialV1Type, "CmatDx9MaterialV1", CmatDx9SamplerV1Type, CmatDx9ShaderV1Type,
                  CmatDx9TechniqueV1Type);

CMAT_DX9_SEVEN_EFFECTS(CmatDx9SamplerV2, CmatDx9ShaderV2, CmatDx9EffectV2, CmatDx9PassV2, CmatDx9TechniqueV2,
                       CmatDx9MaterialV2);
CMAT_DX9_SEVEN_EFFECTS(CmatDx9SamplerV3, CmatDx9ShaderV3, CmatDx9EffectV3, CmatDx9PassV3, CmatDx9TechniqueV3,
                       CmatDx9MaterialV3);
CMAT_DX9_SEVEN_EFFECTS(CmatDx9SamplerV4, CmatDx9ShaderV4, CmatDx9EffectV4, CmatDx9PassV4, CmatDx9TechniqueV4,
                       CmatDx9MaterialV4);
CMAT_DX9_SEVEN_EFFECTS(CmatDx9SamplerV5, CmatDx9ShaderV5, CmatDx9EffectV5, CmatDx9PassV5, CmatDx9TechniqueV5,
                       CmatDx9MaterialV5);

CMAT_DX9_COMMON(CmatDx9SamplerV6, CmatDx9ShaderV6);
CMAT_DX9_EFFECT(CmatDx9EffectV6Type, "CmatDx9EffectV6");
CMAT_DX9_PASS(CmatDx9PassV6Type, "CmatDx9PassV6", CmatDx9EffectV6Type, CMAT_SHADER_EFFECTS);
CMAT_DX9_TECHNIQUE(CmatDx9TechniqueV6Type, "CmatDx9TechniqueV6", CmatDx9PassV6Type);
CMAT_DX9_MATERIAL(CmatDx9MaterialV6Type, "CmatDx9MaterialV6", CmatDx9SamplerV6Type, CmatDx9ShaderV6Type,
                  CmatDx9TechniqueV6Type);

using TechniqueV0 = TCmatDx9TechniqueSorted<CmatDx9Effect>;
CMAT_PIN(TechniqueV0, CmatDx9TechniqueV0Type, 20);
CMAT_PIN_FIELD(TechniqueV0, CmatDx9TechniqueV0Type, sortTri, 4);
CMAT_PIN_ARRAY(TechniqueV0, CmatDx9TechniqueV0Type, passCount, passes, 8);
CMAT_PIN_FIELD(TechniqueV0, CmatDx9TechniqueV0Type, maxPsVersion, 16);
CMAT_PIN_FIELD(TechniqueV0, CmatDx9TechniqueV0Type, maxVsVersion, 18);
CMAT_PIN(CmatDx9PassV5, CmatDx9PassV5Type, 336);
CMAT_PIN(CmatDx9Material, CmatDx9MaterialV6Type, 24);

// Calls convert(old pass, new pass) for every pass of every technique, each new pass
// array once. Both materials come from one chunk through the field copy, so their
// technique and pass counts agree.
template <class OldMaterial, class NewMaterial, class Convert>
bool ForEachPass(const OldMaterial& oldMaterial, NewMaterial& newMaterial, Convert convert) {
    if (!ASSERT(newMaterial.techniqueCount == oldMaterial.techniqueCount))
        return false;
    CVisitOnce passArrays;
    for (u32 t = 0; t < newMaterial.techniqueCount; ++t) {
        const auto& oldTechnique = oldMaterial.techniques[t];
        auto& newTechnique = newMaterial.techniques[t];
        if (!ASSERT(newTechnique.passCount == oldTechnique.passCount))
            return false;
        if (!passArrays.First(newTechnique.passes))
            continue;
        for (u32 p = 0; p < newTechnique.passCount; ++p)
            if (!convert(oldTechnique.passes[p], newTechnique.passes[p]))
                return false;
    }
    return true;
}

template <class T>
T* HeapArray(CTempHeap* heap, u32 count) {
    heap->Align(alignof(T));
    return static_cast<T*>(heap->Alloc(count * sizeof(T)));
}

// One effect per pass becomes five: every effect shares one render-state list, the
// pixel shader and the pass flags.
bool Dx9V0ToV1(void*, const void* oldData, void* newData, CTempHeap* heap) {
    return ForEachPass(*static_cast<const CmatDx9MaterialV0*>(oldData), *static_cast<CmatDx9MaterialV1*>(newData),
                       [heap](const CmatDx9Effect& old, CmatDx9PassV1& pass) {
                           auto* states = HeapArray<CmatDx9RenderStatesV1>(heap, 1);
                           *states = {old.renderStateCount, old.renderStates};
                           pass.effectRenderStateCount = V1_EFFECTS;
                           pass.effectRenderStates = HeapArray<CmatDx9RenderStatesV1*>(heap, V1_EFFECTS);
                           for (u32 e = 0; e < V1_EFFECTS; ++e) {
                               pass.effectRenderStates[e] = states;
                               pass.pixelShader[e] = old.pixelShader;
                               pass.passFlags[e] = old.passFlags;
                           }
                           return true;
                       });
}

// Five effects spread over the pass become records of their own; effects 5 and 6
// repeat effect 0. A pass without its five render-state lists is refused.
bool Dx9V1ToV2(void*, const void* oldData, void* newData, CTempHeap*) {
    return ForEachPass(*static_cast<const CmatDx9MaterialV1*>(oldData), *static_cast<CmatDx9MaterialV5*>(newData),
                       [](const CmatDx9PassV1& old, CmatDx9PassV5& pass) {
                           if (old.effectRenderStateCount != V1_EFFECTS)
                               return false;
                           for (u32 e = 0; e < V1_EFFECTS; ++e) {
                               const CmatDx9RenderStatesV1* states = old.effectRenderStates[e];
                               if (!states)
                                   return false;
                               pass.effects[e] = {states->renderStateCount, states->renderStates,
                                                  old.samplerIndexCount, old.samplerIndex,
                                                  old.pixelShader[e], old.vertexShader,
                                                  old.texGenCount, old.texGen,
                                                  old.texTransformCount, old.texTransform,
                                                  old.vsGenFlags, old.passFlags[e]};
                           }
                           for (u32 e = V1_EFFECTS; e < V5_EFFECTS; ++e)
                               pass.effects[e] = pass.effects[0];
                           return true;
                       });
}

// Seven effects became eight: the field copy brought effects 0 to 6, the depth-shadow
// slot takes effect 0 as the writer fills unfilled slots. The triangle sorting leaves
// the technique for GRMT (already current, as GRMT comes first in the table): the
// first technique's, or 0 without techniques. The context is the pack.
bool Dx9V5ToV6(void* context, const void* oldData, void* newData, CTempHeap*) {
    const auto& oldMaterial = *static_cast<const CmatDx9MaterialV5*>(oldData);
    bool ok = ForEachPass(oldMaterial, *static_cast<CmatDx9Material*>(newData),
                          [](const CmatDx9PassV5&, CmatDx9Pass& pass) {
                              pass.effects[CMAT_SHADER_EFFECTS - 1] = pass.effects[0];
                              return true;
                          });
    auto* pack = static_cast<IPackFile*>(context);
    if (!ok || !pack)
        return ok;
    const auto* locked = static_cast<const CmatGr*>(pack->LockChunk(CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, nullptr));
    if (!locked)
        return true;
    CmatGr gr = *locked;
    pack->UnlockChunk(CMAT_CHUNK_GRMT);
    gr.sortTri = oldMaterial.techniqueCount ? u8(oldMaterial.techniques[0].sortTri) : 0;
    pack->SetChunk(CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, CmatGrType, &gr);
    return true;
}

// Version 7 generated vertex shaders read a switch that older ones always had on. The
// switch is set, not added: a word that has it already keeps its other switches.
bool Dx9V6ToV7(void*, const void* oldData, void* newData, CTempHeap*) {
    return ForEachPass(*static_cast<const CmatDx9Material*>(oldData), *static_cast<CmatDx9Material*>(newData),
                       [](const CmatDx9Pass&, CmatDx9Pass& pass) {
                           for (CmatDx9Effect& effect : pass.effects)
                               effect.vsGenFlags |= 0x2;
                           return true;
                       });
}

// ---- TOOL -----------------------------------------------------------------------------------
// One description in every version; only the texGen encoding of the textures changed.

template <class Recode>
bool RecodeTexGen(void* newData, Recode recode) {
    auto& tool = *static_cast<CmatToolParams*>(newData);
    CVisitOnce arrays;
    for (u32 t = 0; t < tool.textureCount; ++t) {
        CmatToolTexture& texture = tool.textures[t];
        if (arrays.First(texture.texGen))
            for (u32 i = 0; i < texture.texGenCount; ++i)
                texture.texGen[i] = recode(texture.texGen[i]);
    }
    return true;
}

// The vector space field grew from bits 4-6 to bits 5-7: bits 4-6 move up one, bit 4
// becomes 0 and the old bit 7 is lost.
bool ToolV0ToV1(void*, const void*, void* newData, CTempHeap*) {
    return RecodeTexGen(newData, [](u32 word) { return (word & ~0xF0u) | (word & 0x70u) << 1; });
}

// Sources from 15 up were renumbered from the top: x becomes 46 - x.
bool ToolV1ToV2(void*, const void*, void* newData, CTempHeap*) {
    return RecodeTexGen(newData, [](u32 word) {
        u32 source = word & 0x1F;
        return source >= 15 ? (word & ~0x1Fu) | (46 - source) : word;
    });
}

// ---- Tables ---------------------------------------------------------------------------------
// {description, routine, skip mark}. A skipped version leaves the data as they were and
// the next step copies from the older description. DX9S version 6 is performed, not
// skipped: its routine carries the triangle sorting into GRMT. Version 5 needs no
// routine: its layout is version 4's and the field copy carries every effect.

constexpr PackChunkVersion GRMT_VERSIONS[] = {
    {CmatGrV0Type, nullptr, 0},
    {CmatGrV1Type, nullptr, 1},
    {CmatGrType, nullptr, 0},
};
constexpr PackChunkVersion GRSN_VERSIONS[] = {
    {CmatGrShaderNormalType, nullptr, 0},
};
constexpr PackChunkVersion DX9S_VERSIONS[] = {
    {CmatDx9MaterialV0Type, nullptr, 0}, {CmatDx9MaterialV1Type, Dx9V0ToV1, 0}, {CmatDx9MaterialV2Type, Dx9V1ToV2, 0},
    {CmatDx9MaterialV3Type, nullptr, 0}, {CmatDx9MaterialV4Type, nullptr, 0},   {CmatDx9MaterialV5Type, nullptr, 0},
    {CmatDx9MaterialV6Type, Dx9V5ToV6, 0}, {CmatDx9MaterialType, Dx9V6ToV7, 0},
};
constexpr PackChunkVersion TOOL_VERSIONS[] = {
    {CmatToolParamsType, nullptr, 0},
    {CmatToolParamsType, ToolV0ToV1, 0},
    {CmatToolParamsType, ToolV1ToV2, 0},
};
static_assert(arrsize(GRMT_VERSIONS) == CMAT_GRMT_VERSION + 1 && arrsize(GRSN_VERSIONS) == CMAT_GRSN_VERSION + 1 &&
              arrsize(DX9S_VERSIONS) == CMAT_DX9S_VERSION + 1 && arrsize(TOOL_VERSIONS) == CMAT_TOOL_VERSION + 1);

}  // namespace

// GRMT comes before DX9S: the DX9S step to version 6 writes into a current GRMT.
#define CMAT_TABLE_ENTRY(id, versions) {id, arrsize(versions), versions}
const PackChunkTable CMAT_CHUNK_TABLE[4] = {
    CMAT_TABLE_ENTRY(CMAT_CHUNK_GRMT, GRMT_VERSIONS),
    CMAT_TABLE_ENTRY(CMAT_CHUNK_GRSN, GRSN_VERSIONS),
    CMAT_TABLE_ENTRY(CMAT_CHUNK_DX9S, DX9S_VERSIONS),
    CMAT_TABLE_ENTRY(CMAT_CHUNK_TOOL, TOOL_VERSIONS),
};
const PackChunkTable CMAT_RUN_TIME_CHUNK_TABLE[3] = {
    CMAT_TABLE_ENTRY(CMAT_CHUNK_GRMT, GRMT_VERSIONS),
    CMAT_TABLE_ENTRY(CMAT_CHUNK_GRSN, GRSN_VERSIONS),
    CMAT_TABLE_ENTRY(CMAT_CHUNK_DX9S, DX9S_VERSIONS),
};
