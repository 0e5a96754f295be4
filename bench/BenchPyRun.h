// Script benchmarks: code run in a namespace of the benchmark's own, aborting on any
// error (a benchmark has no way to report one).
#pragma once

#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

inline void BenchPyExec(PyObject* globals, const char* code) {
    PyObject* done = PyRun_String(code, Py_file_input, globals, globals);
    if (!done) {
        PyErr_Print();
        abort();
    }
    Py_DECREF(done);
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
