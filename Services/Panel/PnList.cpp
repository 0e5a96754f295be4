// The text list and the scrolled-control base shared with the image list and the tree.
#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Platform/User/UserScreen.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnMessage.h"

namespace NPanel {

using namespace Platform;

// ---- Scrolled control --------------------------------------------------------------------------

namespace {

// A repaint is enough after scrolling, because the offset is applied while painting and not stored
// in positions as in the scroll view.
void InvalidateOwner(void* context, const char*, int) { static_cast<CControl*>(context)->Invalidate(); }

}  // namespace

CScrolledControl::CScrolledControl() : CControl(KIND_PLAIN) {
    m_bar = ScrollBarCreate(1, &m_scroll);
    AddChild(m_bar);
    // Anchored to the right edge and to both top and bottom, so the bar follows the control's
    // size.
    m_bar->SetPlacement(PLACE_REL(PLACE_MAX, -CHOOSER_BAR), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
                        PLACE_REL(PLACE_MAX, 0));
    m_bar->SetChangeCallback(InvalidateOwner, this);
}

int CScrolledControl::OnMouseWheel(int delta, int mods, const Coord2i* point) {
    return m_bar->OnMouseWheel(delta, mods, point);
}

// Scrolls no further than needed to show the whole row. In a control 100 high the page is 96,
// without the 2-pixel borders; from offset 0, a 16-pixel row at 112 gives 128 - 96 = 32. A row
// above the view becomes the top one.
void CScrolledControl::ScrollIntoView(int y, int rowHeight) {
    int page = std::max(int(m_size.y) - 4, 0);
    if (m_scroll + page < y + rowHeight)
        m_scroll = y + rowHeight - page;
    else if (y < m_scroll)
        m_scroll = y;
    ClampScroll();
}

void CScrolledControl::SetBarRange(int total, int step) {
    // Kept for ClampScroll, which needs the total to find the largest offset.
    m_total = total;
    int page = int(m_size.y) - 4;
    // With the bar shown as needed, a page of 96 hides it for a total of 80 and shows it for 200.
    bool shown = !m_barAsNeeded || total > page;
    // The placement and the children are redone only when the bar appears or disappears, not on
    // each range update.
    if (shown != m_barShown) {
        m_barShown = shown;
        m_bar->SetPlacement(PLACE_REL(PLACE_MAX, -BarWidth()), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
                            PLACE_REL(PLACE_MAX, 0));
        ArrangeChildren();
    }
    m_bar->SetRange(total, page, step);
}

void CScrolledControl::ClampScroll() {
    // The outer max wins: content shorter than the page gives a negative limit, which becomes 0.
    // With a total of 200 and a height of 100, the largest offset is 104.
    m_scroll = std::max(std::min(m_scroll, m_total - (int(m_size.y) - 4)), 0);
    m_bar->Refresh();
    Invalidate();
}

// ---- Scrolled rows -------------------------------------------------------------------------------

// Points above the first row (the field's 2-pixel border, or a captured pointer outside)
// are no row: truncating their negative offsets would round them into the first.
int CScrolledRows::RowAt(const Coord2i* point) const {
    if (OnBar(point))
        return -1;
    // From control to content coordinates: the scrolled-off part is added and the top border taken
    // away.
    int at = m_scroll + point->y - 2;
    if (at < 0)
        return -1;
    int row = at / CHOOSER_ROW;
    // The empty space below the last row is no row either.
    return row < RowCount() ? row : -1;
}

void CScrolledRows::OnMouseDown(int button, int mods, const Coord2i* point) {
    if (OnBar(point)) {
        CControl::OnMouseDown(button, mods, point);
        return;
    }
    if (button != MOUSE_LEFT)
        return;
    // Focus is taken before looking for a row, so a click on empty space also makes the keys work
    // here.
    SetFocus(this);
    int row = RowAt(point);
    if (row < 0)
        return;
    m_selected = row;
    // Comes before PostChange, so that a value written by RowPicked is current when the change is
    // reported.
    RowPicked(row);
    PostChange(1);
    Invalidate();
}

void CScrolledRows::OnMouseMove(int mods, const Coord2i* point) {
    if (!(m_flags & LIST_ITEM_HOVER)) {
        CControl::OnMouseMove(mods, point);
        return;
    }
    int row = RowAt(point);
    // Leaving the rows keeps the last hovered one lit, and moving within a row causes no repaint.
    if (row >= 0 && row != m_hover) {
        m_hover = row;
        Invalidate();
    }
}

void CScrolledRows::Paint(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y);
    Rect2i field = {0, 0, w - BarWidth(), h};
    painter->BevelRect(&field, PnSchemeColor(0), false, true);
    if (RowCount()) {
        painter->PushClip();
        // Leaves the 2-pixel border uncovered by scrolled rows and stops before the bar.
        Rect2i clip = {2, 2, w - BarWidth() - 2, h - 2};
        painter->ClipRect(&clip);
        painter->PushOrigin();
        // Lets PaintRows work in content coordinates, with row 0 at the top whatever the offset.
        Coord2i shift = {0, -m_scroll};
        painter->OffsetOrigin(&shift);
        PaintRows(painter);
        painter->PopOrigin();
        painter->PopClip();
    }
    // Outside the clip and the shifted origin, so the bar is painted whole and in place.
    CControl::Paint(painter);
}

