// The generator's special outputs: the distance colour ramp, the vertex colour, haze, the
// lit colours, the projected coordinate with its depth fade and the clip-space depth.
#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Services/Token/Token.h"

namespace IDx9 {

namespace {

constexpr u32 MODE_RAMP = 24, MODE_COLOUR = 25, MODE_HAZE = 26, MODE_BACK_LIT = 27, MODE_LIT_SKIP_FIRST = 28,
              MODE_LIT = 29;
constexpr u32 RAMP_ENTRIES = 6;
constexpr u32 PROJECTION_TOKENS = 4;  // three rows and the fade
constexpr float RAMP_SLOPE = -1.0f / 36.0f;  // one step of the ramp spans 36 units
constexpr u32 HAZE_NONE = 0, HAZE_EXPONENTIAL = 1, HAZE_LINEAR = 2;
constexpr u32 VIEW_DEPTH_ROW = 2;

}  // namespace

DxVsOperand DxVsGenerator::Special(u32 mode) {
    switch (mode) {
    case MODE_RAMP: return DistanceRamp();
    case MODE_COLOUR: return DxVsInput(DX_VS_INPUT_COLOR);
    case MODE_HAZE: return Haze();
    case MODE_BACK_LIT: return BackLitColour();
    case MODE_LIT_SKIP_FIRST:
    case MODE_LIT: {
        DxVsOperand t = TakeTemp();
        LitColour(t, mode == MODE_LIT_SKIP_FIRST, false);
        return t;
    }
    case DX_TEXGEN_MODE_PROJECTED: return ProjectedCoordinate();
    default: return Depth();
    }
}

// Six colours by the horizontal distance d from the eye: each entry k (rgb colour, w start
// distance) fades in over 36 units from its start, later entries over earlier ones.
DxVsOperand DxVsGenerator::DistanceRamp() {
    DxVsOperand position = PositionWorld();
    DxVsOperand entries[RAMP_ENTRIES];
    for (u32 k = 0; k < RAMP_ENTRIES; ++k)
        entries[k] = TokenConstant(TokenFromString(DX_CONST_RAMP_NAMES[k]));
    DxVsOperand coefficients = TokenConstant(TokenFromString(DX_CONST_RAMP_COEFFICIENTS));
    DxVsOperand eye = NamedConstant(DX_CONST_EYE_POSITION, 1);
    DxVsOperand a = TakeTemp(), b = TakeTemp(), o = TakeTemp();
    // a.xyzw, b.xy: the start distances; b.z: d.
    for (u32 k = 0; k < RAMP_ENTRIES; ++k)
        Op(SHADER_OP_MOV, (k < 4 ? a : b).Sel(u8(1u << (k % 4))), entries[k].W());
    DxVsOperand d = b.Z();
    Op(SHADER_OP_ADD, b.Sel(0xC), eye.Swz("xyxy"), -position.Swz("xyxy"));
    Op(SHADER_OP_MUL, b.Sel(0xC), b.Swz("zwzw"), b.Swz("zwzw"));
    Op(SHADER_OP_ADD, d, d, b.W());
    Op(SHADER_OP_RSQ, d, d);
    Op(SHADER_OP_RCP, d, d);
    // f_k = saturate((d - start_k) / 36), as 1 - saturate(1 - (d - start_k) / 36).
    DxVsOperand slope, one, zero = Literal(0.0f);
    LiteralPair(RAMP_SLOPE, 1.0f, &slope, &one);
    DxVsOperand bxy = b.Sel(0x3).Swz("xyxy");
    Op(SHADER_OP_ADD, a, d, -a);
    Op(SHADER_OP_ADD, b.Sel(0x3), d, -bxy);
    Op(SHADER_OP_MAD, a, a, slope, one);
    Op(SHADER_OP_MAD, b.Sel(0x3), bxy, slope, one);
    Op(SHADER_OP_MAX, a, a, zero);
    Op(SHADER_OP_MIN, a, a, one);
    Op(SHADER_OP_MAX, b.Sel(0x3), bxy, zero);
    Op(SHADER_OP_MIN, b.Sel(0x3), bxy, one);
    Op(SHADER_OP_ADD, a, one, -a);
    Op(SHADER_OP_ADD, b.Sel(0x3), one, -bxy);
    Op(SHADER_OP_MOV, o.Xyz(), Literal(0.5f));
    for (u32 k = RAMP_ENTRIES; k-- > 0;) {
        DxVsOperand f = (k < 4 ? a : b).Sel(u8(1u << (k % 4)));
        Op(SHADER_OP_LRP, o.Xyz(), f, o.Xyz(), entries[k].Xyz());
    }
    Op(SHADER_OP_MAD, o.W(), d, coefficients.X(), coefficients.Y());
    FreeTemp(a);
    FreeTemp(b);
    return o;
}

DxVsOperand DxVsGenerator::Haze() {
    u32 hazeMode = (m_key.genKey & DX_GEN_HAZE_MASK) >> DX_GEN_HAZE_SHIFT;
    if (hazeMode == HAZE_NONE)
        return NewZero();
    if (hazeMode == HAZE_LINEAR) {
        // By view depth, unclamped.
        DxVsOperand z = m_temp[DX_TEMP_POSITION_VIEW];
        bool ownZ = z.IsNone();
        if (ownZ) {
            bool fromWorld = m_skinned || m_instanced;
            DxVsOperand source = fromWorld ? PositionWorld() : PositionObject();
            DxVsOperand rows = NamedConstant(fromWorld ? DX_CONST_VIEW : DX_CONST_WORLD_VIEW, 3);
            z = TakeTemp();
            Op(SHADER_OP_DP4, z.Z(), source, DxVsConst(rows.number + VIEW_DEPTH_ROW));
        }
        DxVsOperand scales = NamedConstant(DX_CONST_FOG_SCALES, 1);
        DxVsOperand o = TakeTemp();
        Op(SHADER_OP_MAD, o.W(), z.Z(), scales.X(), scales.Y());
        Op(SHADER_OP_MUL, o.Xyz(), NamedConstant(DX_CONST_FOG_COLOR_1, 1), o.W());
        if (ownZ)
            FreeTemp(z);
        return o;
    }
    if (hazeMode != HAZE_EXPONENTIAL) {
        Fail("No valid case for switch variable 'hazeMode'");
        return NewZero();
    }
    // Exponential by distance d and height h: Fd = saturate(1 - 2^-(d s1 + o1)) and
    // Fh = saturate(1 - 2^-(h s2 + o2)) x min(d c63.x, 1); C1 takes Fd, C2 the rest.
    DxVsOperand position = PositionWorld();
    DxVsOperand t = TakeTemp(), o = TakeTemp();
    Op(SHADER_OP_ADD, t.Xyz(), position.Xyz(), -NamedConstant(DX_CONST_EYE_POSITION, 1).Xyz());
    Op(SHADER_OP_DP3, t.W(), t, t);
    Op(SHADER_OP_RSQ, t.W(), t.W());
    Op(SHADER_OP_RCP, t.X(), t.W());
    Op(SHADER_OP_MOV, t.Y(), position.Z());
    DxVsOperand one = Literal(1.0f);
    Op(SHADER_OP_MUL, t.Z(), t.X(), NamedConstant(DX_CONST_FOG_VALUE, 1).X());
    Op(SHADER_OP_MIN, t.Z(), t.Z(), one);
    DxVsOperand scales = NamedConstant(DX_CONST_FOG_SCALES, 1);
    Op(SHADER_OP_MAD, t.Sel(0x3), t.Swz("xyxw"), scales.Swz("xzzw"), scales.Swz("ywww"));
    Op(SHADER_OP_EXPP, t.X(), -t.X());
    Op(SHADER_OP_EXPP, t.Y(), -t.Y());
    Op(SHADER_OP_MIN, t.Sel(0x3), t, one);
    Op(SHADER_OP_MAX, t.Sel(0x3), t, Literal(0.0f));
    Op(SHADER_OP_ADD, t.Sel(0x3), one, -t);
    Op(SHADER_OP_MUL, t.Y(), t.Y(), t.Z());
    DxVsOperand first = NamedConstant(DX_CONST_FOG_COLOR_1, 1);
    Op(SHADER_OP_MIN, o.W(), t.X(), first.W());
    Op(SHADER_OP_MUL, o.Xyz(), first, o.W());
    DxVsOperand second = NamedConstant(DX_CONST_FOG_COLOR_2, 1);
    DxVsOperand u = TakeTemp();
    Op(SHADER_OP_MIN, u.W(), t.Y(), second.W());
    Op(SHADER_OP_MUL, u.Xyz(), second, u.W());
    Op(SHADER_OP_ADD, t.X(), one, -t.X());
    Op(SHADER_OP_MAD, o, u, t.X(), o);
    FreeTemp(t);
    FreeTemp(u);
    return o;
}

// A texture projection (three material rows) of the world position, its w a fade by view
// depth: saturate(z fade.x + fade.y).
DxVsOperand DxVsGenerator::ProjectedCoordinate() {
    DxVsOperand position = PositionWorld();
    DxVsOperand view = NamedConstant(DX_CONST_VIEW, 3);
    // The four material registers must lie below the bone palette.
    if (m_constRegIndex + PROJECTION_TOKENS > SHADER_MAX_VS_CONST)
        Fail("lmvpd <= SHADER_MAX_VS_CONST");
    DxVsOperand rows[3];
    for (u32 r = 0; r < 3; ++r)
        rows[r] = TokenConstant(TokenFromString(DX_CONST_PROJECTION_ROWS[r]));
    DxVsOperand fade = TokenConstant(TokenFromString(DX_CONST_PROJECTION_FADE));
    DxVsOperand z = TakeTemp(), o = TakeTemp();
    Op(SHADER_OP_DP4, z.Z(), position, DxVsConst(view.number + VIEW_DEPTH_ROW));
    for (u32 r = 0; r < 3; ++r)
        Op(SHADER_OP_DP4, o.Sel(u8(1u << r)), position, rows[r]);
    Op(SHADER_OP_MAD, o.W(), z.Z(), fade.X(), fade.Y());
    Op(SHADER_OP_MAX, o.W(), o.W(), Literal(0.0f));
    Op(SHADER_OP_MIN, o.W(), o.W(), Literal(1.0f));
    FreeTemp(z);
    return o;
}

// z / w in x, 1 / w in y, from the clip position kept in its temporary.
DxVsOperand DxVsGenerator::Depth() {
    DxVsOperand clip = m_temp[DX_TEMP_OPOS];
    if (!ASSERT(!clip.IsNone()))
        return NewZero();
    DxVsOperand t = TakeTemp();
    Op(SHADER_OP_RCP, t.Y(), clip.W());
    Op(SHADER_OP_MUL, t.X(), clip.Z(), t.Y());
    return t;
}

}  // namespace IDx9
