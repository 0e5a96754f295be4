// The gr.Texture side of dx.setVoxelShader, kept apart from the back end's headers
// (the graphics core's texture flags and the back end's share names).
#include "Gfx/PyDx.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"

bool PyDxIsTexture(PyObject* obj) { return PyIsExact(obj, g_pyGrTexture); }

bool PyDxTextureId(PyObject* texture, i32* id) {
    const auto* object = static_cast<const CIGrTexture*>(
        HandleFindObject(reinterpret_cast<PyGrTexture*>(texture)->texture, GR_TEXTURE_KEY));
    if (!object)
        return false;
    *id = IGrTextureGetId(object);
    return true;
}
