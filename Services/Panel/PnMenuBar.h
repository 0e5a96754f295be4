// NPanel::IMenuBar::CMenuBar: a row of item titles; a left click on an item shows it open
// and calls the item callback at once with the item's left edge and bottom (menu bar
// coordinates), so that the caller can drop its menu there; the next paint shows no open
// item again.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Services/Panel/PnPanelAdd.h"

namespace NPanel {

class CMenuBar : public CControl {
public:
    CMenuBar(unsigned count, const Platform::wchar* const* titles, MenuBarCallback callback, void* context);
    ~CMenuBar() override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void DropCallbacks() override;

    int GetOpenItem() const { return m_openItem; }
    // From the last paint (all zero before the first).
    const Rect2i& GetItemRect(unsigned i) const { return m_items[i].rect; }

private:
    struct Item {
        Platform::wchar* text;  // owned (MemAlloc)
        Rect2i rect;
    };
    MenuBarCallback m_callback;
    bool m_resetPending = false;
    int m_openItem = -1;
    Item* m_items;  // owned (MemAlloc), m_count records
    unsigned m_count;
    void* m_context;
};

}  // namespace NPanel