// ---- List ----------------------------------------------------------------------------------------

namespace {

// Owned copies of the caller's texts (a null text becomes empty).
void CopyTexts(TFArray<wchar*>* out, unsigned count, const wchar* const* texts) {
    out->SetCount(count);
    for (unsigned i = 0; i < count; ++i)
        (*out)[i] = StrDup(texts && texts[i] ? texts[i] : u"");
}

void FreeTexts(TFArray<wchar*>* texts) {
    for (unsigned i = 0; i < texts->Count(); ++i)
        MemFree((*texts)[i]);
    texts->SetCount(0);
}

// In-place quicksort of the values by their texts, middle element as pivot.
void SortValues(int* values, int count, const wchar* const* texts) {
    while (count > 1) {
        // Holds the text rather than a position, because the swaps can move the middle value
        // elsewhere. The values are indices into texts, which itself is not reordered.
        const wchar* pivot = texts[values[count / 2]];
        int i = 0, j = count - 1;
        while (i <= j) {
            // Both scans stop at texts equal to the pivot, which keeps them inside the range
            // without index checks. Equal texts can therefore change places: the sort is not
            // stable.
            while (StrCmpI(texts[values[i]], pivot, 0xFFFFFFFF) < 0)
                ++i;
            while (StrCmpI(texts[values[j]], pivot, 0xFFFFFFFF) > 0)
                --j;
            if (i <= j)
                std::swap(values[i++], values[j--]);
        }
        // Recurse into the smaller part, loop over the larger: the depth stays logarithmic.
        if (j + 1 < count - i) {
            // What lies between j and i equals the pivot and is already in place. With 10 values,
            // j = 2 and i = 4, the 3 on the left are sorted by the call and the loop goes on with
            // the 6 on the right.
            SortValues(values, j + 1, texts);
            values += i;
            count -= i;
        } else {
            SortValues(values + i, count - i, texts);
            count = j + 1;
        }
    }
}

// The row that a navigation key selects from selected among count rows; -2 when the key is
// not one of them. Nothing selected: Down and Home give the first row, Up and End the last.
int NavigateRow(int key, int selected, int count, int page) {
    // This is -1 for an empty list, and Home would still give 0, so callers check the count before
    // using the row.
    int last = count - 1;
    switch (key) {
    case KEY_END: return last;
    case KEY_HOME: return 0;
    // Page keys stop at the ends: from row 5 with a page of 6 and 10 rows, this gives 9. With
    // nothing selected, both page keys give the first row.
    case KEY_PAGEDOWN: return selected < 0 ? 0 : std::min(selected + page, last);
    case KEY_PAGEUP: return selected < 0 ? 0 : std::max(selected - page, 0);
    case KEY_DOWN: return selected < 0 ? 0 : std::min(selected + 1, last);
    case KEY_UP: return selected < 0 ? last : std::max(selected - 1, 0);
    default: return -2;
    }
}

}  // namespace

