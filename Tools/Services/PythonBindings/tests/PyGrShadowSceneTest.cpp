// A demo author's scene, headless on Mesa's software rasteriser: render targets read back
// and saved, the debug colours, and shadows through the post module. Every expected value
// is computed here from the scene's geometry or the formulas, never from an earlier run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrMatFile.h"
#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

namespace {

// A material that draws white without lighting.
constexpr const char* WHITE_SOURCE =
    "technique medium_base { pass P0 < bool AutoGenVS = true; > {\n"
    "ZEnable = true; ZWriteEnable = true; CullMode = None; AlphaBlendEnable = false;\n"
    "PixelShader = asm { ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0 }; } }\n";

// A material that draws white where its generated shadow-map coordinate sees the light
// and dark grey where its texture, the shadow map, holds something nearer the light; in
// the shadow render it writes the light's clip depth.
constexpr const char* SHADOWED_SOURCE =
    "texture Texture0 < string Name = \"0\"; >;\n"
    "sampler2D sampler0 < string Texture = \"Texture0\"; > = sampler_state { Texture = <Texture0>;\n"
    "MinFilter = Point; MagFilter = Point; MipFilter = None; AddressU = Clamp; AddressV = Clamp; };\n"
    "technique medium_base { pass P0 < bool AutoGenVS = true; string TexGen[1] = { \"shadowmap\" }; > {\n"
    "ZEnable = true; ZWriteEnable = true; CullMode = None; AlphaBlendEnable = false;\n"
    "PixelShader = asm { ps_2_0\ndef c0, 1, 1, 1, 1\ndef c1, 0.25, 0.25, 0.25, 1\ndef c2, 0.002, 0, 0, 0\n"
    "dcl t0\ndcl_2d s0\ntexld r0, t0, s0\nadd r1.x, t0.z, -r0.x\nadd r1.x, r1.x, -c2.x\n"
    "cmp r2, r1.x, c1, c0\nmov oC0, r2 }; } }\n"
    "technique medium_depthShadow { pass P0 < bool AutoGenVS = true; string TexGen[1] = { \"depth\" }; > {\n"
    "ZEnable = true; ZWriteEnable = true; CullMode = None; AlphaBlendEnable = false;\n"
    "PixelShader = asm { ps_2_0\ndcl t0\nmov r0, t0.x\nmov oC0, r0 }; } }\n";

class PyGrShadowSceneTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        PyGrTestStartHeadless();
        GrMaterialFileStartup();
        PyTestStart();
        Platform::DebugOutputSetSink([](const char*) {});
    }
    void TearDown() override {
        PyGrTestStopHeadless();
        TempDirTest::TearDown();
    }
    // A 64 x 64 windowed device named d.
    static constexpr const char* DEVICE =
        "d = gr.Device()\n"
        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
        "d.setMode(gr.MODE_WINDOWED)\n";
};

// The pixels of a true-colour TGA file (plain or run-length coded), read by hand: the
// 18-byte header, the image identifier, then B, G, R (and A) per pixel.
std::vector<u32> ReadTga(const std::string& path, int* width, int* height) {
    std::vector<u32> pixels;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return pixels;
    std::vector<unsigned char> data;
    for (int c; (c = fgetc(file)) != EOF;)
        data.push_back(static_cast<unsigned char>(c));
    fclose(file);
    if (data.size() < 18 || (data[2] != 2 && data[2] != 10) || (data[16] != 24 && data[16] != 32))
        return pixels;
    *width = data[12] | data[13] << 8;
    *height = data[14] | data[15] << 8;
    const size_t bytes = data[16] / 8, count = size_t(*width) * *height;
    size_t at = 18 + data[0];
    auto pixel = [&](size_t i) {
        return u32(data[i + 2]) << 16 | u32(data[i + 1]) << 8 | data[i] | (bytes == 4 ? u32(data[i + 3]) << 24 : 0xFF000000u);
    };
    while (pixels.size() < count && at < data.size()) {
        const bool run = data[2] == 10 && (data[at] & 0x80);
        const size_t n = data[2] == 10 ? (data[at++] & 0x7F) + 1u : 1u;
        for (size_t k = 0; k < n && at + bytes <= data.size(); ++k) {
            pixels.push_back(pixel(at));
            if (!run)
                at += bytes;
        }
        if (run)
            at += bytes;
    }
    return pixels;
}

