#include <Python.h>

#include "Tools/Services/PythonBindings/PyRuntime.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Core/Basics/Types.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Gr/GrDevice.h"
#include "Platform/User/MessageBox.h"
#include "Platform/User/User.h"
#include "Tools/Services/PythonBindings/PyGuard.h"
#include "Tools/Services/PythonBindings/PyModules.h"
#include "Tools/Services/PythonBindings/PyPanel.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

int s_exitCode;

// The scripting thread, while an interpreter runs there (guarded by the lock, so that an
// interrupt never reaches an interpreter that is being finalised). An interrupt that
// comes while the interpreter starts, or before, waits in s_pendingSignal for it; one
// that comes after its end is dropped.
std::mutex s_interruptLock;
bool s_running;
bool s_ended;
int s_pendingSignal;
pthread_t s_scriptThread;

std::atomic<int> s_interruptSignal{0};

// Sent to the scripting thread, whose handler passes the interrupt on there: the
// interpreter notices a signal only when the thread that runs its scripts records it.
// It also cuts a sleep short: the interpreter's sleeps and waits end on an interruption
// and then run the script-level signal handlers. Other calls go on (SA_RESTART).
int WakeSignal() { return SIGRTMIN + 6; }
void OnWakeSignal(int) {
    if (int signal = s_interruptSignal.exchange(0))
        PyErr_SetInterruptEx(signal);
}

// Passes signal on to the scripting thread; under s_interruptLock, with the interpreter
// running.
void Interrupt(int signal) {
    s_interruptSignal.store(signal);
    pthread_kill(s_scriptThread, WakeSignal());
}

// The script-level handler of SIGTERM and SIGHUP: the script ends as by sys.exit, so
// its finally blocks run and the event system then quits.
PyObject* EndOnSignal(PyObject*, PyObject* args) {
    int signal;
    PyObject* frame;
    if (!PyArg_ParseTuple(args, "iO", &signal, &frame))
        return nullptr;
    PyObject* code = PyLong_FromLong(128 + signal);
    if (code) {
        PyErr_SetObject(PyExc_SystemExit, code);
        Py_DECREF(code);
    }
    return nullptr;
}
PyMethodDef s_endOnSignal = {"end_on_signal", EndOnSignal, METH_VARARGS, nullptr};

// Installs the script-level handlers through the signal module, which also installs
// system-level ones: those are put back as they were, so the application keeps its own.
void SetScriptSignalHandlers() {
    constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[arrsize(SIGNALS)];
    for (unsigned i = 0; i < arrsize(SIGNALS); ++i)
        sigaction(SIGNALS[i], nullptr, &saved[i]);
    PyObject* module = PyImport_ImportModule("signal");
    PyObject* interrupt = module ? PyObject_GetAttrString(module, "default_int_handler") : nullptr;
    PyObject* end = PyCFunction_New(&s_endOnSignal, nullptr);
    bool ok = interrupt && end;
    for (unsigned i = 0; ok && i < arrsize(SIGNALS); ++i) {
        PyObject* done = PyObject_CallMethod(module, "signal", "iO", SIGNALS[i], SIGNALS[i] == SIGINT ? interrupt : end);
        ok = done != nullptr;
        Py_XDECREF(done);
    }
    Py_XDECREF(end);
    Py_XDECREF(interrupt);
    Py_XDECREF(module);
    for (unsigned i = 0; i < arrsize(SIGNALS); ++i)
        sigaction(SIGNALS[i], &saved[i], nullptr);
    if (!ok) {
        PyErr_Print();
        LOG_FATAL("Script signal handlers could not be installed");
    }
    struct sigaction wake = {};
    wake.sa_handler = OnWakeSignal;
    wake.sa_flags = SA_RESTART;
    sigemptyset(&wake.sa_mask);
    sigaction(WakeSignal(), &wake, nullptr);
}

// ---- Engine calls from other threads ----
// The engine's modules keep state of the scripting thread (the graphics device, windows,
// the event system, the open package): a call from a thread the script started raises
// RuntimeError instead. Threads started through the threading module profile their calls
// with GuardCall, which sees each call of a built-in before it is made; core, which only
// computes values, is left out. The scripting thread is not profiled and pays nothing.
// Making an object of an engine type is no call of a built-in: each guarded type's
// constructor is GuardedNew, which refuses on a thread the script started.

