// Render, sampler and texture-stage states, transforms, clip planes and the scissor
// rectangle: checked and stored by the Set calls, given to GL by the draws through the
// state shadow, so a draw with unchanged states makes no state call.
#include "Platform/D3d9/D3d9Internal.h"

#include <bit>
#include <cmath>

namespace Platform {

namespace {

using StateRule = D3d9StateRule;

// Each row gives a type, the kind of check and its lowest and highest value. The limits also guard
// later table lookups: GlAddress has an entry for each address mode from WRAP to MIRRORONCE, and
// s_min has a column for each mip filter from NONE to LINEAR. Widening a range means extending
// those tables. A type with no row is refused by both Set and Get.
const StateRule s_samplerRules[] = {
    {D3DSAMP_ADDRESSU, D3D9_CHECK_RANGE, D3DTADDRESS_WRAP, D3DTADDRESS_MIRRORONCE},
    {D3DSAMP_ADDRESSV, D3D9_CHECK_RANGE, D3DTADDRESS_WRAP, D3DTADDRESS_MIRRORONCE},
    {D3DSAMP_ADDRESSW, D3D9_CHECK_RANGE, D3DTADDRESS_WRAP, D3DTADDRESS_MIRRORONCE},
    {D3DSAMP_BORDERCOLOR, D3D9_CHECK_ANY, 0, 0},
    {D3DSAMP_MAGFILTER, D3D9_CHECK_RANGE, D3DTEXF_POINT, D3DTEXF_ANISOTROPIC},
    {D3DSAMP_MINFILTER, D3D9_CHECK_RANGE, D3DTEXF_POINT, D3DTEXF_ANISOTROPIC},
    {D3DSAMP_MIPFILTER, D3D9_CHECK_RANGE, D3DTEXF_NONE, D3DTEXF_LINEAR},
    {D3DSAMP_MIPMAPLODBIAS, D3D9_CHECK_FLOAT, 0, 0},
    {D3DSAMP_MAXMIPLEVEL, D3D9_CHECK_RANGE, 0, 15},
    {D3DSAMP_MAXANISOTROPY, D3D9_CHECK_RANGE, 1, 16},  // and at most the caps' value
    {D3DSAMP_SRGBTEXTURE, D3D9_CHECK_RANGE, 0, 0},     // sRGB reads are not advertised
};

// Works out as 0x05 | 0x10 | 0x20 = 0x35. As a plain upper limit it still lets 0x06 through, so
// the setter runs ArgumentFits as well.
constexpr DWORD ARG_LAST = D3DTA_TEMP | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE;
// Some ranges here are only a first sieve. RESULTARG spans everything between CURRENT and TEMP,
// and the transform flags span 0 to 260; SetTextureStageState then narrows both.
const StateRule s_stageRules[] = {
    {D3DTSS_COLOROP, D3D9_CHECK_RANGE, D3DTOP_DISABLE, D3DTOP_LERP},
    {D3DTSS_COLORARG1, D3D9_CHECK_RANGE, 0, ARG_LAST},
    {D3DTSS_COLORARG2, D3D9_CHECK_RANGE, 0, ARG_LAST},
    {D3DTSS_ALPHAOP, D3D9_CHECK_RANGE, D3DTOP_DISABLE, D3DTOP_LERP},
    {D3DTSS_ALPHAARG1, D3D9_CHECK_RANGE, 0, ARG_LAST},
    {D3DTSS_ALPHAARG2, D3D9_CHECK_RANGE, 0, ARG_LAST},
    {D3DTSS_BUMPENVMAT00, D3D9_CHECK_FLOAT, 0, 0},
    {D3DTSS_BUMPENVMAT01, D3D9_CHECK_FLOAT, 0, 0},
    {D3DTSS_BUMPENVMAT10, D3D9_CHECK_FLOAT, 0, 0},
    {D3DTSS_BUMPENVMAT11, D3D9_CHECK_FLOAT, 0, 0},
    {D3DTSS_TEXCOORDINDEX, D3D9_CHECK_RANGE, 0, D3D9_MAX_TEXTURE_STAGES - 1},  // no generated coordinates
    {D3DTSS_BUMPENVLSCALE, D3D9_CHECK_FLOAT, 0, 0},
    {D3DTSS_BUMPENVLOFFSET, D3D9_CHECK_FLOAT, 0, 0},
    {D3DTSS_TEXTURETRANSFORMFLAGS, D3D9_CHECK_RANGE, 0, D3DTTFF_PROJECTED | D3DTTFF_COUNT4},
    {D3DTSS_COLORARG0, D3D9_CHECK_RANGE, 0, ARG_LAST},
    {D3DTSS_ALPHAARG0, D3D9_CHECK_RANGE, 0, ARG_LAST},
    {D3DTSS_RESULTARG, D3D9_CHECK_RANGE, D3DTA_CURRENT, D3DTA_TEMP},
};

// N is deduced from the table, so rows can be added without touching a count. Null means the type
// is not supported, and callers must test for it before using the type as an index.
template <size_t N>
const StateRule* FindRule(const StateRule (&rules)[N], uint32_t state) {
    for (const StateRule& rule : rules) {
        if (rule.state == state)
            return &rule;
    }
    return nullptr;
}

float AsFloat(DWORD bits) { return std::bit_cast<float>(bits); }

// The body of the Get calls: a known type of a slot in range.
template <size_t N>
HRESULT ReadState(const StateRule (&rules)[N], const DWORD* values, uint32_t type, DWORD* value) {
    // Getters pass null values for a slot out of range, so one test covers a bad slot, a bad type
    // and a missing output. The rule lookup has to come before values[type], since type is the
    // caller's number. On failure *value is left as it was.
    if (!value || !values || !FindRule(rules, type))
        return D3DERR_INVALIDCALL;
    *value = values[type];
    return D3D_OK;
}

// Stage arguments: a known source with only the two modifiers.
bool ArgumentFits(DWORD value) {
    // First no bit outside the source field and the two modifiers, then a source no higher than
    // TEMP. 0x25 (TEMP with alpha replicate) passes; 0x06 has only source bits but lies above
    // TEMP, 5, and fails.
    return (value & ~DWORD(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) == 0 &&
           (value & D3DTA_SELECTMASK) <= D3DTA_TEMP;
}

// RESULTARG is not among them: it takes no modifiers and has its own test in the setter.
bool IsArgument(DWORD type) {
    switch (type) {
    case D3DTSS_COLORARG0:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2: return true;
    }
    return false;
}

D3DMATRIX Identity() {
    D3DMATRIX m = {};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
    return m;
}

// Row vectors: a then b.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    // Must start at zero, because the inner loop adds the four products into each cell.
    D3DMATRIX r = {};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    }
    return r;
}

// Both enumerations run never, less, equal, less-equal, greater, not-equal, greater-equal, always,
// so an offset is enough: D3DCMP_LESSEQUAL is 4, giving GL_NEVER + 3, which is GL_LEQUAL.
GLenum GlCompare(DWORD func) { return GL_NEVER + (func - D3DCMP_NEVER); }  // the same order

// The names cross over: Direct3D's INCRSAT and DECRSAT are GL's saturating INCR and DECR, while
// its plain INCR and DECR wrap. D3DSTENCILOP_INCR is 7, so index 6 gives GL_INCR_WRAP. There is no
// bounds check, so op must be a valid stencil operation.
GLenum GlStencilOp(DWORD op) {
    static const GLenum s_ops[] = {GL_KEEP,   GL_ZERO,      GL_REPLACE,  GL_INCR,
                                   GL_DECR,   GL_INVERT,    GL_INCR_WRAP, GL_DECR_WRAP};
    return s_ops[op - D3DSTENCILOP_KEEP];
}

// Indexed by the Direct3D value less one, so the order of the entries is fixed. Entries 11 and 12
// stand for BOTHSRCALPHA and BOTHINVSRCALPHA and give only their source half; BlendPair supplies
// the destination. The value must already be a valid blend factor.
GLenum GlBlend(DWORD blend) {
    static const GLenum s_factors[] = {
        GL_ZERO,          GL_ONE,       GL_SRC_COLOR,           GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
        GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
        GL_SRC_ALPHA_SATURATE, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR,
    };
    return s_factors[blend - D3DBLEND_ZERO];
}

// The value must lie between ADD and MAX, as it indexes the table unchecked.
GLenum GlBlendOp(DWORD op) {
    static const GLenum s_ops[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    return s_ops[op - D3DBLENDOP_ADD];
}

// Source and destination factors; BOTH(INV)SRCALPHA as a source sets the destination too.
void BlendPair(DWORD source, DWORD dest, GLenum* glSource, GLenum* glDest) {
    *glSource = GlBlend(source);
    *glDest = GlBlend(dest);
    // Runs after both plain lookups so that it overrides the caller's destination. With
    // BOTHSRCALPHA and a destination of ONE, the pair becomes SRC_ALPHA and ONE_MINUS_SRC_ALPHA,
    // and ONE is ignored.
    if (source == D3DBLEND_BOTHSRCALPHA)
        *glDest = GL_ONE_MINUS_SRC_ALPHA;
    else if (source == D3DBLEND_BOTHINVSRCALPHA)
        *glDest = GL_SRC_ALPHA;
}

// Relies on the range in s_samplerRules, which admits exactly the modes that have an entry here.
GLint GlAddress(DWORD address) {
    static const GLint s_modes[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
                                    GL_MIRROR_CLAMP_TO_EDGE};
    return s_modes[address - D3DTADDRESS_WRAP];
}

// D3DCOLOR packs alpha, red, green, blue from the top byte down, while the output is in GL's order
// of red, green, blue, alpha. 0x80FF0000 gives 1, 0, 0 and about 0.502.
void SetColor(D3DCOLOR color, float* out) {
    out[0] = float((color >> 16) & 0xFF) / 255.0f;
    out[1] = float((color >> 8) & 0xFF) / 255.0f;
    out[2] = float(color & 0xFF) / 255.0f;
    out[3] = float(color >> 24) / 255.0f;
}

}  // namespace

// ---- Defaults ----------------------------------------------------------------------------------

void CD3d9Device::DefaultStates() {
    // The automatic depth buffer matters here because Direct3D's default for the depth test
    // depends on whether one was asked for.
    D3d9DefaultRenderStates(m_renderStates, m_params.EnableAutoDepthStencil);
    // Alpha to coverage is kept outside m_renderStates, so restoring that array does not reset it.
    m_alphaToCoverage = false;
    // The arrays are written directly, past the setters, so the marks the setters would leave have
    // to be made by hand here.
    m_renderStatesDirty = true;
    FixedKeyChanged();

    for (auto& sampler : m_samplerStates)
        D3d9DefaultSamplerStates(sampler);
    // One set bit for each sampler slot, so the next ApplySamplers looks all of them up again.
    m_samplersDirty = (1u << D3D9_MAX_SAMPLERS) - 1;

    for (DWORD stage = 0; stage < D3D9_MAX_TEXTURE_STAGES; ++stage) {
        DWORD* ts = m_stageStates[stage];
        // Zero bits are also 0.0f, which gives the bump matrix entries and the luminance scale and
        // offset their defaults without further lines.
        memset(ts, 0, sizeof(m_stageStates[stage]));
        // Only stage 0 starts enabled. A disabled colour operation ends the cascade in FixedKey,
        // so by default the key holds a single stage.
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        // Each stage starts with the coordinate set of its own number, so this cannot be a shared
        // constant.
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        m_textureMatrices[stage] = Identity();
    }
    m_world = m_view = m_projection = Identity();
    memset(m_clipPlanes, 0, sizeof(m_clipPlanes));
    m_material = {};
    ClipPlanesChanged();
}

// ---- Render states -----------------------------------------------------------------------------

HRESULT CD3d9Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    return Call(
        "SetRenderState",
        [&] {
            // The rule is found before state is used as an index below, so an unknown state never
            // reaches the array.
            const StateRule* rule = D3d9RenderStateRule(state);
            if (!rule || !D3d9StateValueFits(*rule, value))
                return D3DERR_INVALIDCALL;
            // These values arrive through the point size but must not be stored as one: returning
            // here keeps the last real size for both GetRenderState and the draws.
            if (state == D3DRS_POINTSIZE && (value == D3D9_POINTSIZE_A2M1 || value == D3D9_POINTSIZE_A2M0)) {
                m_alphaToCoverage = value == D3D9_POINTSIZE_A2M1;
                m_renderStatesDirty = true;
                return D3D_OK;  // a vendor hook, not a size
            }
            if (state == D3DRS_POINTSIZE && value == D3D9_POINTSIZE_INST)
                return D3D_OK;  // instancing is always on
            // Repeated values leave before any mark is made, so setting the same state again costs
            // no GL work and no new key.
            if (m_renderStates[state] == value)
                return D3D_OK;
            m_renderStates[state] = value;
            m_renderStatesDirty = true;
            // These states are part of the fixed-function key, so a change can select another
            // program. A further state read by FixedKey must be added to this test.
            if (state == D3DRS_ALPHATESTENABLE || state == D3DRS_ALPHAFUNC || state == D3DRS_SHADEMODE)
                FixedKeyChanged();
            // These values reach the shader as uniforms in ApplyUniforms and are not in the key,
            // so the program stays the same.
            if (state == D3DRS_TEXTUREFACTOR || state == D3DRS_ALPHAREF)
                StatesChanged();
            // The enable bits have two readers: the GL clip distances in ApplyRenderStatesNow and
            // the plane values EnabledClipPlanes hands to the shader.
            if (state == D3DRS_CLIPPLANEENABLE)
                ClipPlanesChanged();
            return D3D_OK;
        },
        "%u, 0x%x", unsigned(state), value);
}

