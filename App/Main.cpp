// The executable's entry: the quit signals are caught first, so that none in the
// start-up ends the process unheard; then the platform starts, the modules are built in their
// fixed order, the application runs, and the exit path (exit actions, leak report) runs
// when main returns.

#include "App/AppMain.h"
#include "App/AppStartup.h"
#include "Core/Standalone/Startup.h"

int main(int argc, char** argv) {
    AppCatchQuitSignals();
    ProcessStart(argc, argv);
    AppStartup();
    return AppMain();
}
