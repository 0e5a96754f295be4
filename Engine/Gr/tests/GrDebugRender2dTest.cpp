/*
 * Checks the 2D debug overlay by reading the vertex arrays its draw calls fill, and the commands
 * sent when End draws them. Begin sets the screen size and empties the arrays and the image list.
 * Text, rectangles and lines take y from the top and store it flipped, while pies store it
 * unchanged. End draws the sets that hold vertices and keeps them, so it can run again. Vertex
 * counts and indices are compared exactly, which makes the order of corners part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "Engine/Gr/GrDebugRender2d.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/tests/GrSceneFixture.h"

namespace grtest {
namespace {

// The overlay on the fixture's device, begun on a 640 x 480 screen.
class GrDebugRender2dTest : public GrSceneTest {
protected:
    // Set in the constructor so that it is in place before GrSceneTest::SetUp runs.
    GrDebugRender2dTest() { m_withLights = false; }
    void SetUp() override {
        // The scene comes first because the overlay is created on its device. Errors logged during
        // the setup are dropped below so that a test counts just its own.
        GrSceneTest::SetUp();
        m_overlay = static_cast<CGrDebugRender2d*>(GrDebugRender2dCreate());
        m_overlay->Begin({640, 480}, {0, 0, 1, 1});
        s_errors.clear();
    }
    void TearDown() override {
        // The overlay goes before the fixture takes the scene down.
        m_overlay->Release();
        GrSceneTest::TearDown();
    }
    const TFArray<GrDebugVertex>& Set(u32 set) { return m_overlay->m_vertices[set]; }
    u32 Counts() { return Set(0).Count() + Set(1).Count() + Set(2).Count(); }
    u32 Advance() { return m_overlay->m_spacing + 3; }

    CGrDebugRender2d* m_overlay = nullptr;
};

TEST_F(GrDebugRender2dTest, TextIsFlippedAndAdvancesOnlyOverDrawnCharacters) {
    ASSERT_GT(m_overlay->m_spacing, 0u) << "the font was not rendered";
    m_overlay->DrawText(10, 20, u"ab", 0xFF00FF00);
    const TFArray<GrDebugVertex>& text = Set(CGrDebugRender2d::TEXT);
    ASSERT_EQ(text.Count(), 12u);
    // The glyph table starts at the space, code 32. An entry holds left, top, right and bottom as
    // fractions of a 256 x 128 texture. A y of 20 becomes 480 - 20 = 460, and the character
    // reaches down to 460 - h.
    const float* a = m_overlay->m_glyph['a' - 32];
    const float w = floorf((a[2] - a[0]) * 256), h = floorf((a[3] - a[1]) * 128);
    // Top left, top right, bottom left, bottom left, top right, bottom right.
    const float expected[6][2] = {{10, 460}, {10 + w, 460}, {10, 460 - h}, {10, 460 - h}, {10 + w, 460}, {10 + w, 460 - h}};
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(text[i].x, expected[i][0]) << i;
        EXPECT_EQ(text[i].y, expected[i][1]) << i;
        EXPECT_EQ(text[i].color, 0xFF00FF00u);
    }
    // Texture coordinates are shifted by half a texel, 0.5 / 256 across and 0.5 / 128 down.
    EXPECT_FLOAT_EQ(text[0].u, a[0] + 0.5f / 256);
    EXPECT_FLOAT_EQ(text[5].v, a[3] + 0.5f / 128);
    EXPECT_EQ(text[6].x, 10.0f + float(Advance()));

    // A tab and a character above 126 draw nothing and do not advance.
    m_overlay->Begin({640, 480}, {0, 0, 1, 1});
    // The literal is split because a b directly after \x7F would be read as part of the hex
    // escape.
    m_overlay->DrawText(10, 20, u"\ta\x7F" "b", 0xFF00FF00);
    ASSERT_EQ(Set(CGrDebugRender2d::TEXT).Count(), 12u);
    EXPECT_EQ(Set(CGrDebugRender2d::TEXT)[6].x, 10.0f + float(Advance()));
    // The width counts all five characters, the tab included, although DrawText does not advance
    // over a tab. For such text the result is wider than what is drawn.
    EXPECT_EQ(m_overlay->GetTextWidth(u"\tx!~ "), 5 * Advance());
    EXPECT_EQ(m_overlay->GetTextHeight(), 13u);
}

TEST_F(GrDebugRender2dTest, RectanglesLinesAndPiesFillTheirArrays) {
    // An outline is four lines of three vertices each. Vertices 3 and 4 belong to the right edge,
    // at 480 - 2 and 480 - 22.
    m_overlay->DrawRect({1, 2, 11, 22}, 0xFFFFFFFF, false);
    EXPECT_EQ(Set(CGrDebugRender2d::LINES).Count(), 12u);
    EXPECT_EQ(Set(CGrDebugRender2d::LINES)[3].y, 478.0f);  // TR, then BR at y' = 458
    EXPECT_EQ(Set(CGrDebugRender2d::LINES)[4].y, 458.0f);
    m_overlay->DrawRect({1, 2, 11, 22}, 0xFFFFFFFF, true);
    EXPECT_EQ(Set(CGrDebugRender2d::FILLED).Count(), 6u);
    EXPECT_EQ(Set(CGrDebugRender2d::FILLED)[5].x, 11.0f);
    EXPECT_EQ(Set(CGrDebugRender2d::FILLED)[5].v, 1.0f);

    m_overlay->DrawLine({0, 0}, {5, 5}, 0xFF0000FF);
    EXPECT_EQ(Set(CGrDebugRender2d::LINES).Count(), 15u);
    EXPECT_EQ(Set(CGrDebugRender2d::LINES)[14].u, 1.0f);

    // One slice: 24 points, 23 triangles; the points are not flipped.
    m_overlay->Begin({640, 480}, {0, 0, 1, 1});
    const float one = 3.0f;
    const u32 red = 0xFFFF0000;
    m_overlay->DrawPie({100, 50}, 10.0f, 1, &one, &red);
    // 23 triangles of three vertices. Vertex 0 is the centre, its y still 50, and vertex 1 the
    // first rim point at 100 + 10.
    ASSERT_EQ(Set(CGrDebugRender2d::FILLED).Count(), 69u);
    EXPECT_EQ(Set(CGrDebugRender2d::FILLED)[0].y, 50.0f);
    EXPECT_EQ(Set(CGrDebugRender2d::FILLED)[1].x, 110.0f);
    // Two slices of a quarter and three quarters: ceil(6) and ceil(18) points.
    m_overlay->Begin({640, 480}, {0, 0, 1, 1});
    const float values[3] = {1, 0, 3};
    const u32 colors[3] = {1, 2, 3};
    m_overlay->DrawPie({0, 0}, 1.0f, 3, values, colors);
    // The 24 points are shared out by value, 24 * 1 / 4 and 24 * 3 / 4, and n points give n - 1
    // triangles. The zero value adds nothing.
    EXPECT_EQ(Set(CGrDebugRender2d::FILLED).Count(), (5u + 17u) * 3);
}

TEST_F(GrDebugRender2dTest, BadCoordinatesAndPiesDrawNothing) {
    const float nan = NAN, inf = INFINITY;
    m_overlay->DrawLine({nan, 0}, {1, 1}, 0);
    m_overlay->DrawLine({0, 0}, {1, inf}, 0);
    const u32 colors[2] = {1, 2};
    // In order: a total of zero, a negative value although the total is 2, a NaN value, a NaN
    // radius and an infinite value.
    const struct {
        float radius;
        float values[2];
    } pies[] = {{1, {0, 0}}, {1, {-1, 3}}, {1, {nan, 1}}, {nan, {1, 1}}, {1, {inf, 1}}};
    for (const auto& p : pies)
        m_overlay->DrawPie({0, 0}, p.radius, 2, p.values, colors);
    EXPECT_EQ(Counts(), 0u);

    const u8 pixels[4] = {};
    m_overlay->DrawImage({0, 0}, {0, 4}, pixels, 1.0f);
    // pixels holds 4 bytes, so this size has to be refused before any pixel is read.
    m_overlay->DrawImage({0, 0}, {4097, 1}, pixels, 1.0f);
    m_overlay->DrawImage({0, 0}, {2, 2}, nullptr, 1.0f);
    m_overlay->DrawImage({0, 0}, {2, 2}, pixels, nan);
    EXPECT_EQ(m_overlay->m_images.Count(), 0u);
    // One error per refused image; the bad lines and pies above are dropped without logging.
    EXPECT_EQ(s_errors.size(), 4u);
}

TEST_F(GrDebugRender2dTest, AnImageIsItsOwnModelUntilTheNextBegin) {
    const u8 pixels[3 * 5] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    m_overlay->DrawImage({10, 20}, {3, 5}, pixels, 2.0f);
    ASSERT_EQ(m_overlay->m_images.Count(), 1u);
    const CIGrModel* model = IGrModelFromHandle(m_overlay->m_images[0]);
    ASSERT_EQ(model->m_submodel.Count(), 1u);
    EXPECT_EQ(IGrGeosetGetVertexCount(model->m_submodel[0].geoset), 4u);
    // Begin empties the handle list, so model is not used past this point.
    m_overlay->Begin({640, 480}, {0, 0, 1, 1});
    EXPECT_EQ(m_overlay->m_images.Count(), 0u);
}

TEST_F(GrDebugRender2dTest, EndDrawsTheOverlayEachTimeOnTheDeviceSize) {
    HGrDevice device = m_devices.back();
    ASSERT_TRUE(GrDeviceSetMode(device, GR_MODE_WINDOWED));
    ASSERT_TRUE(GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, 800));
    ASSERT_TRUE(GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_Y, 600));
    // A zero size asks for the device's own, which is why 800 x 600 is set first. The line at y 10
    // then lies at 600 - 10 = 590.
    m_overlay->Begin({0, 0}, {0, 0, 0.5f, 1});
    EXPECT_EQ(m_overlay->GetScreenWidth(), 800u);
    EXPECT_EQ(m_overlay->GetScreenHeight(), 600u);
    m_overlay->DrawLine({0, 10}, {10, 10}, 0xFFFFFFFF);
    EXPECT_EQ(Set(CGrDebugRender2d::LINES)[0].y, 590.0f);
    m_overlay->DrawRect({0, 0, 4, 4}, 0xFFFFFFFF, true);
    static const std::regex draw(" BATCH_DRAW_DYNASET ");
    static const std::regex viewport(" SET_VIEWPORT x0=\\S+ y0=\\S+ x1=(\\S+)");
    for (int pass = 0; pass < 2; ++pass) {
        // Discards the lines gathered so far, or the second pass would count the first pass's
        // draws as well. The flush below has to come before the next read so that End's commands
        // are in the dump.
        Lines();
        m_overlay->End();
        GrDeviceFlush(device);
        std::string dump = Lines();
        // The filled and the line sets; the text set is empty.
        EXPECT_EQ(std::distance(std::sregex_iterator(dump.begin(), dump.end(), draw), std::sregex_iterator()), 2)
            << dump;
        std::vector<std::string> x1;
        for (auto it = std::sregex_iterator(dump.begin(), dump.end(), viewport); it != std::sregex_iterator(); ++it)
            x1.push_back((*it)[1]);
        EXPECT_EQ(x1.size(), 2u);
        CIGrAppDynaset* filled = IGrDynasetFromHandle(m_overlay->m_dynaset[CGrDebugRender2d::FILLED]);
        // Still 6 on the second pass: End fills the dynaset anew and does not append to it.
        EXPECT_EQ(filled->GetVertexCount(), 6u);
    }
}

TEST_F(GrDebugRender2dTest, TheTaskTimelineDrawsABarAndALinePerClosedTask) {
    HGrDevice device = m_devices.back();
    ASSERT_TRUE(GrDeviceSetMode(device, GR_MODE_WINDOWED));
    ASSERT_TRUE(GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, 640));
    ASSERT_TRUE(GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_Y, 480));
    GrPerfTaskDraw(m_overlay);  // the first draw turns the timeline on
    const u32 blue = 0xFF0000FF, green = 0xFF00FF00;
    GrPerfTaskBegin(u"ab", &blue);
    GrPerfTaskBegin(u"c", &green);
    // Tasks nest, so the inner one is closed first.
    GrPerfTaskEnd(u"c");
    GrPerfTaskEnd(u"ab");
    GrPerfTaskBegin(u"open", &blue);
    GrPerfTaskDraw(m_overlay);
    // The background and two bars; the open task is left out.
    const TFArray<GrDebugVertex>& filled = Set(CGrDebugRender2d::FILLED);
    // Six vertices each for the background and the two bars. The background runs from x 8 to 640 -
    // 8, with its lower edge at 480 - 40.
    ASSERT_EQ(filled.Count(), 18u);
    EXPECT_EQ(filled[0].x, 8.0f);
    EXPECT_EQ(filled[5].x, 632.0f);
    EXPECT_EQ(filled[5].y, 440.0f);
    EXPECT_EQ(filled[6].color, blue);
    EXPECT_EQ(filled[12].y, 470.0f);  // the inner task's bar starts 2 lower
    EXPECT_EQ(filled[12].color, green);
    // "ab (NN)" and "c (NN)", the second indented by 4, one text height apart.
    const TFArray<GrDebugVertex>& text = Set(CGrDebugRender2d::TEXT);
    // The labels have 7 and 6 characters when the number has two digits, and a space takes six
    // vertices too. Vertex 7 * 6 = 42 starts the second label, 53 + 13 = 66 below the top.
    ASSERT_EQ(text.Count(), (7u + 6u) * 6);
    EXPECT_EQ(text[0].x, 8.0f);
    EXPECT_EQ(text[0].y, 480.0f - 53.0f);
    EXPECT_EQ(text[42].x, 12.0f);
    EXPECT_EQ(text[42].y, 480.0f - 66.0f);
    // The timeline was emptied: the next draw shows the background only.
    GrPerfTaskDraw(m_overlay);
    // 6 and not 18 + 6, so the draw starts from empty arrays as well.
    EXPECT_EQ(Set(CGrDebugRender2d::FILLED).Count(), 6u);
}

}  // namespace
}  // namespace grtest
