// What the keys of an X keyboard type: the character of any keysym, and the sequences the
// user's locale composes (dead keys, the Compose key), through libxkbcommon's tables, which
// read the same Compose files as Xlib's input methods.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_compose_table;
struct xkb_compose_state;

namespace Platform {

// The Unicode character a keysym stands for (0: none, as for function keys and dead keys).
uint32_t UserX11KeysymChar(unsigned long keysym);

// The character of a key event (0 and USER_KEY_TYPES_NOTHING as UserInputKey takes them):
// its keysym's (any script's) or the text Xlib's lookup wrote (control characters), for the
// event's modifier state.
uint32_t UserX11KeyChar(unsigned long keysym, const char* text, int length, unsigned state);

// What a key press typed under the compose rules.
struct UserX11Typed {
    // Characters typed ahead of the key: the dead keys of a sequence the key did not
    // combine with, each as its own character.
    std::u32string before;
    bool composing = false;   // the key began or went on with a sequence: it types nothing yet
    bool finished = false;    // the key finished a sequence: it types composed
    std::u32string composed;
};

// One keyboard's compose state. Without a table for the locale, every key types its own
// character (Feed answers with nothing composed).
class UserX11Compose {
public:
    // locale: as the C library names it ("de_DE.UTF-8", "C"); the table is the locale's.
    explicit UserX11Compose(const char* locale);
    ~UserX11Compose();
    UserX11Compose(const UserX11Compose&) = delete;
    UserX11Compose& operator=(const UserX11Compose&) = delete;

    bool Available() const { return m_state != nullptr; }
    UserX11Typed Feed(unsigned long keysym);
    // Forgets a sequence under way (the window lost the keyboard).
    void Reset();

private:
    std::u32string Spacing(unsigned long deadKeysym);

    xkb_context* m_context = nullptr;
    xkb_compose_table* m_table = nullptr;
    xkb_compose_state* m_state = nullptr;
    std::vector<unsigned long> m_sequence;  // keysyms of the sequence under way
    std::map<unsigned long, std::u32string> m_spacing;
};

// The locale the user's environment names for characters (LC_ALL, LC_CTYPE, LANG), "C"
// when none does.
std::string UserX11UserLocale();

}  // namespace Platform
