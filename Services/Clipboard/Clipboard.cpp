/*
 * Sets and reads the clipboard's text through the installed back end, or through a block of memory
 * in the process when there is none. Each operation is one bracket of Open, the work and Close,
 * and stops before the work when Open fails. The in-process text is held in statics, so that the
 * exit action can free it without an object.
 */
#include "Services/Clipboard/Clipboard.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"

namespace {

// The clipboard of a run without a window system: text kept in the process. The block
// lives from the first placement to the process exit, so it is freed by an exit action
// (before the heap goes), never by a static destructor.
class CHeadlessClipboard final : public IClipboardBackend {
public:
    bool Open() override {
        if (!m_lock.TryEnter())
            return false;
        // The lock is held from Open to Close, so m_open found set after entering means that this
        // thread already has the clipboard open. The extra entry is given back.
        if (m_open) {
            m_lock.Leave();
            return false;
        }
        m_open = true;
        return true;
    }
    int Close() override {
        // Cleared before the lock is left, because the next thread may enter at once and reads it.
        m_open = false;
        m_lock.Leave();
        return 1;
    }
    bool Empty() override {
        MemFree(s_text);
        s_text = nullptr;
        return true;
    }
    bool SetUnicodeText(const wchar* text, unsigned chars) override {
        MemFree(s_text);
        s_text = static_cast<wchar*>(MemDup(text, chars * sizeof(wchar), __FILE__, __LINE__));
        // One action is enough for all placements: it frees the block that s_text holds at exit.
        if (!s_exitPushed) {
            s_exitPushed = true;
            ProcessExitPush(FreeText);
        }
        return true;
    }
    const wchar* GetUnicodeText() override { return s_text; }

private:
    static void FreeText() {
        MemFree(s_text);
        s_text = nullptr;
    }

    CCriticalSection m_lock;
    bool m_open = false;
    static inline wchar* s_text;
    static inline bool s_exitPushed;
};

CHeadlessClipboard s_headless;
IClipboardBackend* s_backend;

IClipboardBackend& Backend() { return s_backend ? *s_backend : s_headless; }

}  // namespace

void ClipboardSetBackend(IClipboardBackend* backend) { s_backend = backend; }

int ClipboardSetText(const wchar* text) {
    if (!ASSERT(text))
        return 0;
    IClipboardBackend& backend = Backend();
    if (!backend.Open())
        return 0;
    if (backend.Empty())
        backend.SetUnicodeText(text, StrLen(text) + 1);
    return backend.Close();
}

void ClipboardGetText(unsigned maxChars, TFArray<wchar, CArrayGrowLocal>* text) {
    if (!ASSERT(maxChars) || !ASSERT(text) || !ASSERT(!text->Count()))
        return;
    IClipboardBackend& backend = Backend();
    if (backend.Open()) {
        if (const wchar* source = backend.GetUnicodeText()) {
            unsigned count = 0;
            // Keeps one place for the terminator: a maxChars of 5 stops after 4 characters, 1
            // after none.
            while (source[count] && count + 1 < maxChars)
                ++count;
            for (unsigned i = 0; i < count; ++i)
                text->Add(source[i]);
        }
        backend.Close();
    }
    // Stands outside the bracket, so the result is terminated even when Open failed.
    text->Add(0);
}
