// The headless device on Mesa's software rasteriser: clears, viewports, targets, copies,
// locks, Reset and loss, queries, gamma at Present, the factory's answers, the call log
// and fault injection. Expected pixels are computed by hand or come from golden PNGs
// written by golden/make_golden.py.
#include "Platform/D3d9/tests/D3d9TestFixture.h"

#include <functional>

namespace {

// Drives a Direct3D 9 device and its factory through their public calls and judges them by return
// codes, by pixels read back and by the lines gathered in s_log. The fixture tests start from a
// newly made 64 x 64 device, change its state, then read surfaces through ReadBackBuffer, Read or
// ReadPresented. References held in local Ref objects end with the test body, before TearDown
// checks that the device's count reaches 0. The log keeps growing during a test, so tests that
// count lines clear it first. The last test runs without the fixture, in a child process.
TEST_F(D3d9Test, ClearFillsEveryPixelAndPresentShowsTheTopRowFirst) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF204080, 1.0f, 0),
              D3D_OK);
    Image back = ReadBackBuffer();
    // Read returns an empty image when its lock fails, and the loop below would then pass without
    // looking at a pixel. For this device the count must be 64 * 64 = 4096.
    ASSERT_EQ(back.pixels.size(), size_t(SIZE) * SIZE);
    for (uint32_t pixel : back.pixels)
        ASSERT_EQ(pixel, 0xFF204080u);

    // The top quarter red: after Present the window's top rows are red, the rest as cleared.
    D3DRECT top = {0, 0, int32_t(SIZE), int32_t(SIZE / 4)};
    // The rectangle covers rows 0 to 15. OpenGL counts rows from the bottom, so a missing flip in
    // Present would show the red in rows 48 to 63 instead.
    ASSERT_EQ(device->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    Image shown = ReadPresented();
    ASSERT_EQ(shown.width, SIZE);
    ASSERT_EQ(shown.height, SIZE);
    for (UINT y = 0; y < SIZE; ++y)
        ASSERT_EQ(shown.At(SIZE / 2, y), y < SIZE / 4 ? 0xFFFF0000u : 0xFF204080u) << "row " << y;
}

// Three clears are laid over one another, black everywhere, white in the viewport and green in a
// rectangle, so each pixel's colour tells which of them reached it.
TEST_F(D3d9Test, ClearStaysInsideTheViewportAndItsRectangles) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // Covers columns 8 to 27 and rows 16 to 25; the right and bottom edges, 28 and 26, are
    // outside.
    D3DVIEWPORT9 viewport = {8, 16, 20, 10, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&viewport), D3D_OK);
    // With no rectangles, Clear fills the viewport and not the whole target, so the black border
    // must survive.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    // A rectangle reaching out of the viewport is cut to it.
    D3DRECT rect = {0, 20, 12, 40};
    // The rectangle spans columns 0 to 11 and rows 20 to 39. Cut to the viewport it leaves columns
    // 8 to 11 and rows 20 to 25, which is 4 x 6 = 24 green pixels.
    ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    Image image = ReadBackBuffer();
    for (UINT y = 0; y < SIZE; ++y) {
        for (UINT x = 0; x < SIZE; ++x) {
            bool inViewport = x >= 8 && x < 28 && y >= 16 && y < 26;
            // Only the rectangle's right and top edges need a test here, because inViewport
            // already gives the left and bottom limits of the overlap.
            bool inRect = inViewport && x < 12 && y >= 20;
            uint32_t expected = inRect ? 0xFF00FF00u : inViewport ? 0xFFFFFFFFu : 0xFF000000u;
            ASSERT_EQ(image.At(x, y), expected) << x << ", " << y;
        }
    }

    // Setting render target 0 makes the viewport the whole target again.
    Ref<IDirect3DSurface9> target;
    // At 24 rows this target is too short for the old viewport, which reached down to row 26, so a
    // viewport left over from before would be wrong as well as stale.
    ASSERT_EQ(device->CreateRenderTarget(32, 24, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    D3DVIEWPORT9 whole;
    ASSERT_EQ(device->GetViewport(&whole), D3D_OK);
    EXPECT_EQ(whole.X, 0u);
    EXPECT_EQ(whole.Y, 0u);
    EXPECT_EQ(whole.Width, 32u);
    EXPECT_EQ(whole.Height, 24u);
    // X8 targets read back with alpha 0xFF whatever the colour's alpha.
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00123456, 1.0f, 0), D3D_OK);
    // (31, 23) is the last pixel of the 32 x 24 target, so this also shows that the clear used the
    // new viewport to its far corner.
    EXPECT_EQ(Read(target).At(31, 23), 0xFF123456u);
}

