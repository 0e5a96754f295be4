#include <Python.h>

#include "App/AppMain.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Event/EvtApi.h"
#include "Platform/User/MessageBox.h"
#include "Platform/User/UserSession.h"
#include "Services/Cmd/Cmd.h"
#include "Tools/Services/PythonBindings/PyEvent.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

// Written once before the first event context exists, only read afterwards.
wchar s_scriptPath[MAX_PATH_CHARS];
// The path as the system gave it, when it came from the process's arguments: file
// names are passed on as these bytes, which need not be UTF-8.
char s_scriptBytes[PATH_MAX];
// The named path did not fit s_scriptPath (it holds the start of it).
unsigned s_scriptTooLong;
// The script's folder could not be made the current directory: its file name would name
// a file of the folder the program was started in.
bool s_scriptFolderMissing;
// Set when the application itself ends the run for want of a script.
int s_exitCode;

// The boot-script marker, "from core im", kept with every byte raised by one and
// lowered at run time: the executable must not hold the marker itself, or the search
// would find this copy after the real boot script.
constexpr char APP_SHIFTED_MARKER[] = "gspn!dpsf!jn";
constexpr unsigned APP_MARKER_BYTES = sizeof(APP_SHIFTED_MARKER) - 1;
volatile char s_markerShift = 1;

// The signals that ask the program to end. The first interrupts the script where it is
// busy (KeyboardInterrupt for SIGINT, as the interpreter's own handler raises;
// SystemExit for SIGTERM and SIGHUP, so that a loop or a sleep ends) and becomes the
// event system's quit, so that DESTROY handlers, the exit actions (open packages close,
// recordings flush) and the log all run; a second ends the process at once, as the
// signal itself would.
// Once the DESTROY callables have run, the interpreter's end (waiting for the threads the
// scripts left running) has nothing left to interrupt: the first signal then ends the
// process at once too, as it ends a plain interpreter waiting for its threads.
constexpr int QUIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> s_quitSignal{0};
std::atomic<bool> s_scriptsEnding{false};
int s_quitPipe[2] = {-1, -1};

void OnQuitSignal(int signal) {
    int none = 0;
    if (!s_quitSignal.compare_exchange_strong(none, signal) || s_scriptsEnding.load()) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
        raise(signal);
        return;
    }
    // Only async-signal-safe calls here: the quit itself takes locks, so a thread of
    // its own makes it.
    char byte = static_cast<char>(signal);
    if (write(s_quitPipe[1], &byte, 1) < 0) {
        // The pipe cannot be full with one byte; nothing else can be done here.
    }
}

