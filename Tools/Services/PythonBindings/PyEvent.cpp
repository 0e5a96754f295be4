#include "Tools/Services/PythonBindings/PyEvent.h"

#include <cstring>

#include "Core/Collections/Array.h"
#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtOs.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

// One supported event type: its engine id, the engine handler that serves it, and the
// callables in registration order (one reference each; a callable may appear several
// times). Whether the handler is registered is asked of the running context: a handler
// lives in the context it was registered in and goes with it.
struct PyEventEntry {
    u32 id;
    EventHandler trampoline;
    TFArray<PyObject*> callables;
};

void Trampoline(const EventMsg* msg, const void* payload);
void CreateTrampoline(const EventMsg* msg, const void* payload);

PyEventEntry s_entries[] = {
    {ADVANCE, Trampoline, {}},    {KEYDOWN, Trampoline, {}},   {CHAR, Trampoline, {}},
    {DESTROY, Trampoline, {}},    {EVENT_CREATE, CreateTrampoline, {}},
    {MOUSEDELTA, Trampoline, {}}, {MOUSEDOWN, Trampoline, {}}, {MOUSELEAVE, Trampoline, {}},
    {MOUSEMOVE, Trampoline, {}},  {MOUSEUP, Trampoline, {}},   {MOUSEWHEEL, Trampoline, {}},
};
constexpr unsigned CREATE_ENTRY = 4;
bool s_destroyRegistered;

PyEventEntry* EntryOf(int id) {
    for (PyEventEntry& entry : s_entries) {
        if (static_cast<int>(entry.id) == id)
            return &entry;
    }
    return nullptr;
}

// Event contexts are current only on the thread running one.
bool InContext() { return PropContextGet() != nullptr; }

// The payload as its record; zeros past the bytes the event carries.
template <class T>
T Payload(const EventMsg* msg, const void* payload) {
    T record = {};
    if (payload)
        memcpy(&record, payload, msg->bytes < sizeof(record) ? msg->bytes : sizeof(record));
    return record;
}

PyObject* CallWithPayload(PyObject* callable, const EventMsg* msg, const void* payload) {
    switch (msg->id) {
    case ADVANCE:
        return PyObject_CallFunction(callable, "f", double(Payload<u32>(msg, payload)) / 1000.0);
    case KEYDOWN: {
        auto key = Payload<EventKeyPayload>(msg, payload);
        return PyObject_CallFunction(callable, "ii", int(key.key), int(key.modifiers));
    }
    case CHAR:
        // The whole 16-bit character: cutting it to its low byte would hand a script another
        // character than the one typed (U+20AC would arrive as U+00AC); below U+0100 the two agree.
        return PyObject_CallFunction(callable, "C", int(Payload<EventKeyPayload>(msg, payload).key & 0xFFFF));
    case MOUSEDELTA:
    case MOUSEDOWN:
    case MOUSELEAVE:
    case MOUSEMOVE:
    case MOUSEUP:
    case MOUSEWHEEL: {
        auto mouse = Payload<EventMousePayload>(msg, payload);
        return PyObject_CallFunction(callable, "iiNii", int(mouse.button), int(mouse.click),
                                     PyFloat2Create(mouse.x, mouse.y), int(mouse.buttons), int(mouse.modifiers));
    }
    default:
        return PyObject_CallNoArgs(callable);
    }
}

