// A script's clip plane on the built-in back end, headless on Mesa's software rasteriser: a
// white box of a compiled material, seen by a look-at camera under each plane of a table,
// read back. Every pixel is checked against a ray cast by hand through the box and the plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrMatFile.h"
#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

// Named: the program's files are built as one, and the others' helpers have these names too.
namespace cliptest {

constexpr int SIZE = 64;
// Unlit white, both sides drawn: where the plane takes the near side away the inside shows.
constexpr const char* WHITE_SOURCE =
    "technique medium_base { pass P0 < bool AutoGenVS = true; > {\n"
    "ZEnable = true; ZWriteEnable = true; CullMode = None; AlphaBlendEnable = false;\n"
    "PixelShader = asm { ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0 }; } }\n";
// The box of half size 3 at the origin, seen along +z from 20 units before it (the eye at x
// = eyeX).
constexpr float HALF = 3.0f;
constexpr float EYE_Z = -20.0f;
// Pixels whose ray passes within this distance of the box's outline or meets the box this
// near the plane are left to the rasteriser: a pixel spans some 0.3 units at the box.
constexpr float MARGIN = 0.4f;

// Where the ray from the eye along d enters and leaves the box grown by `grow`; false when
// it misses.
bool Hit(float eyeX, const float d[3], float grow, float* enter, float* leave) {
    const float origin[3] = {eyeX, 0, EYE_Z};
    float t0 = 0, t1 = 1e9f;
    for (int a = 0; a < 3; ++a) {
        const float lo = (-HALF - grow - origin[a]) / d[a], hi = (HALF + grow - origin[a]) / d[a];
        t0 = std::max(t0, std::min(lo, hi));
        t1 = std::min(t1, std::max(lo, hi));
    }
    *enter = t0, *leave = t1;
    return t0 <= t1;
}

enum Pixel { UNDECIDED, BACKGROUND, BOX };

// Pixel (x, y) (row 0 at the top) by a ray cast: the box where the ray meets it at a point
// the plane keeps (a x + b y + c z + d >= 0), the near side or the far one. As on Direct3D
// 9, pixel (x, y) samples the screen at (x, y).
Pixel Cast(float eyeX, int x, int y, const float* plane) {
    const float d[3] = {(float(x) / SIZE * 2.0f - 1.0f) * PYGR_TEST_HALF_SPAN,
                        (1.0f - float(y) / SIZE * 2.0f) * PYGR_TEST_HALF_SPAN, 1.0f};
    float enter, leave;
    const bool inner = Hit(eyeX, d, -MARGIN, &enter, &leave);
    if (!Hit(eyeX, d, MARGIN, &enter, &leave))
        return BACKGROUND;
    if (!inner)
        return UNDECIDED;
    Hit(eyeX, d, 0, &enter, &leave);
    if (!plane)
        return BOX;
    const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    bool kept = false;
    for (float t : {enter, leave}) {
        const float p[3] = {eyeX + t * d[0], t * d[1], EYE_Z + t * d[2]};
        const float distance = (plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3]) / length;
        if (std::fabs(distance) < MARGIN)
            return UNDECIDED;
        kept = kept || distance > 0;
    }
    return kept ? BOX : BACKGROUND;
}

class PyGrClipPlaneTest : public TempDirTest {};

