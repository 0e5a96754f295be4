// Running small scripts in the interpreter for the module tests. The interpreter is
// started once per process (each test runs in its own process) with the script module
// table, as the program starts it, and is never finalised.
#pragma once

#include <Python.h>

#include <ostream>
#include <string>

#include "Core/Platform/Common/Log.h"
#include "Tools/Services/PythonBindings/PyModules.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

inline void PyTestStart() {
    static bool s_started = [] {
        PyStart();
        return true;
    }();
    (void)s_started;
}

// The text of "Type: message" for the pending exception, which is cleared.
inline std::string PyTestTakeError() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    if (PyObject* str = value ? PyObject_Str(value) : nullptr) {
        const char* message = PyUnicode_AsUTF8(str);
        if (message && *message)
            text += std::string(": ") + message;
        Py_DECREF(str);
    }
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
}

// Runs code in the namespace globals: repr(r), or "Type: message" for the exception the
// code raised.
inline std::string PyTestRunIn(PyObject* globals, const std::string& code) {
    PyObject* done = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    if (!done)
        return PyTestTakeError();
    Py_DECREF(done);
    PyObject* r = PyDict_GetItemString(globals, "r");
    PyObject* repr = r ? PyObject_Repr(r) : nullptr;
    std::string text = repr ? PyUnicode_AsUTF8(repr) : "<no r>";
    Py_XDECREF(repr);
    if (PyErr_Occurred())
        text = PyTestTakeError();
    return text;
}

// Script text that defines err(call): the exception the call raises as (type name,
// message), or 'accepted' when it raises none. A literal, to join a test's own script text.
#define PY_TEST_ERR                                                        \
    "def err(call):\n"                                                     \
    "    try: call()\n"                                                    \
    "    except Exception as e: return (type(e).__name__, str(e))\n"       \
    "    return 'accepted'\n"

// Runs code in a fresh namespace that has imported every module of the script module
// table and math, and everything of core as names, and answers as PyTestRunIn.
inline std::string PyTestRun(const std::string& code) {
    PyTestStart();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    std::string prelude = "import math";
    for (const struct _inittab* entry = g_pyModules; entry->name; ++entry)
        prelude += std::string(", ") + entry->name;
    prelude += "\nfrom core import *\n";
    std::string text = PyTestRunIn(globals, prelude + code);
    Py_DECREF(globals);
    return text;
}

// Collects the text of every line logged while it lives (one at a time).
class PyTestLogCapture {
public:
    PyTestLogCapture() {
        Text().clear();
        LogAddCallback(Capture);
    }
    ~PyTestLogCapture() { LogRemoveCallback(Capture); }
    PyTestLogCapture(const PyTestLogCapture&) = delete;
    PyTestLogCapture& operator=(const PyTestLogCapture&) = delete;

    // Everything logged so far, taken out.
    std::u16string Take() { return std::move(Text()); }

private:
    static std::u16string& Text() {
        static std::u16string s_text;
        return s_text;
    }
    static void Capture(int, const wchar* text) { Text() += text; }
};

struct PyScriptCase {
    const char* code;
    const char* expected;
};

// Cases are told apart by their index; a failure prints the code.
inline void PrintTo(const PyScriptCase&, std::ostream* os) { *os << "case"; }
