// The `voxel` script module: dense byte grids (Services/Voxel) as voxel.Voxel, with
// stamps, box edits, mixing, filters, sampling, mesh rasterisation and voxelisation, and
// surface extraction into mesh.Mesh objects; voxel.load reads a ".voxel" file and
// voxel.calculateInterior covers a closed mesh's inside with boxes (writing the profile
// "interior.perf" into the current folder). Headless, scripting thread only.
//
// A refused call leaves the grid unchanged: zero dims or x·y·z at or above MAX_ALLOC, a
// radius or half size of 0 or NaN, an unknown mix mode or test, a point that is not
// finite, a mesh whose transformed vertices are not finite, and an interior spacing not
// above 0 or of MAX_ALLOC cells or more raise ValueError; a downsample target that is
// not exactly a voxel.Voxel of half the size, and arguments not of the exact type asked
// for, raise TypeError.
#pragma once

#include <Python.h>

// The module's init function (script module table): the type Voxel, the functions
// calculateInterior and load and the MIX_* and TEST_* constants.
PyObject* PyVoxelInit();
