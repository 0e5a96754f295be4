// The current chunk descriptions, the checks every reader gets, and the small entry
// points of the format.

#include <bit>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Cmat/CmatInternal.h"

using namespace NCmat;

// ---- Current descriptions ---------------------------------------------------------------------

extern constexpr PackTypeDef CmatGrType[] = {
    {PACK_TYPE_BYTE, "texArrayRange", nullptr, 0},
    {PACK_TYPE_BYTE, "texCount", nullptr, 0},
    {PACK_TYPE_BYTE, "texTransformRange", nullptr, 0},
    {PACK_TYPE_BYTE, "sortOrder", nullptr, 0},
    {PACK_TYPE_BYTE, "sortTri", nullptr, 0},
    {TYPE_FLAGS, "flags", nullptr, 0},
    {TYPE_FLAGS, "texType", nullptr, 0},
    {PACK_TYPE_ARRAY, "textureMasks", PackTypeDword, 4},
    {PACK_TYPE_END, "CmatGr", nullptr, 29},
};
// Pins four things: the packed size, the size in the end entry, the host size and the host
// alignment. In the file 5 bytes + 2 dwords + 4 mask dwords make 29. In memory flags moves up to
// offset 8, so the struct takes 32 bytes. Changing a field on one side only stops the build.
CMAT_PIN(CmatGr, CmatGrType, 29);
CMAT_PIN_FIELD(CmatGr, CmatGrType, sortTri, 4);
CMAT_PIN_FIELD(CmatGr, CmatGrType, flags, 5);
CMAT_PIN_FIELD(CmatGr, CmatGrType, texType, 9);
CMAT_PIN_FIELD(CmatGr, CmatGrType, textureMasks, 13);

