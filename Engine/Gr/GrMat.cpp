#include "Engine/Gr/GrMat.h"

#include <cstring>
#include <span>

#include "Core/Basics/BitMath.h"
#include "Core/Platform/Common/Log.h"

namespace {

constexpr u32 GR_TEXOP_UNCHANGED = GR_TEXOP_FIRST_EFFECT;
constexpr u32 GR_TEXOP_23 = 23;  // an effect-only op the back end gives its own meaning

// Texture-coordinate sets other than vertex sets that need vertex normals.
bool NeedsNormals(i32 set) { return set == -2 || set == -3; }

// The share hashes, built on first use. Their entries unlink themselves.
template <class T>
THash<T, T>& ShareHash() {
    struct Table {
        Table() { hash.Initialize(HASH_LINK_OFFSET(T, m_shareLink), 64); }
        THash<T, T> hash;
    };
    static Table s_table;
    return s_table.hash;
}

// Interning: the equal kept shader, or the new one kept (it takes its id and derived
// flags). The new one is destroyed when an equal one exists.
template <class T>
T* Intern(T* shader) {
    THash<T, T>& hash = ShareHash<T>();
    if (T* existing = hash.Find(*shader)) {
        delete shader;
        return existing;
    }
    hash.Insert(shader, shader->GetHash());
    shader->TakeId(DDI_ID_SHADER);
    shader->m_shaderFlags &= GR_SHADER_FLAGS_MATERIAL;
    shader->m_texArrayRange = 0;
    shader->Finish();
    return shader;
}

u32 HashMix(u32 hash, const void* data, unsigned bytes) { return (hash * 0x9E3779B1u) ^ MemHash(data, bytes); }

template <class T>
bool ArraysEqual(const TFArray<T>& a, const TFArray<T>& b) {
    return a.Count() == b.Count() && !memcmp(a.Ptr(), b.Ptr(), a.Bytes());
}

// Where one channel of a stage takes its argument from.
struct GrArgChannel {
    u32 GrStageDef::*op;
    u32 diffuseFlag;         // layer flag naming the diffuse source
    u32 constantFlag;        // layer flag naming the constant source
    u32 firstConstantFlags;  // layer flags that combine a first texture with the constant
    u32 diffuseArg, constantArg, textureArg, firstDiffuseArg, firstConstantArg;
};

constexpr GrArgChannel GR_ARG_COLOR = {
    &GrStageDef::colorOp,          GR_TEXFLAG_ARG_DIFFUSE_COLOR,       GR_TEXFLAG_ARG_CONSTANT_COLOR,
    GR_TEXFLAG_ARG_CONSTANT_COLOR | GR_TEXFLAG_DXTL, GR_STAGE_ARG_DIFFUSE_COLOR,
    GR_STAGE_ARG_CONSTANT_COLOR,   GR_STAGE_ARG_TEXTURE_COLOR,         GR_STAGE_ARG_FIRST_DIFFUSE_COLOR,
    GR_STAGE_ARG_FIRST_CONSTANT_COLOR};
constexpr GrArgChannel GR_ARG_ALPHA = {
    &GrStageDef::alphaOp,          GR_TEXFLAG_ARG_DIFFUSE_ALPHA,       GR_TEXFLAG_ARG_CONSTANT_ALPHA,
    GR_TEXFLAG_ARG_CONSTANT_ALPHA, GR_STAGE_ARG_DIFFUSE_ALPHA,         GR_STAGE_ARG_CONSTANT_ALPHA,
    GR_STAGE_ARG_TEXTURE_ALPHA,    GR_STAGE_ARG_FIRST_DIFFUSE_ALPHA,   GR_STAGE_ARG_FIRST_CONSTANT_ALPHA};

// Adds the argument of the diffuse source, else of the constant source; with neither,
// the channel's op becomes otherwiseOp.
void PickSource(GrStageDef& rec, u32 GrStageDef::*op, u32 diffuseFlag, u32 diffuseArg, u32 constantFlags,
                u32 constantArg, u32 otherwiseOp) {
    if (rec.texFlags & diffuseFlag)
        rec.argFlags |= diffuseArg;
    else if (rec.texFlags & constantFlags)
        rec.argFlags |= constantArg;
    else
        rec.*op = otherwiseOp;
}

// A stage without texture reads its layer's argument source, or leaves the channel
// unchanged without one; a textured stage reads the texture, and as a pass's first
// stage combines it with the layer's source, or just loads it.
void ApplyArgChannel(GrStageDef& rec, const GrArgChannel& ch, bool first) {
    if (rec.texLayer == -1) {
        PickSource(rec, ch.op, ch.diffuseFlag, ch.diffuseArg, ch.constantFlag, ch.constantArg, GR_TEXOP_UNCHANGED);
        return;
    }
    rec.argFlags |= ch.textureArg;
    if (first)
        PickSource(rec, ch.op, ch.diffuseFlag, ch.firstDiffuseArg, ch.firstConstantFlags, ch.firstConstantArg,
                   GR_TEXOP_LOAD);
}

// The argument sources of a built pass of count records (the last one closing): argFlags
// from the layer flags each record carries, and the texture field of records without
// texture. Textured records' texture is the caller's.
void ApplyArgSources(GrStageDef* stages, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        GrStageDef& rec = stages[i];
        rec.argFlags = 0;
        if (rec.texLayer == -1)
            rec.texture = GR_STAGE_NO_TEXTURE;
        if (i + 1 == count)
            break;  // the closing record
        ApplyArgChannel(rec, GR_ARG_COLOR, i == 0);
        if (rec.alphaOp != GR_TEXOP_UNCHANGED)
            ApplyArgChannel(rec, GR_ARG_ALPHA, i == 0);
    }
}

