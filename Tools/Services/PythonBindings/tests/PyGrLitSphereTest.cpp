// One frame of a lit scene made by a script, on the built-in back end headless on Mesa's
// software rasteriser: a sphere of a compiled material lit by one directional light, seen
// by a look-at camera and read back. Every pixel is checked against a ray cast by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrMatFile.h"
#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

namespace {

constexpr int SIZE = 64;
constexpr u32 BACKGROUND = 0xFF204060;
// The material: the generated vertex shader's lit colour (the ambient colour plus, for each
// directional light, max(0, N . -direction) x the light's colour) times a colour of its own.
constexpr const char* LIT_SOURCE =
    "technique medium_base { pass P0 < bool AutoGenVS = true; string TexGen[1] = { \"allLighting_color\" }; > {\n"
    "ZEnable = true; ZWriteEnable = true; CullMode = CCW; AlphaBlendEnable = false;\n"
    "PixelShader = asm { ps_2_0\ndef c0, 0.5, 1, 0.75, 1\ndcl v0\nmul r0, v0, c0\nmov oC0, r0 }; } }\n";
constexpr float MATERIAL_RGB[3] = {0.5f, 1.0f, 0.75f};
constexpr float LIGHT_RGB[3] = {1.0f, 0.8f, 0.6f};  // 0xFFCC99
// A sphere of radius 10 at the origin seen from (0, 0, -30), up +y: its near side lies past
// the look-at camera's near plane (1/8192 of its depth of 100000). The light travels down
// and away from the eye, so the upper half faces it and the lower half gets nothing.
constexpr float EYE_Z = -30.0f;
constexpr float RADIUS = 10.0f;
const float TO_LIGHT[3] = {0.0f, 1.0f / std::sqrt(2.0f), -1.0f / std::sqrt(2.0f)};
// Vertex lighting over 32 x 48 facets, interpolated and written in 8 bits: within 2 of 255
// on each channel.
constexpr int TOLERANCE = 2;

struct Expected {
    bool decided;  // false on the silhouette's edge, where the facets decide
    u32 argb;
};

// The pixel (x, y) (row 0 at the top) by a ray from the eye: the background where it
// passes the sphere by more than 5 %, the Lambert colour where it meets the sphere inside
// 90 % of its radius. As on Direct3D 9, pixel (x, y) samples the screen at (x, y): the
// centre of the view falls on pixel (32, 32).
Expected Cast(int x, int y) {
    const float sx = (float(x) / SIZE * 2.0f - 1.0f) * PYGR_TEST_HALF_SPAN;
    const float sy = (1.0f - float(y) / SIZE * 2.0f) * PYGR_TEST_HALF_SPAN;
    const float length = std::sqrt(sx * sx + sy * sy + 1.0f);
    const float d[3] = {sx / length, sy / length, 1.0f / length};
    const float b = EYE_Z * d[2];  // eye . direction
    const float miss = std::sqrt(EYE_Z * EYE_Z - b * b) / RADIUS;  // the ray's distance from the centre
    if (miss > 1.05f)
        return {true, BACKGROUND};
    if (miss > 0.9f)
        return {false, 0};
    const float t = -b - std::sqrt(b * b - (EYE_Z * EYE_Z - RADIUS * RADIUS));
    const float n[3] = {t * d[0] / RADIUS, t * d[1] / RADIUS, (EYE_Z + t * d[2]) / RADIUS};  // the normal
    const float lambert = std::max(0.0f, n[0] * TO_LIGHT[0] + n[1] * TO_LIGHT[1] + n[2] * TO_LIGHT[2]);
    u32 argb = 0xFF000000;
    for (int c = 0; c < 3; ++c)
        argb |= u32(std::lround(255.0f * lambert * LIGHT_RGB[c] * MATERIAL_RGB[c])) << (16 - 8 * c);
    return {true, argb};
}

class PyGrLitSphereTest : public TempDirTest {};

TEST_F(PyGrLitSphereTest, ADirectionalLightShadesTheSphereByLambertOverTheBackground) {
    PyGrTestStartHeadless();
    GrMaterialFileStartup();  // compiled materials hand their images to the back end
    PyTestStart();
    Platform::DebugOutputSetSink([](const char*) {});
    Make("lit.fx", LIT_SOURCE);

    const std::string frame = PyTestRun(
        "d = gr.Device()\n"
        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
        "d.setMode(gr.MODE_WINDOWED)\n"
        "area = gr.Area()\n"
        "cam = gr.Camera()\ncam.setArea(area)\ncam.lookAt((0, 0, -30), (0, 0, 0), (0, 1, 0))\n"
        "light = gr.Light(gr.LIGHT_DIRECTIONAL)\n"
        "light.setDirection((0, -1, 1))\nlight.setColor(0xFFCC99, 1.0)\n"
        "sphere = gr.buildSphere((0, 0, 0), 10, 32, 48, gr.Material('" + m_system + "/lit.fx', None))\n"
        "sphere.setArea(area)\n"
        "d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, " + std::to_string(BACKGROUND) + ")\n"
        "d.renderFromCamera(cam)\n"
        "b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 64, 64)\n"
        "r = ' '.join('%08x' % b.getPixel(x, y) for y in range(64) for x in range(64))\n"
        "del d, area, cam, light, sphere, b\n");
    ASSERT_EQ(frame.size(), size_t(2 + 9 * SIZE * SIZE - 1)) << frame.substr(0, 300);
    std::vector<u32> pixels(SIZE * SIZE);
    for (int i = 0; i < SIZE * SIZE; ++i)
        pixels[i] = u32(std::strtoul(frame.substr(1 + 9 * i, 8).c_str(), nullptr, 16));
    auto at = [&](int x, int y) { return pixels[y * SIZE + x]; };

    // The centre faces the eye, 45 degrees off the light: 0.7071 x light x material.
    const int centre[3] = {90, 144, 81};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(PyGrTestChannel(at(32, 32), 16 - 8 * c), centre[c], TOLERANCE) << std::hex << at(32, 32);
    // The upper side, turned to the light, brighter than the lower.
    for (int shift : {16, 8, 0})
        EXPECT_GT(PyGrTestChannel(at(32, 20), shift), PyGrTestChannel(at(32, 44), shift) + 40) << shift;

    int background = 0, sphere = 0, wrong = 0;
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            const Expected e = Cast(x, y);
            if (!e.decided)
                continue;
            ++(e.argb == BACKGROUND ? background : sphere);
            const u32 got = at(x, y);
            bool near = (got >> 24) == (e.argb >> 24);
            for (int shift : {16, 8, 0})
                near = near && std::abs(PyGrTestChannel(got, shift) - PyGrTestChannel(e.argb, shift)) <= TOLERANCE;
            if (!near && ++wrong <= 8)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << ", expected " << e.argb;
        }
    EXPECT_EQ(wrong, 0) << "of " << background + sphere;
    EXPECT_GT(sphere, 1000);  // the sphere spans some 21 pixels of radius
    EXPECT_GT(background, 2500);

    PyGrTestStopHeadless();
}

}  // namespace
