// The clipboard back end over the window system's CLIPBOARD selection. The window layer
// serves the selection once its X11 back end runs; the panel installs this back end on its
// first clipboard use under X11 and the in-process one again under the headless back end.
#include <mutex>
#include <string>

#include "Platform/User/UserClipboard.h"
#include "Services/Clipboard/Clipboard.h"
#include "Services/Panel/PnEdit.h"

namespace NPanel {

namespace {

class CSelectionClipboard final : public IClipboardBackend {
public:
    bool Open() override {
        if (!m_lock.try_lock())
            return false;
        m_pending.clear();
        m_changed = false;
        return true;
    }
    int Close() override {
        if (m_changed)
            Platform::UserClipboardX11SetText(m_pending.data(), m_pending.size());
        m_lock.unlock();
        return 1;
    }
    bool Empty() override {
        m_pending.clear();
        m_changed = true;
        return true;
    }
    bool SetUnicodeText(const wchar* text, unsigned chars) override {
        m_pending.assign(text, chars ? chars - 1 : 0);  // without the terminator
        m_changed = true;
        return true;
    }
    const wchar* GetUnicodeText() override {
        return Platform::UserClipboardX11GetText(&m_read) ? m_read.c_str() : nullptr;
    }

private:
    std::mutex m_lock;  // held from Open to Close
    std::u16string m_pending, m_read;
    bool m_changed = false;
};

CSelectionClipboard s_selection;
bool s_selectionInstalled = false;

}  // namespace

void PnClipboardSync() {
    bool x11 = Platform::UserClipboardX11Active();
    if (x11 == s_selectionInstalled)
        return;
    ClipboardSetBackend(x11 ? &s_selection : nullptr);
    s_selectionInstalled = x11;
}

}  // namespace NPanel
