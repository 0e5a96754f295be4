/*
 * Checks the grid vertices, the render passes and the backgrounds of the viewport's four views.
 * The grid tests call a builder and then read the one shared vertex array behind
 * ViewportGridVertices, which the next build refills, so it has to be read before another build.
 * The frame tests draw through the fixture's Frame and compare what the recording renderer and the
 * device's dump received, with the dump started before the frame it has to hold. A view's dirty
 * flag ties both halves together: drawing a shown grid rebuilds it and sets the flag back to 0.
 */
#include <algorithm>
#include <cstdlib>
#include <set>

#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Tools/Services/Viewport/tests/ViewportFixture.h"

namespace viewporttest {
namespace {

using grtest::LinesOf;

// The grey lines' first coordinate along an axis (x: lines across y), from the vertices.
std::vector<float> GreyLines(bool alongX) {
    std::vector<float> at;
    // Vertices come three to a line, and the first two of a triple tell its direction. A line from
    // (64, -1024) to (64, 1024) has the same x at both ends and adds 64 when alongX is true. The
    // colour test leaves the axes out.
    const TFArray<ViewportGridVertex>& v = ViewportGridVertices();
    for (u32 i = 0; i + 2 < v.Count(); i += 3)
        if (v[i].color == VIEWPORT_GRID_COLOR && v[i].position.x == v[i + 1].position.x && alongX)
            at.push_back(v[i].position.x);
        else if (v[i].color == VIEWPORT_GRID_COLOR && v[i].position.y == v[i + 1].position.y && !alongX)
            at.push_back(v[i].position.y);
    return at;
}

TEST_F(ViewportTest, TheDefaultPlaneGridHas108VerticesAndNoGreyLineOnTheAxes) {
    ViewportBuildGridPlane(&View(0).grid);
    const TFArray<ViewportGridVertex>& v = ViewportGridVertices();
    // 108 is 36 lines of 3 vertices: 16 grey lines each way fill indices 0 to 95, and the four
    // halves of the axes start at 96, 99, 102 and 105.
    ASSERT_EQ(v.Count(), 108u);
    for (u32 i = 0; i < v.Count(); i += 3) {
        // start, end, end
        EXPECT_FALSE(v[i + 1].position != v[i + 2].position) << i;
        // Only the first vertex may differ in colour, which is how an axis runs from black at its
        // start to green or red at its end.
        EXPECT_EQ(v[i + 1].color, v[i + 2].color);
        for (float c : {v[i].position.x, v[i].position.y, v[i + 1].position.x, v[i + 1].position.y})
            EXPECT_LE(fabsf(c), 1024.0f);
    }
    for (bool alongX : {true, false}) {
        const std::vector<float> at = GreyLines(alongX);
        EXPECT_EQ(at.size(), 16u);
        // A grey line at 0 would coincide with an axis, so it must be missing.
        for (float t : at)
            EXPECT_NE(t, 0.0f);
    }
    // The axes: black from their start, green at +y, red at +x.
    EXPECT_EQ(v[96 + 1].color, VIEWPORT_AXIS_COLOR);
    EXPECT_EQ(v[99].color, VIEWPORT_AXIS_COLOR);
    EXPECT_EQ(v[100].color, VIEWPORT_AXIS_Y_COLOR);
    EXPECT_EQ(v[106].color, VIEWPORT_AXIS_X_COLOR);
    EXPECT_EQ(v[107].position.x, 1024.0f);
}

TEST_F(ViewportTest, AStepLostInTheFloatSumStillEnds) {
    // A copy is changed, so the view's own grid keeps its size and step.
    ViewportGrid grid = View(0).grid;
    grid.size = 3.0e7f;
    grid.step = 1.0f;  // 3e7 + 1 == 3e7 in floats
    ViewportBuildGridPlane(&grid);
    // Adding the step does not move the coordinate here, so a loop that only compared it with the
    // far edge would not end. The bound is the line cap for both directions plus four axis halves,
    // times 3 vertices.
    EXPECT_LE(ViewportGridVertices().Count(), (2 * VIEWPORT_GRID_MAX_LINES + 4) * 3);
    // Floats near 1e9 lie 64 apart, so the 10 added to the far edges is rounded away and the
    // rectangle has no width or height left.
    ViewportBuildGridView(&grid, {1.0e9f, 1.0e9f, 1.0e9f + 10, 1.0e9f + 10}, {1, 0, 0}, {0, 1, 0});
    EXPECT_LE(ViewportGridVertices().Count(), 200u);
}

TEST_F(ViewportTest, AWideTopViewDoublesItsStep) {
    ViewportBuildGridView(&View(0).grid, {-5000, -3000, 5000, 3000}, {1, 0, 0}, {0, 1, 0});
    const std::vector<float> at = GreyLines(true);
    ASSERT_GE(at.size(), 3u);
    for (size_t i = 1; i < at.size(); ++i) {
        const float gap = at[i] - at[i - 1];
        // The neighbours of 0 are -512 and 512, which are 1024 apart because the line at 0 is not
        // grey. Elsewhere the gap is one step.
        EXPECT_TRUE(gap == 512 || (gap == 1024 && at[i] > 0 && at[i - 1] < 0)) << gap;
        EXPECT_EQ(fmodf(at[i], 512), 0.0f);
    }
    // The lines must cover the whole rectangle: the first multiple of 512 past 5000 is 5120.
    EXPECT_LE(at.front(), -5000.0f);
    EXPECT_GE(at.back(), 5000.0f);
}

TEST_F(ViewportTest, AlignedOrthographicViewsDrawTheViewGridAndOthersThePlane) {
    const struct {
        u32 mode;
        Coord3f position;
        bool plane;
    } cases[] = {
        {VIEW_MODE_TOP, {0, 0, -100}, false},
        {VIEW_MODE_TOP, {-57.735f, 57.735f, 57.735f}, false},  // diagonal: |n_k| = 0.577
        {VIEW_MODE_TOP, {-30, 60, 20}, true},
        {VIEW_MODE_USER, {0, 0, -100}, true},
        {VIEW_MODE_PERSPECTIVE, {0, 0, -100}, true},
    };
    // The position (-30, 60, 20) is 70 long, so its direction has components of 3/7, 6/7 and 2/7,
    // neither along an axis nor on a diagonal, and Top falls back to the plane. User and
    // Perspective keep the plane even when they look straight along z.
    for (const auto& c : cases) {
        CViewport& view = View(0);
        view.viewMode = c.mode;
        // Setting value and target alike leaves nothing to smooth.
        view.position.value = view.position.target = c.position;
        view.target.value = view.target.target = {0, 0, 0};
        view.UpdateBasis();
        view.orthoRect = {-50, -50, 50, 50};
        view.BuildGrid();
        // The plane grid is told by two signs together: z is 0 at every vertex and the count is
        // 108. The view grid must miss at least one of them.
        bool flat = true;
        const TFArray<ViewportGridVertex>& v = ViewportGridVertices();
        for (u32 i = 0; i < v.Count(); ++i)
            flat = flat && v[i].position.z == 0;
        EXPECT_EQ(flat && v.Count() == 108, c.plane) << c.mode << " " << c.position.x;
    }
}

TEST_F(ViewportTest, RenderDrawsEveryViewWithoutPostProcessingCreated) {
    DdiRecorderStartDump();
    Frame();
    const std::string dump = Lines();
    ASSERT_EQ(m_render.first.size(), 4u);
    ASSERT_EQ(m_render.second.size(), 4u);
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i) {
        const ViewportRenderInfo& info = m_render.first[i];
        EXPECT_EQ(info.index, i);
        EXPECT_EQ(info.orthographic, i == 3 ? 0u : 1u);
        EXPECT_EQ(info.viewMode, View(i).viewMode);
        EXPECT_FALSE(info.cameraPosition != View(i).position.value);
        EXPECT_EQ(m_render.second[i].index, i);
        EXPECT_EQ(View(i).dirty, 0u) << "the grid was built";
    }
    // View 3 starts 2 pixels past the middle of the window, at 320 + 2, and is 240 - 2 pixels
    // high.
    EXPECT_FLOAT_EQ(m_render.first[3].rect.x, 322.0f / 640);
    EXPECT_FLOAT_EQ(m_render.first[3].rect.w, 238.0f / 480);
    // The scene clear, then one per view.
    const std::vector<std::string> clears = LinesOf(dump, "CLEAR");
    ASSERT_EQ(clears.size(), 5u) << dump;
    EXPECT_NE(clears[1].find("0x7D7D7D7D"), std::string::npos) << clears[1];
}

TEST_F(ViewportTest, AHiddenGridRebuildsWhenShownAgain) {
    Frame();
    ViewportSetGridVisible(1, false);
    ASSERT_TRUE(ViewportSetCameraPosition(1, {0, 300, 0}, true));
    Frame();
    // The frame skips the hidden grid and leaves the flag set, so the camera move is not forgotten
    // and the grid is built once it is shown.
    EXPECT_EQ(View(1).dirty, 1u);
    EXPECT_FALSE(ViewportGetGridVisible(1));
    ViewportSetGridVisible(1, true);
    Frame();
    EXPECT_EQ(View(1).dirty, 0u);
}

TEST_F(ViewportTest, ColourBackgroundsReplaceTheClearAndABadFileRemovesThem) {
    ViewportSetBackgroundColor(0x00FF0000);
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i)
        EXPECT_NE(View(i).background, nullptr);
    DdiRecorderStartDump();
    Frame();
    EXPECT_EQ(LinesOf(Lines(), "CLEAR").size(), 1u) << "only the scene's clear";
    // Emptied so that index 0 below is this load's error.
    grtest::s_errors.clear();
    ViewportSetBackground(u"missing/none.png");
    ASSERT_EQ(grtest::s_errors.size(), 1u);
    EXPECT_EQ(grtest::s_errors[0], u"Error loading image 'none.png'.");
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i)
        EXPECT_EQ(View(i).background, nullptr);
    ViewportSetEnvironmentMap(u"missing/cube.dds");
    EXPECT_EQ(grtest::s_errors.back(), u"Error loading image 'cube.dds'.");
    EXPECT_EQ(s_manager->environment, nullptr);
}

