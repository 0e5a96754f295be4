// The `particleField` script module: particleField.ParticleField, a field of camera-facing
// quads (Gfx/ParticleField) drawn through the model createModel makes. Scripting thread only.
#pragma once

#include <Python.h>

struct ParticleField;

// The module's init function (script module table): the type ParticleField, no functions.
PyObject* PyParticleFieldInit();

// The field of a particleField.ParticleField (exact type; asserted). For tests.
ParticleField* PyParticleFieldGet(PyObject* obj);