// The engine modules, and the types they export, whose calls are guarded. Filled once
// by PyStart; read under the interpreter lock.
std::unordered_set<PyObject*> s_guarded;

// The constructors GuardedNew stands in front of, by type.
std::unordered_map<PyTypeObject*, newfunc> s_guardedNew;
// Whether this thread was started by the script through threading (StartGuard ran here).
thread_local bool t_scriptThread;

void RaiseNotScriptingThread(const char* function, const char* owner) {
    PyErr_Format(PyExc_RuntimeError,
                 "%s: %s is called from the scripting thread only, not from a thread the script started", function,
                 owner);
}

PyObject* GuardedNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (t_scriptThread) {
        const char* dot = strrchr(type->tp_name, '.');
        RaiseNotScriptingThread(dot ? dot + 1 : type->tp_name, type->tp_name);
        return nullptr;
    }
    return s_guardedNew.at(type)(type, args, kwargs);
}

int GuardCall(PyObject*, PyFrameObject*, int what, PyObject* arg) {
    if (what != PyTrace_C_CALL || !PyCFunction_Check(arg))
        return 0;
    PyObject* self = PyCFunction_GET_SELF(arg);
    PyObject* owner = !self || PyModule_Check(self) ? self : reinterpret_cast<PyObject*>(Py_TYPE(self));
    if (!owner || !s_guarded.count(owner))
        return 0;
    const char* module = PyModule_Check(owner) ? PyModule_GetName(owner) : Py_TYPE(self)->tp_name;
    RaiseNotScriptingThread(reinterpret_cast<PyCFunctionObject*>(arg)->m_ml->ml_name, module ? module : "the engine");
    return -1;
}

// threading's profile hook, called for the first event of each new thread: it puts
// GuardCall in its place for that thread.
PyObject* StartGuard(PyObject*, PyObject*) {
    t_scriptThread = true;
    PyEval_SetProfile(GuardCall, nullptr);
    Py_RETURN_NONE;
}
PyMethodDef s_startGuard = {"guard_engine_calls", StartGuard, METH_VARARGS, nullptr};

void GuardEngineCallsFromThreads() {
    for (const struct _inittab* entry = g_pyModules; entry->name; ++entry) {
        if (strcmp(entry->name, "core") == 0)
            continue;
        PyObject* module = PyImport_ImportModule(entry->name);
        if (!module)
            continue;
        s_guarded.insert(module);  // the module table keeps it alive
        PyObject* key;
        PyObject* value;
        Py_ssize_t at = 0;
        while (PyDict_Next(PyModule_GetDict(module), &at, &key, &value)) {
            if (!PyType_Check(value))
                continue;
            s_guarded.insert(value);
            auto* type = reinterpret_cast<PyTypeObject*>(value);
            // A static type stays swapped across interpreter starts; the exception guard
            // goes around the stand-in, as around every other engine constructor.
            if (type->tp_new && !s_guardedNew.count(type)) {
                s_guardedNew[type] = type->tp_new;
                type->tp_new = GuardedNew;
                if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE))
                    PyGuardType(type);
            }
        }
        Py_DECREF(module);
    }
    PyObject* threading = PyImport_ImportModule("threading");
    PyObject* hook = PyCFunction_New(&s_startGuard, nullptr);
    PyObject* done = threading && hook ? PyObject_CallMethod(threading, "setprofile", "O", hook) : nullptr;
    Py_XDECREF(done);
    Py_XDECREF(hook);
    Py_XDECREF(threading);
    if (!done) {
        PyErr_Print();
        LOG_FATAL("Script threads could not be guarded");
    }
}

void SetExitCode(int code) {
    if (!s_exitCode)
        s_exitCode = code;
}

void CheckStatus(PyStatus status, const char* step) {
    if (PyStatus_Exception(status))
        LOG_FATAL("Python %s failed: %s", step, status.err_msg ? status.err_msg : "exit requested");
}

