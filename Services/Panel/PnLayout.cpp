/*
 * Lays out, paints and handles mouse input for the controls that hold or frame others. The column,
 * row, scroll view and roll-out ask their children for rectangles with CalcRect and move them with
 * Place, while the splitter sizes its first two children from the band position. Column, row and
 * roll-out save the height they reached in m_contentHeight, and their own CalcRect reports that
 * saved value, so an arrangement has to run before the height is meaningful. Tab rectangles are
 * likewise measured in Paint and used later by the mouse handler.
 */
#include "Services/Panel/PnLayout.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnScrollBar.h"

namespace NPanel {

namespace {

// Takes a position and a size, not two corners, so callers that hold a Rect2i pass x1 - x0 and y1
// - y0.
void Place(CControl* child, int x, int y, int w, int h) {
    Coord2i pos = {x, y}, size = {w, h};
    child->SetRect(&pos, &size);
}

// Paints the children clipped to the control.
void PaintClipped(CControl* control, IPainter* painter) {
    // In the control's own coordinates, so it starts at 0, 0 wherever the control sits in its
    // parent.
    Rect2i own = {0, 0, i32(control->m_size.x), i32(control->m_size.y)};
    painter->PushClip();
    painter->ClipRect(&own);
    // The qualified call bypasses virtual dispatch. Paint overrides call this function, so a
    // virtual call would come straight back here without end.
    control->CControl::Paint(painter);
    painter->PopClip();
}

}  // namespace

// ---- Column layout ---------------------------------------------------------------------------

void CColumnLayout::CalcRect(Rect2i* out, const Coord2u* parentSize) {
    CControl::CalcRect(out, parentSize);
    // The height given by the placement is dropped in favour of the one from the last
    // ArrangeChildren; the other three edges stay.
    out->y1 = out->y0 + m_contentHeight;
}

void CColumnLayout::GetPreferredSize(Coord2u* out) {
    CControl::GetPreferredSize(out);
    // The inner max runs before the conversion to unsigned, where a negative height would become a
    // huge one.
    out->y = std::max(out->y, unsigned(std::max(m_contentHeight, 0)));
}

// Children flow in list order, and the y0 each one asks for is ignored. With children spanning x
// 0-100 (20 high), 100-200 (30 high) and 0-200 (10 high), the first two share the row at y 4, the
// third goes to 4 + 30 + 4 = 38, and the content height is 48.
void CColumnLayout::ArrangeChildren() {
    // The substitute width is what the children measure against; m_size itself is left alone.
    Coord2u size = {m_size.x ? m_size.x : COLUMN_DEFAULT_WIDTH, m_size.y};
    int y = 0, rowHeight = 0, rowRight = 0;
    bool any = false;
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child)) {
        any = true;
        Rect2i r;
        child->CalcRect(&r, &size);
        // Starting at the left edge, or overlapping what the row already holds, opens a new row.
        // Touching is not overlapping: x0 equal to rowRight stays in the row.
        if (r.x0 == 0 || r.x0 < rowRight) {
            y += rowHeight + LAYOUT_GAP;
            rowHeight = 0;
            rowRight = 0;
        }
        rowHeight = std::max(rowHeight, r.y1 - r.y0);
        Place(child, r.x0, y, r.x1 - r.x0, r.y1 - r.y0);
        rowRight = std::max(rowRight, r.x1);
    }
    // The last row adds its height but no gap below it, and a column without children is 0 high.
    m_contentHeight = any ? y + rowHeight : 0;
}

void CColumnLayout::Paint(IPainter* painter) { PaintClipped(this, painter); }

// ---- Row layout ------------------------------------------------------------------------------------

void CRowLayout::CalcRect(Rect2i* out, const Coord2u* parentSize) {
    // Kept for ArrangeChildren, which has no access to the parent's size but must shrink the
    // children to it.
    m_availableWidth = int(parentSize->x);
    CControl::CalcRect(out, parentSize);
    out->y1 = out->y0 + m_contentHeight;
}

