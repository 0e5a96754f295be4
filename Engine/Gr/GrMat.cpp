/*
 * Builds materials and shares equal ones. A material joins a collage (its list of textures) and a
 * shader (how layers or passes combine) with flags and a sort order. Intern functions build a
 * candidate and hand back an equal object where one is kept, so collage and shader come first and
 * the material can compare them by pointer. The create functions taking handles check their
 * arguments, then intern these parts in turn. The back end comes from the other side: it passes an
 * id to the Ddi functions, which have the shader write one pass of stage records. Compiled shaders
 * read their layers from a file chunk instead, after waiting for the file.
 */
#include "Engine/Gr/GrMat.h"

#include <cstring>
#include <span>

#include "Core/Basics/BitMath.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/Cmat/Cmat.h"

namespace {

// The first op that plain layers may not use: GrMaterialCreate accepts ops below it. As a record's
// alpha op it makes ApplyArgSources skip the alpha channel.
constexpr u32 GR_TEXOP_UNCHANGED = GR_TEXOP_FIRST_EFFECT;
constexpr u32 GR_TEXOP_23 = 23;  // an effect-only op the back end gives its own meaning

// The high half is folded onto the low one so that both count: 0x123456780 gives 0x23456780 ^ 0x1
// = 0x23456781. The result depends on the address, so it means nothing outside this run.
u32 FoldPointer(const void* ptr) {
    const u64 bits = reinterpret_cast<uintptr_t>(ptr);
    return u32(bits ^ (bits >> 32));
}

// Texture-coordinate sets a material may use (the vertex formats' limit).
constexpr i32 GR_MATERIAL_TEX_SETS = 8;

// Texture-coordinate sets other than vertex sets that need vertex normals.
bool NeedsNormals(i32 set) { return set == -2 || set == -3; }

// The share hashes, built on first use; compiled materials have a second one (table 1).
// Their entries unlink themselves.
template <class T, int TABLE = 0>
THash<T, T>& ShareHash() {
    return IGrShareHash<T, TABLE>();
}

// Interning: the equal object already kept, the new one destroyed; or the new one,
// kept, with *kept set.
template <class T, int TABLE = 0>
T* Share(T* object, bool* kept) {
    THash<T, T>& hash = ShareHash<T, TABLE>();
    *kept = false;
    if (T* existing = hash.Find(*object)) {
        // The destructor gives back the references the constructor took. It also calls Remove on
        // the share hash for an object that was not inserted, so Remove has to accept that.
        delete object;
        return existing;
    }
    // The hash is handed over here, so what GetHash and operator== read must not change while the
    // object is kept. Shaders gain derived flags after this point, which is why their keys mask
    // the flag word or use a separate copy of it.
    hash.Insert(object, object->GetHash());
    *kept = true;
    return object;
}

// A kept new shader takes its id and derived flags.
template <class T>
T* Intern(T* shader) {
    bool kept;
    shader = Share(shader, &kept);
    if (!kept)
        return shader;
    // The id is taken after sharing, so a duplicate that is thrown away uses none up.
    shader->TakeId(DDI_ID_SHADER);
    // Finish only ORs flags in, and the layer shader's version only raises m_texArrayRange, so
    // both must start from a known base here.
    shader->m_shaderFlags &= GR_SHADER_FLAGS_MATERIAL;
    shader->m_texArrayRange = 0;
    shader->Finish();
    return shader;
}

// The running hash is multiplied before the next block is mixed in, so the same blocks in another
// order generally give another value.
u32 HashMix(u32 hash, const void* data, unsigned bytes) { return (hash * 0x9E3779B1u) ^ MemHash(data, bytes); }

// Empty arrays may hold no storage: they are equal without a look.
template <class T>
bool ArraysEqual(const TFArray<T>& a, const TFArray<T>& b) {
    // Bytes are compared, not elements: T must have no padding with stray contents, and arrays of
    // pointers compare by address. The counts are tested first, so a's size in bytes holds for b
    // too.
    return a.Count() == b.Count() && (!a.Count() || !memcmp(a.Ptr(), b.Ptr(), a.Bytes()));
}

// Where one channel of a stage takes its argument from.
struct GrArgChannel {
    // A pointer to member lets the same code change colorOp for one channel and alphaOp for the
    // other.
    u32 GrStageDef::*op;
    u32 diffuseFlag;         // layer flag naming the diffuse source
    u32 constantFlag;        // layer flag naming the constant source
    u32 firstConstantFlags;  // layer flags that combine a first texture with the constant
    u32 diffuseArg, constantArg, textureArg, firstDiffuseArg, firstConstantArg;
};

// Colour and alpha differ in one rule: on a pass's first textured stage GR_TEXFLAG_DXTL also
// selects the constant colour argument, while alpha needs the constant flag itself.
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
    // Worked case: a first stage with GR_TEXFLAG_ARG_DIFFUSE_COLOR ends with the texture and
    // first-diffuse colour arguments and keeps its op. Without a source flag it has the texture
    // argument alone and its op becomes GR_TEXOP_LOAD. Later stages keep their op, since they
    // combine with the result of the stage before.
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
        // PickSource and ApplyArgChannel only add bits, so whatever the record held before has to
        // go first.
        rec.argFlags = 0;
        if (rec.texLayer == -1)
            rec.texture = GR_STAGE_NO_TEXTURE;
        // The closing record holds the blend with the buffer, not a stage, so it gets no argument
        // sources. Its alpha op is GR_TEXOPS and would pass the test below.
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
    // The index is op - 17: op 17 gives GR_TEXOP_LOAD_ALPHA, op 20 gives entry 3,
    // GR_TEXOP_ADD_ALPHA_INVERSE. Ops outside 17 to 22 come back unchanged.
    constexpr u32 PLAIN[] = {GR_TEXOP_LOAD_ALPHA,       GR_TEXOP_LOAD_ALPHA_INVERSE, GR_TEXOP_ADD_ALPHA,
                             GR_TEXOP_ADD_ALPHA_INVERSE, GR_TEXOP_BLEND_ALPHA,        GR_TEXOP_BLEND_ALPHA_INVERSE};
    return op >= 17 && op <= 22 ? PLAIN[op - 17] : op;
}

// GR_TEXOPS is one past the last valid op, so no real stage can carry it. In an effect shader's
// flat record array this mark is what tells Finish where a pass ends.
bool IsClosing(const GrStageDef& rec) { return rec.alphaOp == GR_TEXOPS; }

// The texture-coordinate sets stages read: one more than the highest, and whether every
// set below it is read too.
struct CGrTexSetUse {
    // Negative sets are not vertex sets and leave the result alone. Shifting a 64-bit value by 64
    // or more is undefined, so a higher set only raises the range, and a range above 64 makes
    // IsDense false.
    void Add(i32 set) {
        if (set < 0)
            return;
        if (u32(set) + 1 > range)
            range = u32(set) + 1;
        if (set < 64)
            used |= u64(1) << set;
    }
    // Sets 0, 1, 1 give used 0b11 and range 2, which matches the mask 0b11. Sets 0 and 2 give
    // 0b101 against 0b111, so set 1 is missing. No sets at all count as dense (0 against 0). Range
    // 64 has its own mask because a shift by 64 is undefined.
    bool IsDense() const { return range <= 64 && used == (range == 64 ? ~u64(0) : (u64(1) << range) - 1); }