extern constexpr PackTypeDef CmatGrShaderNormalType[] = {
    {PACK_TYPE_DWORD, "layerCount", nullptr, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texOp", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texArray", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texTransform", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texFlags", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texLayer", PackTypeDword, 0},
    {PACK_TYPE_END, "CmatGrShaderNormal", nullptr, 44},
};
CMAT_PIN(CmatGrShaderNormal, CmatGrShaderNormalType, 44);
// The last number is the file offset, where an array takes 8 bytes whatever its length. The host
// offset is worked out from the description: texOpCount at 4 with its pointer at 8, then
// texArrayCount at 16 with its pointer at 24.
CMAT_PIN_ARRAY(CmatGrShaderNormal, CmatGrShaderNormalType, texOpCount, texOp, 4);
CMAT_PIN_ARRAY(CmatGrShaderNormal, CmatGrShaderNormalType, texArrayCount, texArray, 12);
CMAT_PIN_ARRAY(CmatGrShaderNormal, CmatGrShaderNormalType, texTransformCount, texTransform, 20);
CMAT_PIN_ARRAY(CmatGrShaderNormal, CmatGrShaderNormalType, texFlagCount, texFlags, 28);
CMAT_PIN_ARRAY(CmatGrShaderNormal, CmatGrShaderNormalType, texLayerCount, texLayer, 36);

CMAT_DX9_SAMPLER(CmatDx9SamplerType, "CmatDx9Sampler");
CMAT_PIN(CmatDx9Sampler, CmatDx9SamplerType, 12);
CMAT_PIN_ARRAY(CmatDx9Sampler, CmatDx9SamplerType, stateCount, state, 4);

CMAT_DX9_SHADER(CmatDx9ShaderType, "CmatDx9Shader");
CMAT_PIN(CmatDx9Shader, CmatDx9ShaderType, 24);
CMAT_PIN_ARRAY(CmatDx9Shader, CmatDx9ShaderType, tokenCount, shader, 0);
CMAT_PIN_ARRAY(CmatDx9Shader, CmatDx9ShaderType, constRegisterCount, constRegisters, 8);
CMAT_PIN_ARRAY(CmatDx9Shader, CmatDx9ShaderType, constTokenCount, constTokens, 16);

CMAT_DX9_EFFECT(CmatDx9EffectType, "CmatDx9Effect");
// Two leading arrays (16), two shader indices (8), two more arrays (16) and two flag words (8)
// make 48 bytes in the file. With 8-byte pointers the host record is 80.
CMAT_PIN(CmatDx9Effect, CmatDx9EffectType, 48);
CMAT_PIN_ARRAY(CmatDx9Effect, CmatDx9EffectType, renderStateCount, renderStates, 0);
CMAT_PIN_ARRAY(CmatDx9Effect, CmatDx9EffectType, samplerIndexCount, samplerIndex, 8);
CMAT_PIN_FIELD(CmatDx9Effect, CmatDx9EffectType, pixelShader, 16);
CMAT_PIN_FIELD(CmatDx9Effect, CmatDx9EffectType, vertexShader, 20);
CMAT_PIN_ARRAY(CmatDx9Effect, CmatDx9EffectType, texGenCount, texGen, 24);
CMAT_PIN_ARRAY(CmatDx9Effect, CmatDx9EffectType, texTransformCount, texTransform, 32);
CMAT_PIN_FIELD(CmatDx9Effect, CmatDx9EffectType, vsGenFlags, 40);
CMAT_PIN_FIELD(CmatDx9Effect, CmatDx9EffectType, passFlags, 44);

// The effects are stored inline, not by reference, so a pass is 8 * 48 = 384 bytes. A change to
// CMAT_SHADER_EFFECTS alters the file format and fails the pin below.
CMAT_DX9_PASS(CmatDx9PassType, "CmatDx9Pass", CmatDx9EffectType, CMAT_SHADER_EFFECTS);
CMAT_PIN(CmatDx9Pass, CmatDx9PassType, 384);

// Descriptions refer to each other by address and the pins read them at compile time, so each must
// follow the ones it contains: effect, pass, technique, material.
CMAT_DX9_TECHNIQUE(CmatDx9TechniqueType, "CmatDx9Technique", CmatDx9PassType);
CMAT_PIN(CmatDx9Technique, CmatDx9TechniqueType, 16);
CMAT_PIN_FIELD(CmatDx9Technique, CmatDx9TechniqueType, name, 0);
CMAT_PIN_ARRAY(CmatDx9Technique, CmatDx9TechniqueType, passCount, passes, 4);
CMAT_PIN_FIELD(CmatDx9Technique, CmatDx9TechniqueType, maxPsVersion, 12);
CMAT_PIN_FIELD(CmatDx9Technique, CmatDx9TechniqueType, maxVsVersion, 14);

extern CMAT_DX9_MATERIAL(CmatDx9MaterialType, "CmatDx9Material", CmatDx9SamplerType, CmatDx9ShaderType,
                          CmatDx9TechniqueType);
CMAT_PIN(CmatDx9Material, CmatDx9MaterialType, 24);
CMAT_PIN_ARRAY(CmatDx9Material, CmatDx9MaterialType, samplerCount, samplers, 0);
CMAT_PIN_ARRAY(CmatDx9Material, CmatDx9MaterialType, shaderCount, shaders, 8);
CMAT_PIN_ARRAY(CmatDx9Material, CmatDx9MaterialType, techniqueCount, techniques, 16);

constexpr PackTypeDef CmatToolConstantType[] = {
    {PACK_TYPE_DWORD, "token", nullptr, 0},
    {PACK_TYPE_WSTRING, "displayName", nullptr, 0},
    {PACK_TYPE_FLOAT4, "defaultValue", nullptr, 0},
    {TYPE_FLAGS, "flags", nullptr, 0},
    {PACK_TYPE_FLOAT4, "minValue", nullptr, 0},
    {PACK_TYPE_FLOAT4, "maxValue", nullptr, 0},
    {PACK_TYPE_END, "CmatToolConstant", nullptr, 60},
};
// File size is 4 + 4 + 16 + 4 + 16 + 16 = 60. In memory displayName is an 8-byte pointer at offset
// 8, which pushes the later fields along and rounds the record up to 72.
CMAT_PIN(CmatToolConstant, CmatToolConstantType, 60);
CMAT_PIN_FIELD(CmatToolConstant, CmatToolConstantType, displayName, 4);
CMAT_PIN_FIELD(CmatToolConstant, CmatToolConstantType, defaultValue, 8);
CMAT_PIN_FIELD(CmatToolConstant, CmatToolConstantType, flags, 24);
CMAT_PIN_FIELD(CmatToolConstant, CmatToolConstantType, minValue, 28);
CMAT_PIN_FIELD(CmatToolConstant, CmatToolConstantType, maxValue, 44);

constexpr PackTypeDef CmatToolTextureType[] = {
    {PACK_TYPE_WSTRING, "texName", nullptr, 0},
    {PACK_TYPE_WSTRING, "texDefaultFile", nullptr, 0},
    {TYPE_FLAGS, "flags", nullptr, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texGen", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texTransform", PackTypeDword, 0},
    {PACK_TYPE_END, "CmatToolTexture", nullptr, 28},
};
CMAT_PIN(CmatToolTexture, CmatToolTextureType, 28);
CMAT_PIN_FIELD(CmatToolTexture, CmatToolTextureType, texDefaultFile, 4);
CMAT_PIN_FIELD(CmatToolTexture, CmatToolTextureType, flags, 8);
CMAT_PIN_ARRAY(CmatToolTexture, CmatToolTextureType, texGenCount, texGen, 12);
CMAT_PIN_ARRAY(CmatToolTexture, CmatToolTextureType, texTransformCount, texTransform, 20);

extern constexpr PackTypeDef CmatToolParamsType[] = {
    {PACK_TYPE_WSTRING, "description", nullptr, 0},
    {TYPE_FLAGS, "flags", nullptr, 0},
    {PACK_TYPE_STRING, "text", nullptr, 0},
    {PACK_TYPE_BYTE, "texCoordCount", nullptr, 0},
    {PACK_TYPE_BYTE, "texTransformCount", nullptr, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "constants", CmatToolConstantType, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "textures", CmatToolTextureType, 0},
    {PACK_TYPE_END, "CmatToolParams", nullptr, 30},
};
CMAT_PIN(CmatToolParams, CmatToolParamsType, 30);
CMAT_PIN_FIELD(CmatToolParams, CmatToolParamsType, flags, 4);
CMAT_PIN_FIELD(CmatToolParams, CmatToolParamsType, text, 8);
CMAT_PIN_FIELD(CmatToolParams, CmatToolParamsType, texCoordCount, 12);
CMAT_PIN_FIELD(CmatToolParams, CmatToolParamsType, texTransformCount, 13);
// The two bytes before it leave the count at the unaligned file offset 14. In memory it is aligned
// to 28 and its pointer follows at 32.
CMAT_PIN_ARRAY(CmatToolParams, CmatToolParamsType, constantCount, constants, 14);
CMAT_PIN_ARRAY(CmatToolParams, CmatToolParamsType, textureCount, textures, 22);

// The position in this list is the effect number that CmatTechniqueEffect returns, and so the slot
// in CmatDx9Pass::effects. Reordering the names would send existing techniques to other slots.
const char* const CMAT_SHADER_EFFECT_NAMES[CMAT_SHADER_EFFECTS] = {
    "base", "add", "blend", "mod2x", "transparent", "depthOutput", "depthPrepass", "depthShadow",
};

// ---- Checks beyond the container's ----------------------------------------------------------
// Each returns the reason for refusing the chunk, or null. Arrays may be shared between
// records in a file, so every check is constant work per record (no walk of a shared
// array per user) except samplerIndex, which is capped.

namespace {

// Both limits are inclusive: a range of 8 passes and 9 is refused. texCount is not judged here;
// CheckDx9 uses it as the bound for sampler slots.
const char* CheckGr(const CmatGr& gr) {
    if (gr.texArrayRange > CMAT_MAX_TEX_ARRAY_RANGE || gr.texTransformRange > CMAT_MAX_TEX_ARRAY_RANGE)
        return "texture range above 8";
    if (gr.sortTri > CMAT_MAX_SORT_TRI)
        return "unknown triangle sorting";
    return nullptr;
}

// layerCount indexes five separately counted arrays, so the shortest one bounds it. With counts 2,
// 2, 0, 2, 2 only a layerCount of 0 passes.
const char* CheckGrShaderNormal(const CmatGrShaderNormal& sn) {
    u32 shortest = sn.texOpCount;
    for (u32 count : {sn.texArrayCount, sn.texTransformCount, sn.texFlagCount, sn.texLayerCount})
        shortest = count < shortest ? count : shortest;
    return sn.layerCount > shortest ? "layer count beyond a layer array" : nullptr;
}

// Two mask words, then one value per bit set in them.
bool RenderStatesValid(const CmatDx9Effect& e) {
    // The count test must come first: it protects the two mask reads and keeps the subtraction
    // from wrapping. Masks 0x5 and 0x1 have three bits set, so the list must hold 2 + 3 = 5 words.
    return e.renderStateCount >= 2 &&
           e.renderStateCount - 2 == u32(std::popcount(e.renderStates[0]) + std::popcount(e.renderStates[1]));
}

// An effect holds only indices, so it can be judged only against the material that owns the shader
// and sampler arrays.
const char* CheckEffect(const CmatDx9Material& m, const CmatDx9Effect& e) {
    if (!RenderStatesValid(e))
        return "render states do not match their masks";
    // Unlike the vertex shader, a pixel shader has no "none" value, so a material without shaders
    // fails on its first effect.
    if (e.pixelShader >= m.shaderCount)
        return "pixel shader index out of range";
    if (e.vertexShader != CMAT_NO_VERTEX_SHADER && e.vertexShader >= m.shaderCount)
        return "vertex shader index out of range";
    // The cap comes before the loop because many effects may point at one long index array, and
    // each of them walks it again.
    if (e.samplerIndexCount > CMAT_MAX_SAMPLER_REGISTERS)
        return "too many sampler registers";
    for (u32 i = 0; i < e.samplerIndexCount; ++i)
        if (e.samplerIndex[i] >= m.samplerCount)
            return "sampler index out of range";
    return nullptr;
}

// textureCount: GRMT's texCount, or ~0 when the file has no GRMT (the material is then
// invalid whatever the slots say).
const char* CheckDx9(const CmatDx9Material& m, u32 textureCount) {
    for (u32 i = 0; i < m.samplerCount; ++i) {
        const CmatDx9Sampler& s = m.samplers[i];
        // With textureCount at ~0 this lets through every slot except 0xFFFFFFFF itself.
        if (s.textureIndex >= textureCount)
            return "sampler texture slot out of range";
        // One mask word, then one value per set bit: mask 0x3 needs a stateCount of 3. The zero
        // test comes first because an empty list has no mask to read, and bits above state 13 are
        // refused.
        if (!s.stateCount || (s.state[0] & ~CMAT_SAMPLER_STATE_MASK) ||
            s.stateCount - 1 != u32(std::popcount(s.state[0])))
            return "sampler states do not match their mask";
    }
    // The two lists are parallel, entry i of each describing the same constant, so a reader may
    // use one length for both.
    for (u32 i = 0; i < m.shaderCount; ++i)
        if (m.shaders[i].constRegisterCount != m.shaders[i].constTokenCount)
            return "shader constant lists differ in length";
    // Keyed by the address of the pass array, so techniques that share one do not multiply the
    // work.
    CVisitOnce passArrays;
    for (u32 t = 0; t < m.techniqueCount; ++t) {
        const CmatDx9Technique& technique = m.techniques[t];
        // Tested before the shared-array skip, so that a technique reusing another's passes still
        // has its name checked.
        if (!technique.name)
            return "technique without a name";
        if (!passArrays.First(technique.passes))
            continue;
        for (u32 p = 0; p < technique.passCount; ++p)
            for (const CmatDx9Effect& effect : technique.passes[p].effects)
                if (const char* reason = CheckEffect(m, effect))
                    return reason;
    }
    return nullptr;
}

// Takes the lowest byte first, so 0x44434241 gives "ABCD". The buffer needs a fifth byte for the
// terminator.
void ChunkName(u32 id, char out[5]) {
    for (int i = 0; i < 4; ++i)
        out[i] = char(id >> (8 * i));
    out[4] = 0;
}

void LogRefused(const wchar* name, u32 id, const char* reason) {
    char chunk[5];
    ChunkName(id, chunk);
    LogWrite(LOG_TYPE_ERROR, "Compiled material '%S': %s chunk refused (%s)", name ? name : u"", chunk, reason);
}

// The position of a chunk id in CMAT_CHUNK_TABLE, or ~0.
u32 TableIndex(u32 id) {
    for (u32 i = 0; i < arrsize(CMAT_CHUNK_TABLE); ++i)
        if (CMAT_CHUNK_TABLE[i].id == id)
            return i;
    return ~0u;
}

// Bit i set when the pack holds chunk i of CMAT_CHUNK_TABLE.
u32 PresentChunks(IPackFile* pack) {
    // Bits follow table positions, not ids: a pack with GRMT and DX9S gives 0b0101. Ids outside
    // the table are ignored.
    TFArray<u32> ids;
    pack->GetChunkIds(&ids);
    u32 present = 0;
    for (unsigned i = 0; i < ids.Count(); ++i)
        if (u32 index = TableIndex(ids[i]); index != ~0u)
            present |= 1u << index;
    return present;
}

}  // namespace

// ---- Entry points ---------------------------------------------------------------------------

bool CmatFileUpgrade(IPackFile* pack, const wchar* name) {
    if (!ASSERT(pack))
        return false;
    // The snapshot serves only the report. Without a name both snapshots are 0, so nothing counts
    // as refused and nothing is logged.
    u32 before = name ? PresentChunks(pack) : 0;
    // The pack is the routines' context: a DX9S step carries a value into GRMT.
    bool changed = pack->ApplyFilters(arrsize(CMAT_CHUNK_TABLE), CMAT_CHUNK_TABLE, pack);
    // Chunks there before and gone afterwards are the refused ones: 0b1101 before and 0b1001 after
    // leaves 0b0100, which is DX9S.
    u32 refused = before & ~(name ? PresentChunks(pack) : 0);
    for (u32 i = 0; i < arrsize(CMAT_CHUNK_TABLE); ++i)
        if (refused & (1u << i))
            LogRefused(name, CMAT_CHUNK_TABLE[i].id, "unreadable or of an unknown version");
    // Says only whether something was converted. False also covers a pack that was already
    // current, and a refusal does not show in it.
    return changed;
}

void* CmatLockChunk(IPackFile* pack, const wchar* name, u32 id) {
    u32 index = TableIndex(id);
    // The order matters: the pack is tested before it is queried, and the index before it is used
    // as a shift. A chunk that is simply absent returns null without a log line.
    if (!ASSERT(pack) || !ASSERT(index != ~0u) || !(PresentChunks(pack) & (1u << index)))
        return nullptr;
    // Asks for the last version in the table, which is why CmatFileUpgrade has to run first. The
    // chunk is known to be present, so null here means its data were refused, and that is logged.
    void* data = pack->LockChunk(id, CMAT_CHUNK_TABLE[index].versionCount - 1, nullptr);
    if (!data) {
        LogRefused(name, id, "does not fit its description");
        return nullptr;
    }
    const char* reason = nullptr;
    switch (id) {
        case CMAT_CHUNK_GRMT:
            reason = CheckGr(*static_cast<const CmatGr*>(data));
            break;
        case CMAT_CHUNK_GRSN:
            reason = CheckGrShaderNormal(*static_cast<const CmatGrShaderNormal*>(data));
            break;
        case CMAT_CHUNK_DX9S: {
            u32 textureCount = ~0u;
            // DX9S can't be judged alone, since its sampler slots are bounded by GRMT's texCount.
            // GRMT is locked directly, without CheckGr or a log line of its own, and the count is
            // copied out before the unlock.
            if (const auto* gr = static_cast<const CmatGr*>(pack->LockChunk(CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, nullptr))) {
                textureCount = gr->texCount;
                pack->UnlockChunk(CMAT_CHUNK_GRMT);
            }
            reason = CheckDx9(*static_cast<const CmatDx9Material*>(data), textureCount);
            break;
        }
        // TOOL gets no check beyond the container's.
        default:
            break;
    }
    if (reason) {
        // The caller gets null and so has nothing to unlock; the lock must be dropped here. On
        // success it stays held for the caller.
        pack->UnlockChunk(id);
        LogRefused(name, id, reason);
        return nullptr;
    }
    return data;
}

bool CmatFileStrip(const wchar* name, const void* image, u32 bytes, TFArray<u8>* out, PackFileIdResolver resolver) {
    // The table decides what survives: TOOL has no entry in it and is dropped.
    return PackFileConvert(name, bytes, image, out, 0, resolver, arrsize(CMAT_RUN_TIME_CHUNK_TABLE),
                           CMAT_RUN_TIME_CHUNK_TABLE);
}

u32 CmatEndianSwap(u32 bytes, void* image, u32 mode) {
    return PackFileEndianSwap(mode, bytes, image, arrsize(CMAT_RUN_TIME_CHUNK_TABLE), CMAT_RUN_TIME_CHUNK_TABLE);
}

CmatToolParams* CmatToolOpen(const wchar* name, IPackFile** outPack) {
    *outPack = nullptr;
    IPackFile* pack = PackFileOpen(name, 0);
    if (!pack)
        return nullptr;
    // The result is ignored because false is normal for a current file. A TOOL chunk lost in the
    // upgrade shows up as null from the lock below.
    CmatFileUpgrade(pack, name);
    auto* tool = static_cast<CmatToolParams*>(CmatLockChunk(pack, name, CMAT_CHUNK_TOOL));
    if (!tool) {
        // Also written when the chunk was present but refused, so such a file logs the reason
        // first and then this line.
        LogWrite(LOG_TYPE_ERROR, "No TOOL chunk present in '%S'", name);
        pack->Release();
        return nullptr;
    }
    *outPack = pack;
    return tool;
}

bool CmatShaderInitialValue(const u32* tokens, u32 tokenCount, u32 reg, float value[4]) {
    constexpr u32 COMMENT = 0xFFFE;
    // Expected words: version, comment token, CMAT_INITIAL_VALUES, then the entries. Fewer than
    // three words could not hold the marker, and the length test keeps the reads of tokens[1] and
    // tokens[2] inside the stream.
    if (!tokens || tokenCount < 3 || (tokens[1] & 0xFFFF) != COMMENT || tokens[2] != CMAT_INITIAL_VALUES)
        return false;
    // Bits 16 to 30 of a comment token give its length in words, not counting the token itself.
    // The marker is one of them, so two constants give 1 + 2 * 5 = 11.
    const u32 words = (tokens[1] >> 16) & 0x7FFF;
    // The comment's words start at index 2, so at most tokenCount - 2 of them can exist. The
    // subtraction can't wrap, as tokenCount is at least 3 here.
    if (words < 1 || words > tokenCount - 2)
        return false;
    // The comment ends at 2 + words. For 11 words that is 13, so entries start at 3 and 8. An
    // incomplete entry at the end is not read.
    for (u32 at = 3; at + CMAT_INITIAL_VALUE_WORDS <= 2 + words; at += CMAT_INITIAL_VALUE_WORDS) {
        // Compares the whole word, marker bit included: asking for 3 does not find a loop count
        // stored as 0x8003. The first match wins.
        if (tokens[at] != reg)
            continue;
        for (u32 c = 0; c < 4; ++c)
            value[c] = std::bit_cast<float>(tokens[at + 1 + c]);
        return true;
    }
    // value is left untouched on every false return, so a caller can preset a default.
    return false;
}

u32 CmatTechniqueEffect(const char* techniqueName) {
    if (!ASSERT(techniqueName != NULL))
        return CMAT_SHADER_EFFECTS;
    // Splits at the first underscore only: "A_depthShadow" gives effect 7, while "A_b_add" looks
    // up "b_add" and finds nothing.
    const char* underscore = StrFindChar(techniqueName, '_', 0xFFFFFFFF);
    if (!underscore)
        return CMAT_SHADER_EFFECTS;
    for (u32 effect = 0; effect < CMAT_SHADER_EFFECTS; ++effect)
        if (!StrCmpI(underscore + 1, CMAT_SHADER_EFFECT_NAMES[effect], 0xFFFFFFFF))
            return effect;
    return CMAT_SHADER_EFFECTS;
}

const char* CmatEffectName(u32 effect) {
    // CmatTechniqueEffect's "unknown" result equals CMAT_SHADER_EFFECTS, one past the last name.
    // Passed on to here, it asserts and yields an empty string instead of reading beyond the
    // table.
    if (!ASSERT(effect < CMAT_SHADER_EFFECTS))
        return "";
    return CMAT_SHADER_EFFECT_NAMES[effect];
}