TEST_F(PyGrShadowSceneTest, ARenderTargetReadsBackAndSavesItsClearColour) {
    const std::string tga = m_system + "/rt.tga";
    const std::string got = PyTestRun(std::string(DEVICE) +
                                      "rt = gr.createRenderTarget(16, 16, gr.FORMAT_ARGB_8888)\n"
                                      "d.setRenderTarget(rt, True)\n"
                                      "d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF3366CC)\n"
                                      "d.flush()\n"
                                      "b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 16, 16)\n"
                                      "px = set(b.getPixel(x, y) for y in range(16) for x in range(16))\n"
                                      "d.setRenderTarget(None, True)\n"
                                      "saved = rt.save('" + tga + "')\n"
                                      "r = (sorted(hex(p) for p in px), saved)\n"
                                      "del d, rt, b\n");
    EXPECT_EQ(got, "(['0xff3366cc'], True)");
    int width = 0, height = 0;
    const std::vector<u32> pixels = ReadTga(tga, &width, &height);
    ASSERT_EQ(pixels.size(), 256u) << width << "x" << height;
    for (u32 p : pixels)
        ASSERT_EQ(p & 0xFFFFFF, 0x3366CCu) << std::hex << p;
}

TEST_F(PyGrShadowSceneTest, SavingAPostSurfaceOfNoRecordedSizeRaises) {
    const std::string got = PyTestRun(std::string(DEVICE) +
                                      "post.create()\n"
                                      "s = post.getSurface(post.SURFACE_RT_SCREEN_A)\n"
                                      "try:\n"
                                      "    s.save('" + m_system + "/s.tga')\n"
                                      "    r = 'saved'\n"
                                      "except ValueError as e:\n"
                                      "    r = str(e)\n"
                                      "post.destroy()\n"
                                      "del d, s\n");
    EXPECT_EQ(got, "'save: the render target records a size of 0x0; nothing to read back'");
}

// An ordinary item in the categories mode draws light grey, and each layer of the
// overdraw mode adds a dark grey: both within the 5:6:5 rounding of their colours.
TEST_F(PyGrShadowSceneTest, TheDebugModesDrawTheirColours) {
    Make("white.fx", WHITE_SOURCE);
    const std::string got = PyTestRun(std::string(DEVICE) +
                                      "area = gr.Area()\n"
                                      "cam = gr.Camera()\ncam.setArea(area)\ncam.lookAt((0, 0, -30), (0, 0, 0), (0, 1, 0))\n"
                                      "box = gr.buildBox((-5, -5, -5), (5, 5, 5), gr.Material('" + m_system + "/white.fx', None))\n"
                                      "box.setArea(area)\n"
                                      "light = gr.Light(gr.LIGHT_DIRECTIONAL)\n"
                                      "light.setDirection((0, 0, 1))\nlight.setColor(0xFFFFFF, 1.5)\n"
                                      "r = []\n"
                                      "for mode in (gr.DEBUG_CATEGORIES, gr.DEBUG_OVERDRAW):\n"
                                      "    d.setDebugMode(mode)\n"
                                      "    d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)\n"
                                      "    d.renderFromCamera(cam)\n"
                                      "    b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 64, 64)\n"
                                      "    r += [b.getPixel(32, 32), b.getPixel(1, 1)]\n"
                                      "d.setDebugMode(gr.DEBUG_NONE)\n"
                                      "r = ' '.join('%08x' % p for p in r)\n"
                                      "del d, area, cam, box, b, light\n");
    ASSERT_EQ(got.size(), 2u + 4 * 9 - 1) << got;
    u32 px[4];
    for (int i = 0; i < 4; ++i)
        px[i] = u32(std::stoul(got.substr(1 + 9 * i, 8), nullptr, 16));
    // The light meets the front face head on and its intensity above 1 saturates: the
    // item's colour is the debug texture's alone.
    for (int shift : {16, 8, 0}) {
        EXPECT_NEAR(PyGrTestChannel(px[0], shift), 0xE0, 2) << std::hex << px[0];
        EXPECT_NEAR(PyGrTestChannel(px[2], shift) - PyGrTestChannel(px[3], shift), 0x20, 2) << std::hex << px[2] << " over " << px[3];
    }
}