    u64 used = 0;
    u32 range = 0;
};

// The text is what the log prints when holds returns false, so the two must be changed together.
struct TexFlagRule {
    const char* text;
    bool (*holds)(u32 flags);
};

// Taking the lowest set bit leaves a one-bit value as it is, while 0b0110 becomes 0b0010 and
// differs. Zero must pass as well, since a layer may name no source.
bool AtMostOneBit(u32 bits) { return bits == BitMathLowBit(bits); }

// clang-format off
constexpr TexFlagRule GR_TEXFLAG_RULES[] = {
    {"!(flags & GR_TEXFLAG_TEXTURE_IDENTITY) || (flags & GR_TEXFLAG_OP_ARG_MASK)",
     [](u32 f) { return !(f & GR_TEXFLAG_TEXTURE_IDENTITY) || (f & GR_TEXFLAG_OP_ARG_MASK); }},
    {"!(flags & GR_TEXFLAG_OP_ARG_MASK) || (flags & GR_TEXFLAG_ARG_COLOR_MASK) || (flags & GR_TEXFLAG_ARG_ALPHA_MASK)",
     [](u32 f) { return !(f & GR_TEXFLAG_OP_ARG_MASK) ||
     (f & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)); }},
    {"!(flags & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)) || (flags & GR_TEXFLAG_OP_ARG_MASK)",
     [](u32 f) { return !(f & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)) ||
     (f & GR_TEXFLAG_OP_ARG_MASK); }},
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
    // The rules see one layer at a time. These two gather over all layers, because DXTL on one
    // layer and a constant source on another also exclude each other.
    bool anyDxtl = false;
    bool anyConstant = false;
    for (u32 layer = 0; layer < layerCount; ++layer) {
        const u32 flags = texFlags[layer];
        for (const TexFlagRule& rule : GR_TEXFLAG_RULES) {
            // The first broken rule ends the check, so the log shows one fault per call even when
            // more rules are broken.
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

// The range is written in both cases. {0, 1, -1} gives range 2 and true; {1} gives range 2 and
// false, since set 0 is missing.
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
        // A null array means set 0 for each layer. It is written out as zeros so that this shader
        // equals one that was given explicit zeros.
        m_texArray.SetCount(layerCount);
        MemZero(m_texArray.Ptr(), m_texArray.Bytes());
    }
    if (texFlags) {
        m_texFlags.Copy(texFlags, layerCount);
    } else {
        // Null flags are stored as zeros for the same reason: the key compares the arrays byte for
        // byte.
        m_texFlags.SetCount(layerCount);
        MemZero(m_texFlags.Ptr(), m_texFlags.Bytes());
    }
    m_shaderFlags = shaderFlags & GR_SHADER_FLAGS_MATERIAL;
    for (u32 layer = layerCount; layer-- > 0;) {
        u32 flags = m_texFlags[layer];
        // A bit without effect on this op is dropped before the shader is hashed, so that layers
        // differing only in that bit share one shader.
        if (!BlendsByLayerAlpha(m_texOp[layer]))
            flags &= ~GR_TEXFLAG_ALPHA_REF_HIGH;
        m_texFlags[layer] = CoordFlags(flags, m_texArray[layer]);
    }
}

CIGrShaderNormal::~CIGrShaderNormal() { ShareHash<CIGrShaderNormal>().Remove(this); }

u32 CIGrShaderNormal::GetHash() const {
    // The mask must be the same as in operator==. Equal shaders have to hash alike, and the one
    // already kept carries flags that Finish derived while the new candidate has none yet.
    const u32 flags = m_shaderFlags & GR_SHADER_FLAGS_MATERIAL;
    u32 hash = MemHash(&flags, sizeof(flags));
    hash = HashMix(hash, m_texOp.Ptr(), m_texOp.Bytes());
    hash = HashMix(hash, m_texArray.Ptr(), m_texArray.Bytes());
    return HashMix(hash, m_texFlags.Ptr(), m_texFlags.Bytes());
}

// XOR leaves the bits in which the flag words differ, and the mask keeps those the caller asked
// for. Flags that Finish added to a kept shader therefore do not stop a match.
bool CIGrShaderNormal::operator==(const CIGrShaderNormal& other) const {
    return !((m_shaderFlags ^ other.m_shaderFlags) & GR_SHADER_FLAGS_MATERIAL) && ArraysEqual(m_texOp, other.m_texOp) &&
           ArraysEqual(m_texArray, other.m_texArray) && ArraysEqual(m_texFlags, other.m_texFlags);
}

// Derives from the layers what drawing needs to know: the vertex sets, the inputs used, and
// whether the result is translucent. It needs at least one layer, as ops 0 and count - 1 are read;
// IGrShaderNormalIntern checks that.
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
    // Any other bottom op combines with what the buffer already holds.
    if (bottomOp != GR_TEXOP_LOAD)
        m_shaderFlags |= GR_SHADER_FLAG_BLEND_FIRST_PASS;
    const bool loadsBuffer = CheckLoadOp(bottomOp) || topOp == GR_TEXOP_LOAD_ALPHA ||
                             topOp == GR_TEXOP_LOAD_ALPHA_INVERSE;
    // Opaque when the buffer is loaded, or when each layer has the alpha-test bit. The constructor
    // clears that bit on ops that do not blend by layer alpha, so a single such layer is enough to
    // set anyOpaqueLayer.
    if (loadsBuffer || !anyOpaqueLayer)
        return;
    m_shaderFlags |= GR_SHADER_FLAG_TRANSLUCENT;
    // Sums and products come out the same in any drawing order, provided one kind is used
    // throughout. On reaching this point {ADD, ADD} needs no sorting, while {ADD, MODULATE} is
    // marked order dependent.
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
    // The record's texture field receives the layer's texture-coordinate set, not a texture.
    // texLayer keeps naming the layer.
    for (u32 i = 0; i < count; ++i)
        if (stages[i].texLayer != -1)
            stages[i].texture = m_texArray[u32(stages[i].texLayer)];
    return true;
}

CIGrShaderNormal* IGrShaderNormalIntern(u32 layerCount, const u32* texOp, const u32* texFlags, const i32* texArray,
                                        u32 shaderFlags) {
    // texFlags and texArray may be null; a missing layer count or op array gives null. The result
    // carries no reference for the caller: the material's constructor takes its own.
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
    // Each pass gets one record more than its stages, the closing one. Passes of 2 and 1 stages
    // (total 3) make 5 records and pass counts of 3 and 2.
    m_stages.SetCount(stageTotalCount + passCount);
    u32 stage = 0;
    GrStageDef* out = m_stages.Ptr();
    for (u32 pass = 0; pass < passCount; ++pass) {
        m_passStageCount[pass] = stageCount[pass] + 1;
        // Flags handed on from stage to stage start afresh in each pass.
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
            // At this point the texture field holds the stage's texture-coordinate set, which is
            // what CoordFlags expects.
            rec.texFlags = CoordFlags(rec.texFlags, rec.texture);
            if (rec.colorOp == GR_TEXOP_23 || rec.alphaOp == GR_TEXOP_23)
                rec.texFlags |= GR_TEXFLAG_OP_23;
            // rec.texFlags already includes what earlier stages handed on, so a pass-break or
            // carry flag set on one stage reaches all later stages of the pass and its closing
            // record.
            carried |= rec.texFlags & (GR_TEXFLAG_PASS_BREAK | GR_TEXFLAG_CARRY);
            *out++ = rec;
        }
        *out++ = GrStageDef{GR_STAGE_ARG_CLOSING, EffectBufferOp(bufferOp[pass]), GR_TEXOPS, carried, -1,
                            GR_STAGE_NO_TEXTURE};
    }
    m_shaderFlags = shaderFlags & GR_SHADER_FLAGS_MATERIAL;
}

