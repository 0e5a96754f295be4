// renderCubemap on the built-in back end, headless on Mesa's software rasteriser: six
// boxes of six colours, one on each axis around the eye; each face of the cube shows its
// own box at its centre and the background elsewhere, in the texture and in the files.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Gfx/PyMisc.h"
#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

namespace {

// The box colours of faces +X, -X, +Y, -Y, +Z, -Z. The boxes stand 50 away, past the
// near plane of the cube's projection (1/8192 of its depth of 100000).
constexpr u32 COLORS[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};
constexpr u32 SIZE = 32;

std::string Material(u32 rgb) {
    char source[400];
    snprintf(source, sizeof source,
             "technique medium_base { pass P0 < bool AutoGenVS = true; > {\n"
             "ZEnable = true; ZWriteEnable = true; CullMode = NONE; AlphaBlendEnable = false;\n"
             "PixelShader = asm { ps_2_0\ndef c0, %u, %u, %u, 1\nmov oC0, c0 }; } }\n",
             rgb >> 16 & 0xFF ? 1u : 0u, rgb >> 8 & 0xFF ? 1u : 0u, rgb & 0xFF ? 1u : 0u);
    return source;
}

class PyMiscCubeTest : public TempDirTest {};

std::u16string s_logged;

void LogErrors(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_logged += text + std::u16string(u"\n");
}

TEST_F(PyMiscCubeTest, EachFaceShowsTheBoxOnItsAxis) {
    PyGrTestStartHeadless();
    GrMaterialFileStartup();
    PyTestStart();
    Platform::DebugOutputSetSink([](const char*) {});
    PyMiscSetCubemapFolder(m_root.c_str());  // without a textures folder: the call makes it
    std::string boxes;
    const char* centres[6] = {"(50, 0, 0)", "(-50, 0, 0)", "(0, 50, 0)", "(0, -50, 0)", "(0, 0, 50)", "(0, 0, -50)"};
    for (int f = 0; f < 6; ++f) {
        const std::string name = "box" + std::to_string(f) + ".fx";
        Make(name, Material(COLORS[f]));
        boxes += "c = float3" + std::string(centres[f]) + "\n"
                 "m = gr.buildBox(c - 5, c + 5, gr.Material('" + m_system + "/" + name + "', None))\n"
                 "m.setArea(area)\nkeep.append(m)\n";
    }
    const std::string scene = "d = gr.Device()\n"
                              "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
                              "d.setMode(gr.MODE_WINDOWED)\n"
                              "area = gr.Area()\ncam = gr.Camera()\ncam.setArea(area)\nkeep = []\n" + boxes;
    // The texture takes the image over with flag 8192; the later calls write the files read below.
    EXPECT_EQ(PyTestRun(scene + "taken = misc.renderCubemap(cam, (0, 0, 0), gr.FORMAT_ARGB_8888, 8, 8192)\n"
                                "t = misc.renderCubemap(cam, (0, 0, 0), gr.FORMAT_ARGB_8888, 32)\n"
                                "t16 = misc.renderCubemap(cam, float3(0, 0, 0), gr.FORMAT_RGB_565, 32, 0)\n"
                                "r = type(t).__name__, type(taken).__name__\n"
                                "r = r, misc.renderCubemap(cam, (0, 0, 0), gr.FORMAT_ARGB_8888, 1 << 20)\n"),
              "ValueError: renderCubemap: size 1048576 is not in 1 ... 16384");
    // A size the device takes whose six faces would pass the image cap.
    EXPECT_EQ(PyTestRun(scene + "r = misc.renderCubemap(cam, (0, 0, 0), gr.FORMAT_ARGB_8888, 16384)\n"),
              "ValueError: renderCubemap: a 16384x16384 cube map is too large");
    struct stat st;
    EXPECT_EQ(stat((m_system + "/cubemap_final.dds").c_str(), &st), 0) << "written for RGB 565";
    for (const char16_t* file : {u"textures\\cubemap_final.dds", u"cubemap_final.dds"}) {
        ImgBits* cube = nullptr;
        int format;
        Coord2u dims;
        u32 levels;
        ASSERT_TRUE(GrImageLoadCubeFile(At(file).c_str(), &cube, &format, &dims, &levels));
        ASSERT_EQ(dims.x, SIZE);
        ImgBits argb = GrImageAlloc(GR_FORMAT_ARGB_8888, dims, 1, nullptr);
        for (unsigned f = 0; f < 6; ++f) {
            ASSERT_TRUE(GrImageBlt(argb, nullptr, GR_FORMAT_ARGB_8888, const_cast<const void* const*>(cube[f]),
                                   nullptr, format, dims, 1, 0));
            const u32* pixels = static_cast<const u32*>(argb[0]);
            EXPECT_EQ(pixels[(SIZE / 2) * SIZE + SIZE / 2] & 0xFFFFFF, COLORS[f]) << "face " << f;
            EXPECT_EQ(pixels[2 * SIZE + 2] & 0xFFFFFF, 0u) << "face " << f << ": the cleared background";
        }
        GrImageFree(argb);
        GrImageCubeFree(cube);
    }
    // A folder that cannot be made (a file stands in its way): the failure names the
    // file with its path as the system writes it.
    Make("blocked", "");
    PyMiscSetCubemapFolder((m_root + u"\\blocked\\inner").c_str());
    s_logged.clear();
    LogAddCallback(LogErrors);
    EXPECT_EQ(PyTestRun(scene + "r = type(misc.renderCubemap(cam, (0, 0, 0), gr.FORMAT_ARGB_8888, 8)).__name__\n"),
              "'Texture'");
    LogRemoveCallback(LogErrors);
    const std::string expected = "Unable to write \"" + m_system + "/blocked/inner/textures/cubemap_final.dds\"";
    EXPECT_NE(s_logged.find(std::u16string(expected.begin(), expected.end())), std::u16string::npos)
        << std::string(s_logged.begin(), s_logged.end());

    PyMiscSetCubemapFolder(nullptr);
    PyGrTestStopHeadless();
}

}  // namespace
