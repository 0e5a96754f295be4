#include "Core/Standalone/Startup.h"

#include <cstdlib>

#include "Core/Common/Prop.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/Folders.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

// The exit stack is a fixed array so that it needs nothing that could be gone at exit.
constexpr unsigned MAX_EXIT_ACTIONS = 256;
ExitAction s_exitActions[MAX_EXIT_ACTIONS];
unsigned s_exitCount;
bool s_started;
bool s_exited;

int s_argc;
char** s_argv;

}  // namespace

void ProcessExitPush(ExitAction action) {
    if (ASSERT(s_exitCount < MAX_EXIT_ACTIONS))
        s_exitActions[s_exitCount++] = action;
}

void ProcessStart(int argc, char** argv) {
    if (!ASSERT(!s_started))
        return;
    s_started = true;
    s_argc = argc;
    s_argv = argv;
    ErrorInstallFilter();
    ErrorHookInstall();
    DebugOutputLockCreate();
    MemInit();
    // The thread slot of the property contexts comes with the platform core, before any
    // step that may ask for the current context, so its exit action runs after every
    // module step's; nothing fills the default context's slots, so that order is unseen.
    PropStart();
    PlatformInitFolders();
    ProcessExitPush(ErrorUnpatchSetFilter);
    // Static objects are destroyed in reverse order with the atexit functions: the log
    // and the shutdown-callback list are built before ProcessExit is registered so that
    // they outlive every exit action.
    LogStartup();
    atexit(ProcessExit);
}

int EnableDep(int enable) { return enable ? 1 : 0; }

void ProcessExit() {
    if (s_exited)
        return;
    s_exited = true;
    while (s_exitCount)
        s_exitActions[--s_exitCount]();
    // Run from atexit, so before the runtime closes its streams (no later hook exists
    // here); the leak report writes with plain system calls and needs none of them.
    MemShutdown();
}

int PlatformGetArgCount() { return s_argc; }
const char* const* PlatformGetArgs() { return s_argv; }

const wchar* PlatformGetShortName() { return u"Corvane"; }
const wchar* PlatformGetShortNameUpper() { return u"CORVANE"; }
const wchar* PlatformGetTitle() { return u"Corvane Dev"; }