// Places the children at the widths they ask for, then once more in proportion if they overflow.
// With 200 pixels available and children 150 and 100 wide, the first pass needs 254, so the second
// scales by 200/254 to 118 and 78, and the last child drops to 72.
void CRowLayout::ArrangeChildren() {
    i64 num = 1, den = 1;
    int x = 0;
    for (bool scaled = false;; scaled = true) {
        x = 0;
        m_contentHeight = 0;
        for (CControl* child = m_children.Head(); child; child = m_children.Next(child)) {
            Rect2i r;
            child->CalcRect(&r, &m_size);
            // The product is formed in 64 bits, since a width times the available width could
            // overflow an int; the division rounds down.
            int width = int(i64(r.x1 - r.x0) * num / den), height = r.y1 - r.y0;
            if (scaled && !m_children.Next(child))
                width -= 6;  // the last child gives up 6 more pixels on the scaled pass
            Place(child, x, 0, width, height);
            x += width + LAYOUT_GAP;
            m_contentHeight = std::max(m_contentHeight, height);
        }
        // A width of 0 means no limit is known, so the first pass stands. x carries a gap after
        // the last child, which is taken off before comparing. The scaled test ends the loop after
        // two passes at most.
        if (scaled || m_availableWidth == 0 || x - LAYOUT_GAP <= m_availableWidth)
            break;
        num = m_availableWidth;
        den = x - LAYOUT_GAP;
    }
    m_availableWidth = x + LAYOUT_GAP;
}

void CRowLayout::Paint(IPainter* painter) { PaintClipped(this, painter); }

// ---- Scroll view ---------------------------------------------------------------------------------

CScrollView::CScrollView() : CControl(KIND_SCROLL_VIEW) {
    // The bar is given the address of m_scroll, so view and bar work on the same offset. It also
    // becomes a child among the content, which is why ArrangeChildren has to skip it.
    m_bar = ScrollBarCreate(1, &m_scroll);
    AddChild(m_bar);
    m_bar->SetChangeCallback(OnBarChange, this);
}

void CScrollView::OnBarChange(void* context, const char*, int) {
    auto* self = static_cast<CScrollView*>(context);
    // The offset is built into the children's positions, so a repaint alone would not move them.
    self->ArrangeChildren();
    self->CControl::OnContentMoved();
    self->Invalidate();
}

void CScrollView::CalcRect(Rect2i* out, const Coord2u* parentSize) {
    CControl::CalcRect(out, parentSize);
    // Reaches down to the parent's bottom edge whatever the placement says; the height of the
    // content has no influence, as the excess is scrolled.
    out->y1 = int(parentSize->y);
}

// The first pass assumes the bar is needed and leaves 14 pixels free for it. If the content is
// taller than the view, that layout stands; otherwise the second pass gives the children the full
// width. For a view 100 high with content down to 250, the bar gets a total of 250, a page of 100
// and a step of 75.
void CScrollView::ArrangeChildren() {
    int maxBottom = 0, w = int(m_size.x), h = int(m_size.y);
    bool barAssumed = true;
    for (int pass = 0; pass < 2; ++pass) {
        for (CControl* child = m_children.Head(); child; child = m_children.Next(child)) {
            if (child == m_bar)
                continue;
            Rect2i r;
            child->CalcRect(&r, &m_size);
            Place(child, r.x0, r.y0 - m_scroll, r.x1 - r.x0 - (barAssumed ? SCROLL_VIEW_BAR : 0), r.y1 - r.y0);
            // Uses the unscrolled bottom, so the measured height does not depend on the current
            // offset.
            maxBottom = std::max(maxBottom, r.y1);
        }
        if (h < maxBottom) {
            if (barAssumed) {
                Place(m_bar, w - SCROLL_VIEW_BAR, 0, SCROLL_VIEW_BAR, h);
                m_bar->SetRange(maxBottom, h, h * 3 / 4);
            } else {
                // Reached when the content outgrows the view only on the second pass. The bar
                // stays collapsed to nothing and the method ends here instead of starting a third
                // layout.
                Place(m_bar, 0, 0, 0, 0);
            }
            return;
        }
        // Content that fits must not stay shifted, so the offset is reset before the second pass
        // places the children, and the bar is told because its value changed behind its back.
        m_scroll = 0;
        m_bar->Refresh();
        barAssumed = false;
    }
    Place(m_bar, 0, 0, 0, 0);
}