// Takes the script's render window out of the way of the error report: the active device
// draws what it was given, then its top-level window (full screen or not) is iconified. A
// device window inside a panel stays with its panel.
void PyMinimiseRenderWindow() {
    if (!GrDeviceHasActive())
        return;
    GrDeviceFlush(nullptr);
    Platform::HWND window = GrDeviceGetWindow(nullptr);
    if (window && !Platform::GetParent(window))
        Platform::ShowWindow(window, Platform::SW_MINIMIZE);
}

// The exit code of the pending SystemExit, which is cleared; a code that is neither
// None nor a number is printed to the script's standard error, as the interpreter does.
int TakeSystemExitCode() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    int exitCode = 1;
    PyObject* code = value ? PyObject_GetAttrString(value, "code") : nullptr;
    if (!code || code == Py_None) {
        exitCode = 0;
    } else if (PyLong_Check(code)) {
        exitCode = static_cast<int>(PyLong_AsLong(code));
    } else {
        PyObject* stream = PySys_GetObject("stderr");
        if (stream && stream != Py_None && PyFile_WriteObject(code, stream, Py_PRINT_RAW) == 0)
            PyFile_WriteString("\n", stream);
    }
    PyErr_Clear();
    Py_XDECREF(code);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return exitCode;
}

}  // namespace

void PyStart() {
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    CheckStatus(Py_PreInitialize(&preconfig), "pre-initialisation");

    if (PyImport_ExtendInittab(g_pyModules) < 0)
        LOG_FATAL("Python module table could not be registered");

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    config.buffered_stdio = 0;
    // The interpreter's home is the build it was compiled against, and the program is
    // this executable: nothing is looked up on the PATH.
    wchar modulePath[MAX_PATH_CHARS];
    EnvGetModulePath(MAX_PATH_CHARS, modulePath);
    char program[MAX_PATH_CHARS * 3];
    PlatformPathToSystem(modulePath, program, sizeof(program));
    PyStatus status = PyConfig_SetBytesString(&config, &config.home, CORVANE_PYTHON_HOME);
    if (!PyStatus_Exception(status))
        status = PyConfig_SetBytesString(&config, &config.program_name, program);
    if (!PyStatus_Exception(status))
        status = PyConfig_SetBytesString(&config, &config.executable, program);
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    CheckStatus(status, "start");

    for (const struct _inittab* entry = g_pyModules; entry->name; ++entry) {
        PyObject* module = PyImport_ImportModule(entry->name);
        if (!module) {
            PyErr_Print();
            LOG_FATAL("Script module '%s' could not be created", entry->name);
        }
        PyGuardModule(module);
        Py_DECREF(module);
    }
    GuardEngineCallsFromThreads();
    SetScriptSignalHandlers();
    std::lock_guard<std::mutex> lock(s_interruptLock);
    s_scriptThread = pthread_self();
    s_running = true;
    s_ended = false;
    if (int signal = s_pendingSignal) {
        s_pendingSignal = 0;
        Interrupt(signal);
    }
}

void PyInterrupt(int signal) {
    std::lock_guard<std::mutex> lock(s_interruptLock);
    if (s_running)
        Interrupt(signal);
    else if (!s_ended)
        s_pendingSignal = signal;
}

void PyInterruptDiscard() {
    if (!Py_IsInitialized())
        return;
    PyGILState_STATE gil = PyGILState_Ensure();
    if (PyErr_CheckSignals() < 0)
        PyErr_Clear();
    PyGILState_Release(gil);
}

void PyErrorReport() {
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        SetExitCode(TakeSystemExitCode());
        return;
    }
    bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt);
    if (!interrupted)
        PyMinimiseRenderWindow();
    if (PyErr_Occurred())
        PyErr_Print();
    PyErr_Clear();
    SetExitCode(1);
    if (!interrupted)
        Platform::MessageBox(nullptr, u"Script errors encountered", u"", Platform::MB_OK);
}

int PyExitCode() { return s_exitCode; }

void PyShutdown() {
    // Every live panel and form lets go of its script callables, so that cycles
    // through them are broken while the interpreter still runs.
    PyPanelClearAll();
    {
        std::lock_guard<std::mutex> lock(s_interruptLock);
        s_running = false;
        s_ended = true;
        s_pendingSignal = 0;
    }
    Py_Finalize();
    PyTrackShutdown();
}
