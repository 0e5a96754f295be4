// The `loft` script module: loft.createLoft(shape, path, scale) and the type loft.Loft,
// which embeds a CLoft (Gfx/Loft). Scripts tessellate a loft, then build gr.Model
// objects (static or skinned), collision.Mesh objects, or append it to a mesh.Mesh.
// Models get the identity as transform 0; the script's world stack is left as it was.
// Scripting thread only.
//
// Refusals: createLoft with an argument that is not a list, appendMesh without a
// mesh.Mesh, buildModel or buildSkinnedModel without a gr.Material raise TypeError;
// a tessellation past the loft's limits (Loft.h) raises ValueError; building or
// appending before any tessellation raises RuntimeError; an appendMesh that would give
// the mesh more vertices than 16-bit indices reach raises ValueError, the mesh unchanged.
#pragma once

#include <Python.h>

// The module's init function (script module table): the module "loft" with the function
// createLoft and the type Loft.
PyObject* PyLoftInit();
