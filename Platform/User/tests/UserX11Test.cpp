// The X11 back end against a real server, watched through a second connection as a window
// manager would: titles, full screen, the work area and a maximise request.
#include "Platform/Kernel/ThreadSignal.h"
#include "Platform/User/UserInternal.h"
#include "Platform/User/UserX11Lost.h"
#include "Platform/User/tests/XvfbLostChild.h"
#include "Platform/User/tests/XvfbServer.h"

#include <chrono>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

using namespace Platform;

namespace {

std::vector<MSG> s_seenMsgs;

// Property of an X window as bytes (format 8) or 32-bit items, read through display.
std::vector<long> PropertyItems(Display* display, Window x, const char* property, Atom type) {
    Atom actual;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    std::vector<long> items;
    XGetWindowProperty(display, x, XInternAtom(display, property, False), 0, 64, False, type, &actual, &format, &count,
                       &after, &data);
    for (unsigned long i = 0; data && i < count; ++i)
        items.push_back(format == 32 ? reinterpret_cast<long*>(data)[i] : long(data[i]));
    if (data)
        XFree(data);
    return items;
}

LRESULT RecordMsgProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    s_seenMsgs.push_back({window, message, wParam, lParam, 0, {}, 0});
    return DefWindowProc(window, message, wParam, lParam);
}

class UserX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        m_watch = XOpenDisplay(m_server.name.c_str());
        ASSERT_NE(m_watch, nullptr);
        ASSERT_TRUE(RegisterClass(u"X11Class", RecordMsgProc, 0));
        window = CreateWindow(u"X11Class", u"x11", 0, 10, 10, 200, 100);
        ASSERT_NE(window, nullptr);
        ShowWindow(window);
        s_seenMsgs.clear();
    }
    void TearDown() override {
        UserShutdown();
        if (m_watch)
            XCloseDisplay(m_watch);
        m_server.Stop();
    }

    // Property of the window as bytes (format 8) or 32-bit items, read by the watcher.
    std::vector<long> Items(const char* property, Atom type) {
        return PropertyItems(m_watch, Window(window->native), property, type);
    }

    XvfbServer m_server;
    Display* m_watch = nullptr;
    HWND window = nullptr;
};

}  // namespace

// Bounded wait for what another connection has sent to reach the server.
template <class F>
bool Eventually(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ThreadMessageWait(100000);  // 10 ms, ended early by arriving messages
    }
    return true;
}

