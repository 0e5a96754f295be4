// The `curve` script module: animation curves (Gfx/Curve) as the type curve.Curve, read
// from and saved to xml.XmlNode elements, evaluated at a time and edited in a tool window
// against the music (PyCurveEditor.h). Scripting thread only.
#pragma once

#include <Python.h>

// The module's init function (script module table): the module "curve" with no
// functions and the type Curve.
PyObject* PyCurveInit();
