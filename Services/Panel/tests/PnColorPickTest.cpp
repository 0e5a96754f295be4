// Colour conversions, the picker's images against the formulas, its text fields, stored
// colours and eyedropper, and where the swatch's popup goes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Core/Basics/Str.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/UserScreen.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/tests/PnControlsTestRoot.h"

using namespace NPanel;
using Platform::wchar;

namespace {

// Textbook HSV to RGB bytes (floor of component x 255), in doubles.
u32 ReferenceHsv(double h, double s, double v) {
    // Hue runs from 0 to 1 and falls into six sectors; fmod brings hue 1 back to sector 0, red.
    // For h = 0.5, s = v = 1: hp = 3, x = 1, m = 0, and sector 3 gives red 0, green 1, blue 1,
    // which is cyan.
    double c = v * s, hp = std::fmod(h * 6.0, 6.0), x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1)), m = v - c;
    double rgb[3][6] = {{c, x, 0, 0, x, c}, {x, c, c, x, 0, 0}, {0, 0, x, c, c, x}};
    int sector = int(hp);
    // The small addend keeps a product that lands just under a whole number, such as
    // 254.9999999999, from being cut to 254.
    auto byte = [](double d) { return u32(std::floor(d * 255.0 + 1e-9)); };
    return 0xFF000000 | byte(rgb[0][sector] + m) << 16 | byte(rgb[1][sector] + m) << 8 | byte(rgb[2][sector] + m);
}

// Allows a difference of 1 in each byte, alpha included, because the images are computed in floats
// and the reference in doubles.
bool Near(u32 a, u32 b) {
    for (unsigned shift = 0; shift < 32; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 1)
            return false;
    return true;
}