TEST_F(UserX11Test, TitlesFullScreenWorkAreaAndMaximise) {
    // The title reaches the server as UTF-8.
    ASSERT_TRUE(SetWindowText(window, u"D\u00e9mo"));
    std::vector<long> utf8 = {'D', 0xC3, 0xA9, 'm', 'o'};
    EXPECT_TRUE(Eventually([&] { return Items("_NET_WM_NAME", AnyPropertyType) == utf8; }));

    // A popup asks the window manager for full screen; overlapped again takes it back.
    SetWindowLongPtr(window, GWL_STYLE, LPARAM(WS_POPUP));
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    const long fullScreen = long(XInternAtom(m_watch, "_NET_WM_STATE_FULLSCREEN", False));
    EXPECT_TRUE(Eventually([&] { return Items("_NET_WM_STATE", XA_ATOM) == std::vector<long>{fullScreen}; }));
    SetWindowLongPtr(window, GWL_STYLE, LPARAM(WS_OVERLAPPEDWINDOW));
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    EXPECT_TRUE(Eventually([&] { return Items("_NET_WM_STATE", XA_ATOM).empty(); }));

    // The work area: the screen, until a panel-aware window manager publishes one.
    RECT area = {};
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_EQ(area.right, 640);
    EXPECT_EQ(area.bottom, 480);
    long published[4] = {0, 24, 640, 456};
    XChangeProperty(m_watch, DefaultRootWindow(m_watch), XInternAtom(m_watch, "_NET_WORKAREA", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(published), 4);
    XSync(m_watch, False);
    SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
    EXPECT_EQ(area.top, 24);
    EXPECT_EQ(area.bottom, 480);

    // The window manager maximising the window (both directions) reads as SC_MAXIMIZE.
    long maximised[2] = {long(XInternAtom(m_watch, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                         long(XInternAtom(m_watch, "_NET_WM_STATE_MAXIMIZED_HORZ", False))};
    XChangeProperty(m_watch, Window(window->native), XInternAtom(m_watch, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(maximised), 2);
    XSync(m_watch, False);
    bool sawMaximise = Eventually([&] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        for (const MSG& m : s_seenMsgs)
            if (m.message == WM_SYSCOMMAND && m.wParam == SC_MAXIMIZE)
                return true;
        return false;
    });
    EXPECT_TRUE(sawMaximise);

    // A colour cursor is accepted by the server.
    std::vector<uint32_t> pixels(USER_CURSOR_SIZE * USER_CURSOR_SIZE, 0xFF00FF00u);
    HCURSOR cursor = CreateCursorArgb(pixels.data(), 1, 1);
    ASSERT_NE(cursor, nullptr);
    SetCursor(cursor);
    EXPECT_TRUE(DestroyCursor(cursor));
}

// For a fatal report the program's window that stays on top leaves full screen and the
// screen; a window that does not stay on top is left alone.
TEST_F(UserX11Test, TheTopmostWindowLeavesFullScreenAndTheScreenForAReport) {
    EXPECT_FALSE(UserHideTopmostWindow(u"X11Class"));
    EXPECT_TRUE(IsWindowVisible(window));
    SetWindowLongPtr(window, GWL_STYLE, LPARAM(WS_POPUP));
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    const long fullScreen = long(XInternAtom(m_watch, "_NET_WM_STATE_FULLSCREEN", False));
    ASSERT_TRUE(Eventually([&] { return Items("_NET_WM_STATE", XA_ATOM) == std::vector<long>{fullScreen}; }));
    auto viewable = [&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_watch, Window(window->native), &attributes) &&
               attributes.map_state == IsViewable;
    };
    ASSERT_TRUE(Eventually(viewable));

    EXPECT_FALSE(UserHideTopmostWindow(u"OtherClass"));
    EXPECT_TRUE(UserHideTopmostWindow(u"X11Class"));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(Eventually([&] { return !viewable() && Items("_NET_WM_STATE", XA_ATOM).empty(); }));
    // Hidden already: nothing is left to hide.
    EXPECT_FALSE(UserHideTopmostWindow(u"X11Class"));
}

// What a window manager reads of a window, from its creation on: the title in UTF-8 and in
// the form of WM_NAME (Latin-1 where it fits, compound text else), the program's class
// and process, and the size hints: the program's place of the window itself (static
// gravity), the smallest size its procedure allows, a fixed size without a maximise box.
LRESULT AtLeastProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZING) {
        auto* r = reinterpret_cast<RECT*>(lParam);
        r->right = std::max(r->right, r->left + 150);
        r->bottom = std::max(r->bottom, r->top + 70);
        return 1;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

TEST_F(UserX11Test, NamesClassProcessAndSizeHintsAreSetAtCreation) {
    ASSERT_TRUE(RegisterClass(u"AtLeast", AtLeastProc, 0));
    HWND framed = CreateWindowEx(0, u"AtLeast", u"R\u00e9 \u6f22\u5b57", WS_POPUP | WS_MAXIMIZEBOX, 40, 50, 300, 200,
                                 nullptr);
    HWND fixed = CreateWindowEx(0, u"AtLeast", u"Message", 0, 60, 70, 250, 120, nullptr);
    ASSERT_TRUE(framed && fixed);
    Display* d = m_watch;
    Window x = Window(framed->native);
    // The program's connection sends its requests when it flushes, in order: once the second
    // window's hints are there, so is everything the first one was created with.
    ASSERT_TRUE(Eventually([&] {
        XSizeHints h = {};
        long supplied = 0;
        return XGetWMNormalHints(d, Window(fixed->native), &h, &supplied) && (h.flags & PMaxSize);
    }));
    std::vector<long> utf8;
    for (unsigned char c : std::string("R\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97"))
        utf8.push_back(c);
    EXPECT_EQ(PropertyItems(d, x, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False)), utf8);
    auto wmName = [&](Window w, std::string* text) {
        XTextProperty name = {};
        if (!XGetWMName(d, w, &name))
            return Atom(None);
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(d, &name, &list, &count) >= Success && count == 1)
            *text = list[0];
        if (list)
            XFreeStringList(list);
        XFree(name.value);
        return name.encoding;
    };
    std::string text;
    EXPECT_EQ(wmName(x, &text), XInternAtom(d, "COMPOUND_TEXT", False));
    EXPECT_EQ(text, "R\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97");
    SetWindowText(framed, u"D\u00e9mo");  // Latin-1 fits: a plain STRING
    XSync(d, False);
    EXPECT_TRUE(Eventually([&] { return wmName(x, &text) == XA_STRING && text == "D\xc3\xa9mo"; }));
    // Compound text keeps every character, whatever the program's locale: the dash too.
    SetWindowText(framed, u"Gr\u00f6\u00dfe \u2014 \u6d4b\u8bd5");
    XSync(d, False);
    EXPECT_TRUE(Eventually([&] { return wmName(x, &text) != XA_STRING; }));
    EXPECT_EQ(text, "Gr\xc3\xb6\xc3\x9f" "e \xe2\x80\x94 \xe6\xb5\x8b\xe8\xaf\x95");

    XClassHint hint = {};
    ASSERT_TRUE(XGetClassHint(d, x, &hint));
    EXPECT_STREQ(hint.res_name, program_invocation_short_name);
    EXPECT_EQ(std::tolower(static_cast<unsigned char>(hint.res_class[0])), hint.res_name[0]);
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(PropertyItems(d, x, "_NET_WM_PID", XA_CARDINAL), std::vector<long>{long(getpid())});

    auto hints = [&](Window w) {
        XSizeHints h = {};
        long supplied = 0;
        XGetWMNormalHints(d, w, &h, &supplied);
        return h;
    };
    XSizeHints h = hints(x);
    EXPECT_TRUE((h.flags & PPosition) && (h.flags & PWinGravity) && (h.flags & PMinSize));
    EXPECT_EQ(h.win_gravity, StaticGravity);
    EXPECT_EQ(std::vector<int>({h.x, h.y, h.width, h.height}), std::vector<int>({40, 50, 300, 200}));
    EXPECT_FALSE(h.flags & PMaxSize);
    // A new frame brings the procedure's sizing rule: the smallest size it allows.
    SetWindowPos(framed, nullptr, 100, 110, 320, 210, SWP_NOZORDER | SWP_FRAMECHANGED);
    XSync(d, False);
    EXPECT_TRUE(Eventually([&] {
        XSizeHints now = hints(x);
        return now.min_width == 150 && now.min_height == 70 && now.x == 100 && now.y == 110;
    }));
    h = hints(Window(fixed->native));
    EXPECT_TRUE(h.flags & PMaxSize) << "no maximise box: a fixed size";
    EXPECT_EQ(std::vector<int>({h.min_width, h.min_height, h.max_width, h.max_height}),
              std::vector<int>({250, 120, 250, 120}));
}

