// Fixed-function material passes: stage records encoded once into state blocks, replayed
// through the state shadow.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9ShaderMaterial.h"
#include "Engine/Gr/GrDdi.h"

using IDx9::CDxShaderStage;
using IDx9::DxContext;
using namespace Platform;

namespace {

// Argument flags of a stage record (word 0).
enum : u32 {
    // Bits come in pairs, the alpha bit being the colour bit shifted left by one. The second
    // argument has no texture bit, and an argument with no source bit set reads the current value.
    ARG_COLOR1_TEXTURE = 0x1,
    ARG_ALPHA1_TEXTURE = 0x2,
    ARG_COLOR1_FACTOR = 0x4,
    ARG_ALPHA1_FACTOR = 0x8,
    ARG_COLOR1_DIFFUSE = 0x10,
    ARG_ALPHA1_DIFFUSE = 0x20,
    ARG_COLOR1_COMPLEMENT = 0x40,
    ARG_ALPHA1_COMPLEMENT = 0x80,
    ARG_COLOR2_FACTOR = 0x100,
    ARG_ALPHA2_FACTOR = 0x200,
    ARG_COLOR2_DIFFUSE = 0x400,
    ARG_ALPHA2_DIFFUSE = 0x800,
    ARG_COLOR2_COMPLEMENT = 0x1000,
    ARG_ALPHA2_COMPLEMENT = 0x2000,
};

// Texture flags of a stage record (word 3).
enum : u32 {
    // Two bits; either one is enough to ask for the vertex colour.
    TEX_VERTEX_COLOR = 0x60,
    TEX_CLAMP_U = 0x80,
    TEX_CLAMP_V = 0x100,
    TEX_PROCEDURAL = 0x1000,
    TEX_ANISOTROPIC = 0x2000,
    TEX_MIP_BIAS_UP = 0x4000,
    TEX_MIP_BIAS_DOWN = 0x8000,
    TEX_MIP_POINT = 0x10000,
    TEX_MIP_LINEAR = 0x20000,
    TEX_RAISE_ALPHA_REF = 0x40000,
    TEX_KEEP_DEPTH_FUNC = 0x80000,
    TEX_WIREFRAME = 0x400000,  // terminating record
    DDI_TEXFLAG_PROCEDURAL_3D = 0x1000000,
};

constexpr u32 GEN_VERTEX_COLOR = 0x1;
// EncodeStage catches this value before the table is consulted for alpha, so entry 16 of TEX_OPS
// serves the colour side only.
constexpr u32 OP_KEEP_ALPHA = 16;  // alpha operation: keep the current alpha
constexpr u32 OP_BUMP = 23;
constexpr u32 COMPAT_NO_BUMP = 0x400;  // the adapter cannot take bump-mapping stages
// Texture-coordinate words of the generated sources -1, -2, -3, and the marks of a
// generated source.
constexpr u32 TEXCOORD_GENERATED[3] = {76, 75, 8264};
// Added to the generated word: source -1 gives 76 + 0x100 = 332 for a procedural texture and 76 +
// 0x200 = 588 for another one.
constexpr u32 TEXCOORD_PROCEDURAL = 0x100, TEXCOORD_OTHER = 0x200;
constexpr float MIP_BIAS = 0.5f;
constexpr u32 ALPHA_REF_RAISED = 192, ALPHA_REF_OPAQUE = 128, ALPHA_REF_ANY = 1;

// swap exchanges the two arguments after they are chosen; complement inverts the meaning of the
// first argument's complement flag.
struct TexOp {
    u32 op;  // D3DTOP_*
    bool swap, complement;
};
// Indexed by the operation number of a record. Numbers not filled in stay D3DTOP_DISABLE, which
// EncodeSide takes as a refusal. Entries 19 and 22 are 5 and 21 with their arguments exchanged,
// and 15 is 13 with the first argument complemented.
constexpr std::array<TexOp, 24> TEX_OPS = [] {
    std::array<TexOp, 24> t{};
    t.fill({D3DTOP_DISABLE, false, false});
    t[0] = {D3DTOP_SELECTARG1, false, false};
    t[3] = {D3DTOP_ADD, false, false};
    t[5] = {D3DTOP_MODULATEALPHA_ADDCOLOR, false, false};
    t[6] = {D3DTOP_ADDSMOOTH, false, false};
    t[7] = {D3DTOP_BLENDTEXTUREALPHA, false, false};
    t[11] = {D3DTOP_BLENDTEXTUREALPHAPM, false, false};
    t[13] = {D3DTOP_MODULATE, false, false};
    t[14] = {D3DTOP_MODULATE2X, false, false};
    t[15] = {D3DTOP_MODULATE, false, true};
    t[16] = {D3DTOP_SELECTARG2, false, false};
    t[19] = {D3DTOP_MODULATEALPHA_ADDCOLOR, true, false};
    t[21] = {D3DTOP_BLENDCURRENTALPHA, false, false};
    t[22] = {D3DTOP_BLENDCURRENTALPHA, true, false};
    t[23] = {D3DTOP_BUMPENVMAP, false, false};
    return t;
}();

struct BlendOp {
    u32 src, dest;
    bool alphaTest;
};
// Indexed by the terminating record's colorOp; EncodeRenderStates refuses 14 and above.
constexpr BlendOp BLEND_OPS[14] = {
    {D3DBLEND_ONE, D3DBLEND_ZERO, false},  // 0: no blending (not used)
    {D3DBLEND_ONE, D3DBLEND_ZERO, true},
    {D3DBLEND_ONE, D3DBLEND_ZERO, true},
    {D3DBLEND_ONE, D3DBLEND_ONE, false},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, true},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, true},
    {D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, false},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, true},
    {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, false},
    {D3DBLEND_INVSRCCOLOR, D3DBLEND_SRCCOLOR, false},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, false},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, true},
    {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, false},
};
constexpr u32 BLEND_ALPHA_REF_ZERO = 5;  // blending by the destination's alpha
// These two blends keep the low alphas instead of the high ones, so both the comparison and the
// reference are mirrored.
constexpr bool LowAlphaRef(u32 blend) { return blend == 2 || blend == 8; }