CIGrShaderEffect::~CIGrShaderEffect() { ShareHash<CIGrShaderEffect>().Remove(this); }

// Pass counts and shader flags are left out, which is allowed: equal shaders still hash alike, and
// operator== tells apart those that differ only there.
u32 CIGrShaderEffect::GetHash() const { return MemHash(m_stages.Ptr(), m_stages.Bytes()); }

bool CIGrShaderEffect::operator==(const CIGrShaderEffect& other) const {
    return !((m_shaderFlags ^ other.m_shaderFlags) & GR_SHADER_FLAGS_MATERIAL) &&
           ArraysEqual(m_passStageCount, other.m_passStageCount) && ArraysEqual(m_stages, other.m_stages);
}

// Works on the flat record array, where a closing record ends each pass and its colorOp is that
// pass's blend with the buffer. The first walk gathers inputs and vertex sets, the second decides
// on translucency, and the third, for translucent shaders, checks whether drawing order matters.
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
    // GrMaterialCreateEffect turns such arrays away before a shader is built. This test covers
    // callers that come straight to the intern function.
    if (!sets.IsDense())
        ASSERT_TEXT("(1u << m_texArrayRange) - 1 == texArrayBits");
    if (!anyLoadPass)
        m_shaderFlags |= GR_SHADER_FLAG_BLEND_FIRST_PASS;

    // Translucent when a pass blends over the buffer without the alpha-test bit on its
    // last alpha stage; a pass that loads the buffer makes it opaque.
    bool translucent = false;
    // Follows the last stage of the current pass that has an alpha op. It is cleared after the
    // closing record so that one pass does not speak for the next.
    bool alphaTested = false;
    for (const GrStageDef& rec : records) {
        if (!IsClosing(rec)) {
            if (rec.alphaOp != GR_TEXOP_UNCHANGED)
                alphaTested = (rec.texFlags & GR_TEXFLAG_ALPHA_REF_HIGH) != 0;
            continue;
        }
        const u32 op = rec.colorOp;
        // A load overwrites the buffer, so the blending found in earlier passes no longer shows,
        // and later passes are not looked at. With buffer ops {ADD, LOAD} the first pass sets
        // translucent and the second takes it back.
        if (op == GR_TEXOP_LOAD) {
            translucent = false;
            break;
        }
        const bool loadsAlpha = op == GR_TEXOP_LOAD_ALPHA || op == GR_TEXOP_LOAD_ALPHA_INVERSE ||
                                op == GR_TEXOP_UNCHANGED || op == 17 || op == 18;
        // One pass that blends without the alpha test is enough; later passes cannot undo it
        // except by a full load.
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
        // Each pass must add, or each must modulate, for the order not to matter. {ADD, ADD}
        // passes; {ADD, MODULATE} fails at the second closing record, and {BLEND_ALPHA} at the
        // first.
        if ((rec.colorOp != GR_TEXOP_ADD && rec.colorOp != GR_TEXOP_MODULATE) ||
            (previous && rec.colorOp != previous->colorOp)) {
            m_shaderFlags |= GR_SHADER_FLAG_ORDER_DEPENDENT;
            break;
        }
        previous = &rec;
    }
}

// The records were finished in the constructor, so this only copies them. stageCount[pass] comes
// in as the room in stages and leaves as the number written; when the room is too small, it and
// stages stay untouched.
bool CIGrShaderEffect::BuildPass(u32 pass, u32* stageCount, GrStageDef* stages, u32* outLast) {
    const u32 passCount = m_passStageCount.Count();
    if (!ASSERT(pass < passCount) || m_passStageCount[pass] > stageCount[pass])
        return false;
    // Passes lie one after another, so a pass starts at the sum of the counts before it: with
    // counts {3, 2}, pass 1 starts at record 3.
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
    // The constructor reserves records from stageTotalCount but walks the stages by stageCount. If
    // the two disagreed, it would write past the records or leave some unset.
    if (!ASSERT(passCount) || !ASSERT(total == stageTotalCount))
        return nullptr;
    return Intern(new CIGrShaderEffect(passCount, bufferOp, stageCount, stageTotalCount, texLayer, argFlags,
                                       texColorOp, texAlphaOp, texFlags, texArray, shaderFlags));
}

// ---- Compiled shaders ------------------------------------------------------------------

u32 GrMaterialFileOpToTexOp(u32 fileOp) {
    // File ops 0 to 5 keep their number, 6 to 14 move up by one, and 15 becomes 6. Anything from
    // 16 on becomes 0.
    constexpr u32 OPS[16] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 6};
    return fileOp < 16 ? OPS[fileOp] : 0;
}

// Translates bit by bit and drops file bits without an entry, such as 0x400. File flags 0x5 first
// become 0x1 | 0x8 = 0x9. The argument bits are then repaired so that a file with contradictory
// bits still yields usable flags instead of failing.
u32 GrMaterialFileTexFlags(u32 fileFlags) {
    constexpr struct {
        u32 file, engine;
    } BITS[] = {{0x1, 0x1},       {0x2, 0x2},       {0x200000, 0x4},  {0x4, 0x8},        {0x8, 0x10},
                {0x10, 0x20},     {0x20, 0x40},     {0x40, 0x80},     {0x80, 0x100},     {0x100, 0x200},
                {0x200, 0x400},   {0x800, 0x1000},  {0x1000, 0x2000}, {0x2000, 0x4000},  {0x4000, 0x8000},
                {0x10000, 0x20000}, {0x20000, 0x40000}, {0x100000, 0x200000}};
    u32 flags = 0;
    for (const auto& bit : BITS)
        if (fileFlags & bit.file)
            flags |= bit.engine;
    // More than one argument op is a contradiction, and none of them is preferred: all are
    // dropped. The same goes below for a colour or alpha channel that names all its sources at
    // once.
    if (!AtMostOneBit(flags & GR_TEXFLAG_OP_ARG_MASK))
        flags &= ~GR_TEXFLAG_OP_ARG_MASK;
    if ((flags & GR_TEXFLAG_ARG_COLOR_MASK) == GR_TEXFLAG_ARG_COLOR_MASK)
        flags &= ~GR_TEXFLAG_ARG_COLOR_MASK;
    if ((flags & GR_TEXFLAG_ARG_ALPHA_MASK) == GR_TEXFLAG_ARG_ALPHA_MASK)
        flags &= ~GR_TEXFLAG_ARG_ALPHA_MASK;
    // An argument op and a source need each other. These two tests come last because the steps
    // above may have removed either half, and the one left over must then go too.
    if (!(flags & GR_TEXFLAG_OP_ARG_MASK))
        flags &= ~(GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK);
    if (!(flags & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)))
        flags &= ~GR_TEXFLAG_OP_ARG_MASK;
    return flags;
}

