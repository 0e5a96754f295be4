// The surface table: building, validating and binding the surfaces, and the frame
// operations.
#include "Engine/PostProc/PostProc.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/PostProc/PostProcInternal.h"
#include "Services/Handle/Handle.h"

namespace {

constexpr u32 CAPABILITY_BIT = 0x10;  // of GR_METRIC_ADAPTER_CAPS
constexpr u32 RENDER_FLAGS_DEPTH = 2;
constexpr u32 TARGET_OPTION = 1;  // the render buffer's

bool HasOption(u32 options, u32 id) { return (options >> id) & 1; }

struct SPostTargets {
    bool failed = false;
    i32 multisample = 0;  // the metric the surfaces were made for
    u32 renderWidth = 0;
    u32 renderHeight = 0;
    float aspect = 0.0f;  // 0: follow the screen
    float scale = 1.0f;
    HGrTexture surface[POST_SURFACES] = {};  // entry 0 always null
    u32 screenWidth = 0;  // that the surfaces were made for
    u32 screenHeight = 0;
    i32 resetCount = -1;  // seen at the last check
    u32 shadowSize = POST_SHADOW_SIZE_DEFAULT;
    int shadowFormat = GR_FORMAT_R_32F;
    u32 options = 0;  // creation options, bit 1 << id

