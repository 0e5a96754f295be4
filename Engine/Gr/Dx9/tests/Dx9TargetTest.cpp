#include "Core/Platform/Linux/Standalone/Error.h"
#include "Engine/Gr/Dx9/tests/Dx9DeviceFixture.h"

namespace {

using namespace Platform;
using Dx9TargetTest = Dx9DeviceFixture;

GrDdiSetViewport Viewport(float x0, float y0, float x1, float y1, u32 applyNow = 1) {
    GrDdiSetViewport cmd{};
    cmd.x0 = x0, cmd.y0 = y0, cmd.x1 = x1, cmd.y1 = y1, cmd.applyNow = applyNow;
    return cmd;
}

GrDdiSetRenderTarget Target(i32 renderId, i32 depthId = DDI_INVALID_ID, u32 useDepth = 1) {
    GrDdiSetRenderTarget cmd{};
    cmd.renderId = renderId, cmd.depthId = depthId, cmd.useDepth = useDepth;
    return cmd;
}

GrDdiClear Clear(u32 flags, u32 color) {
    GrDdiClear cmd{};
    cmd.flags = flags, cmd.color = color;
    return cmd;
}

GrDdiCopyTexture Copy(i32 source, i32 dest) {
    GrDdiCopyTexture cmd{};
    cmd.sourceId = source, cmd.destId = dest;
    return cmd;
}

// What the copy function of a read-back received; pixels copied when there were any.
struct Received {
    u32 calls = 0;
    bool hadPixels = false;
    u32 sourceFormat = 0, pitch = 0;
    Coord2u sourceDims{};
    std::vector<u32> pixels;
};
Received s_received;

void ReceivePixels(void*, u32, const Coord2u*, const void* bits, u32 format, const Coord2u* dims, u32 pitch) {
    ++s_received.calls;
    s_received.hadPixels = bits != nullptr;
    s_received.sourceFormat = format;
    s_received.sourceDims = *dims;
    s_received.pitch = pitch;
    s_received.pixels.clear();
    for (u32 y = 0; bits && y < dims->y; ++y) {
        const u32* row = reinterpret_cast<const u32*>(static_cast<const u8*>(bits) + size_t(y) * pitch);
        s_received.pixels.insert(s_received.pixels.end(), row, row + dims->x);
    }
}

GrDdiReadColorBuffer ReadBack() {
    GrDdiReadColorBuffer cmd{};
    cmd.copy.Set(reinterpret_cast<const void*>(&ReceivePixels));
    cmd.destFormat = GR_FORMAT_ARGB_8888;
    return cmd;
}

D3DVIEWPORT9 DeviceViewport(IDirect3DDevice9* device) {
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    return viewport;
}

TEST_F(Dx9TargetTest, ViewportFractionsCountFromTheBottomAndRoundToNearest) {
    Attach({640, 480});
    struct Case {
        float x0, y0, x1, y1;
        DWORD x, y, width, height;
    };
    const Case cases[] = {
        {0, 0, 1, 0.5f, 0, 240, 640, 240},            // the lower half
        {0.25f, 0.5f, 0.75f, 1, 160, 0, 320, 240},    // the upper middle
        {0.1f, 0.1f, 0.3f, 0.3f, 64, 336, 128, 96},   // 63.99.. and 191.99.. round up
        {-0.5f, 0.25f, 0.5f, 0.5f, 0, 240, 320, 120}, // negative: clamped
        {0.5f, 0, 2, 1, 320, 0, 320, 480},            // past the target: clamped
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Buffer().Add(Viewport(c.x0, c.y0, c.x1, c.y1)).Run(1), DDI_OK);
        D3DVIEWPORT9 v = DeviceViewport(context->device);
        EXPECT_EQ(v.X, c.x) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
        EXPECT_EQ(v.Y, c.y) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
        EXPECT_EQ(v.Width, c.width) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
        EXPECT_EQ(v.Height, c.height) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
    }
    // Inverted fractions clamp to an empty viewport, which the device refuses: no assertion.
    ASSERT_EQ(Buffer().Add(Viewport(0.75f, 0, 0.25f, 1, 0)).Run(1), DDI_OK);
    EXPECT_EQ(Dx9ApplyViewport(context), DDI_ERR_NOT_SUPPORTED);

