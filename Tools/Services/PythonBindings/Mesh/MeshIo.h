// Mesh files chosen by extension, compared without ASCII case: ".mesh"
// (MeshFile.h) and ".obj" (ObjReader.h, MeshWrite.h; read in one piece) are
// read and written, ".3ds" is written only; any other extension gives null or
// false.
#pragma once

#include "Core/Basics/Types.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

// A new MeshData the caller owns, or null with an Error line saying why (".3ds" files
// are written only).
MeshData* MeshLoad(const wchar* path);
// True when the file was written.
bool MeshSave(const MeshData& mesh, const wchar* path);
