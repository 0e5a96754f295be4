// The `meshBreaker` script module: meshBreaker.MeshBreaker(mesh, material, start,
// transform) breaks a copy of a mesh.Mesh into pieces (Gfx/MeshBreaker) drawn through one
// gr.Model; animate(t) places them for a time. Scripting thread only.
//
// Refusals: a first argument that is not a mesh.Mesh raises TypeError "MeshBreaker
// expected a mesh.Mesh.", a material that is not a gr.Material TypeError "Expected a
// gr.Material.", an unknown start or transform name RuntimeError "Invalid break start
// function '<name>'." or "Invalid break transform function '<name>'.", an index past the
// mesh's vertices or more than 21845 triangles ValueError.
#pragma once

#include <Python.h>

// The module's init function (script module table): the module "meshBreaker" with no
// functions and the type MeshBreaker.
PyObject* PyMeshBreakerInit();
