// The `sh` script module: sh.Sh, a spherical-harmonic lighting environment (Gfx/Sh) that
// scripts build from lights and cube maps and apply to models or the device. Scripting
// thread only.
#pragma once

#include <Python.h>

// The module's init function (script module table): the type Sh, no functions.
PyObject* PyShInit();