    // Stored but not applied outside a frame or while lost; a render-target texture is the
    // size the viewport divides.
    s_calls.clear();
    Buffer().Add(Viewport(0, 0, 0.5f, 0.5f, 0)).Run(1);
    context->devLost = 1;
    Buffer().Add(Viewport(0, 0, 0.5f, 0.5f, 1)).Run(1);
    context->devLost = 0;
    EXPECT_EQ(CountCalls("SetViewport"), 0u);
    EXPECT_EQ(context->viewport[2], 0.5f);
    AddTexture(2, 100, 40);
    ASSERT_EQ(Buffer().Add(Target(2)).Run(1), DDI_OK);
    ASSERT_EQ(Dx9ApplyViewport(context), DDI_OK);
    D3DVIEWPORT9 v = DeviceViewport(context->device);
    EXPECT_EQ(v.Y, 20u);
    EXPECT_EQ(v.Width, 50u);
    EXPECT_EQ(IDxDeviceGetRenderTarget(context), 2);
}

IDirect3DSurface9* BoundDepth(IDirect3DDevice9* device) {
    IDirect3DSurface9* depth = nullptr;
    if (device->GetDepthStencilSurface(&depth) != D3D_OK)
        return nullptr;
    depth->Release();  // the context keeps its own reference
    return depth;
}

