// The CLIPBOARD selection on a private Xvfb: our text read back, served to another client
// as UTF-8 with "\n" line ends, and another client's text read through the selection.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>

#include "Platform/User/UserClipboard.h"
#include "Platform/User/tests/XvfbServer.h"

using namespace Platform;

namespace {

// Lines end with "\r\n" in the program and with "\n" on the selection.
const char16_t TEXT16[] = u"h\u00e9llo\r\n\U0001F600\r\n";
const char TEXT8[] = "h\xc3\xa9llo\n\xf0\x9f\x98\x80\n";

struct ClipboardX11 : ::testing::Test {
    void SetUp() override {
        if (!server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        display = XOpenDisplay(server.name.c_str());
        ASSERT_NE(display, nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
    }
    void TearDown() override {
        if (display)
            XCloseDisplay(display);
        UserShutdown();
        server.Stop();
    }
    XvfbServer server;
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, utf8 = 0;
};

TEST_F(ClipboardX11, OurTextIsServedToOtherClientsAsUtf8) {
    ASSERT_TRUE(UserClipboardX11Active());
    ASSERT_TRUE(UserClipboardX11SetText(TEXT16, sizeof TEXT16 / 2 - 1));
    std::u16string back;
    ASSERT_TRUE(UserClipboardX11GetText(&back));
    EXPECT_EQ(back, TEXT16);

    Atom property = XInternAtom(display, "TEST_PROPERTY", False);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XEvent event;
    do
        XNextEvent(display, &event);
    while (event.type != SelectionNotify);
    ASSERT_EQ(event.xselection.property, property);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window, property, 0, 1024, True, AnyPropertyType, &type, &format, &count,
                                 &after, &data),
              Success);
    EXPECT_EQ(type, utf8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), TEXT8);
    XFree(data);
}

TEST_F(ClipboardX11, AnotherOwnersTextIsReadThroughTheSelection) {
    ASSERT_TRUE(UserClipboardX11SetText(u"ours", 4));
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSync(display, False);  // the server has the new owner; our serving thread may not know yet
    std::atomic<bool> stop = false;
    std::thread owner([&] {  // answers requests with a text holding a malformed byte
        while (!stop) {
            pollfd fd = {ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 10);
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != SelectionRequest)
                    continue;
                const XSelectionRequestEvent& r = event.xselectionrequest;
                static const char theirs[] = "x\xffy\nz\r\n";
                XChangeProperty(display, r.requestor, r.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(theirs), int(sizeof theirs - 1));
                XSelectionEvent reply = {};
                reply.type = SelectionNotify;
                reply.requestor = r.requestor;
                reply.selection = r.selection;
                reply.target = r.target;
                reply.property = r.property;
                reply.time = r.time;
                XSendEvent(display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(display);
            }
        }
    });
    // At once: the read asks the server who owns the selection rather than waiting for our
    // serving thread to see the SelectionClear (a paste right after another program's copy
    // pasted our older text on a loaded machine).
    std::u16string text;
    bool got = UserClipboardX11GetText(&text);
    stop = true;
    owner.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(text, u"x\uFFFDy\r\nz\r\n");  // a bare "\n" gains its "\r", one with it stays
}

}  // namespace
