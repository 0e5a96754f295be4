// The thumbnail grid: pictures come from the handler on first paint and stay cached until
// the count is set again.
#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Services/Handle/Handle.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnToolTip.h"
#include "Services/Panel/PnWindow.h"

namespace NPanel {

using namespace Platform;

namespace {

constexpr unsigned IMAGE_LIST_GROWTH = 64;

// The hover tip over the window of the control's panel.
HTooltip TipCreate(CControl* control, const wchar* text) {
    // A control whose root is not a CWindow, or whose window has no handle yet, gets no tip, so
    // callers have to expect null.
    auto* root = dynamic_cast<CWindow*>(control->GetRoot());
    HWND owner = root ? root->GetHwnd() : nullptr;
    return owner ? TooltipCreate(text, nullptr, 0, owner) : nullptr;
}

}  // namespace

// Without a bound int the selection starts at -1, meaning none, and lives only in the control.
CImageList::CImageList(const Coord2u* itemSize, int* boundInt, void* context)
    : m_context(context),
      m_itemSize(itemSize ? *itemSize : Coord2u{0, 0}),
      m_selected(boundInt ? *boundInt : -1),
      m_boundValue(boundInt) {
    m_bitmaps.SetGrowStep(IMAGE_LIST_GROWTH);
}

CImageList::~CImageList() {
    if (m_toolTip)
        HandleCloseSafe(m_toolTip);
    // Releases the cached bitmaps; a count of 0 skips the selection step, so nothing is written to
    // the bound int.
    SetCount(0, false);
}

// Points left of or above the first cell (the field's 2-pixel border, or a captured pointer
// outside) are no item: truncating their negative offsets would round them into the first.
int CImageList::ItemAt(const Coord2i* point) const {
    if (OnBar(point) || point->x < 2)
        return -1;
    // With 64 x 48 items a cell is 66 x 50. In 4 columns scrolled by 100, the point (140, 30)
    // gives column 138 / 66 = 2 and at = 128, which is row 2, so the item is 2 + 4 * 2 = 10. The
    // 2-pixel gap after an item counts as part of it.
    int column = (point->x - 2) / int(m_itemSize.x + 2);
    int at = m_scroll + point->y - 2;
    if (column >= int(m_columns) || at < 0)
        return -1;
    // Computed in 64 bits so a large row number cannot overflow; the empty places of a partly
    // filled last row end up at or past the count and give -1.
    i64 index = column + i64(m_columns) * (at / int(m_itemSize.y + 2));
    return index < i64(m_bitmaps.Count()) ? int(index) : -1;
}

void CImageList::ScrollSelectedIntoView() {
    // The division comes first and yields the row: item 10 in 4 columns is row 2, whose top is at
    // 100 for 50-pixel cells. m_columns must not be 0 here; OnResize keeps it at 1 or more.
    if (m_selected >= 0)
        ScrollIntoView(m_selected / int(m_columns) * int(m_itemSize.y + 2), int(m_itemSize.y + 2));
    else
        Invalidate();
}

// The bound int is written before the change is announced, so it already holds the new item by
// then. Scrolling is left to the caller.
void CImageList::Store(int item) {
    m_selected = item;
    if (m_boundValue)
        *m_boundValue = item;
    PostChange(1);
}

void CImageList::Select(int item) {
    if (item == m_selected)
        return;
    Store(item);
    ScrollSelectedIntoView();
}

// Emptying the array and growing it again zero-filled leaves every slot null, which makes Paint
// ask the handler for each picture anew.
void CImageList::SetCount(unsigned count, bool relayout) {
    for (unsigned i = 0; i < m_bitmaps.Count(); ++i)
        PainterDeleteBitmap(m_bitmaps[i]);
    m_bitmaps.SetCount(0);
    m_bitmaps.GrowCount(count, true);
    // The unsigned comparison also catches -1, which becomes the largest value: with nothing
    // selected and a count of 5, item 4 gets selected and announced. A count of 0 leaves the
    // selection as it is.
    if (count && unsigned(m_selected) >= count)
        Select(int(count - 1));
    if (relayout)
        OnResize(&m_size);
    else
        Invalidate();
}

void CImageList::OnResize(const Coord2u*) {
    int columns = (int(m_size.x) - CHOOSER_BAR) / int(m_itemSize.x + 2);
    // At least one column even when the control is narrower than a cell, since the row count below
    // and ItemAt's callers depend on a usable divisor.
    m_columns = unsigned(std::max(columns, 1));
    // Rounds up so a partial row counts: 10 items in 4 columns give 13 / 4 = 3 rows. The bar range
    // has to be set before scrolling to the selection within it.
    unsigned rows = (m_bitmaps.Count() + m_columns - 1) / m_columns;
    SetBarRange(int(m_itemSize.y + 2) * int(rows), int(m_itemSize.y + 2));
    ScrollSelectedIntoView();
}

void CImageList::Refresh() {
    if (m_boundValue)
        m_selected = *m_boundValue;
    ScrollSelectedIntoView();
}

void CImageList::OnMouseDoubleClick(int button, int mods, const Coord2i* point) {
    int item = ItemAt(point);
    if (item >= 0 && m_handler)
        m_handler->OnActivate(GetName(), item);
    else if (item < 0)
        CControl::OnMouseDown(button, mods, point);
}

void CImageList::OnMouseDown(int button, int mods, const Coord2i* point) {
    if (OnBar(point)) {
        CControl::OnMouseDown(button, mods, point);
        return;
    }
    if (button != MOUSE_LEFT)
        return;
    // Nothing is selected yet. While m_pressed is set OnMouseMove leaves m_hover alone, so it
    // still names the pressed item when the button comes up.
    m_pressed = true;
    SetFocus(this);
    Invalidate();
}

void CImageList::LeaveHover() {
    if (m_tracking) {
        m_tracking = false;
        SetCapture(false);
    }
    // The handler is told which item is being left, so this has to run before m_hover is reset.
    if (m_handler)
        m_handler->OnHoverLeave(m_context, GetName(), m_hover);
    m_hover = -1;
    if (m_toolTip)
        HandleCloseSafe(m_toolTip);
    m_toolTip = nullptr;
    Invalidate();
}

void CImageList::OnMouseMove(int mods, const Coord2i* point) {
    bool inside = point->x >= 0 && point->y >= 0 && point->x < int(m_size.x) - CHOOSER_BAR && point->y < int(m_size.y);
    if (!inside) {
        if (m_tracking)
            LeaveHover();
        else
            CControl::OnMouseMove(mods, point);
        return;
    }
    if (!m_tracking) {
        m_tracking = true;
        // The capture keeps moves coming after the pointer has left the control; that is how the
        // branch above notices the exit and calls LeaveHover.
        SetCapture(true);
        if (!m_toolTip)
            m_toolTip = TipCreate(this, u" ");
    }
    if (m_pressed)
        return;
    int item = ItemAt(point);
    if (item == m_hover)
        return;
    if (m_handler) {
        // Leave comes before enter, and either index can be -1 when the pointer comes from or goes
        // to a spot without an item, so handlers must accept that value.
        m_handler->OnHoverLeave(m_context, GetName(), m_hover);
        m_handler->OnHoverEnter(m_context, GetName(), item);
        if (item >= 0 && m_toolTip)
            TooltipSetText(m_toolTip, m_handler->GetToolTip(GetName(), item));
    }
    m_hover = item;
    Invalidate();
}

void CImageList::OnMouseUp(int button, int mods, const Coord2i* point) {
    if (button != MOUSE_LEFT) {
        CControl::OnMouseUp(button, mods, point);
        return;
    }
    m_pressed = false;
    Invalidate();
    // A click announces its item also when it was selected already, as a list row does.
    int item = ItemAt(point);
    // Pressing item 3 and releasing over item 5 stores nothing, because m_hover stayed at 3.
    if (item >= 0 && item == m_hover)
        Store(item);
}

void CImageList::Paint(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y);
    int cellW = int(m_itemSize.x + 2), cellH = int(m_itemSize.y + 2);
    Rect2i all = {0, 0, w, h};
    painter->PushClip();
    painter->ClipRect(&all);
    painter->BevelRect(&all, PnSchemeColor(0), false, true);
    unsigned count = m_bitmaps.Count();
    if (count && m_handler) {
        painter->PushOrigin();
        Coord2i shift = {0, -m_scroll};
        painter->OffsetOrigin(&shift);
        int rows = int((count + m_columns - 1) / m_columns);
        // Limits the loop to rows that can be seen, so pictures further down are not requested
        // yet. With 50-pixel cells, scroll 120 and height 200, first = 118 / 50 = 2 and end = 368
        // / 50 = 7, giving rows 2 to 6 if there are that many.
        int first = std::max(0, (m_scroll - 2) / cellH);
        int end = std::min(rows, (m_scroll + int(m_itemSize.y) + h) / cellH);
        TFArray<u32> pixels;
        for (int r = first; r < end; ++r) {
            for (unsigned c = 0; c < m_columns; ++c) {
                unsigned index = m_columns * unsigned(r) + c;
                if (index >= count)
                    break;
                int x = 2 + int(c) * cellW, y = 2 + r * cellH;
                if (int(index) == m_selected) {
                    // Filled before the picture is drawn over it, so a 2-pixel rim around the item
                    // remains as the selection mark.
                    Rect2i frame = {x - 2, y - 2, x + int(m_itemSize.x) + 2, y + int(m_itemSize.y) + 2};
                    painter->FillRect(&frame, PnSchemeColor(4));
                }
                if (!m_bitmaps[index]) {
                    // Zero-filled: pixels the handler leaves unwritten are transparent black.
                    pixels.SetCount(0);
                    pixels.GrowCount(m_itemSize.x * m_itemSize.y, true);
                    m_handler->GetImage(m_context, GetName(), int(index), pixels.Ptr());
                    m_bitmaps[index] = PainterCreateBitmap(pixels.Ptr(), &m_itemSize);
                }
                Rect2i place = {x, y, x + int(m_itemSize.x), y + int(m_itemSize.y)};
                painter->BlitBitmap(&place, m_bitmaps[index]);
                if (int(index) == m_hover) {
                    Rect2i bevel = {x, y, x + int(m_itemSize.x) - 1, y + int(m_itemSize.y) - 1};
                    painter->BevelRect(&bevel, 0x80808080, !m_pressed, false);
                }
            }
        }
        painter->PopOrigin();
    }
    painter->PopClip();
    // Runs after the clip and origin are restored, so the base class paints in unscrolled control
    // coordinates.
    CControl::Paint(painter);
}

CControl* PnImageListCreate(const Coord2u* itemSize, int* boundInt, void* context) {
    return new CImageList(itemSize, boundInt, context);
}

void PnImageListSetHandler(CControl* control, IImageListHandler* handler) {
    if (auto* list = dynamic_cast<CImageList*>(control))
        list->SetHandler(handler);
    else
        ASSERT_TEXT("image list");
}

void PnImageListSetCount(CControl* control, unsigned count, int relayout) {
    if (auto* list = dynamic_cast<CImageList*>(control))
        list->SetCount(count, relayout != 0);
    else
        ASSERT_TEXT("image list");
}

}  // namespace NPanel