    Coord2u GetDims(u32 id) const {
        switch (id) {
        case POST_SURFACE_BACK_BUFFER:
            return {screenWidth, screenHeight};
        case POST_SURFACE_RT_QUARTER_A:
        case POST_SURFACE_RT_QUARTER_B:
            return Reduced(2);
        case POST_SURFACE_RT_SIXTEENTH_A:
        case POST_SURFACE_RT_SIXTEENTH_B:
            return Reduced(4);
        case POST_SURFACE_SHADOW_MAP_0:
        case POST_SURFACE_SHADOW_MAP_1:
            return {shadowSize, shadowSize};
        default:
            return {renderWidth, renderHeight};
        }
    }
    // A small render size still gives surfaces of at least 1 x 1: no texture has a side of 0.
    Coord2u Reduced(u32 shift) const {
        return {std::max(renderWidth >> shift, 1u), std::max(renderHeight >> shift, 1u)};
    }
};

SPostTargets s_renderTargets;
bool s_capability = false;

// The render size of a screen for scale and aspect; false, with a refusal of function
// naming the size it would be, when a side would be below 1 or past the device's largest.
// The products are single precision, as scale and aspect are: 0.9 of 1280 is 1152, where
// the exact product of the float nearest 0.9 falls just short.
bool RenderSize(u32 screenWidth, u32 screenHeight, float scale, float aspect, const char* function,
                Coord2u* size) {
    float w, h;
    if (aspect == 0.0f) {
        w = std::floor(float(screenWidth) * scale);
        h = std::floor(float(screenHeight) * scale);
    } else if (aspect > 1.0f) {
        w = std::floor(float(screenWidth) * scale);
        h = std::floor(w / aspect);
    } else {
        h = std::floor(float(screenHeight) * scale);
        w = std::floor(h * aspect);
    }
    const u32 largest = GrDeviceGetLargestSide(nullptr);
    if (w >= 1 && h >= 1 && w <= float(largest) && h <= float(largest)) {
        *size = {u32(w), u32(h)};
        return true;
    }
    char text[160];
    StrPrintf(text, sizeof(text), "the render size would be %.0f x %.0f pixels, not 1 to %u a side", double(w),
              double(h), largest);
    GrRefuse(function, text);
    return false;
}

void CloseSurface(u32 id) {
    HGrTexture& texture = s_renderTargets.surface[id];
    if (texture)
        HandleClose(texture);
    texture = nullptr;
}

void CloseSurfaces() {
    for (u32 id = 0; id < POST_SURFACES; ++id)
        CloseSurface(id);
}

// Resizes the surface in place, or creates it.
void ResizeOrCreate(u32 id, int format, u32 flags, u32 option) {
    const Coord2u dims = s_renderTargets.GetDims(id);
    HGrTexture& texture = s_renderTargets.surface[id];
    if (texture)
        GrTextureResizeRenderTarget(texture, dims, format);
    else
        texture = GrTextureCreateRenderTarget(dims, format, flags, option);
}

// Every existing surface bound and flushed; the back buffer (with depth) bound after.
bool Validate() {
    static constexpr u32 ORDER[] = {
        POST_SURFACE_RENDER_BUFFER,  POST_SURFACE_RT_SCREEN_A,   POST_SURFACE_RT_SCREEN_B,
        POST_SURFACE_DEPTH_TEXTURE,  POST_SURFACE_SHADOW_MAP_0,  POST_SURFACE_SHADOW_MAP_1,
        POST_SURFACE_RT_REFLECTIONS, POST_SURFACE_RT_QUARTER_A,  POST_SURFACE_RT_QUARTER_B,
        POST_SURFACE_RT_SIXTEENTH_A, POST_SURFACE_RT_SIXTEENTH_B,
    };
    bool ok = true;
    for (u32 id : ORDER) {
        HGrTexture texture = s_renderTargets.surface[id];
        if (!texture)
            continue;
        GrDeviceFlush(nullptr);
        GrDeviceSetRenderTarget(nullptr, texture, false);
        ok = GrDeviceFlush(nullptr);
        if (!ok)
            break;
    }
    GrDeviceFlush(nullptr);
    GrDeviceSetRenderTarget(nullptr, nullptr, true);
    return ok;
}

// Makes the surfaces fit the screen, the multisample and the render scale; true when
// they are usable.
bool Build() {
    SPostTargets& t = s_renderTargets;
    if (t.failed)
        return false;
    const i32 resetCount = i32(GrDeviceGetResetCount(nullptr));
    const i32 multisample = GrDeviceGetMetric(nullptr, GR_METRIC_MULTISAMPLE);
    const u32 width = u32(std::max(GrDeviceGetMetric(nullptr, GR_METRIC_SIZE_X), 0));
    const u32 height = u32(std::max(GrDeviceGetMetric(nullptr, GR_METRIC_SIZE_Y), 0));
    if (width == t.screenWidth && height == t.screenHeight && multisample == t.multisample) {
        if (resetCount == t.resetCount)
            return true;
        if (!Validate())
            return false;
        t.resetCount = resetCount;
        return true;
    }
    if (!width || !height)
        return false;
    // The screen may have changed since the scale was checked.
    Coord2u render;
    if (!RenderSize(width, height, t.scale, t.aspect, "PostProcBegin", &render))
        return false;

    t.screenWidth = width;
    t.screenHeight = height;
    t.multisample = multisample;
    t.resetCount = resetCount;
    t.renderWidth = render.x;
    t.renderHeight = render.y;
    t.surface[POST_SURFACE_BACK_BUFFER] = nullptr;

    const u32 options = t.options;
    if ((render.x != width || render.y != height) && HasOption(options, POST_SURFACE_RENDER_BUFFER))
        ResizeOrCreate(POST_SURFACE_RENDER_BUFFER, GR_FORMAT_XRGB_8888, GR_TEXTURE_HIGH_PRIORITY, TARGET_OPTION);
    else
        CloseSurface(POST_SURFACE_RENDER_BUFFER);
    for (u32 id : {POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, POST_SURFACE_RT_REFLECTIONS})
        if (HasOption(options, id))
            ResizeOrCreate(id, GR_FORMAT_XRGB_8888, GR_TEXTURE_HIGH_PRIORITY, 0);
    if (HasOption(options, POST_SURFACE_DEPTH_TEXTURE_24)) {
        CloseSurface(POST_SURFACE_DEPTH_TEXTURE_24);
        t.surface[POST_SURFACE_DEPTH_TEXTURE_24] = GrTextureCreateDepth(render);
    }
    if (HasOption(options, POST_SURFACE_DEPTH_TEXTURE))
        ResizeOrCreate(POST_SURFACE_DEPTH_TEXTURE, GR_FORMAT_R_32F, GR_TEXTURE_HIGH_PRIORITY, 0);
    for (u32 id : {POST_SURFACE_SHADOW_MAP_0, POST_SURFACE_SHADOW_MAP_1})
        if (HasOption(options, id) && !t.surface[id])
            t.surface[id] = GrTextureCreateRenderTarget(t.GetDims(id), t.shadowFormat,
                                                        GR_TEXTURE_HIGH_PRIORITY | GR_TEXTURE_AUTOGEN_MIPMAPS, 0);
    for (u32 id : {POST_SURFACE_RT_QUARTER_A, POST_SURFACE_RT_QUARTER_B, POST_SURFACE_RT_SIXTEENTH_A,
                   POST_SURFACE_RT_SIXTEENTH_B})
        if (HasOption(options, id))
            ResizeOrCreate(id, GR_FORMAT_XRGB_8888, GR_TEXTURE_HIGH_PRIORITY, 0);

    if (!Validate()) {
        t.failed = true;
        CloseSurfaces();
        t.options = 0;
        return false;
    }
    GrDeviceReset(nullptr);
    t.resetCount = i32(GrDeviceGetResetCount(nullptr));
    return true;
}

// Forgets the size the surfaces were made for, so that the next build remakes them.
void ForgetSize() {
    s_renderTargets.screenWidth = s_renderTargets.screenHeight = 1;
    s_renderTargets.renderWidth = s_renderTargets.renderHeight = 1;
    s_renderTargets.resetCount = -1;
}

}  // namespace

