// What keysyms type under the compose table of a locale, without a display: the table is
// the one Xlib's input methods read for the locale ("C" reads en_US.UTF-8's).
#include "Platform/User/UserX11Keys.h"
#include "Platform/User/UserInternal.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

// What a run of key presses typed: each key's characters (before it, then its own or the
// composed ones); a key that typed nothing yet adds none.
std::u32string Typed(UserX11Compose& compose, const std::vector<unsigned long>& keys) {
    std::u32string out;
    for (unsigned long key : keys) {
        UserX11Typed typed = compose.Feed(key);
        out += typed.before;
        if (typed.finished)
            out += typed.composed;
        else if (!typed.composing && UserX11KeysymChar(key))
            out += char32_t(UserX11KeysymChar(key));
    }
    return out;
}

}  // namespace

TEST(UserX11Keys, KeysymsOfEveryScriptTypeTheirCharacters) {
    EXPECT_EQ(UserX11KeysymChar(XK_a), U'a');
    EXPECT_EQ(UserX11KeysymChar(XK_EuroSign), U'\u20ac');
    EXPECT_EQ(UserX11KeysymChar(XK_Cyrillic_be), U'\u0431');
    EXPECT_EQ(UserX11KeysymChar(XK_Greek_alpha), U'\u03b1');
    EXPECT_EQ(UserX11KeysymChar(0x100263A), U'\u263a');  // a Unicode keysym
    EXPECT_EQ(UserX11KeysymChar(XK_F1), 0u);
    EXPECT_EQ(UserX11KeysymChar(XK_dead_acute), 0u);
}

// What a key event types for its keysym, Xlib's text and the modifiers the server reports
// (as XLookupString gives them: Ctrl+q writes 0x11, Ctrl+/ 0x1F).
TEST(UserX11Keys, ChordsOfControlAndAltTypeNothingAndShiftTabIsATab) {
    constexpr unsigned ALT = Mod1Mask, ALT_GR = Mod5Mask, GROUP_2 = 1u << 13;
    struct Case {
        unsigned long keysym;
        const char* text;
        unsigned state;
        uint32_t typed;
    } cases[] = {
        {XK_q, "q", 0, U'q'},
        {XK_q, "\x11", ControlMask, 0x11},                      // Ctrl+Q: its control character
        {XK_Cyrillic_shorti, "", ControlMask, 0},                // left to the layer: by the key's place
        {XK_q, "\x11", ControlMask | ALT, USER_KEY_TYPES_NOTHING},  // the Control and Alt keys: a command
        {XK_slash, "\x1f", ControlMask | ALT, USER_KEY_TYPES_NOTHING},
        {XK_2, "2", ControlMask | ALT, USER_KEY_TYPES_NOTHING},
        {XK_Cyrillic_shorti, "\xd0\xb9", ControlMask | ALT, USER_KEY_TYPES_NOTHING},
        {XK_at, "@", ALT_GR, U'@'},                              // AltGr: the third level's modifier
        {XK_twosuperior, "\xc2\xb2", ALT_GR | GROUP_2, U'\u00b2'},
        {XK_ae, "\xc3\xa6", 0x20 /* Mod3: the fifth level */, U'\u00e6'},
        {XK_amacron, "", ALT_GR, U'\u0101'},
        {XK_ISO_Left_Tab, "", ShiftMask, U'\t'},                 // Shift+Tab: X names it apart
        {XK_Tab, "\t", 0, U'\t'},
        {XK_F1, "", 0, USER_KEY_TYPES_NOTHING},
    };
    for (const Case& c : cases) {
        int length = int(std::char_traits<char>::length(c.text));
        EXPECT_EQ(UserX11KeyChar(c.keysym, c.text, length, c.state), c.typed)
            << std::hex << "keysym " << c.keysym << " state " << c.state;
    }
}

TEST(UserX11Keys, DeadKeysComposeAsTheLocaleSays) {
    UserX11Compose compose("C");
    ASSERT_TRUE(compose.Available());
    struct Case {
        std::vector<unsigned long> keys;
        std::u32string typed;
    } cases[] = {
        {{XK_dead_acute, XK_e}, U"\u00e9"},
        {{XK_dead_circumflex, XK_o}, U"\u00f4"},
        {{XK_dead_grave, XK_space}, U"`"},
        {{XK_dead_diaeresis, XK_i}, U"\u00ef"},
        {{XK_dead_acute, XK_Shift_L, XK_E}, U"\u00c9"},             // Shift goes by
        {{XK_dead_acute, XK_q}, U"\u00b4q"},                         // no combination: both
        {{XK_dead_acute, XK_dead_circumflex, XK_a}, U"\u1ea5"},  // stacked, as the table has it
        {{XK_dead_acute, XK_dead_acute}, U"\u00b4"},
        {{XK_Multi_key, XK_o, XK_c}, U"\u00a9"},
        {{XK_Multi_key, XK_e, XK_equal}, U"\u20ac"},
        {{XK_a, XK_b}, U"ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Typed(compose, c.keys), c.typed) << c.keys.size() << " keys, first 0x" << std::hex << c.keys[0];
        compose.Reset();
    }
    // A sequence the window's loss of the keyboard ended leaves nothing behind.
    EXPECT_EQ(Typed(compose, {XK_dead_acute}), U"");
    compose.Reset();
    EXPECT_EQ(Typed(compose, {XK_e}), U"e");
}

TEST(UserX11Keys, ALocaleWithoutATableLeavesKeysUncomposed) {
    UserX11Compose compose("xx_NONE.NOPE");
    EXPECT_FALSE(compose.Available());
    EXPECT_EQ(Typed(compose, {XK_dead_acute, XK_e}), U"e");  // the dead key has no character
}
