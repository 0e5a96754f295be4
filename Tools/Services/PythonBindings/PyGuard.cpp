// The guard around every engine call (PyGuard.h). A C++ exception must not cross the
// interpreter's frames: that would skip their clean-up, and with no handler above them
// it ends the run. So each entry of a method table gets a trampoline of its own, which
// calls the entry's function inside a try block and turns what escapes into the
// script's exception. A trampoline is a plain function (the interpreter passes it no
// word of its own), so each one is an instance of a template over its slot number,
// reading the function and the call's name from its slot; a pool of them is made at
// compile time and slots are handed out as tables are guarded.
#include "Tools/Services/PythonBindings/PyGuard.h"

#include <cxxabi.h>

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

// Sets the script's exception for the C++ exception being handled. One thrown while the
// call had let go of the interpreter lock (Py_BEGIN_ALLOW_THREADS, around the event loop
// or a sleep) skipped the taking back: it is taken back here, as the interpreter expects
// it held when the call returns.
void RaiseCaught(const char* call) noexcept {
    if (!PyGILState_Check())
        PyGILState_Ensure();
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_Format(PyExc_MemoryError, "%s: out of memory", call);
    } catch (const std::length_error&) {
        PyErr_Format(PyExc_MemoryError, "%s: out of memory", call);
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_RuntimeError, "%s: %s", call, e.what());
    } catch (...) {
        PyErr_Format(PyExc_RuntimeError, "%s: failed with an exception the engine does not know", call);
    }
}

template <class R, class... A>
R CallGuarded(R (*function)(A...), const char* call, A... args) {
    try {
        return function(args...);
    } catch (abi::__forced_unwind&) {
        throw;  // a thread being cancelled unwinds to its end
    } catch (...) {
        RaiseCaught(call);
        return nullptr;
    }
}

// A pool of N trampolines of the function type Fn.
template <class Fn, size_t N>
class CGuardPool;

template <class R, class... A, size_t N>
class CGuardPool<R (*)(A...), N> {
public:
    using Fn = R (*)(A...);

    // The guarded stand-in for function, named call in messages: function itself when it
    // already is one, or when the pool is used up (logged once).
    static Fn Guard(Fn function, const char* call) {
        if (Holds(function))
            return function;
        for (size_t i = 0; i < s_used; ++i)
            if (s_slots[i].function == function && s_slots[i].call == call)
                return TRAMPOLINES[i];
        if (s_used == N) {
            static bool s_logged = false;
            if (!s_logged)
                LogWrite(LOG_TYPE_ERROR, "The script call guards are used up: %s and later calls run unguarded", call);
            s_logged = true;
            return function;
        }
        s_slots[s_used] = {function, call};
        return TRAMPOLINES[s_used++];
    }

    static bool Holds(Fn function) {
        for (size_t i = 0; i < s_used; ++i)
            if (TRAMPOLINES[i] == function)
                return true;
        return false;
    }

private:
    struct Slot {
        Fn function;
        const char* call;
    };

    template <size_t I>
    static R Trampoline(A... args) {
        return CallGuarded(s_slots[I].function, s_slots[I].call, args...);
    }

    template <size_t... I>
    static constexpr std::array<Fn, N> Trampolines(std::index_sequence<I...>) {
        return {&Trampoline<I>...};
    }

    static constexpr std::array<Fn, N> TRAMPOLINES = Trampolines(std::make_index_sequence<N>());
    static inline Slot s_slots[N];
    static inline size_t s_used;
};

// The engine has some 550 plain entries (METH_VARARGS, METH_NOARGS, METH_O), a few with
// keywords and some dozens of constructors; each pool leaves room to grow, and a test
// sees every entry of the module table guarded.
using CFunctionGuards = CGuardPool<PyCFunction, 2048>;
using KeywordsGuards = CGuardPool<PyCFunctionWithKeywords, 64>;
using NewGuards = CGuardPool<newfunc, 256>;

constexpr int CALL_KINDS = METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL | METH_METHOD;

// ml_meth holds every kind of function under PyCFunction's type; through void(*)() the
// casts between them are not taken for mistakes.
template <class To, class From>
To FunctionCast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

void GuardMethods(PyMethodDef* methods) {
    for (PyMethodDef* method = methods; method && method->ml_name; ++method) {
        switch (method->ml_flags & CALL_KINDS) {
        case METH_VARARGS:
        case METH_NOARGS:
        case METH_O:
            method->ml_meth = CFunctionGuards::Guard(method->ml_meth, method->ml_name);
            break;
        case METH_VARARGS | METH_KEYWORDS:
            method->ml_meth = FunctionCast<PyCFunction>(
                KeywordsGuards::Guard(FunctionCast<PyCFunctionWithKeywords>(method->ml_meth), method->ml_name));
            break;
        default:
            break;  // no engine call takes the fast-call forms
        }
    }
}

// The type's name without its module: "image.Image" is named "Image".
const char* ShortName(const PyTypeObject* type) {
    const char* dot = strrchr(type->tp_name, '.');
    return dot ? dot + 1 : type->tp_name;
}

bool HasOwnNew(const PyTypeObject* type) {
    return type->tp_new && type->tp_new != PyBaseObject_Type.tp_new;
}

}  // namespace

void PyGuardType(PyTypeObject* type) {
    GuardMethods(type->tp_methods);
    if (HasOwnNew(type))
        type->tp_new = NewGuards::Guard(type->tp_new, ShortName(type));
}

void PyGuardModule(PyObject* module) {
    if (PyModuleDef* def = PyModule_GetDef(module))
        GuardMethods(def->m_methods);
    PyObject* key;
    PyObject* value;
    Py_ssize_t at = 0;
    // Only the engine's own types: static ones. A heap type in a module (an exception
    // class) is the interpreter's making.
    while (PyDict_Next(PyModule_GetDict(module), &at, &key, &value))
        if (PyType_Check(value) && !PyType_HasFeature(reinterpret_cast<PyTypeObject*>(value), Py_TPFLAGS_HEAPTYPE))
            PyGuardType(reinterpret_cast<PyTypeObject*>(value));
}

bool PyGuarded(const PyMethodDef& method) {
    switch (method.ml_flags & CALL_KINDS) {
    case METH_VARARGS:
    case METH_NOARGS:
    case METH_O:
        return CFunctionGuards::Holds(method.ml_meth);
    case METH_VARARGS | METH_KEYWORDS:
        return KeywordsGuards::Holds(FunctionCast<PyCFunctionWithKeywords>(method.ml_meth));
    default:
        return false;
    }
}

bool PyGuardedNew(const PyTypeObject* type) { return !HasOwnNew(type) || NewGuards::Holds(type->tp_new); }

bool PyArgArrayCount(Py_ssize_t count, size_t elementBytes, const char* function, const char* what) {
    if (count >= 0 && size_t(count) <= (MAX_ALLOC - 1) / elementBytes)
        return true;
    PyRaise(PyExc_ValueError, function, "%zd %s are more than an engine array holds (2 GiB)", count, what);
    return false;
}
