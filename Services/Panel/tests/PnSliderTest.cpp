// Sliders, range sliders, their groups, knobs and spinners: geometry edge cases, grabbing
// both range handles, the edited text winning in a range group, spinner truncation and
// steps, the knob's drag scale and its face against the shading formula.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "Core/Basics/Str.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/PnSlider.h"
#include "Services/Panel/tests/PnControlsTestRoot.h"

using namespace NPanel;

namespace {

// Fixture for the tests that send mouse and key events to controls on a TestRoot. The points given
// to the handlers are in the control's own coordinates, not the root's: the range slider placed at
// y 30 is still pressed at y 5.
struct Sliders : ::testing::Test {
    // The scheme is set before each test, so that the literal colours in the knob face test do not
    // depend on a scheme left selected elsewhere.
    void SetUp() override { PanelSetColorScheme(2); }
    // Plays one whole gesture. The release repeats the point of the move, so the final
    // notification comes with the value that the move already produced.
    void Drag(CControl* c, Coord2i from, Coord2i to) {
        c->OnMouseDown(MOUSE_LEFT, 0, &from);
        c->OnMouseMove(0, &to);
        c->OnMouseUp(MOUSE_LEFT, 0, &to);
    }
    TestRoot root;
    ChangeLog changes;
};

// A thumb 18 pixels wide leaves width - 18 pixels of travel, and a press aims at the thumb's
// centre. The value is therefore lo + (x - 9) / (width - 18) * (hi - lo), clamped to the bounds.
// At width 118, x 59 gives 50 / 100 of 0..10, which is 5.
TEST(SliderGeometry, NarrowTracksEqualBoundsAndNonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(SliderValueAt(0, 2, 6, 18), 4.0f);  // no wider than the thumb: the midpoint
    EXPECT_EQ(SliderValueAt(17, 2, 6, 18), 4.0f);
    EXPECT_EQ(SliderValueAt(9, 0, 10, 118), 0.0f);
    EXPECT_EQ(SliderValueAt(59, 0, 10, 118), 5.0f);
    // x 500 lies far past the track, as happens when a captured mouse leaves the control; the
    // value stops at the maximum.
    EXPECT_EQ(SliderValueAt(500, 0, 10, 118), 10.0f);
    // The last number is the expected left offset of the thumb. A finite value outside the range
    // is clamped (20 in 0..10 gives 100), but a non-finite value or bound gives 0, even for plus
    // infinity. Equal bounds and a track without travel also give 0, where a division by zero
    // would otherwise arise.
    struct Case {
        float v, lo, hi;
        unsigned w;
        int pos;
    } cases[] = {
        {5, 0, 10, 118, 50}, {20, 0, 10, 118, 100}, {5, 5, 5, 118, 0}, {5, 0, 10, 18, 0},
        {nan, 0, 10, 118, 0}, {inf, 0, 10, 118, 0}, {-inf, 0, 10, 118, 0}, {5, -inf, inf, 118, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SliderPosition(c.v, c.lo, c.hi, c.w), c.pos) << c.v << " in " << c.lo << ".." << c.hi;
}

TEST(SliderFactories, RefuseBadRangesWithNoControl) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bound values are valid, so each refusal below comes from the bounds or from the null
    // argument.
    float value = 0, pair[2] = {0, 1};
    EXPECT_EQ(PnSliderCreate(2, 1, &value), nullptr);
    EXPECT_EQ(PnSliderCreate(nan, 1, &value), nullptr);
    EXPECT_EQ(PnSliderRangeCreate(2, 1, pair), nullptr);
    EXPECT_EQ(PnSliderGroupCreate(2, 1, u"x", &value, 20, 20), nullptr);
    EXPECT_EQ(PnSliderRangeGroupCreate(2, 1, u"x", pair, 20, 20), nullptr);
    // A spinner needs maximum > minimum, so equal bounds are refused here although the plain
    // slider accepts them further down.
    EXPECT_EQ(PnSpinnerCreate(&value, 1, 1, 2), nullptr);
    EXPECT_EQ(PnRollOutCreate(nullptr), nullptr);
    CControl* same = PnSliderCreate(1, 1, &value);  // minimum = maximum is fine for a slider
    EXPECT_NE(same, nullptr);
    delete same;
}

// The entries are the control's name and the callback argument: 0 for a change in progress, 1 for
// the final one. The press already moves the thumb and reports, so one press, one move and one
// release give three entries.
TEST_F(Sliders, SliderDragAnnouncesIntermediateThenFinal) {
    float value = 0;
    auto* slider = root.Add(static_cast<CSlider*>(PnSliderCreate(0, 10, &value)), 0, 0, 118, 20, "s");
    changes.Watch(slider);
    Drag(slider, {59, 5}, {109, 5});
    EXPECT_EQ(value, 10.0f);
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"s:0", "s:0", "s:1"}));
}

