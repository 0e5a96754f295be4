/*
 * Picks the reader or writer for a path by its extension and hands back that function's result.
 * HasExtension makes the tests in turn, so one handler runs at most.
 */
#include "Tools/Services/PythonBindings/Mesh/MeshIo.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Tools/Services/PythonBindings/Mesh/MeshFile.h"
#include "Tools/Services/PythonBindings/Mesh/MeshWrite.h"
#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"

namespace {

bool HasExtension(const wchar* path, const wchar* extension) {
    // The literals passed in include the dot, so the extension compared must carry it too.
    return StrCmpI(PathGetExtension(path), extension, 0xFFFFFFFF) == 0;
}

}  // namespace

MeshData* MeshLoad(const wchar* path) {
    if (HasExtension(path, u".obj"))
        return MeshLoadObj(path);
    if (HasExtension(path, u".mesh"))
        return MeshFileLoad(path);
    if (HasExtension(path, u".3ds"))
        LogWrite(LOG_TYPE_ERROR, "MeshLoad - '%S': 3DS files are written, not read", path);
    else
        LogWrite(LOG_TYPE_ERROR, "MeshLoad - '%S': only .obj and .mesh files are read", path);
    return nullptr;
}

bool MeshSave(const MeshData& mesh, const wchar* path) {
    if (HasExtension(path, u".obj"))
        return MeshSaveObj(mesh, path);
    if (HasExtension(path, u".3ds"))
        return MeshSave3ds(mesh, path);
    // Any other extension stops at the && and returns false with nothing written and, unlike
    // MeshLoad, nothing logged here.
    return HasExtension(path, u".mesh") && MeshFileWrite(mesh, path);
}
