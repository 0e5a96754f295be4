// The mesh.Mesh methods that convert, query, transform and subdivide (PyMesh.cpp's
// method table lists them). Refusals raise and leave the mesh as it was: TypeError for
// an argument not exactly of its type, ValueError for values the call cannot take,
// RuntimeError for a mesh or a graphics object the operation cannot use.
#pragma once

#include <Python.h>

PyObject* PyMeshCreateModel(PyObject* self, PyObject* args);
PyObject* PyMeshUpdateDynaset(PyObject* self, PyObject* args);
PyObject* PyMeshGetBounds(PyObject* self, PyObject* args);
PyObject* PyMeshGetArea(PyObject* self, PyObject* args);
PyObject* PyMeshFindTrisInBox(PyObject* self, PyObject* args);
PyObject* PyMeshTransform(PyObject* self, PyObject* args);
PyObject* PyMeshTransformTexCoords(PyObject* self, PyObject* args);
PyObject* PyMeshSpherizeNormals(PyObject* self, PyObject* args);
PyObject* PyMeshRelax(PyObject* self, PyObject* args);
PyObject* PyMeshInstance(PyObject* self, PyObject* args);
PyObject* PyMeshSubdivideLoop(PyObject* self, PyObject* args);
PyObject* PyMeshSubdivideAdaptive(PyObject* self, PyObject* args);
PyObject* PyMeshSubdividePhong(PyObject* self, PyObject* args);
