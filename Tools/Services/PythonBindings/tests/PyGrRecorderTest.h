// gr tests: the graphics core's start-up for drawing, and tests on the recording back
// end: the interpreter started, the recorder under the graphics core, and a namespace of
// the test's own for its scripts.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/tests/GrTransformReset.h"
#include "Platform/Kernel/DebugOutput.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

// The start-up steps of the graphics core that drawing models needs (the program's
// start-up runs them too), after the back end's own.
inline void PyGrTestStartDrawing() {
    GrDeviceStartup();
    GrFrustumStartup();
    GrGeosetStartup();
    GrDynasetStartup();
    GrModelStartup();
    GrTextureStartup();
    GrLightStartup();
    GrPerfStartup();
}

class CPyGrRecorder {
public:
    // Starts the interpreter and the recorder; debug output is dropped. The transform
    // stacks are back at their start (an earlier test's script may have left pushes and
    // matrices). A new namespace holds the builtins and the function of each method
    // definition given.
    void Start(std::initializer_list<PyMethodDef*> functions = {}) {
        PyTestStart();
        grtest::TransformStacksReset();
        Platform::DebugOutputSetSink([](const char*) {});
        GrPerfStartup();
        DdiRecorderReset();
        DdiRecorderSetQueueQuery(IGrDeviceGetFlushingQueue);
        GrDdiSetBuiltInEntry(DdiRecorderEntry);
        GrDeviceStartup();
        m_globals = PyDict_New();
        PyDict_SetItemString(m_globals, "__builtins__", PyEval_GetBuiltins());
        for (PyMethodDef* def : functions) {
            PyObject* function = PyCFunction_New(def, nullptr);
            PyDict_SetItemString(m_globals, def->ml_name, function);
            Py_DECREF(function);
        }
    }
    // Drops the namespace (every script object in it; no device may outlive it) and the
    // recorder.
    void Stop() {
        PyDict_Clear(m_globals);
        Py_CLEAR(m_globals);
        EXPECT_FALSE(GrDeviceHasActive());
        GrDdiSetBuiltInEntry(nullptr);
        GrPerfShutdown();
    }
    // Runs code in the namespace; "" or "Type: message" of what it raised.
    std::string Run(const std::string& code) {
        PyObject* done = PyRun_String(code.c_str(), Py_file_input, m_globals, m_globals);
        if (!done)
            return PyTestTakeError();
        Py_DECREF(done);
        return "";
    }
    // repr of r after running code, or what it raised.
    std::string Eval(const std::string& code) {
        std::string error = Run(code);
        if (!error.empty())
            return error;
        PyObject* r = PyDict_GetItemString(m_globals, "r");
        PyObject* repr = r ? PyObject_Repr(r) : nullptr;
        std::string text = repr ? PyUnicode_AsUTF8(repr) : "<no r>";
        Py_XDECREF(repr);
        return text;
    }

    PyObject* m_globals = nullptr;
};
