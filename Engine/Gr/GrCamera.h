// Cameras: what a device renders from. A camera binds a frustum (a snapshot of the
// transforms, GrFrustum.h) to a scene of areas and a mask of pass flags that selects the
// submodels drawn. Handles of kind "HGrCamera", key "grcm"; the handle holds the
// camera's first reference.
//
// A camera keeps one reference to its scene (may be null) and one to its frustum (null
// until set; a camera without a frustum renders nothing). It gives the frustum back
// with the plain release, so a frustum it held last is destroyed.
//
// Script-reachable calls refuse bad input: an Error line "<function>: <check>", false,
// nothing changed. Graphics thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrScene.h"
#include "Services/Handle/Handle.h"

HANDLE_DECLARE(HGrCamera);
constexpr u32 GR_CAMERA_KEY = HandleKey("grcm");

// The submodel category bits the engine keeps for itself: a pass mask may not name them
// unless it is -1 (everything).
constexpr u32 GR_SUBMODEL_INTERNAL_FLAG_MASK = 0xE0000000u;
constexpr u32 GR_CAMERA_ALL_PASSES = 0xFFFFFFFFu;

class CIGrCamera : public CRefObject {
public:
    // Releases the scene and the frustum.
    ~CIGrCamera() override;

    CIGrScene* m_scene = nullptr;
    CIGrFrustum* m_frustum = nullptr;
    u32 m_passFlags = GR_CAMERA_ALL_PASSES;
};

// A camera with no scene, no frustum and every pass.
HGrCamera GrCameraCreate();
// The handle's camera; null for a null handle. Asserts on a handle of another kind.
CIGrCamera* IGrCameraGet(HGrCamera camera);

// Gives the camera the frustum of the current transforms, releasing its previous one.
// False when no frustum can be built (no device, or a degenerate projection).
bool GrCameraSetFrustum(HGrCamera camera);
// The scene the camera renders; a null scene is allowed.
bool GrCameraSetArea(HGrCamera camera, HGrScene scene);
// -1, or a mask clear of GR_SUBMODEL_INTERNAL_FLAG_MASK.
bool GrCameraSetPassFlags(HGrCamera camera, u32 flags);

// Whether the eye of the camera's frustum (its first corner) has z > 0. False, with an
// Error line, for a camera without a frustum.
bool GrCameraIsAboveZ(HGrCamera camera);
bool IGrCameraIsAboveZ(const CIGrCamera* camera);
// The frustum's view times its projection (4x4 row-vector forms). False, with an Error
// line, for a camera without a frustum.
bool GrCameraGetViewProjection(HGrCamera camera, Matrix4x4f* viewProjection);
bool IGrCameraGetViewProjection(const CIGrCamera* camera, Matrix4x4f* viewProjection);
