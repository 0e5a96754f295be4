// The C++ runtime's error hooks, turned into assertions. The abort signal is taken by
// the fault filter (it reports and ends the process with exit code 3).

#include <cstdlib>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Error.h"

extern "C" void __cxa_pure_virtual() {
    AssertFailed("A pure virtual function is called.", __FILE__, __LINE__);
    _Exit(1);
}

void ErrorHookInstall() {
    // The pure-virtual hook is the definition above, which the link puts in place of
    // the runtime's own; nothing has to be installed at run time.
}