// The ops that blend by the layer's own alpha, the only ones that keep the alpha-test
// bit.
bool BlendsByLayerAlpha(u32 op) {
    switch (op) {
    case GR_TEXOP_LOAD_ALPHA:
    case GR_TEXOP_LOAD_ALPHA_INVERSE:
    case GR_TEXOP_ADD_ALPHA:
    case GR_TEXOP_ADD_ALPHA_INVERSE:
    case GR_TEXOP_BLEND_ALPHA:
    case GR_TEXOP_BLEND_ALPHA_INVERSE:
        return true;
    default:
        return false;
    }
}

// A texture-coordinate set that is not a vertex set marks the layer; a vertex set
// cannot feed a procedural 3D texture.
u32 CoordFlags(u32 flags, i32 set) {
    return set < 0 ? flags | GR_TEXFLAG_NO_VERTEX_COORDS : flags & ~GR_TEXFLAG_PROCEDURAL_3D;
}

// The effect buffer ops 17 to 22 (reversed ops) as the blend ops they stand for.
u32 EffectBufferOp(u32 op) {
    constexpr u32 PLAIN[] = {GR_TEXOP_LOAD_ALPHA,       GR_TEXOP_LOAD_ALPHA_INVERSE, GR_TEXOP_ADD_ALPHA,
                             GR_TEXOP_ADD_ALPHA_INVERSE, GR_TEXOP_BLEND_ALPHA,        GR_TEXOP_BLEND_ALPHA_INVERSE};
    return op >= 17 && op <= 22 ? PLAIN[op - 17] : op;
}

bool IsClosing(const GrStageDef& rec) { return rec.alphaOp == GR_TEXOPS; }

// The texture-coordinate sets stages read: one more than the highest, and whether every
// set below it is read too.
struct CGrTexSetUse {
    void Add(i32 set) {
        if (set < 0)
            return;
        if (u32(set) + 1 > range)
            range = u32(set) + 1;
        if (set < 64)
            used |= u64(1) << set;
    }
    bool IsDense() const { return range <= 64 && used == (range == 64 ? ~u64(0) : (u64(1) << range) - 1); }

    u64 used = 0;
    u32 range = 0;
};

struct TexFlagRule {
    const char* text;
    bool (*holds)(u32 flags);
};

bool AtMostOneBit(u32 bits) { return bits == BitMathLowBit(bits); }

