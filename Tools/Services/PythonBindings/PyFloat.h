// The script vector and matrix types of the `core` module: core.float2, core.float3,
// core.float4 (component-wise arithmetic, comparison, hashing, str forms; float3 and
// float4 also index and unpack), float4x3 (an affine transform) and core.float4x4.
// Objects come from one block pool per type, so making a result is a pool pop and
// freeing it a pool push; the pools are not locked (the interpreter lock serialises).
//
// Every engine module takes vector and colour arguments through the converters here,
// so the forms they accept are accepted everywhere: the type itself, a tuple of the
// right length, or one number for every component (float4 also a packed 0xAARRGGBB
// colour). A converter answers false with the Python exception set; its caller then
// returns NULL.
#pragma once

#include <Python.h>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

struct PyFloat2 {
    PyObject_HEAD
    float x, y;
};
struct PyFloat3 {
    PyObject_HEAD
    float x, y, z;
};
struct PyFloat4 {
    PyObject_HEAD
    float x, y, z, w;
};
// Rows of four: the 3x3 block and the translation column (column vectors).
struct PyFloat4x3 {
    PyObject_HEAD
    Matrix4x3f m;
};
// Row-vector form: translation in the fourth row.
struct PyFloat4x4 {
    PyObject_HEAD
    Matrix4x4f m;
};

extern PyTypeObject PyFloat2Type;
extern PyTypeObject PyFloat3Type;
extern PyTypeObject PyFloat4Type;
extern PyTypeObject PyFloat4x3Type;
extern PyTypeObject PyFloat4x4Type;

// ---- Creators: a new reference each --------------------------------------------------
PyObject* PyFloat2Create(float x, float y);
PyObject* PyFloat3Create(float x, float y, float z);
inline PyObject* PyFloat3Create(const Coord3f& v) { return PyFloat3Create(v.x, v.y, v.z); }
PyObject* PyFloat4Create(float x, float y, float z, float w);
PyObject* PyFloat4x3Create(const Matrix4x3f& m);
PyObject* PyFloat4x4Create(const Matrix4x4f& m);

// ---- Matrix access ---------------------------------------------------------------------
// The matrix inside the object, by reference; the object must be exactly of the type
// (asserted: callers check first).
Matrix4x3f& PyFloat4x3GetMatrix(PyObject* obj);
Matrix4x4f& PyFloat4x4GetMatrix(PyObject* obj);

// ---- Converters ----------------------------------------------------------------------
// core.float2; a 2-tuple; else one number for both.
bool PyObjectToFloat2(PyObject* obj, Coord2f* out);
// core.float3; a 3-tuple; core.float2 as (x, y, 0); core.float4 as (x, y, z); else one
// number for all three.
bool PyObjectToFloat3(PyObject* obj, Coord3f* out);
// As the two above for a function's argument: a conversion that fails raises TypeError
// "<function>: <name> must be a float2 (float3), a tuple or a number, not <type>"; a tuple
// of the wrong length or with an item that is not a number is named as such; a number that
// does not convert (an int too large for a float) is named by PyErrNameCall.
bool PyArgFloat2(PyObject* obj, const char* function, const char* name, Coord2f* out);
bool PyArgFloat3(PyObject* obj, const char* function, const char* name, Coord3f* out);
// PyArgFloat3 of a value that must be finite: ValueError "function: the point (x, y, z) is
// not finite" for a NaN or infinite component.
bool PyArgFiniteFloat3(PyObject* obj, const char* function, const char* name, Coord3f* out);
// Whether every component of v is finite; false with ValueError "function: <what> (x, y,
// z) is not finite" otherwise.
bool PyCheckFinite(const Coord3f& v, const char* function, const char* what);
// core.float4; a 4-tuple; an int is a packed 0xAARRGGBB colour (x = R/255 ... w = A/255);
// else one number for all four.
bool PyObjectToFloat4(PyObject* obj, Coord4f* out);
// As above for a function's argument, raising TypeError as PyArgFloat3 does.
bool PyArgFloat4(PyObject* obj, const char* function, const char* name, Coord4f* out);
// A 3-tuple of integers; else one integer for all three (floats truncated toward zero).
// Values must fit 32 bits. Refusing an argument of the call parsed last, the error names
// the call and the argument as the converters above do.
bool PyObjectToInt3(PyObject* obj, i32 out[3]);
// An int is the packed colour itself (its low 32 bits); anything else goes through
// PyObjectToFloat4 and each channel, clamped to [0, 1], becomes floor(c * 255).
bool PyObjectToColor(PyObject* obj, u32* out);
// As above for a function's argument, raising TypeError as PyArgFloat4 does.
bool PyArgColor(PyObject* obj, const char* function, const char* name, u32* out);

// Fills the slots of the five type objects; PyCoreInit then makes them ready.
void PyFloatTypesSetUp();
