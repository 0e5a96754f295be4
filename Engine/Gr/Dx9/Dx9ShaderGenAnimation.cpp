// The generator's wind: ground cover sways, vegetation bends and its leaves and branch ends
// flutter. The weights come from the vertex colour (red: leaf edge and phase, green: branch
// phase, blue: branch flutter, alpha: bending); the animated object position replaces v0.
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

namespace IDx9 {

namespace {

// The object phase: 100 frac(0.01 (tx + ty + tz)) of the world translation.
constexpr float PHASE_SCALE = 0.01f, PHASE_RANGE = 100.0f;
constexpr float TIME_SCALE = 0.25f;
constexpr float SWAY_BASE = 0.9f, SWAY_RANGE = 0.1f;
constexpr float DETAIL_BASE = 0.25f, DETAIL_PER_WIND = 0.000375f;
constexpr float LEAF_FREQUENCY[2] = {1.975f, 0.793f}, BRANCH_FREQUENCY[2] = {0.375f, 0.193f};

}  // namespace

void DxVsGenerator::Animation() {
    if (m_groundCover || m_vegetation) {
        DxVsOperand P = m_temp[DX_TEMP_POSITION_OBJECT] = TakeTemp();
        DxVsOperand phase = TakeTemp();
        AnimationStart(P, phase);
        if (m_groundCover)
            GroundCover(P, phase);
        else
            Vegetation(P, phase);
        FreeTemp(phase);
    }
}

void DxVsGenerator::AnimationStart(DxVsOperand P, DxVsOperand phase) {
    NamedConstant(DX_CONST_DIRECTION, 1);
    NamedConstant(DX_CONST_DIRECTION_SCALED, 1);
    NamedConstant(DX_CONST_TIME, 1);
    if (!m_groundCover)
        NamedConstant(DX_CONST_ITEM_VALUE, 1);
    DxVsOperand world = NamedConstant(DX_CONST_WORLD, 3);
    Op(SHADER_OP_MOV, P, DxVsInput(DX_VS_INPUT_POSITION));
    for (u32 r = 0; r < 3; ++r)
        Op(SHADER_OP_MOV, phase.Sel(u8(1u << r)), DxVsConst(world.number + r).W());
    DxVsOperand x = phase.X();
    Op(SHADER_OP_DP3, x, phase, Literal(1.0f));
    Op(SHADER_OP_MUL, x, x, Literal(PHASE_SCALE));
    Op(SHADER_OP_FRC, x, x);
    Op(SHADER_OP_MUL, x, x, Literal(PHASE_RANGE));
}

void DxVsGenerator::Wave(DxVsOperand x, DxVsOperand scratch) {
    DxVsOperand minusOne, two, three;
    Op(SHADER_OP_ADD, x, x, Literal(0.5f));
    Op(SHADER_OP_FRC, x, x);
    LiteralPair(-1.0f, 2.0f, &minusOne, &two);
    Op(SHADER_OP_MAD, scratch, x, two, minusOne);
    Op(SHADER_OP_ABS, scratch, scratch);
    LiteralPair(2.0f, 3.0f, &two, &three);
    Op(SHADER_OP_MAD, x, scratch, -two, three);
    Op(SHADER_OP_MUL, x, x, scratch);
    Op(SHADER_OP_MUL, x, x, scratch);
}

DxVsOperand DxVsGenerator::ObjectLength(DxVsOperand P) {
    DxVsOperand l = TakeTemp();
    Op(SHADER_OP_DP3, l.X(), P, P);
    Op(SHADER_OP_RSQ, l.X(), l.X());
    Op(SHADER_OP_RCP, l.X(), l.X());
    return l.X();
}

void DxVsGenerator::ApplyWind(DxVsOperand P, DxVsOperand k, DxVsOperand objectWind, DxVsOperand length) {
    Op(SHADER_OP_MAD, P.Sel(0x3), k, objectWind, P);
    // Back to the length before the wind: plants bend, they do not stretch.
    DxVsOperand t = TakeTemp().X();
    Op(SHADER_OP_DP3, t, P, P);
    Op(SHADER_OP_RSQ, t, t);
    Op(SHADER_OP_MUL, P.Xyz(), P, t);
    Op(SHADER_OP_MUL, P.Xyz(), P, length);
    FreeTemp(t);
}

void DxVsGenerator::GroundCover(DxVsOperand P, DxVsOperand phase) {
    DxVsOperand colour = DxVsInput(DX_VS_INPUT_COLOR);
    Op(SHADER_OP_ADD, phase.X(), phase.X(), colour.Y());
    // b = 0.9 + 0.1 wave(time / 4 + phase); wind = steady + b sway.
    DxVsOperand t = TakeTemp().X(), scratch = TakeTemp().X();
    Op(SHADER_OP_MOV, t, NamedConstant(DX_CONST_TIME, 1).X());
    Op(SHADER_OP_MAD, t, t, Literal(TIME_SCALE), phase.X());
    Wave(t, scratch);
    FreeTemp(scratch);
    DxVsOperand range, base;
    LiteralPair(SWAY_RANGE, SWAY_BASE, &range, &base);
    Op(SHADER_OP_MAD, t, t, range, base);
    DxVsOperand wind = TakeTemp();
    Op(SHADER_OP_MUL, wind.Xyz(), t, NamedConstant(DX_CONST_DIRECTION_SCALED, 1));
    Op(SHADER_OP_ADD, wind.Xyz(), wind, NamedConstant(DX_CONST_DIRECTION, 1));
    // k = q^2 + q with q = (b alpha)^2.
    Op(SHADER_OP_MUL, t, t, colour.W());
    Op(SHADER_OP_MUL, t, t, t);
    Op(SHADER_OP_MAD, t, t, t, t);
    DxVsOperand objectWind = ToObjectSpace(wind);
    FreeTemp(wind);
    DxVsOperand length = ObjectLength(P);
    ApplyWind(P, t, objectWind, length);
    FreeTemp(objectWind);
    FreeTemp(length);
    FreeTemp(t);
}

void DxVsGenerator::Vegetation(DxVsOperand P, DxVsOperand phase) {
    DxVsOperand colour = DxVsInput(DX_VS_INPUT_COLOR);
    DxVsOperand time = NamedConstant(DX_CONST_TIME, 1).X();
    DxVsOperand item = NamedConstant(DX_CONST_ITEM_VALUE, 1);
    DxVsOperand steady = NamedConstant(DX_CONST_DIRECTION, 1), sway = NamedConstant(DX_CONST_DIRECTION_SCALED, 1);
    // Branch phase and the vertex phase (Px + Py + Pz)(branch phase + red).
    DxVsOperand branch = TakeTemp().X(), vertexPhase = TakeTemp();
    Op(SHADER_OP_ADD, branch, phase.X(), colour.Y());
    Op(SHADER_OP_ADD, vertexPhase.Xyz(), branch, colour.X());
    Op(SHADER_OP_DP3, vertexPhase.X(), P, vertexPhase);
    // Bend factor g = 0.5 + 0.5 wave(time / 4 + phase); wind = steady + g sway.
    DxVsOperand t = TakeTemp().X(), scratch = TakeTemp();
    Op(SHADER_OP_MOV, t, time);
    Op(SHADER_OP_MAD, t, t, Literal(TIME_SCALE), phase.X());
    Wave(t, scratch.X());
    DxVsOperand half = Literal(0.5f);
    Op(SHADER_OP_MAD, t, t, half, half);
    DxVsOperand wind = TakeTemp();
    Op(SHADER_OP_MUL, wind.Xyz(), sway, t);
    Op(SHADER_OP_ADD, wind.Xyz(), wind, steady);
    // Detail strength s = min(0.25 + 0.000375 (|steady| + scale), 1).
    DxVsOperand strength = TakeTemp().X();
    Op(SHADER_OP_MOV, t, steady.W());
    Op(SHADER_OP_ADD, strength, t, sway.W());
    DxVsOperand perWind, base;
    LiteralPair(DETAIL_PER_WIND, DETAIL_BASE, &perWind, &base);
    Op(SHADER_OP_MAD, strength, strength, perWind, base);
    Op(SHADER_OP_MIN, strength, strength, Literal(1.0f));
    FreeTemp(t);
    // Two leaf-edge waves (x, y) and two branch waves (z, w).
    DxVsOperand q = TakeTemp();
    Op(SHADER_OP_ADD, q.Sel(0x3), vertexPhase.X(), time);
    Op(SHADER_OP_ADD, q.Sel(0xC), branch, time);
    FreeTemp(vertexPhase);
    FreeTemp(branch);
    const float frequencies[4] = {LEAF_FREQUENCY[0], LEAF_FREQUENCY[1], BRANCH_FREQUENCY[0], BRANCH_FREQUENCY[1]};
    for (u32 c = 0; c < 4; ++c)
        Op(SHADER_OP_MUL, q.Sel(u8(1u << c)), q, Literal(frequencies[c]));
    Op(SHADER_OP_FRC, q, q);
    DxVsOperand minusOne, two;
    LiteralPair(-1.0f, 2.0f, &minusOne, &two);
    Op(SHADER_OP_MAD, q, q, two, minusOne);
    Op(SHADER_OP_MUL, q.Sel(0x3), q, item.Z());
    Op(SHADER_OP_MUL, q.Sel(0xC), q, item.W());
    Op(SHADER_OP_MUL, q, q, strength);
    Wave(q, scratch);
    FreeTemp(scratch);
    DxVsOperand waves = TakeTemp();
    Op(SHADER_OP_ADD, waves.X(), q.X(), q.Y());
    Op(SHADER_OP_ADD, waves.Y(), q.Z(), q.W());
    FreeTemp(q);
    // Leaves move along the normal's xy, branch ends along z. Without a normal the
    // leaf-edge term is left out.
    DxVsOperand d = TakeTemp();
    if (m_key.vertexFlags & (D3DFVF_NORMAL | D3DFVF_TANGENT_FRAME)) {
        Op(SHADER_OP_MUL, d.Sel(0x3), item.X(), m_temp[DX_TEMP_NORMAL_OBJECT]);
        Op(SHADER_OP_MUL, d.Sel(0x3), d, colour.X());
    } else {
        Op(SHADER_OP_MOV, d.Sel(0x3), Literal(0.0f));
    }
    Op(SHADER_OP_MUL, d.Z(), item.Y(), colour.Z());
    Op(SHADER_OP_MUL, d.Xyz(), d, strength);
    Op(SHADER_OP_MAD, P.Xyz(), d, waves.Swz("xxyy"), P);
    FreeTemp(d);
    FreeTemp(waves);
    FreeTemp(strength);
    // Bending: k = a^2 + a with a = alpha^2.
    DxVsOperand length = ObjectLength(P);
    DxVsOperand k = TakeTemp().X();
    Op(SHADER_OP_MUL, k, colour.W(), colour.W());
    Op(SHADER_OP_MAD, k, k, k, k);
    DxVsOperand objectWind = ToObjectSpace(wind);
    FreeTemp(wind);
    ApplyWind(P, k, objectWind, length);
    FreeTemp(objectWind);
    FreeTemp(k);
    FreeTemp(length);
}

}  // namespace IDx9
