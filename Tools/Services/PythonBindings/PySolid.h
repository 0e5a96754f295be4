// The `solid` script module: solid.Solid, a convex solid held as an array of planes
// (Services/Solid), with the service's operations as methods. A refused call raises and
// leaves the planes as they were.
#pragma once

#include <Python.h>

// The module's init function (script module table): the type Solid.
PyObject* PySolidInit();
