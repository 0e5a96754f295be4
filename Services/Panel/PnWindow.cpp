#include "Services/Panel/PnWindow.h"

#include "Core/Collections/Array.h"
#include "Services/Panel/PnControl.h"

namespace NPanel {

namespace {

struct WindowSlot {
    CControl* window;  // null: free
    Platform::HWND hwnd;
};

TFArray<WindowSlot>& Slots() {
    static TFArray<WindowSlot> slots;
    return slots;
}
TFArray<unsigned>& FreeIds() {
    static TFArray<unsigned> ids;
    return ids;
}

}  // namespace

unsigned PanelWindowSlotAdd(CControl* window, Platform::HWND hwnd) {
    if (FreeIds().Count()) {
        unsigned id = FreeIds().Pop();
        Slots()[id] = {window, hwnd};
        return id;
    }
    return Slots().Add({window, hwnd});
}

void PanelWindowSlotSetHwnd(unsigned id, Platform::HWND hwnd) {
    if (ASSERT(id < Slots().Count()))
        Slots()[id].hwnd = hwnd;
}

void PanelWindowSlotFree(unsigned id) {
    if (!ASSERT(id < Slots().Count()) || !ASSERT(Slots()[id].window))
        return;
    Slots()[id] = {nullptr, nullptr};
    FreeIds().Add(id);
    // The last window gone: the table's blocks go too, so nothing is left at exit.
    for (unsigned i = 0; i < Slots().Count(); ++i)
        if (Slots()[i].window)
            return;
    Slots().Free();
    FreeIds().Free();
}

}  // namespace NPanel

void PanelRepaintAll() {
    using namespace NPanel;
    for (unsigned i = 0; i < Slots().Count(); ++i) {
        WindowSlot slot = Slots()[i];
        if (!slot.window)
            continue;
        slot.window->OnColorSchemeChange();
        slot.window->Invalidate();
        if (slot.hwnd)
            Platform::InvalidateRect(slot.hwnd, nullptr, true);
    }
}
