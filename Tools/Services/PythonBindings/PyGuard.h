// Memory at the script boundary. Sizes a script sets are checked before anything is
// allocated (PyArgArrayCount), and what still fails inside a call is caught there.
//
// The guard around every engine call a script makes: a C++ exception that escapes the
// call becomes the script's exception naming the call, and the run goes on. A container
// that could not grow (std::bad_alloc, std::length_error) raises MemoryError "<call>: out
// of memory"; any other exception RuntimeError "<call>: <its text>". The guard goes on the
// method tables (a module's functions, a type's methods) and on a type's constructor
// (named as the type, "Image"): PyTypeReady puts it on kit types, PyStart on each module
// of the table and the static types it holds. Installing it again changes nothing.
#pragma once

#include <Python.h>

void PyGuardType(PyTypeObject* type);
void PyGuardModule(PyObject* module);
// Whether the entry's calls run inside the guard.
bool PyGuarded(const PyMethodDef& method);
// Whether the type's constructor runs inside the guard (true for a type without one).
bool PyGuardedNew(const PyTypeObject* type);

// Whether count elements of elementBytes bytes each fit one engine array (a block below
// MAX_ALLOC): a list a script hands over is measured before the array for its items is
// made. False with ValueError "<function>: 200000000 positions are more than an engine
// array holds (2 GiB)" otherwise.
bool PyArgArrayCount(Py_ssize_t count, size_t elementBytes, const char* function, const char* what);