TEST_F(Sliders, RangeHandlesCloserThanFivePixelsAreGrabbedTogether) {
    float pair[2] = {4.0f, 4.3f};  // 3 pixels apart on a 100-pixel scale
    auto* range = root.Add(static_cast<CSliderRange*>(PnSliderRangeCreate(0, 10, pair)), 0, 0, 118, 20);
    // The handles stand at pixels 40 and 43 of the track. The press lands at 39, so it is 1 pixel
    // from one and 4 from the other, and being near both selects the joint drag.
    Coord2i left = {9 + 39, 5};  // value 3.9, 4 pixels left of the high handle
    range->OnMouseDown(MOUSE_LEFT, 0, &left);
    EXPECT_EQ(range->GetMode(), CSliderRange::DRAG_BOTH);
    EXPECT_FLOAT_EQ(pair[0], pair[1]);  // the low one jumped to the high one
    Coord2i moved = {9 + 49, 5};  // +1
    // The joint drag adds the mouse's travel to both values: 10 pixels of 100 over a range of 10
    // is 1.0, so 4.3 becomes 5.3. The values follow the distance moved, not the position, which
    // would give 4.9.
    range->OnMouseMove(0, &moved);
    range->OnMouseUp(MOUSE_LEFT, 0, &moved);
    EXPECT_FLOAT_EQ(pair[0], 5.3f);
    EXPECT_FLOAT_EQ(pair[1], 5.3f);

    // Handles at pixels 20 and 80 are far enough apart for the nearer one to be chosen. Neither
    // gesture has a move, yet the handles end at 1 and 9, the values under the pointer.
    float apart[2] = {2, 8};
    auto* wide = root.Add(static_cast<CSliderRange*>(PnSliderRangeCreate(0, 10, apart)), 0, 30, 118, 20);
    Coord2i nearLow = {9 + 10, 5}, nearHigh = {9 + 90, 5};
    wide->OnMouseDown(MOUSE_LEFT, 0, &nearLow);
    EXPECT_EQ(wide->GetMode(), CSliderRange::DRAG_LOW);
    wide->OnMouseUp(MOUSE_LEFT, 0, &nearLow);
    wide->OnMouseDown(MOUSE_LEFT, 0, &nearHigh);
    EXPECT_EQ(wide->GetMode(), CSliderRange::DRAG_HIGH);
    wide->OnMouseUp(MOUSE_LEFT, 0, &nearHigh);
    EXPECT_FLOAT_EQ(apart[0], 1);
    EXPECT_FLOAT_EQ(apart[1], 9);
}

// Types text into a group's edit field and commits it with RETURN.
void TypeAndCommit(TestRoot& root, CEdit* edit, const char16_t* text) {
    CControl::SetFocus(edit);  // selects all: typing replaces it
    for (const char16_t* c = text; *c; ++c)
        edit->OnChar(*c, 0);
    edit->OnChar(KEY_RETURN, 0);
    // The flush comes before the caller looks at the bound values, the other field's text or the
    // recorded changes.
    root.Flush();
}