TEST_F(PyGrClipPlaneTest, TheBoxIsCutWhereThePlaneSays) {
    PyGrTestStartHeadless();
    GrMaterialFileStartup();
    PyTestStart();
    Platform::DebugOutputSetSink([](const char*) {});
    Make("white.fx", WHITE_SOURCE);

    struct Case {
        const char* name;
        const char* script;  // the argument of setClipPlane
        float plane[4];
        bool on = true;
        int eyeX = 0;
        bool set = true;  // false: the camera moves under the plane set before
    };
    const Case cases[] = {
        {"no plane", "None", {}, false},
        {"x >= 0", "(1, 0, 0, 0)", {1, 0, 0, 0}},
        {"x <= 0", "(-1, 0, 0, 0)", {-1, 0, 0, 0}},
        {"y >= 1", "(0, 1, 0, -1)", {0, 1, 0, -1}},
        {"x + y <= 1, slanted", "(-1, -1, 0, 1)", {-1, -1, 0, 1}},
        // Across the depth: the near side keeps x >= 1.5, and left of that the inside of
        // the far side shows down to x = -1.5.
        {"2x + z >= 0", "(2, 0, 1, 0)", {2, 0, 1, 0}},
        {"a plane that clips nothing", "(0, 1, 0, 2.5)", {0, 1, 0, 2.5f}},
        {"a plane that clips everything", "(1, 0, 0, -3.5)", {1, 0, 0, -3.5f}},
        {"the plane taken away", "None", {}, false},
        // The plane stays where the script put it as the camera moves.
        {"x >= 0 seen from the left", "(1, 0, 0, 0)", {1, 0, 0, 0}, true, -4},
        {"x >= 0 after the camera moved right", "(1, 0, 0, 0)", {1, 0, 0, 0}, true, 4, false},
    };
    std::string frames;
    for (const Case& c : cases)
        frames += std::string(frames.empty() ? "" : ", ") + "(" + c.script + ", " + std::to_string(c.eyeX) + ", " +
                  (c.set ? "True" : "False") + ")";
    const std::string got = PyTestRun(
        "d = gr.Device()\n"
        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
        "d.setMode(gr.MODE_WINDOWED)\n"
        "area = gr.Area()\n"
        "cam = gr.Camera()\ncam.setArea(area)\n"
        "box = gr.buildBox((-3, -3, -3), (3, 3, 3), gr.Material('" + m_system + "/white.fx', None))\n"
        "box.setArea(area)\n"
        "r = []\n"
        "for plane, eye, set in (" + frames + "):\n"
        "    cam.lookAt((eye, 0, -20), (eye, 0, 0), (0, 1, 0))\n"
        "    if set:\n"
        "        d.setClipPlane(plane)\n"
        "    d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)\n"
        "    d.renderFromCamera(cam)\n"
        "    b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 64, 64)\n"
        "    r.append(''.join('#' if b.getPixel(x, y) & 0xFFFFFF else '.' for y in range(64) for x in range(64)))\n"
        "r = ' '.join(r)\n"
        "del d, area, cam, box, b\n");
    const size_t frameChars = SIZE * SIZE + 1;
    ASSERT_EQ(got.size(), 2 + std::size(cases) * frameChars - 1) << got.substr(0, 300);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string frame = got.substr(1 + i * frameChars, SIZE * SIZE);
        int wrong = 0, box = 0, background = 0;
        for (int y = 0; y < SIZE; ++y) {
            for (int x = 0; x < SIZE; ++x) {
                const Pixel expected = Cast(float(c.eyeX), x, y, c.on ? c.plane : nullptr);
                if (expected == UNDECIDED)
                    continue;
                ++(expected == BOX ? box : background);
                const bool drawn = frame[size_t(y * SIZE + x)] == '#';
                if (drawn == (expected == BOX))
                    continue;
                if (++wrong <= 6)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << (drawn ? "drawn" : "not drawn");
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << box << " box and " << background << " background pixels";
        EXPECT_GT(background, SIZE * SIZE / 2);
    }
    // Along the middle row the unclipped box covers some 20 of the 64 columns; x >= 0 keeps
    // the right half of them.
    auto columnsDrawn = [&](size_t i, int from, int to) {
        int count = 0;
        for (int x = from; x < to; ++x)
            count += got[1 + i * frameChars + size_t(32 * SIZE + x)] == '#';
        return count;
    };
    EXPECT_GE(columnsDrawn(0, 0, SIZE), 18);
    EXPECT_EQ(columnsDrawn(1, 0, 31), 0);
    EXPECT_GE(columnsDrawn(1, 33, SIZE), 8);

    PyGrTestStopHeadless();
}

}  // namespace cliptest