// The argument of one side (colour or alpha) of a stage: D3DTA_* from the record's flags.
struct ArgBits {
    // The flag bits of one side, so that EncodeSide can serve colour and alpha with the same code.
    u32 texture1, diffuse1, factor1, complement1;
    u32 diffuse2, factor2, complement2;
};
constexpr ArgBits COLOR_BITS = {ARG_COLOR1_TEXTURE, ARG_COLOR1_DIFFUSE, ARG_COLOR1_FACTOR, ARG_COLOR1_COMPLEMENT,
                                ARG_COLOR2_DIFFUSE, ARG_COLOR2_FACTOR,  ARG_COLOR2_COMPLEMENT};
constexpr ArgBits ALPHA_BITS = {ARG_ALPHA1_TEXTURE, ARG_ALPHA1_DIFFUSE, ARG_ALPHA1_FACTOR, ARG_ALPHA1_COMPLEMENT,
                                ARG_ALPHA2_DIFFUSE, ARG_ALPHA2_FACTOR,  ARG_ALPHA2_COMPLEMENT};

// Sets OP, ARG1 and ARG2 of one side (the first of three consecutive stage states); false
// when the operation cannot be done on a stage or the first stage would read "current".
bool EncodeSide(TDxStateBlock<1>* stage, u32 opState, u32 operation, u32 flags, const ArgBits& bits, u32 index) {
    if (operation >= TEX_OPS.size() || TEX_OPS[operation].op == D3DTOP_DISABLE)
        return false;
    const TexOp& op = TEX_OPS[operation];
    // When several source bits are set, texture wins over diffuse and diffuse over factor.
    u32 arg1 = (flags & bits.texture1)   ? D3DTA_TEXTURE
               : (flags & bits.diffuse1) ? D3DTA_DIFFUSE
               : (flags & bits.factor1)  ? D3DTA_TFACTOR
                                         : D3DTA_CURRENT;
    // Tested before the complement bit is added, as the comparison would miss a complemented
    // "current" afterwards. The second argument is not tested: an operation that selects the first
    // one leaves it at "current" unread.
    if (arg1 == D3DTA_CURRENT && index == 0)
        return false;  // nothing is current before the first stage
    u32 arg2 = (flags & bits.diffuse2) ? D3DTA_DIFFUSE : (flags & bits.factor2) ? D3DTA_TFACTOR : D3DTA_CURRENT;
    // An exclusive or: operation 15 complements the first argument by itself, and a record that
    // also sets the complement flag gets it back uncomplemented.
    if (((flags & bits.complement1) != 0) != op.complement)
        arg1 |= D3DTA_COMPLEMENT;
    if (flags & bits.complement2)
        arg2 |= D3DTA_COMPLEMENT;
    stage->Set(opState, op.op);
    stage->Set(opState + 1, op.swap ? arg2 : arg1);
    stage->Set(opState + 2, op.swap ? arg1 : arg2);
    return true;
}