// The shadow scene: a sphere of centre C and radius R over the plane y = 0, lit along L;
// the eye 200 above the plane over (40, 0, 0), looking down with +z up the picture and +x
// to the right.
constexpr float SPHERE_C[3] = {0, 40, 0};
constexpr float SPHERE_R = 25;
const float SHADOW_SCENE_TO_LIGHT[3] = {-1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f), 0};
constexpr float EYE[3] = {40, 200, 0};
constexpr int PICTURE_SIZE = 128;
// The shadow edge may move 2 pixels (on the plane); the sphere's terminator is left out
// where the light grazes it.
const float EDGE_UNITS = 2 * 2 * PYGR_TEST_HALF_SPAN * EYE[1] / PICTURE_SIZE;
constexpr float GRAZING = 0.3f;

enum : int { SHOT_GROUND_LIT, SHOT_GROUND_SHADOW, SHOT_SPHERE_LIT, SHOT_SPHERE_SHADOW, SHOT_EDGE };

struct Shot {
    int kind;
};

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// How far the line from p along the unit d passes the sphere's centre, and where along
// it the line is nearest (p + t d).
float MissDistance(const float* p, const float* d, float* t) {
    const float v[3] = {SPHERE_C[0] - p[0], SPHERE_C[1] - p[1], SPHERE_C[2] - p[2]};
    *t = Dot3(v, d);
    const float q[3] = {v[0] - *t * d[0], v[1] - *t * d[1], v[2] - *t * d[2]};
    return std::sqrt(Dot3(q, q));
}

// What pixel (px, py) of a size x size picture shows, by rays cast here. As on Direct3D 9,
// pixel (x, y) samples the screen at (x, y).
Shot Shoot(int px, int py, int size) {
    const float sx = (float(px) / size * 2 - 1) * PYGR_TEST_HALF_SPAN, sz = (1 - float(py) / size * 2) * PYGR_TEST_HALF_SPAN;
    const float length = std::sqrt(sx * sx + sz * sz + 1);
    const float d[3] = {sx / length, -1 / length, sz / length};
    float t;
    const float miss = MissDistance(EYE, d, &t);
    if (miss < SPHERE_R + EDGE_UNITS) {
        if (miss > SPHERE_R - EDGE_UNITS)
            return {SHOT_EDGE};
        const float hit = t - std::sqrt(SPHERE_R * SPHERE_R - miss * miss);
        const float n[3] = {(EYE[0] + hit * d[0] - SPHERE_C[0]) / SPHERE_R, (EYE[1] + hit * d[1] - SPHERE_C[1]) / SPHERE_R,
                            (EYE[2] + hit * d[2] - SPHERE_C[2]) / SPHERE_R};
        const float facing = Dot3(n, SHADOW_SCENE_TO_LIGHT);
        return {facing > GRAZING ? SHOT_SPHERE_LIT : facing < -GRAZING ? SHOT_SPHERE_SHADOW : SHOT_EDGE};
    }
    // The ground point, and whether the way from it to the light passes through the sphere.
    const float g[3] = {EYE[0] - EYE[1] / d[1] * d[0], 0, EYE[2] - EYE[1] / d[1] * d[2]};
    const float shade = MissDistance(g, SHADOW_SCENE_TO_LIGHT, &t);
    if (std::fabs(shade - SPHERE_R) < EDGE_UNITS)
        return {SHOT_EDGE};
    return {shade < SPHERE_R ? SHOT_GROUND_SHADOW : SHOT_GROUND_LIT};
}

