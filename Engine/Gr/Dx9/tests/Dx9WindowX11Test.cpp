// End to end on a real X server: the device window opens with its device, Alt+Enter
// takes it to full screen and back, and destroying it ends the message loop.
#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Engine/Input/InputApi.h"
#include "Platform/User/tests/XvfbServer.h"

using namespace Platform;

namespace {

class Dx9WindowX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        // The device opens its own connection to the window's server through $DISPLAY.
        setenv("DISPLAY", m_server.name.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        unsetenv("EGL_PLATFORM");
    }
    void TearDown() override {
        if (Dx9ContextCount() > 1 && Dx9ContextGet(1))
            Buffer().Add(GrDdiDestroyContext{}).Run(1);
        Buffer().Add(GrDdiGetAdapter{}).Run(0);
        UserShutdown();
        InputReset();
        unsetenv("DISPLAY");
        m_server.Stop();
    }

    // The context of a new device window, its device made by the first settings change.
    static IDx9::DxContext* OpenDevice() {
        GrDdiCreateContext create{};
        FakeDeviceReset();
        create.callbacks.Set(&s_fakeCallbacks);
        if (Buffer().Add(create).Run(1) != DDI_OK)
            return nullptr;
        GrDdiApplySettings apply{};
        apply.changeMask = DX9_SETTINGS_MODE;
        IDx9::DxContext* context = Dx9ContextGet(1);
        return Buffer().Add(apply).Run(1) == DDI_OK ? context : nullptr;
    }

    XvfbServer m_server;
};

}  // namespace

TEST_F(Dx9WindowX11Test, OpensTogglesAndCloses) {
    IDx9::DxContext* context = OpenDevice();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->device, nullptr);
    HWND window = context->devWindow;
    EXPECT_TRUE(IsWindowVisible(window));
    ASSERT_EQ(Dx9BeginScene(context), DDI_OK);
    GrDdiPresent present{};
    EXPECT_EQ(Buffer().Add(present).Run(1), DDI_OK);
    EXPECT_EQ(context->devLost, 0u);

    // Alt+Enter: a popup over the adapter's whole mode, then back to the framed window.
    SendMessage(window, WM_SYSCOMMAND, SC_KEYMENU, 13);
    ASSERT_EQ(context->window.devMode, u32(DX9_MODE_FULL_SCREEN));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(u32(client.right), context->adapterMode[0]);
    EXPECT_EQ(u32(client.bottom), context->adapterMode[1]);
    EXPECT_TRUE(GetWindowExStyle(window) & WS_EX_TOPMOST);
    SendMessage(window, WM_SYSCOMMAND, SC_KEYMENU, 13);
    EXPECT_EQ(context->window.devMode, u32(DX9_MODE_WINDOWED));
    EXPECT_FALSE(GetWindowExStyle(window) & WS_EX_TOPMOST);
    EXPECT_NE(context->device, nullptr);

    ASSERT_EQ(Buffer().Add(GrDdiDestroyWindow{}).Run(1), DDI_OK);
    EXPECT_FALSE(IsWindow(window));
    MSG msg;
    bool quit = false;
    while (!quit && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        quit = msg.message == WM_QUIT;
    EXPECT_TRUE(quit || GetMessage(&msg, nullptr, 0, 0) == 0);
}

// On a screen the framed window is kept inside the work area, however large the size asked.
TEST_F(Dx9WindowX11Test, PlacementFitsTheWindowToTheWorkArea) {
    IDx9::DxContext* context = OpenDevice();
    ASSERT_NE(context, nullptr);
    const i32* area = reinterpret_cast<const i32*>(context->workArea);
    const u32* borders = context->frameBorders;
    const u32 maxWidth = u32(area[2] - area[0]) - borders[0] - borders[2];
    const u32 maxHeight = u32(area[3] - area[1]) - borders[1] - borders[3];
    ASSERT_LT(maxWidth, 5000u);
    struct Case {
        i32 x, y;
        u32 width, height;
        u32 expected[4];
    };
    const u32 left = u32(area[0]) + borders[0], top = u32(area[1]) + borders[1];
    const Case cases[] = {
        {i32(left) + 10, i32(top) + 8, 32, 20, {left + 10, top + 8, left + 42, top + 28}},
        {-50, -60, 32, 20, {left, top, left + 32, top + 20}},
        {i32(left), i32(top), 5000, 5000, {left, top, left + maxWidth, top + maxHeight}},
    };
    for (const Case& c : cases) {
        s_device.values[DX9_MODE_WINDOWED][GR_METRIC_POS_X] = u32(c.x);
        s_device.values[DX9_MODE_WINDOWED][GR_METRIC_POS_Y] = u32(c.y);
        s_device.values[DX9_MODE_WINDOWED][GR_METRIC_SIZE_X] = c.width;
        s_device.values[DX9_MODE_WINDOWED][GR_METRIC_SIZE_Y] = c.height;
        for (u32 metric : {GR_METRIC_POS_X, GR_METRIC_POS_Y, GR_METRIC_SIZE_X, GR_METRIC_SIZE_Y})
            s_device.set[DX9_MODE_WINDOWED][metric] = true;
        GrDdiApplySettings apply{};
        apply.changeMask = DX9_SETTINGS_PLACEMENT;
        ASSERT_EQ(Buffer().Add(apply).Run(1), DDI_OK);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(context->clientRect[i], c.expected[i]) << c.x << " " << c.width << " " << i;
    }
}
