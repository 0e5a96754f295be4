// The executable's entry: the platform starts, the application runs, and the exit
// path (exit actions, leak report) runs when main returns.

#include "App/AppMain.h"
#include "Core/Standalone/Startup.h"

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    return AppMain();
}
