#include "Tools/Services/PythonBindings/Mesh/MeshIo.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Path.h"
#include "Tools/Services/PythonBindings/Mesh/MeshFile.h"

namespace {

bool IsMeshFile(const wchar* path) { return StrCmpI(PathGetExtension(path), u".mesh", 0xFFFFFFFF) == 0; }

}  // namespace

MeshData* MeshLoad(const wchar* path) { return IsMeshFile(path) ? MeshFileLoad(path) : nullptr; }

bool MeshSave(const MeshData& mesh, const wchar* path) { return IsMeshFile(path) && MeshFileWrite(mesh, path); }
