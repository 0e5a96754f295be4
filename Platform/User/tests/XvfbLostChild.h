// The child process of a death test whose X server goes away, as the loss is a hang-up for
// the whole process (the child ignores it). LostChildOpen starts a server of the child's
// own and opens a connection to it through UserX11OpenDisplay, the window system's own
// closed; LostChildKill kills the server, and LostChildLose finds the loss on that
// connection too. Each ends
// the child with a code of its own when it cannot (2 to 4). A child that waits for good is
// ended by an alarm (code 5), a bound for that alone, and its server with it, which would
// otherwise keep the death test's pipe open.
#pragma once

#include "Platform/User/UserX11Lost.h"
#include "Platform/User/tests/XvfbServer.h"

#include <X11/Xlib.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

inline pid_t g_lostChildServer = -1;

inline void LostChildEndWaiting(int) {
    if (g_lostChildServer > 0)
        kill(g_lostChildServer, SIGKILL);
    _exit(5);
}

inline Display* LostChildOpen(XvfbServer* server) {
    signal(SIGHUP, SIG_IGN);
    if (!server->Start())
        _exit(2);
    g_lostChildServer = server->pid;
    signal(SIGALRM, LostChildEndWaiting);
    alarm(60);
    Platform::UserShutdown();
    Display* display = Platform::UserX11OpenDisplay(server->name.c_str());
    if (!display)
        _exit(3);
    return display;
}

// The server goes away; nothing of the child has read of it yet.
inline void LostChildKill(XvfbServer* server) {
    kill(server->pid, SIGKILL);
    waitpid(server->pid, nullptr, 0);
    g_lostChildServer = server->pid = -1;
}

inline void LostChildLose(XvfbServer* server, Display* display) {
    LostChildKill(server);
    XSync(display, False);  // finds the loss
    if (!Platform::UserX11DisplayLost())
        _exit(4);
}
