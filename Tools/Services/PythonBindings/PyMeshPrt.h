// mesh.Mesh.computePrt (the mesh type's method table lists it).
#pragma once

#include <Python.h>

// computePrt(numRays, bounces, diffuse, reducedScattering, absorption, lengthScale,
// subsurface, highQuality): radiance transfer into texture sets 0 to 3 and pcaBasis;
// None. RuntimeError for a mesh it cannot take, ValueError for bad settings; either
// leaves the mesh as it was.
PyObject* PyMeshComputePrt(PyObject* self, PyObject* args);