// Showing a window moves the focus at once and asks the server for it; the server's answer
// comes later on the reader thread and must not take back a focus the program moved since.
TEST_F(UserX11Test, TheServersAnswerToShowingLeavesTheFocusWhereTheProgramPutIt) {
    HWND shown = CreateWindow(u"X11Class", u"shown", 0, 30, 30, 100, 50);
    ASSERT_NE(shown, nullptr);
    ShowWindow(shown);
    EXPECT_EQ(GetFocus(), shown);
    SetFocus(nullptr);
    // Once the watcher sees the server's focus on the window, the answer is on its way to us,
    // and a close request sent after it reaches the reader after it.
    const Window native = Window(shown->native);
    ASSERT_TRUE(Eventually([&] {
        Window focus = None;
        int revert;
        XGetInputFocus(m_watch, &focus, &revert);
        return focus == native;
    }));
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = native;
    close.xclient.message_type = XInternAtom(m_watch, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(m_watch, "WM_DELETE_WINDOW", False));
    XSendEvent(m_watch, native, False, NoEventMask, &close);
    XSync(m_watch, False);
    HWND focusAtClose = shown;
    ASSERT_TRUE(Eventually([&] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_SYSCOMMAND && msg.wParam == SC_CLOSE && msg.hwnd == shown) {
                focusAtClose = GetFocus();
                return true;
            }
            DispatchMessage(&msg);
        }
        return false;
    }));
    EXPECT_EQ(focusAtClose, nullptr);
}