// The bits handled here go to the same places as in GrMaterialFlagsToShaderFlags. That function
// also sets 0x8 or 0x4 when culling is not disabled; here neither is set.
u32 GrMaterialFlagsToBinaryShaderFlags(u32 materialFlags) {
    ASSERT(!(materialFlags & GR_MATERIAL_BINARY_FORBIDDEN));
    u32 shaderFlags = 0;
    if (materialFlags & GR_MATERIAL_DISABLE_CULLING)
        shaderFlags |= 0x10;
    if (materialFlags & 0x1)
        shaderFlags |= 0x2;
    if (materialFlags & 0x400)
        shaderFlags |= 0x100;
    if (materialFlags & 0x200)
        shaderFlags |= 0x80;
    return shaderFlags;
}

// The flag word is stored twice: m_keyFlags stays as asked for and serves as the key, while
// ReadGrmt adds bits from the file to m_shaderFlags. The shader holds a reference to the data
// until it is destroyed.
CIGrShaderBinary::CIGrShaderBinary(CIGrShaderData* data, u32 shaderFlags, u32 sortOrder)
    : m_data(data), m_sortOrder(sortOrder), m_keyFlags(shaderFlags) {
    m_shaderFlags = shaderFlags;
    data->AddRef();
    TakeId(DDI_ID_SHADER);
}

CIGrShaderBinary::~CIGrShaderBinary() {
    ShareHash<CIGrShaderBinary>().Remove(this);
    m_data->Release();
}

// The sort order asked for is part of a compiled shader's key, with its data and flags.
// The shader carries that order: its material takes the order the shader reads from the
// file's GRMT chunk, which is the one asked for unless it is 0 (ReadGrmt). Shared across
// orders, the first material's shader would serve a later one that asks for another
// order (say a decal's 4 after an opaque 2), and the later material would take the
// first one's order and be drawn in its batch: the order the file or the caller gave
// would be lost. Materials of one data and flag word thus share a shader only when they
// ask for the same order; the cost is one more shader (and back-end id) per order in use.
u32 CIGrShaderBinary::GetHash() const { return FoldPointer(m_data) ^ m_keyFlags ^ m_sortOrder * 0x9E3779B1u; }

bool CIGrShaderBinary::operator==(const CIGrShaderBinary& other) const {
    return m_data == other.m_data && m_keyFlags == other.m_keyFlags && m_sortOrder == other.m_sortOrder;
}

// Reads the layers from the file's chunk on each call, translates their ops and flags to the
// engine's, and then builds the pass as a layer shader does. It blocks until the file has arrived.
bool CIGrShaderBinary::BuildPass(u32 pass, u32* stageCount, GrStageDef* stages, u32* outLast) {
    m_data->WaitForFile();
    IPackFile* pack = m_data->m_pack;
    if (!pack)
        return false;
    const wchar* name = m_data->Name();
    const auto* grsn = static_cast<const CmatGrShaderNormal*>(CmatLockChunk(pack, name, CMAT_CHUNK_GRSN));
    if (!grsn)
        return false;
    const u32 layerCount = grsn->layerCount;
    TFArray<u32> ops(layerCount), flags(layerCount);
    for (u32 layer = 0; layer < layerCount; ++layer) {
        // The op and flag arrays in the chunk have their own counts and may be shorter than the
        // layer count; missing entries are read as 0.
        ops[layer] = layer < grsn->texOpCount ? GrMaterialFileOpToTexOp(grsn->texOp[layer]) : 0;
        flags[layer] = layer < grsn->texFlagCount ? GrMaterialFileTexFlags(grsn->texFlags[layer]) : 0;
    }
    bool built = GrStageBuildPass(layerCount, ops.Ptr(), flags.Ptr(), pass, stageCount, stages, outLast);
    // Errors past this point are noted here instead of returned, so that each path reaches
    // UnlockChunk. The earlier returns come before a chunk has been locked.
    const char* fault = built ? nullptr : "its layers cannot be combined";
    if (built) {
        const u32 count = stageCount[pass];
        ApplyArgSources(stages, count);
        for (u32 i = 0; i < count && !fault; ++i) {
            GrStageDef& rec = stages[i];
            if (rec.texLayer == -1)
                continue;
            // Kept in a local because texLayer is overwritten below. The layer number indexes the
            // chunk's arrays; the value that replaces it is the file's own entry for that layer.
            const u32 layer = u32(rec.texLayer);
            if (layer >= grsn->texArrayCount || layer >= grsn->texTransformCount || layer >= grsn->texLayerCount) {
                fault = "a layer has no texture-coordinate set";
                break;
            }
            // The cast brings out negative sets, which stand for coordinates that do not come from
            // a vertex set. They pass the upper limit below.
            const i32 set = i32(grsn->texArray[layer]);
            if (set >= i32(GR_MATERIAL_TEX_SETS)) {
                fault = "a texture-coordinate set is out of range";
                break;
            }
            // Sets from 0 up, -1, -2 and -3 stay as they are; any other negative value, say -7,
            // becomes -2.
            rec.texture = set >= 0 || set == -1 || NeedsNormals(set) ? set : -2;
            rec.texLayer = i32(grsn->texLayer[layer]);
        }
    }
    pack->UnlockChunk(CMAT_CHUNK_GRSN);
    if (fault) {
        CFilePrintName printName(name ? name : u"<data>");
        LogWrite(LOG_TYPE_ERROR, u"Compiled material '%s': pass %u not built, %S", printName.Get(), pass, fault);
    }
    return !fault;
}

u32 CIGrShaderBinary::GetTextureMask(u32 level) {
    m_data->WaitForFile();
    // Levels 0 to 3 have their own mask. A higher level gets all bits, so no texture is left out.
    return level < 4 ? m_data->m_textureMasks[level] : 0xFFFFFFFF;
}

