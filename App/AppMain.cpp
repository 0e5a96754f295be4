#include <Python.h>

#include "App/AppMain.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Event/EvtApi.h"
#include "Platform/User/MessageBox.h"
#include "Services/Cmd/Cmd.h"
#include "Tools/Services/PythonBindings/PyEvent.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

// Written once before the first event context exists, only read afterwards.
wchar s_scriptPath[MAX_PATH_CHARS];
// Set when the application itself ends the run for want of a script.
int s_exitCode;

// The boot-script marker, "from core im", kept with every byte raised by one and
// lowered at run time: the executable must not hold the marker itself, or the search
// would find this copy after the real boot script.
constexpr char kShiftedMarker[] = "gspn!dpsf!jn";
constexpr unsigned kMarkerBytes = sizeof(kShiftedMarker) - 1;
volatile char s_markerShift = 1;

// Records nothing: with both behaviours 0 every assertion, fatal error and unhandled
// fault ends the process with exit code 1 right after the report.
int AppErrorReportHandler(const IErrorReportInfo&) { return 0; }

// Ends the run without a script: the event system quits and the exit code tells why.
void QuitWithoutScript() {
    s_exitCode = 1;
    EventQuit();
}

// Opens the script named on the command line, by its file name from its own folder
// (the current directory since AppParseCommandLine); fills name with that file name.
FILE* OpenNamedScript(char* name, unsigned nameBytes) {
    StrUtf16ToSystem(name, PathGetFileName(s_scriptPath), nameBytes);
    char systemPath[MAX_PATH_CHARS * 3];
    if (!PlatformPathToSystem(PathGetFileName(s_scriptPath), systemPath, sizeof(systemPath)))
        return nullptr;
    FILE* file = fopen(systemPath, "r");
    // A folder opens for reading here but reads as nothing: it is no script.
    struct stat status;
    if (file && (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))) {
        fclose(file);
        return nullptr;
    }
    return file;
}

// Opens the executable and places it at its boot script; null when it has none.
FILE* OpenBootScript() {
    wchar module[MAX_PATH_CHARS];
    EnvGetModulePath(MAX_PATH_CHARS, module);
    char systemPath[MAX_PATH_CHARS * 3];
    FILE* file = PlatformPathToSystem(module, systemPath, sizeof(systemPath)) ? fopen(systemPath, "rb") : nullptr;
    if (!file)
        return nullptr;
    char marker[kMarkerBytes];
    for (unsigned i = 0; i < kMarkerBytes; ++i)
        marker[i] = static_cast<char>(kShiftedMarker[i] - s_markerShift);

    long found = -1;
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    if (size >= static_cast<long>(kMarkerBytes)) {
        char* image = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(size)));
        rewind(file);
        if (fread(image, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
            for (long at = size - kMarkerBytes; at >= 0 && found < 0; --at)
                if (!memcmp(image + at, marker, kMarkerBytes))
                    found = at;
        }
        MemFree(image);
    }
    if (found < 0 || fseek(file, found, SEEK_SET) != 0) {
        fclose(file);
        return nullptr;
    }
    return file;
}

// Runs the open script in the interpreter's main module under name, with __file__ set
// for the run as the interpreter's own script runner does. True when it raised.
bool RunScript(FILE* file, const char* name) {
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    bool setFile = !PyDict_GetItemString(globals, "__file__");
    if (setFile) {
        PyObject* fileName = PyUnicode_DecodeFSDefault(name);
        if (fileName) {
            PyDict_SetItemString(globals, "__file__", fileName);
            PyDict_SetItemString(globals, "__cached__", Py_None);
            Py_DECREF(fileName);
        }
    }
    PyObject* result = PyRun_FileExFlags(file, name, Py_file_input, globals, globals, 0, nullptr);
    bool raised = !result;
    if (raised)
        PyErrorReport();
    Py_XDECREF(result);
    if (PyErr_Occurred())
        PyErr_Clear();
    if (setFile) {
        if (PyDict_DelItemString(globals, "__file__") < 0 || PyDict_DelItemString(globals, "__cached__") < 0)
            PyErr_Clear();
    }
    return raised;
}

}  // namespace

int AppParseCommandLine(const wchar* text) {
    CCmdParserSimple parser(1, 0, nullptr);
    if (!parser.Parse(text))
        return 0;
    StrCopy(s_scriptPath, parser.GetString(1u), MAX_PATH_CHARS);
    // The script and what it opens by relative names are found from its own folder.
    wchar dir[MAX_PATH_CHARS];
    PathGetDir(dir, s_scriptPath, MAX_PATH_CHARS);
    if (dir[0])
        EnvSetCurrentDir(dir);
    return 1;
}

const wchar* AppGetScriptPath() { return s_scriptPath; }

void AppStartCallback(const EventMsg*, const void*) {
    // Below the default priority, so that DESTROY handlers the scripts register (at
    // priority 0) still run while the interpreter is alive.
    EventRegisterHandler(DESTROY, AppDestroyHandler, -1);
    PyStart();

    char name[MAX_PATH_CHARS * 3] = "";
    FILE* file;
    if (s_scriptPath[0]) {
        file = OpenNamedScript(name, sizeof(name));
        if (!file) {
            LogWrite(LOG_TYPE_ERROR, u"Error: cannot open script '%s'", s_scriptPath);
            QuitWithoutScript();
            return;
        }
    } else {
        file = OpenBootScript();
        if (!file) {
            Platform::MessageBox(nullptr, u"Specify a script to execute", u"Error", Platform::MB_OK);
            QuitWithoutScript();
            return;
        }
    }
    if (RunScript(file, name))
        EventQuit();
    fclose(file);
}

void AppDestroyHandler(const EventMsg*, const void*) {
    PyEventHandlersClear();
    PyShutdown();
}

int AppMain() {
    ErrorSetHandler(AppErrorReportHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    AppParseCommandLine(nullptr);
    EventStart(AppStartCallback, 0, nullptr, nullptr);
    EventRun();
    return s_exitCode ? s_exitCode : PyExitCode();
}