HRESULT CD3d9Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    return Call(
        "GetRenderState",
        [&] {
            // Here the rule serves only as proof that the state exists and can index the array.
            if (!value || !D3d9RenderStateRule(state))
                return D3DERR_INVALIDCALL;
            *value = m_renderStates[state];
            return D3D_OK;
        },
        "%u, %p", unsigned(state), static_cast<void*>(value));
}

// Runs on a draw after a render state changed or another setter made a GL call. Each setter
// compares with the shadow and calls GL on a change only.
void CD3d9Device::ApplyRenderStatesNow() {
    const DWORD* rs = m_renderStates;
    // Without a depth surface the test is off whatever the state says. The stored state is kept,
    // so the test returns once a surface is bound.
    m_gl.Enable(D3D9_CAP_DEPTH_TEST, rs[D3DRS_ZENABLE] && m_depthStencil);
    m_gl.DepthMask(rs[D3DRS_ZWRITEENABLE] != 0);
    m_gl.DepthFunc(GlCompare(rs[D3DRS_ZFUNC]));

    m_gl.Enable(D3D9_CAP_BLEND, rs[D3DRS_ALPHABLENDENABLE] != 0);
    // Layout: 0 and 1 are the colour source and destination, 2 and 3 the alpha ones, 4 the colour
    // operation and 5 the alpha operation.
    GLenum blend[6];
    BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &blend[0], &blend[1]);
    blend[4] = GlBlendOp(rs[D3DRS_BLENDOP]);
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &blend[2], &blend[3]);
        blend[5] = GlBlendOp(rs[D3DRS_BLENDOPALPHA]);
    } else {
        // Without separate alpha blending the alpha half repeats the colour half, so the stored
        // alpha states have no effect until the switch is on.
        blend[2] = blend[0], blend[3] = blend[1], blend[5] = blend[4];
    }
    m_gl.Blend(blend);
    m_gl.BlendColor(rs[D3DRS_BLENDFACTOR]);

    // GL's front faces are Direct3D's clockwise ones.
    DWORD cull = rs[D3DRS_CULLMODE];
    m_gl.Enable(D3D9_CAP_CULL_FACE, cull != D3DCULL_NONE);
    // CULL_CW drops clockwise faces, which are GL's front. CULL_NONE also lands on GL_BACK,
    // harmlessly, as culling was disabled just above.
    m_gl.CullFace(cull == D3DCULL_CW ? GL_FRONT : GL_BACK);
    static const GLenum s_fill[] = {GL_POINT, GL_LINE, GL_FILL};
    m_gl.PolygonMode(s_fill[rs[D3DRS_FILLMODE] - D3DFILL_POINT]);
    // Direct3D's flat colour is the first vertex's. Only flat varyings read the provoking
    // vertex, so smooth draws leave it as it is.
    if (rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT)
        m_gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);

    m_gl.Enable(D3D9_CAP_STENCIL_TEST, rs[D3DRS_STENCILENABLE] && m_depthStencil);
    // Masks and reference are cut to the 8 bits of a stencil buffer; a full mask of 0xFFFFFFFF
    // becomes 0xFF.
    m_gl.StencilMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
    bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    for (unsigned face = 0; face < 2; ++face) {
        // Face 1 reads the CCW states only in two-sided mode; otherwise both faces get the same
        // functions and operations. The reference and masks are shared by the faces in either
        // mode.
        bool ccw = face == 1 && twoSided;
        m_gl.StencilFunc(face, GlCompare(rs[ccw ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]),
                         GLint(rs[D3DRS_STENCILREF] & 0xFF), rs[D3DRS_STENCILMASK] & 0xFF);
        m_gl.StencilOp(face, GlStencilOp(rs[ccw ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                       GlStencilOp(rs[ccw ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                       GlStencilOp(rs[ccw ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
    }

    DWORD write = rs[D3DRS_COLORWRITEENABLE];
    m_gl.ColorMask(write & D3DCOLORWRITEENABLE_RED, write & D3DCOLORWRITEENABLE_GREEN,
                   write & D3DCOLORWRITEENABLE_BLUE, write & D3DCOLORWRITEENABLE_ALPHA);

    // Direct3D's bias is in depth-buffer units of 0..1; GL's counts the smallest step.
    float bias = AsFloat(rs[D3DRS_DEPTHBIAS]), slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    // The states hold float bits in a DWORD, so they are compared as floats after the cast. A zero
    // pair turns the offset off and leaves GL's old factors alone.
    m_gl.Enable(D3D9_CAP_POLYGON_OFFSET, bias != 0.0f || slope != 0.0f);
    if (bias != 0.0f || slope != 0.0f) {
        bool d16 = m_depthStencil && m_depthStencil->m_desc.Format == D3DFMT_D16;
        // The factor is the largest value of the depth format: 2^16 - 1 for D16, otherwise 2^24 -
        // 1. A bias of 0.0001 becomes about 6.55 steps on D16 and about 1678 on a 24-bit buffer.
        m_gl.PolygonOffset(slope, bias * (d16 ? 65535.0f : 16777215.0f));
    }

    if (rs[D3DRS_SCISSORTESTENABLE]) {
        const RECT& r = m_scissorRect;
        // GL takes a corner and a size, not two corners: left 10, top 20, right 110, bottom 70
        // gives 100 by 50 at 10, 20. SetScissorRect refuses reversed edges, so rectangles it
        // stores never give a negative size.
        m_gl.Scissor(true, r.left, r.top, r.right - r.left, r.bottom - r.top);
    } else {
        m_gl.Scissor(false);
    }
    // Bit n of the state switches plane n, and every plane is visited so that cleared bits disable
    // theirs.
    for (unsigned plane = 0; plane < D3D9_MAX_CLIP_PLANES; ++plane)
        m_gl.Enable(D3D9_CAP_CLIP_DISTANCE0 + plane, (rs[D3DRS_CLIPPLANEENABLE] >> plane) & 1);
    m_gl.Enable(D3D9_CAP_MULTISAMPLE, rs[D3DRS_MULTISAMPLEANTIALIAS] != 0);
    m_gl.Enable(D3D9_CAP_ALPHA_TO_COVERAGE, m_alphaToCoverage);
    // The size is stored as float bits. The clamp keeps it between 1 and the advertised maximum,
    // so a size of 0 draws as 1.
    m_gl.PointSize(std::clamp(AsFloat(rs[D3DRS_POINTSIZE]), 1.0f, m_factory->m_caps.MaxPointSize));
    // This has to stay at the end: the call count must include the calls made above, or this pass
    // would look like another setter's change. The depth surface is noted too, since the depth and
    // stencil tests and the bias scale were worked out from it.
    m_renderStatesDirty = false;
    m_renderStatesCalls = m_gl.calls;
    m_renderStatesDepth = m_depthStencil;
}

// ---- Sampler states ----------------------------------------------------------------------------

HRESULT CD3d9Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    return Call(
        "SetSamplerState",
        [&] {
            const StateRule* rule = FindRule(s_samplerRules, type);
            // Sampler numbers are not used as indices directly; a negative slot means there is no
            // such sampler.
            int slot = D3d9SamplerSlot(sampler);
            if (slot < 0 || !rule || !D3d9StateValueFits(*rule, value))
                return D3DERR_INVALIDCALL;
            // The table's limit of 16 is only the general one. Taking at least 1 here keeps the
            // value 1 valid even where the caps report 0.
            if (type == D3DSAMP_MAXANISOTROPY && value > std::max<DWORD>(m_factory->m_caps.MaxAnisotropy, 1))
                return D3DERR_INVALIDCALL;
            if (m_samplerStates[slot][type] != value) {
                m_samplerStates[slot][type] = value;
                // Marks this slot alone, so the next ApplySamplers searches the cache only for
                // slots that changed.
                m_samplersDirty |= 1u << slot;
            }
            return D3D_OK;
        },
        "%u, %u, 0x%x", sampler, unsigned(type), value);
}

HRESULT CD3d9Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    return Call(
        "GetSamplerState",
        [&] {
            int slot = D3d9SamplerSlot(sampler);
            // A bad sampler number becomes a null array, which ReadState turns into
            // D3DERR_INVALIDCALL.
            const DWORD* states = slot >= 0 ? m_samplerStates[slot] : nullptr;
            return ReadState(s_samplerRules, states, type, value);
        },
        "%u, %u, %p", sampler, unsigned(type), static_cast<void*>(value));
}

// Each distinct set of sampler states is one GL sampler object, made once; it overrides
// the filtering and addressing of whatever texture the unit holds.
void CD3d9Device::ApplySamplers() {
    // Walks the set bits from the lowest: 0b1010 handles sampler 1, then dirty & (dirty - 1)
    // leaves 0b1000 for sampler 3, then 0 ends the loop.
    for (uint32_t dirty = m_samplersDirty; dirty; dirty &= dirty - 1) {
        unsigned sampler = unsigned(__builtin_ctz(dirty));
        const DWORD* ss = m_samplerStates[sampler];
        // The complete state array is the cache key, so two samplers with equal states share one
        // GL object even in different slots.
        std::vector<DWORD> states(ss, ss + D3D9_SAMPLER_STATE_COUNT);
        GLuint object = 0;
        for (const auto& [cached, name] : m_samplerCache) {
            if (cached == states)
                object = name;
        }
        // 0 can mean "not found" because GL never hands out 0 as a sampler name.
        if (!object) {
            glGenSamplers(1, &object);
            glSamplerParameteri(object, GL_TEXTURE_WRAP_S, GlAddress(ss[D3DSAMP_ADDRESSU]));
            glSamplerParameteri(object, GL_TEXTURE_WRAP_T, GlAddress(ss[D3DSAMP_ADDRESSV]));
            glSamplerParameteri(object, GL_TEXTURE_WRAP_R, GlAddress(ss[D3DSAMP_ADDRESSW]));
            float border[4];
            SetColor(ss[D3DSAMP_BORDERCOLOR], border);
            glSamplerParameterfv(object, GL_TEXTURE_BORDER_COLOR, border);
            // Anything but POINT counts as linear, so ANISOTROPIC also gets linear filtering as
            // its base, whether or not anisotropy can be set below.
            bool magLinear = ss[D3DSAMP_MAGFILTER] != D3DTEXF_POINT, minLinear = ss[D3DSAMP_MINFILTER] != D3DTEXF_POINT;
            glSamplerParameteri(object, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
            static const GLint s_min[2][3] = {{GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
                                              {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR}};
            // The row is the minification filter, the column the mip filter: LINEAR with a mip
            // filter of POINT is s_min[1][1], GL_LINEAR_MIPMAP_NEAREST. A mip filter of NONE picks
            // column 0, which reads no smaller levels.
            glSamplerParameteri(object, GL_TEXTURE_MIN_FILTER, s_min[minLinear][ss[D3DSAMP_MIPFILTER]]);
            glSamplerParameterf(object, GL_TEXTURE_LOD_BIAS, AsFloat(ss[D3DSAMP_MIPMAPLODBIAS]));
            // Direct3D's "max mip level" names the most detailed level allowed, which is GL's
            // lower limit: 2 keeps levels 0 and 1 from being used.
            glSamplerParameterf(object, GL_TEXTURE_MIN_LOD, float(ss[D3DSAMP_MAXMIPLEVEL]));
            bool anisotropic =
                ss[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC || ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC;
            if (anisotropic && m_factory->m_limits.maxAnisotropy > 1)
                glSamplerParameterf(object, GL_TEXTURE_MAX_ANISOTROPY, float(ss[D3DSAMP_MAXANISOTROPY]));
            // Moves the key into the cache, so states must not be read after this; ss still points
            // at the device's own array.
            m_samplerCache.emplace_back(std::move(states), object);
        }
        m_samplerObjects[sampler] = object;
    }
    m_samplersDirty = 0;
    // Covers every slot with a texture, not just the changed ones, since a texture may have been
    // set on a slot whose sampler was made earlier.
    for (uint32_t bound = m_textureStages; bound; bound &= bound - 1) {
        unsigned sampler = unsigned(__builtin_ctz(bound));
        m_gl.BindSampler(sampler, m_samplerObjects[sampler]);
    }
}

// ---- Texture stages ----------------------------------------------------------------------------

HRESULT CD3d9Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    return Call(
        "SetTextureStageState",
        [&] {
            const StateRule* rule = FindRule(s_stageRules, type);
            if (stage >= D3D9_MAX_TEXTURE_STAGES || !rule || !D3d9StateValueFits(*rule, value))
                return D3DERR_INVALIDCALL;
            // The range in the table ends at 0x35 but has gaps, such as 0x06, that only this test
            // catches.
            if (IsArgument(type) && !ArgumentFits(value))
                return D3DERR_INVALIDCALL;
            bool op = type == D3DTSS_COLOROP || type == D3DTSS_ALPHAOP;
            // Not offered: modulation with the next stage, luminance bump mapping, a bumped alpha.
            if (op && (value == D3DTOP_PREMODULATE || value == D3DTOP_BUMPENVMAPLUMINANCE ||
                       (type == D3DTSS_ALPHAOP && value == D3DTOP_BUMPENVMAP)))
                return D3DERR_INVALIDCALL;
            // With the projected bit removed, the rest must be a count from 0 to 4. The table
            // alone would accept 5, which is below its limit of 260.
            if (type == D3DTSS_TEXTURETRANSFORMFLAGS && (value & ~DWORD(D3DTTFF_PROJECTED)) > D3DTTFF_COUNT4)
                return D3DERR_INVALIDCALL;
            // The range check leaves the values between CURRENT and TEMP open; only the two ends
            // are real targets.
            if (type == D3DTSS_RESULTARG && value != D3DTA_CURRENT && value != D3DTA_TEMP)
                return D3DERR_INVALIDCALL;
            if (m_stageStates[stage][type] == value)
                return D3D_OK;
            m_stageStates[stage][type] = value;
            // Called for any changed stage state, even those FixedKey does not read. The cost is
            // one rebuild, after which an equal key finds the same program in FixedProgram.
            FixedKeyChanged();
            // The bump matrix is sent as a uniform rather than built into the key, so it needs
            // this second mark. The test relies on the four matrix entries having consecutive
            // numbers.
            if (type >= D3DTSS_BUMPENVMAT00 && type <= D3DTSS_BUMPENVMAT11)
                StatesChanged();
            return D3D_OK;
        },
        "%u, %u, 0x%x", stage, unsigned(type), value);
}

HRESULT CD3d9Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    return Call(
        "GetTextureStageState",
        [&] {
            // As with samplers, a stage out of range is passed on as null and refused by
            // ReadState.
            const DWORD* states = stage < D3D9_MAX_TEXTURE_STAGES ? m_stageStates[stage] : nullptr;
            return ReadState(s_stageRules, states, type, value);
        },
        "%u, %u, %p", stage, unsigned(type), static_cast<void*>(value));
}

const D3d9FixedKey& CD3d9Device::FixedKey() const {
    // The key is built on demand, so a run of state changes costs one rebuild. The returned
    // reference is to the device's own copy, which the next rebuild overwrites; a caller that
    // needs to keep it must copy it.
    if (!m_fixedKeyStale)
        return m_fixedKey;
    D3d9FixedKey& key = m_fixedKey;
    // Clearing first leaves every unused stage at zero, so leftovers from an earlier key cannot
    // make equal set-ups compare as different.
    key = {};
    for (unsigned stage = 0; stage < D3D9_MAX_TEXTURE_STAGES; ++stage) {
        const DWORD* ts = m_stageStates[stage];
        // The first disabled stage ends the cascade. With stage 0 on, 1 disabled and 2 on, only
        // stage 0 enters the key, and changes to stage 2 do not lead to another program.
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        D3d9FixedStage& s = key.stages[stage];
        s.colorOp = uint8_t(ts[D3DTSS_COLOROP]);
        s.alphaOp = uint8_t(ts[D3DTSS_ALPHAOP]);
        s.colorArg[0] = uint8_t(ts[D3DTSS_COLORARG0]);
        s.colorArg[1] = uint8_t(ts[D3DTSS_COLORARG1]);
        s.colorArg[2] = uint8_t(ts[D3DTSS_COLORARG2]);
        s.alphaArg[0] = uint8_t(ts[D3DTSS_ALPHAARG0]);
        s.alphaArg[1] = uint8_t(ts[D3DTSS_ALPHAARG1]);
        s.alphaArg[2] = uint8_t(ts[D3DTSS_ALPHAARG2]);
        s.resultTemp = ts[D3DTSS_RESULTARG] == D3DTA_TEMP;
        s.texcoord = uint8_t(ts[D3DTSS_TEXCOORDINDEX]);
        DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The projected flag is 256 and would be lost in a uint8_t, so a separate bit replaces it:
        // 0x103 becomes 3 | D3D9_FIXED_PROJECTED.
        s.transform = uint8_t((flags & 0x7) | (flags & D3DTTFF_PROJECTED ? D3D9_FIXED_PROJECTED : 0));
        // An empty stage keeps the zero from the reset. As the kind of texture is part of the key,
        // whatever binds a texture or a vertex declaration has to mark the key stale when these
        // parts change.
        if (const CD3d9Texture* texture = m_textures[stage])
            s.texture = texture->Cube() ? D3D9_FIXED_TEXTURE_CUBE : D3D9_FIXED_TEXTURE_2D;
    }
    key.alphaFunc = AlphaTestFunc();
    key.flatColors = m_renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    key.pretransformed = m_declaration && m_declaration->m_pretransformed;
    key.texcoordSizes = m_declaration ? m_declaration->m_texcoordSizes : 0;
    m_fixedKeyStale = false;
    return key;
}

uint8_t CD3d9Device::AlphaTestFunc() const {
    const DWORD* rs = m_renderStates;
    // 0 means no test and cannot clash with a function, since D3DCMP_NEVER is 1. ALWAYS rejects
    // nothing, so it counts as off and shares the program of a draw without alpha test.
    return rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS ? uint8_t(rs[D3DRS_ALPHAFUNC]) : 0;
}

D3d9FixedProgram* CD3d9Device::FixedProgram() {
    const D3d9FixedKey& key = FixedKey();
    // Consecutive draws mostly share a key, so one comparison avoids the search. The key is copied
    // because FixedKey's own object changes under its reference. A null result is not remembered:
    // the next call searches again.
    if (!m_lastFixedProgram || !(key == m_lastFixedKey)) {
        m_lastFixedProgram = m_fixedPrograms.Find(key);
        m_lastFixedKey = key;
    }
    return m_lastFixedProgram;
}

// Dirty rectangles reach GL now; a slot without a texture unbinds its unit.
// Hot: every draw. Visits only the stages with a texture and the units GL may still hold
// one on; the others are empty on both sides.
void CD3d9Device::ApplyTextures() {
    // Limits the units GL may hold to those that belong to sampler slots, so the index into
    // m_textures stays in range.
    constexpr uint32_t STAGES = (1u << D3D9_MAX_SAMPLERS) - 1;
    for (uint32_t visit = m_textureStages | (m_gl.unitsHeld & STAGES); visit; visit &= visit - 1) {
        unsigned stage = unsigned(__builtin_ctz(visit));
        CD3d9Texture* texture = m_textures[stage];
        // A texture whose Upload fails is treated like an empty slot. Both targets are cleared,
        // since the unit may still hold either a 2D or a cube texture.
        if (!texture || !texture->Upload()) {
            m_gl.BindTexture(stage, GL_TEXTURE_2D, 0);
            m_gl.BindTexture(stage, GL_TEXTURE_CUBE_MAP, 0);
            continue;
        }
        m_gl.BindTexture(stage, texture->GlTarget(), texture->m_texture);
    }
    if (m_samplersDirty || m_textureStages)  // otherwise there is nothing to make or bind
        ApplySamplers();
}

// ---- Transforms, clip planes, scissor ----------------------------------------------------------

namespace {

// Returns a pointer into the caller's storage, so the same lookup serves reading and writing.
// D3DTS_TEXTURE0 is 16, so state 18 gives textures[2]. Other states give null, including the world
// matrices after the first, which vertex blending would use.
D3DMATRIX* TransformSlot(D3DTRANSFORMSTATETYPE state, D3DMATRIX* world, D3DMATRIX* view, D3DMATRIX* projection,
                         D3DMATRIX* textures) {
    if (state == D3DTS_WORLD)
        return world;
    if (state == D3DTS_VIEW)
        return view;
    if (state == D3DTS_PROJECTION)
        return projection;
    if (state >= D3DTS_TEXTURE0 && state < D3DTS_TEXTURE0 + D3D9_MAX_TEXTURE_STAGES)
        return &textures[state - D3DTS_TEXTURE0];
    return nullptr;
}

}  // namespace

HRESULT CD3d9Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    return Call(
        "SetTransform",
        [&] {
            D3DMATRIX* slot = TransformSlot(state, &m_world, &m_view, &m_projection, m_textureMatrices);
            if (!slot || !matrix)
                return D3DERR_INVALIDCALL;
            *slot = *matrix;
            // Matrices are uniforms and not part of the key, so only the uniforms have to be
            // renewed. Equal matrices are not filtered out here.
            StatesChanged();
            return D3D_OK;
        },
        "%u, %p", unsigned(state), static_cast<const void*>(matrix));
}

HRESULT CD3d9Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    return Call(
        "GetTransform",
        [&] {
            D3DMATRIX* slot = TransformSlot(state, &m_world, &m_view, &m_projection, m_textureMatrices);
            if (!slot || !matrix)
                return D3DERR_INVALIDCALL;
            *matrix = *slot;
            return D3D_OK;
        },
        "%u, %p", unsigned(state), static_cast<void*>(matrix));
}

HRESULT CD3d9Device::SetClipPlane(DWORD index, const float* plane) {
    return Call(
        "SetClipPlane",
        [&] {
            if (index >= D3D9_MAX_CLIP_PLANES || !plane)
                return D3DERR_INVALIDCALL;
            // Reads four floats from the caller. The plane is stored even while its enable bit is
            // off and takes effect once D3DRS_CLIPPLANEENABLE selects it.
            memcpy(m_clipPlanes[index], plane, sizeof(m_clipPlanes[index]));
            ClipPlanesChanged();
            return D3D_OK;
        },
        "%u, %p", index, static_cast<const void*>(plane));
}

HRESULT CD3d9Device::GetClipPlane(DWORD index, float* plane) {
    return Call(
        "GetClipPlane",
        [&] {
            if (index >= D3D9_MAX_CLIP_PLANES || !plane)
                return D3DERR_INVALIDCALL;
            memcpy(plane, m_clipPlanes[index], sizeof(m_clipPlanes[index]));
            return D3D_OK;
        },
        "%u, %p", index, static_cast<void*>(plane));
}

HRESULT CD3d9Device::SetMaterial(const D3DMATERIAL9* material) {
    return Call(
        "SetMaterial",
        [&] {
            if (!material)
                return D3DERR_INVALIDCALL;
            // Nothing is marked as changed, because neither FixedKey nor ApplyUniforms reads the
            // material.
            m_material = *material;
            return D3D_OK;
        },
        "%p", static_cast<const void*>(material));
}

HRESULT CD3d9Device::GetMaterial(D3DMATERIAL9* material) {
    return Call(
        "GetMaterial",
        [&] {
            if (!material)
                return D3DERR_INVALIDCALL;
            *material = m_material;
            return D3D_OK;
        },
        "%p", static_cast<void*>(material));
}

HRESULT CD3d9Device::SetScissorRect(const RECT* rect) {
    return Call(
        "SetScissorRect",
        [&] {
            // Equal edges are allowed and give an empty rectangle. Refusing reversed ones here is
            // what lets ApplyRenderStatesNow subtract without checking.
            if (!rect || rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top)
                return D3DERR_INVALIDCALL;
            m_scissorRect = *rect;
            // The rectangle is sent along with the render states, so it shares their mark, even
            // while the scissor test is off.
            m_renderStatesDirty = true;
            return D3D_OK;
        },
        "%p", static_cast<const void*>(rect));
}

HRESULT CD3d9Device::GetScissorRect(RECT* rect) {
    return Call(
        "GetScissorRect",
        [&] {
            if (!rect)
                return D3DERR_INVALIDCALL;
            *rect = m_scissorRect;
            return D3D_OK;
        },
        "%p", static_cast<void*>(rect));
}

// ---- Uniforms ----------------------------------------------------------------------------------

void CD3d9Device::ApplyUniforms(D3d9FixedProgram* program) {
    // GL keeps uniforms per program, so each one remembers the serial it was last filled at.
    // Returning to a program whose serial still matches needs no upload. The program must be the
    // current one in GL, as glUniform calls write to that.
    if (program->uniformSerial == m_uniformSerial)
        return;
    // 0 marks a program never filled, so m_uniformSerial itself must not be 0. The sampler units
    // are set once, since they do not change with the states.
    if (program->uniformSerial == 0) {
        // A new program: stage n samples texture unit n.
        for (int stage = 0; stage < int(D3D9_MAX_TEXTURE_STAGES); ++stage) {
            std::string name = "d3d_sampler" + std::to_string(stage);
            // The location is -1 when the linked program does not use that sampler, as for stages
            // beyond the end of its cascade.
            GLint location = glGetUniformLocation(program->program, name.c_str());
            if (location >= 0)
                ++m_gl.rawCalls, glUniform1i(location, stage);
        }
    }
    program->uniformSerial = m_uniformSerial;
    // With row vectors the leftmost matrix applies first: world, then view, then projection.
    // Swapping the operands would change the result.
    D3DMATRIX wvp = Multiply(Multiply(m_world, m_view), m_projection);
    // Stored row by row, read by GL column by column: GL's matrix times a column vector
    // equals Direct3D's row vector times the matrix.
    m_gl.rawCalls += 8;
    // The 8 added above counts the glUniform calls from here to the end of the method; adding or
    // removing one means changing it.
    glUniformMatrix4fv(program->wvp, 1, GL_FALSE, &wvp.m[0][0]);
    glUniformMatrix4fv(program->world, 1, GL_FALSE, &m_world.m[0][0]);
    // Viewport origin and scale: 2 / size maps the full width or height onto GL's range of -1 to
    // 1, two units long. At 800 pixels wide the factor is 0.0025. The viewport must not be empty,
    // as its size is the divisor.
    glUniform4f(program->screen, float(m_viewport.X), float(m_viewport.Y), 2.0f / float(m_viewport.Width),
                2.0f / float(m_viewport.Height));
    // Fixed function clips world positions.
    float planes[D3D9_MAX_CLIP_PLANES][4];
    // With 1 as the off value, a disabled plane is (0, 0, 0, 1), whose distance for a position
    // with w of 1 is 1, so nothing is cut.
    EnabledClipPlanes(1.0f, planes);
    glUniform4fv(program->clipPlanes, D3D9_MAX_CLIP_PLANES, &planes[0][0]);
    float tfactor[4];
    SetColor(m_renderStates[D3DRS_TEXTUREFACTOR], tfactor);
    glUniform4fv(program->tfactor, 1, tfactor);
    // Sent as the plain number, not scaled to 0..1 like the colours: a reference of 128 arrives as
    // 128.0.
    glUniform1f(program->alphaRef, float(m_renderStates[D3DRS_ALPHAREF]));
    glUniformMatrix4fv(program->texMatrix, D3D9_MAX_TEXTURE_STAGES, GL_FALSE, &m_textureMatrices[0].m[0][0]);
    float bump[D3D9_MAX_TEXTURE_STAGES][4];
    for (unsigned stage = 0; stage < D3D9_MAX_TEXTURE_STAGES; ++stage) {
        // Takes the four entries in the order 00, 01, 10, 11 into one vec4 per stage, which needs
        // their state numbers to be consecutive.
        for (unsigned i = 0; i < 4; ++i)
            bump[stage][i] = AsFloat(m_stageStates[stage][D3DTSS_BUMPENVMAT00 + i]);
    }
    glUniform4fv(program->bumpMatrix, D3D9_MAX_TEXTURE_STAGES, &bump[0][0]);
}

// Planes switched off keep everything: Mesa's software rasteriser clips by a distance the
// shader writes even when GL has that distance disabled.
void CD3d9Device::EnabledClipPlanes(float off, float (*planes)[4]) const {
    // Fills every row of planes, enabled or not, so the caller needs no clearing and must provide
    // D3D9_MAX_CLIP_PLANES rows.
    for (unsigned plane = 0; plane < D3D9_MAX_CLIP_PLANES; ++plane) {
        bool on = (m_renderStates[D3DRS_CLIPPLANEENABLE] >> plane) & 1;
        // An enabled plane is copied as it is; a disabled one becomes (0, 0, 0, off), which gives
        // the same distance at any x, y and z.
        for (unsigned i = 0; i < 4; ++i)
            planes[plane][i] = on ? m_clipPlanes[plane][i] : i == 3 ? off : 0.0f;
    }
}

uint64_t D3d9GlCallCount(IDirect3DDevice9* device) {
    auto* own = dynamic_cast<CD3d9Device*>(device);
    // The cast yields null for a null pointer or for another implementation of the interface, and
    // the count is then 0. The sum joins the calls made through the state shadow with those
    // counted by hand, such as the uniforms.
    return own ? own->m_gl.calls + own->m_gl.rawCalls : 0;
}

}  // namespace Platform
