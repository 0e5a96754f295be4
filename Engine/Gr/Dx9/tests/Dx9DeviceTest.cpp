// The device of a context against a stand-in graphics device (metrics per mode in a
// table, every write recorded) and the headless window system, with faults injected into
// the Direct3D stand-in.
#include <cmath>
#include <cstring>
#include <string>

#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Input/InputApi.h"

using namespace Platform;

namespace {

// Drives the device half of a rendering context through command buffers and checks the result in
// the context's own fields, the metrics table and write list of s_device, the input FIFO and a log
// of Direct3D calls. The set-up creates context 1 without a graphics device, which first appears
// on a settings change or a new scene. Tests then shape the run by writing metrics, setting
// context fields directly or injecting faults. State carries over between steps, so a test empties
// the FIFO, the write list or the call log before the step it wants to measure.
class Dx9DeviceTest : public Dx9Test {
protected:
    void SetUp() override {
        Dx9Test::SetUp();
        // Has to come before the context is created, because creation already writes metrics such
        // as the largest texture size, and one test reads them straight afterwards.
        FakeDeviceReset();
        GrDdiCreateContext create{};
        create.callbacks.Set(&s_fakeCallbacks);
        ASSERT_EQ(Buffer().Add(create).Run(1), DDI_OK);
        context = Dx9ContextGet(1);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        Dx9Test::TearDown();
        UserShutdown();
        InputReset();
    }

    // Fills the table directly instead of going through the callbacks, so these values do not show
    // up in s_device.writes.
    void Metric(u32 metric, u32 value, u32 mode = DX9_MODE_WINDOWED) {
        s_device.values[mode][metric] = value;
        s_device.set[mode][metric] = true;
    }
    i32 Apply(u32 mask) {
        GrDdiApplySettings apply{};
        apply.changeMask = mask;
        return Buffer().Add(apply).Run(1);
    }
    // With wasReset 1 the frame is accounted for but no Direct3D Present is issued; with 0 it is
    // shown. Either way an open scene ends here, which is why several tests finish with this call.
    i32 Present(u32 wasReset) {
        GrDdiPresent present{};
        present.wasReset = wasReset;
        return Buffer().Add(present).Run(1);
    }
    // Messages the input FIFO holds, in order.
    std::vector<u32> InputMessages() {
        std::vector<u32> messages;
        InputRawMsg raw;
        // Reading takes the messages out, so a second call returns what arrived since. Tests also
        // call this for its side effect, to discard the messages of the device's creation.
        while (InputMsgGetRaw(&raw))
            messages.push_back(raw.message);
        return messages;
    }
    // Calls made before this point are not in the log, so tests switch it on after the steps they
    // do not want counted.
    void LogCalls() { D3d9SetCallLog(CollectLineInto, &calls); }
    // Matches by prefix: rfind with position 0 can succeed at the start of the line and nowhere
    // else. A longer method name that begins with the same word would be counted too.
    size_t CallCount(const char* method) const {
        size_t n = 0;
        for (const std::string& line : calls)
            n += line.rfind(method, 0) == 0;
        return n;
    }

    // Belongs to the back end. It has to be fetched again with Dx9ContextGet after the context is
    // destroyed and created anew.
    IDx9::DxContext* context = nullptr;
    std::vector<std::string> calls;
};

}  // namespace

TEST_F(Dx9DeviceTest, TheFirstSettingsChangeCreatesTheDeviceAndReportsWhatItMade) {
    Metric(GR_METRIC_SIZE_X, 0);  // a zero size still makes a 1 x 1 back buffer
    Metric(GR_METRIC_SIZE_Y, 0);
    Metric(GR_METRIC_MULTISAMPLE, 9);  // past the tables: taken as level 3
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    ASSERT_NE(context->device, nullptr);
    EXPECT_EQ(context->devLost, 0u);
    EXPECT_EQ(context->backBufferDesc.Width, 1u);
    EXPECT_EQ(context->backBufferDesc.Height, 1u);
    EXPECT_EQ(context->depthFormat, u32(D3DFMT_D24S8));
    EXPECT_EQ(context->hasStencil, 1u);
    EXPECT_TRUE(IsWindowVisible(context->devWindow));
    // The new device must hold a white diffuse and ambient material with no specular part, set
    // explicitly by the back end.
    D3DMATERIAL9 material{};
    ASSERT_EQ(context->device->GetMaterial(&material), D3D_OK);
    EXPECT_EQ(material.Diffuse.g, 1.0f);
    EXPECT_EQ(material.Ambient.a, 1.0f);
    EXPECT_EQ(material.Specular.r, 0.0f);
    EXPECT_EQ(material.Power, 0.0f);
    // Level 3 means different things on the two kinds of adapter. With non-maskable multisampling
    // it picks entry 3 of the quality table; otherwise it stands for the plain type with 4
    // samples.
    if (context->adapter.nonMaskableMultisample) {
        EXPECT_EQ(context->multisampleType, u32(D3DMULTISAMPLE_NONMASKABLE));
        EXPECT_EQ(context->multisampleQuality, context->adapter.multisampleQualities[3]);
    } else {
        EXPECT_EQ(context->multisampleType, 4u);
    }
    // Adapter metrics go to all three modes; the capability word carries the stencil bit.
    for (u32 mode = 0; mode < GR_MODES; ++mode)
        EXPECT_TRUE(s_device.set[mode][GR_METRIC_VIDEO_MEMORY]) << mode;
    // Bit 0x400000 is expected here because the depth format is D24S8; after a fall back to D16
    // the same metric must lack it.
    EXPECT_EQ(s_device.values[DX9_MODE_WINDOWED][GR_METRIC_ADAPTER_CAPS], context->adapter.devCaps | 0x400000u);
    // Creation is no reset.
    EXPECT_EQ(s_device.resets, 0u);
}

