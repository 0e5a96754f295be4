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

    XvfbServer m_server;
};

}  // namespace

TEST_F(Dx9WindowX11Test, OpensTogglesAndCloses) {
    GrDdiCreateContext create{};
    FakeDeviceReset();
    create.callbacks.Set(&s_fakeCallbacks);
    ASSERT_EQ(Buffer().Add(create).Run(1), DDI_OK);
    IDx9::DxContext* context = Dx9ContextGet(1);
    GrDdiApplySettings apply{};
    apply.changeMask = DX9_SETTINGS_MODE;
    ASSERT_EQ(Buffer().Add(apply).Run(1), DDI_OK);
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
