// The C++ runtime's error hooks, turned into assertions. The abort signal is taken by
// the fault filter (it reports and ends the process with exit code 3).

#include <cstdlib>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Error.h"

void ErrorPureCallHook() { AssertFailed("A pure virtual function is called.", __FILE__, __LINE__); }

// The runtime's name for the hook: the link puts this definition in place of its own.
extern "C" void __cxa_pure_virtual() {
    ErrorPureCallHook();
    _Exit(1);
}

void ErrorHookInstall() {
    // The pure-virtual hook is linked in (above) and the abort signal is the fault
    // filter's; nothing has to be installed at run time. The C library has no hook for
    // invalid parameters: its checked functions abort, which the filter reports.
}