int CScrollView::OnMouseWheel(int delta, int mods, const Coord2i* point) {
    // The base class gets the wheel first, and the view scrolls only when nothing there handled
    // it.
    if (int handled = CControl::OnMouseWheel(delta, mods, point))
        return handled;
    return m_bar->OnMouseWheel(delta, mods, point);
}

void CScrollView::Paint(IPainter* painter) {
    // The bar is painted last, over the content, and then goes back to the front.
    m_bar->m_siblingLink.Unlink();
    m_children.Link(m_bar);
    PaintClipped(this, painter);
    m_bar->m_siblingLink.Unlink();
    m_children.Link(m_bar, LIST_LINK_AFTER);
}

// ---- Roll-out -----------------------------------------------------------------------------------

CRollOut::CRollOut(const Platform::wchar* title) : CControl(KIND_PLAIN), m_title(StrDup(title ? title : u"")) {}

CRollOut::~CRollOut() { MemFree(m_title); }

void CRollOut::CalcRect(Rect2i* out, const Coord2u* parentSize) {
    CControl::CalcRect(out, parentSize);
    // While collapsed, the saved height is that of the title bar, so one line serves both states.
    out->y1 = out->y0 + m_contentHeight;
}

// Children keep the rectangles they ask for, moved below the title bar and inset by 4 pixels on
// both sides. A child ending at 100 gives a content height of 100 + 16 + 4 = 120. While collapsed
// they are not touched and keep their last places.
void CRollOut::ArrangeChildren() {
    if (!m_expanded) {
        m_contentHeight = ROLL_OUT_TITLE;
        return;
    }
    m_contentHeight = 0;
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child)) {
        Rect2i r;
        child->CalcRect(&r, &m_size);
        Place(child, r.x0 + 4, r.y0 + ROLL_OUT_TITLE, r.x1 - r.x0 - 8, r.y1 - r.y0);
        m_contentHeight = std::max(m_contentHeight, r.y1 + ROLL_OUT_TITLE);
    }
    m_contentHeight += 4;
}

void CRollOut::SetExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    CControl::OnShownChange(expanded);
    // Has to come before the bottom edge is worked out, because it brings m_contentHeight up to
    // date for the new state.
    ArrangeChildren();
    u32 top = m_placement.y0;
    // The bottom is anchored to the same side as the top, at the top's offset plus the height.
    // With a top offset of 40 and a content height of 120 it becomes 160, and 56 when collapsed.
    u32 bottom = PLACE_REL(PLACE_KIND(top), PLACE_OFFSET(top) + (m_expanded ? m_contentHeight : ROLL_OUT_TITLE));
    if (m_parent)
        SetPlacement(m_placement.x0, top, m_placement.x1, bottom);
    Invalidate();
}

bool CRollOut::PassesClick(const Coord2i* point) {
    // Below the title bar a click counts only while expanded, since the children are not painted
    // otherwise.
    if (point->y >= ROLL_OUT_TITLE)
        return m_expanded;
    SetExpanded(!m_expanded);  // the title bar
    return false;
}

void CRollOut::OnMouseDown(int button, int mods, const Coord2i* point) {
    if (PassesClick(point))
        CControl::OnMouseDown(button, mods, point);
}

void CRollOut::OnMouseDoubleClick(int button, int mods, const Coord2i* point) {
    // A double click on the title bar toggles like a single press; it is not swallowed.
    if (PassesClick(point))
        CControl::OnMouseDoubleClick(button, mods, point);
}