// The pixel position of the ground point (x, 0, z).
Coord2f PixelOf(float x, float z, int size) {
    const float sx = (x - EYE[0]) / EYE[1] / PYGR_TEST_HALF_SPAN, sz = (z - EYE[2]) / EYE[1] / PYGR_TEST_HALF_SPAN;
    return {(sx + 1) * size / 2, (1 - sz) * size / 2};
}

// A sphere of radius 25 whose centre stands 40 above a plane, lit along (1, -1, 0): its
// shadow is an ellipse centred at x = 40 with semi-axes 25 sqrt 2 along x and 25 along z.
// The camera looks straight down on the ellipse's centre from 200 above the plane.
TEST_F(PyGrShadowSceneTest, ASphereCastsItsPredictedEllipseOnThePlane) {
    Make("shadowed.fx", SHADOWED_SOURCE);
    constexpr int SIZE = PICTURE_SIZE;
    const std::string frame = PyTestRun(
        "d = gr.Device()\n"
        "d.setMetric(gr.METRIC_SIZE_X, 128)\nd.setMetric(gr.METRIC_SIZE_Y, 128)\n"
        "d.setMode(gr.MODE_WINDOWED)\n"
        "post.create()\n"
        "area = gr.Area()\n"
        "m = gr.Material('" + m_system + "/shadowed.fx', post.getSurface(post.SURFACE_SHADOW_MAP_0))\n"
        "plane = gr.buildBox((-150, -2, -150), (150, 0, 150), m)\nplane.setArea(area)\n"
        "sphere = gr.buildSphere((0, 40, 0), 25, 48, 64, m)\nsphere.setArea(area)\n"
        "shadowCam = gr.Camera()\nshadowCam.setArea(area)\n"
        "cam = gr.Camera()\ncam.setArea(area)\ncam.lookAt((40, 200, 0), (40, 0, 0), (0, 0, 1))\n"
        "post.renderShadows(cam, shadowCam, (0.70710677, -0.70710677, 0))\n"
        "d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF0000FF)\n"
        "d.renderFromCamera(cam)\n"
        "b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 128, 128)\n"
        "k = {0xFFFFFFFF: '1', 0xFF404040: '0'}\n"
        "r = ''.join(k.get(b.getPixel(x, y), '?') for y in range(128) for x in range(128))\n"
        "post.destroy()\n"
        "del d, area, m, plane, sphere, shadowCam, cam, b\n");
    ASSERT_EQ(frame.size(), size_t(SIZE * SIZE + 2)) << frame.substr(0, 300);
    auto at = [&](int x, int y) { return frame[1 + y * SIZE + x]; };
    int checked[4] = {}, wrong = 0;  // ground lit, ground shadowed, sphere lit, sphere shadowed
    for (int py = 0; py < SIZE; ++py)
        for (int px = 0; px < SIZE; ++px) {
            const Shot shot = Shoot(px, py, SIZE);
            if (shot.kind == SHOT_EDGE)
                continue;
            ++checked[shot.kind];
            const char want = shot.kind == SHOT_GROUND_LIT || shot.kind == SHOT_SPHERE_LIT ? '1' : '0';
            if (at(px, py) != want && ++wrong <= 10)
                ADD_FAILURE() << "pixel (" << px << ", " << py << ") kind " << shot.kind << ": " << at(px, py);
        }
    EXPECT_EQ(wrong, 0);
    for (int kind = 0; kind < 4; ++kind)
        EXPECT_GT(checked[kind], 5) << kind;

    // The ellipse's edges: its far end along x on the centre row, and its sides along z
    // through its centre, each where the picture turns from shadow to light.
    auto firstLit = [&](int x, int y, int dx, int dy) {
        while (x >= 0 && y >= 0 && x < SIZE && y < SIZE && at(x, y) != '1')
            x += dx, y += dy;
        return dx ? x : y;
    };
    const Coord2f centre = PixelOf(40, 0, SIZE), far = PixelOf(40 + 25 * std::sqrt(2.0f), 0, SIZE);
    const Coord2f side[2] = {PixelOf(40, 25, SIZE), PixelOf(40, -25, SIZE)};
    const int cx = int(std::lround(centre.x)), cy = int(std::lround(centre.y));
    ASSERT_EQ(at(cx, cy), '0');
    EXPECT_NEAR(firstLit(cx, cy, 1, 0), far.x, 2.0f);
    EXPECT_NEAR(firstLit(cx, cy, 0, -1), side[0].y, 2.0f);
    EXPECT_NEAR(firstLit(cx, cy, 0, 1), side[1].y, 2.0f);
}