// clang-format off
constexpr TexFlagRule GR_TEXFLAG_RULES[] = {
    {"!(flags & GR_TEXFLAG_TEXTURE_IDENTITY) || (flags & GR_TEXFLAG_OP_ARG_MASK)",
     [](u32 f) { return !(f & GR_TEXFLAG_TEXTURE_IDENTITY) || (f & GR_TEXFLAG_OP_ARG_MASK); }},
    {"!(flags & GR_TEXFLAG_OP_ARG_MASK) || (flags & GR_TEXFLAG_ARG_COLOR_MASK) || (flags & GR_TEXFLAG_ARG_ALPHA_MASK)",
     [](u32 f) { return !(f & GR_TEXFLAG_OP_ARG_MASK) || (f & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)); }},
    {"!(flags & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)) || (flags & GR_TEXFLAG_OP_ARG_MASK)",
     [](u32 f) { return !(f & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)) || (f & GR_TEXFLAG_OP_ARG_MASK); }},
    {"MathLowBitValue(flags & GR_TEXFLAG_ARG_COLOR_MASK) == (flags & GR_TEXFLAG_ARG_COLOR_MASK)",
     [](u32 f) { return AtMostOneBit(f & GR_TEXFLAG_ARG_COLOR_MASK); }},
    {"MathLowBitValue(flags & GR_TEXFLAG_ARG_ALPHA_MASK) == (flags & GR_TEXFLAG_ARG_ALPHA_MASK)",
     [](u32 f) { return AtMostOneBit(f & GR_TEXFLAG_ARG_ALPHA_MASK); }},
    {"!(flags & GR_TEXFLAG_DXTL) || !(flags & GR_TEXFLAG_OP_ARG_MASK)",
     [](u32 f) { return !(f & GR_TEXFLAG_DXTL) || !(f & GR_TEXFLAG_OP_ARG_MASK); }},
};
// clang-format on

}  // namespace

// ---- Validation ------------------------------------------------------------------------

bool GrTexFlagsValidate(u32 layerCount, const u32* texFlags) {
    bool anyDxtl = false;
    bool anyConstant = false;
    for (u32 layer = 0; layer < layerCount; ++layer) {
        const u32 flags = texFlags[layer];
        for (const TexFlagRule& rule : GR_TEXFLAG_RULES) {
            if (!rule.holds(flags)) {
                LogWrite(LOG_TYPE_ERROR, "Layer %u flags 0x%x break \"%s\"", layer, flags, rule.text);
                return false;
            }
        }
        anyDxtl |= (flags & GR_TEXFLAG_DXTL) != 0;
        anyConstant |= (flags & GR_TEXFLAG_ARG_CONSTANT_MASK) != 0;
    }
    if (anyDxtl && anyConstant) {
        LogWrite(LOG_TYPE_ERROR, "Layer flags break \"!anyDxtl || !anyConstant\"");
        return false;
    }
    return true;
}

bool GrTexArrayIsDense(u32 count, const i32* texArray, u32* outRange) {
    CGrTexSetUse use;
    for (u32 i = 0; i < count; ++i)
        use.Add(texArray[i]);
    *outRange = use.range;
    return use.IsDense();
}

// ---- Normal shaders --------------------------------------------------------------------

CIGrShaderNormal::CIGrShaderNormal(u32 layerCount, const u32* texOp, const u32* texFlags, const i32* texArray,
                                   u32 shaderFlags) {
    m_texOp.Copy(texOp, layerCount);
    if (texArray) {
        m_texArray.Copy(texArray, layerCount);
    } else {
        m_texArray.SetCount(layerCount);
        MemZero(m_texArray.Ptr(), m_texArray.Bytes());
    }
    if (texFlags) {
        m_texFlags.Copy(texFlags, layerCount);
    } else {
        m_texFlags.SetCount(layerCount);
        MemZero(m_texFlags.Ptr(), m_texFlags.Bytes());
    }
    m_shaderFlags = shaderFlags & GR_SHADER_FLAGS_MATERIAL;
    for (u32 layer = layerCount; layer-- > 0;) {
        u32 flags = m_texFlags[layer];
        if (!BlendsByLayerAlpha(m_texOp[layer]))
            flags &= ~GR_TEXFLAG_ALPHA_REF_HIGH;
        m_texFlags[layer] = CoordFlags(flags, m_texArray[layer]);
    }
}

CIGrShaderNormal::~CIGrShaderNormal() { ShareHash<CIGrShaderNormal>().Remove(this); }

u32 CIGrShaderNormal::GetHash() const {
    const u32 flags = m_shaderFlags & GR_SHADER_FLAGS_MATERIAL;
    u32 hash = MemHash(&flags, sizeof(flags));
    hash = HashMix(hash, m_texOp.Ptr(), m_texOp.Bytes());
    hash = HashMix(hash, m_texArray.Ptr(), m_texArray.Bytes());
    return HashMix(hash, m_texFlags.Ptr(), m_texFlags.Bytes());
}