// Calls every callable of the entry. The walk is over a snapshot holding its own
// references, so callables may register and unregister callables meanwhile. Every entry,
// the mouse ones too, reports an error at once: an exception left pending would enter the
// next call into the interpreter, which must not be made with one set.
void CallEntry(PyEventEntry& entry, const EventMsg* msg, const void* payload) {
    if (!entry.callables.Count() || !Py_IsInitialized())
        return;
    PyGILState_STATE gil = PyGILState_Ensure();
    TFArray<PyObject*> snapshot;
    snapshot.Copy(entry.callables.Ptr(), entry.callables.Count());
    for (unsigned i = 0; i < snapshot.Count(); ++i)
        Py_INCREF(snapshot[i]);
    for (unsigned i = 0; i < snapshot.Count(); ++i) {
        PyObject* result = CallWithPayload(snapshot[i], msg, payload);
        Py_XDECREF(result);
        if (!result || PyErr_Occurred()) {
            PyErrorReport();
            EventQuit();
        }
    }
    for (unsigned i = 0; i < snapshot.Count(); ++i)
        Py_DECREF(snapshot[i]);
    snapshot.Free();
    PyGILState_Release(gil);
}

void Trampoline(const EventMsg* msg, const void* payload) {
    if (PyEventEntry* entry = EntryOf(static_cast<int>(msg->id)))
        CallEntry(*entry, msg, payload);
}

// Once per context: a later context (a restart of the event system, another
// createContext) gets its own.
void RegisterTrampoline(PyEventEntry& entry) {
    if (!EventHasHandler(static_cast<int>(entry.id), entry.trampoline))
        EventRegisterHandler(static_cast<int>(entry.id), entry.trampoline, 0);
}

void DestroyClear(const EventMsg*, const void*) { PyEventHandlersClear(); }

// The first event of a context started by createContext. Callables registered while no
// context ran get their engine handlers here.
void CreateTrampoline(const EventMsg* msg, const void* payload) {
    if (!s_destroyRegistered) {
        EventRegisterHandler(DESTROY, DestroyClear, 0);
        s_destroyRegistered = true;
    }
    for (unsigned i = 0; i < sizeof(s_entries) / sizeof(s_entries[0]); ++i) {
        if (i != CREATE_ENTRY && s_entries[i].callables.Count())
            RegisterTrampoline(s_entries[i]);
    }
    CallEntry(s_entries[CREATE_ENTRY], msg, payload);
}

// A start asked for inside a running context runs on a pool worker, where no context is
// current, as the event system requires.
void StartQueued(void*) { EventStart(CreateTrampoline, 0, nullptr, nullptr); }

// The entry of a type and a callable, or the bad-argument TypeError.
PyEventEntry* ParseEntry(PyObject* args, const char* format, PyObject** callable) {
    int type;
    if (!PyArg_ParseTuple(args, format, &type, callable))
        return nullptr;
    PyEventEntry* entry = type >= 0 && type < EVENTS ? EntryOf(type) : nullptr;
    if (!entry || !PyCallable_Check(*callable)) {
        PyErr_BadArgument();
        return nullptr;
    }
    return entry;
}

PyObject* CreateContext(PyObject*, PyObject* args) {
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "O:createContext", &callable))
        return nullptr;
    if (!PyCallable_Check(callable)) {
        PyErr_BadArgument();
        return nullptr;
    }
    Py_INCREF(callable);
    s_entries[CREATE_ENTRY].callables.Add(callable);
    if (InContext())
        ThreadPoolPost(StartQueued, nullptr);
    else
        EventStart(CreateTrampoline, 0, nullptr, nullptr);
    Py_RETURN_NONE;
}

// The state as of the dispatched events; numbers past the input tables are never held.
PyObject* IsButtonDown(PyObject*, PyObject* args) {
    unsigned button;
    if (!PyArg_ParseTuple(args, "I:isButtonDown", &button))
        return nullptr;
    return PyBool_FromLong(EventIsButtonDown(button));
}

PyObject* IsKeyDown(PyObject*, PyObject* args) {
    unsigned key;
    if (!PyArg_ParseTuple(args, "I:isKeyDown", &key))
        return nullptr;
    return PyBool_FromLong(EventIsKeyDown(key));
}

