// The `core` script module: the vector and matrix types (PyFloat.h), the seeded
// generator core.Random, and the scripts' everyday helpers (vector math, easing curves,
// colour conversion, random values, time, files, the environment). Runs on the thread
// that holds the interpreter; nothing here is locked.
#pragma once

#include <Python.h>

#include "Core/Basics/Types.h"

// The module's init function (script module table): creates `core` and adds its types
// in the order float2, float3, float4, float4x3, float4x4, Random; a type that cannot be
// made ready is logged and stops the adding of the rest.
PyObject* PyCoreInit();

// Formats into the next of 8 rotating buffers of 4096 characters (longer output is cut
// and terminated). A text stays valid until 8 more calls of the same width.
const char* PyStrFormat(const char* format, ...);
const wchar* PyStrFormatW(const wchar* format, ...);
