#include "Engine/Gr/GrCamera.h"

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrCheck.h"

namespace {

// The camera a caller named; null with an Error line for a null handle.
CIGrCamera* CameraOf(HGrCamera handle, const char* function) {
    CIGrCamera* camera = IGrCameraGet(handle);
    GrCheck(camera != nullptr, function, "cameraPtr");
    return camera;
}

// The camera's frustum; null with an Error line when it has none.
const CIGrFrustum* FrustumOf(const CIGrCamera* camera, const char* function) {
    if (!camera)
        return nullptr;
    GrCheck(camera->m_frustum != nullptr, function, "frustum");
    return camera->m_frustum;
}

// Keeps a reference to value (may be null) in slot and gives the previous one back with
// the plain release.
template <class T>
void Hold(T*& slot, T* value) {
    if (value)
        value->AddRef();
    if (slot)
        slot->Release();
    slot = value;
}

}  // namespace

CIGrCamera::~CIGrCamera() {
    Hold(m_scene, static_cast<CIGrScene*>(nullptr));
    Hold(m_frustum, static_cast<CIGrFrustum*>(nullptr));
}

HGrCamera GrCameraCreate() {
    return static_cast<HGrCamera>(HandleCreate(new CIGrCamera, "HGrCamera", GR_CAMERA_KEY));
}

CIGrCamera* IGrCameraGet(HGrCamera camera) { return static_cast<CIGrCamera*>(HandleGetObject(camera, GR_CAMERA_KEY)); }

bool GrCameraSetFrustum(HGrCamera handle) {
    CIGrCamera* camera = CameraOf(handle, "GrCameraSetFrustum");
    if (!camera)
        return false;
    CIGrFrustum* frustum = IGrFrustumGetCurrent();
    if (!frustum)
        return false;
    Hold(camera->m_frustum, frustum);
    return true;
}

bool GrCameraSetArea(HGrCamera handle, HGrScene sceneHandle) {
    CIGrCamera* camera = CameraOf(handle, "GrCameraSetArea");
    if (!camera)
        return false;
    Hold(camera->m_scene, IGrSceneGet(sceneHandle));
    return true;
}

bool GrCameraSetPassFlags(HGrCamera handle, u32 flags) {
    const char* function = "GrCameraSetPassFlags";
    CIGrCamera* camera = CameraOf(handle, function);
    // The refusal keeps the words the pass-flag check has always been documented with.
    if (!camera || !GrCheck(flags == GR_CAMERA_ALL_PASSES || !(flags & GR_SUBMODEL_INTERNAL_FLAG_MASK), function,
                          "(flags == (unsigned)-1) || !(flags & GrSubmodelInfo::INTERNAL_FLAG_MASK)"))
        return false;
    camera->m_passFlags = flags;
    return true;
}

bool GrCameraIsAboveZ(HGrCamera camera) { return IGrCameraIsAboveZ(CameraOf(camera, "GrCameraIsAboveZ")); }

bool IGrCameraIsAboveZ(const CIGrCamera* camera) {
    const CIGrFrustum* frustum = FrustumOf(camera, "IGrCameraIsAboveZ");
    return frustum && frustum->m_corners[GR_FRUSTUM_CORNER_EYE].z > 0.0f;
}

bool GrCameraGetViewProjection(HGrCamera camera, Matrix4x4f* viewProjection) {
    return IGrCameraGetViewProjection(CameraOf(camera, "GrCameraGetViewProjection"), viewProjection);
}

bool IGrCameraGetViewProjection(const CIGrCamera* camera, Matrix4x4f* viewProjection) {
    const CIGrFrustum* frustum = FrustumOf(camera, "IGrCameraGetViewProjection");
    if (!frustum)
        return false;
    frustum->GetViewProjection4x4(viewProjection);
    return true;
}
