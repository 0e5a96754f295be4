// The `sh` script module: sh.Sh, a spherical-harmonic lighting environment (Gfx/Sh) that
// scripts build from lights and cube maps and apply to models or the device. Scripting
// thread only.
//
// What the record's own functions assert is refused here with ValueError, since a script's
// values reach it: an order outside 2 to 6 (the orders the D3DX functions evaluate), add
// of another order, apply below order 3, applyPrt of an order other than 6 or with a
// pcaBasis shorter than one cluster (it would be read past its end), a set list that is
// not exactly 3 x order squared numbers, and a light whose direction is zero or whose
// values are not finite (its coefficients would be NaN). A wrong exact type raises
// TypeError. Each refusal leaves the coefficients as they were.
#pragma once

#include <Python.h>

// The module's init function (script module table): the type Sh, no functions.
PyObject* PyShInit();