bool CIGrShaderNormal::operator==(const CIGrShaderNormal& other) const {
    return !((m_shaderFlags ^ other.m_shaderFlags) & GR_SHADER_FLAGS_MATERIAL) && ArraysEqual(m_texOp, other.m_texOp) &&
           ArraysEqual(m_texArray, other.m_texArray) && ArraysEqual(m_texFlags, other.m_texFlags);
}

void CIGrShaderNormal::Finish() {
    const u32 count = m_texOp.Count();
    bool anyOpaqueLayer = false;  // a layer without the alpha-test bit
    for (u32 layer = count; layer-- > 0;) {
        const u32 flags = m_texFlags[layer];
        const i32 set = m_texArray[layer];
        if (set >= 0 && u32(set) + 1 > m_texArrayRange)
            m_texArrayRange = u32(set) + 1;
        if (NeedsNormals(set))
            m_shaderFlags |= GR_SHADER_FLAG_NORMALS;
        if (flags & GR_TEXFLAG_DXTL)
            m_shaderFlags |= GR_SHADER_FLAG_DXTL;
        else if (flags & GR_TEXFLAG_ARG_CONSTANT_MASK)
            m_shaderFlags |= GR_SHADER_FLAG_CONSTANT;
        if (flags & GR_TEXFLAG_ARG_DIFFUSE_MASK)
            m_shaderFlags |= GR_SHADER_FLAG_DIFFUSE;
        if (flags & GR_TEXFLAG_PASS_BREAK)
            m_shaderFlags |= GR_SHADER_FLAG_PASS_BREAK;
        anyOpaqueLayer |= !(flags & GR_TEXFLAG_ALPHA_REF_HIGH);
    }
    const u32 bottomOp = m_texOp[0];
    const u32 topOp = m_texOp[count - 1];
    if (bottomOp != GR_TEXOP_LOAD)
        m_shaderFlags |= GR_SHADER_FLAG_BLEND_FIRST_PASS;
    const bool loadsBuffer = CheckLoadOp(bottomOp) || topOp == GR_TEXOP_LOAD_ALPHA ||
                             topOp == GR_TEXOP_LOAD_ALPHA_INVERSE;
    if (loadsBuffer || !anyOpaqueLayer)
        return;
    m_shaderFlags |= GR_SHADER_FLAG_TRANSLUCENT;
    bool sameOp = bottomOp == GR_TEXOP_ADD || bottomOp == GR_TEXOP_MODULATE;
    for (u32 layer = 1; layer < count && sameOp; ++layer)
        sameOp = m_texOp[layer] == bottomOp;
    if (!sameOp)
        m_shaderFlags |= GR_SHADER_FLAG_ORDER_DEPENDENT;
}

bool CIGrShaderNormal::BuildPass(u32 pass, u32* stageCount, GrStageDef* stages, u32* outLast) {
    if (!GrStageBuildPass(m_texOp.Count(), m_texOp.Ptr(), m_texFlags.Ptr(), pass, stageCount, stages, outLast))
        return false;
    const u32 count = stageCount[pass];
    ApplyArgSources(stages, count);
    for (u32 i = 0; i < count; ++i)
        if (stages[i].texLayer != -1)
            stages[i].texture = m_texArray[u32(stages[i].texLayer)];
    return true;
}

CIGrShaderNormal* IGrShaderNormalIntern(u32 layerCount, const u32* texOp, const u32* texFlags, const i32* texArray,
                                        u32 shaderFlags) {
    if (!ASSERT(layerCount) || !ASSERT(texOp) || (texFlags && !ASSERT(GrTexFlagsValidate(layerCount, texFlags))))
        return nullptr;
    return Intern(new CIGrShaderNormal(layerCount, texOp, texFlags, texArray, shaderFlags));
}

// ---- Effect shaders --------------------------------------------------------------------

