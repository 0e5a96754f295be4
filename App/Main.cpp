// The executable's entry: the platform starts, the modules are built in their fixed
// order, the application runs, and the exit path (exit actions, leak report) runs when
// main returns.

#include "App/AppMain.h"
#include "App/AppStartup.h"
#include "Core/Standalone/Startup.h"

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    AppStartup();
    return AppMain();
}
