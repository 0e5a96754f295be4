// The built-in shader constants of a draw item: transforms, lights, fog, item colour, time,
// direction, texture transforms and bones, and a precompiled pixel shader's list. Hot:
// runs per item; every upload goes through the shadows, so equal values cost nothing.
// Texture transforms come from material files and scripts (a shader that names the first
// row alone, an item constant without its second row): such are drawn, never asserted.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Gr/Dx9/Dx9Draw.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/GrDdi.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Services/Math/Matrix.h"

using IDx9::DxContext;
using IDx9::DxDrawItem;
using DrawState = IDx9::DxContext::DrawState;

namespace {

constexpr u32 NO_REGISTER = ~0u;
constexpr float COLOR_SCALE = 0.003921569f;  // 1 / 255
constexpr u64 TIME_PERIOD = 288000000000ull;  // eight hours of 100-ns units
constexpr float TIME_UNITS_PER_SECOND = 1e7f;
constexpr float INVERT_MIN_DETERMINANT = 1e-8f;
constexpr u32 BONE_GROUP_LIMIT = 85;  // three registers each in 256 vertex registers
constexpr u32 DX9_LIGHT_SLOTS = 32;
constexpr float ZERO4[4] = {};
constexpr float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Light record fields (Dx9Light.cpp): type word, position or direction, colour, ambient,
// range start, range end.
enum : u32 {
    LIGHT_TYPE = 0,
    LIGHT_POSITION = 1,
    LIGHT_COLOR = 4,
    LIGHT_AMBIENT = 8,
    LIGHT_NEAR = 12,
    LIGHT_FAR = 13,
};

u32 RegisterCount(u32 registerWord) { return std::max(registerWord >> 16, 1u); }

bool SameFloats(const float* a, const float* b, u32 count) {
    for (u32 i = 0; i < count; ++i)
        if (!(a[i] == b[i]))  // a NaN always differs
            return false;
    return true;
}

// Whether count registers hold the same bits; one register at a time, so the compare
// stays inline.
bool SameBits(const float* a, const float* b, u32 count) {
    for (u32 r = 0; r < count; ++r)
        if (memcmp(a + 4 * r, b + 4 * r, 4 * sizeof(float)) != 0)
            return false;
    return true;
}

// count registers from reg: the part below limit compared with its shadow as one run
// (bit for bit, or as floats for token values) and sent only when it differs; the part at
// or above limit sent as it is.
template <class Send>
void SetShadowed(float (*shadow)[4], u32 limit, u32 reg, u32 count, const float* values, bool asFloats, Send send) {
    u32 shadowed = reg < limit ? std::min(count, limit - reg) : 0;
    if (shadowed) {
        float* entry = shadow[reg];
        bool same = asFloats ? SameFloats(entry, values, 4 * shadowed) : SameBits(entry, values, shadowed);
        if (!same) {
            for (u32 r = 0; r < shadowed; ++r)
                memcpy(entry + 4 * r, values + 4 * r, 4 * sizeof(float));
            send(reg, values, shadowed);
        }
    }
    if (count > shadowed)
        send(reg + shadowed, values + 4 * shadowed, count - shadowed);
}

void SetVs(DxContext* context, u32 reg, u32 count, const float* values, bool asFloats) {
    SetShadowed(context->vsConstants, DX9_VS_SHADOWED, reg, count, values, asFloats,
                [context](u32 first, const float* v, u32 n) {
                    DX9_CHECK(context->device->SetVertexShaderConstantF(first, v, n));
                });
}

void SetPs(DxContext* context, u32 reg, const float* value, bool asFloats) {
    SetShadowed(context->psConstants, DX9_PS_SHADOWED, reg, 1, value, asFloats,
                [context](u32 first, const float* v, u32 n) {
                    DX9_CHECK(context->device->SetPixelShaderConstantF(first, v, n));
                });
}

// Four floats in one register: a matrix row, or one vertex register.
using Float4 = float __attribute__((vector_size(16)));

Float4 Load4(const float* p) {
    Float4 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// The transpose of a x b (row-vector 4x4, row-major) from the transpose of a: row j is
// aT0 b[0][j] + aT1 b[1][j] + aT2 b[2][j] + aT3 b[3][j], summed in that order with a's
// element first in each product, so it holds bit for bit what Dx9MatrixMultiply gives,
// transposed. A transposed matrix is what a register word takes (each register a column).
void ProductTransposed(float out[16], const float aT[16], const float b[16]) {
    const Float4 x0 = Load4(&aT[0]), x1 = Load4(&aT[4]), x2 = Load4(&aT[8]), x3 = Load4(&aT[12]);
    for (u32 j = 0; j < 4; ++j) {
        const Float4 row = ((x0 * b[j] + x1 * b[4 + j]) + x2 * b[8 + j]) + x3 * b[12 + j];
        memcpy(&out[4 * j], &row, sizeof(row));
    }
}

// A matrix into a register word, transposed (each register one column).
void SetVsMatrix(DxContext* context, u32 registerWord, const float m[16]) {
    if (registerWord == NO_REGISTER)
        return;
    float t[16];
    Dx9MatrixTranspose(t, m);
    Dx9DrawSetVsConstants(context, registerWord, t);
}

void ItemColor(u32 argb, float out[4]) {
    out[0] = float((argb >> 16) & 0xFF) * COLOR_SCALE;
    out[1] = float((argb >> 8) & 0xFF) * COLOR_SCALE;
    out[2] = float(argb & 0xFF) * COLOR_SCALE;
    out[3] = float(argb >> 24) * COLOR_SCALE;
}

const float* LightValues(const DxContext* context, i32 lightIndex) {
    if (u32(lightIndex) >= DX9_LIGHT_SLOTS) {
        ASSERT_TEXT("lightIndex < arrsize(context->lights)");
        return ZERO4;
    }
    return context->lights[lightIndex].values;
}

void LightColor(const float* light, float w, float out[4]) {
    memcpy(out, &light[LIGHT_COLOR], 3 * sizeof(float));
    out[3] = w;
}

void LightVector(const float* light, float w, float out[4]) {
    memcpy(out, &light[LIGHT_POSITION], 3 * sizeof(float));
    out[3] = w;
}

// The attenuation scale of an omni light, which the shaders apply as saturate((range end -
// distance) x scale): 1 / (end - start), or 1 for an empty range. A light that starts at
// +infinity is not attenuated and reaches everything: its end is stored as 1e19, so
// 1 / (1e19 - infinity) would be -0 and darken it entirely; it takes 1 too, so it lights at
// full strength at any distance short of 1e19.
float OmniAttenuationScale(float start, float end) {
    return end == start || start == std::numeric_limits<float>::infinity() ? 1.0f : 1.0f / (end - start);
}

// The first directional light's colour and direction (w = 0) for pixel shaders; zeros
// without one.
void FirstDirectional(const DxContext* context, const DrawState* draw, float color[4], float direction[4]) {
    memset(color, 0, 4 * sizeof(float));
    memset(direction, 0, 4 * sizeof(float));
    if (!draw->directionalCount)
        return;
    const float* light = LightValues(context, draw->directionalLights[0]);
    LightColor(light, light[LIGHT_COLOR + 3], color);
    LightVector(light, 0.0f, direction);
}

const GrDdiConstant* ItemConstants(const DxDrawItem& item) { return item.draw.constants.Get<const GrDdiConstant>(); }

// The transpose of a group transform's 4x4 world matrix (whose rows are the transform's
// columns, translation the fourth): the transform's three rows, then (0, 0, 0, 1).
void WorldTransposed(const GrMatrix& transform, float worldT[16]) {
    memcpy(worldT, transform.m_rows.m, 12 * sizeof(float));
    memcpy(&worldT[12], &IDENTITY[12], 4 * sizeof(float));
}

void UploadTextureTransforms(DxContext* context, const DrawState* draw, const DxDrawItem& item) {
    static constexpr float ROWS[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    // Most shaders read none: all sixteen words are looked over at once first.
    u32 read = NO_REGISTER;
    for (u32 i = 0; i < 16; ++i)
        read &= draw->registerTable[DX_CONST_TEX_TRANSFORM + i];
    if (read == NO_REGISTER)
        return;
    const GrDdiConstant* constants = ItemConstants(item);
    u32 count = constants ? item.draw.constantCount : 0;
    for (u32 stage = 0; stage < 8; ++stage) {
        u32 id = DX_CONST_TEX_TRANSFORM + 2 * stage;
        u32 first = draw->registerTable[id];
        if (first == NO_REGISTER)
            continue;
        // A precompiled shader names the pair by its first row, two registers long (its
        // second row is never an id); one register long, it reads no second row.
        u32 second = draw->registerTable[id + 1];
        if (second == NO_REGISTER && RegisterCount(first) >= 2)
            second = ((first & 0xFFFF) + 1) | 1u << 16;
        u32 constantToken = Dx9ConstantGetToken(id);
        const GrDdiConstant* end = constants + count;
        const GrDdiConstant* found = std::lower_bound(
            constants, end, constantToken, [](const GrDdiConstant& c, u32 token) { return c.token < token; });
        bool pair = found != end && found->token == constantToken && found + 1 != end;
        if (pair && found[1].token != constantToken + 1) {
            LOG_WRITE_ONCE(LOG_TYPE_ERROR,
                           "Texture transform %u: constant 0x%08x has no second row 0x%08x; the identity is drawn.",
                           stage, constantToken, constantToken + 1);
            pair = false;
        }
        if (pair) {
            Dx9DrawSetVsConstant(context, first, found[0].value);
            Dx9DrawSetVsConstant(context, second, found[1].value);
            continue;
        }
        Dx9DrawSetVsConstant(context, first, &ROWS[0]);
        Dx9DrawSetVsConstant(context, second, &ROWS[4]);
    }
}

// The determinant by the 2 x 2 minors of the upper and lower row pairs.
float Determinant(const float m[16]) {
    auto minor = [m](u32 row, u32 a, u32 b) {
        return m[4 * row + a] * m[4 * row + 4 + b] - m[4 * row + b] * m[4 * row + 4 + a];
    };
    return minor(0, 0, 1) * minor(2, 2, 3) - minor(0, 0, 2) * minor(2, 1, 3) + minor(0, 0, 3) * minor(2, 1, 2) +
           minor(0, 1, 2) * minor(2, 0, 3) - minor(0, 1, 3) * minor(2, 0, 2) + minor(0, 2, 3) * minor(2, 0, 1);
}

}  // namespace

// ---- Registers ----

void Dx9DrawSetVsConstant(DxContext* context, u32 registerWord, const float value[4]) {
    if (registerWord != NO_REGISTER)
        SetVs(context, registerWord & 0xFFFF, 1, value, false);
}

void Dx9DrawSetVsConstants(DxContext* context, u32 registerWord, const float* values) {
    if (registerWord != NO_REGISTER)
        SetVs(context, registerWord & 0xFFFF, RegisterCount(registerWord), values, false);
}

void Dx9DrawSetPsConstant(DxContext* context, u32 reg, const float value[4]) { SetPs(context, reg, value, false); }

// ---- Matrices ----

void Dx9MatrixMultiply(float out[16], const float a[16], const float b[16]) {
    Matrix4x4f x, y, product;
    memcpy(x.m, a, sizeof(x.m));
    memcpy(y.m, b, sizeof(y.m));
    MathMultiply4x4(&product, x, y);
    memcpy(out, product.m, sizeof(product.m));
}

void Dx9MatrixTranspose(float out[16], const float m[16]) {
    Matrix4x4f r;
    memcpy(r.m, m, sizeof(r.m));
    MathTranspose4x4(&r);
    memcpy(out, r.m, sizeof(r.m));
}

void Dx9PlaneTransform(float out[4], const float plane[4], const float m[16]) {
    float r[4];
    for (u32 column = 0; column < 4; ++column)
        r[column] = plane[0] * m[column] + plane[1] * m[4 + column] + plane[2] * m[8 + column] +
                    plane[3] * m[12 + column];
    memcpy(out, r, sizeof(r));
}

void Dx9MatrixInvert(float out[16], const float m[16]) {
    // The determinant's magnitude decides: a mirroring view (a planar reflection, the
    // usual reason for a user clip plane) has a negative determinant and a proper inverse,
    // and zeroing it would silently drop the clip planes transformed by it.
    if (!(std::fabs(Determinant(m)) > INVERT_MIN_DETERMINANT)) {
        memset(out, 0, 16 * sizeof(float));
        return;
    }
    Matrix4x4f r;
    memcpy(r.m, m, sizeof(r.m));
    MathInverse4x4(&r);
    memcpy(out, r.m, sizeof(r.m));
}

void Dx9MatrixObliqueProjection(float projection[16], const float viewProjection[16], const float plane[4]) {
    float inverse[16], inverseTransposed[16], clipPlane[4];
    Dx9MatrixInvert(inverse, viewProjection);
    Dx9MatrixTranspose(inverseTransposed, inverse);
    Dx9PlaneTransform(clipPlane, plane, inverseTransposed);
    float fold[16];
    memcpy(fold, IDENTITY, sizeof(fold));
    for (u32 row = 0; row < 4; ++row)
        fold[4 * row + 2] = clipPlane[row];
    Dx9MatrixMultiply(projection, projection, fold);
}

// ---- Uploads ----

void Dx9DrawUploadTransforms(DrawState* draw, DxContext* context, const DxDrawItem& item) {
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    const GrDdiDrawItem& cmd = item.draw;
    const bool foldPlane = context->clipPlanes && (context->adapter.compatFlags & DX9_COMPAT_NO_CLIP_PLANES);
    if (cmd.frustumId != draw->frustumId) {
        Matrix4x4f view{}, projection{};
        Coord4f eye{0, 0, 0, 1};
        if (callbacks.DdiTransformGetView)
            callbacks.DdiTransformGetView(cmd.frustumId, &view, &projection, &eye);
        memcpy(draw->eyePosition, &eye, sizeof(draw->eyePosition));
        if (foldPlane && ASSERT(context->clipPlanes == 1) && context->clipPlaneArray.Count()) {
            float viewProjection[16];
            Dx9MatrixMultiply(viewProjection, view.m, projection.m);
            Dx9MatrixObliqueProjection(projection.m, viewProjection, &context->clipPlaneArray[0].a);
        }
        memcpy(draw->view, view.m, sizeof(draw->view));
        memcpy(draw->projection, projection.m, sizeof(draw->projection));
        Dx9MatrixMultiply(draw->viewProjection, draw->view, draw->projection);
        draw->frustumId = cmd.frustumId;
    }
    if (context->clipPlanes && !foldPlane && context->clipFrustumId != cmd.frustumId) {
        float inverse[16];
        Matrix4x4f planes;
        Dx9MatrixInvert(inverse, draw->viewProjection);
        Dx9MatrixTranspose(planes.m, inverse);
        Dx9SetClipFrustum(context, &planes, cmd.frustumId);
    }
    const u32* table = draw->registerTable;
    SetVsMatrix(context, table[DX_CONST_VIEW], draw->view);
    SetVsMatrix(context, table[DX_CONST_PROJECTION], draw->projection);
    SetVsMatrix(context, table[DX_CONST_VIEW_PROJECTION], draw->viewProjection);

    // The world matrix and its products are kept transposed, as the registers take them.
    float worldT[16];
    memcpy(worldT, IDENTITY, sizeof(worldT));
    if (!item.fill.softwareSkinned) {
        u32 groupCount = 0;
        const GrMatrix* transforms = nullptr;
        if (callbacks.DdiTransformGetModelTransforms)
            callbacks.DdiTransformGetModelTransforms(cmd.modelId, cmd.submodelIndex, &groupCount, &transforms);
        if (ASSERT(groupCount) && ASSERT(transforms))
            WorldTransposed(transforms[0], worldT);
        if (table[DX_CONST_BONES] != NO_REGISTER && transforms) {
            u32 groups = std::min(groupCount, BONE_GROUP_LIMIT);
            float bones[BONE_GROUP_LIMIT * 12];
            for (u32 g = 0; g < groups; ++g)
                memcpy(&bones[12 * g], &transforms[g].m_rows, 12 * sizeof(float));
            Dx9DrawSetVsConstants(context, (table[DX_CONST_BONES] & 0xFFFF) | (3 * groups) << 16, bones);
        }
    }
    Dx9DrawSetVsConstant(context, table[DX_CONST_EYE_POSITION], draw->eyePosition);
    Dx9DrawSetVsConstants(context, table[DX_CONST_WORLD], worldT);
    if (table[DX_CONST_WORLD_VIEW] != NO_REGISTER || table[DX_CONST_WORLD_VIEW_PROJECTION] != NO_REGISTER) {
        float worldViewT[16], worldViewProjectionT[16];
        ProductTransposed(worldViewT, worldT, draw->view);
        ProductTransposed(worldViewProjectionT, worldViewT, draw->projection);
        Dx9DrawSetVsConstants(context, table[DX_CONST_WORLD_VIEW], worldViewT);
        Dx9DrawSetVsConstants(context, table[DX_CONST_WORLD_VIEW_PROJECTION], worldViewProjectionT);
    }
    UploadTextureTransforms(context, draw, item);
}

void Dx9DrawUploadLights(DxContext* context, DrawState* draw) {
    const u32* table = draw->registerTable;
    Dx9DrawSetVsConstant(context, table[DX_CONST_AMBIENT], draw->ambient);
    float value[4];
    for (u32 i = 0; i < draw->directionalCount; ++i) {
        const float* light = LightValues(context, draw->directionalLights[i]);
        LightVector(light, 0.0f, value);
        Dx9DrawSetVsConstant(context, table[DX_CONST_DIR_LIGHT_DIRECTION + i], value);
        LightColor(light, light[LIGHT_COLOR + 3], value);
        Dx9DrawSetVsConstant(context, table[DX_CONST_DIR_LIGHT_COLOR + i], value);
    }
    for (u32 i = 0; i < draw->omniCount; ++i) {
        const float* light = LightValues(context, draw->omniLights[i]);
        float start = light[LIGHT_NEAR], end = light[LIGHT_FAR];
        LightVector(light, end, value);
        Dx9DrawSetVsConstant(context, table[DX_CONST_OMNI_LIGHT_POSITION + i], value);
        LightColor(light, OmniAttenuationScale(start, end), value);
        Dx9DrawSetVsConstant(context, table[DX_CONST_OMNI_LIGHT_COLOR + i], value);
    }
    if (!draw->directionalCount) {
        Dx9DrawSetVsConstant(context, table[DX_CONST_DIR_LIGHT_DIRECTION], ZERO4);
        Dx9DrawSetVsConstant(context, table[DX_CONST_DIR_LIGHT_COLOR], ZERO4);
    }
}

void Dx9DrawUploadFog(DrawState* draw, DxContext* context) {
    const u32* table = draw->registerTable;
    const float value[4] = {context->fogValue, context->fogValue, context->fogValue, context->fogValue};
    Dx9DrawSetVsConstant(context, table[DX_CONST_FOG_COLOR_1], &context->fogColors[0]);
    Dx9DrawSetVsConstant(context, table[DX_CONST_FOG_COLOR_2], &context->fogColors[4]);
    Dx9DrawSetVsConstant(context, table[DX_CONST_FOG_SCALES], context->fogScales);
    Dx9DrawSetVsConstant(context, table[DX_CONST_FOG_VALUE], value);
}

void Dx9DrawUploadMisc(DxContext* context, DrawState* draw, const DxDrawItem& item) {
    const u32* table = draw->registerTable;
    if (table[DX_CONST_TIME] != NO_REGISTER) {
        float seconds = float(TimeGetTime() % TIME_PERIOD) / TIME_UNITS_PER_SECOND;
        const float value[4] = {seconds, seconds, seconds, seconds};
        Dx9DrawSetVsConstant(context, table[DX_CONST_TIME], value);
    }
    const GrDdiConstant* constants = ItemConstants(item);
    if (table[DX_CONST_ITEM_VALUE] != NO_REGISTER && constants && item.draw.constantCount) {
        const float* value = Dx9ConstantFind(Dx9ConstantGetToken(DX_CONST_ITEM_VALUE), item.draw.constantCount,
                                             constants, 0, nullptr);
        Dx9DrawSetVsConstant(context, table[DX_CONST_ITEM_VALUE], value);
    }
    Dx9DrawSetVsConstant(context, table[DX_CONST_DIRECTION], &context->direction[0]);
    Dx9DrawSetVsConstant(context, table[DX_CONST_DIRECTION_SCALED], &context->direction[4]);
}

void Dx9DrawItemColorConstant(DxContext* context, DrawState* draw, u32 argb) {
    if (draw->registerTable[DX_CONST_ITEM_COLOR] == NO_REGISTER)
        return;
    float value[4];
    ItemColor(argb, value);
    Dx9DrawSetVsConstant(context, draw->registerTable[DX_CONST_ITEM_COLOR], value);
}

void Dx9DrawUploadPixelConstants(DrawState* draw, DxContext* context, const DxDrawItem& item,
                                 const IDx9::DxPassOutputs& pass) {
    u32 materialCount = 0;
    const GrDdiConstant* material = nullptr;
    if (Dx9Callbacks().DdiDeviceGetMaterialConstants)
        Dx9Callbacks().DdiDeviceGetMaterialConstants(context->contextIndex, &materialCount, &material);
    const GrDdiConstant* constants = ItemConstants(item);
    u32 count = constants ? item.draw.constantCount : 0;
    for (u32 i = 0; i < pass.psConstantCount; ++i) {
        u32 name = pass.psConstants[i].name;
        u32 reg = pass.psConstants[i].registerWord & 0xFFFF;
        const float* initial = pass.psConstants[i].hasInitial ? pass.psConstants[i].initial : nullptr;
        if (name >= DX_CONST_COUNT && (reg & CMAT_INT_REGISTER)) {
            int loopCount[4];
            ShaderLoopCountRegister(Dx9ConstantFind(name, count, constants, materialCount, material, initial)[0],
                                    loopCount);
            DX9_CHECK(context->device->SetPixelShaderConstantI(reg & ~CMAT_INT_REGISTER, loopCount, 1));
            continue;
        }
        if (name >= DX_CONST_COUNT) {
            SetPs(context, reg, Dx9ConstantFind(name, count, constants, materialCount, material, initial), true);
            continue;
        }
        float value[4], other[4];
        switch (name) {
        case DX_CONST_AMBIENT:
            SetPs(context, reg, draw->ambient, false);
            break;
        case DX_CONST_DIR_LIGHT_COLOR:
            FirstDirectional(context, draw, value, other);
            SetPs(context, reg, value, false);
            break;
        case DX_CONST_DIR_LIGHT_DIRECTION:
            FirstDirectional(context, draw, other, value);
            SetPs(context, reg, value, false);
            break;
        case DX_CONST_EYE_POSITION:
            SetPs(context, reg, draw->eyePosition, false);
            break;
        case DX_CONST_ITEM_COLOR:
            ItemColor(item.draw.color, value);
            SetPs(context, reg, value, false);
            break;
        case DX_CONST_FOG_COLOR_1:
            SetPs(context, reg, &context->fogColors[0], false);
            break;
        default:
            break;  // no pixel-shader value
        }
    }
}