TEST_F(Dx9DeviceTest, TheDeviceDescriptionGoesToTheApplicationOnce) {
    // Static because a lambda without captures, as a plain function pointer needs, can still reach
    // it. It outlives one run of the test, hence the clear.
    static std::vector<std::string> s_reports;
    s_reports.clear();
    Dx9SetInfoHook([](const char* title, const char* text) { s_reports.push_back(std::string(title) + "|" + text); });
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    // A reset goes through device set-up again, so the single report counted below shows that the
    // description is tied to creation and not to resets.
    ASSERT_EQ(Buffer().Add(GrDdiReset{}).Run(1), DDI_OK);
    Dx9SetInfoHook(nullptr);
    ASSERT_EQ(s_reports.size(), 1u);
    const std::string& report = s_reports[0];
    EXPECT_EQ(report.rfind("DirectX Device Info|VendorId    = 0x", 0), 0u) << report;
    // The leading line break in each pattern makes sure that the label starts a line of its own.
    for (const char* line : {"\r\nDeviceId    = 0x", "\r\nVersion     = ", "\r\nDescription = ", "\r\nCompat      = 0x",
                             "\r\nVidMem      = "})
        EXPECT_NE(report.find(line), std::string::npos) << line;
    // Five characters: the space, M, B, carriage return and line feed.
    EXPECT_EQ(report.substr(report.size() - 5), " MB\r\n");
}

// Headless there is no screen to fit into: the window takes the size and place asked
// for, past the work area the window layer reports, and so does the back buffer.
TEST_F(Dx9DeviceTest, HeadlessPlacementTakesTheSizeAskedForPastTheWorkArea) {
    // Position and size of the client area, not of the outer window with its frame.
    struct Case {
        i32 x, y;
        u32 width, height;
    };
    const Case cases[] = {
        {100, 80, 320, 200},
        {0, 0, 2560, 1440},
        {100, 80, 5000, 300},
        {0, 0, 1, 3000},
    };
    RECT area;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
    for (const Case& c : cases) {
        Metric(GR_METRIC_POS_X, u32(c.x));
        Metric(GR_METRIC_POS_Y, u32(c.y));
        Metric(GR_METRIC_SIZE_X, c.width);
        Metric(GR_METRIC_SIZE_Y, c.height);
        ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
        // The rectangle is kept as edges, not as a size: the first case, 320 x 200 at (100, 80),
        // gives 100, 80, 420, 280.
        const u32 expected[4] = {u32(c.x), u32(c.y), u32(c.x) + c.width, u32(c.y) + c.height};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(context->clientRect[i], expected[i]) << c.width << " x " << c.height << " " << i;
        RECT client;
        GetClientRect(context->devWindow, &client);
        EXPECT_EQ(u32(client.right), c.width);
        EXPECT_EQ(u32(client.bottom), c.height);
        EXPECT_EQ(context->backBufferDesc.Width, c.width);
        EXPECT_EQ(context->backBufferDesc.Height, c.height);
        // The metrics must still hold the size asked for, so placing the window has not written a
        // clamped size back.
        EXPECT_EQ(s_device.values[DX9_MODE_WINDOWED][GR_METRIC_SIZE_X], c.width);
        EXPECT_EQ(s_device.values[DX9_MODE_WINDOWED][GR_METRIC_SIZE_Y], c.height);
    }
    // Guards the premise of the test: if the work area were 2560 wide or more, the 2560 and 5000
    // cases would not go past it in width.
    EXPECT_LT(area.right - area.left, 2560);
}

// The largest texture is known from the context's creation on, in every mode, before a
// device is made.
TEST_F(Dx9DeviceTest, TheLargestTextureIsReportedForEveryModeBeforeTheDeviceExists) {
    ASSERT_EQ(context->device, nullptr);
    // Without this a table still full of zeros would pass the comparisons below.
    ASSERT_GT(context->adapter.maxTextureSize[0], 0u);
    for (u32 mode = 0; mode < GR_MODES; ++mode) {
        EXPECT_TRUE(s_device.set[mode][GR_METRIC_TEXTURE_MAX_CX]) << mode;
        EXPECT_EQ(s_device.values[mode][GR_METRIC_TEXTURE_MAX_CX], context->adapter.maxTextureSize[0]) << mode;
        EXPECT_EQ(s_device.values[mode][GR_METRIC_TEXTURE_MAX_CY], context->adapter.maxTextureSize[1]) << mode;
    }
}