TEST_F(D3d9Test, ResetRefusesWhileDefaultPoolSurfacesLive) {
    // Puts a 64 pixel wide frame on show before the Reset, so that the 32 pixel wide frame checked
    // at the end has an older one to replace.
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    Ref<IDirect3DSurface9> target, plain;
    ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr),
              D3D_OK);
    // System memory does not hold a Reset back.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr),
              D3D_OK);
    // The device now holds the target too. That lets the test tell the caller's reference, which
    // blocks a Reset, from the device's own, which does not.
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    D3DPRESENT_PARAMETERS next = params;
    // Only the width changes, so afterwards the back buffer must be 32 x 64, with the height taken
    // over from params.
    next.BackBufferWidth = 32;
    s_log.clear();
    EXPECT_EQ(device->Reset(&next), D3DERR_INVALIDCALL);
    ASSERT_EQ(s_log.size(), 1u);
    // rfind with position 0 can match only at the start, so this asks whether the line begins with
    // the call's name.
    EXPECT_EQ(s_log[0].rfind("Reset(", 0), 0u);
    // Nothing changed: the target is still bound.
    Ref<IDirect3DSurface9> bound;
    ASSERT_EQ(device->GetRenderTarget(0, &bound), D3D_OK);
    EXPECT_EQ(bound.p, target.p);
    // GetRenderTarget handed out a reference of its own. It has to go, or it would still hold the
    // Reset back below, and Ref's operator& would overwrite it when bound is filled again.
    bound.reset();

    // Bound only by the device, the target no longer blocks; a held back buffer does.
    target.reset();
    Ref<IDirect3DSurface9> back;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(device->Reset(&next), D3DERR_INVALIDCALL);
    // This was the last reference held outside the device, so the same Reset that was just refused
    // now goes through.
    back.reset();
    ASSERT_EQ(device->Reset(&next), D3D_OK);

    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, SIZE);
    // The Reset dropped the 16 x 16 target and bound the new back buffer as target 0, with a
    // viewport to match its width.
    ASSERT_EQ(device->GetRenderTarget(0, &bound), D3D_OK);
    EXPECT_EQ(bound.p, back.p);
    D3DVIEWPORT9 viewport;
    device->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 32u);
    // Present shows the new back buffer, not the one before the Reset.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    Image shown = ReadPresented();
    EXPECT_EQ(shown.width, 32u);
    EXPECT_EQ(shown.At(31, SIZE - 1), 0xFF445566u);
}

