/*
 * Fits an orthographic light view to the overlap of what a camera sees and what casts shadows,
 * then renders depth through it. GrDeviceRenderShadowMap resolves the request, starts the fit from
 * the camera's frustum, widens it by each caster's bounds and intersects the two. FitLightView
 * turns the intersection into the shadow camera's frustum and the result matrices. Extents are dot
 * products with the three light axes, so both sets of ranges are boxes in light space and can be
 * compared axis by axis.
 */
#include "Engine/Gr/GrShadow.h"

#include <cmath>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Math/Matrix.h"

namespace {

// Of the light direction's squared length, as the check's text says: a length of 1.005
// (squared 1.010025) is already refused, a squared length of 1.005 passes.
constexpr float GR_SHADOW_LIGHT_TOLERANCE = 0.01f;
constexpr float GR_SHADOW_STEEP = 0.9f;             // |L.y| from which the basis starts from x
constexpr u32 GR_SHADOW_CLEAR_COLOR = 0xFFFFFFFFu;  // the farthest depth

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Ranges start inverted at {+inf, -inf}, so the first point sets both ends: a projection of 5
// gives {5, 5}, and a later 2 gives {2, 5}.
void Widen(GrShadowRange ranges[GR_SHADOW_AXES], const Coord3f axis[GR_SHADOW_AXES], const Coord3f& point) {
    for (u32 i = 0; i < GR_SHADOW_AXES; ++i) {
        float d = Dot(point, axis[i]);
        ranges[i].min = std::fmin(ranges[i].min, d);
        ranges[i].max = std::fmax(ranges[i].max, d);
    }
}

void SetIdentity(GrShadowMapResult* result) {
    MathIdentity4x4(&result->m1);
    MathIdentity4x4(&result->m2);
    MathIdentity4x4(&result->m3);
    result->scale = 1.0f;
}

// The camera of a handle a caller gave, with the check text when it names none.
CIGrCamera* CameraOf(HGrCamera camera, const char* function, const char* text) {
    auto* ptr = static_cast<CIGrCamera*>(HandleFindObject(camera, GR_CAMERA_KEY));
    GrCheck(ptr != nullptr, function, text);
    return ptr;
}

// The handles of a request, resolved.
struct Resolved {
    CIGrDevice* device;
    CIGrCamera* camera;
    CIGrCamera* shadowCamera;
    CIGrTexture* depthTexture;  // may be null
    CIGrTexture* shadowMap;
};

bool Resolve(HGrDevice device, const GrShadowMapDesc& desc, Resolved* out, const char* function) {
    out->device = IGrDeviceFromScriptHandle(device, function);
    // The comparison is also false for a NaN light direction, so that is refused here along with
    // lengths too far from 1.
    if (!out->device ||
        !GrCheck(std::fabs(MathMagnitudeSq(desc.lightDir) - 1.0f) < GR_SHADOW_LIGHT_TOLERANCE, function,
               "fabsf(MathMagnitudeSq(lightDir) - 1.0f) < .01f") ||
        !GrCheck(std::isfinite(desc.distanceFactor) && std::isfinite(desc.lightOffset), function,
               "distanceFactor and lightOffset are finite"))
        return false;
    out->camera = CameraOf(desc.camera, function, "cameraPtr");
    if (!out->camera || !GrCheck(out->camera->m_frustum != nullptr, function, "camera frustum"))
        return false;
    out->depthTexture = nullptr;
    // A null handle means no pre-render, but a handle that was given and does not resolve refuses
    // the whole request.
    if (desc.depthTexture && !(out->depthTexture = IGrTextureFromHandle(desc.depthTexture, function)))
        return false;
    out->shadowMap = desc.shadowMap ? IGrTextureFromHandle(desc.shadowMap, function) : nullptr;
    if (!GrCheck(out->shadowMap != nullptr, function, "shadowMapPtr"))
        return false;
    // No frustum is demanded of this camera, unlike the viewing one: FitLightView sets it before
    // the camera is rendered.
    out->shadowCamera = CameraOf(desc.shadowCamera, function, "shadowCameraPtr");
    return out->shadowCamera != nullptr;
}

// Sets the target with a depth buffer and clears colour and depth to the farthest.
void BeginDepthTarget(HGrDevice device, CIGrDevice* ptr, CIGrTexture* target) {
    ptr->SetRenderTarget(target, nullptr, true);
    GrDeviceClear(device, CLEAR_COLOR | CLEAR_DEPTH, GR_SHADOW_CLEAR_COLOR);
}

// Renders the models of a camera's scene with the frustum given; the list stays valid
// until the next collection.
const TFArray<CIGrModel*>& RenderScene(CIGrDevice* device, const CIGrCamera* scene, CIGrFrustum* frustum,
                                       u32 renderFlags, u32 passFlags) {
    const TFArray<CIGrModel*>& models = IGrCameraCollectModels(scene);
    // The models are given the frustum before they are rendered, because the same models may be
    // drawn first for the camera and then for the light.
    IGrModelSetFrustum(models.Count(), models.Ptr(), frustum);
    device->RenderModelList(models.Count(), models.Ptr(), renderFlags, passFlags, GR_SORTS, DDI_INVALID_ID,
                            DDI_INVALID_ID);
    return models;
}

// The light's view and projection around the fitted ranges, given to the shadow camera:
// M3, M2, M1 and the scale. False when the transforms refused the fit.
bool FitLightView(const GrShadowFit& fit, const GrShadowRange ranges[GR_SHADOW_AXES], float lightOffset,
                  const CIGrCamera* camera, HGrCamera shadowCamera, GrShadowMapResult* result) {
    if (!GrTransformPush(GR_TRANSFORM_VIEW))
        return false;
    // The light's matrices are built on pushed entries so that the caller's transforms come back.
    // If this second push fails, the first must be undone to keep the view stack balanced.
    if (!GrTransformPush(GR_TRANSFORM_PROJECTION)) {
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        return false;
    }
    const Coord3f& light = fit.axis[GR_SHADOW_AXIS_C];
    const GrShadowRange& a = ranges[GR_SHADOW_AXIS_A];
    const GrShadowRange& b = ranges[GR_SHADOW_AXIS_B];
    const GrShadowRange& c = ranges[GR_SHADOW_AXIS_C];
    // The eye stands lightOffset before the nearest range end, and the depth is extended by the
    // same amount. With c = {100, 300} and an offset of 512, the eye is at -412 and the depth is
    // 712, which ends exactly at 300. The chain stops at the first refusal, yet both pops below
    // still run.
    bool ok = GrTransformIdentity(GR_TRANSFORM_VIEW) &&
              GrTransformLookAt(GR_TRANSFORM_VIEW, light * (c.min - lightOffset), light * c.min,
                                fit.axis[GR_SHADOW_AXIS_B]) &&
              GrTransformIdentity(GR_TRANSFORM_PROJECTION) &&
              GrTransformOrtho(GR_TRANSFORM_PROJECTION, {a.min, b.min, a.max, b.max}, (c.max - c.min) + lightOffset) &&
              GrCameraSetFrustum(shadowCamera) && IGrCameraGetViewProjection(IGrCameraGet(shadowCamera), &result->m3);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    if (!ok)
        return false;
    Matrix4x4f inverseViewProjection;
    IGrCameraGetViewProjection(camera, &inverseViewProjection);
    MathInverse4x4(&inverseViewProjection);
    // With row vectors the left matrix applies first: camera clip space goes back to world space,
    // then forward into the light's clip space.
    MathMultiply4x4(&result->m2, inverseViewProjection, result->m3);
    float length;
    camera->m_frustum->GetProjection4x4(&result->m1, &length);
    MathInverse4x4(&result->m1);
    result->scale = fit.inverseLength;
    return true;
}

}  // namespace