// Direct3D takes float states as a 32-bit word holding the float's bits: 0.5 becomes 0x3F000000.
u32 FloatBits(float value) {
    u32 bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The texture-coordinate word of a record; false for a source that names nothing.
bool TexCoordWord(const GrDdiStage& stage, u32* word) {
    // Without a texture the source is not looked at, so even one below -3 is accepted here.
    if (stage.texLayer < 0) {
        *word = ~0u;
        return true;
    }
    i32 source = i32(stage.texCoordSource);
    if (source >= 0) {
        *word = u32(source);
        return true;
    }
    if (source < -3)
        return false;
    *word = TEXCOORD_GENERATED[-source - 1] + ((stage.texFlags & TEX_PROCEDURAL) ? TEXCOORD_PROCEDURAL : TEXCOORD_OTHER);
    return true;
}

void LogRefused(i32 shaderId, u32 pass, const char* reason) {
    LOG_WRITE_ONCE(LOG_TYPE_ERROR, "Shader %d pass %u: %s.", shaderId, pass, reason);
}

// Whether the shadow (its mask words and values) holds exactly the block already, so that
// applying it would change nothing: the common case of items sorted by material.
bool ShadowHolds(const u32* block, u32 count, u32 maskWords, const u32* mask, const u32* values) {
    // The masks must be equal, not merely overlap. A state the shadow names but the block does not
    // has to return to its default, so that case still needs applying.
    for (u32 w = 0; w < maskWords; ++w)
        if (mask[w] != block[w])
            return false;
    const u32* value = block + maskWords;
    // The block packs its values while the shadow is indexed by state. With mask 0x12 the first
    // packed value is compared with values[1] and the second with values[4].
    for (u32 w = 0; w < maskWords; ++w)
        for (u32 bits = block[w]; bits; bits &= bits - 1)
            if (values[w * 32 + u32(std::countr_zero(bits))] != *value++)
                return false;
    return value == block + count;
}

}  // namespace

