// The `post` script module: the scripts' hand on the post-processing surfaces and
// passes (Engine/PostProc). Each function passes its arguments through to the pass of
// the same role, surfaces first.
//
// A value the post-processing layer refuses (a surface id of 13 or more, a source that
// does not exist or may not be the back buffer, a bad scale or shadow size) raises
// ValueError with the layer's own refusal text ("PostProcAdd: id < POST_SURFACES") and
// draws nothing; `begin` answers False instead. Scripting thread only.
#pragma once

#include <Python.h>

// The module's init function (script module table).
PyObject* PyPostInit();
