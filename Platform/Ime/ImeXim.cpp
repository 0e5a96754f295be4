// The input-method manager's table over the X input method. Only the composition part is
// served: one US layout (the only one the window-system layer knows), so the engine
// takes the generic composition path; no candidate lists or reading strings (an X input
// method draws those itself). A window's context is its association: without one the
// input method leaves the window's keys to plain key input.
#include "Platform/Ime/ImeXim.h"

#include "Platform/User/UserXim.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>
#include <mutex>

namespace Platform {

namespace {

constexpr HIMC IME_DEFAULT_CONTEXT = 1;
std::mutex s_lock;
std::map<HWND, HIMC> s_contexts;  // windows without an entry have the default context
HIMC s_nextContext = 2;

HIMC ContextOf(HWND window) {
    std::lock_guard<std::mutex> lock(s_lock);
    auto it = s_contexts.find(window);
    return it == s_contexts.end() ? IME_DEFAULT_CONTEXT : it->second;
}

// One active composition serves every context: an X input method composes for the
// focused window only.
int32_t CompositionString(HIMC context, uint32_t index, void* buffer, uint32_t bytes) {
    if (!context)
        return -1;
    unsigned cursor = 0;
    std::u16string text;
    switch (index) {
    case GCS_CURSORPOS:
        UserXimComposition(&cursor);
        return int32_t(cursor);
    case GCS_COMPSTR: text = UserXimComposition(&cursor); break;
    case GCS_RESULTSTR: text = UserXimResult(buffer != nullptr); break;
    default: return 0;  // no clause or attribute data
    }
    uint32_t need = uint32_t(text.size() * sizeof(char16_t));
    if (!buffer)
        return int32_t(need);
    uint32_t n = std::min(need, bytes) & ~1u;
    memcpy(buffer, text.data(), n);
    return int32_t(n);
}

const ImmFunctions IME_XIM = [] {
    ImmFunctions t = {};
    t.GetKeyboardLayout = []() -> HKL { return 0x04090409; };
    t.ImmGetContext = [](HWND window) { return ContextOf(window); };
    t.ImmReleaseContext = [](HWND, HIMC) { return true; };
    t.ImmAssociateContext = [](HWND window, HIMC context) {
        HIMC previous;
        {
            std::lock_guard<std::mutex> lock(s_lock);
            auto it = s_contexts.find(window);
            previous = it == s_contexts.end() ? IME_DEFAULT_CONTEXT : it->second;
            s_contexts[window] = context;
        }
        UserXimSetEnabled(window, context != 0);
        return previous;
    };
    t.ImmCreateContext = []() {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_nextContext++;
    };
    t.ImmDestroyContext = [](HIMC context) {
        std::lock_guard<std::mutex> lock(s_lock);
        for (auto& entry : s_contexts)
            if (entry.second == context)
                entry.second = IME_DEFAULT_CONTEXT;
        return context != 0;
    };
    t.ImmGetConversionStatus = [](HIMC context, uint32_t* conversion, uint32_t* sentence) {
        *conversion = context ? IME_CMODE_NATIVE : 0;
        *sentence = 0;
        return context != 0;
    };
    t.ImmGetOpenStatus = [](HIMC context) { return context != 0; };
    t.ImmGetCompositionStringW = CompositionString;
    t.ImmNotifyIME = [](HIMC context, uint32_t action, uint32_t index, uint32_t) {
        if (action != NI_COMPOSITIONSTR || (index != CPS_COMPLETE && index != CPS_CANCEL))
            return false;
        std::vector<HWND> windows;
        {
            std::lock_guard<std::mutex> lock(s_lock);
            for (const auto& entry : s_contexts)
                if (entry.second == context)
                    windows.push_back(entry.first);
        }
        for (HWND window : windows)
            UserXimEndComposition(window, index == CPS_COMPLETE);
        return !windows.empty();
    };
    return t;
}();

}  // namespace

const ImmFunctions* ImmXimFunctions() { return UserXimAvailable() ? &IME_XIM : nullptr; }

void ImmXimReset() {
    std::lock_guard<std::mutex> lock(s_lock);
    s_contexts.clear();
    s_nextContext = 2;
}

}  // namespace Platform
