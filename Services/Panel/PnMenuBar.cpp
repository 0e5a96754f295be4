/*
 * Draws a row of titles and turns a left click on one into a callback with the place for its menu.
 * Painting also lays out the item rectangles that clicks are tested against, so no title can be
 * hit before the first paint. The open item and the pending reset carry state between the two: a
 * click highlights its title, and the first paint after the callback returns clears it.
 */
#include "Services/Panel/PnMenuBar.h"

#include <algorithm>

#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnButton.h"

namespace NPanel {

// Titles are copied, and a null array or entry becomes an empty string, so each record has text to
// measure and free. A count of 0 still allocates one record.
CMenuBar::CMenuBar(unsigned count, const Platform::wchar* const* titles, MenuBarCallback callback, void* context)
    : CControl(KIND_PLAIN), m_callback(callback),
      m_items(static_cast<Item*>(MemAlloc(sizeof(Item) * std::max(count, 1u), false, __FILE__, __LINE__))),
      m_count(count), m_context(context) {
    for (unsigned i = 0; i < count; ++i)
        m_items[i] = {StrDup(titles && titles[i] ? titles[i] : u""), {0, 0, 0, 0}};
}

CMenuBar::~CMenuBar() {
    for (unsigned i = 0; i < m_count; ++i)
        MemFree(m_items[i].text);
    MemFree(m_items);
}

void CMenuBar::Paint(IPainter* painter) {
    if (m_resetPending) {
        m_resetPending = false;
        m_openItem = -1;
    }
    int w = int(m_size.x), h = int(m_size.y);
    u32 field = PnSchemeColor(PANEL_COLOR_FIELD);
    Rect2i inside = {1, 1, w - 1, h - 1}, all = {0, 0, w, h};
    painter->FillRect(&inside, field);
    painter->BevelRect(&all, field, false, false);
    int y = (h - painter->GetTextHeight(u"Mg")) / 2;
    int x = 4;
    for (unsigned i = 0; i < m_count; ++i) {
        Rect2i& r = m_items[i].rect;
        // A first title 30 pixels wide spans x 4 to 42 with its text at 8, and the next item
        // starts at 46.
        r = {x, 2, x + painter->GetTextWidth(m_items[i].text) + 8, h};
        if (int(i) == m_openItem)
            painter->FillRect(&r, PnSchemeColor(PANEL_COLOR_HIGHLIGHT));
        Coord2i at = {x + 4, y};
        painter->Text(m_items[i].text, &at, PnSchemeColor(PANEL_COLOR_TEXT_FIELD));
        x = r.x1 + 4;
    }
}

void CMenuBar::OnMouseDown(int button, int mods, const Coord2i* point) {
    if (button == MOUSE_LEFT)
        for (unsigned i = 0; i < m_count; ++i) {
            const Rect2i r = m_items[i].rect;
            if (int(i) == m_openItem || !RectContains(r, point))
                continue;
            m_openItem = int(i);
            // A reset left by an earlier click would let a paint during the callback remove the
            // new highlight.
            m_resetPending = false;
            Invalidate();
            // Where the title's menu opens, in the panel window's pixels rather than the
            // bar's own: the script opens its popup menu there, over the panel.
            Coord2i at = GetAbsolutePos();
            if (m_callback)
                m_callback(m_context, int(i), at.x + r.x0, at.y + r.y1);
            // Set only after the callback, so the title stays highlighted while the callback runs,
            // even if it shows a menu that blocks.
            m_resetPending = true;
            Invalidate();
            break;
        }
    CControl::OnMouseDown(button, mods, point);
}

void CMenuBar::DropCallbacks() {
    m_callback = nullptr;
    CControl::DropCallbacks();
}

CControl* PnMenuBarCreate(unsigned count, const Platform::wchar* const* titles, MenuBarCallback callback,
                          void* context) {
    return new CMenuBar(count, titles, callback, context);
}

}  // namespace NPanel
