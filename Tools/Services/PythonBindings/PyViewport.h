// The `viewport` and `ui` script modules. `viewport` opens the tool viewport
// (Tools/Services/Viewport) over a panel and a graphics device, one viewport.Viewport at
// a time. `ui` carries the numbers that brushes and event handlers compare against:
// mouse buttons (BUTTON_*) and the engine's key ids of the named keys (KEY_*). KEY_ALT, KEY_CONTROL and KEY_SHIFT are also the bit numbers of
// the modifier bits in input events.
#pragma once

#include <Python.h>

// The modules' init functions (script module table).
PyObject* PyViewportInit();
PyObject* PyUiInit();
