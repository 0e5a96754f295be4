// Script benchmarks: code run in a namespace of the benchmark's own, aborting on any
// error (a benchmark has no way to report one).
#pragma once

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

// A new namespace holding the builtins.
inline PyObject* BenchPyNamespace() {
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    return globals;
}

// Runs code in the namespace; false after printing what it raised.
inline bool BenchPyRun(PyObject* globals, const char* code) {
    PyObject* done = PyRun_String(code, Py_file_input, globals, globals);
    if (!done) {
        PyErr_Print();
        return false;
    }
    Py_DECREF(done);
    return true;
}

inline void BenchPyExec(PyObject* globals, const char* code) {
    if (!BenchPyRun(globals, code))
        abort();
}

// Runs setup, then run(n) of the namespace once per iteration.
inline void BenchPyRunLoop(benchmark::State& state, PyObject* globals, const char* setup, long n) {
    BenchPyExec(globals, setup);
    PyObject* run = PyDict_GetItemString(globals, "run");
    for (auto _ : state) {
        PyObject* result = PyObject_CallFunction(run, "l", n);
        if (!result) {
            PyErr_Print();
            abort();
        }
        Py_DECREF(result);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