// ---- The steps -----------------------------------------------------------------------------

void IGrShadowLightBasis(const Coord3f& light, Coord3f* a, Coord3f* b) {
    // A steep light is nearly parallel to (0, -1, 0), and their cross product would be too short
    // to normalise well. For light (0, -1, 0) the x axis is used instead, giving B = (0, 0, 1) and
    // A = (1, 0, 0).
    Coord3f v = std::fabs(light.y) >= GR_SHADOW_STEEP ? Coord3f{1.0f, 0.0f, 0.0f} : Coord3f{0.0f, -1.0f, 0.0f};
    *b = MathCrossProduct(light, v);
    b->Normalize();
    *a = MathCrossProduct(*b, light);
}

void IGrShadowFitInit(GrShadowFit* fit, const Coord3f& light, const CIGrFrustum& frustum, float distanceFactor) {
    float length;
    frustum.GetForwardPlane(&fit->forward, &length);
    fit->inverseLength = 1.0f / length;
    fit->distanceFactor = distanceFactor;
    IGrShadowLightBasis(light, &fit->axis[GR_SHADOW_AXIS_A], &fit->axis[GR_SHADOW_AXIS_B]);
    fit->axis[GR_SHADOW_AXIS_C] = light;
    for (u32 i = 0; i < GR_SHADOW_AXES; ++i) {
        // An inverted range marks "no points yet"; a caster range left this way makes the
        // intersection empty.
        fit->frustum[i] = {INFINITY, -INFINITY};
        fit->bound[i] = {INFINITY, -INFINITY};
    }
    fit->boundCount = 0;

    const Coord3f& eye = frustum.m_corners[GR_FRUSTUM_CORNER_EYE];
    Coord3f farCenter = {0.0f, 0.0f, 0.0f};
    for (u32 i = GR_FRUSTUM_CORNER_FAR_BOTTOM_LEFT; i < GR_FRUSTUM_CORNERS; ++i)
        farCenter = farCenter + frustum.m_corners[i];
    // The sum covers the four far corners, so a quarter of it is the centre of the far face, and
    // the view direction runs from the eye to it.
    Coord3f view = farCenter * 0.25f - eye;
    view.Normalize();
    float limit = length * distanceFactor;
    Widen(fit->frustum, fit->axis, eye);
    for (u32 i = GR_FRUSTUM_CORNER_FAR_BOTTOM_LEFT; i < GR_FRUSTUM_CORNERS; ++i) {
        Coord3f ray = frustum.m_corners[i] - eye;
        float distance = Dot(ray, view);
        // Scaling the whole ray puts the corner on a plane across the view direction, not on a
        // sphere. With length 1000 and factor 0.5 the limit is 500, so a corner at distance 1000
        // has its ray halved. Corners already within the limit stay.
        if (distance > limit)
            ray = ray * (limit / distance);
        Widen(fit->frustum, fit->axis, eye + ray);
    }
}