// The variance-shadow pass reads the projection a script hands over with
// gr.setShadowProjection. The projection puts every point at light depth z; the moments
// surface is one colour, so m1 = R + B / 16 and m2 = G + A / 16 everywhere; the view depth
// and fade are set so that nothing fades. A depth in front of m1 is lit, one behind it
// gets the Chebyshev bound.
TEST_F(PyGrShadowSceneTest, TheVarianceShadowPassFollowsTheScriptsProjection) {
    const u32 moments = 0xFF874D00;  // A 255, R 135, G 77, B 0
    const float m1 = 135 / 255.0f, m2 = 77 / 255.0f + 1 / 16.0f;
    for (float z : {0.1f, 0.9f}) {
        const std::string got = PyTestRun(
            std::string(DEVICE) + "post.create()\npost.begin()\n"
            "p = float4x4()\np._11 = p._22 = p._33 = 0\np._43 = " + std::to_string(z) + "\n"
            "gr.setShadowProjection(p)\n"
            "d.setMaterialConstant('matrowc', (0, 0, 0, 0))\nd.setMaterialConstant('matrowd', (0, 0, 0, 1))\n"
            "d.setMaterialConstant('shfade', (0, 1, 0, 0))\n"
            "post.clear(post.SURFACE_RT_SCREEN_B, gr.CLEAR_COLOR, 0xFF800000)\n"
            "post.clear(post.SURFACE_RT_SCREEN_A, gr.CLEAR_COLOR, " + std::to_string(moments) + ")\n"
            "post.vsmProject(post.SURFACE_RT_SCREEN_B, post.SURFACE_RT_SCREEN_A, post.SURFACE_RENDER_BUFFER)\n"
            "post.setRenderTarget(post.SURFACE_RENDER_BUFFER)\n"
            "b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 64, 64)\n"
            "r = sorted(set(b.getPixel(x, y) & 0xFFFFFF for y in range(0, 64, 7) for x in range(0, 64, 7)))\n"
            "post.setRenderTarget(post.SURFACE_BACK_BUFFER)\npost.end()\npost.destroy()\ndel d, b\n");
        const float variance = std::min(std::max(m2 - m1 * m1, 0.0f) + 0.000005f, 1.0f);
        const float shadow = z < m1 ? 1.0f : variance / (variance + (m1 - z) * (m1 - z));
        const int level = int(std::lround(255 * shadow));
        ASSERT_EQ(got.front(), '[') << got;
        const u32 pixel = u32(std::stoul(got.substr(1)));
        EXPECT_EQ(got.find(','), std::string::npos) << "more than one colour: " << got;
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(PyGrTestChannel(pixel, shift), level, 2) << "z " << z << ": " << std::hex << pixel;
    }
}

}  // namespace
