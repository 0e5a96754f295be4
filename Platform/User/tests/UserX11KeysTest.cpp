// What keysyms type under the compose table of a locale, without a display: the table is
// the one Xlib's input methods read for the locale ("C" reads en_US.UTF-8's).
#include "Platform/User/UserX11Keys.h"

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