CIGrShaderEffect::CIGrShaderEffect(u32 passCount, const u32* bufferOp, const u32* stageCount, u32 stageTotalCount,
                                   const i32* texLayer, const u32* argFlags, const u32* texColorOp,
                                   const u32* texAlphaOp, const u32* texFlags, const i32* texArray,
                                   u32 shaderFlags) {
    m_passStageCount.SetCount(passCount);
    m_stages.SetCount(stageTotalCount + passCount);
    u32 stage = 0;
    GrStageDef* out = m_stages.Ptr();
    for (u32 pass = 0; pass < passCount; ++pass) {
        m_passStageCount[pass] = stageCount[pass] + 1;
        u32 carried = 0;
        for (u32 k = 0; k < stageCount[pass]; ++k, ++stage) {
            ASSERT(texColorOp[stage] < GR_TEXOPS);
            ASSERT(texAlphaOp[stage] < GR_TEXOPS);
            GrStageDef rec{argFlags[stage],
                           texColorOp[stage],
                           texAlphaOp[stage],
                           (texFlags ? texFlags[stage] : 0) | carried,
                           texLayer[stage],
                           texArray ? texArray[stage] : 0};
            rec.texFlags = CoordFlags(rec.texFlags, rec.texture);
            if (rec.colorOp == GR_TEXOP_23 || rec.alphaOp == GR_TEXOP_23)
                rec.texFlags |= GR_TEXFLAG_OP_23;
            carried |= rec.texFlags & (GR_TEXFLAG_PASS_BREAK | GR_TEXFLAG_CARRY);
            *out++ = rec;
        }
        *out++ = GrStageDef{GR_STAGE_ARG_CLOSING, EffectBufferOp(bufferOp[pass]), GR_TEXOPS, carried, -1,
                            GR_STAGE_NO_TEXTURE};
    }
    m_shaderFlags = shaderFlags & GR_SHADER_FLAGS_MATERIAL;
}

CIGrShaderEffect::~CIGrShaderEffect() { ShareHash<CIGrShaderEffect>().Remove(this); }

u32 CIGrShaderEffect::GetHash() const { return MemHash(m_stages.Ptr(), m_stages.Bytes()); }

bool CIGrShaderEffect::operator==(const CIGrShaderEffect& other) const {
    return !((m_shaderFlags ^ other.m_shaderFlags) & GR_SHADER_FLAGS_MATERIAL) &&
           ArraysEqual(m_passStageCount, other.m_passStageCount) && ArraysEqual(m_stages, other.m_stages);
}

void CIGrShaderEffect::Finish() {
    const std::span<const GrStageDef> records(m_stages.Ptr(), m_stages.Count());
    CGrTexSetUse sets;
    bool anyLoadPass = false;
    for (const GrStageDef& rec : records) {
        if (rec.texFlags & GR_TEXFLAG_PASS_BREAK)
            m_shaderFlags |= GR_SHADER_FLAG_PASS_BREAK;
        if (IsClosing(rec)) {
            anyLoadPass |= rec.colorOp == GR_TEXOP_LOAD;
            continue;
        }
        sets.Add(rec.texture);
        if (rec.colorOp == GR_TEXOP_23 || rec.alphaOp == GR_TEXOP_23)
            m_shaderFlags |= GR_SHADER_FLAG_OP_23;
        if (NeedsNormals(rec.texture))
            m_shaderFlags |= GR_SHADER_FLAG_NORMALS;
        if (rec.argFlags & GR_STAGE_ARG_CONSTANT_MASK)
            m_shaderFlags |= GR_SHADER_FLAG_CONSTANT;
        if (rec.argFlags & GR_STAGE_ARG_DIFFUSE_MASK)
            m_shaderFlags |= GR_SHADER_FLAG_DIFFUSE;
    }
    m_texArrayRange = sets.range;
    if (!sets.IsDense())
        ASSERT_TEXT("(1u << m_texArrayRange) - 1 == texArrayBits");
    if (!anyLoadPass)
        m_shaderFlags |= GR_SHADER_FLAG_BLEND_FIRST_PASS;

    // Translucent when a pass blends over the buffer without the alpha-test bit on its
    // last alpha stage; a pass that loads the buffer makes it opaque.
    bool translucent = false;
    bool alphaTested = false;
    for (const GrStageDef& rec : records) {
        if (!IsClosing(rec)) {
            if (rec.alphaOp != GR_TEXOP_UNCHANGED)
                alphaTested = (rec.texFlags & GR_TEXFLAG_ALPHA_REF_HIGH) != 0;
            continue;
        }
        const u32 op = rec.colorOp;
        if (op == GR_TEXOP_LOAD) {
            translucent = false;
            break;
        }
        const bool loadsAlpha = op == GR_TEXOP_LOAD_ALPHA || op == GR_TEXOP_LOAD_ALPHA_INVERSE ||
                                op == GR_TEXOP_UNCHANGED || op == 17 || op == 18;
        if (!loadsAlpha && !alphaTested)
            translucent = true;
        alphaTested = false;
    }
    if (!translucent)
        return;
    m_shaderFlags |= GR_SHADER_FLAG_TRANSLUCENT;
    const GrStageDef* previous = nullptr;
    for (const GrStageDef& rec : records) {
        if (!IsClosing(rec))
            continue;
        if ((rec.colorOp != GR_TEXOP_ADD && rec.colorOp != GR_TEXOP_MODULATE) ||
            (previous && rec.colorOp != previous->colorOp)) {
            m_shaderFlags |= GR_SHADER_FLAG_ORDER_DEPENDENT;
            break;
        }
        previous = &rec;
    }
}