TEST_F(Dx9DeviceTest, AMinimisedWindowKeepsItsMetricsAndItsDevice) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    IDirect3DDevice9* device = context->device;
    ASSERT_EQ(Buffer().Add(GrDdiMinimize{}).Run(1), DDI_OK);
    EXPECT_TRUE(IsIconic(context->devWindow));
    // Emptied so that the list shows just what the move message causes.
    s_device.writes.clear();
    // Windows parks a minimised window at (-32000, -32000). Were that stored as a position metric,
    // the window would come back off the screen.
    SendMessage(context->devWindow, WM_MOVE, 0, MakePointLParam(-32000, -32000));
    EXPECT_TRUE(s_device.writes.empty());
    LogCalls();
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);  // no device work while iconic
    EXPECT_EQ(CallCount("Reset"), 0u);
    EXPECT_EQ(context->device, device);
}

// Pure hardware, hardware, then software vertex processing; without vertex shaders
// software at once.
TEST_F(Dx9DeviceTest, CreationFallsBackToSoftwareVertexProcessing) {
    struct Case {
        bool vertexShaders;
        // How many CreateDevice calls fail in a row before one is let through; creates is the
        // number of attempts expected in all.
        unsigned refused;
        size_t creates;
    };
    // In the first case pure hardware and hardware are refused and the third attempt, software,
    // succeeds. In the second the missing vertex shader capability leads to software on the first
    // attempt.
    for (const Case& c : {Case{true, 2, 3}, Case{false, 0, 1}}) {
        if (c.vertexShaders)
            context->adapter.devCaps |= DX9_CAPS_VS_11;
        else
            context->adapter.devCaps &= ~DX9_CAPS_VS_11;
        // Cleared so that the vertex shader bit alone decides where the attempts start.
        context->adapter.compatFlags &= ~COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING;
        for (unsigned nth = 1; nth <= c.refused; ++nth)
            D3d9InjectFault("CreateDevice", nth, D3DERR_NOTAVAILABLE);
        calls.clear();
        LogCalls();
        ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
        EXPECT_EQ(CallCount("CreateDevice"), c.creates) << c.vertexShaders;
        EXPECT_EQ(context->softwareVertexProcessing, 1u);
        // The third attempt still has D24S8, so the kinds of vertex processing are gone through
        // before the depth format is lowered.
        EXPECT_EQ(context->depthFormat, u32(D3DFMT_D24S8));
        // The next case starts without a device again.
        Buffer().Add(GrDdiDestroyContext{}).Run(1);
        GrDdiCreateContext create{};
        create.callbacks.Set(&s_fakeCallbacks);
        ASSERT_EQ(Buffer().Add(create).Run(1), DDI_OK);
        // The old pointer refers to the destroyed context, so the next round needs the new one.
        context = Dx9ContextGet(1);
    }
}

TEST_F(Dx9DeviceTest, AFailedCreationPresentsNothingUntilTheNextSceneMakesTheDevice) {
    // An ordinal of 0 makes each call fail until the faults are cleared, where a positive one
    // picks a single call.
    D3d9InjectFault("CreateDevice", 0, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Apply(DX9_SETTINGS_MODE), DDI_ERR_SETTINGS);
    EXPECT_EQ(context->device, nullptr);
    // A device that was never made counts as lost too. That lets the next scene use one path for
    // both cases: try to get a device, and answer lost if that fails.
    EXPECT_EQ(context->devLost, 1u);
    // A present or a reset without a device is skipped and still answers OK; the call to
    // Dx9BeginScene below is where the loss shows.
    EXPECT_EQ(Present(0), DDI_OK);
    EXPECT_EQ(Buffer().Add(GrDdiReset{}).Run(1), DDI_OK);
    EXPECT_EQ(Dx9BeginScene(context), DDI_ERR_DEVICE_LOST);
    D3d9ClearFaults();
    ASSERT_EQ(Dx9BeginScene(context), DDI_OK);
    EXPECT_NE(context->device, nullptr);
    EXPECT_EQ(s_device.resets, 0u);  // made, not reset
    // Ends the scene that the successful begin opened.
    Present(0);
}

// Every command a frame sends, on a context with no device: outside events (an X server
// lost while the device was being made, a window minimised before the first frame) must
// never reach an assertion. The clear tries to make the device and answers lost.
namespace {
// Sends one frame's worth of commands to context 1 and expects the buffer as a whole to answer OK.
// Callers check afterwards that no device has appeared, so they must first set up a reason for it
// to be missing, a lasting fault or a minimised window.
void RunFrameCommands() {
    GrDdiClear clear{};
    clear.flags = CLEAR_COLOR | CLEAR_DEPTH;
    GrDdiSetViewport viewport{};
    viewport.x1 = viewport.y1 = 1.0f;
    viewport.applyNow = 1;
    GrDdiSetClipPlanes planes{};
    planes.applyNow = 1;
    GrDdiSetRenderTarget target{};
    // Invalid ids for both colour and depth select the context's own back buffer and depth
    // surface.
    target.renderId = target.depthId = DDI_INVALID_ID;
    GrDdiCopyTexture copy{};
    copy.sourceId = copy.destId = DDI_INVALID_ID;
    GrDdiDrawBatch batch{};
    // The size covers the header alone, so the batch is valid but holds no items.
    batch.bytes = sizeof(batch);
    GrDdiShowPerfHud hud{};
    hud.show = 1;
    GrDdiApplySettings settings{};
    // Among these bits, 0x2 stands for the clip planes and 0x20000 for the viewport, the same
    // values that the test of reapplied settings sends one at a time.
    settings.changeMask = 0x21042;  // clip planes, cursor, viewport
    Buffer frame;
    // The clear is sent both before and after the target change, so the attempt to make the device
    // happens in both states.
    frame.Add(settings).Add(viewport).Add(planes).Add(clear).Add(target).Add(clear).Add(copy).Add(batch).Add(hud);
    frame.Add(GrDdiReadColorBuffer{}).Add(GrDdiPresent{}).Add(GrDdiReset{});
    // The loss stays inside the back end: the buffer answers OK even though single commands in it
    // found no device.
    EXPECT_EQ(frame.Run(1), DDI_OK);
}
}  // namespace