// Takes over what the file says about drawing. The outputs get defaults first, so a caller has
// defined values even when the chunk is missing or a range is too large and the result is false.
bool CIGrShaderBinary::ReadGrmt(const CmatGr* grmt, u32* outShaderFlags, u32* outSortOrder, u32* outTexCount,
                                u32* outTexTransformRange, u32* outSortTri) {
    *outShaderFlags = 0;
    *outSortOrder = GR_SORT_OPAQUE;
    *outTexCount = 0;
    *outTexTransformRange = 0;
    *outSortTri = 0;
    if (!grmt || grmt->texArrayRange > CMAT_MAX_TEX_ARRAY_RANGE || grmt->texTransformRange > CMAT_MAX_TEX_ARRAY_RANGE)
        return false;
    constexpr struct {
        u32 file, shader;
    } FLAGS[] = {{0x1, 0x1000},    {0x2, 0x10000},  {0x4, 0x20000}, {0x8, 0xC0000},
                 {0x10, 0x4000000}, {0x20, 0x4000}, {0x40, 0x40000}, {0x80, 0x1000000}};
    u32 shaderFlags = 0;
    // File flags 0x5, for example, give 0x1000 | 0x20000 = 0x21000.
    for (const auto& bit : FLAGS)
        if (grmt->flags & bit.file)
            shaderFlags |= bit.shader;
    constexpr u32 SORTS[12] = {1, 2, 3, 4, 7, 5, 6, 10, 11, 15, 16, 9};
    u32 sortOrder = m_sortOrder;
    // An order asked for at creation wins over the file's. Otherwise the file's number goes
    // through the table: 4 becomes 7, 11 becomes 9, and 12 or more is treated as opaque.
    if (!sortOrder)
        sortOrder = grmt->sortOrder < 12 ? SORTS[grmt->sortOrder] : GR_SORT_OPAQUE;
    // Tested on the final order, so an occluder order that comes from the file sets the bit as
    // well. IGrShaderBinaryIntern could only look at the order asked for.
    if (sortOrder == GR_SORT_OPAQUE_OCCLUDER)
        shaderFlags |= 0x800;
    *outShaderFlags = shaderFlags;
    *outSortOrder = sortOrder;
    *outSortTri = grmt->sortTri;
    *outTexCount = grmt->texCount;
    *outTexTransformRange = grmt->texTransformRange;
    memcpy(m_data->m_textureMasks, grmt->textureMasks, sizeof(m_data->m_textureMasks));
    // The bits go into m_shaderFlags and not into m_keyFlags, since this shader is already in the
    // share hash under its key.
    m_shaderFlags |= shaderFlags;
    m_texArrayRange = grmt->texArrayRange;
    return true;
}

CIGrShaderBinary* IGrShaderBinaryIntern(CIGrShaderData* data, u32 materialFlags, u32 sortOrder) {
    if (!ASSERT(data))
        return nullptr;
    const u32 shaderFlags =
        (sortOrder == GR_SORT_OPAQUE_OCCLUDER ? 0x800 : 0) | GrMaterialFlagsToBinaryShaderFlags(materialFlags);
    // Look first: a new compiled shader takes its id as it is built. The key holds the
    // sort order asked for (see GetHash), so each order keeps its own.
    THash<CIGrShaderBinary, CIGrShaderBinary>& hash = ShareHash<CIGrShaderBinary>();
    // Compares field by field along the whole hash, because Find would need a finished shader to
    // compare with. The cost grows with the number of compiled shaders kept.
    for (CIGrShaderBinary* shader = hash.Head(); shader; shader = hash.Next(shader))
        if (shader->m_data == data && shader->m_keyFlags == shaderFlags && shader->m_sortOrder == sortOrder)
            return shader;
    auto* shader = new CIGrShaderBinary(data, shaderFlags, sortOrder);
    hash.Insert(shader, shader->GetHash());
    return shader;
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
        // stageCounts[pass] comes in as the room the caller has. It is cut to the size of the
        // local array, because BuildPass takes it as the limit for what it may write there.
        if (stageCounts[pass] > GR_STAGE_MAX_RECORDS)
            stageCounts[pass] = GR_STAGE_MAX_RECORDS;
        built = shader->BuildPass(pass, stageCounts, records, &last);
    }
    if (!built) {
        // Diffuse colour without texture, and no further pass: the fallback stands for the
        // whole shader, not for this pass alone. Left as the failed build left it, the
        // last-pass flag may be 0 (a compiled shader without data fails before it is
        // touched), and a caller that asks for pass after pass until it reads 1 would draw
        // the fallback again for every pass number it tries, without end.
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "Shader %d: pass %u cannot be built; the fallback pass is drawn", shaderId,
                       pass);
        // The fallback is one stage and its closing record, whatever count came in, so the
        // caller's array needs room for at least two entries.
        stageCounts[pass] = 2;
        records[0] = GrStageDef{GR_STAGE_ARG_DIFFUSE_COLOR, GR_TEXOP_LOAD, GR_TEXOP_UNCHANGED, 0, -1, -1};
        records[1] = GrStageDef{0, GR_TEXOP_LOAD, GR_TEXOPS, 0, -1, -1};
        last = 1;
    }
    // Copied for a built pass and for the fallback alike. Negative coordinate sets become large
    // unsigned numbers: -1 arrives as 0xFFFFFFFF.
    for (u32 i = 0; i < stageCounts[pass]; ++i) {
        const GrStageDef& rec = records[i];
        stages[i] = GrDdiStage{rec.argFlags, rec.colorOp,  rec.alphaOp,
                               rec.texFlags, rec.texLayer, u32(rec.texture)};
    }
    *lastPass = i32(last);
    // False tells the caller that the stages hold the fallback; they are filled in and can be
    // drawn all the same.
    return built;
}

const void* DdiShaderGetBinaryData(i32 shaderId, u32 chunkId, u32 chunkVersion, u32* shaderFlags) {
    auto* shader = static_cast<CIGrShader*>(IGrIdDeref(DDI_ID_SHADER, shaderId));
    if (!shader || !ASSERT(shader->IsBinary()))
        return nullptr;
    // The cast is valid only because IsBinary was tested above; other kinds of shader have no
    // m_data.
    auto* binary = static_cast<CIGrShaderBinary*>(shader);
    *shaderFlags = binary->m_shaderFlags;
    binary->m_data->WaitForFile();
    return binary->m_data->LockChunk(chunkId, chunkVersion);
}

i32 DdiShaderIsBinary(i32 shaderId) {
    auto* shader = static_cast<CIGrShader*>(IGrIdDeref(DDI_ID_SHADER, shaderId));
    return shader && shader->IsBinary();
}

// ---- Collages --------------------------------------------------------------------------

CIGrCollage::CIGrCollage(u32 count, CIGrTexture* const* texture) {
    m_texture.Copy(texture, count);
    // The ids are kept next to the pointers so that the back end can be given a plain array.
    // m_changeCount records which state of the textures they belong to.
    m_textureId.SetCount(count);
    for (u32 layer = 0; layer < count; ++layer) {
        CIGrTexture* ptr = m_texture[layer];
        ASSERT(ptr);
        ptr->AddRef();
        m_textureId[layer] = IGrTextureGetId(ptr);
    }
    m_changeCount = IGrTextureGetChangeCount();
}

CIGrCollage::~CIGrCollage() {
    ShareHash<CIGrCollage>().Remove(this);
    for (u32 layer = m_texture.Count(); layer-- > 0;)
        m_texture[layer]->Release();
}

// The pointers as they are in memory: 8 bytes each here.
u32 CIGrCollage::GetHash() const { return MemHash(m_texture.Ptr(), m_texture.Bytes()); }

// Order counts: {A, B} and {B, A} are different collages, because stages pick their texture by its
// place in the list.
bool CIGrCollage::operator==(const CIGrCollage& other) const { return ArraysEqual(m_texture, other.m_texture); }

CIGrCollage* IGrCollageIntern(u32 count, CIGrTexture* const* texture) {
    bool kept;
    CIGrCollage* collage = Share(new CIGrCollage(count, texture), &kept);
    if (kept) {
        // A new collage must still be without id and type here, as TakeId gives it both. A
        // duplicate was deleted before this point and has used up no id.
        ASSERT(collage->m_id == DDI_INVALID_ID);
        ASSERT(collage->m_type == DDI_IDS);
        collage->TakeId(DDI_ID_COLLAGE);
    }
    return collage;
}