void CRollOut::Paint(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y);
    if (m_expanded) {
        // Starts halfway down the title bar, which is painted afterwards and covers the frame's
        // top edge.
        Rect2i frame = {1, 8, w - 1, h};
        painter->BevelRect(&frame, PnSchemeColor(PANEL_COLOR_BACKGROUND), false, false);
    }
    Rect2i bar = {1, 1, w - 1, ROLL_OUT_TITLE};
    painter->BevelRect(&bar, PnSchemeColor(PANEL_COLOR_FIELD), !m_expanded, true);
    // Keeps both the sign and a long title inside the bar.
    Rect2i clip = {3, 3, w - 3, 14};
    painter->PushClip();
    painter->ClipRect(&clip);
    painter->PushOrigin();
    Coord2i shift = {5, 5};
    painter->OffsetOrigin(&shift);
    u32 ink = PnSchemeColor(PANEL_COLOR_TEXT_SECONDARY);
    // The horizontal stroke alone is a minus sign; the vertical one added while collapsed turns it
    // into a plus.
    PainterLine(painter, 0, 3, 6, 3, ink);
    if (!m_expanded)
        PainterLine(painter, 3, 0, 3, 6, ink);
    painter->PopOrigin();
    Coord2i at = {18, 2};
    painter->Text(m_title, &at, ink);
    painter->PopClip();
    if (m_expanded)
        PaintClipped(this, painter);
}

bool PnRollOutIsExpanded(CControl* control) {
    // Roll-outs, splitters and tab strips share KIND_PLAIN, so the cast tells them apart. A null
    // or different control trips the assertion and gives false.
    auto* rollOut = dynamic_cast<CRollOut*>(control);
    return ASSERT(rollOut) && rollOut->IsExpanded();
}

void PnRollOutSetExpanded(CControl* control, bool expanded) {
    if (auto* rollOut = dynamic_cast<CRollOut*>(control); ASSERT(rollOut))
        rollOut->SetExpanded(expanded);
}

// ---- Splitter -------------------------------------------------------------------------------------

CSplitter::CSplitter(int position, int flags) : CControl(KIND_PLAIN), m_flags(flags), m_position(position) {}

CSplitter::~CSplitter() = default;

int CSplitter::Extent() const { return int(m_flags & SPLIT_VERTICAL ? m_size.x : m_size.y); }

int CSplitter::Along(const Coord2i* point) const { return m_flags & SPLIT_VERTICAL ? point->x : point->y; }

// With SPLIT_REL_MAX the stored position counts from the far edge, so the band keeps that distance
// when the control is resized: an extent of 300 and a position of 80 put it at 220.
int CSplitter::NearPosition() const { return m_flags & SPLIT_REL_MAX ? Extent() - m_position : m_position; }

bool CSplitter::OnBand(const Coord2i* point) const {
    int p = NearPosition(), a = Along(point);
    // Both ends count, so a band at 100 is hit from 96 to 104.
    return a >= p - 4 && a <= p + 4;
}

Rect2i CSplitter::BandRect(int p) const {
    return m_flags & SPLIT_VERTICAL ? Rect2i{p - 4, 0, p + 4, i32(m_size.y)} : Rect2i{0, p - 4, i32(m_size.x), p + 4};
}

// Takes the position in its stored sense, from the far edge with SPLIT_REL_MAX, and does not limit
// it as dragging does.
void CSplitter::SetPosition(int position) {
    m_position = position;
    ArrangeChildren();
}

// The first two children in the list are the panes; further ones are not placed. With a vertical
// band at 100 in a width of 300, the first pane ends at 96 and the second runs from 104 to 300.
void CSplitter::ArrangeChildren() {
    int p = NearPosition(), w = int(m_size.x), h = int(m_size.y);
    CControl* first = m_children.Head();
    CControl* second = first ? m_children.Next(first) : nullptr;
    bool vertical = m_flags & SPLIT_VERTICAL;
    if (first) {
        if (vertical)
            Place(first, 0, 0, p - 4, h);
        else
            Place(first, 0, 0, w, p - 4);
    }
    if (second) {
        if (vertical)
            Place(second, p + 4, 0, w - p - 4, h);
        else
            Place(second, 0, p + 4, w, h - p - 4);
    }
    Invalidate();
}

