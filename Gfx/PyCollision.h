// The `collision` script module: collision.Mesh, a collision mesh (Gfx/Collision) built
// from a mesh.Mesh's positions and indices, copied (later edits of the mesh.Mesh do not
// reach it). Its queries run on slot 0. Each object owns one reference, recorded with
// the script tracker. Scripting thread only.
//
// The constructor takes exactly a mesh.Mesh (TypeError otherwise); an index past the
// mesh's vertices raises ValueError. getFaceNormal past the faces raises IndexError.
#pragma once

#include <Python.h>

#include "Core/Basics/Types.h"

class ICollisionMesh;
struct MeshData;

// The module's init function (script module table): the module "collision" with no
// functions and the type Mesh.
PyObject* PyCollisionInit();

// The wrap helper: a new collision.Mesh that takes over the caller's reference to mesh
// (released when the object cannot be made; then null with the error set).
PyObject* PyCollisionWrap(ICollisionMesh* mesh);


// True when every index of the mesh names one of its vertices; otherwise false with
// ValueError "<function>: index <i> names vertex <v> of <count>".
bool PyMeshIndicesValid(const MeshData& mesh, const char* function);