// A window can be gone on the server by the time the reader asks about an event of it
// (another client destroyed it, or the program did meanwhile): the server's error for
// that question is reported and the program goes on.
TEST_F(UserX11Test, AWindowGoneBeforeTheReaderAsksAboutItsEventEndsNothing) {
    const Window native = Window(window->native);
    long maximised[2] = {long(XInternAtom(m_watch, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                         long(XInternAtom(m_watch, "_NET_WM_STATE_MAXIMIZED_HORZ", False))};
    // The reader reads the state the notice is about after both requests were carried out.
    XChangeProperty(m_watch, native, XInternAtom(m_watch, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(maximised), 2);
    XDestroyWindow(m_watch, native);
    XSync(m_watch, False);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    Eventually([&] { return std::chrono::steady_clock::now() > until; });

    // Still running, and the window system still answers.
    HWND next = CreateWindow(u"X11Class", u"next", 0, 30, 30, 100, 50);
    ASSERT_NE(next, nullptr);
    ShowWindow(next);
    EXPECT_TRUE(Eventually([&] {
        Window focus = None;
        int revert;
        XGetInputFocus(m_watch, &focus, &revert);
        return focus == Window(next->native);
    }));
}

// Leaving full screen, a window manager may first put the window at a rectangle of its own
// (openbox: its place from before with the full-screen size) and read the program's
// placement only after that: the window hears of the program's rectangle, or of where the
// manager placed it instead, and never of the manager's own rectangle on the way. The
// watching connection is the manager.
TEST_F(UserX11Test, LeavingFullScreenTheManagersOwnRectangleIsNotTakenForTheUsers) {
    Display* wm = m_watch;
    Window x = Window(window->native);
    Atom state = XInternAtom(wm, "_NET_WM_STATE", False);
    Atom full = XInternAtom(wm, "_NET_WM_STATE_FULLSCREEN", False);
    Atom supported[] = {state, full};
    XChangeProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(supported), 2);
    XSelectInput(wm, DefaultRootWindow(wm), SubstructureRedirectMask);
    XSync(wm, False);
    auto pump = [] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    };
    auto seen = [](unsigned message, LPARAM lParam) {
        return std::any_of(s_seenMsgs.begin(), s_seenMsgs.end(),
                           [&](const MSG& m) { return m.message == message && (!lParam || m.lParam == lParam); });
    };
    // A manager that places the window as asked closes it after the placement of (20, 30):
    // the program hears of that after every notice before. One that places the window 5
    // pixels off is waited for (its answer is not the one asked for) until the program
    // takes its word.
    for (int off : {5, 0}) {
        SCOPED_TRACE(off ? "placed otherwise" : "placed as asked");
        // The manager's part: the state as asked, full screen over the screen and back at its
        // own rectangle first, and the program's placements.
        auto manage = [&] {
            while (XPending(wm)) {
                XEvent e;
                XNextEvent(wm, &e);
                if (e.type == ClientMessage && e.xclient.message_type == state && Atom(e.xclient.data.l[1]) == full) {
                    bool on = e.xclient.data.l[0] == 1;
                    XChangeProperty(wm, x, state, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(&full), on ? 1 : 0);
                    XMoveResizeWindow(wm, x, on ? 0 : 10, on ? 0 : 10, 640, 480);
                } else if (e.type == ConfigureRequest) {
                    const XConfigureRequestEvent& r = e.xconfigurerequest;
                    bool leaving = r.x == 20 && r.y == 30;
                    XWindowChanges changes = {r.x + (leaving ? off : 0), r.y + (leaving ? off : 0), r.width, r.height,
                                              0, None, 0};
                    XConfigureWindow(wm, x, unsigned(r.value_mask & (CWX | CWY | CWWidth | CWHeight)), &changes);
                    if (leaving && !off) {
                        XEvent close = {};
                        close.xclient = {ClientMessage, 0, False, wm, x, XInternAtom(wm, "WM_PROTOCOLS", False), 32, {}};
                        close.xclient.data.l[0] = long(XInternAtom(wm, "WM_DELETE_WINDOW", False));
                        XSendEvent(wm, x, False, 0, &close);
                    }
                }
            }
            XFlush(wm);
        };
        SetWindowLongPtr(window, GWL_STYLE, LPARAM(WS_POPUP));
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
        MoveWindow(window, 0, 0, 640, 480, true);
        ASSERT_TRUE(Eventually([&] {
            manage();
            pump();
            return Items("_NET_WM_STATE", XA_ATOM) == std::vector<long>{long(full)};
        }));

        s_seenMsgs.clear();
        SetWindowLongPtr(window, GWL_STYLE, LPARAM(WS_OVERLAPPEDWINDOW));
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
        MoveWindow(window, 20, 30, 200, 100, true);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(off ? seen(WM_MOVE, MakePointLParam(25, 35)) : seen(WM_CLOSE, 0)) &&
               std::chrono::steady_clock::now() < deadline) {
            manage();
            pump();
            ThreadMessageWait(100000);
        }
        EXPECT_TRUE(off ? seen(WM_MOVE, MakePointLParam(25, 35)) : seen(WM_CLOSE, 0));
        for (const MSG& m : s_seenMsgs) {
            if (m.message == WM_SIZE) {
                EXPECT_EQ(m.lParam, MakePointLParam(200, 100));
            } else if (m.message == WM_MOVE) {
                EXPECT_TRUE(m.lParam == MakePointLParam(20, 30) || m.lParam == MakePointLParam(20 + off, 30 + off));
            }
        }
    }
}

