// The generator's lighting: the ambient colour plus up to seven directional and seven omni
// lights in world space, with the plain, wrapped and back-lit diffuse terms.
#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

namespace IDx9 {

namespace {

constexpr u32 OMNI_LIGHT_SHIFT = 3;

}  // namespace

void DxVsGenerator::LitColour(DxVsOperand dst, bool skipFirst, bool backLit) {
    u32 flags = m_key.vertexFlags;
    if (!(flags & (D3DFVF_NORMAL | D3DFVF_TANGENT_FRAME))) {
        Op(SHADER_OP_MOV, dst, (flags & D3DFVF_DIFFUSE) ? DxVsInput(DX_VS_INPUT_COLOR) : Literal(1.0f));
        return;
    }
    DxVsOperand accum = m_temp[DX_TEMP_LIGHT_ACCUM] = TakeTemp();
    Op(SHADER_OP_MOV, accum, NamedConstant(DX_CONST_AMBIENT, 1));
    if (m_key.genKey & DX_GEN_DIR_LIGHTS_MASK)
        DirectionalLights(accum, skipFirst, backLit);
    if (m_key.genKey & DX_GEN_OMNI_LIGHTS_MASK)
        OmniLights(accum, backLit);
    Op(SHADER_OP_MOV, dst.Xyz(), accum);
    Op(SHADER_OP_MOV, dst.W(), Literal(1.0f));
    FreeTemp(accum);
    m_temp[DX_TEMP_LIGHT_ACCUM] = DxVsOperand();
}

// 1 - (1 - (0.5 x + 0.5))^2: light that reaches round to the back of the surface.
void DxVsGenerator::BackLit(DxVsOperand x) {
    DxVsOperand half = Literal(0.5f), one = Literal(1.0f);
    Op(SHADER_OP_MAD, x, x, half, half);
    Op(SHADER_OP_ADD, x, one, -x);
    Op(SHADER_OP_MAD, x, x, -x, one);
}

void DxVsGenerator::DirectionalLights(DxVsOperand accum, bool skipFirst, bool backLit) {
    DxVsOperand normal = NormalWorld();
    DxVsOperand t = TakeTemp();
    u32 count = m_key.genKey & DX_GEN_DIR_LIGHTS_MASK;
    for (u32 i = skipFirst ? 1 : 0; i < count; ++i) {
        DxVsOperand direction = NamedConstant(DX_CONST_DIR_LIGHT_DIRECTION + i, 1);
        DxVsOperand colour = NamedConstant(DX_CONST_DIR_LIGHT_COLOR + i, 1);
        Op(SHADER_OP_DP3, t.X(), normal, -direction);
        if (backLit) {
            BackLit(t.X());
        } else if (m_key.genKey & DX_GEN_WRAP) {
            DxVsOperand half = Literal(0.5f);
            Op(SHADER_OP_MAD, t.X(), t.X(), half, half);
            Op(SHADER_OP_MUL, t.X(), t.X(), t.X());
        } else {
            Op(SHADER_OP_MAX, t.X(), t.X(), Literal(0.0f));
        }
        Op(SHADER_OP_MAD, accum, t.X(), colour, accum);
    }
    FreeTemp(t);
}

void DxVsGenerator::OmniLights(DxVsOperand accum, bool backLit) {
    DxVsOperand normal = NormalWorld();
    DxVsOperand position = PositionWorld();
    DxVsOperand d = TakeTemp(), L = TakeTemp();
    u32 count = (m_key.genKey & DX_GEN_OMNI_LIGHTS_MASK) >> OMNI_LIGHT_SHIFT;
    for (u32 i = 0; i < count; ++i) {
        DxVsOperand light = NamedConstant(DX_CONST_OMNI_LIGHT_POSITION + i, 1);
        DxVsOperand colour = NamedConstant(DX_CONST_OMNI_LIGHT_COLOR + i, 1);
        // L: the unit vector to the light, L.w one over the distance.
        Op(SHADER_OP_ADD, L, light, -position);
        Normalise(L);
        Op(SHADER_OP_DP3, d, normal, L);
        if (backLit)
            BackLit(d);
        Op(SHADER_OP_MAX, d, d, Literal(0.0f));
        // Attenuation: saturate((range end - distance) x scale).
        Op(SHADER_OP_RCP, L.W(), L.W());
        Op(SHADER_OP_ADD, L.W(), light.W(), -L.W());
        Op(SHADER_OP_MUL, L.W(), L.W(), colour.W());
        Op(SHADER_OP_MAX, L.W(), L.W(), Literal(0.0f));
        Op(SHADER_OP_MIN, L.W(), L.W(), Literal(1.0f));
        Op(SHADER_OP_MUL, d, d, L.W());
        Op(SHADER_OP_MAD, accum, d, colour, accum);
    }
    FreeTemp(d);
    FreeTemp(L);
}

// Light from behind, coloured by the vertex: the object-space normal, negated, stands for
// the world normal. A shader in which an earlier section used the true world normal cannot
// have both; it is refused like one the device refuses.
DxVsOperand DxVsGenerator::BackLitColour() {
    DxVsOperand& normal = m_temp[DX_TEMP_NORMAL_WORLD];
    if (!normal.IsNone()) {
        Fail("VS generator back-lit colour after the world normal");
        return NewZero();
    }
    normal = TakeTemp();
    Op(SHADER_OP_MOV, normal, -m_temp[DX_TEMP_NORMAL_OBJECT]);
    DxVsOperand t = TakeTemp();
    LitColour(t, false, true);
    DxVsOperand colour = DxVsInput(DX_VS_INPUT_COLOR);
    Op(SHADER_OP_MUL, t.Xyz(), t, colour);
    Op(SHADER_OP_MOV, t.W(), colour.W());
    return t;
}

}  // namespace IDx9