// The low value may not exceed the high one. When a typed text breaks that rule, the typed end is
// kept and the other end is moved to it, with its field rewritten too. Each commit reports one
// final change, although both values changed.
TEST_F(Sliders, RangeGroupLetsTheEditedTextWin) {
    float pair[2] = {2, 5};
    auto* group = root.Add(static_cast<CSliderRangeGroup*>(PnSliderRangeGroupCreate(0, 10, u"r", pair, 30, 30)), 0, 0,
                           300, 20, "group");
    changes.Watch(group);
    TypeAndCommit(root, group->GetLowEdit(), u"7");
    EXPECT_EQ(pair[0], 7.0f);
    EXPECT_EQ(pair[1], 7.0f);  // the high value rose to it
    EXPECT_EQ(StrCmp(group->GetHighEdit()->GetText(), u"7", ~0u), 0);
    TypeAndCommit(root, group->GetHighEdit(), u"3");
    EXPECT_EQ(pair[0], 3.0f);  // the low value fell to it
    EXPECT_EQ(pair[1], 3.0f);
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"group:1", "group:1"}));
}

// The range group's texts read and write each end of the bound pair.
TEST_F(Sliders, RangeGroupTextsReadAndWriteTheirEnd) {
    // The values used here, 1.5 and 8, are exact in a float, so they can be compared without a
    // tolerance.
    float pair[2] = {2, 5};
    auto* group = root.Add(static_cast<CSliderRangeGroup*>(PnSliderRangeGroupCreate(0, 10, u"r", pair, 30, 30)), 0, 0,
                           300, 20, "group");
    EXPECT_TRUE(group->SetLowText(u"1.5"));
    EXPECT_TRUE(group->SetHighText(u"8"));
    EXPECT_EQ(pair[0], 1.5f);
    EXPECT_EQ(pair[1], 8.0f);
    Platform::wchar low[16], high[16];
    EXPECT_TRUE(group->GetLowText(low, 16));
    EXPECT_TRUE(group->GetHighText(high, 16));
    EXPECT_EQ(StrCmp(low, u"1.5", ~0u), 0);
    EXPECT_EQ(StrCmp(high, u"8", ~0u), 0);
}

TEST_F(Sliders, GroupChildrenAreNamedFromOneCounterAndKeptInStep) {
    float value = 1;
    auto* group =
        root.Add(static_cast<CSliderGroup*>(PnSliderGroupCreate(0, 10, u"v", &value, 30, 30)), 0, 0, 200, 20, "g");
    unsigned n = 0;
    // The children take generated names of the form __n__ from a running counter. The starting
    // number depends on how many were made before, so the test reads it from the edit field and
    // expects the slider to have the next one.
    ASSERT_EQ(sscanf(group->GetEdit()->GetName(), "__%u__", &n), 1);
    char next[24];
    snprintf(next, sizeof next, "__%u__", n + 1);
    EXPECT_STREQ(group->GetSlider()->GetName(), next);
    changes.Watch(group);
    // A committed text must reach the bound value and the slider. The slider's own update must not
    // be reported as a further change, which is why the commit leaves a single g:1.
    TypeAndCommit(root, group->GetEdit(), u"2.5");
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(group->GetSlider()->GetValue(), 2.5f);
    Coord2i at = {9 + 100, 5};  // the slider starts at 64 and is 136 wide: 118 steps
    group->GetSlider()->OnMouseDown(MOUSE_LEFT, 0, &at);
    group->GetSlider()->OnMouseUp(MOUSE_LEFT, 0, &at);
    EXPECT_FLOAT_EQ(value, 100.0f / 118 * 10);
    wchar text[64];
    EXPECT_TRUE(group->GetValueText(text, 64));
    // The field must show the same text that the group formats for its value, so a slider drag
    // refreshes the edit as well.
    EXPECT_EQ(StrCmp(group->GetEdit()->GetText(), text, ~0u), 0);
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"g:1", "g:0", "g:1"}));
}