// The array belongs to the collage and is refreshed in place, so the caller must neither free it
// nor use it after the collage is gone.
const i32* GrCollageGetTextureIds(CIGrCollage* collage, u32* outCount) {
    const u32 changeCount = IGrTextureGetChangeCount();
    // Any difference counts, not just a larger number. The change count is shared by all textures,
    // so a change to one of them makes each collage fetch its ids again when it is next asked.
    if (changeCount != collage->m_changeCount) {
        collage->m_changeCount = changeCount;
        for (u32 layer = collage->m_texture.Count(); layer-- > 0;)
            collage->m_textureId[layer] = IGrTextureGetId(collage->m_texture[layer]);
    }
    *outCount = collage->m_textureId.Count();
    return collage->m_textureId.Ptr();
}

// The answer is remembered once it is true, and the textures are not asked again after that. An
// empty collage is ready at once.
bool GrCollageIsReady(CIGrCollage* collage) {
    if (collage->m_texturesReady)
        return true;
    for (u32 layer = 0; layer < collage->m_texture.Count(); ++layer)
        if (!IGrTextureIsReady(collage->m_texture[layer]))
            return false;
    collage->m_texturesReady = true;
    return true;
}

void DdiCollageGetTextures(i32 collageId, u32* outCount, const i32** outIds) {
    auto* collage = static_cast<CIGrCollage*>(IGrIdDeref(DDI_ID_COLLAGE, collageId));
    if (!collage) {
        *outCount = 0;
        *outIds = nullptr;
        return;
    }
    *outIds = GrCollageGetTextureIds(collage, outCount);
}

// Has to run before the back end asks for a collage's textures, since it reaches them through this
// callback.
void GrMaterialStartup() { IGrDeviceCallbacks().DdiCollageGetTextures = DdiCollageGetTextures; }

// ---- Constant tables -------------------------------------------------------------------

CIGrConstantTable::CIGrConstantTable(u32 count, const char* const* names) : m_nameCount(count) {
    for (u32 i = 0; i < count; ++i) {
        // The terminator is stored too and keeps neighbouring names apart: without it, {"ab", "c"}
        // and {"a", "bc"} would both be stored as "abc".
        const unsigned bytes = unsigned(strlen(names[i])) + 1;
        // An offset is kept rather than a pointer, because growing the array may move its storage.
        const unsigned at = m_names.Count();
        m_names.SetCount(at + bytes);
        memcpy(&m_names[at], names[i], bytes);
    }
}

CIGrConstantTable::~CIGrConstantTable() { ShareHash<CIGrConstantTable>().Remove(this); }

u32 CIGrConstantTable::GetHash() const { return MemHash(m_names.Ptr(), m_names.Bytes()); }

bool CIGrConstantTable::operator==(const CIGrConstantTable& other) const {
    return m_nameCount == other.m_nameCount && ArraysEqual(m_names, other.m_names);
}

// ---- Materials -------------------------------------------------------------------------

namespace {

bool OpaqueMayUse(u32 sortOrder) {
    switch (sortOrder) {
    case GR_SORT_OPAQUE_OCCLUDER:
    case GR_SORT_OPAQUE:
    case GR_SORT_OPAQUE_BACKGROUND:
    case 12:
    case 13:
    case 14:
        return true;
    default:
        return false;
    }
}

// The sort order of a layer or effect material: one from the flags for the default, a
// corrected one (logged) where the shader's kind does not allow the one asked for.
u32 ResolveSortOrder(u32 flags, const CIGrShader* shader, u32 sortOrder) {
    // Translucency is worked out when the shader is interned, so the shader must be finished
    // before its material's order can be settled.
    const bool translucent = (shader->m_shaderFlags & GR_SHADER_FLAG_TRANSLUCENT) != 0;
    if (sortOrder == GR_SORT_DEFAULT) {
        // The sort flags matter only for the default order; an order asked for by number is not
        // changed by them. The first flag set wins, in the order 12, 13, 14.
        if (flags & GR_MATERIAL_SORT_12)
            return 12;
        if (flags & GR_MATERIAL_SORT_13)
            return 13;
        if (flags & GR_MATERIAL_SORT_14)
            return 14;
        return translucent ? GR_SORT_TRANSLUCENT : GR_SORT_OPAQUE;
    }
    // The comparison relies on the opaque orders having the lowest numbers.
    if (translucent && sortOrder <= GR_SORT_OPAQUE_BACKGROUND) {
        LogWrite(LOG_TYPE_ERROR, u"Sort order %u not valid for translucent material", sortOrder);
        return GR_SORT_TRANSLUCENT;
    }
    if (!translucent && !OpaqueMayUse(sortOrder)) {
        LogWrite(LOG_TYPE_ERROR, u"Sort order %u not valid for opaque material", sortOrder);
        return GR_SORT_OPAQUE;
    }
    return sortOrder;
}

}  // namespace

// Takes a reference on both parts. Layer and effect materials count as loaded from the start; a
// compiled one stays unloaded until its data is first needed.
CIGrMaterial::CIGrMaterial(CIGrCollage* collage, CIGrShader* shader, u32 materialFlags, u32 sortOrder)
    : m_collage(collage), m_materialFlags(materialFlags), m_loaded(!shader->IsBinary()), m_shader(shader),
      m_sortOrder(sortOrder) {
    collage->AddRef();
    shader->AddRef();
}

CIGrMaterial::~CIGrMaterial() {
    // Must name the table the material was put into. A duplicate that Share deletes comes through
    // here as well, so m_compiledHash has to be right before sharing.
    if (m_compiledHash)
        ShareHash<CIGrMaterial, 1>().Remove(this);
    else
        ShareHash<CIGrMaterial>().Remove(this);
    m_collage->Release();
    m_shader->Release();
}

// A compiled material reads its data on first use.
void LoadIfNeeded(const CIGrMaterial* material) {
    // The const accessors trigger the load, hence the cast. Callers see the same material, only
    // filled in.
    if (!material->m_loaded)
        IGrMaterialLoad(const_cast<CIGrMaterial*>(material));
}

GrMaterialDrawInfo CIGrMaterial::GetDrawInfo() const {
    // Loading has to come before the reads, because a compiled material's shader gets flags and
    // its sort order from the file.
    LoadIfNeeded(this);
    ASSERT(m_sortOrder != GR_SORT_DEFAULT);
    return {u32(m_shader->GetId()), m_shader->m_shaderFlags, u32(m_collage->GetId()), m_materialFlags,
            i32(m_sortOrder)};
}

// Does not start a load. A compiled material that waits for its textures therefore reports false
// until some other call has loaded it. Without GR_MATERIAL_WAIT_FOR_TEXTURES being valid is
// enough.
bool CIGrMaterial::IsReady() const {
    if (!m_isValid)
        return false;
    return !(m_materialFlags & GR_MATERIAL_WAIT_FOR_TEXTURES) || (m_loaded && GrCollageIsReady(m_collage));
}

