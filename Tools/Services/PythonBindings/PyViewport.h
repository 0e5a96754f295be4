// The `viewport` and `ui` script modules. `ui` carries the numbers that brushes and
// event handlers compare against: mouse buttons (BUTTON_*) and the engine's key ids of
// the named keys (KEY_*). KEY_ALT, KEY_CONTROL and KEY_SHIFT are also the bit numbers of
// the modifier bits in input events.
#pragma once

#include <Python.h>

// The `ui` module's init function (script module table).
PyObject* PyUiInit();
