// One pass end to end on the built-in back end, headless (EGL surfaceless on llvmpipe):
// a surface cleared to a known colour is inverted by the built-in invert material into
// the back buffer with one indexed draw of the shared quad; the pixels read back are the
// inversion worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcManager.h"
#include "Engine/PostProc/tests/PostProcHeadless.h"
#include "Platform/D3d9/D3d9.h"

namespace {

constexpr u32 WIDTH = 64;
constexpr u32 HEIGHT = 48;

std::vector<std::string> s_calls;
std::vector<std::u16string> s_errors;

void Capture(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}

size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& call : s_calls)
        n += call.rfind(prefix, 0) == 0;
    return n;
}

TEST(PostProcDx9Test, AnInvertPassDrawsTheInvertedSurfaceIntoTheBackBuffer) {
    LogAddCallback(Capture);
    HGrDevice device = PostProcHeadlessDevice(WIDTH, HEIGHT);
    ASSERT_TRUE(device);

    PostProcCreate(1u << POST_SURFACE_RT_SCREEN_A);
    ASSERT_TRUE(PostProcBegin());
    ASSERT_TRUE(PostProcClear(POST_SURFACE_BACK_BUFFER, 3, 0xFF112233));
    ASSERT_TRUE(PostProcClear(POST_SURFACE_RT_SCREEN_A, 1, 0xFF204080));
    ASSERT_TRUE(GrDeviceFlush(device));
    Platform::D3d9SetCallLog([](const char* line, void*) { s_calls.push_back(line); }, nullptr);
    ASSERT_TRUE(PostProcInvert(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_BACK_BUFFER, 1));
    Platform::D3d9SetCallLog(nullptr, nullptr);
    PostProcEnd();

    EXPECT_EQ(Count("SetRenderTarget("), 2u);  // without the depth buffer, then with it again
    EXPECT_EQ(Count("SetDepthStencilSurface((nil))"), 1u);
    EXPECT_EQ(Count("CreatePixelShader("), 1u);
    EXPECT_EQ(Count("CreateVertexShader("), 1u);
    EXPECT_EQ(Count("SetPixelShaderConstantF(0,"), 1u);  // the scale
    EXPECT_EQ(Count("DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)"), 1u);  // the quad: 4 vertices, 2 triangles
    for (const std::string& call : s_calls)
        EXPECT_NE(call.find("= D3D_OK"), std::string::npos) << call;
    EXPECT_TRUE(s_errors.empty());

    // 1 - c per channel: 0x20 -> 0xDF, 0x40 -> 0xBF, 0x80 -> 0x7F, within one step. Row 0
    // lies on the quad's top edge, which the stand-in's rasteriser leaves out.
    std::vector<u32> pixels(WIDTH * HEIGHT, 0);
    ASSERT_TRUE(GrDeviceReadColorBuffer(device, GR_FORMAT_ARGB_8888, {WIDTH, HEIGHT}, pixels.data()));
    const int want[3] = {0xDF, 0xBF, 0x7F};
    for (u32 y = 1; y < HEIGHT; ++y)
        for (u32 x = 0; x < WIDTH; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(int(pixels[y * WIDTH + x] >> (16 - 8 * c) & 0xFF), want[c], 1) << x << "," << y;

    PostProcDestroy();
    PostProcHeadlessClose(device);
    GrPerfShutdown();
    LogRemoveCallback(Capture);
}

// At half the screen's size the manager draws the scene into the multisampled render
// buffer: the device resolves it into the screen copy and the copy pass scales that onto
// the screen, which shows the colour the frame was cleared to. A sampler handed the render
// buffer (a script may do so) reads nothing, with one line.
TEST(PostProcDx9Test, TheManagerBringsTheRenderBufferToTheScreen) {
    LogAddCallback(Capture);
    s_errors.clear();
    HGrDevice device = PostProcHeadlessDevice(WIDTH, HEIGHT);
    ASSERT_TRUE(device);
    PostProcCreate((1u << POST_SURFACE_RENDER_BUFFER) | (1u << POST_SURFACE_RT_SCREEN_A));
    ASSERT_TRUE(PostProcSetRenderScale(0.5f, 0));
    PostProcManagerUpdate(0);
    PostProcBeginScene(1, 0xFF336699);
    EXPECT_EQ(PostProcManagerGetSceneTarget(), POST_SURFACE_RENDER_BUFFER);
    PostProcManagerRun();
    EXPECT_TRUE(s_errors.empty()) << std::string(s_errors[0].begin(), s_errors[0].end());
    std::vector<u32> pixels(WIDTH * HEIGHT, 0);
    ASSERT_TRUE(GrDeviceReadColorBuffer(device, GR_FORMAT_ARGB_8888, {WIDTH, HEIGHT}, pixels.data()));
    for (u32 y = 0; y < HEIGHT; ++y)
        for (u32 x = 0; x < WIDTH; ++x)
            ASSERT_EQ(pixels[y * WIDTH + x] & 0xFFFFFF, 0x336699u) << x << "," << y;

    ASSERT_TRUE(GrDeviceBindTexture(device, PostProcGetSurface(POST_SURFACE_RENDER_BUFFER), BIND_SCREEN));
    ASSERT_TRUE(GrDeviceFlush(device));
    ASSERT_EQ(s_errors.size(), 1u);
    EXPECT_NE(std::string(s_errors[0].begin(), s_errors[0].end()).find("is a multisampled render target, which no "
                                                                        "sampler reads."),
              std::string::npos);
    GrDeviceBindTexture(device, nullptr, BIND_SCREEN);
    PostProcSetRenderScale(1, 0);
    PostProcDestroy();
    PostProcHeadlessClose(device);
    GrPerfShutdown();
    LogRemoveCallback(Capture);
}

// Each pass sets every constant its built-in shaders read, whichever pass ran before: on a
// new device, passes that set no texel size of their own at first (the combines, the
// scale family, the scaled blend) draw without the back end reporting a constant not set.
TEST(PostProcDx9Test, PassesSetTheConstantsTheirShadersRead) {
    LogAddCallback(Capture);
    s_errors.clear();
    HGrDevice device = PostProcHeadlessDevice(WIDTH, HEIGHT);
    ASSERT_TRUE(device);
    PostProcCreate((1u << POST_SURFACE_RT_SCREEN_A) | (1u << POST_SURFACE_RT_SCREEN_B));
    ASSERT_TRUE(PostProcBegin());
    const u32 a = POST_SURFACE_RT_SCREEN_A, b = POST_SURFACE_RT_SCREEN_B, out = POST_SURFACE_BACK_BUFFER;
    const Coord4f grey = {0.5f, 0.5f, 0.5f, 1};
    const PostProcWave wave = {grey, 0.5f, 0.5f, grey, 0.1f, 0.2f, {0, 0}};
    struct Case {
        const char* pass;
        bool (*draw)(u32 a, u32 b, u32 out, const Coord4f& c, const PostProcWave& wave);
    };
    const Case cases[] = {
        {"combineAddMod2Tint", [](u32 a, u32 b, u32 out, const Coord4f& c, const PostProcWave&) {
             return PostProcCombineAddMod2Tint(a, b, out, c, 0.5f, 0.5f, c);
         }},
        {"combineAddMod2", [](u32 a, u32 b, u32 out, const Coord4f& c, const PostProcWave&) {
             return PostProcCombineAddMod2(a, b, out, c);
         }},
        {"combineAddMod2Alt", [](u32 a, u32 b, u32 out, const Coord4f& c, const PostProcWave&) {
             return PostProcCombineAddMod2Alt(a, b, out, c);
         }},
        {"combineAddMod2Saturation", [](u32 a, u32 b, u32 out, const Coord4f& c, const PostProcWave&) {
             return PostProcCombineAddMod2Saturation(a, b, out, c, 0.5f);
         }},
        {"combineAddMod2Wave", [](u32 a, u32 b, u32 out, const Coord4f&, const PostProcWave& w) {
             return PostProcCombineAddMod2Wave(a, b, out, w);
         }},
        {"combineHdr", [](u32 a, u32 b, u32 out, const Coord4f& c, const PostProcWave&) {
             return PostProcCombineHdr(a, b, out, c, c);
         }},
        {"add", [](u32 a, u32, u32 out, const Coord4f& c, const PostProcWave&) { return PostProcAdd(a, out, c); }},
        {"addSmooth", [](u32 a, u32, u32 out, const Coord4f& c, const PostProcWave&) {
             return PostProcAddSmooth(a, out, c);
         }},
        {"mod", [](u32 a, u32, u32 out, const Coord4f&, const PostProcWave&) { return PostProcMod(a, out, 0.5f); }},
        {"mod2x", [](u32 a, u32, u32 out, const Coord4f&, const PostProcWave&) { return PostProcMod2x(a, out, 0.5f); }},
        {"blendScaled", [](u32 a, u32, u32 out, const Coord4f&, const PostProcWave&) {
             return PostProcBlendScaled(a, out, 0.5f, 2);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.draw(a, b, out, grey, wave)) << c.pass;
        EXPECT_TRUE(GrDeviceFlush(device)) << c.pass;
        // The back end says so once a process: the first pass that fails shows.
        EXPECT_TRUE(s_errors.empty()) << c.pass << ": " << std::string(s_errors[0].begin(), s_errors[0].end());
        s_errors.clear();
    }
    PostProcDestroy();
    PostProcHeadlessClose(device);
    GrPerfShutdown();
    LogRemoveCallback(Capture);
}

}  // namespace