// m_values maps a row to the caller's index, and m_texts holds the texts in row order. Sorting
// "b", "a" gives m_values {1, 0} and m_texts {"a", "b"}, so picking row 0 stores 1 in the bound
// value.
CList::CList(unsigned count, const wchar* const* texts, int* boundInt, int flags)
    : CScrolledRows(flags), m_boundValue(boundInt) {
    m_values.SetCount(count);
    for (unsigned i = 0; i < count; ++i)
        m_values[i] = int(i);
    TFArray<wchar*> caller;
    CopyTexts(&caller, count, texts);
    if (flags & LIST_SORT)
        SortValues(m_values.Ptr(), int(count), caller.Ptr());
    m_texts.SetCount(count);
    // The copies change hands here: m_texts owns them from now on, so the temporary array must not
    // be passed to FreeTexts.
    for (unsigned i = 0; i < count; ++i)
        m_texts[i] = caller[unsigned(m_values[i])];
    // The bound value is an index in the caller's order, so its row has to be searched for after
    // sorting.
    for (unsigned i = 0; boundInt && i < count; ++i)
        if (m_values[i] == *boundInt)
            m_selected = int(i);
    // A hover list starts with the current choice lit, before the pointer has moved.
    if (flags & LIST_ITEM_HOVER)
        m_hover = m_selected;
}

CList::~CList() { FreeTexts(&m_texts); }

void CList::SelectByKey(int row) {
    // Pressing a key at the end of the list changes nothing and reports nothing.
    if (row == m_selected)
        return;
    m_selected = row;
    if (m_boundValue)
        *m_boundValue = row >= 0 && row < int(m_values.Count()) ? m_values[unsigned(row)] : -1;
    PostChange(1);
    ScrollIntoView(row * CHOOSER_ROW, CHOOSER_ROW);
}

int CList::OnKeyDown(int key, int, int) {
    if (key == KEY_ESCAPE) {
        if (GetFocusControl() == this)
            SetFocus(nullptr);
        // Reported as not handled even though the focus was dropped.
        return 0;
    }
    int count = int(m_texts.Count());
    // A page is the number of whole rows that fit between the borders.
    int row = NavigateRow(key, m_selected, count, (int(m_size.y) - 4) / CHOOSER_ROW);
    if (row == -2)
        return 0;
    // With no rows the navigation keys still count as handled, but there is nothing to select.
    if (count)
        SelectByKey(row);
    return 1;
}

void CList::OnMouseDoubleClick(int button, int mods, const Coord2i* point) {
    if (OnBar(point)) {
        // Passed on as a plain press, so that quick clicks on the bar each count.
        CControl::OnMouseDown(button, mods, point);
        return;
    }
    if (m_doubleClick)
        m_doubleClick(m_doubleClickContext, GetName(), 1);
}

void CList::RowPicked(int row) {
    // The caller has already checked the row against RowCount, so it can index directly.
    if (m_boundValue)
        *m_boundValue = m_values[unsigned(row)];
}

void CList::PaintRows(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y), count = int(m_texts.Count());
    // Rows scrolled out of view are skipped, and the two limits keep the range within the existing
    // rows.
    int first = std::max(0, (m_scroll - 2) / CHOOSER_ROW);
    int end = std::min(count, (m_scroll + h + 10) / CHOOSER_ROW);
    // One row is lit: the one under the pointer in a hover list, the selected one otherwise.
    int lit = m_flags & LIST_ITEM_HOVER ? m_hover : m_selected;
    u32 text = PnSchemeColor(2);
    for (int row = first; row < end; ++row) {
        Coord2i at = {2, CHOOSER_ROW * row + 2};
        painter->Text(m_texts[unsigned(row)], &at, text);
        if (row == lit) {
            Rect2i bar = {1, CHOOSER_ROW * row + 2, w - 1, CHOOSER_ROW * row + 14};
            // Inverts what is already there, so it has to follow the text.
            painter->XorRect(&bar);
        }
    }
}

// The page depends on the height, so the range is set again at each new size. One step is one row.
void CList::OnResize(const Coord2u*) { SetBarRange(int(m_texts.Count()) * CHOOSER_ROW, CHOOSER_ROW); }

void CList::Refresh() {
    if (m_boundValue) {
        // A bound value that matches no row leaves nothing selected. Without a bound value the
        // selection stays as it is.
        m_selected = -1;
        for (unsigned i = 0; i < m_values.Count(); ++i)
            if (m_values[i] == *m_boundValue)
                m_selected = int(i);
    }
    Invalidate();
}