// The private server outlives its clients: after every connection has closed, the window
// system opens on it again at once, and what a client left on the root window is still
// there (an X server that resets when its last client leaves refuses connections while it
// starts over, and forgets its atoms, properties and keyboard layout).
TEST(XvfbServerLife, TheServerKeepsAnsweringAndItsStateAfterItsLastClientLeaves) {
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    UserShutdown();  // the window system's connections close
    Display* first = XOpenDisplay(server.name.c_str());
    ASSERT_NE(first, nullptr);
    const long mark = 1234;
    XChangeProperty(first, DefaultRootWindow(first), XInternAtom(first, "CORVANE_TEST_MARK", False), XA_INTEGER, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&mark), 1);
    XCloseDisplay(first);  // the last client leaves
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_X11, server.name.c_str())) << "round " << round;
        UserShutdown();
    }
    Display* again = XOpenDisplay(server.name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(PropertyItems(again, DefaultRootWindow(again), "CORVANE_TEST_MARK", XA_INTEGER), std::vector<long>{mark});
    XCloseDisplay(again);
    server.Stop();
}

// A connection whose server went away takes any number of further calls: Xlib sends none of
// them, and once its buffer filled up it handed a call no request to fill in ("request 19
// length 12 would exceed buffer size", then a fault), as a player presenting frames in its
// own loop until its hang-up is handled makes hundreds of calls.
TEST(XvfbServerLife, ALostConnectionTakesAnyNumberOfFurtherCalls) {
    if (std::string path; !XvfbServer::FindProgram("Xvfb", &path))
        GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EXIT(
        {
            XvfbServer server;
            Display* display = LostChildOpen(&server);
            Window root = DefaultRootWindow(display);
            LostChildLose(&server, display);
            // Far more than the buffer holds (16 KiB, 12 bytes a request).
            for (int call = 0; call < 5000; ++call)
                XDeleteProperty(display, root, XA_PRIMARY);
            XSync(display, False);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}
