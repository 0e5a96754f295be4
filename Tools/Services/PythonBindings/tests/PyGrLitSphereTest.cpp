// Frames of a lit scene made by a script, on the built-in back end headless on Mesa's
// software rasteriser: a sphere of a compiled material lit by one directional or one point
// light, seen by a look-at camera and read back. Every pixel is checked against a ray cast
// by hand.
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
constexpr float LIGHT_RGB[3] = {1.0f, 0.8f, 0.6f};  // 0xFFCC99 at intensity 1
// A sphere of radius 10 at the origin seen from (0, 0, -30), up +y: its near side lies past
// the look-at camera's near plane (1/8192 of its depth of 100000).
constexpr float EYE_Z = -30.0f;
constexpr float RADIUS = 10.0f;

// The light of a frame: a direction towards a directional light, or a point light's place.
struct SceneLight {
    bool point;
    float v[3];
    float intensity;
};
// The directional light travels down and away from the eye, so the upper half faces it and
// the lower half gets nothing.
const SceneLight DIRECTIONAL = {false, {0.0f, 1.0f / std::sqrt(2.0f), -1.0f / std::sqrt(2.0f)}, 1.0f};
// The point light stands 15 units in front of the sphere's centre, 5 up: no range.
constexpr float POINT_PLACE[3] = {0.0f, 5.0f, -25.0f};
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
Expected Cast(int x, int y, const SceneLight& light) {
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
    const float p[3] = {t * d[0], t * d[1], EYE_Z + t * d[2]};
    const float n[3] = {p[0] / RADIUS, p[1] / RADIUS, p[2] / RADIUS};  // the normal
    float l[3] = {light.v[0], light.v[1], light.v[2]};
    if (light.point) {
        for (int c = 0; c < 3; ++c)
            l[c] -= p[c];
        const float length = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        for (float& c : l)
            c /= length;
    }
    const float lambert = std::max(0.0f, n[0] * l[0] + n[1] * l[1] + n[2] * l[2]);
    u32 argb = 0xFF000000;
    for (int c = 0; c < 3; ++c) {
        const float value = std::min(1.0f, lambert * light.intensity * LIGHT_RGB[c] * MATERIAL_RGB[c]);
        argb |= u32(std::lround(255.0f * value)) << (16 - 8 * c);
    }
    return {true, argb};
}

// The pixels of the frames a script printed, each as a string of 64 x 64 words "%08x"
// joined by spaces, in the list r.
std::vector<std::vector<u32>> Frames(const std::string& printed, size_t count) {
    const size_t frameChars = 9 * SIZE * SIZE - 1;
    std::vector<std::vector<u32>> frames;
    EXPECT_EQ(printed.size(), 2 + count * (frameChars + 2) + (count - 1) * 2) << printed.substr(0, 300);
    if (printed.size() != 2 + count * (frameChars + 2) + (count - 1) * 2)
        return frames;
    for (size_t f = 0; f < count; ++f) {
        const size_t first = 2 + f * (frameChars + 4);  // past "['" or "', '"
        std::vector<u32> pixels(SIZE * SIZE);
        for (int i = 0; i < SIZE * SIZE; ++i)
            pixels[i] = u32(std::strtoul(printed.substr(first + 9 * i, 8).c_str(), nullptr, 16));
        frames.push_back(std::move(pixels));
    }
    return frames;
}

// Every decided pixel of the frame against the ray cast, within TOLERANCE per channel;
// reports the first few that differ. Counts the background and sphere pixels checked.
void ExpectTheCast(const std::vector<u32>& pixels, const SceneLight& light, int* background, int* sphere) {
    int wrong = 0;
    *background = *sphere = 0;
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            const Expected e = Cast(x, y, light);
            if (!e.decided)
                continue;
            ++(e.argb == BACKGROUND ? *background : *sphere);
            const u32 got = pixels[y * SIZE + x];
            bool near = (got >> 24) == (e.argb >> 24);
            for (int shift : {16, 8, 0})
                near = near && std::abs(PyGrTestChannel(got, shift) - PyGrTestChannel(e.argb, shift)) <= TOLERANCE;
            if (!near && ++wrong <= 8)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << ", expected " << e.argb;
        }
    EXPECT_EQ(wrong, 0) << "of " << *background + *sphere;
}

