/*
 * Turns input-method callbacks into WM_IME_* messages and keeps the composition text that a reader
 * fetches after receiving them. Preedit calls edit one UTF-32 string and its caret, while commits
 * queue UTF-16 results that UserXimResult hands out oldest first. There is one composition for the
 * whole process, not one per window; only the disabled set is kept by window. One mutex covers all
 * this state, and calls into the server are made after releasing it.
 */
#include "Platform/User/UserXim.h"

#include "Platform/User/UserInternal.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>
#include <set>

namespace Platform {

namespace {

// Not recursive: a function holding it must not call another UserXim function.
std::mutex s_ximLock;
UserXimServer* s_server = nullptr;
std::u32string s_preedit;
// Counts UTF-32 characters and never exceeds s_preedit.size(), which UserXimComposition relies on
// when it splits the text there.
unsigned s_preeditCaret = 0;
bool s_active = false;
std::deque<std::u16string> s_results;  // one per composition message not yet read
std::u16string s_lastResult;
std::set<HWND> s_disabled;

void AppendUtf16(std::u16string& out, char32_t c) {
    // Lone surrogates and values past the Unicode range have no valid UTF-16 form, so each becomes
    // U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c >= 0x10000) {
        // U+1F600 leaves 0xF600 after the subtraction: the high ten bits give 0xD83D, the low ten
        // 0xDE00.
        out += char16_t(0xD800 + ((c - 0x10000) >> 10));
        out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += char16_t(c);
    }
}

std::u16string Utf16(const char32_t* text, size_t length) {
    std::u16string out;
    for (size_t i = 0; i < length; ++i)
        AppendUtf16(out, text[i]);
    return out;
}

}  // namespace

void UserXimSetServer(UserXimServer* server) {
    std::lock_guard<std::mutex> lock(s_ximLock);
    s_server = server;
}

bool UserXimAvailable() {
    std::lock_guard<std::mutex> lock(s_ximLock);
    return s_server != nullptr;
}

// The state changes and its message is posted under one lock, so messages reach the
// queue in the order of the states they announce.
void UserXimPreeditStart(HWND window) {
    std::lock_guard<std::mutex> lock(s_ximLock);
    s_active = true;
    s_preedit.clear();
    s_preeditCaret = 0;
    UserInputMessage(window, WM_IME_STARTCOMPOSITION, 0, 0);
}

void UserXimPreeditDraw(HWND window, int caret, int changeFirst, int changeLength, const char32_t* text,
                        unsigned length) {
    std::lock_guard<std::mutex> lock(s_ximLock);
    if (!s_active) {
        // Some input methods draw without announcing the start.
        s_active = true;
        UserInputMessage(window, WM_IME_STARTCOMPOSITION, 0, 0);
    }
    size_t size = s_preedit.size();
    // With 5 characters, a change of 10 at position 3 becomes first 3, count 2. Clamping first to
    // the size also keeps replace from throwing and size - first from wrapping.
    size_t first = std::min<size_t>(size_t(std::max(changeFirst, 0)), size);
    size_t count = std::min<size_t>(size_t(std::max(changeLength, 0)), size - first);
    s_preedit.replace(first, count, text ? text : U"", text ? length : 0);
    // Clamped after the replacement, against the new length.
    s_preeditCaret = unsigned(std::clamp<long>(caret, 0, long(s_preedit.size())));
    UserInputMessage(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
}

void UserXimPreeditCaret(HWND window, int position) {
    std::lock_guard<std::mutex> lock(s_ximLock);
    if (!s_active)
        return;
    s_preeditCaret = unsigned(std::clamp<long>(position, 0, long(s_preedit.size())));
    UserInputMessage(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
}

void UserXimPreeditDone(HWND window) {
    std::lock_guard<std::mutex> lock(s_ximLock);
    // Without a composition there is nothing to end, so a repeated call posts no second end
    // message.
    if (!s_active)
        return;
    s_active = false;
    s_preedit.clear();
    s_preeditCaret = 0;
    UserInputMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
}

void UserXimCommit(HWND window, const char32_t* text, unsigned length) {
    std::u16string units = Utf16(text, length);
    std::lock_guard<std::mutex> lock(s_ximLock);
    if (units.empty())
        return;
    if (s_disabled.count(window)) {
        for (char16_t c : units)
            UserInputMessage(window, WM_CHAR, c, 1);
        return;
    }
    // A commit outside a composition (an input method that shows no preedit) is a
    // composition of its own.
    bool wrap = !s_active;
    if (wrap)
        UserInputMessage(window, WM_IME_STARTCOMPOSITION, 0, 0);
    // Queued before its message is posted, so whoever handles GCS_RESULTSTR finds the text.
    s_results.push_back(units);
    UserInputMessage(window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    if (wrap)
        UserInputMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
}

std::u16string UserXimComposition(unsigned* cursor) {
    std::lock_guard<std::mutex> lock(s_ximLock);
    // Converting the part before the caret first yields the cursor in UTF-16 units: a caret of 1
    // after U+1F600 gives 2.
    std::u16string out = Utf16(s_preedit.data(), s_preeditCaret);
    *cursor = unsigned(out.size());
    out += Utf16(s_preedit.data() + s_preeditCaret, s_preedit.size() - s_preeditCaret);
    return out;
}

std::u16string UserXimResult(bool take) {
    std::lock_guard<std::mutex> lock(s_ximLock);
    if (s_results.empty())
        return s_lastResult;
    if (!take)
        return s_results.front();
    // Kept after leaving the queue, so later reads still get this text until another commit
    // arrives.
    s_lastResult = s_results.front();
    s_results.pop_front();
    return s_lastResult;
}

void UserXimSetEnabled(HWND window, bool enabled) {
    UserXimServer* server;
    {
        std::lock_guard<std::mutex> lock(s_ximLock);
        if (enabled)
            s_disabled.erase(window);
        else
            s_disabled.insert(window);
        // Copied so that Focus runs unlocked; a server calling back into these functions would
        // otherwise deadlock.
        server = s_server;
    }
    if (server)
        server->Focus(window, enabled);
}

bool UserXimComposing() {
    std::lock_guard<std::mutex> lock(s_ximLock);
    return s_active;
}

void UserXimEndComposition(HWND window, bool complete) {
    UserXimServer* server;
    {
        std::lock_guard<std::mutex> lock(s_ximLock);
        server = s_server;
    }
    // The text to commit is what the server held, not s_preedit; without a server nothing is
    // committed. Committing before UserXimPreeditDone places the result inside a composition still
    // active.
    std::u32string preedit = server ? server->Reset(window) : std::u32string();
    if (complete && !preedit.empty())
        UserXimCommit(window, preedit.data(), unsigned(preedit.size()));
    else if (!complete && UserXimComposing())
        UserXimPreeditDraw(window, 0, 0, INT_MAX, nullptr, 0);  // the composition is dropped
    UserXimPreeditDone(window);
}

// Posts no messages and leaves s_server set.
void UserXimReset() {
    std::lock_guard<std::mutex> lock(s_ximLock);
    s_preedit.clear();
    s_preeditCaret = 0;
    s_active = false;
    s_results.clear();
    s_lastResult.clear();
    s_disabled.clear();
}

}  // namespace Platform