void CSplitter::SetSizeCursor() { SetCursor(m_flags & SPLIT_VERTICAL ? CURSOR_SIZE_WE : CURSOR_SIZE_NS); }

// XOR painting twice in the same place restores the pixels, so this both shows and removes the
// band.
void CSplitter::XorBand() {
    IPainter* painter = GetPainter();
    if (!painter)
        return;
    Rect2i r = BandRect(m_dragPosition);
    painter->WindowXorRect(&r);
    ReleasePainter(painter);
}

void CSplitter::DrawBand() {
    // Drawing over a band that is already shown would erase it while the flag says it is visible.
    if (!ASSERT(!m_selectionDrawn))
        return;
    XorBand();
    m_selectionDrawn = true;
}

// Call it before changing m_dragPosition: the XOR must hit the rectangle that was drawn, or both
// stay on screen.
void CSplitter::EraseBand() {
    if (!m_selectionDrawn)
        return;
    m_selectionDrawn = false;
    XorBand();
}

void CSplitter::OnMouseDown(int button, int mods, const Coord2i* point) {
    if (!(m_flags & SPLIT_LOCKED) && button == MOUSE_LEFT)
        m_dragging = OnBand(point);
    if (!m_dragging) {
        CControl::OnMouseDown(button, mods, point);
        return;
    }
    SetSizeCursor();
    // Removes a band that is still showing, as DrawBand requires that none is.
    EraseBand();
    m_dragPosition = Along(point);
    DrawBand();
    // Keeps the moves and the release coming when the pointer leaves the control, so the drag can
    // finish and the band be removed.
    SetCapture(true);
}

void CSplitter::OnMouseMove(int mods, const Coord2i* point) {
    if (!(m_flags & SPLIT_LOCKED) && (m_dragging || OnBand(point)))
        SetSizeCursor();
    if (!m_dragging) {
        CControl::OnMouseMove(mods, point);
        return;
    }
    EraseBand();
    // Keeps the whole band inside the control: with an extent of 300, a pointer at 310 gives 296.
    // The panes do not follow until the button is released.
    m_dragPosition = std::max(std::min(Along(point), Extent() - 4), 4);
    DrawBand();
}

void CSplitter::OnMouseUp(int button, int mods, const Coord2i* point) {
    if (!m_dragging) {
        CControl::OnMouseUp(button, mods, point);
        return;
    }
    EraseBand();
    int p = std::max(std::min(Along(point), Extent() - 4), 4);
    // Turns the distance from the near edge back into the stored form: 220 of 300 becomes 80 with
    // SPLIT_REL_MAX.
    m_position = m_flags & SPLIT_REL_MAX ? Extent() - p : p;
    m_dragging = false;
    SetCapture(false);
    ArrangeChildren();
}

void CSplitter::Paint(IPainter* painter) {
    Rect2i band = BandRect(NearPosition());
    painter->FillRect(&band, PnSchemeColor(PANEL_COLOR_FRAME));
    CControl::Paint(painter);
}

int PnSplitterGetPosition(CControl* control) {
    auto* splitter = dynamic_cast<CSplitter*>(control);
    return ASSERT(splitter) ? splitter->GetPosition() : 0;
}

void PnSplitterSetPosition(CControl* control, int position) {
    if (auto* splitter = dynamic_cast<CSplitter*>(control); ASSERT(splitter))
        splitter->SetPosition(position);
}

// ---- Tabs ---------------------------------------------------------------------------------------------