// ---- Shared with the passes ------------------------------------------------------------

bool IPostProcCheckId(u32 id, const char* function) {
    if (id < POST_SURFACES)
        return true;
    char text[64];
    StrPrintf(text, sizeof(text), "%d is not a surface id (0 to %u)", i32(id), POST_SURFACES - 1);
    GrRefuse(function, text);
    return false;
}

HGrTexture IPostProcSurface(u32 id) { return ASSERT(id < POST_SURFACES) ? s_renderTargets.surface[id] : nullptr; }

Coord4f IPostProcTexelSize(u32 id) {
    const Coord2u dims = s_renderTargets.GetDims(id);
    return {dims.x ? 1.0f / float(dims.x) : 0.0f, dims.y ? 1.0f / float(dims.y) : 0.0f, 0, 0};
}

bool IPostProcCapability() { return s_capability; }

// The device is asked what is bound rather than told once: scripts bind targets of their
// own, and present binds the back buffer again.
bool IPostProcBind(HGrTexture texture, bool useDepth) {
    if (GrDeviceIsRenderTarget(nullptr, texture))
        return true;
    GrDeviceFlush(nullptr);
    return GrDeviceSetRenderTarget(nullptr, texture, useDepth || !texture);
}

bool IPostProcExisting(u32 id, const char* function, HGrTexture* texture) {
    if (!IPostProcCheckId(id, function))
        return false;
    *texture = s_renderTargets.surface[id];
    if (*texture)
        return true;
    char text[96];
    StrPrintf(text, sizeof(text), "source surface %u does not exist (not made by create's options)", id);
    GrRefuse(function, text);
    return false;
}

bool IPostProcSources(const char* function, u32 count, const u32* ids, HGrTexture* textures) {
    for (u32 i = 0; i < count; ++i) {
        if (!IPostProcExisting(ids[i], function, &textures[i]))
            return false;
        // The render buffer is multisampled: a surface the device resolves when it copies
        // it, never a texture a pass could sample.
        if (!GrCheck(ids[i] != POST_SURFACE_RENDER_BUFFER, function,
                     "source != POST_SURFACE_RENDER_BUFFER (the multisampled render buffer is read by copy only)"))
            return false;
    }
    return true;
}

// ---- Surfaces and frames ---------------------------------------------------------------

int PostProcCreate(u32 options) {
    s_renderTargets.options |= options;
    s_renderTargets.failed = false;
    // New options need their surfaces even when the screen kept its size.
    ForgetSize();
    Build();
    const u32 caps = u32(GrDeviceGetMetric(nullptr, GR_METRIC_ADAPTER_CAPS));
    s_capability = (caps & CAPABILITY_BIT) != 0;
    return s_capability;
}

// Also the exit action of the pass-material and surface tables: the script module's
// shutdown handler calls it, as no exit table of module steps runs here.
void PostProcDestroy() {
    PostProcEnd();
    IPostProcPassesDestroy();
    CloseSurfaces();
    s_renderTargets.options = 0;
    ForgetSize();
}

int PostProcBegin() {
    if (!GrCheck(GrDeviceHasActive(), "PostProcBegin", "there is no active device") ||
        !GrCheck(GrDeviceIsRenderTarget(nullptr, nullptr), "PostProcBegin",
                 "a surface is still the render target (end binds the back buffer)"))
        return 0;
    return Build();
}

void PostProcEnd() { IPostProcBind(nullptr, true); }

bool PostProcSetRenderTarget(u32 id, bool useDepth) {
    return IPostProcCheckId(id, "PostProcSetRenderTarget") && IPostProcBind(s_renderTargets.surface[id], useDepth);
}