// Loss is a state that outlives the fault that caused it. The fault is set for one Present, yet
// the next Present fails too, until Reset ends the loss.
TEST_F(D3d9Test, InjectedLossLastsUntilReset) {
    D3d9InjectFault("Present", 1, D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // D3DERR_DEVICENOTRESET tells a program that it may call Reset now, whereas D3DERR_DEVICELOST
    // from this call would tell it to wait.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Unchanged parameters are enough; the Reset itself ends the loss.
    ASSERT_EQ(device->Reset(&params), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // Here the loss sets in at once, without a failing call to bring it about, and the same Reset
    // ends it.
    D3d9InjectDeviceLost(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(device->Reset(&params), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

// The second argument of D3d9InjectFault picks the matching call that fails, counted from 1, and 0
// makes every matching call fail until D3d9ClearFaults. A trailing * matches the start of a name,
// so "Create*" takes in both kinds of surface below.
TEST_F(D3d9Test, InjectedFaultsHitTheCallsNamed) {
    // The second Clear fails and does nothing; the first and third work.
    D3d9InjectFault("Clear", 2, E_FAIL);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), E_FAIL);
    // Still the blue of the first Clear, so the failed call returned its error before it drew any
    // white.
    EXPECT_EQ(ReadBackBuffer().At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    // The whole log is searched because the other calls of this test were logged into it as well.
    // An injected failure is marked as such at the end of its line, which tells it from a real
    // one.
    EXPECT_NE(std::find(s_log.begin(), s_log.end(), "Clear(0, (nil), 0x1, 0xffffffff, 1, 0) = E_FAIL (injected)"),
              s_log.end());

    // Out of video memory on every create until cleared.
    D3d9InjectFault("Create*", 0, D3DERR_OUTOFVIDEOMEMORY);
    Ref<IDirect3DSurface9> surface;
    EXPECT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    // Failed creates leave the pointer null, so the same Ref can be passed again below without
    // losing a reference.
    EXPECT_EQ(surface.p, nullptr);
    D3d9ClearFaults();
    EXPECT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr), D3D_OK);
}

TEST_F(D3d9Test, OcclusionQueryCountsTheQuadsPixels) {
    Ref<IDirect3DQuery9> query;
    // A null out pointer creates nothing and only asks whether the query type is supported.
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    // Starts at neither 0 nor the expected 100, so a GetData that succeeded without writing would
    // be noticed at the end.
    DWORD samples = 7;
    EXPECT_EQ(query->GetData(&samples, sizeof(samples), 0), D3DERR_INVALIDCALL);  // never issued
    // An occlusion query counts between a begin and an end, so an end on its own is refused.
    EXPECT_EQ(query->Issue(D3DISSUE_END), D3DERR_INVALIDCALL);

    // A 10 x 10 quad at (10, 10) drawn with raw GL into the device's target.
    const char* vertexSource = R"(#version 330 core
        void main() {
            vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
            vec2 pixel = vec2(10.0) + corner * 10.0;
            gl_Position = vec4(pixel / 64.0 * 2.0 - 1.0, 0.5, 1.0);
        })";
    // The vertex shader makes its corners from gl_VertexID alone: 0 to 3 give (0,0), (1,0), (0,1)
    // and (1,1). Pixel 10 becomes 10 / 64 * 2 - 1 = -0.6875 and pixel 20 becomes -0.375, which is
    // right only while the viewport is the whole 64 x 64 target.
    const char* fragmentSource = "#version 330 core\nout vec4 c; void main() { c = vec4(1.0); }";
    // The raw GL calls that follow need a current context, so the device's has to be bound before
    // the first of them.
    ASSERT_TRUE(D3d9BindForDrawing(device));
    GLuint program = glCreateProgram();
    for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vertexSource}, std::pair{GL_FRAGMENT_SHADER, fragmentSource}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // GL only marks an attached shader for deletion and frees it when the program goes, so
        // nothing is left to delete later but the program.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLuint vertexArray = 0;
    // The core profile refuses to draw without a bound vertex array object, even though this
    // shader reads no attributes.
    glGenVertexArrays(1, &vertexArray);

    ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    // Device calls and raw GL share one context, so the target is bound again after Issue, right
    // before the draw that has to land in it.
    ASSERT_TRUE(D3d9BindForDrawing(device));
    glUseProgram(program);
    glBindVertexArray(vertexArray);
    // The strip makes two triangles that share a diagonal. GL's fill rule gives each pixel on the
    // shared edge to just one of them, so the count is 10 * 10 = 100 and not more.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    HRESULT result;
    // S_FALSE means the result is not ready yet. The flush flag pushes the pending GL commands
    // out, so that the wait can come to an end.
    while ((result = query->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH)) == S_FALSE) {
    }
    ASSERT_EQ(result, D3D_OK);
    EXPECT_EQ(samples, 100u);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
}

TEST_F(D3d9Test, StretchRectWithPointFilteringCopiesExactly) {
    Ref<IDirect3DSurface9> source, dest, wide;
    MakePatternTarget(16, &source);
    ASSERT_EQ(device->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &dest, nullptr), D3D_OK);
    // An 8 x 8 part blown up to 32 x 32 turns each source pixel into a 4 x 4 block. Destination
    // column 31 takes source column 4 + 31 / 4 = 11, and as point sampling mixes nothing, the
    // tolerance is 0.
    RECT part = {4, 4, 12, 12};
    ASSERT_EQ(device->StretchRect(source, &part, dest, nullptr, D3DTEXF_POINT), D3D_OK);
    ExpectMatchesGolden(Read(dest), "stretch_point.png", 0);

    ASSERT_EQ(device->CreateRenderTarget(40, 24, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &wide, nullptr), D3D_OK);
    // Scales by 40 / 16 = 2.5 across and 24 / 16 = 1.5 down, so most samples are blends, and a
    // tolerance of 1 per channel allows for rounding.
    ASSERT_EQ(device->StretchRect(source, nullptr, wide, nullptr, D3DTEXF_LINEAR), D3D_OK);
    ExpectMatchesGolden(Read(wide), "stretch_linear.png", 1);

    // A lock of part of a render target sees those pixels, row by row.
    D3DLOCKED_RECT locked;
    RECT window = {3, 5, 9, 8};
    // The lock is allowed because MakePatternTarget creates its target lockable. It also shows
    // that the copies above left their source unchanged.
    ASSERT_EQ(source->LockRect(&locked, &window, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 5; y < 8; ++y) {
        for (UINT x = 3; x < 9; ++x) {
            uint32_t value;
            // pBits points at the window's first pixel, (3, 5), so both coordinates are taken
            // relative to it while rows still step by Pitch. Pixel (8, 7) lies at 2 * Pitch + 20
            // bytes.
            memcpy(&value, static_cast<uint8_t*>(locked.pBits) + size_t(y - 5) * size_t(locked.Pitch) + (x - 3) * 4, 4);
            ASSERT_EQ(value, Pattern(x, y)) << x << ", " << y;
        }
    }
    ASSERT_EQ(source->UnlockRect(), D3D_OK);
}

