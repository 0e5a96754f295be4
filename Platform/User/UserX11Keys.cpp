#include "Platform/User/UserX11Keys.h"

#include "Platform/User/UserInternal.h"
#include "Platform/User/UserText.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace Platform {

uint32_t UserX11KeysymChar(unsigned long keysym) { return xkb_keysym_to_utf32(xkb_keysym_t(keysym)); }

// With Control held the lookup gives a Latin letter key's control
// character (Ctrl+V: 0x16), as the clipboard keys of the edits expect; a key whose letter is
// of another script (Cyrillic) is left to the layer, which gives a letter key its control
// character by its place, as for a US keyboard.
uint32_t UserX11KeyChar(unsigned long sym, const char* text, int length, unsigned state) {
    // A chord of the Control and Alt keys themselves is a command and types nothing; AltGr
    // is the third level's own modifier, which types.
    if ((state & ControlMask) && (state & Mod1Mask))
        return USER_KEY_TYPES_NOTHING;
    // Shift+Tab has a keysym of its own, which Xlib gives no text: it is a tab all the same.
    if (sym == XK_ISO_Left_Tab)
        return '\t';
    if (length == 1 && uint8_t(text[0]) < 0x20)
        return uint8_t(text[0]);
    if (state & ControlMask)
        return 0;
    uint32_t c = UserX11KeysymChar(sym);
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
        return c;
    if (length == 1)
        return uint8_t(text[0]);
    return USER_KEY_TYPES_NOTHING;
}

std::string UserX11UserLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = getenv(name); value && *value)
            return value;
    return "C";
}

UserX11Compose::UserX11Compose(const char* locale) {
    m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!m_context)
        return;
    // A locale without a table of its own (or a broken one) leaves the keys uncomposed, which
    // is no error of the program's to report.
    xkb_context_set_log_level(m_context, XKB_LOG_LEVEL_CRITICAL);
    m_table = xkb_compose_table_new_from_locale(m_context, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (m_table)
        m_state = xkb_compose_state_new(m_table, XKB_COMPOSE_STATE_NO_FLAGS);
}

UserX11Compose::~UserX11Compose() {
    xkb_compose_state_unref(m_state);
    xkb_compose_table_unref(m_table);
    xkb_context_unref(m_context);
}

void UserX11Compose::Reset() {
    if (m_state)
        xkb_compose_state_reset(m_state);
    m_sequence.clear();
}

namespace {

bool IsDeadKey(unsigned long keysym) { return keysym >= XK_dead_grave && keysym <= 0xFE8F; }

std::u32string ComposedText(xkb_compose_state* state) {
    char text[64];
    int length = xkb_compose_state_get_utf8(state, text, sizeof(text));
    if (length > 0 && size_t(length) < sizeof(text))
        return UserTextUtf8To32(reinterpret_cast<const unsigned char*>(text), size_t(length));
    uint32_t c = xkb_keysym_to_utf32(xkb_compose_state_get_one_sym(state));
    return c ? std::u32string(1, char32_t(c)) : std::u32string();
}

}  // namespace

// A dead key's own character is what the table makes of the key pressed twice (the
// accent itself: ´ for dead_acute, where the key and a space give an apostrophe), else of
// the key followed by a space.
std::u32string UserX11Compose::Spacing(unsigned long deadKeysym) {
    auto known = m_spacing.find(deadKeysym);
    if (known != m_spacing.end())
        return known->second;
    std::u32string text;
    for (unsigned long second : {deadKeysym, static_cast<unsigned long>(XK_space)}) {
        xkb_compose_state* probe = xkb_compose_state_new(m_table, XKB_COMPOSE_STATE_NO_FLAGS);
        if (!probe)
            break;
        xkb_compose_state_feed(probe, xkb_keysym_t(deadKeysym));
        xkb_compose_state_feed(probe, xkb_keysym_t(second));
        if (xkb_compose_state_get_status(probe) == XKB_COMPOSE_COMPOSED)
            text = ComposedText(probe);
        xkb_compose_state_unref(probe);
        if (!text.empty())
            break;
    }
    m_spacing[deadKeysym] = text;
    return text;
}

UserX11Typed UserX11Compose::Feed(unsigned long keysym) {
    UserX11Typed typed;
    if (!m_state || xkb_compose_state_feed(m_state, xkb_keysym_t(keysym)) == XKB_COMPOSE_FEED_IGNORED)
        return typed;  // a modifier: a sequence goes on past it
    switch (xkb_compose_state_get_status(m_state)) {
    case XKB_COMPOSE_COMPOSING:
        m_sequence.push_back(keysym);
        typed.composing = true;
        return typed;
    case XKB_COMPOSE_COMPOSED:
        typed.finished = true;
        typed.composed = ComposedText(m_state);
        Reset();
        return typed;
    case XKB_COMPOSE_CANCELLED: {
        // The key does not combine with the sequence: its dead keys type their own
        // characters before it, and the key counts afresh (it may begin a sequence).
        std::vector<unsigned long> sequence;
        sequence.swap(m_sequence);
        xkb_compose_state_reset(m_state);
        UserX11Typed again = Feed(keysym);
        for (unsigned long dead : sequence)
            if (IsDeadKey(dead))
                again.before += Spacing(dead);
        return again;
    }
    case XKB_COMPOSE_NOTHING:
    default:
        m_sequence.clear();
        return typed;
    }
}

}  // namespace Platform
