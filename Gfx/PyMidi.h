// The `midi` script module: subscribe(callable) opens the MIDI input (Platform/Midi/Midi.h)
// and calls the callable with (command, channel, data 1, data 2) for each short message,
// from the input's reader thread while holding the interpreter lock; command keeps the
// high nibble (0x90 for note-on). A callable that raises has its traceback printed and
// later messages are still delivered. A second subscribe replaces the callable. Without
// a sequencer or a readable port subscribe raises RuntimeError and holds nothing.
#pragma once

#include <Python.h>

// The module's init function (script module table). It also has the interpreter run
// PyMidiClose when it exits.
PyObject* PyMidiInit();

// Stops the input and releases the callable; call with the interpreter lock held (it is
// let go while the reader thread ends). Nothing happens when nothing is subscribed.
void PyMidiClose();