bool CIGrShaderEffect::BuildPass(u32 pass, u32* stageCount, GrStageDef* stages, u32* outLast) {
    const u32 passCount = m_passStageCount.Count();
    if (!ASSERT(pass < passCount) || m_passStageCount[pass] > stageCount[pass])
        return false;
    u32 first = 0;
    for (u32 p = 0; p < pass; ++p)
        first += m_passStageCount[p];
    stageCount[pass] = m_passStageCount[pass];
    memcpy(stages, &m_stages[first], stageCount[pass] * sizeof(GrStageDef));
    *outLast = pass + 1 == passCount;
    return true;
}

CIGrShaderEffect* IGrShaderEffectIntern(u32 passCount, const u32* bufferOp, const u32* stageCount,
                                        u32 stageTotalCount, const i32* texLayer, const u32* argFlags,
                                        const u32* texColorOp, const u32* texAlphaOp, const u32* texFlags,
                                        const i32* texArray, u32 shaderFlags) {
    u32 total = 0;
    for (u32 pass = 0; pass < passCount; ++pass)
        total += stageCount[pass];
    if (!ASSERT(passCount) || !ASSERT(total == stageTotalCount))
        return nullptr;
    return Intern(new CIGrShaderEffect(passCount, bufferOp, stageCount, stageTotalCount, texLayer, argFlags,
                                       texColorOp, texAlphaOp, texFlags, texArray, shaderFlags));
}

// ---- Back-end accessors ----------------------------------------------------------------

i32 DdiShaderGetPass(i32 shaderId, u32 pass, u32* stageCounts, GrDdiStage* stages, u32* shaderFlags,
                     i32* lastPass) {
    auto* shader = static_cast<CIGrShader*>(IGrIdDeref(DDI_ID_SHADER, shaderId));
    GrStageDef records[GR_STAGE_MAX_RECORDS];
    u32 last = 0;
    bool built = false;
    if (shader) {
        *shaderFlags = shader->m_shaderFlags;
        if (stageCounts[pass] > GR_STAGE_MAX_RECORDS)
            stageCounts[pass] = GR_STAGE_MAX_RECORDS;
        built = shader->BuildPass(pass, stageCounts, records, &last);
    }
    if (!built) {
        // Diffuse colour without texture, and no further pass.
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "Shader %d: pass %u cannot be built; the fallback pass is drawn", shaderId,
                       pass);
        stageCounts[pass] = 2;
        records[0] = GrStageDef{GR_STAGE_ARG_DIFFUSE_COLOR, GR_TEXOP_LOAD, GR_TEXOP_UNCHANGED, 0, -1, -1};
        records[1] = GrStageDef{0, GR_TEXOP_LOAD, GR_TEXOPS, 0, -1, -1};
        last = 1;
    }
    for (u32 i = 0; i < stageCounts[pass]; ++i) {
        const GrStageDef& rec = records[i];
        stages[i] = GrDdiStage{rec.argFlags, rec.colorOp,  rec.alphaOp,
                               rec.texFlags, rec.texLayer, u32(rec.texture)};
    }
    *lastPass = i32(last);
    return built;
}

i32 DdiShaderIsBinary(i32 shaderId) {
    auto* shader = static_cast<CIGrShader*>(IGrIdDeref(DDI_ID_SHADER, shaderId));
    return shader && shader->IsBinary();
}