// Three values are in play: the raw one while dragging (0.4567), the text cut to two decimals
// (0.45), and the value after release, which becomes what the text showed. Rounding would have
// shown 0.46.
TEST_F(Sliders, SpinnerShowsTruncatedDecimalsAndStepsByOne) {
    float value = 0;
    // 137.01 over 300 pixels: one pixel up is 0.4567.
    auto* spinner = root.Add(static_cast<CSpinner*>(PnSpinnerCreate(&value, 0, 137.01f, 2)), 0, 0, 60, 20, "sp");
    Coord2i from = {5, 100}, to = {5, 99};
    spinner->OnMouseDown(MOUSE_LEFT, 0, &from);
    spinner->OnMouseMove(0, &to);
    EXPECT_NEAR(value, 0.4567f, 1e-6);
    wchar text[17];
    spinner->FormatValue(text, 17);
    EXPECT_EQ(StrCmp(text, u"0.45", ~0u), 0);
    spinner->OnMouseUp(MOUSE_LEFT, 0, &to);  // commits the value shown
    EXPECT_NEAR(value, 0.45f, 1e-6);
    // As a float, 0.45 is slightly below 0.45, so plain truncation would print 0.44. The text must
    // survive being stored and formatted again.
    spinner->FormatValue(text, 17);
    EXPECT_EQ(StrCmp(text, u"0.45", ~0u), 0);
    // A key step is one unit of the last shown decimal, here 0.01. UP raises and LEFT lowers, both
    // returning 1, while RETURN gives 0.
    EXPECT_EQ(spinner->OnKeyDown(KEY_UP, 0, 0), 1);
    EXPECT_NEAR(value, 0.46f, 1e-6);
    spinner->FormatValue(text, 17);
    EXPECT_EQ(StrCmp(text, u"0.46", ~0u), 0);
    EXPECT_EQ(spinner->OnKeyDown(KEY_LEFT, 0, 0), 1);
    EXPECT_NEAR(value, 0.45f, 1e-6);
    EXPECT_EQ(spinner->OnKeyDown(KEY_RETURN, 0, 0), 0);
    // More decimals than a float holds are held to 7: a number, never "nan".
    auto* fine = root.Add(static_cast<CSpinner*>(PnSpinnerCreate(&value, 0, 1, 400)), 0, 30, 60, 20);
    // With 7 decimals the step is 0.0000001, so the shared value of 0.45 from the first spinner
    // becomes 0.4500001.
    fine->OnKeyDown(KEY_UP, 0, 0);
    fine->FormatValue(text, 17);
    EXPECT_EQ(StrCmp(text, u"0.4500001", ~0u), 0);
}

// A hundred pixels of upward travel cover the range 0..1, so 50 pixels give 0.5. The second drag
// starts from that value and its 560 pixels run into the maximum. Unlike the slider, a press alone
// reports nothing, so each drag gives one 0 and one 1.
TEST_F(Sliders, KnobDraggedFiftyPixelsUpFromZeroReadsHalf) {
    float value = 0;
    auto* knob = root.Add(static_cast<CKnob*>(PnKnobCreate(&value)), 0, 0, 32, 32, "k");
    changes.Watch(knob);
    Drag(knob, {10, 60}, {10, 10});
    EXPECT_FLOAT_EQ(value, 0.5f);
    Drag(knob, {10, 60}, {10, -500});
    EXPECT_FLOAT_EQ(value, 1.0f);
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"k:0", "k:1", "k:0", "k:1"}));
}

// The face formula in double arithmetic, written out again from its description.
u32 Channelwise(u32 p, u32 q, double s) {
    u32 out = 0xFF000000;
    for (int b = 0; b < 24; b += 8)
        out |= u32(int((p >> b & 0xFF) + ((int(q >> b & 0xFF) - int(p >> b & 0xFF)) * s))) << b;
    return out;
}

