// Connections from UserX11OpenDisplay whose server goes away: an open that fails then,
// and the hook Xlib runs after each request as the libraries the program uses call it.
#include "Platform/User/tests/XvfbLostChild.h"

// Last: its macros (min, max, Data...) would break the headers above.
#include <X11/Xlibint.h>
#undef min
#undef max

using namespace Platform;

// Some libraries run the after-request hook with the display still locked, on a failure:
// RandR's XRRGetScreenInfo does when its reply does not come, which a server going away
// while the program reads its display modes makes happen. The hook took the display's lock
// again there and waited for good, holding the dead connection and the device's creation.
// On a live and on a lost connection alike such a call now returns.
TEST(UserX11Lost, TheAfterRequestHookReturnsWithTheDisplayLocked) {
    if (std::string path; !XvfbServer::FindProgram("Xvfb", &path))
        GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EXIT(
        {
            XvfbServer server;
            Display* display = LostChildOpen(&server);
            if (!display->synchandler)
                _exit(6);
            auto lockedHook = [dpy = display] {  // SyncHandle names its display dpy
                LockDisplay(dpy);
                SyncHandle();
                UnlockDisplay(dpy);
            };
            lockedHook();
            LostChildLose(&server, display);
            lockedHook();
            XSync(display, False);  // the display takes calls as before
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A display that does not open while a connection the program holds is broken is a loss,
// counted before the open answers, although nothing read that connection since: the device
// opening its own connection as the server goes away, before the window system's reader
// found the loss, failed as a device that cannot be made (a script error) instead of one
// lost with its server.
TEST(UserX11Lost, ADisplayThatDoesNotOpenWhileAConnectionIsBrokenIsALoss) {
    if (std::string path; !XvfbServer::FindProgram("Xvfb", &path))
        GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EXIT(
        {
            XvfbServer server;
            const std::string name = (LostChildOpen(&server), server.name);
            LostChildKill(&server);
            if (UserX11DisplayLost())
                _exit(6);
            if (UserX11OpenDisplay(name.c_str()))
                _exit(7);
            _exit(UserX11DisplayLost() ? 0 : 8);
        },
        testing::ExitedWithCode(0), "");
}