void* QuitSignalWatcher(void*) {
    char byte;
    while (read(s_quitPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    int signal = s_quitSignal.load();
    LogWrite(LOG_TYPE_ERROR, "Quitting on signal %d (%s)", signal, strsignal(signal));
    PyInterrupt(signal);
    // Long work and waits on any thread look at this between their items; set once the
    // script's exception for the signal is pending, which the work then raises.
    QuitSignalSet(signal);
    EventQuit();
    // A script waiting in a modal loop runs no code to interrupt: the loop ends instead.
    Platform::PostQuitMessageToAllThreads(128 + signal);
    return nullptr;
}

// First among the DESTROY handlers: an interrupt that found no script code running is
// dropped before the scripts' DESTROY callables run.
void DropUnseenInterrupt(const EventMsg*, const void*) { PyInterruptDiscard(); }

// The watcher makes the quit once the log and the event system it uses exist: a signal
// that came before waits in the pipe until then.
void StartQuitSignalWatcher() {
    pthread_t watcher;
    if (s_quitPipe[0] < 0 || pthread_create(&watcher, nullptr, QuitSignalWatcher, nullptr))
        return;
    pthread_detach(watcher);
}

// Every fatal end says why: the record goes to "Corvane.log" beside the program, and
// one line to standard error through the message box. With both behaviours 0 every
// assertion, fatal error and unhandled fault then ends the process with exit code 1.
// Faults are reported from a thread of their own, so a stack overflow reports too.
int AppErrorReportHandler(const IErrorReportInfo& report) {
    PlatformDefaultErrorReportHandler(report);
    char line[512];
    StrPrintf(line, sizeof(line), "%s (error %u at %s(%u))", report.GetText(), report.GetCode(), report.GetFile(),
              report.GetLine());
    wchar text[512];
    StrSystemToUtf16(text, line, arrsize(text));
    Platform::MessageBox(nullptr, text, u"Fatal error", Platform::MB_OK | Platform::MB_ICONERROR);
    return 0;
}

// Ends the run without a script: the event system quits and the exit code tells why. A
// run without a script is a failed run on Linux, where the shell, a build step or a test
// that starts the program learns how it went from its exit code alone.
void QuitWithoutScript() {
    s_exitCode = 1;
    EventQuit();
}

// Opens the script named on the command line, by its file name from its own folder
// (the current directory since AppParseCommandLine); fills name with that file name.
FILE* OpenNamedScript(char* name, unsigned nameBytes) {
    if (s_scriptFolderMissing)
        return nullptr;
    if (s_scriptBytes[0]) {
        const char* slash = strrchr(s_scriptBytes, '/');
        StrCopy(name, slash ? slash + 1 : s_scriptBytes, nameBytes);
    } else if (!PlatformPathToSystem(PathGetFileName(s_scriptPath), name, nameBytes)) {
        return nullptr;
    }
    FILE* file = fopen(name, "r");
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
    char marker[APP_MARKER_BYTES];
    for (unsigned i = 0; i < APP_MARKER_BYTES; ++i)
        marker[i] = static_cast<char>(APP_SHIFTED_MARKER[i] - s_markerShift);

    long found = -1;
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    if (size >= static_cast<long>(APP_MARKER_BYTES)) {
        char* image = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(size)));
        rewind(file);
        if (fread(image, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
            for (long at = size - APP_MARKER_BYTES; at >= 0 && found < 0; --at)
                if (!memcmp(image + at, marker, APP_MARKER_BYTES))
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

void AppCatchQuitSignals() {
    if (pipe2(s_quitPipe, O_CLOEXEC))
        return;
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : QUIT_SIGNALS)
        sigaction(signal, &action, nullptr);
    // As the interpreter does for a program of its own: a write past the file-size limit,
    // or to a pipe or socket whose reader went away (an X server lost in the middle of a
    // request), fails with its error instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

int AppParseCommandLine(const wchar* text) {
    CCmdParserSimple parser(1, 0, nullptr);
    if (!parser.Parse(text))
        return 0;
    const wchar* path = parser.GetString(1u);
    StrCopy(s_scriptPath, path, MAX_PATH_CHARS);
    s_scriptTooLong = StrLen(path) >= MAX_PATH_CHARS ? StrLen(path) : 0;
    s_scriptFolderMissing = false;
    if (s_scriptTooLong)
        return 1;
    // One positional argument and nothing else: it is the last of the process's own.
    // Bytes that are not UTF-8 do not survive the engine's wide form, so they are kept
    // as given; a UTF-8 path takes the engine's road (and its case-blind lookup).
    s_scriptBytes[0] = 0;
    if (!text && PlatformGetArgCount() >= 2) {
        const char* given = PlatformGetArgs()[PlatformGetArgCount() - 1];
        char back[sizeof(s_scriptBytes)];
        StrUtf16ToSystem(back, s_scriptPath, sizeof(back));
        if (strcmp(back, given) != 0)
            StrCopy(s_scriptBytes, given, sizeof(s_scriptBytes));
    }
    // The script and what it opens by relative names are found from its own folder.
    if (s_scriptBytes[0]) {
        if (const char* slash = strrchr(s_scriptBytes, '/')) {
            std::string dir(s_scriptBytes, slash == s_scriptBytes ? 1 : size_t(slash - s_scriptBytes));
            s_scriptFolderMissing = chdir(dir.c_str()) != 0;
        }
        return 1;
    }
    wchar dir[MAX_PATH_CHARS];
    PathGetDir(dir, s_scriptPath, MAX_PATH_CHARS);
    if (dir[0])
        s_scriptFolderMissing = !EnvSetCurrentDir(dir);
    return 1;
}

const wchar* AppGetScriptPath() { return s_scriptPath; }

void AppStartCallback(const EventMsg*, const void*) {
    // Below the default priority, so that DESTROY handlers the scripts register (at
    // priority 0) still run while the interpreter is alive.
    EventRegisterHandler(DESTROY, AppDestroyHandler, -1);
    EventRegisterHandler(DESTROY, DropUnseenInterrupt, 1);
    PyStart();

    char name[MAX_PATH_CHARS * 3] = "";
    FILE* file;
    if (s_scriptTooLong) {
        LogWrite(LOG_TYPE_ERROR, u"Error: the script path is too long (%u characters, at most %u): '%s...'",
                 s_scriptTooLong, MAX_PATH_CHARS - 1, s_scriptPath);
        QuitWithoutScript();
        return;
    }
    if (s_scriptPath[0]) {
        file = OpenNamedScript(name, sizeof(name));
        if (!file) {
            // Said, not a silent quit: a mistyped name would otherwise look like a script
            // that ran and did nothing.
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
    s_scriptsEnding.store(true);
    PyShutdown();
}

int AppMain() {
    ErrorSetHandler(AppErrorReportHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    StartQuitSignalWatcher();
    AppParseCommandLine(nullptr);
    EventStart(AppStartCallback, 0, nullptr, nullptr);
    EventRun();
    // A run ended by a signal says so in its code, as a shell does: 128 plus the signal.
    if (int signal = s_quitSignal.load())
        return 128 + signal;
    return s_exitCode ? s_exitCode : PyExitCode();
}
