// The `mesh` script module: mesh.Mesh, an editable triangle mesh that owns one
// MeshData (Mesh/MeshData.h). Other modules make and take mesh.Mesh objects
// through the helpers below; the record behind a taken object stays the
// object's.
//
// Edits (set, setColors, setTexCoords) build the new arrays aside and take them
// only when every item converted, so a refused call leaves the mesh as it was.
#pragma once

#include <Python.h>

struct MeshData;

// The module's init function (script module table).
PyObject* PyMeshInit();

// The wrap helper: a new mesh.Mesh that takes over mesh (deleted with the
// object; also when the object cannot be made, then null with the error set).
PyObject* PyMeshWrap(MeshData* mesh);

// The read helper: the record of a mesh.Mesh (exact type); otherwise null with
// TypeError "<function> expected a mesh.Mesh.". The record lives as long as
// obj.
MeshData* PyMeshGet(PyObject* obj, const char* function);

// A new mesh.Mesh from a ".mesh" image (either form; the bytes are copied).
// Null without an exception when the image is not a mesh (the reader logged
// why); null with the error set only when the object cannot be made.
PyObject* PyMeshFromMemory(unsigned bytes, const void* data);