CTabs::CTabs(const Platform::wchar* title, unsigned count, const Platform::wchar* const* texts, int* bound)
    : CControl(KIND_PLAIN), m_title(StrDup(title ? title : u"")),
      m_tabs(static_cast<Tab*>(MemAlloc(sizeof(Tab) * std::max(count, 1u), false, __FILE__, __LINE__))), m_count(count),
      m_selected(bound ? *bound : 0), m_boundValue(bound) {
    // Assignment is enough to fill the raw memory, as a Tab is just a pointer and a rectangle. The
    // rectangles stay zero until the first Paint.
    for (unsigned i = 0; i < count; ++i)
        m_tabs[i] = {StrDup(texts[i] ? texts[i] : u""), {0, 0, 0, 0}};
}

CTabs::~CTabs() {
    // The texts are separate allocations and must go before the array that points to them.
    for (unsigned i = 0; i < m_count; ++i)
        MemFree(m_tabs[i].text);
    MemFree(m_tabs);
    MemFree(m_title);
}

// Also lays out the tabs, because text widths can be had only from a painter. With a title 40 wide
// and a first text of 30, that tab spans 48 to 86 and the next starts at 90.
void CTabs::Paint(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y);
    u32 t = PnSchemeColor(PANEL_COLOR_LABEL_BACK), text = PnSchemeColor(PANEL_COLOR_LABEL_TEXT), a;
    PanelColorAdd(&a, t, 0x32323232);
    Rect2i all = {0, 0, w, h};
    painter->FillRect(&all, t);
    int y = (h - painter->GetTextHeight(u"Mg")) / 2;
    Coord2i at = {4, y};
    painter->Text(m_title, &at, text);
    painter->BevelRect(&all, t, false, false);
    int x = painter->GetTextWidth(m_title) + 8;
    for (unsigned i = 0; i < m_count; ++i) {
        Rect2i& r = m_tabs[i].rect;
        r = {x, 4, x + painter->GetTextWidth(m_tabs[i].text) + 8, h};
        if (int(i) == m_selected) {
            Rect2i inside = {r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1};
            painter->BevelRect(&r, a, true, false);
            painter->FillRect(&inside, a);
        }
        Coord2i textAt = {x + 4, y};
        painter->Text(m_tabs[i].text, &textAt, text);
        // A separator stands only between two unselected neighbours. With tab 1 of 0 to 3
        // selected, the one line drawn is after tab 2.
        if (i + 1 < m_count && m_selected != int(i) && m_selected != int(i) + 1)
            PainterLine(painter, r.x1, 4, r.x1, h - 3, a);
        x = r.x1 + 4;
    }
}

void CTabs::OnMouseDown(int button, int, const Coord2i* point) {
    if (button != MOUSE_LEFT)
        return;
    for (unsigned i = 0; i < m_count; ++i)
        if (RectContains(m_tabs[i].rect, point)) {
            m_selected = int(i);
            // Stored before PostChange, so a handler that reads the bound value sees the new tab.
            // Clicking the selected tab posts a change as well.
            if (m_boundValue)
                *m_boundValue = int(i);
            PostChange(1);
            Invalidate();
            return;
        }
}

void CTabs::Refresh() {
    if (!m_boundValue)
        return;
    // Taken without a range check; a value that matches no tab just leaves none highlighted.
    m_selected = *m_boundValue;
    Invalidate();
}

// ---- Factories ---------------------------------------------------------------------------------------

CControl* PnColumnLayoutCreate() { return new CColumnLayout(); }
CControl* PnRowLayoutCreate() { return new CRowLayout(); }
CControl* PnScrollViewCreate() { return new CScrollView(); }

CControl* PnRollOutCreate(const Platform::wchar* title) {
    if (!title) {
        LogWrite(LOG_TYPE_ERROR, "Error: a roll-out needs a title");
        return nullptr;
    }
    return new CRollOut(title);
}

CControl* PnSplitterCreate(int position, int flags) { return new CSplitter(position, flags); }

CControl* PnTabsCreate(const Platform::wchar* title, unsigned count, const Platform::wchar* const* texts, int* boundInt) {
    // A null array is accepted for zero tabs only, since the constructor reads texts[i] for each
    // tab.
    if (count && !ASSERT(texts))
        return nullptr;
    return new CTabs(title, count, texts, boundInt);
}

}  // namespace NPanel