TEST_F(Dx9TargetTest, TargetsLargerThanTheBackBufferShareOneGrowingDepthSurface) {
    Attach({64, 64});
    AddTexture(1, 32, 32);
    AddTexture(2, 128, 64);
    AddTexture(3, 96, 128);
    ASSERT_EQ(Buffer().Add(Target(1)).Run(1), DDI_OK);
    EXPECT_EQ(BoundDepth(context->device), context->depthSurface);
    EXPECT_EQ(context->largeDepthSurface, nullptr);

    ASSERT_EQ(Buffer().Add(Target(2)).Run(1), DDI_OK);
    ASSERT_NE(context->largeDepthSurface, nullptr);
    EXPECT_EQ(BoundDepth(context->device), context->largeDepthSurface);
    EXPECT_EQ(context->largeDepthSize[0], 128u);
    EXPECT_EQ(context->largeDepthSize[1], 64u);

    ASSERT_EQ(Buffer().Add(Target(3)).Run(1), DDI_OK);
    EXPECT_EQ(context->largeDepthSize[0], 128u);
    EXPECT_EQ(context->largeDepthSize[1], 128u);
    EXPECT_EQ(CountCalls("CreateDepthStencilSurface"), 2u);
    EXPECT_EQ(CountCalls("EvictManagedResources"), 2u);
    // Covered now: no further growth.
    ASSERT_EQ(Buffer().Add(Target(2)).Run(1), DDI_OK);
    EXPECT_EQ(CountCalls("CreateDepthStencilSurface"), 2u);

    // Without depth nothing is bound, unless the work-around keeps one.
    ASSERT_EQ(Buffer().Add(Target(1, DDI_INVALID_ID, 0)).Run(1), DDI_OK);
    EXPECT_EQ(BoundDepth(context->device), nullptr);
    EXPECT_TRUE(context->depthDisabled);
    context->adapter.compatFlags |= 0x400000;
    ASSERT_EQ(Buffer().Add(Target(1, DDI_INVALID_ID, 0)).Run(1), DDI_OK);
    EXPECT_EQ(BoundDepth(context->device), context->depthSurface);
    EXPECT_TRUE(context->depthDisabled);

    // Back to the back buffer with its own depth and the viewport applied.
    s_calls.clear();
    ASSERT_EQ(Buffer().Add(Target(DDI_INVALID_ID)).Run(1), DDI_OK);
    EXPECT_EQ(BoundDepth(context->device), context->depthSurface);
    EXPECT_FALSE(context->depthDisabled);
    EXPECT_EQ(CountCalls("SetViewport"), 1u);

    // No video memory for the depth surface answers 8.
    AddTexture(4, 256, 256);
    D3d9InjectFault("CreateDepthStencilSurface", 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(Buffer().Add(Target(4)).Run(1), DDI_ERR_OUT_OF_VIDEO_MEMORY);
    EXPECT_TRUE(context->depthDisabled);
}

TEST_F(Dx9TargetTest, AMultisampledBackBufferSendsASingleSampledTargetToTheLargeDepth) {
    Attach({64, 64, true, D3DMULTISAMPLE_4_SAMPLES});
    AddTexture(1, 64, 64);
    ASSERT_EQ(Buffer().Add(Target(1)).Run(1), DDI_OK);
    EXPECT_NE(context->largeDepthSurface, nullptr);
    EXPECT_EQ(BoundDepth(context->device), context->largeDepthSurface);
}

TEST_F(Dx9TargetTest, TargetRefusalsAndTheDepthTextureSizeRule) {
    Attach();
    AddTexture(1, 32, 32, false);  // no render target
    AddTexture(2, 32, 32);
    AddTexture(3, 16, 16);
    EXPECT_EQ(Buffer().Add(Target(1)).Run(1), DDI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Buffer().Add(Target(9)).Run(1), DDI_ERR_NOT_SUPPORTED);
    // A depth texture of another size answers 7; the target is bound with the automatic
    // depth buffer instead.
    EXPECT_EQ(Buffer().Add(Target(2, 3)).Run(1), DDI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(CountCalls("SetRenderTarget"), 1u);
    EXPECT_EQ(BoundDepth(context->device), context->depthSurface);
    // A depth texture of the target's size is the depth buffer, even where depth is unused.
    ASSERT_EQ(context->device->CreateTexture(32, 32, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_INTZ, D3DPOOL_DEFAULT,
                                             &s_textures.textures[5], nullptr),
              D3D_OK);
    EXPECT_EQ(Buffer().Add(Target(2, 5, 0)).Run(1), DDI_OK);
    IDirect3DSurface9* level = nullptr;
    s_textures.textures[5]->GetSurfaceLevel(0, &level);
    EXPECT_EQ(BoundDepth(context->device), level);
    EXPECT_TRUE(context->depthDisabled);
    level->Release();
    // A driver-internal error refuses drawing until present.
    D3d9InjectFault("SetRenderTarget", 1, D3DERR_DRIVERINTERNALERROR);
    GrDdiSetRenderTarget target = Target(2);
    target.header = {sizeof(target), DDI_CMD_SET_RENDER_TARGET};
    EXPECT_EQ(Dx9DispatchCommand(1, {reinterpret_cast<const u8*>(&target), 0, sizeof(target), target.header.type}),
              DDI_ERR_RESOURCE);
    EXPECT_TRUE(context->errorPending);
    context->errorPending = 0;
}

std::vector<u32> Expected(u32 width, u32 height, u32 top, u32 bottom, u32 split) {
    std::vector<u32> pixels(size_t(width) * height);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = y < split ? top : bottom;
    return pixels;
}

TEST_F(Dx9TargetTest, ClearsCopiesAndReadBackProduceTheExpectedPixels) {
    constexpr u32 RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF;
    Attach({64, 32});
    // Red everywhere, then green through a viewport on the lower half (the clear covers
    // only the viewport).
    Buffer clears;
    clears.Add(Clear(CLEAR_COLOR | CLEAR_DEPTH, RED)).Add(Viewport(0, 0, 1, 0.5f)).Add(Clear(CLEAR_COLOR, GREEN));
    ASSERT_EQ(clears.Run(1), DDI_OK);
    EXPECT_TRUE(context->inScene);
    s_received = {};
    ASSERT_EQ(Buffer().Add(ReadBack()).Run(1), DDI_OK);
    EXPECT_FALSE(context->inScene);
    ASSERT_EQ(s_received.calls, 1u);
    EXPECT_EQ(s_received.sourceFormat, u32(GR_FORMAT_ARGB_8888));
    EXPECT_EQ(s_received.sourceDims.x, 64u);
    EXPECT_EQ(s_received.pitch, 64u * 4);
    EXPECT_EQ(s_received.pixels, Expected(64, 32, RED, GREEN, 16));

    // A render target cleared blue, copied into a second texture; the back buffer copied
    // into a third; each read back from its texture.
    AddTexture(1, 64, 32);
    AddTexture(2, 64, 32);
    AddTexture(3, 64, 32);
    AddTexture(4, 32, 32);
    Buffer work;
    work.Add(Target(1)).Add(Clear(CLEAR_COLOR, BLUE)).Add(Copy(1, 2)).Add(Copy(DDI_INVALID_ID, 3));
    ASSERT_EQ(work.Run(1), DDI_OK);
    for (i32 id : {2, 3}) {
        s_received = {};
        ASSERT_EQ(Buffer().Add(Target(id)).Add(ReadBack()).Run(1), DDI_OK) << id;
        EXPECT_EQ(s_received.pixels, id == 2 ? Expected(64, 32, BLUE, BLUE, 0) : Expected(64, 32, RED, GREEN, 16))
            << id;
    }

    // Different sizes answer 7 and leave the destination alone.
    EXPECT_EQ(Buffer().Add(Copy(DDI_INVALID_ID, 4)).Run(1), DDI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Buffer().Add(Copy(4, 2)).Run(1), DDI_ERR_NOT_SUPPORTED);
    // A destination without a surface answers 7 whatever its lookup said; the source's
    // lookup result is passed on.
    s_textures.lookupResult[3] = DDI_ERR_OUT_OF_VIDEO_MEMORY;
    EXPECT_EQ(Buffer().Add(Copy(1, 3)).Run(1), DDI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Buffer().Add(Copy(3, 2)).Run(1), DDI_ERR_OUT_OF_VIDEO_MEMORY);
    s_textures.lookupResult[3] = 0;
    s_received = {};
    ASSERT_EQ(Buffer().Add(Target(2)).Add(ReadBack()).Run(1), DDI_OK);
    EXPECT_EQ(s_received.pixels, Expected(64, 32, BLUE, BLUE, 0));

    // A zero-sized target answers 0 and never calls back.
    s_textures.zeroSize = true;
    s_received = {};
    EXPECT_EQ(Buffer().Add(ReadBack()).Run(1), DDI_OK);
    EXPECT_EQ(s_received.calls, 0u);
}

TEST_F(Dx9TargetTest, AFailedReadBackCallsBackWithoutPixels) {
    Attach({32, 32, false});
    ASSERT_EQ(Buffer().Add(Clear(CLEAR_COLOR, 0xFF123456)).Add(ReadBack()).Run(1), DDI_OK);
    void* kept = context->readbackSurface;
    s_calls.clear();
    struct Case {
        HRESULT fault;
        i32 result;
    };
    for (Case c : {Case{E_FAIL, DDI_ERR_UNKNOWN_COMMAND}, Case{D3DERR_NOTAVAILABLE, DDI_ERR_NOT_SUPPORTED}}) {
        D3d9InjectFault("GetRenderTargetData", 1, c.fault);
        s_received = {};
        EXPECT_EQ(Buffer().Add(ReadBack()).Run(1), c.result);
        EXPECT_EQ(s_received.calls, 1u);
        EXPECT_FALSE(s_received.hadPixels);
        EXPECT_EQ(s_received.pitch, 0u);
    }
    // Kept between read-backs of one size and format.
    EXPECT_EQ(context->readbackSurface, kept);
    EXPECT_EQ(CountCalls("CreateOffscreenPlainSurface"), 0u);
    // While lost the command answers 2 without work.
    context->devLost = 1;
    s_received = {};
    EXPECT_EQ(Dx9DispatchCommand(1, {nullptr, 0, 0, DDI_CMD_READ_COLOR_BUFFER}), DDI_ERR_DEVICE_LOST);
    EXPECT_EQ(s_received.calls, 0u);
    context->devLost = 0;
}

TEST_F(Dx9TargetTest, AMultisampledBackBufferIsResolvedBeforeTheReadBack) {
    Attach({32, 32, false, D3DMULTISAMPLE_4_SAMPLES});
    ASSERT_EQ(Buffer().Add(Clear(CLEAR_COLOR, 0xFF00FF00)).Run(1), DDI_OK);
    s_received = {};
    ASSERT_EQ(Buffer().Add(ReadBack()).Run(1), DDI_OK);
    EXPECT_EQ(CountCalls("CreateRenderTarget"), 1u);
    EXPECT_EQ(CountCalls("StretchRect"), 1u);
    EXPECT_EQ(s_received.pixels, Expected(32, 32, 0xFF00FF00, 0xFF00FF00, 0));

    // No temporary after two tries: the copy from the multisampled buffer fails with 9.
    s_calls.clear();
    D3d9InjectFault("CreateRenderTarget", 0, D3DERR_OUTOFVIDEOMEMORY);
    s_received = {};
    EXPECT_EQ(Buffer().Add(ReadBack()).Run(1), DDI_ERR_UNKNOWN_COMMAND);
    EXPECT_EQ(CountCalls("CreateRenderTarget"), 2u);
    EXPECT_EQ(CountCalls("EvictManagedResources"), 1u);
    EXPECT_EQ(s_received.calls, 1u);
    EXPECT_FALSE(s_received.hadPixels);
}

// A target bound without a depth buffer has only its colour to clear: a clear that asks
// for depth too clears the colour and asserts nothing.
TEST_F(Dx9TargetTest, ClearingDepthOfATargetWithoutDepthClearsItsColour) {
    constexpr u32 GREEN = 0xFF00FF00;
    Attach({64, 32});
    AddTexture(1, 32, 32);
    ASSERT_EQ(Buffer().Add(Target(1, DDI_INVALID_ID, 0)).Add(Clear(CLEAR_COLOR | CLEAR_DEPTH, GREEN)).Run(1), DDI_OK);
    EXPECT_TRUE(context->depthDisabled);
    s_received = {};
    ASSERT_EQ(Buffer().Add(ReadBack()).Run(1), DDI_OK);
    EXPECT_EQ(s_received.pixels, Expected(32, 32, GREEN, GREEN, 0));
}

}  // namespace
