// Shadow maps of a directional light. The device fits an orthographic light view around
// what the camera sees (its frustum, cut at a distance) and what casts shadows into it
// (the boxes of the scene's models), renders the scene's depth from the light into the
// shadow map and hands back the matrices post-processing needs to look camera pixels up
// in it.
//
// The light basis: C = L (the light direction), v = (1, 0, 0) when |L.y| >= 0.9 else
// (0, -1, 0), B = normalise(L x v), A = B x L. The fit keeps, per axis, the range of the
// frustum's points and the range of the casters' box corners; the shadow view covers
// their intersection. An empty intersection (or no caster) renders nothing and answers
// identity matrices and scale 1.
//
// Scripts reach GrDeviceRenderShadowMap: bad input is refused with an Error line, the
// identity result and false, before anything is queued. Afterwards the back buffer (with
// a depth buffer) is the render target again in every case; that command goes with the
// next flush. Render thread only; shares the scene-model scratch list with camera renders.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrCamera.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrTex.h"

enum : u32 {
    GR_SHADOW_AXIS_A = 0,
    GR_SHADOW_AXIS_B = 1,
    GR_SHADOW_AXIS_C = 2,  // the light direction
    GR_SHADOW_AXES = 3,
};

// The light offset post-processing renders with.
constexpr float GR_SHADOW_POST_LIGHT_OFFSET = 512.0f;

// The material constant tokens under which scripts hand over the rows of a transposed
// shadow projection (gr.setShadowProjection); materials that sample a shadow map, and the
// variance-shadow pass, read them. Stored in material sources: never change them.
constexpr u32 GR_SHADOW_PROJECTION_TOKENS[4] = {0x3002B96F, 0x3006FE90, 0x300B43B1, 0x300F88D2};

struct GrShadowRange {
    float min;
    float max;
};

// The working record of one shadow-map render.
struct GrShadowFit {
    GrShadowRange frustum[GR_SHADOW_AXES];  // the camera frustum's five points along A, B, C
    float inverseLength;                    // 1 / the frustum's length
    Coord3f axis[GR_SHADOW_AXES];           // A, B, C: unit vectors
    GrShadowRange bound[GR_SHADOW_AXES];    // the casters' boxes; +inf / -inf while none
    u32 boundCount;                         // casters added
    float distanceFactor;                   // how far, in frustum lengths, the frustum reaches
    Coord4f forward;                        // the frustum's forward row
};

// What to render. Handles are checked; depthTexture may be null.
struct GrShadowMapDesc {
    HGrCamera camera;         // the view the shadows are seen from; needs a frustum
    Coord3f lightDir;         // unit: squared length within 0.01 of 1
    HGrTexture depthTexture;  // null, or the target of a depth pre-render of the camera's view
    float distanceFactor;     // far corners are pulled in to this many frustum lengths
    float lightOffset;        // how far the light's eye stands behind the nearest caster
    HGrCamera shadowCamera;   // receives the light's frustum; its scene is rendered
    HGrTexture shadowMap;     // the render target of the light's depth
};

// What post-processing needs (4x4 row-vector matrices).
struct GrShadowMapResult {
    Matrix4x4f m1;  // inverse of the camera's projection
    Matrix4x4f m2;  // camera clip space to the light's clip space
    Matrix4x4f m3;  // the light's view times its projection
    float scale;    // 1 / the camera frustum's length
};

// Renders the shadow map (the steps above). True when rendered or when there was
// nothing to fit; false, with an Error line and the identity result, when refused.
bool GrDeviceRenderShadowMap(HGrDevice device, const GrShadowMapDesc& desc, GrShadowMapResult* result);

// ---- The steps (inside the graphics core) ------------------------------------------
// A and B of the basis of the unit light direction.
void IGrShadowLightBasis(const Coord3f& light, Coord3f* a, Coord3f* b);
// The basis, the frustum's ranges (far corners cut at distanceFactor frustum lengths
// along the view direction) and empty caster ranges.
void IGrShadowFitInit(GrShadowFit* fit, const Coord3f& light, const CIGrFrustum& frustum, float distanceFactor);
// Widens the caster ranges by the box around count bounding spheres (none: nothing;
// spheres that are not finite: an Error line and nothing).
void IGrShadowFitAddBounds(GrShadowFit* fit, u32 count, const Coord4f* spheres);
// The intersection of the frustum and caster ranges; false when it is empty.
bool IGrShadowFitIntersect(const GrShadowFit& fit, GrShadowRange ranges[GR_SHADOW_AXES]);
