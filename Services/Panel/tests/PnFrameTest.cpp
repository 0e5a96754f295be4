// The drawn frame's hit test and buttons, and the window procedure's translation of
// keys, characters and sizing drags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Services/Panel/Panel.h"
#include "Services/Panel/PnFrame.h"
#include "Services/Panel/PnMessage.h"
#include "Services/Panel/tests/PnTestPainter.h"

using namespace NPanel;
using namespace Platform;

namespace {

// The probes check a precedence. With NC_RESIZABLE the outer 8 pixels give a resize code, so x = 7
// is HTLEFT and x = 8 already caption, and 300 - 8 = 292 is HTRIGHT. Without that flag the same
// points fall through to HTCLIENT. Without NC_MINMAX the help button moves into the slot at
// 259..272, and the two slots left of it become caption.
TEST(PnFrame, HitTestTable) {
    // A 300 x 200 window: buttons at x 273..286 (close), 259..272, 245..258, 231..244.
    const int RM = NC_RESIZABLE | NC_MINMAX;
    // One probe: a point in window coordinates, the frame flags, and the hit code expected for
    // them.
    struct Case {
        int x, y, flags;
        unsigned code;
    } cases[] = {
        {280, 20, RM, HTCLOSE},           {265, 20, RM, HTMAXBUTTON},        {250, 20, RM, HTMINBUTTON},
        {236, 20, RM, HTHELP},            {265, 20, 0, HTHELP},              {250, 20, 0, HTCAPTION},
        {236, 20, NC_RESIZABLE, HTCAPTION}, {273, 13, 0, HTCLOSE},           {286, 26, 0, HTCLOSE},
        {287, 20, 0, HTCAPTION},          {8, 8, RM, HTCAPTION},             {291, 31, RM, HTCAPTION},
        {0, 0, RM, HTTOPLEFT},            {299, 0, RM, HTTOPRIGHT},          {0, 199, RM, HTBOTTOMLEFT},
        {299, 199, RM, HTBOTTOMRIGHT},    {150, 0, RM, HTTOP},               {150, 199, RM, HTBOTTOM},
        {0, 100, RM, HTLEFT},             {299, 100, RM, HTRIGHT},           {150, 35, RM, HTCLIENT},
        {150, 100, RM, HTCLIENT},         {0, 100, NC_MINMAX, HTCLIENT},     {299, 199, NC_MINMAX, HTCLIENT},
        {150, 0, 0, HTCLIENT},            {7, 20, RM, HTLEFT},               {292, 20, RM, HTRIGHT},
    };
    for (const Case& c : cases) {
        Coord2i p = {c.x, c.y};
        // The point and flags go into the message, because all rows fail on this one line.
        EXPECT_EQ(NcHitTest(&p, 300, 200, c.flags), c.code) << c.x << "," << c.y << " flags " << c.flags;
    }
}

// Drawing goes to a LogPainter, so each expectation is an exact list of strokes in order. A
// pressed button adds a fill before its glyph, since a later fill would cover the strokes.
TEST(PnFrame, ButtonGlyphsAndPressedBackground) {
    u32 pressed;
    // The pressed colour is read from the panel's colour table, so the expected fill follows the
    // table instead of repeating a value.
    PanelGetColor(&pressed, 7);
    char fill[64];
    snprintf(fill, sizeof fill, "fill 100 13 114 27 %08X", pressed);
    // Glyphs sit 2 pixels inside this 14 x 14 box. Lines name their last pixel (111, 24), while
    // the frame names the exclusive corner (112, 25), so both cover the same 10 x 10 area.
    Rect2i b = {100, 13, 114, 27};
    struct Case {
        int glyph;
        bool pressed;
        std::vector<std::string> log;
    } cases[] = {
        {NC_GLYPH_CLOSE, false, {"line 102 15 111 24 FFFFFFFF", "line 102 24 111 15 FFFFFFFF"}},
        {NC_GLYPH_SCHEME, true, {fill, "line 102 15 111 15 FFFFFFFF", "line 107 15 107 24 FFFFFFFF"}},
        {NC_GLYPH_MAXIMIZE, false, {"frame 102 15 112 25 FFFFFFFF"}},
        {NC_GLYPH_MINIMIZE, false, {"line 102 24 111 24 FFFFFFFF"}},
    };
    for (const Case& c : cases) {
        LogPainter painter;
        NcDrawButton(&painter, &b, c.glyph, c.pressed);
        EXPECT_EQ(painter.log, c.log) << "glyph " << c.glyph;
    }
    // A button that the flags leave out comes back as a rectangle whose right edge is 0, which
    // callers can test for.
    EXPECT_EQ(NcButtonRect(NC_GLYPH_MINIMIZE, 300, NC_RESIZABLE).x1, 0) << "no minimise button without NC_MINMAX";
}

// The title is drawn whole and clipped at the title rectangle, which ends at the
// colour-scheme button: W - 69 with the minimise and maximise buttons, W - 41 without.
TEST(PnFrame, ATitleIsClippedAtTheTitleRectangle) {
    struct TitlePainter : LogPainter {
        // The corners are logged with colour 0, which is why the expected clip lines end in
        // 00000000.
        void ClipRect(const Rect2i* r) override { Add("clip", r->x0, r->y0, r->x1, r->y1, 0); }
        // The third logged number is the text length, so a title shortened before drawing would
        // show here. The string itself is kept for a full comparison.
        void Text(const Platform::wchar* text, const Coord2i* at, u32 color) override {
            Add("text", at->x, at->y, int(std::u16string(text).size()), 0, color);
            shown = text;
        }
        std::u16string shown;
    };
    // All 127 characters have to reach Text, as the clip alone limits what is seen.
    const std::u16string title(127, u'T');
    const struct {
        int flags;
        int width;
        // At width 300 the clip ends at 300 - 69 = 231 with the two extra buttons and at 300 - 41
        // = 259 without. The text starts 4 pixels right of the clip's left edge.
        std::vector<std::string> log;
    } cases[] = {
        {NC_MINMAX, 300, {"clip 8 8 231 32 00000000", "text 12 10 127 0 FF112233"}},
        {0, 300, {"clip 8 8 259 32 00000000", "text 12 10 127 0 FF112233"}},
    };
    for (const auto& c : cases) {
        TitlePainter painter;
        NcDrawTitle(&painter, title.c_str(), c.width, c.flags, 0xFF112233);
        EXPECT_EQ(painter.log, c.log) << c.flags;
        EXPECT_EQ(painter.shown, title) << c.flags;
        EXPECT_EQ(painter.clips, 0) << c.flags;
    }
}

// Every dragged edge and corner of a window shrunk to 100 x 50 stops at 142 x 64 with the
// opposite edges where they were (only the left edge was tested before).
TEST(PnMessage, SizingStopsAtTheMinimumWithTheOppositeEdgeFixed) {
    // The expected values come from the fixed edge: left = 300 - 142 = 158, right = 200 + 142 =
    // 342, top = 150 - 64 = 86, bottom = 100 + 64 = 164. A corner combines two of them, and a side
    // leaves the other axis undersized.
    struct Case {
        unsigned edge;
        RECT expected;
    } cases[] = {
        {WMSZ_LEFT, {158, 100, 300, 150}},     {WMSZ_RIGHT, {200, 100, 342, 150}},
        {WMSZ_TOP, {200, 86, 300, 150}},       {WMSZ_BOTTOM, {200, 100, 300, 164}},
        {WMSZ_TOPLEFT, {158, 86, 300, 150}},   {WMSZ_TOPRIGHT, {200, 86, 342, 150}},
        {WMSZ_BOTTOMLEFT, {158, 100, 300, 164}}, {WMSZ_BOTTOMRIGHT, {200, 100, 342, 164}},
    };
    for (const Case& c : cases) {
        // Built anew in each pass, because ClampSizingRect changes the rectangle in place.
        RECT r = {200, 100, 300, 150};
        ClampSizingRect(&r, c.edge, 142, 64);
        EXPECT_EQ(r.left, c.expected.left) << c.edge;
        EXPECT_EQ(r.top, c.expected.top) << c.edge;
        EXPECT_EQ(r.right, c.expected.right) << c.edge;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.edge;
    }
    // Above the minimum no dragged edge moves, whichever it is.
    for (const Case& c : cases) {
        RECT large = {0, 0, 500, 400};
        ClampSizingRect(&large, c.edge, 142, 64);
        EXPECT_EQ(large.left, 0) << c.edge;
        EXPECT_EQ(large.top, 0) << c.edge;
        EXPECT_EQ(large.right, 500) << c.edge;
        EXPECT_EQ(large.bottom, 400) << c.edge;
    }
}

// Key presses and characters go through separate functions but share some results: VK_RETURN and
// character 13 both give 20. VK_OEM_PLUS and VK_ADD also meet in one number, so the main and
// numeric pad keys act alike.
TEST(PnMessage, KeysAndCharactersInTheToolkitNumbering) {
    struct {
        unsigned vk;
        int key;
    } keys[] = {{'A', 65},        {VK_TAB, KEY_TAB}, {VK_RETURN, 20}, {VK_ESCAPE, 9},   {VK_INSERT, 45},
                {VK_OEM_PLUS, 8}, {VK_ADD, 8},       {VK_SUBTRACT, 106}, {VK_PRIOR, 27}, {VK_DOWN, 28}};
    for (auto k : keys)
        EXPECT_EQ(TranslateKey(k.vk), k.key) << k.vk;
    // Characters 3, 22 and 24 are what Ctrl+C, Ctrl+V and Ctrl+X produce, and they become
    // clipboard commands. A result of -1 marks a character that is dropped, such as tab and
    // escape, while some other control codes pass unchanged.
    struct {
        unsigned c;
        int out;
    } chars[] = {{'a', 97}, {9, -1}, {27, -1}, {22, CHAR_PASTE}, {3, CHAR_COPY}, {24, CHAR_CUT}, {8, 18}, {13, 20},
                 {0, 0},    {1, 1},  {30, 30}, {2, -1},     {29, -1},
                 // Letters that share the clipboard commands' 8-bit numbers stay letters.
                 {0x100, 0x100}, {0x101, 0x101}, {0x102, 0x102}};
    // 0x10FFFF is the last Unicode code point, so a command above it can't be mistaken for typed
    // text.
    for (int command : {CHAR_COPY, CHAR_CUT, CHAR_PASTE})
        EXPECT_GT(command, 0x10FFFF) << "a command shares its code with a character";
    for (auto c : chars)
        EXPECT_EQ(TranslateChar(c.c), c.out) << c.c;
    // Shift and Ctrl give 3 together, and the button bit passed with them must not show in the
    // result.
    EXPECT_EQ(GetMouseMods(MK_SHIFT | MK_CONTROL | MK_LBUTTON), 3);
}

}  // namespace