TEST_F(Dx9DeviceTest, AFailedCreationAnswersAFramesCommandsAsLostUntilTheDeviceIsMade) {
    D3d9InjectFault("CreateDevice", 0, D3DERR_DEVICELOST);
    EXPECT_EQ(Apply(DX9_SETTINGS_MODE), DDI_ERR_SETTINGS);
    RunFrameCommands();
    EXPECT_EQ(context->device, nullptr);
    EXPECT_EQ(context->devLost, 1u);
    D3d9ClearFaults();
    GrDdiClear clear{};
    clear.flags = CLEAR_COLOR;
    // No settings change is needed here; the clear itself makes the device, and the present closes
    // the frame.
    EXPECT_EQ(Buffer().Add(clear).Add(GrDdiPresent{}).Run(1), DDI_OK);
    EXPECT_NE(context->device, nullptr);
    EXPECT_EQ(context->devLost, 0u);
}

TEST_F(Dx9DeviceTest, AWindowMinimisedBeforeTheFirstFrameHasNoDeviceUntilItComesBack) {
    ASSERT_EQ(Buffer().Add(GrDdiMinimize{}).Run(1), DDI_OK);
    // Making no device for a minimised window is not a failure, so the answer is OK, unlike a
    // refused creation, which answers DDI_ERR_SETTINGS.
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    RunFrameCommands();
    EXPECT_EQ(context->device, nullptr);
    ShowWindow(context->devWindow, SW_RESTORE);
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    EXPECT_NE(context->device, nullptr);
}

TEST_F(Dx9DeviceTest, ADisplayChangeReappliesWindowedSettingsOnly) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    LogCalls();
    SendMessage(context->devWindow, WM_DISPLAYCHANGE, 32, 0);
    EXPECT_EQ(CallCount("Reset"), 1u);
    // Sets by hand the flag that is up while settings are being applied. Without the check, the
    // message would start a nested settings change, which asserts.
    g_updating = true;  // a display change caused by a settings change starts no other
    SendMessage(context->devWindow, WM_DISPLAYCHANGE, 32, 0);
    g_updating = false;
    // The log runs on from the first message, so an unchanged 1 means that the second one caused
    // no reset.
    EXPECT_EQ(CallCount("Reset"), 1u);
}

TEST_F(Dx9DeviceTest, D24S8RefusedAtResetFallsBackToD16WithoutStencil) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    InputMessages();
    // Only the first attempt, the one with D24S8, fails; the retry with D16 goes through.
    D3d9InjectFault("Reset", 1, D3DERR_NOTAVAILABLE);
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    EXPECT_EQ(context->depthFormat, u32(D3DFMT_D16));
    EXPECT_EQ(context->hasStencil, 0u);
    EXPECT_EQ(s_device.values[DX9_MODE_WINDOWED][GR_METRIC_ADAPTER_CAPS] & 0x400000u, 0u);
    // Two attempts were made, but one reset is reported to the graphics device and one message is
    // queued: the refused attempt stays internal.
    EXPECT_EQ(s_device.resets, 1u);
    EXPECT_EQ(InputMessages(), std::vector<u32>{DX9_MSG_DEVICE_RESET});
}

TEST_F(Dx9DeviceTest, EveryResetFailingLosesTheDeviceAndTheCommandAnswersOne) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    D3d9InjectFault("Reset", 0, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Apply(DX9_SETTINGS_MODE), DDI_ERR_SETTINGS);
    EXPECT_EQ(context->devLost, 1u);
    // The flag must come down on the failure path as well, or the next settings change would hit
    // the assertion against nesting.
    EXPECT_FALSE(g_updating);
    // A reset command while lost leaves the device alone.
    LogCalls();
    EXPECT_EQ(Buffer().Add(GrDdiReset{}).Run(1), DDI_OK);
    EXPECT_EQ(CallCount("Reset"), 0u);
    D3d9ClearFaults();
    EXPECT_EQ(Dx9BeginScene(context), DDI_OK);  // brings it back
    EXPECT_EQ(context->devLost, 0u);
    // The scene is ended directly on the device here, so the context's flag has to be cleared by
    // hand to stay in step with it.
    context->device->EndScene();
    context->inScene = 0;
}