// Reports the collage's textures as used at this distance, limited to those in the shader's mask
// for the level. The cap matters because a float beyond the i32 range cannot be converted; a NaN
// depth fails the comparison and takes the cap too.
void CIGrMaterial::MarkIds(u32 deviceId, u32 shaderLevel, float depth) {
    u32 count;
    const i32* ids = GrCollageGetTextureIds(m_collage, &count);
    // The depth is only checked, never stored: any far value will do.
    const i32 depthValue = depth < 1e9f ? i32(depth) : 1000000000;
    GrIdMarkUsed(deviceId, count, ids, m_shader->GetTextureMask(shaderLevel), depthValue);
}

u32 CIGrMaterial::GetTexArrayRange() const {
    LoadIfNeeded(this);
    return m_shader->m_texArrayRange;
}

bool IGrMaterialIsValid(const CIGrMaterial* material) {
    LoadIfNeeded(material);
    return material->IsValid();
}

// Pointers are enough, since equal collages and equal shaders are the same object. The sort order
// is left out, so materials that differ only in it hash alike and are told apart by operator==.
u32 CIGrMaterial::GetHash() const { return FoldPointer(m_collage) ^ m_materialFlags ^ FoldPointer(m_shader); }

// For a compiled material the order is ignored, because it is replaced when the file is read and
// the material is by then already in the hash.
bool CIGrMaterial::operator==(const CIGrMaterial& other) const {
    return m_collage == other.m_collage && m_shader == other.m_shader && m_materialFlags == other.m_materialFlags &&
           (m_sortOrder == other.m_sortOrder || m_shader->IsBinary());
}

u32 GrMaterialFlagsToShaderFlags(u32 flags, u32 sortOrder) {
    // Exactly one of three bits is set, and disabled culling wins over GR_MATERIAL_SORT_13. With
    // neither of these and no other sort flag, material flags 0x401 give 0x4 | 0x2 | 0x100 =
    // 0x106.
    u32 shaderFlags = flags & GR_MATERIAL_DISABLE_CULLING ? 0x10 : flags & GR_MATERIAL_SORT_13 ? 0x8 : 0x4;
    constexpr struct {
        u32 material, shader;
    } PLAIN[] = {{0x1, 0x2},           {0x80, 0x20},         {0x100, 0x40},        {0x400, 0x100},
                 {0x200, 0x80},        {0x4000000, 0x10000}, {0x2000000, 0x4000},  {0x40000, 0x2000}};
    for (const auto& bit : PLAIN)
        if (flags & bit.material)
            shaderFlags |= bit.shader;
    // One bit at most, tried in the same order as in ResolveSortOrder, so that shader and material
    // agree when several sort flags are set.
    if (flags & GR_MATERIAL_SORT_12)
        shaderFlags |= 0x200000;
    else if (flags & GR_MATERIAL_SORT_13)
        shaderFlags |= 0x400000;
    else if (flags & GR_MATERIAL_SORT_14)
        shaderFlags |= 0x800000;
    if (sortOrder == GR_SORT_OPAQUE_OCCLUDER)
        shaderFlags |= 0x800;
    return shaderFlags;
}

CIGrMaterial* IGrMaterialIntern(CIGrCollage* collage, CIGrShader* shader, u32 flags, u32 sortOrder) {
    if (!ASSERT(sortOrder < GR_SORTS) || !ASSERT(collage) || !ASSERT(shader))
        return nullptr;
    // Settled before the material is built, so that asking for the default and asking for the
    // order it stands for lead to the same object.
    sortOrder = ResolveSortOrder(flags, shader, sortOrder);
    // Sorting triangles has no use when their order does not change the picture. Dropping the
    // flags lets materials that differ only in them be shared.
    if (!(shader->m_shaderFlags & GR_SHADER_FLAG_ORDER_DEPENDENT))
        flags &= ~GR_MATERIAL_TRIANGLE_SORT_MASK;
    bool kept;
    return Share(new CIGrMaterial(collage, shader, flags, sortOrder), &kept);
}

CIGrMaterial* IGrMaterialInternBinary(CIGrCollage* collage, CIGrShader* shader, u32 flags) {
    if (!ASSERT(collage) || !ASSERT(shader) || !ASSERT(shader->IsBinary()) ||
        !ASSERT(!(flags & GR_MATERIAL_BINARY_FORBIDDEN)))
        return nullptr;
    // The opaque order stands in until the file is read; operator== does not compare it for
    // compiled materials.
    auto* material = new CIGrMaterial(collage, shader, flags, GR_SORT_OPAQUE);
    // Set before sharing, because a duplicate's destructor uses it to pick the table.
    material->m_compiledHash = true;
    bool kept;
    return Share<CIGrMaterial, 1>(material, &kept);
}

HGrMaterial IGrMaterialHandle(CIGrMaterial* material) {
    if (!material)
        return nullptr;
    return static_cast<HGrMaterial>(HandleCreate(material, "HGrMaterial", GR_MATERIAL_KEY));
}

CIGrTexture* IGrTextureOfHandle(HGrTexture handle) {
    // An object of another type becomes null here, which the create functions test for.
    return dynamic_cast<CIGrTexture*>(HandleFindObject(handle, GR_TEXTURE_KEY));
}

namespace {

CIGrMaterial* AddRef(CIGrMaterial* material) {
    if (material)
        material->AddRef();
    return material;
}

bool SetsInRange(u32 count, const i32* texArray, const char* function) {
    // A null array ends the loop at once and counts as in range. Negative sets pass as well, since
    // they name sources other than vertex sets.
    for (u32 i = 0; texArray && i < count; ++i)
        if (!GrCheck(texArray[i] < GR_MATERIAL_TEX_SETS, function, "a texture set index is not below 8"))
            return false;
    return true;
}

}  // namespace

// Works on texture pointers and skips the public function's checks. The caller receives a
// reference it must release, whereas IGrMaterialIntern adds none.
CIGrMaterial* IGrMaterialCreate(u32 layerCount, CIGrTexture* const* texture, const u32* texOp, const u32* texFlags,
                                const i32* texArray, u32 flags, u32 sortOrder) {
    CIGrCollage* collage = IGrCollageIntern(layerCount, texture);
    CIGrShader* shader = IGrShaderNormalIntern(layerCount, texOp, texFlags, texArray,
                                               GrMaterialFlagsToShaderFlags(flags, sortOrder));
    if (!shader)
        return nullptr;
    return AddRef(IGrMaterialIntern(collage, shader, flags, sortOrder));
}

CIGrMaterial* IGrMaterialCreateEffect(const GrMaterialEffectDesc& desc, CIGrTexture* const* texture) {
    TFArray<CIGrTexture*> layers;
    TFArray<i32> texLayer(desc.stageTotalCount);
    // Textures are packed together and stages refer to them by place: {A, null, B} gives the
    // collage {A, B} and the layers {0, -1, 1}. A texture used by two stages is listed twice.
    for (u32 stage = 0; stage < desc.stageTotalCount; ++stage)
        texLayer[stage] = texture[stage] ? i32(layers.Add(texture[stage])) : -1;
    CIGrCollage* collage = IGrCollageIntern(layers.Count(), layers.Ptr());
    CIGrShader* shader = IGrShaderEffectIntern(desc.passCount, desc.bufferOp, desc.stageCount, desc.stageTotalCount,
                                               texLayer.Ptr(), desc.argFlags, desc.texColorOp, desc.texAlphaOp,
                                               desc.texFlags, desc.texArray,
                                               GrMaterialFlagsToShaderFlags(desc.flags, desc.sortOrder));
    if (!shader)
        return nullptr;
    return AddRef(IGrMaterialIntern(collage, shader, desc.flags, desc.sortOrder));
}