PyObject* Register(PyObject*, PyObject* args) {
    PyObject* callable;
    PyEventEntry* entry = ParseEntry(args, "iO:register", &callable);
    if (!entry)
        return nullptr;
    Py_INCREF(callable);
    entry->callables.Add(callable);
    if (InContext())
        RegisterTrampoline(*entry);
    Py_RETURN_NONE;
}

PyObject* Shutdown(PyObject*, PyObject*) {
    EventQuit();
    Py_RETURN_NONE;
}

PyObject* Unregister(PyObject*, PyObject* args) {
    PyObject* callable;
    PyEventEntry* entry = ParseEntry(args, "iO:unregister", &callable);
    if (!entry)
        return nullptr;
    TFArray<PyObject*>& callables = entry->callables;
    for (unsigned i = 0; i < callables.Count(); ++i) {
        if (callables[i] != callable)
            continue;
        PyObject* removed = callables[i];
        callables.Move(i, i + 1, callables.Count() - i - 1);
        callables.Trim(callables.Count() - 1);
        Py_DECREF(removed);
        break;
    }
    Py_RETURN_NONE;
}

// Waiting for the event system from inside one of its contexts would wait for itself.
PyObject* WaitForShutdown(PyObject*, PyObject*) {
    if (InContext()) {
        PyErr_SetString(PyExc_RuntimeError, "waitForShutdown cannot run inside an event context");
        return nullptr;
    }
    Py_BEGIN_ALLOW_THREADS
    EventRun();
    PlatformShutdown();
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyMethodDef s_eventMethods[] = {
    {"createContext", CreateContext, METH_VARARGS, nullptr},
    {"isButtonDown", IsButtonDown, METH_VARARGS, nullptr},
    {"isKeyDown", IsKeyDown, METH_VARARGS, nullptr},
    {"register", Register, METH_VARARGS, nullptr},
    {"shutdown", Shutdown, METH_NOARGS, nullptr},
    {"unregister", Unregister, METH_VARARGS, nullptr},
    {"waitForShutdown", WaitForShutdown, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_eventModule = {PyModuleDef_HEAD_INIT, "event", nullptr, -1, s_eventMethods};

}  // namespace

PyObject* PyEventInit() {
    for (PyEventEntry& entry : s_entries)
        entry.callables.SetGrowStep(64);
    PyObject* module = PyModule_Create(&s_eventModule);
    if (!module)
        return nullptr;
    static const PyIntConstant CONSTANTS[] = {
        {"ADVANCE", ADVANCE},       {"CHAR", CHAR},
        {"DESTROY", DESTROY},       {"KEYDOWN", KEYDOWN},
        {"MOUSEDELTA", MOUSEDELTA}, {"MOUSEDOWN", MOUSEDOWN},
        {"MOUSELEAVE", MOUSELEAVE}, {"MOUSEMOVE", MOUSEMOVE},
        {"MOUSEUP", MOUSEUP},       {"MOUSEWHEEL", MOUSEWHEEL},
        {"BUTTON_LEFT", 0},         {"BUTTON_MIDDLE", 1},
        {"BUTTON_RIGHT", 2},        {"BUTTON_EXT_1", 3},
        {"BUTTON_EXT_2", 4},        {"KEY_ALT", 0},
        {"KEY_CONTROL", 1},         {"KEY_SHIFT", 2},
    };
    if (!PyModuleAddConstants(module, CONSTANTS))
        return PyModuleDrop(module);
    return module;
}

void PyEventHandlersClear() {
    bool python = Py_IsInitialized();
    PyGILState_STATE gil = python ? PyGILState_Ensure() : PyGILState_UNLOCKED;
    for (PyEventEntry& entry : s_entries) {
        // Taken out first: releasing a callable may run script code that registers.
        unsigned count = entry.callables.Count();
        PyObject** callables = entry.callables.Detach();
        for (unsigned i = 0; python && i < count; ++i)
            Py_DECREF(callables[i]);
        MemFree(callables);
    }
    if (python)
        PyGILState_Release(gil);
}
