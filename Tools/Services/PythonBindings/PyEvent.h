// The `event` script module: scripts register callables for engine events (ticks, keys,
// characters, mouse input, DESTROY); one engine handler per event type, registered in a
// context the first time a callable is registered there (or at its creation), calls them
// in registration order with the event's payload as script values. A callable that raises is reported (PyErrorReport) and the program
// asked to quit; the callables after it still get the event. The module also ends the
// program, answers key and button queries and can start the event system for a script
// run outside it.
#pragma once

#include <Python.h>

// The module's init function (script module table).
PyObject* PyEventInit();

// Releases every registered callable; the engine handlers stay registered and then find
// nothing to call. The application calls it at DESTROY, before the interpreter ends.
void PyEventHandlersClear();