void CList::SetDoubleClickCallback(ListDoubleClickCallback callback, void* context) {
    m_doubleClick = callback;
    m_doubleClickContext = context;
}

CControl* PnListCreate(unsigned count, const wchar* const* texts, int* boundInt, int flags) {
    return new CList(count, texts, boundInt, flags);
}

void PnListSetDoubleClick(CControl* control, ListDoubleClickCallback callback, void* context) {
    auto* list = dynamic_cast<CList*>(control);
    if (!list) {
        ASSERT_TEXT("list");
        return;
    }
    list->SetDoubleClickCallback(callback, context);
}

// ---- Drop list -----------------------------------------------------------------------------------

namespace {

// The tallest popup in pixels; a longer list scrolls inside it.
constexpr int DROP_POPUP_MAX = 400;

}  // namespace

CDropList::CDropList(unsigned count, const wchar* const* texts, int* boundInt, int flags)
    : CControl(KIND_PLAIN), m_flags(flags), m_selected(boundInt ? *boundInt : -1), m_boundValue(boundInt) {
    // Kept in the caller's order, so m_selected is the caller's index and needs no mapping.
    // Sorting is left to the list in the popup.
    CopyTexts(&m_texts, count, texts);
}

CDropList::~CDropList() {
    // The popup's list holds the address of m_selected and this object as callback context, so it
    // must not outlive the control.
    if (m_popup)
        HandleCloseSafe(m_popup);
    FreeTexts(&m_texts);
}

void CDropList::OnFocus(bool gained) {
    m_focused = gained;
    Invalidate();
}

int CDropList::OnKeyDown(int key, int, int) {
    if (key == KEY_ESCAPE) {
        if (GetFocusControl() == this)
            SetFocus(nullptr);
        return 0;
    }
    // The page keys are left out, which is why NavigateRow can be given a page of 0.
    if (key != KEY_END && key != KEY_HOME && key != KEY_DOWN && key != KEY_UP)
        return 0;
    int count = int(m_texts.Count());
    if (!count)
        return 1;
    // The selection may come unchecked from the bound value; one past the end counts as nothing
    // selected.
    int row = NavigateRow(key, m_selected >= count ? -1 : m_selected, count, 0);
    if (row != m_selected) {
        m_selected = row;
        if (m_boundValue)
            *m_boundValue = row;
        PostChange(1);
        Invalidate();
    }
    return 1;
}

// Works in screen coordinates. For a field from 900 to 920 and a popup 200 high in an area from 0
// to 1000, only 80 pixels are free below against 900 above, so the popup opens at 700.
int PnDropListPopupTop(int fieldTop, int fieldBottom, int height, const RECT& area) {
    // Always under the field, a list near the screen's bottom would run off it and its
    // lower rows could not be chosen.
    if (fieldBottom + height <= area.bottom || area.bottom - fieldBottom >= fieldTop - area.top)
        return fieldBottom;
    // A list taller than the room above starts at the area's top edge rather than beyond it.
    return std::max(fieldTop - height, int(area.top));
}

// Treated as another press, so a quick second click closes the list that the first one opened.
void CDropList::OnMouseDoubleClick(int button, int mods, const Coord2i* point) { OnMouseDown(button, mods, point); }

void CDropList::ClosePopup() {
    if (m_popup)
        HandleCloseSafe(m_popup);
    // Cleared so that neither the destructor nor the next opening closes the same handle again.
    m_popup = nullptr;
}