TEST_F(Dx9DeviceTest, LossAtPresentIsMendedByTheNextSceneAndReportedOnce) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    InputMessages();
    ASSERT_EQ(Dx9BeginScene(context), DDI_OK);
    D3d9InjectFault("Present", 1, D3DERR_DEVICELOST);
    // A loss found while presenting is not an error of the command. It is noted in devLost, and
    // the scene is closed all the same.
    ASSERT_EQ(Present(0), DDI_OK);
    EXPECT_EQ(context->devLost, 1u);
    EXPECT_EQ(context->inScene, 0u);

    s_device.writes.clear();
    // Beginning the next scene is what resets the device, so no command from the application is
    // needed to recover.
    ASSERT_EQ(Dx9BeginScene(context), DDI_OK);
    EXPECT_EQ(context->devLost, 0u);
    EXPECT_EQ(s_device.resets, 1u);
    EXPECT_EQ(InputMessages(), std::vector<u32>{DX9_MSG_DEVICE_RESET});
    // The back end's own moves wrote no marked size.
    for (const MetricWrite& w : s_device.writes)
        EXPECT_FALSE(w.mark) << w.metric;
    Present(0);
}

TEST_F(Dx9DeviceTest, PresentAfterAResetKeepsTheBooksButShowsNothing) {
    Metric(GR_METRIC_SIZE_X, 40);
    Metric(GR_METRIC_SIZE_Y, 30);
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    GrDdiSetRenderTarget target{};
    target.renderId = target.depthId = DDI_INVALID_ID;
    target.useDepth = 1;
    ASSERT_EQ(Buffer().Add(target).Run(1), DDI_OK);  // takes the back buffer and the depth surface
    ASSERT_NE(context->backBufferSurface, nullptr);
    ASSERT_NE(context->depthSurface, nullptr);
    LogCalls();
    // Both fields are set by hand, so the present below has a pending error to report and an
    // amount of video memory to account for.
    context->errorPending = 1;
    context->vidMemResources = 1000;
    u32 frame = context->frameCount;
    ASSERT_EQ(Present(1), DDI_OK);
    EXPECT_EQ(CallCount("Present"), 0u);
    // The display at 4 bytes a pixel, then the 40 x 30 back buffer (X8R8G8B8) and its D24S8
    // depth buffer at 4 bytes each.
    ASSERT_EQ(context->displayMode[3], u32(D3DFMT_X8R8G8B8));
    // The 4ull makes the whole product 64 bits wide before the sizes are multiplied in.
    const u64 display = 4ull * context->displayMode[0] * context->displayMode[1];
    EXPECT_EQ(s_device.counters[GR_COUNTER_VIDMEM_RESOURCES], 1000u);
    // The two 40 x 30 surfaces take 4800 bytes each, so the total is 1000 + display + 9600.
    EXPECT_EQ(s_device.counters[GR_COUNTER_VIDMEM_TOTAL], 1000 + display + 2 * 40 * 30 * 4);
    // The amount is per frame: once reported it starts again from zero. The reference to the back
    // buffer is dropped at the same point.
    EXPECT_EQ(context->vidMemResources, 0u);
    EXPECT_EQ(context->backBufferSurface, nullptr);
    EXPECT_EQ(context->frameCount, frame + 1);
    EXPECT_EQ(context->errorPending, 0u);
    auto messages = InputMessages();
    // The FIFO may also hold messages from the creation, so the test searches for this one instead
    // of comparing the whole list.
    EXPECT_NE(std::find(messages.begin(), messages.end(), DX9_MSG_RESOURCE_ERROR), messages.end());
    ASSERT_EQ(Present(0), DDI_OK);
    EXPECT_EQ(CallCount("Present"), 1u);

    context->frameCount = 0xFFFFFFFFu;  // wraps past 0
    Present(1);
    // Adding 1 to 0xFFFFFFFF gives 0, which is skipped, so the next frame is number 1.
    EXPECT_EQ(context->frameCount, 1u);
}

TEST_F(Dx9DeviceTest, TheSameGammaTwiceStillReachesTheDevice) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    context->adapter.devCaps |= DX9_CAPS_FULLSCREEN_GAMMA;
    // The metric is fixed point with 16 fractional bits, so this is a gamma of 2.0, and the ramp
    // becomes a square root.
    Metric(GR_METRIC_GAMMA, 2 * 65536);
    D3DGAMMARAMP first = {}, second = {};
    ASSERT_EQ(Apply(0x20), DDI_OK);
    context->device->GetGammaRamp(0, &first);
    ASSERT_EQ(Apply(0x20), DDI_OK);
    context->device->GetGammaRamp(0, &second);
    // Entry 255 is left out because it is the one altered on the second call; 254 shows that its
    // neighbour is not. As an example, entry 64 is sqrt(64 / 255) * 65535, rounded down to 32831.
    for (u32 i : {0u, 1u, 64u, 128u, 254u}) {
        WORD expected = WORD(std::floor(std::sqrt(i / 255.0) * 65535.0));
        EXPECT_EQ(first.red[i], expected) << i;
        EXPECT_EQ(second.blue[i], expected) << i;
    }
    EXPECT_EQ(first.green[255], 65535);
    EXPECT_EQ(second.green[255], 65534);  // the lowest bit flipped so the driver sees a change
}

