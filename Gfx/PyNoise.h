// The `noise` script module: Perlin, wavelet and curl noise, Gaussian random values
// (Gfx/Noise) and the seeded gradient noise type noise.Noise3. Scripting thread only.
#pragma once

#include <Python.h>

// The module's init function (script module table): the functions, then the type Noise3.
PyObject* PyNoiseInit();
