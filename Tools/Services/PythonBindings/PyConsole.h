// The `console` script module: console.Console puts the on-screen console
// (Tools/Services/Console) on a device; scripts print to it, draw it every frame and
// show or hide it.
//
// The first live console.Console is the input console: it takes the keyboard (CHAR,
// KEYDOWN and key-release handlers on the event context) and hands each entered line to
// the script function named when it was made, as name("line") run in __main__. The line
// crosses whole: quotes and backslashes are escaped and every other character outside
// printable ASCII becomes a \u or \U escape. Narrowing each character to its low byte,
// as a byte-string interpreter took the line, would garble every character beyond 255
// and leave bytes 0x80 to 0xFF that are not UTF-8 source. A function that raises is reported
// (PyErrorReport) and the console goes on. Scripting thread only.
#pragma once

#include <Python.h>

#include "Engine/Gr/GrDevice.h"

class IConsole;

// The module's init function (script module table); first in the table.
PyObject* PyConsoleInit();

struct PyConsoleObject {
    PyObject_HEAD
    IConsole* console;  // one reference, tracked with the interface tracker
    HGrDevice device;   // a duplicate: the device lives as long as the console
};