HGrMaterial GrMaterialCreate(u32 layerCount, const HGrTexture* texture, const u32* texOp, const u32* texFlags,
                             const i32* texArray, u32 flags, u32 sortOrder) {
    constexpr const char* FN = "GrMaterialCreate";
    if (!GrCheck(layerCount, FN, "layerCount") || !GrCheck(texture, FN, "texture") || !GrCheck(texOp, FN, "texOp") ||
        !GrCheck(sortOrder < GR_SORTS, FN, "sortOrder < GR_SORTS"))
        return nullptr;
    // A load layer replaces everything under it: the layers it hides are neither checked
    // nor kept.
    for (u32 layer = layerCount; layer-- > 1;) {
        if (!GrCheck(texOp[layer] < GR_TEXOP_FIRST_EFFECT, FN, "texOp[layer] < GR_TEXOP_FIRST_EFFECT"))
            return nullptr;
        if (texOp[layer] != GR_TEXOP_LOAD)
            continue;
        // For ops {MODULATE, LOAD, ADD} the scan from the top passes ADD and stops at layer 1: the
        // arrays move up by one and two layers remain. All four must move together to keep
        // describing the same layer. Layer 0 is not scanned, as a load there hides nothing.
        texture += layer;
        texOp += layer;
        texFlags = texFlags ? texFlags + layer : nullptr;
        texArray = texArray ? texArray + layer : nullptr;
        layerCount -= layer;
        break;
    }
    // The bottom layer is checked too: its op indexes the combiner's op table.
    if (!GrCheck(texOp[0] < GR_TEXOP_FIRST_EFFECT, FN, "texOp[layer] < GR_TEXOP_FIRST_EFFECT"))
        return nullptr;
    if (texFlags && !GrCheck(GrTexFlagsValidate(layerCount, texFlags), FN, "GrTexFlagsValidate(layerCount, texFlags)"))
        return nullptr;
    if (!SetsInRange(layerCount, texArray, FN))
        return nullptr;
    TFArray<CIGrTexture*> texturePtr(layerCount);
    for (u32 layer = layerCount; layer-- > 0;)
        if (!GrCheck((texturePtr[layer] = IGrTextureOfHandle(texture[layer])) != nullptr, FN, "texturePtr[layer]"))
            return nullptr;
    // The flag is part of the material's key, so a material made here is not shared with one made
    // by IGrMaterialCreate without it.
    flags |= GR_MATERIAL_PUBLIC;
    CIGrCollage* collage = IGrCollageIntern(layerCount, texturePtr.Ptr());
    CIGrShader* shader = IGrShaderNormalIntern(layerCount, texOp, texFlags, texArray,
                                               GrMaterialFlagsToShaderFlags(flags, sortOrder));
    // IGrMaterialIntern adds no reference, so there is none to release here, unlike in
    // GrMaterialCreateEffect.
    return IGrMaterialHandle(IGrMaterialIntern(collage, shader, flags, sortOrder));
}

HGrMaterial GrMaterialCreateEffect(const GrMaterialEffectDesc& desc, const HGrTexture* texture) {
    constexpr const char* FN = "GrMaterialCreateEffect";
    // argFlags is checked with the other arrays: every stage reads its entry.
    if (!GrCheck(desc.passCount, FN, "passCount") || !GrCheck(desc.bufferOp, FN, "bufferOp") ||
        !GrCheck(desc.stageCount, FN, "stageCount") || !GrCheck(desc.stageTotalCount, FN, "stageTotalCount") ||
        !GrCheck(texture, FN, "texture") || !GrCheck(desc.argFlags, FN, "argFlags") ||
        !GrCheck(desc.texColorOp, FN, "texColorOp") || !GrCheck(desc.texAlphaOp, FN, "texAlphaOp") ||
        !GrCheck(desc.sortOrder < GR_SORTS, FN, "sortOrder < GR_SORTS"))
        return nullptr;
    // Summed in 64 bits so that the total cannot wrap into a match: two counts of 0x80000000 would
    // add up to 0 in 32 bits.
    u64 total = 0;
    for (u32 pass = 0; pass < desc.passCount; ++pass) {
        if (!GrCheck(desc.bufferOp[pass] < GR_TEXOPS, FN, "a pass's buffer operation is not a texture operation"))
            return nullptr;
        total += desc.stageCount[pass];
    }
    if (!GrCheck(total == desc.stageTotalCount, FN, "the passes' stage counts do not add up to the stage total"))
        return nullptr;
    for (u32 stage = 0; stage < desc.stageTotalCount; ++stage)
        if (!GrCheck(desc.texColorOp[stage] < GR_TEXOPS && desc.texAlphaOp[stage] < GR_TEXOPS, FN,
                     "texColorOp[stage] < GR_TEXOPS && texAlphaOp[stage] < GR_TEXOPS"))
            return nullptr;
    // Filled by the density check but not used here; the shader works out its own range. A null
    // array needs no check, as it means set 0 for each stage.
    u32 range;
    if (!SetsInRange(desc.stageTotalCount, desc.texArray, FN) ||
        (desc.texArray && !GrCheck(GrTexArrayIsDense(desc.stageTotalCount, desc.texArray, &range), FN,
                                   "(1u << m_texArrayRange) - 1 == texArrayBits")))
        return nullptr;
    TFArray<CIGrTexture*> texturePtr(desc.stageTotalCount);
    for (u32 stage = 0; stage < desc.stageTotalCount; ++stage) {
        // A null handle is allowed and means a stage without texture. The check below fails only
        // for a handle that is given but leads to no texture.
        texturePtr[stage] = texture[stage] ? IGrTextureOfHandle(texture[stage]) : nullptr;
        if (!GrCheck(!texture[stage] || texturePtr[stage], FN, "texturePtr[stage]"))
            return nullptr;
    }
    // The caller's description is const, so the flag goes into a copy. The arrays it points to are
    // still the caller's.
    GrMaterialEffectDesc marked = desc;
    marked.flags |= GR_MATERIAL_PUBLIC;
    CIGrMaterial* material = IGrMaterialCreateEffect(marked, texturePtr.Ptr());
    HGrMaterial handle = IGrMaterialHandle(material);
    if (material)
        material->Release();  // the handle holds the only reference now
    return handle;
}

bool GrMaterialIsReady(HGrMaterial material) {
    auto* ptr = dynamic_cast<CIGrMaterial*>(HandleFindObject(material, GR_MATERIAL_KEY));
    // The check comes first, so a handle that leads to no material gives false and ptr is not
    // used.
    return GrCheck(ptr, "GrMaterialIsReady", "ptr") && ptr->IsReady();
}
