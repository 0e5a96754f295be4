#include "Gfx/PyMidi.h"

#include "Platform/Midi/Midi.h"
#include "Tools/Services/PythonBindings/PyKit.h"

using namespace Platform;

namespace {

PyObject* s_callable;  // owned; null until subscribe
bool s_open;           // the input is open and started

// Prints the traceback of the pending error and clears it. Unlike PyErr_Print, a
// SystemExit does not end the process from the reader thread.
void PrintError() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value)
        PyException_SetTraceback(value, traceback);
    PyErr_Display(type, value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

// The reader thread's procedure.
void MidiInputCallback(uint32_t message, uintptr_t, uint32_t param1, uint32_t) {
    if (message != MIDI_MIM_DATA)
        return;
    const unsigned status = param1 & 0xFF, data1 = (param1 >> 8) & 0xFF, data2 = (param1 >> 16) & 0xFF;
    PyGILState_STATE gil = PyGILState_Ensure();
    if (s_callable) {
        PyObject* result = PyObject_CallFunction(s_callable, "IIII", status & 0xF0, status & 0x0F, data1, data2);
        if (result)
            Py_DECREF(result);
        else
            PrintError();
    }
    PyGILState_Release(gil);
}

PyObject* Subscribe(PyObject*, PyObject* args) {
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "O:subscribe", &callable))
        return nullptr;
    if (!PyCallable_Check(callable)) {
        PyErr_BadArgument();
        return nullptr;
    }
    // Stored first, so that a message arriving as soon as the input opens finds it.
    Py_INCREF(callable);
    Py_XSETREF(s_callable, callable);
    if (s_open)
        Py_RETURN_NONE;
    MidiResult result = MidiInOpen(MidiInputCallback, 0);
    if (result == MIDI_OK) {
        result = MidiInStart();
        if (result != MIDI_OK)
            MidiInClose();
    }
    if (result == MIDI_OK) {
        s_open = true;
        Py_RETURN_NONE;
    }
    Py_CLEAR(s_callable);
    switch (result) {
    case MIDI_ERROR_NO_SEQUENCER:
        return PyRaise(PyExc_RuntimeError, "subscribe", "no MIDI sequencer (/dev/snd/seq cannot be opened)");
    case MIDI_ERROR_NO_PORT:
        return PyRaise(PyExc_RuntimeError, "subscribe", "no readable MIDI input port");
    default:
        return PyRaise(PyExc_RuntimeError, "subscribe", "the MIDI input cannot be started (%u)", unsigned(result));
    }
}

PyObject* Close(PyObject*, PyObject*) {
    PyMidiClose();
    Py_RETURN_NONE;
}

PyMethodDef s_midiMethods[] = {
    {"subscribe", Subscribe, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Run at the interpreter's exit: the reader thread must be gone before the interpreter is.
PyMethodDef s_closeMethod = {"_close", Close, METH_NOARGS, nullptr};

PyModuleDef s_midiModule = {PyModuleDef_HEAD_INIT, "midi", nullptr, -1, s_midiMethods};

}  // namespace

PyObject* PyMidiInit() {
    PyObject* module = PyModule_Create2(&s_midiModule, 1013);
    if (!module || !PyModuleAddExit(s_closeMethod))
        return PyModuleDrop(module);
    return module;
}

void PyMidiClose() {
    if (s_open) {
        Py_BEGIN_ALLOW_THREADS
        MidiInClose();
        Py_END_ALLOW_THREADS
        s_open = false;
    }
    Py_CLEAR(s_callable);
}
