#include <Python.h>

#include "Tools/Services/PythonBindings/PyRuntime.h"

#include "Core/Basics/Types.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Platform/User/MessageBox.h"
#include "Tools/Services/PythonBindings/PyModules.h"
#include "Tools/Services/PythonBindings/PyPanel.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

int s_exitCode;

void SetExitCode(int code) {
    if (!s_exitCode)
        s_exitCode = code;
}

void CheckStatus(PyStatus status, const char* step) {
    if (PyStatus_Exception(status))
        LOG_FATAL("Python %s failed: %s", step, status.err_msg ? status.err_msg : "exit requested");
}

// Brings the message box to the front when the scripts drive a full-screen window.
// There is no graphics device yet, so there is no render window to minimise.
void PyMinimiseRenderWindow() {}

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
        Py_DECREF(module);
    }
}

void PyErrorReport() {
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        SetExitCode(TakeSystemExitCode());
        return;
    }
    PyMinimiseRenderWindow();
    if (PyErr_Occurred())
        PyErr_Print();
    PyErr_Clear();
    SetExitCode(1);
    Platform::MessageBox(nullptr, u"Script errors encountered", u"", Platform::MB_OK);
}

int PyExitCode() { return s_exitCode; }

void PyShutdown() {
    // Every live panel and form lets go of its script callables, so that cycles
    // through them are broken while the interpreter still runs.
    PyPanelClearAll();
    Py_Finalize();
    PyTrackShutdown();
}