TEST_F(D3d9Test, ClearReachesEveryTargetSetAndDepthCopiesWhole) {
    Ref<IDirect3DSurface9> second, depth;
    ASSERT_EQ(device->CreateRenderTarget(SIZE, SIZE, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &second, nullptr),
              D3D_OK);
    // Target 1 has the size of the back buffer, which is still target 0, so the two can be drawn
    // to together and one Clear must reach both.
    ASSERT_EQ(device->SetRenderTarget(1, second), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0A0B0C, 1.0f, 0), D3D_OK);
    EXPECT_EQ(ReadBackBuffer().At(3, 3), 0xFF0A0B0Cu);
    EXPECT_EQ(Read(second).At(60, 60), 0xFF0A0B0Cu);
    ASSERT_EQ(device->SetRenderTarget(1, nullptr), D3D_OK);
    // Black goes to the back buffer alone, since target 1 is unbound. The two surfaces now differ,
    // and the checks after the refused clears can tell whether either was touched.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // Targets of two sizes, or a depth buffer smaller than the target, draw nothing.
    Ref<IDirect3DSurface9> small, smallDepth, automatic;
    // Keeps a reference to the device's own D24S8 depth buffer, so it can be bound again after the
    // small one and serve as the source of the depth copies.
    ASSERT_EQ(device->GetDepthStencilSurface(&automatic), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &small, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(1, small), D3D_OK);
    // 16 x 16 beside 64 x 64 is refused as a whole; the clear is not cut down to the area the two
    // have in common.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetRenderTarget(1, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, &smallDepth,
                                                nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(smallDepth), D3D_OK);
    // The call asks for colour only, yet the bound depth buffer still counts, because 16 x 16
    // cannot cover the 64 x 64 target.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(ReadBackBuffer().At(3, 3), 0xFF000000u);
    EXPECT_EQ(Read(second).At(60, 60), 0xFF0A0B0Cu);
    ASSERT_EQ(device->SetDepthStencilSurface(automatic), D3D_OK);

    ASSERT_EQ(device->CreateDepthStencilSurface(SIZE, SIZE, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, &depth, nullptr),
              D3D_OK);
    // Allowed because both depth surfaces have the same size and format, the copy takes them whole
    // and no scene is open. The two refusals that follow each break one of these conditions.
    EXPECT_EQ(device->StretchRect(automatic, nullptr, depth, nullptr, D3DTEXF_NONE), D3D_OK);
    RECT part = {0, 0, 8, 8};
    // Both rectangles are the same, so nothing would be scaled; a partial depth copy is refused
    // for being partial.
    EXPECT_EQ(device->StretchRect(automatic, &part, depth, &part, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->StretchRect(automatic, nullptr, depth, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // Stencil needs a format that has it.
    Ref<IDirect3DSurface9> plainDepth;
    ASSERT_EQ(device->CreateDepthStencilSurface(SIZE, SIZE, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, 0, &plainDepth,
                                                nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(plainDepth), D3D_OK);
    // D16 has depth bits but no stencil bits, so the depth clear works and the stencil clear after
    // it fails on the same surface.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    Ref<IDirect3DSurface9> none;
    // With nothing bound the answer is D3DERR_NOTFOUND rather than success with a null pointer.
    EXPECT_EQ(device->GetDepthStencilSurface(&none), D3DERR_NOTFOUND);
}

TEST_F(D3d9Test, MultisampledBackBufferResolvesAtPresent) {
    DWORD levels = 0;
    // Support depends on the GL driver, so a renderer without 4 samples skips the test instead of
    // failing it.
    if (d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 1, D3DMULTISAMPLE_4_SAMPLES, &levels) !=
        D3D_OK)
        GTEST_SKIP() << "no 4x multisampling";
    D3DPRESENT_PARAMETERS multi = params;
    multi.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    // No surface is held by the test at this point, so the Reset has nothing to hold it back and
    // can swap the back buffer for a multisampled one.
    ASSERT_EQ(device->Reset(&multi), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // All samples of a pixel hold the same cleared colour, so the resolve must give it back
    // exactly, with no tolerance.
    EXPECT_EQ(ReadPresented().At(5, 60), 0xFF336699u);
    // A multisampled surface is never read directly.
    Ref<IDirect3DSurface9> back, copy;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // The copy matches the back buffer in size and format, which leaves multisampling as the
    // reason for the refusal below.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(SIZE, SIZE, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    EXPECT_EQ(device->GetRenderTargetData(back, copy), D3DERR_INVALIDCALL);
}

// A render-target texture read into a level of a system-memory texture: a lock of that
// level shows the target's pixels.
TEST_F(D3d9Test, RenderTargetDataLandsInASystemMemoryTextureLevel) {
    Ref<IDirect3DTexture9> target, staging;
    // 16 x 8 is not square, so a mix-up of width and height would show.
    ASSERT_EQ(device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateTexture(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
    Ref<IDirect3DSurface9> from, to;
    ASSERT_EQ(target->GetSurfaceLevel(0, &from), D3D_OK);
    ASSERT_EQ(staging->GetSurfaceLevel(0, &to), D3D_OK);
    // Binding level 0 lets Clear fill the texture, which was created without any content.
    ASSERT_EQ(device->SetRenderTarget(0, from), D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3366CC, 1.0f, 0), D3D_OK);
    // The copy runs from video memory to system memory, so the source must be the render target
    // and the destination the D3DPOOL_SYSTEMMEM surface of the same size and format.
    ASSERT_EQ(device->GetRenderTargetData(from, to), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(to->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Pitch is in bytes, so it is divided by 4 to step through 32-bit pixels. With a pitch of 64,
    // pixel (15, 7) is element 7 * 64 / 4 + 15 = 127.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(static_cast<const uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x], 0xFF3366CCu) << x << ", " << y;
    EXPECT_EQ(to->UnlockRect(), D3D_OK);
}

TEST_F(D3d9Test, GammaRampAppliesInThePresentBlit) {
    D3DGAMMARAMP ramp;
    // An inverted ramp. Multiplying by 257 spreads 0 to 255 over the full 16 bits, so entry 0 is
    // 255 * 257 = 65535 and entry 255 is 0.
    for (unsigned i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = WORD((255 - i) * 257);
    // SetGammaRamp returns no result, so reading the ramp back is how the test learns that it was
    // taken.
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    D3DGAMMARAMP back = {};
    device->GetGammaRamp(0, &back);
    EXPECT_EQ(memcmp(&back, &ramp, sizeof(ramp)), 0);

    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080, 1.0f, 0), D3D_OK);
    // The last 8 rows, 56 to 63, get a second colour, so the ramp is checked at both ends of the
    // frame.
    D3DRECT bottom = {0, int32_t(SIZE) - 8, int32_t(SIZE), int32_t(SIZE)};
    ASSERT_EQ(device->Clear(1, &bottom, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    Image shown = ReadPresented();
    // Each channel c comes out as 255 - c: 0x20 gives 0xDF, 0x40 gives 0xBF and 0x80 gives 0x7F,
    // while alpha stays 0xFF. Pure blue below turns into yellow the same way.
    EXPECT_EQ(shown.At(0, 0), 0xFFDFBF7Fu);
    EXPECT_EQ(shown.At(SIZE - 1, SIZE - 1), 0xFFFFFF00u);
    // The back buffer itself keeps its colours.
    EXPECT_EQ(ReadBackBuffer().At(0, 0), 0xFF204080u);
}

TEST_F(D3d9Test, BadCallsFailWithOneLogLineAndChangeNothing) {
    Ref<IDirect3DSurface9> target, depth, plain, system;
    ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, &depth, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr),
              D3D_OK);
    // A plain pointer shared by all the create cases. It must still be null after every case,
    // which shows that a refused call hands out no object.
    IDirect3DSurface9* out = nullptr;
    D3DLOCKED_RECT locked;
    // One viewport has width 0. The other reaches column 60 + 10 = 70 on a target 64 wide, and it
    // is refused, not cut to fit.
    D3DVIEWPORT9 empty = {0, 0, 0, 10, 0.0f, 1.0f}, outside = {60, 0, 10, 10, 0.0f, 1.0f};
    D3DRECT rect = {0, 0, 4, 4};
    // One column wider than the 16 x 16 surfaces, the smallest way to be outside.
    RECT beyond = {0, 0, 17, 16};
    // The call is kept as a function so that it runs inside the loop, after the log has been
    // cleared for it, and not while the table is being built.
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // The lambdas capture by reference and use the surfaces and rectangles above, which must
    // outlive the loop. All cases but the event query expect D3DERR_INVALIDCALL; that one is a
    // valid request for something not offered.
    const Case cases[] = {
        {"zero width", [&] { return device->CreateRenderTarget(0, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &out, nullptr); }, D3DERR_INVALIDCALL},
        {"compressed target", [&] { return device->CreateRenderTarget(16, 16, D3DFMT_DXT1, D3DMULTISAMPLE_NONE, 0, 0, &out, nullptr); }, D3DERR_INVALIDCALL},
        {"refused FourCC", [&] { return device->CreateOffscreenPlainSurface(16, 16, D3DFMT_RAWZ, D3DPOOL_SYSTEMMEM, &out, nullptr); }, D3DERR_INVALIDCALL},
        {"managed plain", [&] { return device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &out, nullptr); }, D3DERR_INVALIDCALL},
        {"colour depth", [&] { return device->CreateDepthStencilSurface(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &out, nullptr); }, D3DERR_INVALIDCALL},
        {"quality too high", [&] { return device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 1, 0, &out, nullptr); }, D3DERR_INVALIDCALL},
        {"lock depth", [&] { return depth->LockRect(&locked, nullptr, 0); }, D3DERR_INVALIDCALL},
        {"lock unlockable target", [&] { return target->LockRect(&locked, nullptr, 0); }, D3DERR_INVALIDCALL},
        {"lock outside", [&] { return plain->LockRect(&locked, &beyond, 0); }, D3DERR_INVALIDCALL},
        {"unlock unlocked", [&] { return plain->UnlockRect(); }, D3DERR_INVALIDCALL},
        {"colour to depth", [&] { return device->StretchRect(target, nullptr, depth, nullptr, D3DTEXF_NONE); }, D3DERR_INVALIDCALL},
        {"into plain", [&] { return device->StretchRect(target, nullptr, plain, nullptr, D3DTEXF_NONE); }, D3DERR_INVALIDCALL},
        {"from system memory", [&] { return device->StretchRect(system, nullptr, target, nullptr, D3DTEXF_NONE); }, D3DERR_INVALIDCALL},
        {"onto itself", [&] { return device->StretchRect(target, nullptr, target, nullptr, D3DTEXF_NONE); }, D3DERR_INVALIDCALL},
        {"source rect outside", [&] { return device->StretchRect(target, &beyond, plain, nullptr, D3DTEXF_NONE); }, D3DERR_INVALIDCALL},
        {"read into video memory", [&] { return device->GetRenderTargetData(target, plain); }, D3DERR_INVALIDCALL},
        {"read a plain surface", [&] { return device->GetRenderTargetData(plain, system); }, D3DERR_INVALIDCALL},
        {"no target 0", [&] { return device->SetRenderTarget(0, nullptr); }, D3DERR_INVALIDCALL},
        {"depth as target", [&] { return device->SetRenderTarget(0, depth); }, D3DERR_INVALIDCALL},
        {"target as depth", [&] { return device->SetDepthStencilSurface(target); }, D3DERR_INVALIDCALL},
        {"empty viewport", [&] { return device->SetViewport(&empty); }, D3DERR_INVALIDCALL},
        {"viewport outside", [&] { return device->SetViewport(&outside); }, D3DERR_INVALIDCALL},
        {"clear nothing", [&] { return device->Clear(0, nullptr, 0, 0, 1.0f, 0); }, D3DERR_INVALIDCALL},
        {"rectangles without count", [&] { return device->Clear(0, &rect, D3DCLEAR_TARGET, 0, 1.0f, 0); }, D3DERR_INVALIDCALL},
        {"depth out of range", [&] { return device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 2.0f, 0); }, D3DERR_INVALIDCALL},
        {"end without begin", [&] { return device->EndScene(); }, D3DERR_INVALIDCALL},
        {"second back buffer", [&] { return device->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &out); }, D3DERR_INVALIDCALL},
        {"event query", [&] { return device->CreateQuery(D3DQUERYTYPE_EVENT, nullptr); }, D3DERR_NOTAVAILABLE},
        {"dialogs without a lockable back buffer", [&] { return device->SetDialogBoxMode(1); }, D3DERR_INVALIDCALL},
    };
    // A known colour put down before the bad calls. It is looked for again after the loop, to show
    // that none of the refused clears or copies reached the back buffer.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF010203, 1.0f, 0), D3D_OK);
    for (const Case& c : cases) {
        // Cleared for each case, so that the count of 1 below covers this call's line alone.
        s_log.clear();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        EXPECT_EQ(s_log.size(), 1u) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    D3DVIEWPORT9 viewport;
    device->GetViewport(&viewport);
    // The refused viewports and targets left the viewport at the full 64 pixels.
    EXPECT_EQ(viewport.Width, SIZE);
    EXPECT_EQ(ReadBackBuffer().At(1, 1), 0xFF010203u);

    // Present within a scene is refused.
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Scenes do not nest. The refused second begin leaves the first scene open, so Present is
    // still refused and a single EndScene closes it.
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->EndScene(), D3D_OK);
}

TEST_F(D3d9Test, FactoryAnswersFromTheGlContextAndTheFormatTable) {
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    // Shader version words carry the major and minor version in their low two bytes, so 0x0300 is
    // shader model 3.0, here for vertex shaders and next for pixel shaders.
    EXPECT_EQ(caps.VertexShaderVersion, 0xFFFE0300u);
    EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0300u);
    EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
    EXPECT_EQ(caps.MaxUserClipPlanes, 8u);
    // A lower bound, because the real figure comes from the GL driver.
    EXPECT_GE(caps.MaxAnisotropy, 4u);
    EXPECT_TRUE(caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC);
    EXPECT_TRUE(caps.CubeTextureFilterCaps & D3DPTFILTERCAPS_MIPFPOINT);
    EXPECT_TRUE(caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA);
    // Without this flag textures are not limited to sizes that are powers of two.
    EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);

    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_EQ(id.VendorId, 0u);
    EXPECT_EQ(id.DeviceId, 0u);
    // llvmpipe is Mesa's software rasteriser, so this also shows that the environment set by the
    // fixture took effect.
    EXPECT_NE(std::string(id.Description).find("llvmpipe"), std::string::npos) << id.Description;

    // Headless: one 1280 x 720 mode.
    ASSERT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 1u);
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1280u);
    EXPECT_EQ(mode.Height, 720u);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);

    struct FormatCase {
        D3DFORMAT format;
        DWORD usage;
        D3DRESOURCETYPE type;
        HRESULT expected;
    };
    // The answer depends on usage and resource type as much as on the format: D24S8 is offered as
    // a depth surface but not as a depth texture, while INTZ and DF24 are offered as textures.
    // D3DOK_NOAUTOGEN is a success code, meaning that L8 textures work but get no generated mip
    // levels.
    const FormatCase formats[] = {
        {D3DFMT_INTZ, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3D_OK},
        {D3DFMT_DF24, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3D_OK},
        {D3DFMT_INST, 0, D3DRTYPE_SURFACE, D3D_OK},
        {D3DFMT_RAWZ, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
        {D3DFMT_DF16, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
        {D3DFMT_ATOC, 0, D3DRTYPE_SURFACE, D3DERR_NOTAVAILABLE},
        {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
        {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3D_OK},
        {D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
        {D3DFMT_A2R10G10B10, D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3D_OK},
        {D3DFMT_A16B16G16R16F, D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3D_OK},
        {D3DFMT_DXT1, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
        {D3DFMT_L8, D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DOK_NOAUTOGEN},
    };
    // The display format stays X8R8G8B8 throughout; the check after the loop varies it.
    for (const FormatCase& f : formats)
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, f.usage, f.type, f.format), f.expected)
            << D3d9FormatName(f.format) << " usage 0x" << std::hex << f.usage;
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
              D3DERR_NOTAVAILABLE);  // not a display format
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D24S8), D3D_OK);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8),
              D3DERR_NOTAVAILABLE);
    // Starts at a value that neither call gives, so both writes show: 1 on success, and 0 when the
    // format is refused.
    DWORD levels = 9;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, D3DMULTISAMPLE_NONE, &levels),
              D3D_OK);
    EXPECT_EQ(levels, 1u);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_DXT1, 1, D3DMULTISAMPLE_2_SAMPLES, &levels),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(levels, 0u);

    s_log.clear();
    d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, D3DFMT_RAWZ);
    ASSERT_EQ(s_log.size(), 1u);
    // Fixes the layout of a log line: known formats by name, flags in hex, other enumerations as
    // plain numbers and a FourCC code in quotes. The two 1s are the HAL device type and the
    // surface resource type.
    EXPECT_EQ(s_log[0], "CheckDeviceFormat(0, 1, D3DFMT_X8R8G8B8, 0x0, 1, 'RAWZ') = D3DERR_NOTAVAILABLE");
    // D3D_SDK_VERSION is 32 in Direct3D 9, so 31 stands for a program built for another version
    // and gets no factory.
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