TEST_F(Dx9DeviceTest, SettingsChangesReapplyTheStoredClipPlanesAndViewportUnlessLost) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    ASSERT_NE(context->device, nullptr);
    // The plane and the viewport are put straight into the context, past the commands, so the
    // device learns of them only when a settings change reapplies them.
    context->clipPlaneArray.Add(GrDdiPlane{0, 1, 0, -2});
    const float half[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    memcpy(context->viewport, half, sizeof(half));

    // Only the flag is set; the device still works, so its state can be read afterwards to show
    // that nothing was sent to it.
    context->devLost = 1;
    ASSERT_EQ(Apply(0x2 | 0x20000), DDI_OK);
    context->devLost = 0;
    // A value the device would not return, so a query that failed to write would be noticed.
    DWORD enable = 0xDEAD;
    context->device->GetRenderState(D3DRS_CLIPPLANEENABLE, &enable);
    EXPECT_EQ(enable, 0u);

    ASSERT_EQ(Apply(0x2), DDI_OK);
    context->device->GetRenderState(D3DRS_CLIPPLANEENABLE, &enable);
    // One bit per plane: plane 0 alone gives 1.
    EXPECT_EQ(enable, 1u);
    float plane[4] = {};
    context->device->GetClipPlane(0, plane);
    EXPECT_EQ(plane[3], -2.0f);

    ASSERT_EQ(Apply(0x20000), DDI_OK);
    D3DVIEWPORT9 viewport{};
    context->device->GetViewport(&viewport);
    // Half of an odd size rounds up: a width of 5 gives 3.
    EXPECT_EQ(viewport.Width, (context->backBufferDesc.Width + 1) / 2);
    EXPECT_EQ(viewport.Height, (context->backBufferDesc.Height + 1) / 2);
    // Direct3D counts Y downwards from the top, while the stored rectangle starts at the bottom.
    // With a height of 201 the viewport is 101 high and starts at 100.
    EXPECT_EQ(viewport.Y, context->backBufferDesc.Height - viewport.Height);  // counted from the bottom
}

TEST_F(Dx9DeviceTest, AltEnterGoesFullScreenRetryingTheRefreshRateAndElseComesBack) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    HWND window = context->devWindow;
    // The full-screen reset fails at both depth formats, then again at refresh rate 0.
    Metric(GR_METRIC_REFRESH_RATE, 75, DX9_MODE_FULL_SCREEN);
    // Two depth formats at 75 Hz and the same two at rate 0 make four failures. The fifth reset,
    // back to windowed mode, is allowed to succeed, which is why the device does not end up lost.
    for (unsigned nth = 1; nth <= 4; ++nth)
        D3d9InjectFault("Reset", nth, D3DERR_NOTAVAILABLE);
    s_device.writes.clear();
    // Alt+Enter reaches a window as SC_KEYMENU with the character code of the key, 13 for Enter.
    SendMessage(window, WM_SYSCOMMAND, SC_KEYMENU, 13);
    EXPECT_EQ(context->window.devMode, u32(DX9_MODE_WINDOWED));
    EXPECT_EQ(s_device.mode, u32(DX9_MODE_WINDOWED));
    EXPECT_EQ(context->devLost, 0u);
    EXPECT_EQ(s_device.values[DX9_MODE_FULL_SCREEN][GR_METRIC_REFRESH_RATE], 75u);  // written back
    // The table shows just the final 75, so the attempt at rate 0 has to be looked up in the list
    // of writes.
    bool triedZero = false;
    for (const MetricWrite& w : s_device.writes)
        triedZero |= w.metric == GR_METRIC_REFRESH_RATE && w.value == 0;
    EXPECT_TRUE(triedZero);

    // Succeeding the second time (refresh rate 0) keeps full screen.
    for (unsigned nth = 1; nth <= 2; ++nth)
        D3d9InjectFault("Reset", nth, D3DERR_NOTAVAILABLE);
    // Both depth formats fail at 75 Hz and the third reset, at rate 0 with D24S8, works.
    SendMessage(window, WM_SYSCOMMAND, SC_KEYMENU, 13);
    EXPECT_EQ(context->window.devMode, u32(DX9_MODE_FULL_SCREEN));
    // Visibility is masked out; what is left must be a popup without caption or border, so the
    // client area covers the window.
    EXPECT_EQ(unsigned(GetWindowLongPtr(window, GWL_STYLE)) & ~WS_VISIBLE, WS_POPUP | WS_SYSMENU);
    EXPECT_EQ(SendMessage(window, WM_NCHITTEST, 0, 0), LRESULT(HTCLIENT));

    // Any other Alt key does nothing; hidden mode ignores Alt+Enter.
    SendMessage(window, WM_SYSCOMMAND, SC_KEYMENU, 'f');
    EXPECT_EQ(context->window.devMode, u32(DX9_MODE_FULL_SCREEN));
    D3d9ClearFaults();
}

TEST_F(Dx9DeviceTest, OnlyAUsersResizeWritesSizeMetrics) {
    Metric(GR_METRIC_SIZE_X, 320);
    Metric(GR_METRIC_SIZE_Y, 200);
    s_device.writes.clear();
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    RECT client;
    GetClientRect(context->devWindow, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 200);
    for (const MetricWrite& w : s_device.writes)
        EXPECT_FALSE(w.mark) << w.metric;

    s_device.writes.clear();
    RECT outer;
    GetWindowRect(context->devWindow, &outer);
    // MoveWindow takes the outer size. The frame stays the same, so 10 more outside means 330
    // inside, with the height still 200.
    MoveWindow(context->devWindow, outer.left, outer.top, outer.right - outer.left + 10, outer.bottom - outer.top, true);
    // Width and height are written together even though just the width changed, and there is no
    // position write because the corner stayed where it was.
    ASSERT_EQ(s_device.writes.size(), 2u);
    EXPECT_EQ(s_device.writes[0].metric, u32(GR_METRIC_SIZE_X));
    EXPECT_EQ(s_device.writes[0].value, 330u);
    EXPECT_TRUE(s_device.writes[0].mark);
    EXPECT_EQ(s_device.writes[1].value, 200u);
}

