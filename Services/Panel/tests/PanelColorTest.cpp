// Colour schemes and the shade helpers.
#include <gtest/gtest.h>

#include "Services/Panel/Panel.h"
#include "Services/Panel/PnControl.h"
#include "Services/Panel/PnWindow.h"

using namespace NPanel;

namespace {

// A window root that counts the scheme broadcasts and invalidations it receives.
struct SchemeRoot : CControl {
    SchemeRoot() : CControl(KIND_WINDOW) {}
    bool HasPublicHandle() override { return true; }
    void OnColorSchemeChange() override { ++changes; }
    void Invalidate() override { ++invalidations; }
    int changes = 0, invalidations = 0;
};

}  // namespace

TEST(PanelColor, SchemesAreStoredAsGivenAndShownModuloFive) {
    EXPECT_EQ(PanelGetColorScheme(), 2u) << "scheme 2 at start";
    SchemeRoot root;
    unsigned id = PanelWindowSlotAdd(&root, nullptr);
    // 7 mod 5 is 2, so the getter returns 7 while the colours read below are those of scheme 2.
    PanelSetColorScheme(7);
    EXPECT_EQ(PanelGetColorScheme(), 7u);
    u32 color;
    PanelGetColor(&color, PANEL_COLOR_FIELD);
    EXPECT_EQ(color, 0xFF335478u);
    PanelGetColor(&color, PANEL_COLOR_HIGHLIGHT);
    EXPECT_EQ(color, 0xFF26E3F8u);
    EXPECT_EQ(root.changes, 1);
    EXPECT_EQ(root.invalidations, 1);
    // From 7 the step gives 3, not 8: (7 + 1) mod 5.
    PanelNextColorScheme();
    EXPECT_EQ(PanelGetColorScheme(), 3u);
    EXPECT_EQ(PanelGetColorTable()[PANEL_COLOR_FRAME], 0xFF7C7458u);
    const u32 own[PANEL_COLOR_COUNT] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    PanelSetColorTable(own);
    // Compares addresses: the panel keeps the pointer and copies nothing, so own must live as long
    // as the table is in use.
    EXPECT_EQ(PanelGetColorTable(), own);
    EXPECT_EQ(root.changes, 3);
    // root is a local, so its slot has to go before it does.
    PanelWindowSlotFree(id);
    // Also puts the process-wide scheme back to 2, the value this test expects at its start.
    PanelSetColorScheme(2);
    EXPECT_EQ(root.changes, 3) << "a freed slot is not repainted";
}

TEST(PanelColor, AddingAndScalingClampEachByte) {
    struct Case {
        u32 color;
        unsigned num, den;
        u32 expected;
    };
    // Quotients are cut, not rounded (51 x 143 / 99 = 73.7 gives 0x49), and the result is opaque
    // whatever the alpha given.
    const Case scale[] = {
        {0x00C80000, 3, 2, 0xFFFF0000},  // 200 * 3 / 2 clamps
        {0x12335478, 143, 99, 0xFF4979AD},
        {0x80335478, 41, 99, 0xFF152231},
        {0xFFFFFFFF, 0, 1, 0xFF000000},
    };
    for (const Case& c : scale) {
        u32 out = 0;
        PanelColorScale(&out, c.color, c.num, c.den);
        EXPECT_EQ(out, c.expected) << std::hex << c.color;
    }
    u32 sum = 0;
    // Red is 200 + 100 = 300 and stops at 255 without a carry into alpha.
    PanelColorAdd(&sum, 0x80C81020, 0x90643040);
    EXPECT_EQ(sum, 0xFFFF4060u);
}
