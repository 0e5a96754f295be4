#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tools/Services/PythonBindings/PyGuard.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// Calls whose engine work throws, as a container asked to grow past what it can hold does.
PyObject* Grow(PyObject*, PyObject*) {
    std::vector<char> samples;
    samples.reserve(size_t(1) << 50);
    Py_RETURN_NONE;
}
PyObject* Resize(PyObject*, PyObject*) {
    std::vector<int> samples;
    samples.resize(samples.max_size() + 1);
    Py_RETURN_NONE;
}
PyObject* Fail(PyObject*, PyObject*) { throw std::runtime_error("the part is missing"); }
PyObject* Odd(PyObject*, PyObject*) { throw 7; }
PyObject* Keywords(PyObject*, PyObject*, PyObject*) { throw std::bad_alloc(); }
PyObject* Works(PyObject*, PyObject*) { return PyLong_FromLong(1); }
// Thrown while the interpreter lock is let go, as from inside the event loop.
PyObject* Released(PyObject*, PyObject*) {
    Py_BEGIN_ALLOW_THREADS
    std::vector<char> samples;
    samples.reserve(size_t(1) << 50);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyMethodDef s_functions[] = {
    {"grow", Grow, METH_NOARGS, nullptr},
    {"resize", Resize, METH_VARARGS, nullptr},
    {"fail", Fail, METH_O, nullptr},
    {"odd", Odd, METH_NOARGS, nullptr},
    {"keywords", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Keywords)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"works", Works, METH_NOARGS, nullptr},
    {"released", Released, METH_NOARGS, nullptr},
    {},
};

struct Sample {
    PyObject_HEAD
};
void SampleDealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }
PyObject* SampleNew(PyTypeObject*, PyObject*, PyObject*) { throw std::bad_alloc(); }
PyMethodDef s_sampleMethods[] = {{"fail", Fail, METH_NOARGS, nullptr}, {}};
PyScriptType s_sampleType = {"guarded.Sample", sizeof(Sample), SampleDealloc, SampleNew, s_sampleMethods,
                             nullptr, nullptr, {}};

// A C++ exception that escapes a call is the script's exception naming the call, whether
// the call is a module's function or a type's method or constructor, and the script goes
// on; guarding again changes nothing.
TEST(PyGuard, AnExceptionEscapingACallBecomesTheScriptsError) {
    PyTestStart();
    static PyModuleDef s_def = {PyModuleDef_HEAD_INIT, "guarded", nullptr, -1, s_functions};
    PyObject* module = PyModule_Create(&s_def);
    ASSERT_TRUE(module);
    ASSERT_TRUE(PyModuleAddType(module, "Sample", s_sampleType));
    PyGuardModule(module);
    PyGuardModule(module);
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "guarded", module);
    EXPECT_EQ(PyTestRunIn(globals, PY_TEST_ERR
                          "r = [err(lambda: guarded.grow()), err(lambda: guarded.resize()),\n"
                          "     err(lambda: guarded.fail(1)), err(lambda: guarded.odd()),\n"
                          "     err(lambda: guarded.keywords(a=1)), err(lambda: guarded.Sample()),\n"
                          "     err(lambda: guarded.released()), guarded.works()]\n"),
              "[('MemoryError', 'grow: out of memory'), ('MemoryError', 'resize: out of memory'), "
              "('RuntimeError', 'fail: the part is missing'), "
              "('RuntimeError', 'odd: failed with an exception the engine does not know'), "
              "('MemoryError', 'keywords: out of memory'), ('MemoryError', 'Sample: out of memory'), "
              "('MemoryError', 'released: out of memory'), 1]");
    // A script that does not catch it ends with it, as with any other error.
    EXPECT_EQ(PyTestRunIn(globals, "guarded.grow()\n"), "MemoryError: grow: out of memory");
    Py_DECREF(globals);
    Py_DECREF(module);
}

// Every function and method of every module of the table, and every constructor of the
// types they hold, is guarded: a table that grew past the guards' pool, or a module
// that bypassed the start-up, shows here.
TEST(PyGuard, EveryEngineCallIsGuarded) {
    PyTestStart();
    std::string unguarded;
    unsigned checked = 0;
    for (const struct _inittab* entry = g_pyModules; entry->name; ++entry) {
        PyObject* module = PyImport_ImportModule(entry->name);
        ASSERT_TRUE(module) << entry->name;
        PyModuleDef* def = PyModule_GetDef(module);
        for (PyMethodDef* method = def ? def->m_methods : nullptr; method && method->ml_name; ++method, ++checked)
            if (!PyGuarded(*method))
                unguarded += std::string(" ") + entry->name + "." + method->ml_name;
        PyObject* key;
        PyObject* value;
        Py_ssize_t at = 0;
        while (PyDict_Next(PyModule_GetDict(module), &at, &key, &value)) {
            if (!PyType_Check(value) || PyType_HasFeature(reinterpret_cast<PyTypeObject*>(value), Py_TPFLAGS_HEAPTYPE))
                continue;
            auto* type = reinterpret_cast<PyTypeObject*>(value);
            if (!PyGuardedNew(type))
                unguarded += std::string(" ") + type->tp_name + "()";
            for (PyMethodDef* method = type->tp_methods; method && method->ml_name; ++method, ++checked)
                if (!PyGuarded(*method))
                    unguarded += std::string(" ") + type->tp_name + "." + method->ml_name;
        }
        Py_DECREF(module);
    }
    EXPECT_EQ(unguarded, "");
    EXPECT_GT(checked, 400u);
}

// A list's length is measured against one engine array before the array is made: the
// largest count whose elements stay below MAX_ALLOC bytes passes, one more is refused
// naming the call and what was counted.
TEST(PyGuard, ArrayCountsStayBelowTheAllocationLimit) {
    PyTestStart();
    const Py_ssize_t most = Py_ssize_t((MAX_ALLOC - 1) / 12);
    EXPECT_TRUE(PyArgArrayCount(0, 12, "set", "positions"));
    EXPECT_TRUE(PyArgArrayCount(most, 12, "set", "positions"));
    EXPECT_TRUE(PyArgArrayCount(Py_ssize_t(MAX_ALLOC - 1), 1, "set", "bytes"));
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_FALSE(PyArgArrayCount(most + 1, 12, "set", "positions"));
    EXPECT_EQ(PyTestTakeError(), "ValueError: set: " + std::to_string(most + 1) +
                                     " positions are more than an engine array holds (2 GiB)");
    EXPECT_FALSE(PyArgArrayCount(Py_ssize_t(MAX_ALLOC), 1, "setCurve", "points"));
    EXPECT_EQ(PyTestTakeError(), "ValueError: setCurve: 2147483647 points are more than an engine array holds (2 GiB)");
}

}  // namespace