namespace IDx9 {

// Passes are built until the material reports its last one, which sets m_passCount. If any pass
// fails first, the count stays 0 and the whole object is invalid, even if earlier passes were
// encoded.
CDxShaderStage::CDxShaderStage(DxContext* context, i32 shaderId) : CDxShader(context, shaderId) {
    m_state.SetGrowStep(64);
    bool built = BuildPass(0);
    for (u32 pass = 1; built && !m_passCount; ++pass) {
        // Stops before BuildPass would index past the per-pass arrays.
        if (pass == SHADER_MAX_PASSES) {
            LogRefused(shaderId, pass, "more passes than a shader may have");
            break;
        }
        built = BuildPass(pass);
    }
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    // Reported even when no pass could be built, since the object occupies its slot either way.
    if (callbacks.GrIdMarkCreated)
        callbacks.GrIdMarkCreated(context->contextIndex, DDI_ID_SHADER, shaderId);
}

// Asks the material for a pass and encodes it, offering one record fewer after each refusal. If
// five records are refused, four are offered next, and so on down to two: one stage and the
// terminating record.
bool CDxShaderStage::BuildPass(u32 pass) {
    ASSERT(pass < SHADER_MAX_PASSES);
    ASSERT(!m_stateOffset[pass]);
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    if (!callbacks.DdiShaderGetPass)
        return false;
    // One record more than the device has stages, for the terminating one: a device with 4 stages
    // is offered 5 records, one with 8 is held to SHADER_MAX_STAGES.
    m_stageCount[pass] = std::min(m_context->adapter.maxTextureStages + 1, SHADER_MAX_STAGES);
    m_stateOffset[pass] = m_state.Count();
    GrDdiStage stages[SHADER_MAX_STAGES];
    for (;;) {
        // Kept because the callback overwrites m_stageCount[pass] with the number of records it
        // used.
        u32 offered = m_stageCount[pass];
        u32 shaderFlags = 0;
        i32 lastPass = 0;
        if (!callbacks.DdiShaderGetPass(m_shaderId, pass, m_stageCount, stages, &shaderFlags, &lastPass))
            return false;
        u32 records = m_stageCount[pass];
        if (!ASSERT(records <= offered))
            return false;
        // EncodePass comes first since it refuses fewer than two records, so records - 1 cannot
        // wrap around.
        if (EncodePass(pass, records, stages, shaderFlags) && records - 1 <= m_context->adapter.maxTextureStages) {
            if (lastPass) {
                // Only the last pass makes the object valid; the array is then cut to its exact
                // size because nothing more is appended.
                m_passCount = pass + 1;
                m_state.Realloc(m_state.Count(), m_state.Count());
            }
            return true;
        }
        // Drops whatever the failed attempt appended, so the next one starts at the offset already
        // recorded for this pass.
        m_state.Trim(m_stateOffset[pass]);
        if (records <= 2)
            return false;  // no fewer records can hold a stage
        m_stageCount[pass] = records - 1;
    }
}

// Appends one pass: three header words, three groups of one word per record, a stage and a sampler
// block per record, then the render block. With two records the blocks start at word 9. On failure
// the partial words remain, and BuildPass trims them.
bool CDxShaderStage::EncodePass(u32 pass, u32 records, const GrDdiStage* stages, u32 shaderFlags) {
    if (records < 2) {
        ASSERT_TEXT("stage");
        return false;
    }
    // The terminating record is no stage: its colorOp is the pass's blend operation and its
    // texture flags may ask for wireframe.
    const GrDdiStage& last = stages[records - 1];
    // The first pass does not get this flag, and below any textured stage with TEX_KEEP_DEPTH_FUNC
    // takes it away again.
    u32 passFlags = pass && (shaderFlags & SHADER_KEEP_DEPTH_FUNC) ? SHADER_PASS_FLAG_KEEP_DEPTH_FUNC : 0;
    if (shaderFlags & SHADER_NO_COLOR)
        passFlags |= SHADER_PASS_FLAG_NO_COLOR;
    else if (shaderFlags & SHADER_ALPHA_ONLY)
        passFlags |= SHADER_PASS_FLAG_ALPHA_ONLY;
    u32 genFlags = 0;
    u32 at = m_state.Count();
    m_state.SetCount(at + SHADER_PASS_HEADER + 3 * records);
    // This pointer holds only until m_state grows, so every header word is written before the
    // first block is appended.
    u32* header = m_state.Ptr() + at;
    header[SHADER_PASS_BLEND] = last.colorOp;
    for (u32 i = 0; i < records; ++i) {
        const GrDdiStage& stage = stages[i];
        if (!TexCoordWord(stage, &header[SHADER_PASS_HEADER + i])) {
            LogRefused(m_shaderId, pass, "texture-coordinate source below -3");
            return false;
        }
        // A record without a texture has a negative layer, stored as a word with its top bit set.
        header[SHADER_PASS_HEADER + records + i] = u32(stage.texLayer);
        header[SHADER_PASS_HEADER + 2 * records + i] = ~0u;
        if (i + 1 < records && stage.texLayer >= 0 && (stage.texFlags & TEX_KEEP_DEPTH_FUNC))
            passFlags &= ~SHADER_PASS_FLAG_KEEP_DEPTH_FUNC;
        // The terminating record is left out, as its fields do not describe a stage.
        if (i + 1 < records &&
            ((stage.argFlags & (ARG_COLOR1_DIFFUSE | ARG_ALPHA1_DIFFUSE)) || (stage.texFlags & TEX_VERTEX_COLOR)))
            genFlags |= GEN_VERTEX_COLOR;
    }
    header[SHADER_PASS_FLAGS] = passFlags;
    header[SHADER_PASS_GEN_FLAGS] = genFlags;
    u32 metric12 = 0;
    Dx9MetricGet(m_context, GR_METRIC_ANISOTROPIC, &metric12);
    bool raiseAlphaRef = false;
    for (u32 i = 0; i + 1 < records; ++i)
        if (!EncodeStage(stages[i], i, metric12, &raiseAlphaRef))
            return false;
    // Two empty masks, one for the stage block and one for the sampler block. ApplyPass replays
    // them like any other, which clears what a longer pass left on this stage.
    m_state.Add(0);  // the terminating stage: every state at its default
    m_state.Add(0);
    return EncodeRenderStates(last, shaderFlags, raiseAlphaRef);
}

// Encodes one record as a stage block followed by a sampler block, the order ApplyPass reads them
// in. A false result makes BuildPass retry with fewer records.
bool CDxShaderStage::EncodeStage(const GrDdiStage& record, u32 index, u32 metric12, bool* raiseAlphaRef) {
    bool bump = record.colorOp == OP_BUMP || record.alphaOp == OP_BUMP;
    if (bump && (m_context->adapter.compatFlags & COMPAT_NO_BUMP))
        return false;
    TDxStateBlock<1> stage;
    if (!EncodeSide(&stage, D3DTSS_COLOROP, record.colorOp, record.argFlags, COLOR_BITS, index))
        return false;
    // Only the operation is set, and *raiseAlphaRef keeps its value. The last stage with an alpha
    // operation of its own therefore decides whether the reference is raised.
    if (record.alphaOp == OP_KEEP_ALPHA) {
        stage.Set(D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    } else {
        if (!EncodeSide(&stage, D3DTSS_ALPHAOP, record.alphaOp, record.argFlags, ALPHA_BITS, index))
            return false;
        *raiseAlphaRef = (record.texFlags & TEX_RAISE_ALPHA_REF) != 0;
    }

    TDxStateBlock<1> sampler;
    u32 flags = record.texFlags;
    sampler.Set(D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // Needs the device capability even when the metric forces it, and is not used on a bump stage.
    bool anisotropic = ((flags & TEX_ANISOTROPIC) || metric12 == 1) &&
                       (m_context->adapter.devCaps & DX9_CAPS_ANISOTROPY) && !bump;
    sampler.Set(D3DSAMP_MINFILTER, anisotropic ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR);
    if (anisotropic)
        sampler.Set(D3DSAMP_MAXANISOTROPY, SHADER_ANISOTROPY);
    // TEX_MIP_POINT overrides every reason for linear mip filtering, the metric included.
    bool linearMip = (m_context->trilinear || (flags & TEX_MIP_LINEAR) || metric12 == 1) && !(flags & TEX_MIP_POINT);
    sampler.Set(D3DSAMP_MIPFILTER, linearMip ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    // With both bias flags set, the downward bias is taken.
    if (flags & TEX_MIP_BIAS_DOWN)
        sampler.Set(D3DSAMP_MIPMAPLODBIAS, FloatBits(-MIP_BIAS));
    else if (flags & TEX_MIP_BIAS_UP)
        sampler.Set(D3DSAMP_MIPMAPLODBIAS, FloatBits(MIP_BIAS));

    if (record.texLayer >= 0) {
        if (flags & TEX_PROCEDURAL) {
            // The 3D flag is required as well, so a procedural texture without it is refused.
            if (!(flags & DDI_TEXFLAG_PROCEDURAL_3D) || i32(record.texCoordSource) >= 0)
                return false;  // a procedural texture takes a generated source
            stage.Set(D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_PROJECTED);
        }
        if (flags & TEX_CLAMP_U)
            sampler.Set(D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        if (flags & TEX_CLAMP_V)
            sampler.Set(D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    // Values equal to the default are dropped from the block. Stage defaults depend on the stage
    // number, hence the captured index; sampler defaults do not.
    stage.Append(&m_state, [index](u32 i) { return Dx9ShaderGetDefaultStageState(i, index); });
    sampler.Append(&m_state, [](u32 i) { return Dx9ShaderGetDefaultSamplerState(i); });
    return true;
}

bool CDxShaderStage::EncodeRenderStates(const GrDdiStage& last, u32 shaderFlags, bool raiseAlphaRef) {
    u32 blend = last.colorOp;
    // BuildPass treats this refusal like a stage failure and asks again with fewer records.
    if (blend >= std::size(BLEND_OPS))
        return false;
    TDxStateBlock<2> render;
    // Blend 0 names no blend or alpha-test state, so replay returns them to their defaults.
    if (blend) {
        const BlendOp& op = BLEND_OPS[blend];
        render.Set(D3DRS_SRCBLEND, op.src);
        render.Set(D3DRS_DESTBLEND, op.dest);
        render.Set(D3DRS_ALPHABLENDENABLE, 1);
        if (op.alphaTest) {
            // Blend 5 gets 0, which every alpha passes. A raised reference comes before the
            // per-blend values, so blend 1 uses 192 instead of 128; the remaining tested blends
            // use 1 and drop only alpha 0.
            u32 ref = blend == BLEND_ALPHA_REF_ZERO             ? 0
                      : raiseAlphaRef                           ? ALPHA_REF_RAISED
                      : (blend == 1 || blend == 2)              ? ALPHA_REF_OPAQUE
                                                                : ALPHA_REF_ANY;
            render.Set(D3DRS_ALPHATESTENABLE, 1);
            render.Set(D3DRS_ALPHAFUNC, LowAlphaRef(blend) ? D3DCMP_LESSEQUAL : D3DCMP_GREATEREQUAL);
            // Blend 2 turns 128 into 127 and passes alpha 0 to 127; blend 8 turns 1 into 254 and
            // drops only alpha 255.
            render.Set(D3DRS_ALPHAREF, LowAlphaRef(blend) ? 255 - ref : ref);
        }
    }
    // CCW wins if both cull flags are set; with neither set, culling is off.
    render.Set(D3DRS_CULLMODE, (shaderFlags & SHADER_CULL_CCW)  ? D3DCULL_CCW
                               : (shaderFlags & SHADER_CULL_CW) ? D3DCULL_CW
                                                                : D3DCULL_NONE);
    // One choice, tested in this order, and replace is the fallback. Whether the stencil test is
    // enabled is not part of this block.
    if (shaderFlags & SHADER_STENCIL_INCREMENT)
        render.Set(D3DRS_STENCILPASS, D3DSTENCILOP_INCRSAT);
    else if (shaderFlags & SHADER_STENCIL_DECREMENT)
        render.Set(D3DRS_STENCILPASS, D3DSTENCILOP_DECRSAT);
    else if (shaderFlags & SHADER_STENCIL_LESS)
        render.Set(D3DRS_STENCILFUNC, D3DCMP_LESS);
    else
        render.Set(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    if (last.texFlags & TEX_WIREFRAME)
        render.Set(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    render.Append(&m_state, [](u32 i) { return Dx9ShaderGetDefaultRenderState(i); });
    return true;
}

// A pass ends where the next begins; the last one ends with the array.
u32 CDxShaderStage::PassEnd(u32 pass) const {
    return pass + 1 < m_passCount ? m_stateOffset[pass + 1] : m_state.Count();
}

// Replays a pass through the state shadow and points outputs at its header words, which belong to
// this object and are valid as long as it lives. Returns 0, with outputs untouched, for a pass
// that does not exist.
u32 CDxShaderStage::ApplyPass(u32 pass, u32, DxPassOutputs* outputs) {
    if (pass >= m_passCount)
        return 0;
    u32 n = m_stageCount[pass];
    const u32* header = PassWords(pass);
    *outputs = {};
    // The terminating record has no texture, so both counts leave it out.
    outputs->samplerCount = n - 1;
    outputs->samplerMap = header + SHADER_PASS_HEADER + n;
    outputs->texCoordCount = n - 1;
    outputs->texCoords = header + SHADER_PASS_HEADER;
    outputs->passFlags = header[SHADER_PASS_FLAGS];
    const u32* state = header + SHADER_PASS_HEADER + 3 * n;
    DxContext* c = m_context;
    // Runs over all n records, the terminating one too, so that its stage goes back to the
    // defaults.
    for (u32 i = 0; i < n; ++i) {
        u32 count = Dx9ShaderBlockWords(state, 1);
        // The word count is needed either way: it also moves state on to the next block when the
        // upload is skipped.
        if (!ShadowHolds(state, count, 1, &c->stageStateMask[i], c->stageStateValues[i]))
            Dx9ShaderSetStageStates(c, i, count, state);
        state += count;
        count = Dx9ShaderBlockWords(state, 1);
        if (!ShadowHolds(state, count, 1, &c->samplerStateMask[i], c->samplerStateValues[i]))
            Dx9ShaderSetSamplerStates(c, i, count, state);
        state += count;
    }
    u32 count = Dx9ShaderBlockWords(state, 2);
    if (!ShadowHolds(state, count, 2, c->renderStateMask, c->renderStateValues))
        Dx9ShaderSetRenderStates(c, count, state);
    state += count;
    // The blocks carry no stored length, so this confirms that walking them by their masks ended
    // exactly at the end of the pass.
    if (state != m_state.Ptr() + PassEnd(pass))
        ASSERT_TEXT("state == stateTerm");
    // Direct3D 9 ignores the texture-stage operations while a pixel shader is bound.
    Dx9ShaderSetPixelShader(m_context, nullptr);
    return 1;
}

// Vertex shader id -1 stands for a generated shader. The defaults are written before the range
// check, so info is filled for a bad pass as well.
void CDxShaderStage::GetPassInfo(u32 pass, u32, DxPassInfo* info) {
    *info = {-1, 0, 0, nullptr};
    if (!ASSERT(pass < m_passCount))
        return;
    const u32* header = PassWords(pass);
    info->genFlags = header[SHADER_PASS_GEN_FLAGS];
    info->texGenCount = m_stageCount[pass] - 1;
    info->texGen = header + SHADER_PASS_HEADER;
}

}  // namespace IDx9

// Hot: runs for every block of every pass replayed. The bit count is written out because
// the build targets processors without a population-count instruction, where
// std::popcount is a library call.
u32 Dx9ShaderBlockWords(const u32* block, u32 maskWords) {
    // The mask words count as part of the block, so an empty block with one mask word is 1 word
    // long.
    u32 count = maskWords;
    for (u32 w = 0; w < maskWords; ++w) {
        u32 x = block[w];
        // Sums the bits in pairs, then in groups of four, then in bytes; the multiplication adds
        // the four bytes into the top one. Mask 0x12 becomes 0x11, stays 0x11, then 0x02, giving 2
        // and a block of 3 words.
        x -= (x >> 1) & 0x55555555u;
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        count += (((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
    }
    return count;
}

u32 Dx9ShaderBlockValue(const u32* block, u32 maskWords, u32 state) {
    u32 w = state / 32, bit = 1u << (state & 31);
    if (w >= maskWords || !(block[w] & bit))
        return NODEF;
    // Values are packed in ascending state order, so a value's position is the number of set bits
    // below it. With one mask word 0x12, state 4 has one bit below it and is read from block[2].
    u32 at = maskWords + u32(std::popcount(block[w] & (bit - 1)));
    // Values named by earlier mask words come first and have to be skipped too.
    for (u32 i = 0; i < w; ++i)
        at += u32(std::popcount(block[i]));
    return block[at];
}

IDx9::CDxShader* Dx9ShaderStageCreate(DxContext* context, i32 shaderId) {
    return new CDxShaderStage(context, shaderId);
}
