// End to end on a real X server: a device on an X11 window of the window system clears
// and presents, and the window shows the image the right way up. The display modes come
// from XRandR.
#include "Platform/D3d9/D3d9.h"

#include <gtest/gtest.h>

#include "Platform/User/tests/XvfbServer.h"
// After gtest and the server: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

using namespace Platform;

namespace {

constexpr int WIDTH = 64, HEIGHT = 48;

LRESULT WindowProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

class D3d9WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window's display is chosen explicitly, so the surfaceless default stays.
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (!m_server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        m_display = m_server.name;
        ASSERT_FALSE(m_display.empty()) << "Xvfb did not start";
        // The window's display is chosen explicitly; the device connects to it again.
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_X11, m_display.c_str()));
    }

    void TearDown() override {
        UserShutdown();
        unsetenv("DISPLAY");
        m_server.Stop();
    }

    XvfbServer m_server;
    std::string m_display;
};

// The window's pixel as the X server holds it (0xRRGGBB).
unsigned long WindowPixel(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return ~0ul;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

}  // namespace

TEST_F(D3d9WindowTest, PresentShowsTheBackBufferInTheWindow) {
    ASSERT_TRUE(RegisterClass(u"D3d9Window", WindowProc, 0));
    HWND window = CreateWindow(u"D3d9Window", u"device", 0, 20, 20, WIDTH, HEIGHT);
    ASSERT_NE(window, nullptr);
    ShowWindow(window);

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 640u);
    EXPECT_EQ(mode.Height, 480u);
    EXPECT_GE(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 1u);

    D3DPRESENT_PARAMETERS params = {};
    params.Windowed = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device),
              D3D_OK);
    // A size of 0 takes the client area's, a format of none the display's.
    EXPECT_EQ(params.BackBufferWidth, UINT(WIDTH));
    EXPECT_EQ(params.BackBufferHeight, UINT(HEIGHT));
    EXPECT_EQ(params.BackBufferFormat, D3DFMT_X8R8G8B8);

    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    D3DRECT top = {0, 0, WIDTH, 8};
    ASSERT_EQ(device->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    Display* display = XOpenDisplay(m_display.c_str());
    ASSERT_NE(display, nullptr);
    // Find our window among the root's children by its size; the server shows what the
    // swap put there once the request reached it.
    Window root = DefaultRootWindow(display), parent, *children = nullptr, shown = 0;
    unsigned count = 0;
    XQueryTree(display, root, &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.width == WIDTH &&
            attributes.height == HEIGHT && attributes.map_state == IsViewable)
            shown = children[i];
    }
    if (children)
        XFree(children);
    ASSERT_NE(shown, 0u);
    unsigned long upper = 0, lower = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        upper = WindowPixel(display, shown, WIDTH / 2, 2);
        lower = WindowPixel(display, shown, WIDTH / 2, HEIGHT - 2);
        if (upper == 0xFF0000 && lower == 0x0000FF)
            break;
        usleep(10000);
    }
    EXPECT_EQ(upper, 0xFF0000ul);
    EXPECT_EQ(lower, 0x0000FFul);
    XCloseDisplay(display);

    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
}