void CDropList::OnMouseDown(int button, int, const Coord2i*) {
    if (button != MOUSE_LEFT)
        return;
    if (m_open) {
        ClosePopup();
        m_open = false;
        SetFocus(this);
        return;
    }
    // m_popup can still hold a handle while m_open is false: after a choice was made, or when
    // adding the list failed.
    ClosePopup();
    auto* root = dynamic_cast<CWindow*>(GetRoot());
    CControl* panel = FindAncestorOfKind(KIND_WINDOW);
    if (!root || !panel)
        return;
    // The bottom-left corner in the root window's client coordinates; the top-left one when
    // the list opens above the field.
    Coord2i at = GetAbsolutePos();
    // Rows plus the 2-pixel border above and below.
    int height = std::min(int(m_texts.Count()) * CHOOSER_ROW + 4, DROP_POPUP_MAX);
    POINT field = {at.x, at.y};
    ClientToScreen(root->GetHwnd(), &field);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    GetMonitorInfo(MonitorFromPoint(field, MONITOR_DEFAULTTONEAREST), &info);
    int top = PnDropListPopupTop(field.y, field.y + int(m_size.y), height, info.rcWork);
    // Back to client coordinates by applying the shift found on the screen. With at.y 50, field.y
    // 850 and a top of 650 this gives -150, above the root window's client area.
    int corner[2] = {at.x, at.y + top - field.y};
    m_popup = PanelCreatePopup(corner, int(m_size.x), height, root->GetHwnd(), nullptr, nullptr);
    if (!m_popup)
        return;
    int listFlags = LIST_ITEM_HOVER | LIST_BAR_AS_NEEDED | (m_flags ? LIST_SORT : 0);
    // The list is bound to m_selected and writes the caller's index even when sorted, so a choice
    // needs no translation. On failure m_open stays false, and the next press starts anew.
    if (!PanelAddList(m_popup, "list", nullptr, m_texts.Count(), m_texts.Ptr(), &m_selected, listFlags))
        return;
    PanelPlace(m_popup, "list", PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
               PLACE_REL(PLACE_MAX, 0));
    PanelSetCallback(m_popup, "list", OnListChange, this);
    m_open = true;
}

void CDropList::OnListChange(void* context, const char*, int final) {
    auto* self = static_cast<CDropList*>(context);
    if (!final)
        return;
    if (!self->m_popup) {
        ASSERT_TEXT("ptr->m_popup");
        return;
    }
    // The list has already stored the choice in m_selected. It goes on to the bound value first,
    // so that PostChange handlers read the new one.
    if (self->m_boundValue)
        *self->m_boundValue = self->m_selected;
    self->PostChange(1);
    self->m_open = false;
    PanelClose(self->m_popup);
    SetFocus(self);
    self->Invalidate();
}

void CDropList::Paint(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y);
    u32 face = m_focused ? PnSchemeColor(0, 5, 4) : PnSchemeColor(0);
    // The button is a square as wide as the control is high, and the field takes the rest.
    Rect2i field = {0, 0, w - h, h};
    painter->BevelRect(&field, face, false, true);
    Rect2i button = {w - h, 0, w, h};
    painter->BevelRect(&button, PnSchemeColor(0), true, true);
    int x0 = button.x0, y0 = button.y0, x1 = button.x1, y1 = button.y1;
    // A triangle pointing down, inset by a quarter on all sides. For a button from 200, 0 to 216,
    // 16 the corners are (208, 12), (212, 4) and (204, 4).
    Coord2i tri[3] = {{(x0 + x1) / 2, y0 + 3 * (y1 - y0) / 4},
                      {x0 + 3 * (x1 - x0) / 4, y0 + (y1 - y0) / 4},
                      {x0 + (x1 - x0) / 4, y0 + (y1 - y0) / 4}};
    u32 mark = PnSchemeColor(4);
    painter->Polygon(3, tri, mark, mark);
    u32 dark = PnSchemeColor(0, 41, 99), light = PnSchemeColor(0, 170, 99);
    painter->Line(&tri[0], &tri[2], dark);
    painter->Line(&tri[2], &tri[1], dark);
    painter->Line(&tri[1], &tri[0], light);
    // Nothing selected, or a bound value beyond the texts, leaves the field blank.
    if (m_selected >= 0 && m_selected < int(m_texts.Count())) {
        painter->PushClip();
        painter->ClipRect(&field);
        Coord2i at = {2, 2};
        painter->Text(m_texts[unsigned(m_selected)], &at, PnSchemeColor(2));
        painter->PopClip();
    }
}

void CDropList::Refresh() {
    if (m_boundValue)
        m_selected = *m_boundValue;
    Invalidate();
}

CControl* PnDropListCreate(unsigned count, const wchar* const* texts, int* boundInt, int flags) {
    return new CDropList(count, texts, boundInt, flags);
}

}  // namespace NPanel