void IGrShadowFitAddBounds(GrShadowFit* fit, u32 count, const Coord4f* spheres) {
    if (!count)
        return;
    // Scripts place models: a transform that is not a number must not reach the bound's
    // own checks, which assert.
    for (u32 i = 0; i < count; ++i)
        if (!GrCheck(std::isfinite(spheres[i].x + spheres[i].y + spheres[i].z + spheres[i].w), "IGrShadowFitAddBounds",
                   "bounds are finite"))
            return;
    GrBound bound;
    if (!bound.SetFromBounds(count, spheres))
        return;
    // The bits of the counter choose the signs: corner 5 is +x, -y, +z. All eight corners are
    // needed because the light axes may be tilted against the box, so any corner can be the
    // extreme.
    for (u32 corner = 0; corner < 8; ++corner) {
        const Coord3f& e = bound.m_boxExtent;
        Coord3f offset = {corner & 1 ? e.x : -e.x, corner & 2 ? e.y : -e.y, corner & 4 ? e.z : -e.z};
        Widen(fit->bound, fit->axis, bound.m_center + offset);
    }
    // Counts calls that added a box, not spheres. Refused or empty bounds return earlier, so if no
    // caster counts, IGrShadowFitIntersect reports empty.
    ++fit->boundCount;
}

bool IGrShadowFitIntersect(const GrShadowFit& fit, GrShadowRange ranges[GR_SHADOW_AXES]) {
    bool empty = !fit.boundCount;
    for (u32 i = 0; i < GR_SHADOW_AXES; ++i) {
        ranges[i] = {std::fmax(fit.frustum[i].min, fit.bound[i].min), std::fmin(fit.frustum[i].max, fit.bound[i].max)};
        // Ranges that only touch count as empty. Frustum {0, 100} with casters {40, 250} leaves
        // {40, 100}, but casters {100, 250} leave {100, 100}, which has no thickness to project.
        empty = empty || !(ranges[i].max > ranges[i].min);
    }
    return !empty;
}

// ---- The render ----------------------------------------------------------------------------

bool GrDeviceRenderShadowMap(HGrDevice device, const GrShadowMapDesc& desc, GrShadowMapResult* result) {
    const char* function = "GrDeviceRenderShadowMap";
    if (!GrCheck(result != nullptr, function, "result"))
        return false;
    SetIdentity(result);
    Resolved r;
    if (!Resolve(device, desc, &r, function))
        return false;

    GrShadowFit fit;
    IGrShadowFitInit(&fit, desc.lightDir, *r.camera->m_frustum, desc.distanceFactor);
    const TFArray<CIGrModel*>* casters;
    // The depth pre-render collects the camera's models on its way, so its list is reused; without
    // a depth texture they are collected but not drawn.
    if (r.depthTexture) {
        BeginDepthTarget(device, r.device, r.depthTexture);
        casters = &RenderScene(r.device, r.camera, r.camera->m_frustum, RENDER_DEPTH_OUTPUT, r.camera->m_passFlags);
    } else {
        casters = &IGrCameraCollectModels(r.camera);
    }
    // The list is shared scratch storage, so the bounds must be read before the shadow camera's
    // render collects into it again.
    for (u32 i = 0; i < casters->Count(); ++i) {
        u32 count;
        const Coord4f* spheres;
        IGrModelGetBounds((*casters)[i], &count, &spheres);
        IGrShadowFitAddBounds(&fit, count, spheres);
    }

    GrShadowRange ranges[GR_SHADOW_AXES];
    bool ok = true;
    // An empty intersection is not a failure: ok stays true, the result keeps its identities, and
    // the shadow map is neither bound nor cleared.
    if (IGrShadowFitIntersect(fit, ranges)) {
        ok = FitLightView(fit, ranges, desc.lightOffset, r.camera, desc.shadowCamera, result);
        if (ok) {
            BeginDepthTarget(device, r.device, r.shadowMap);
            // The scene and frustum are the shadow camera's, but the pass flags come from the
            // viewing camera.
            RenderScene(r.device, r.shadowCamera, r.shadowCamera->m_frustum, RENDER_DEPTH_SHADOW,
                        r.camera->m_passFlags);
        } else {
            // FitLightView writes straight into the result, so a fit that stopped part way is
            // reset to identities.
            SetIdentity(result);
        }
    }
    // The early returns above come before any target is set, so they can skip this step; from
    // there on each path passes through it.
    r.device->SetRenderTarget(nullptr, nullptr, true);
    return ok;
}