TEST_F(Dx9DeviceTest, ClosingTheLastWindowPostsQuitAndHidesTheContext) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    HWND window = nullptr;
    GrDdiGetWindow get{};
    get.window.Set(&window);
    ASSERT_EQ(Buffer().Add(get).Run(1), DDI_OK);
    EXPECT_EQ(window, context->devWindow);
    ASSERT_EQ(Buffer().Add(GrDdiDestroyWindow{}).Run(1), DDI_OK);
    EXPECT_EQ(context->devWindow, nullptr);
    EXPECT_EQ(context->window.devMode, u32(DX9_MODE_HIDDEN));
    EXPECT_EQ(g_windowCount, 0u);
    MSG msg;
    bool quit = false;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        quit |= msg.message == WM_QUIT;
    // The quit message may already have been taken out by the loop. The short circuit matters:
    // GetMessage would then wait on an empty queue, while with a quit still pending it returns 0.
    EXPECT_TRUE(quit || GetMessage(&msg, nullptr, 0, 0) == 0);
    // Without a window a settings change has nothing to do and answers 0.
    EXPECT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
}

TEST_F(Dx9DeviceTest, TitlesStayUtf16AndDisablingCapsRewritesTheMetric) {
    // UTF-8 bytes: C3 A9 is U+00E9 and E6 BC A2 is U+6F22. Both must arrive as single UTF-16
    // units, not as one character per byte.
    s_device.title = "D\xC3\xA9mo \xE6\xBC\xA2";
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE | DX9_SETTINGS_TITLE), DDI_OK);
    char16_t title[32];
    GetWindowText(context->devWindow, title, 32);
    EXPECT_EQ(std::u16string(title), u"D\u00e9mo \u6f22");

    // Both bits are set by hand so that the command has something to remove, whatever the adapter
    // reports.
    context->adapter.devCaps |= DX9_CAPS_PS_11 | DX9_CAPS_VS_11;
    GrDdiDisableCaps disable{};
    disable.disabledDevCaps = DX9_CAPS_PS_11;
    ASSERT_EQ(Buffer().Add(disable).Run(1), DDI_OK);
    EXPECT_EQ(context->adapter.devCaps & DX9_CAPS_PS_11, 0u);
    EXPECT_EQ(s_device.values[DX9_MODE_WINDOWED][GR_METRIC_ADAPTER_CAPS], context->adapter.devCaps | 0x400000u);
}

TEST_F(Dx9DeviceTest, AResetDropsTheImmediateQueriesWhichComeBackOnUse) {
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    IGrDdi* ddi = Dx9ContextGetDdi(1);
    ASSERT_TRUE(ddi->CreateQuery(0));
    ASSERT_EQ(Buffer().Add(GrDdiReset{}).Run(1), DDI_OK);
    EXPECT_EQ(context->devLost, 0u);
    // Starts at 1 so that the 0 checked at the end must have been written by the query.
    u32 pixels = 1;
    EXPECT_FALSE(ddi->GetQueryResult(0, false, &pixels));  // gone with the old device state
    ASSERT_EQ(Dx9BeginScene(context), DDI_OK);
    // No second CreateQuery is needed: beginning a query that the reset dropped makes it anew
    // under the same id.
    ddi->BeginQuery(0);  // made again
    ddi->EndQuery(0);
    // The second argument asks to wait for the result; nothing was drawn between begin and end, so
    // the count is 0.
    EXPECT_TRUE(ddi->GetQueryResult(0, true, &pixels));
    EXPECT_EQ(pixels, 0u);
    Present(0);
}

TEST_F(Dx9DeviceTest, ExtensionsRunAroundEveryResetInRegistrationOrder) {
    static std::string s_order;
    s_order.clear();
    // The first function runs before the device is made or reset, the second after it. All the
    // first ones run before any second one, and both groups keep the order of registration, not
    // the reverse.
    Dx9ExtensionAdd([] { s_order += "r1 "; }, [] { s_order += "s1 "; });
    Dx9ExtensionAdd([] { s_order += "r2 "; }, [] { s_order += "s2 "; });
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    EXPECT_EQ(s_order, "r1 r2 s1 s2 ");
    s_order.clear();
    ASSERT_EQ(Buffer().Add(GrDdiReset{}).Run(1), DDI_OK);
    EXPECT_EQ(s_order, "r1 r2 s1 s2 ");
}

// The class cursor of the device windows, read by setting it and putting it back.
static HCURSOR ClassCursorOf(HWND window) {
    HCURSOR cursor = SetClassCursor(window, nullptr);
    SetClassCursor(window, cursor);
    return cursor;
}

// Whether a cursor exists and every one of its pixels is fully transparent.
static bool IsBlank(HCURSOR cursor) {
    std::vector<uint32_t> pixels(32 * 32, 1);
    // A cursor whose image cannot be read does not count as blank, which keeps a missing cursor
    // apart from a transparent one.
    if (!GetCursorImage(cursor, pixels.data(), nullptr, nullptr))
        return false;
    for (uint32_t p : pixels)
        if (p >> 24)
            return false;
    return true;
}

