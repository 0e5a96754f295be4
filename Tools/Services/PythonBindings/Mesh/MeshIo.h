// Mesh files chosen by extension, compared without ASCII case: ".mesh"
// (MeshFile.h) is read and written; ".obj" and ".3ds" have no reader or writer
// yet and, like any other extension, give null or false.
#pragma once

#include "Core/Basics/Types.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

// A new MeshData the caller owns, or null.
MeshData* MeshLoad(const wchar* path);
// True when the file was written.
bool MeshSave(const MeshData& mesh, const wchar* path);