// The script that draws the sphere under `light` (a gr.Light set up by lightCode) once for
// each line of frameCode, which may change the light, and prints the frames.
std::string DrawFrames(const std::string& material, const std::string& lightCode, const std::string& frameCode) {
    return PyTestRun(
        "d = gr.Device()\n"
        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
        "d.setMode(gr.MODE_WINDOWED)\n"
        "area = gr.Area()\n"
        "cam = gr.Camera()\ncam.setArea(area)\ncam.lookAt((0, 0, -30), (0, 0, 0), (0, 1, 0))\n" +
        lightCode +
        "sphere = gr.buildSphere((0, 0, 0), 10, 32, 48, gr.Material('" + material + "', None))\n"
        "sphere.setArea(area)\n"
        "def frame():\n"
        "    d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, " + std::to_string(BACKGROUND) + ")\n"
        "    d.renderFromCamera(cam)\n"
        "    b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 64, 64)\n"
        "    return ' '.join('%08x' % b.getPixel(x, y) for y in range(64) for x in range(64))\n"
        "r = []\n" +
        frameCode + "del d, area, cam, light, sphere\n");
}

class PyGrLitSphereTest : public TempDirTest {};

TEST_F(PyGrLitSphereTest, ADirectionalLightShadesTheSphereByLambertOverTheBackground) {
    PyGrTestStartHeadless();
    GrMaterialFileStartup();  // compiled materials hand their images to the back end
    PyTestStart();
    Platform::DebugOutputSetSink([](const char*) {});
    Make("lit.fx", LIT_SOURCE);

    const std::vector<std::vector<u32>> frames = Frames(DrawFrames(m_system + "/lit.fx",
                                                                   "light = gr.Light(gr.LIGHT_DIRECTIONAL)\n"
                                                                   "light.setDirection((0, -1, 1))\n"
                                                                   "light.setColor(0xFFCC99, 1.0)\n",
                                                                   "r.append(frame())\n"),
                                                        1);
    ASSERT_EQ(frames.size(), 1u);
    auto at = [&](int x, int y) { return frames[0][y * SIZE + x]; };

    // The centre faces the eye, 45 degrees off the light: 0.7071 x light x material.
    const int centre[3] = {90, 144, 81};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(PyGrTestChannel(at(32, 32), 16 - 8 * c), centre[c], TOLERANCE) << std::hex << at(32, 32);
    // The upper side, turned to the light, brighter than the lower.
    for (int shift : {16, 8, 0})
        EXPECT_GT(PyGrTestChannel(at(32, 20), shift), PyGrTestChannel(at(32, 44), shift) + 40) << shift;

    int background = 0, sphere = 0;
    ExpectTheCast(frames[0], DIRECTIONAL, &background, &sphere);
    EXPECT_GT(sphere, 1000);  // the sphere spans some 21 pixels of radius
    EXPECT_GT(background, 2500);

    PyGrTestStopHeadless();
}

// A script's point light has no range: it reaches everything at full strength. The sphere
// turns the light's colour where it faces the light, black at intensity 0 and brighter as
// the intensity grows.
TEST_F(PyGrLitSphereTest, APointLightWithoutARangeLightsAtFullStrength) {
    PyGrTestStartHeadless();
    GrMaterialFileStartup();
    PyTestStart();
    Platform::DebugOutputSetSink([](const char*) {});
    Make("lit.fx", LIT_SOURCE);

    const float intensities[] = {0.0f, 0.5f, 1.0f};
    const std::vector<std::vector<u32>> frames =
        Frames(DrawFrames(m_system + "/lit.fx",
                          "light = gr.Light(gr.LIGHT_POINT)\nlight.setPosition((0, 5, -25))\n",
                          "for i in (0, 0.5, 1):\n"
                          "    light.setColor(0xFFCC99, i)\n"
                          "    r.append(frame())\n"),
               std::size(intensities));
    ASSERT_EQ(frames.size(), std::size(intensities));
    int lastCentre = -1;
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(intensities[f]);
        const SceneLight light = {true, {POINT_PLACE[0], POINT_PLACE[1], POINT_PLACE[2]}, intensities[f]};
        int background = 0, sphere = 0;
        ExpectTheCast(frames[f], light, &background, &sphere);
        EXPECT_GT(sphere, 1000);
        const u32 centre = frames[f][32 * SIZE + 32];
        if (f == 0) {
            EXPECT_EQ(centre, 0xFF000000u);
        }
        EXPECT_GT(PyGrTestChannel(centre, 8), lastCentre);
        lastCentre = PyGrTestChannel(centre, 8);
    }

    PyGrTestStopHeadless();
}

}  // namespace