TEST_F(Sliders, KnobFaceFollowsTheShadingFormulaWithinOneLevel) {
    const unsigned w = 40, h = 40;
    const float value = 0.6f;
    std::vector<u32> face(w * h);
    ASSERT_TRUE(PnKnobFacePixels(face.data(), w, h, value));
    // The face spans -1..1 over 40 pixels, so u, 1/20, is the width of one pixel in these units.
    // The edge list below is tied to the face size through it.
    const double pi = std::numbers::pi, u = 1.0 / 20;
    const u32 F = 0xFF335478, C8 = 0xFF789070, C4 = 0xFF26E3F8;
    // The factor is first cut to hundredths, then each byte is cut and held to 255. For 120 and a
    // factor of 1.125 that is 120 * 1.12 = 134.4, giving 134.
    auto scale = [](u32 c, double f) {
        u32 out = 0xFF000000;
        for (int b = 0; b < 24; b += 8)
            out |= u32(std::min(255.0, std::floor((c >> b & 0xFF) * std::floor(f * 100) / 100))) << b;
        return out;
    };
    // Smoothstep: 0 up to a, 1 from b on, and 3t² - 2t³ between them, so half way gives exactly
    // 0.5.
    auto ss = [](double r, double a, double b) {
        double t = std::clamp((r - a) / (b - a), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    int worst = 0;
    for (unsigned i = 0; i < h; ++i)
        for (unsigned j = 0; j < w; ++j) {
            double x = (j + 0.5) / w * 2 - 1, y = (i + 0.5) / h * 2 - 1, r = std::hypot(x, y);
            // The angle is brought from -pi..pi into 0..2 pi, because the sector tests below
            // compare it with 3 pi / 4 and beyond.
            double th = std::atan2(y, x) < 0 ? std::atan2(y, x) + 2 * pi : std::atan2(y, x);
            // t measures the distance from the direction pi / 4: 0 there, rising to 1 at 5 pi / 4
            // and falling back. It drives the shading factors from 0.5 to 1.75, in opposite senses
            // for a and s.
            double l = std::fmod(th + 7 * pi / 4, 2 * pi), t = l < pi ? l / pi : 2 - l / pi;
            u32 a = scale(F, t * 1.25 + 0.5), s = scale(C8, (1 - t) * 1.25 + 0.5);
            // phi is the value at which this direction lights up. It starts at 0 at 3 pi / 4,
            // reaches 5/6 at a full turn and goes on to 1 at pi / 4; the sector between pi / 4 and
            // 3 pi / 4 stays unlit. A value of 0.6 lights the ring up to about 1.65 pi.
            double phi = th <= 3 * pi / 4 ? th * 4 / pi / 6 + 0.8333333 : (th - 3 * pi / 4) / (5 * pi / 4) * 5 / 6;
            u32 ring = (th < pi / 4 || th > 3 * pi / 4) && value > phi ? C4 : C8;
            // Radii where one zone ends and the next begins, in rising order, as the chain of
            // comparisons needs. The blend from black to the ring is measured from 0.75, one pixel
            // before its branch starts, so it begins half way.
            const double edges[] = {0.55 - u, 0.55 + u, 0.75 - u, 0.75 + u, 0.75 + 2 * u, 0.75 + 4 * u, 0.75 + 6 * u};
            u32 want = r < edges[0]   ? F
                       : r < edges[1] ? Channelwise(F, a, ss(r, edges[0], edges[1]))
                       : r < edges[2] ? a
                       : r < edges[3] ? Channelwise(a, 0xFF000000, ss(r, edges[2], edges[3]))
                       : r < edges[4] ? Channelwise(0xFF000000, ring, ss(r, 0.75, edges[4]))
                       : r < edges[5] ? Channelwise(ring, s, ss(r, edges[4], edges[5]))
                       : r < edges[6] ? Channelwise(s, C8, ss(r, edges[5], edges[6]))
                                      : C8;
            u32 got = face[i * w + j];
            EXPECT_EQ(got >> 24, 0xFFu);
            // One level of difference per byte is accepted, since a product just beside a whole
            // number may be cut either way. Alpha has no such tolerance.
            for (int b = 0; b < 24; b += 8)
                worst = std::max(worst, std::abs(int(got >> b & 0xFF) - int(want >> b & 0xFF)));
        }
    EXPECT_LE(worst, 1);
    EXPECT_FALSE(PnKnobFacePixels(face.data(), 5, 40, value));
}

}  // namespace