bool PostProcClear(u32 id, u32 flags, u32 color) {
    return IPostProcCheckId(id, "PostProcClear") &&
           IPostProcBind(s_renderTargets.surface[id], (flags & CLEAR_DEPTH) != 0) &&
           GrDeviceClear(nullptr, flags, color);
}

bool PostProcRender(u32 id, HGrCamera camera, bool copyScreen) {
    if (!IPostProcCheckId(id, "PostProcRender") || !IPostProcBind(s_renderTargets.surface[id], true))
        return false;
    if (copyScreen)
        return GrDeviceRenderFromCameraCopyScreen(nullptr, camera, s_renderTargets.surface[id],
                                                  s_renderTargets.surface[POST_SURFACE_RT_SCREEN_A]);
    return GrDeviceRenderFromCamera(nullptr, camera, 0);
}

bool PostProcRenderDepth(u32 id, HGrCamera camera) {
    return IPostProcCheckId(id, "PostProcRenderDepth") && IPostProcBind(s_renderTargets.surface[id], true) &&
           GrDeviceRenderFromCamera(nullptr, camera, RENDER_FLAGS_DEPTH);
}

bool PostProcRenderModels(u32 id, u32 count, const HGrModel* models) {
    return IPostProcCheckId(id, "PostProcRenderModels") && IPostProcBind(s_renderTargets.surface[id], true) &&
           GrDeviceRenderModels(nullptr, count, models, 0);
}

HGrTexture PostProcGetSurface(u32 id) {
    return IPostProcCheckId(id, "PostProcGetSurface") ? s_renderTargets.surface[id] : nullptr;
}

Coord2u PostProcGetSurfaceDims(u32 id) {
    return IPostProcCheckId(id, "PostProcGetSurfaceDims") ? s_renderTargets.GetDims(id) : Coord2u{0, 0};
}

bool PostProcSetRenderScale(float scale, float aspect) {
    const char* function = "PostProcSetRenderScale";
    if (!GrCheck(std::isfinite(scale) && scale > 0, function, "the scale is not a number above 0") ||
        !GrCheck(std::isfinite(aspect) && aspect >= 0, function, "the aspect is not a number of 0 or above"))
        return false;
    const u32 width = u32(std::max(GrDeviceGetMetric(nullptr, GR_METRIC_SIZE_X), 0));
    const u32 height = u32(std::max(GrDeviceGetMetric(nullptr, GR_METRIC_SIZE_Y), 0));
    Coord2u render;
    if (!RenderSize(width, height, scale, aspect, function, &render))
        return false;
    if (scale == s_renderTargets.scale && aspect == s_renderTargets.aspect)
        return true;
    s_renderTargets.scale = scale;
    s_renderTargets.aspect = aspect;
    ForgetSize();
    return true;
}

float PostProcGetRenderScale(float* aspect) {
    if (aspect)
        *aspect = s_renderTargets.aspect;
    return s_renderTargets.scale;
}

bool PostProcSetShadowDims(u32 size) {
    if (!GrCheck(size && size <= POST_SHADOW_SIZE_MAX, "PostProcSetShadowDims",
                 "the size is not 1 to 8192"))
        return false;
    if (size == s_renderTargets.shadowSize)
        return true;
    s_renderTargets.shadowSize = size;
    for (u32 id : {POST_SURFACE_SHADOW_MAP_0, POST_SURFACE_SHADOW_MAP_1})
        if (HasOption(s_renderTargets.options, id) && s_renderTargets.surface[id])
            GrTextureResizeRenderTarget(s_renderTargets.surface[id], {size, size}, s_renderTargets.shadowFormat);
    return true;
}

Coord4f PostProcGetScreenViewport() {
    const SPostTargets& t = s_renderTargets;
    if (t.aspect == 0.0f || !t.screenWidth || !t.screenHeight)
        return {0, 0, 1, 1};
    const float w = float(t.renderWidth) / float(t.screenWidth);
    const float h = float(t.renderHeight) / float(t.screenHeight);
    float m = 1, o = 1;  // width and height fractions
    if (h <= w)
        o = h / w;
    else
        m = w / h;
    return {(1 - m) / 2, (1 - o) / 2, 1 - (1 - m) / 2, 1 - (1 - o) / 2};
}

bool PostProcApplyScreenViewport() { return GrDeviceSetViewport(nullptr, PostProcGetScreenViewport()); }
