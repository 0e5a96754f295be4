// Per-frame state the draw path reads from the context: lights, fog, the direction block
// and the user clip planes, which also go to the device here.
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Services/Math/Math.h"

using namespace Platform;
using IDx9::DxContext;

namespace {

constexpr u32 DX9_LIGHT_SLOTS = 32;
// Far distances are stored finite so the shaders' attenuation never meets infinity.
constexpr float DX9_LIGHT_FAR_LIMIT = 1e19f;

// Light record: type word, position or direction, colour (b, g, r, 0), ambient (b, g, r,
// 0), near, far.
enum : u32 {
    DX9_LIGHT_TYPE = 0,
    DX9_LIGHT_POSITION = 1,
    DX9_LIGHT_COLOR = 4,
    DX9_LIGHT_AMBIENT = 8,
    DX9_LIGHT_NEAR = 12,
    DX9_LIGHT_FAR = 13,
};
static_assert(sizeof(IDx9::DxLight) == 14 * sizeof(float));

// The scale and offset that map [start, end] onto [0, 1]; an empty range scales by 0.
void FogRange(float start, float end, float* scaleOffset) {
    float scale = end == start ? 0.0f : 1.0f / (end - start);
    scaleOffset[0] = scale;
    scaleOffset[1] = -start * scale;
}

}  // namespace

i32 Dx9CmdSetLight(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto light = GrDdiRead<GrDdiSetLight>(cmd);
    if (!ASSERT(light.slot < DX9_LIGHT_SLOTS))
        return DDI_OK;
    float* values = context->lights[light.slot].values;
    memset(values, 0, sizeof(IDx9::DxLight));
    memcpy(&values[DX9_LIGHT_TYPE], &light.lightType, sizeof(float));
    memcpy(&values[DX9_LIGHT_POSITION], light.position, sizeof(light.position));
    for (u32 i = 0; i < 3; ++i) {
        values[DX9_LIGHT_COLOR + i] = light.color[2 - i];
        values[DX9_LIGHT_AMBIENT + i] = light.ambient[2 - i];
    }
    values[DX9_LIGHT_NEAR] = light.nearDistance;
    values[DX9_LIGHT_FAR] = light.farDistance > DX9_LIGHT_FAR_LIMIT ? DX9_LIGHT_FAR_LIMIT : light.farDistance;
    return DDI_OK;
}

i32 Dx9CmdSetFog(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto fog = GrDdiRead<GrDdiSetFog>(cmd);
    context->hazeMode = fog.mode;
    memcpy(&context->fogColors[0], fog.color0, sizeof(fog.color0));
    memcpy(&context->fogColors[4], fog.color1, sizeof(fog.color1));
    FogRange(fog.range0Start, fog.range0End, &context->fogScales[0]);
    FogRange(fog.range1Start, fog.range1End, &context->fogScales[2]);
    context->fogValue = fog.param;
    return DDI_OK;
}

i32 Dx9CmdSetDirection(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto dir = GrDdiRead<GrDdiSetDirection>(cmd);
    float length = MathFastSqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    // The unit vector first, then the value: a zero vector has a zero unit vector.
    float unit[3] = {0.0f, 0.0f, 0.0f};
    if (length > 0.0f) {
        unit[0] = dir.x / length;
        unit[1] = dir.y / length;
        unit[2] = dir.z / length;
    }
    const float block[8] = {dir.x, dir.y, dir.z, length, unit[0] * dir.scale, unit[1] * dir.scale, unit[2] * dir.scale,
                            dir.scale};
    memcpy(context->direction, block, sizeof(block));
    return DDI_OK;
}

i32 Dx9CmdSetClipPlanes(u32, DxContext* context, const GrDdiCommandView& cmd) {
    auto head = GrDdiRead<GrDdiSetClipPlanes>(cmd);
    context->clipPlaneArray.SetCount(head.planeCount);
    if (head.planeCount)
        memcpy(context->clipPlaneArray.Ptr(), cmd.bytes + sizeof(head), head.planeCount * sizeof(GrDdiPlane));
    // Stored for the device to apply when it is made or reset.
    if (head.applyNow && context->device && !context->devLost)
        Dx9ApplyClipPlanes(context, nullptr);
    return DDI_OK;
}

i32 Dx9ApplyClipPlanes(DxContext* context, const Matrix4x4f* matrix) {
    u32 count = context->clipPlaneArray.Count();
    context->clipPlanes = count;
    // Without user clip planes the draw path folds one plane into the projection.
    if (context->adapter.compatFlags & DX9_COMPAT_NO_CLIP_PLANES)
        return DDI_OK;
    if (!ASSERT(context->device))
        return DDI_ERR_NO_DEVICE;
    if (!matrix)
        context->clipFrustumId = DDI_INVALID_ID;
    bool failed = false;
    for (u32 i = 0; i < count; ++i) {
        const GrDdiPlane& source = context->clipPlaneArray[i];
        const float given[4] = {source.a, source.b, source.c, source.d};
        float plane[4];
        for (u32 j = 0; j < 4; ++j) {
            plane[j] = matrix ? given[0] * matrix->m[j] + given[1] * matrix->m[4 + j] + given[2] * matrix->m[8 + j] +
                                    given[3] * matrix->m[12 + j]
                              : given[j];
        }
        failed |= FAILED(context->device->SetClipPlane(i, plane));
    }
    failed |= FAILED(context->device->SetRenderState(D3DRS_CLIPPLANEENABLE, (1u << count) - 1));
    return failed ? DDI_ERR_NOT_SUPPORTED : DDI_OK;
}

void Dx9SetClipFrustum(DxContext* context, const Matrix4x4f* matrix, i32 frustumId) {
    if (!ASSERT(frustumId == DDI_INVALID_ID || matrix))
        return;
    context->clipFrustumId = frustumId;
    Dx9ApplyClipPlanes(context, matrix);
}