// A capability query answering "not available" has answered; only failed calls write
// their Error line on the debug output.
TEST_F(D3d9Test, QueriesThatAnswerNotAvailableWriteNoErrorLine) {
    // Without a collector the lines go to stderr, where the captures below can see them. This has
    // to come before the first capture.
    D3d9SetCallLog(nullptr, nullptr);  // the debug output, as outside tests
    testing::internal::CaptureStderr();
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE,
                                     D3DFMT_A8R8G8B8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    IDirect3DSurface9* out = nullptr;
    // GetCapturedStderr ended the first capture, so a second one can start and hold only the
    // output of the failing create.
    testing::internal::CaptureStderr();
    EXPECT_EQ(device->CreateRenderTarget(0, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &out, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error: D3D9 CreateRenderTarget(", 0), 0u);
}

TEST_F(D3d9Test, ObjectsCountReferencesAndHoldTheirDevice) {
    Ref<IDirect3DSurface9> surface;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr), D3D_OK);
    // AddRef and Release return the new count, and the test relies on this to read counts without
    // leaving them changed.
    EXPECT_EQ(surface->AddRef(), 2u);
    EXPECT_EQ(surface->Release(), 1u);
    // The surface holds the device: one reference of ours, one of the surface.
    EXPECT_EQ(device->AddRef(), 3u);
    EXPECT_EQ(device->Release(), 2u);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(surface->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, device);
    // GetDevice adds a reference for its caller. Kept, it would make the counts below, and the one
    // in TearDown, come out too high.
    owner->Release();
    D3DSURFACE_DESC desc;
    ASSERT_EQ(surface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.Width, 8u);
    surface.reset();
    // With the surface gone its hold on the device is gone too, so the count is back to 1 before
    // this AddRef. The device's own back buffer and depth buffer do not add to it.
    EXPECT_EQ(device->AddRef(), 2u);
    EXPECT_EQ(device->Release(), 1u);

    // Two devices keep their own contexts apart.
    Ref<IDirect3DDevice9> second;
    D3DPRESENT_PARAMETERS other = params;
    other.BackBufferWidth = 8;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &other, &second), D3D_OK);
    ASSERT_EQ(second->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF111111, 1.0f, 0), D3D_OK);
    // The two devices draw in turn, so each call has to switch to its own context. If it did not,
    // this colour would land in the other device's back buffer.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF222222, 1.0f, 0), D3D_OK);
    // Declared after second, so it is released first. Both go before TearDown, which expects the
    // factory's count to reach 0.
    Ref<IDirect3DSurface9> foreign;
    ASSERT_EQ(second->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &foreign), D3D_OK);
    // A surface belongs to the device that made it, and another device refuses it even with the
    // same format.
    EXPECT_EQ(device->SetRenderTarget(0, foreign), D3DERR_INVALIDCALL);
    EXPECT_EQ(ReadBackBuffer().At(0, 0), 0xFF222222u);
}

// In a fresh process (the EGL display is made once per process) where EGL finds no driver.
TEST(D3d9CreateTest, NoEglDisplayGivesNullAndAnErrorLine) {
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // the child does not inherit an EGL display that earlier tests have made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets the variable for itself alone and exits with 0 only if the factory is null.
    // EXPECT_EXIT checks both that code and that stderr holds the error text.
    EXPECT_EXIT(
        {
            setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", 1);
            IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
            _exit(d3d ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "Error: D3D9 Direct3DCreate9: no EGL display");
}

}  // namespace