TEST(ColorConversion, PrimariesAndGreyBothWays) {
    struct Case {
        float r, g, b, h, s, v;
    };
    // Hue is a fraction of the full circle, so orange at 30 degrees is 1/12. Greys and black have
    // no hue of their own and must give 0.
    const Case cases[] = {{1, 0, 0, 0, 1, 1},          {0, 1, 0, 1.0f / 3, 1, 1}, {0, 0, 1, 2.0f / 3, 1, 1},
                          {0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, {0, 0, 0, 0, 0, 0},        {1, 0.5f, 0, 1.0f / 12, 1, 1}};
    for (const Case& c : cases) {
        float h, s, v, r, g, b;
        PnRgbToHsv(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_NEAR(h, c.h, 1e-6) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(s, c.s, 1e-6);
        EXPECT_NEAR(v, c.v, 1e-6);
        PnHsvToRgb(c.h, c.s, c.v, &r, &g, &b);
        EXPECT_NEAR(r, c.r, 1e-6);
        EXPECT_NEAR(g, c.g, 1e-6);
        EXPECT_NEAR(b, c.b, 1e-6);
    }
    float r, g, b;
    PnHsvToRgb(1.0f, 1, 1, &r, &g, &b);  // h x 6 reaching 6 is red again
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 0.0f);
}

TEST(ColorChecker, CompositesAtTheColoursAlpha) {
    struct Case {
        u32 color;
        bool white;
        u32 want;
    };
    // channel = (c x a + (white ? (255 - a) x 255 : 0) + 128) / 255, by hand.
    const Case cases[] = {{0x80FF0000, true, 0xFFFF7F7F},  {0x80FF0000, false, 0xFF800000},
                          {0xFF123456, true, 0xFF123456},  {0x00123456, false, 0xFF000000},
                          {0x00123456, true, 0xFFFFFFFF}};
    // Alpha 0x80 is 128. On white, green is (0 + 127 x 255 + 128) / 255 = 127 = 0x7F; on black,
    // red is (255 x 128 + 128) / 255 = 128 = 0x80. The result is opaque.
    for (const Case& c : cases)
        EXPECT_EQ(PnColorOverChecker(c.color, c.white), c.want) << std::hex << c.color;
}

TEST(ColorPopup, StaysInsideTheWorkArea) {
    const Platform::RECT area = {0, 0, 1920, 1080};
    struct Case {
        Coord2i corner, want;
        Platform::RECT area;
    };
    const Case cases[] = {
        {{100, 100}, {100, 100}, area},
        {{1900, 1070}, {1920 - 382, 1080 - 268}, area},  // the screen's corner
        {{1700, 50}, {1920 - 382, 50}, area},
        {{500, 500}, {10, 20}, {10, 20, 300, 200}},  // smaller than the popup: its top-left
    };
    for (const Case& c : cases) {
        // Each axis is moved by itself: from x 1700 the popup would end at 2082, so x becomes
        // 1538, while y stays 50.
        Coord2i at = PnColorPopupPlace(c.corner, {COLOR_PICK_WIDTH, COLOR_PICK_HEIGHT}, c.area);
        EXPECT_EQ(at.x, c.want.x);
        EXPECT_EQ(at.y, c.want.y);
    }
}

struct Picker : ::testing::Test {
    // The headless back end lets the eyedropper test inject its own mouse, keys and screen image.
    void SetUp() override {
        PanelSetColorScheme(2);
        Platform::UserSetBackEnd(Platform::USER_BACK_END_HEADLESS, nullptr);
    }
    // The picker goes on the fixture's root unless on names another, which a test needs for two
    // pickers on separate roots.
    CColorPick* Make(u32* bound, int alpha, TestRoot* on = nullptr) {
        auto* pick = static_cast<CColorPick*>(PnColorPickCreate(bound, alpha));
        (on ? on : &root)->Add(pick, 0, 0, COLOR_PICK_WIDTH, COLOR_PICK_HEIGHT, "color");
        changes.Watch(pick);
        return pick;
    }
    // Stands in for typing: writes into the edit's own buffer, posts the change as the edit would
    // and flushes, so that the picker has handled it on return. root must be the one the picker
    // was added to.
    static void Commit(CEdit* edit, const wchar* text, TestRoot* root) {
        StrCopy(const_cast<wchar*>(edit->GetText()), text, CColorPick::TEXT_CHARS);
        edit->PostChange(1);
        root->Flush();
    }
    TestRoot root;
    ChangeLog changes;
};

TEST_F(Picker, HueModeImagesFollowTheFormulas) {
    u32 color = 0xFF00FFFF;  // cyan: hue 0.5
    auto* pick = Make(&color, 0);
    ASSERT_NEAR(pick->GetHue(), 0.5f, 1e-6);
    const u32* field = pick->GetFieldImage();
    const u32* bar = pick->GetBarImage();
    // 255 is a multiple of both steps, 15 and 17, so the first and last rows and columns are among
    // the samples.
    for (unsigned y = 0; y < 256; y += 15) {
        unsigned c = unsigned(std::floor((1.0f - float(y) / 255.0f) * 255.0f));  // in floats, as drawn
        for (unsigned x = 0; x < 256; x += 17) {
            // A field pixel is the full-brightness colour for its column with each byte scaled by
            // c / 255, so row 255, where c is 0, is black.
            u32 top = ReferenceHsv(0.5, double(float(x) / 255.0f), 1.0), want = 0xFF000000;
            for (unsigned shift = 0; shift < 24; shift += 8)
                want |= ((top >> shift & 0xFF) * c / 255) << shift;
            ASSERT_TRUE(Near(field[y * 256 + x], want)) << x << "," << y << " " << std::hex << field[y * 256 + x];
        }
        // Hue falls from 1 at the top to 0 at the bottom, and both are red.
        u32 row = ReferenceHsv(1.0 - y / 255.0, 1, 1);
        for (unsigned j = 0; j < 19; ++j)
            ASSERT_TRUE(Near(bar[y * 19 + j], row)) << y;
    }
    EXPECT_EQ(bar[0], 0xFFFF0000u) << "red at the top";
    EXPECT_EQ(bar[255 * 19], 0xFFFF0000u) << "and at the bottom";
}

TEST_F(Picker, TextFieldsSetTheColour) {
    u32 color = 0xFF112233;
    auto* pick = Make(&color, 0);
    // Six hexadecimal digits carry no alpha: the bound value's alpha becomes 0.
    Commit(pick->GetHexField(), u"ff0000", &root);
    EXPECT_EQ(color, 0x00FF0000u);
    // Only the low 32 bits of a longer number count.
    Commit(pick->GetHexField(), u"123456789", &root);
    EXPECT_EQ(color, 0x23456789u);
    // Not a number: nothing changes and the text shows the colour again.
    Commit(pick->GetHexField(), u"zz", &root);
    EXPECT_EQ(color, 0x23456789u);
    // Six digits are shown because this picker was made without alpha, while the bound value still
    // keeps its top byte 0x23.
    EXPECT_EQ(std::u16string(pick->GetHexField()->GetText()), u"456789");
    // A grey through the RGB fields resets the hue; numbers are clamped.
    Commit(pick->GetField(3), u"300", &root);
    EXPECT_EQ(color >> 16 & 0xFF, 0xFFu);
    // Red, green and blue are set one after another, so the colour is grey only after the third.
    Commit(pick->GetField(3), u"128", &root);
    Commit(pick->GetField(4), u"128", &root);
    Commit(pick->GetField(5), u"128", &root);
    EXPECT_EQ(pick->GetHue(), 0.0f);
    EXPECT_EQ(pick->GetSaturation(), 0.0f);
    // HSB texts: hue in degrees.
    Commit(pick->GetField(0), u"120", &root);
    Commit(pick->GetField(1), u"100", &root);
    Commit(pick->GetField(2), u"100", &root);
    EXPECT_EQ(color & 0xFFFFFF, 0x00FF00u);
    EXPECT_FALSE(changes.entries.empty());
    // Text entries report 1, a finished change, in contrast to the 0 reported during a drag.
    for (const std::string& e : changes.entries)
        EXPECT_EQ(e, "color:1");
}

TEST_F(Picker, RightClickStoresTheColourForEveryPicker) {
    u32 first = 0xFF123456, second = 0xFF000000;
    auto* a = Make(&first, 0);
    TestRoot other;
    auto* b = Make(&second, 0, &other);
    // The stored colours are shared by the whole process, so entry 4 is saved here and put back at
    // the end.
    u32 saved = PnColorStored(4);
    Coord2i cell4 = {320 + 16 + 3, 184 + 16 + 3};  // column 1, row 1: entry 4
    a->OnMouseDown(MOUSE_RIGHT, 0, &cell4);
    EXPECT_EQ(PnColorStored(4), 0xFF123456u);
    // b sits on another root and has not been told of the store: a left click takes the colour
    // from the shared entry.
    b->OnMouseDown(MOUSE_LEFT, 0, &cell4);
    EXPECT_EQ(second, 0xFF123456u);
    PnColorSetStored(4, saved);
}

TEST_F(Picker, DraggingTheHueBarGoesRoundFromRed) {
    u32 color = 0xFFFF0000;
    auto* pick = Make(&color, 0);
    // The bar's image begins at y 5, so middle is its row 128, and y 300 lies past its last row at
    // 260 and is held there.
    Coord2i top = {285, 5}, middle = {285, 5 + 128}, bottom = {285, 300};
    pick->OnMouseDown(MOUSE_LEFT, 0, &top);
    EXPECT_EQ(color, 0xFFFF0000u);
    pick->OnMouseMove(0, &middle);
    EXPECT_NEAR(pick->GetHue(), 1.0f - 128.0f / 255.0f, 1e-6);
    pick->OnMouseMove(0, &bottom);
    // The bottom row means hue 0, although the drag began at hue 1: the two ends differ in hue and
    // give the same colour.
    EXPECT_EQ(pick->GetHue(), 0.0f);
    EXPECT_EQ(color, 0xFFFF0000u);
    pick->OnMouseUp(MOUSE_LEFT, 0, &bottom);
    EXPECT_EQ(changes.entries.back(), "color:1");
    // The drag reports 0 while it is under way and 1 on release. The log fills here without a
    // Flush.
    EXPECT_EQ(changes.entries.front(), "color:0");
    // The field: saturation across, brightness down.
    Coord2i right = {5 + 255, 5 + 51};
    pick->OnMouseDown(MOUSE_LEFT, 0, &right);
    pick->OnMouseUp(MOUSE_LEFT, 0, &right);
    EXPECT_EQ(pick->GetSaturation(), 1.0f);
    EXPECT_NEAR(pick->GetBrightness(), 0.8f, 1e-6);
    EXPECT_EQ(color, 0xFFCC0000u);
}

TEST_F(Picker, AltPicksTheScreenPixelAndControlTheMean) {
    // A 3 x 3 block with its corner at (5, 5) on a black screen. Its centre (6, 6) is the fifth
    // pixel, with red 40 = 0x28.
    std::vector<uint32_t> screen(16 * 16, 0);
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 3; ++x)
            screen[(5 + y) * 16 + 5 + x] = (x + 3 * y) * 10 << 16 | 0x0000FF;  // red 0..80
    Platform::UserScreenSetImage(16, 16, screen.data());
    u32 color = 0x80000000;
    auto* pick = Make(&color, 1);
    Platform::UserInjectMouseMove(6, 6);
    pick->EyedropperStep();
    EXPECT_EQ(color, 0x80000000u) << "nothing without ALT";
    Platform::UserInjectKey(0x38, false, false);  // ALT
    pick->EyedropperStep();
    EXPECT_EQ(color, 0x802800FFu) << "the pixel, alpha kept";
    Platform::UserInjectKey(0x1D, false, false);  // CONTROL
    // Gives the same colour as the single pixel, so it is the move to (7, 7) that tells the mean
    // from the pixel.
    pick->EyedropperStep();
    EXPECT_EQ(color, 0x802800FFu) << "the mean of 0 .. 80 is 40";
    Platform::UserInjectMouseMove(7, 7);
    pick->EyedropperStep();
    // Red is 240 / 9 = 26.7, cut to 0x1A, and blue is 4 x 255 / 9 = 113.3, cut to 0x71. The black
    // pixels count in the mean.
    EXPECT_EQ(color, 0x801A0071u) << "four pixels of 40, 50, 70, 80 and five black";
    // Injected keys and the screen image belong to the process, so both keys are released and the
    // image removed for the tests that follow.
    Platform::UserInjectKey(0x1D, false, true);
    Platform::UserInjectKey(0x38, false, true);
    Platform::UserScreenSetImage(0, 0, nullptr);
}

}  // namespace