TEST_F(Dx9DeviceTest, ACursorTextureBecomesTheWindowsCursorWhereAlphaReachesHalf) {
    Dx9DispatchTable()[DDI_CMD_SET_CURSOR] = m_saved;  // the real handler
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    // Without a cursor of its own the window shows no pointer: its class cursor is blank
    // (a null one would be the arrow).
    EXPECT_TRUE(IsBlank(ClassCursorOf(context->devWindow)));
    GrDdiSetCursor set{};
    set.textureId = 4;
    set.hotSpotX = 5;
    set.hotSpotY = 9;
    // Without the HAL capability the command is refused and must leave no trace: neither a cursor
    // nor a remembered texture id.
    context->adapter.devCaps &= ~DX9_CAPS_HAL;
    EXPECT_EQ(Buffer().Add(set).Run(1), DDI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(context->cursor, nullptr);
    EXPECT_EQ(context->cursorTextureId, -1);

    context->adapter.devCaps |= DX9_CAPS_HAL;
    ASSERT_EQ(Buffer().Add(set).Run(1), DDI_OK);
    ASSERT_NE(context->cursor, nullptr);
    EXPECT_EQ(GetCursor(), context->cursor);
    std::vector<uint32_t> pixels(32 * 32);
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(GetCursorImage(static_cast<HCURSOR>(context->cursor), pixels.data(), &x, &y));
    EXPECT_EQ(x, 5u);
    EXPECT_EQ(y, 9u);
    // Alpha ends up all or nothing. The first 16 rows, pixels 0 to 511, fall below half and become
    // 0 including their colour; from pixel 512 on they are opaque and keep it, so 512 is
    // 0xFF123656.
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[511], 0u);
    EXPECT_EQ(pixels[512], 0xFF000000u | (0x123456u + 512));
    EXPECT_EQ(pixels[1023], 0xFF000000u | (0x123456u + 1023));

    // A reset drops the cursor handle and keeps the texture; -1 takes it away for good.
    ASSERT_EQ(Buffer().Add(GrDdiReset{}).Run(1), DDI_OK);
    EXPECT_EQ(context->cursor, nullptr);
    EXPECT_EQ(context->cursorTextureId, 4);
    // The cursor is rebuilt from the texture id that survived the reset, without another set
    // command, and becomes the class cursor again.
    ASSERT_EQ(Apply(DX9_SETTINGS_CURSOR), DDI_OK);
    EXPECT_NE(context->cursor, nullptr);
    EXPECT_EQ(ClassCursorOf(context->devWindow), context->cursor);
    // Clearing restores the blank class cursor as well, since a null class cursor would bring the
    // arrow back.
    set.textureId = -1;
    ASSERT_EQ(Buffer().Add(set).Run(1), DDI_OK);
    EXPECT_EQ(context->cursor, nullptr);
    EXPECT_EQ(GetCursor(), nullptr);
    EXPECT_TRUE(IsBlank(ClassCursorOf(context->devWindow)));
}

TEST_F(Dx9DeviceTest, FullScreenClipsTheCursorWhileActiveAndHitsOnlyTheClient) {
    // Chosen before the first settings change, so the device is created in full screen and does
    // not switch to it later.
    s_device.mode = DX9_MODE_FULL_SCREEN;
    ASSERT_EQ(Apply(DX9_SETTINGS_MODE), DDI_OK);
    HWND window = context->devWindow;
    // The cursor is confined to the screen while the application is active and must be released on
    // deactivation, or the user could not reach other windows or monitors.
    SendMessage(window, WM_ACTIVATEAPP, 1, 0);
    RECT clip;
    ASSERT_TRUE(GetClipCursor(&clip));
    EXPECT_EQ(u32(clip.right - clip.left), context->adapterMode[0]);
    EXPECT_EQ(SendMessage(window, WM_NCHITTEST, 0, 0), LRESULT(HTCLIENT));
    SendMessage(window, WM_ACTIVATEAPP, 0, 0);
    EXPECT_FALSE(GetClipCursor(&clip));
    // Maximising asks for full screen, which it already is: nothing else changes.
    SendMessage(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_EQ(context->window.devMode, u32(DX9_MODE_FULL_SCREEN));
}

// Each block runs in a child process that is expected to print the assertion text and exit with
// code 1, so flags set there, such as g_updating, do not leak into other tests. There is no
// fixture, so headless mode is switched on and the context created here.
TEST(Dx9DeviceDeathTest, NestedSettingsAndDisallowedCapsAssert) {
    Platform::D3d9TestHeadless();
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Buffer().Add(CreateContext()).Run(1);
            g_updating = true;
            Dx9ApplySettings(Dx9ContextGet(1), DX9_SETTINGS_MODE);
        },
        testing::ExitedWithCode(1), "report !g_updating");
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Buffer().Add(CreateContext()).Run(1);
            GrDdiDisableCaps disable{};
            disable.disabledDevCaps = 0x1;
            Buffer().Add(disable).Run(1);
        },
        testing::ExitedWithCode(1), "report cmd.disabledDevCaps & allowDisable");
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Buffer().Add(CreateContext()).Run(1);
            GrDdiWindow window{};
            window.command = 7;
            Buffer().Add(window).Run(1);
        },
        testing::ExitedWithCode(1), "report No valid case for switch variable 'command'");
}