// Readable files: every view gets the image background, and the cube is bound as the
// environment map when loaded and again every frame.
TEST_F(ViewportTest, ImageBackgroundsAndTheEnvironmentCubeLoadFromFiles) {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/corvane-viewport-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    wchar root[MAX_PATH_CHARS];
    PlatformPathFromSystem(pattern, root, MAX_PATH_CHARS);
    const std::u16string image = std::u16string(root) + u"\\back.tga", cube = std::u16string(root) + u"\\sky.dds";
    u32 pixels[16];
    std::fill_n(pixels, 16, 0xFF204080u);
    const void* bits[] = {pixels};
    ASSERT_TRUE(GrImageSaveFile(image.c_str(), bits, nullptr, GR_FORMAT_ARGB_8888, {4, 4}, 1));
    ImgBits* faces = GrImageCubeAlloc(GR_FORMAT_ARGB_8888, {4, 4}, 1);
    for (u32 face = 0; face < 6; ++face)
        std::fill_n(static_cast<u32*>(faces[face][0]), 16, 0xFF000000u | face);
    ASSERT_TRUE(GrImageSaveCubeFile(cube.c_str(), faces, GR_FORMAT_ARGB_8888, {4, 4}, 1));
    GrImageCubeFree(faces);

    ViewportSetBackground(image.c_str());
    for (u32 i = 0; i < VIEWPORT_VIEWS; ++i)
        EXPECT_NE(View(i).background, nullptr) << i;
    DdiRecorderStartDump();
    Frame();
    EXPECT_EQ(LinesOf(Lines(), "CLEAR").size(), 1u) << "only the scene's clear";

    ASSERT_TRUE(ViewportAdvance(0.01f));
    Frame();
    // Image backgrounds alone leave no BIND_TEXTURE in the dump, so the ones found in the loop
    // below come from the cube.
    EXPECT_TRUE(LinesOf(Lines(), "BIND_TEXTURE").empty()) << "no environment yet";
    ViewportSetEnvironmentMap(cube.c_str());
    ASSERT_NE(s_manager->environment, nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(ViewportAdvance(0.01f));
        Frame();
        EXPECT_FALSE(LinesOf(Lines(), "BIND_TEXTURE").empty()) << frame;
    }
    // An error text collected on the way fails the test. Each UTF-16 unit is cut to a char, which
    // keeps only ASCII intact.
    for (const std::u16string& e : grtest::s_errors)
        ADD_FAILURE() << std::string(e.begin(), e.end());  // ASCII texts
    EXPECT_EQ(system((std::string("rm -rf '") + pattern + "'").c_str()), 0);
}

}  // namespace
}  // namespace viewporttest
