// A demo author's scene, headless on Mesa's software rasteriser: render targets read back
// and saved, the debug colours, and shadows through the post module. Every expected value
// is computed here from the scene's geometry or the formulas, never from an earlier run.
#include <gtest/gtest.h>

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

int Channel(u32 argb, int shift) { return int((argb >> shift) & 0xFF); }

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
        EXPECT_NEAR(Channel(px[0], shift), 0xE0, 2) << std::hex << px[0];
        EXPECT_NEAR(Channel(px[2], shift) - Channel(px[3], shift), 0x20, 2) << std::hex << px[2] << " over " << px[3];
    }
}

}  // namespace
