// The graphics core on the recording back end, for the tests of script modules that
// make graphics objects, and the namespace their scripts run in.
#pragma once

#include <Python.h>

#include <string>

#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrQueue.h"
#include "Platform/Kernel/DebugOutput.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

// Starts the interpreter (once) and the graphics core over a fresh recorder; debug
// output is dropped.
inline void PyGrRecorderStart() {
    PyTestStart();
    Platform::DebugOutputSetSink([](const char*) {});
    GrPerfStartup();
    DdiRecorderReset();
    DdiRecorderSetQueueQuery(IGrDeviceGetFlushingQueue);
    GrDdiSetBuiltInEntry(DdiRecorderEntry);
    GrDeviceStartup();
}

inline void PyGrRecorderStop() {
    GrDdiSetBuiltInEntry(nullptr);
    GrPerfShutdown();
}

// A new namespace holding the builtins.
inline PyObject* PyTestNamespace() {
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    return globals;
}

// Runs code in globals; "" or "Type: message" of what it raised.
inline std::string PyTestRunIn(PyObject* globals, const std::string& code) {
    PyObject* done = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    if (!done)
        return PyTestTakeError();
    Py_DECREF(done);
    return "";
}
