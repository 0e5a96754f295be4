// Containers: column rows and gaps, row scaling, the scroll view's bar, roll-out collapse,
// splitter drags (locked, far-edge positions) and tab hits.
#include <gtest/gtest.h>

#include <vector>

#include "Services/Panel/Panel.h"
#include "Services/Panel/PnLayout.h"
#include "Services/Panel/PnScrollBar.h"
#include "Services/Panel/tests/PnControlsTestRoot.h"

using namespace NPanel;

namespace {

// A plain child anchored at (x0, y0)-(x1, y1) from the parent's top-left.
CControl* Child(CControl* parent, int x0, int y0, int x1, int y1) {
    auto* c = new CControl(KIND_PLAIN);
    parent->AddChild(c);
    // All four edges are tied to PLACE_MIN, so the requested size doesn't depend on the parent's
    // size. The containers under test may still move or resize the child.
    c->SetPlacement(PLACE_REL(PLACE_MIN, x0), PLACE_REL(PLACE_MIN, y0), PLACE_REL(PLACE_MIN, x1),
                    PLACE_REL(PLACE_MIN, y1));
    return c;
}

// Position plus size gives exclusive right and bottom edges. The unsigned size is cast first so
// that the sum stays signed for negative positions.
Rect2i RectOf(const CControl* c) {
    return {c->m_pos.x, c->m_pos.y, c->m_pos.x + int(c->m_size.x), c->m_pos.y + int(c->m_size.y)};
}

// A failure is reported at this helper's line, not at the caller's, so the message prints both
// rectangles in full.
void ExpectRect(const CControl* c, Rect2i want) {
    Rect2i r = RectOf(c);
    EXPECT_TRUE(r.x0 == want.x0 && r.y0 == want.y0 && r.x1 == want.x1 && r.y1 == want.y1)
        << r.x0 << "," << r.y0 << "-" << r.x1 << "," << r.y1 << " want " << want.x0 << "," << want.y0 << "-" << want.x1
        << "," << want.y1;
}

struct Layouts : ::testing::Test {
    // Lays out twice, so that sizes which a container derives from its children in the first pass
    // are in place for the second.
    void Settle() {
        root.RelayoutAll();
        root.RelayoutAll();
    }
    TestRoot root;
    ChangeLog changes;
};

// A child whose left edge is not past the end of the previous one opens a new row, 4 pixels below
// the tallest child so far. Child a at x = 0 already counts as such and starts at y = 4, while e
// at x = 10 does not and stays at 0.
TEST_F(Layouts, ColumnFlowsIntoRowsFourPixelsApart) {
    auto* column = root.Add(PnColumnLayoutCreate(), 0, 0, 200, 10);
    CControl* a = Child(column, 0, 0, 50, 20);     // new row: y = 4
    CControl* b = Child(column, 60, 0, 100, 30);   // right of a: same row
    CControl* c = Child(column, 80, 0, 120, 10);   // overlaps b: new row below the tallest
    CControl* d = Child(column, 130, 0, 140, 10);  // same row as c
    Settle();
    ExpectRect(a, {0, 4, 50, 24});
    ExpectRect(b, {60, 4, 100, 34});
    // The first row starts at 4 and its tallest child is 30 high, so the second starts at 4 + 30 +
    // 4 = 38.
    ExpectRect(c, {80, 38, 120, 48});
    ExpectRect(d, {130, 38, 140, 48});
    // The height ends with the last row, 38 + 10, with no gap added below it.
    EXPECT_EQ(static_cast<CColumnLayout*>(column)->GetContentHeight(), 48);
    EXPECT_EQ(column->m_size.y, 48u);  // the column is as tall as its content

    auto* indented = root.Add(PnColumnLayoutCreate(), 0, 100, 0, 10);  // width 0 lays out as 512
    CControl* e = Child(indented, 10, 0, 20, 5);
    // Ending at 500, f still fits in the substitute width of 512 and keeps its place.
    CControl* f = Child(indented, 400, 0, 500, 5);
    Settle();
    ExpectRect(e, {10, 0, 20, 5});  // a first child off the left edge starts at 0
    ExpectRect(f, {400, 0, 500, 5});
}

TEST_F(Layouts, OverWideRowIsScaledAndTheLastChildLosesSixMore) {
    // The available width is the parent's.
    auto* parent = root.Add(new CControl(KIND_PLAIN), 0, 0, 150, 100);
    CControl* row = PnRowLayoutCreate();
    parent->AddChild(row);
    // The right edge is tied to the parent's with PLACE_MAX, which gives the row 150 pixels.
    row->SetPlacement(PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MIN, 10));
    CControl* a = Child(row, 0, 0, 100, 20);
    CControl* b = Child(row, 0, 0, 100, 10);
    Settle();
    // 100 + 4 + 100 = 204 > 150: widths 100 x 150 / 204 = 73, the last 73 - 6.
    ExpectRect(a, {0, 0, 73, 20});
    // The second child starts after the scaled first one and the unscaled gap, 73 + 4 = 77, and
    // ends at 77 + 67 = 144.
    ExpectRect(b, {77, 0, 144, 10});
    EXPECT_EQ(static_cast<CRowLayout*>(row)->GetContentHeight(), 20);

    // Here 100 + 4 + 50 = 154 fits into 300, so nothing is scaled and the last child keeps its
    // full width. Both children ask for x = 0, so their order alone decides the positions.
    auto* fits = root.Add(PnRowLayoutCreate(), 0, 50, 300, 60);
    CControl* c = Child(fits, 0, 0, 100, 10);
    CControl* d = Child(fits, 0, 0, 50, 10);
    Settle();
    ExpectRect(c, {0, 0, 100, 10});
    ExpectRect(d, {104, 0, 154, 10});
}

TEST_F(Layouts, ScrollViewShowsItsBarOnlyWhenTheContentIsTaller) {
    auto* view = static_cast<CScrollView*>(root.Add(PnScrollViewCreate(), 0, 0, 100, 50));
    root.Add(new CControl(KIND_PLAIN), 0, 100, 10, 10);  // the view reaches the root's bottom
    EXPECT_EQ(view->m_size.y, 300u);
    CControl* child = Child(view, 0, 0, 100, 200);
    Settle();
    EXPECT_EQ(view->GetBar()->m_size.x, 0u);  // fits: hidden
    ExpectRect(child, {0, 0, 100, 200});
    // This child takes the content down to 500, past the view's 300, which brings up the bar.
    CControl* tall = Child(view, 0, 200, 100, 500);
    Settle();
    // The bar takes the right 14 pixels, and the children are narrowed from 100 to 86 so that none
    // lies beneath it.
    ExpectRect(view->GetBar(), {86, 0, 100, 300});
    ExpectRect(child, {0, 0, 86, 200});
    ExpectRect(tall, {0, 200, 86, 500});
    Coord2i inside = {20, 20};
    // One wheel notch is 120, and a negative delta turns towards the user, which scrolls down. The
    // result 1 reports the event as handled.
    EXPECT_EQ(view->OnMouseWheel(-120, 0, &inside), 1);  // no child handles it: the bar scrolls
    EXPECT_GT(view->GetScroll(), 0);
    // The children have already moved here, without another Settle.
    EXPECT_EQ(tall->m_pos.y, 200 - view->GetScroll());
}

// Records mouse downs.
struct Clicked : CControl {
    Clicked() : CControl(KIND_PLAIN) {}
    void OnMouseDown(int, int, const Coord2i*) override { ++downs; }
    int downs = 0;
};

TEST_F(Layouts, CollapsedRollOutIsSixteenHighAndPassesNoEvents) {
    auto* rollOut = static_cast<CRollOut*>(root.Add(PnRollOutCreate(u"Group"), 0, 0, 100, 10));
    auto* inner = new Clicked;
    rollOut->AddChild(inner);
    // The right edge follows the roll-out, so the child fills its width less a 4 pixel margin on
    // each side, 4..96, below the 16 pixel title.
    inner->SetPlacement(PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
                        PLACE_REL(PLACE_MIN, 30));
    Settle();
    ExpectRect(inner, {4, 16, 96, 46});
    EXPECT_EQ(rollOut->m_size.y, 50u);  // 30 + 16 + 4
    Coord2i body = {20, 30}, title = {20, 5};
    rollOut->OnMouseDown(MOUSE_LEFT, 0, &body);
    EXPECT_EQ(inner->downs, 1);
    // A press at y = 5 lies in the title and toggles the roll-out instead of reaching the child.
    rollOut->OnMouseDown(MOUSE_LEFT, 0, &title);
    EXPECT_FALSE(PnRollOutIsExpanded(rollOut));
    Settle();
    EXPECT_EQ(rollOut->m_size.y, 16u);
    EXPECT_TRUE(rollOut->IsFocusLeaf());
    // The handler is called directly, with no hit test in front, so the collapsed roll-out itself
    // must hold the event back.
    rollOut->OnMouseDown(MOUSE_LEFT, 0, &body);
    EXPECT_EQ(inner->downs, 1);
    PnRollOutSetExpanded(rollOut, true);
    Settle();
    EXPECT_EQ(rollOut->m_size.y, 50u);
}

TEST_F(Layouts, SplitterDragsItsBandWithXorFeedbackUnlessLocked) {
    auto* splitter = static_cast<CSplitter*>(root.Add(PnSplitterCreate(50, SPLIT_VERTICAL), 0, 0, 200, 100));
    // The requested 1 x 1 placements don't matter: the splitter sizes its two children as panes on
    // either side of an 8 pixel band, 50 - 4 = 46 and 50 + 4 = 54.
    CControl* left = Child(splitter, 0, 0, 1, 1);
    CControl* right = Child(splitter, 0, 0, 1, 1);
    Settle();
    ExpectRect(left, {0, 0, 46, 100});
    ExpectRect(right, {54, 0, 200, 100});
    // Emptied so that the list compared below holds the drag's strokes alone.
    root.painter.log.clear();
    // The outline is centred on the pointer: a press at 54 draws 50..58 and a move to 120 draws
    // 116..124.
    Coord2i on = {54, 10}, to = {120, 10}, beyond = {500, 10};
    splitter->OnMouseDown(MOUSE_LEFT, 0, &on);
    EXPECT_TRUE(splitter->IsDragging());
    splitter->OnMouseMove(0, &to);
    EXPECT_EQ(splitter->GetPosition(), 50);  // the panes move only at the release
    splitter->OnMouseUp(MOUSE_LEFT, 0, &beyond);
    EXPECT_EQ(splitter->GetPosition(), 196);  // held to size - 4
    // The release has placed the panes already, with no Settle in between: 196 - 4 = 192.
    ExpectRect(left, {0, 0, 192, 100});
    // Each outline appears twice because the second XOR erases the first. The press draws, the
    // move erases and draws again, and the release only erases.
    EXPECT_EQ(root.painter.log, (std::vector<std::string>{
                                    "windowxor 50 0 58 100 00000000", "windowxor 50 0 58 100 00000000",
                                    "windowxor 116 0 124 100 00000000", "windowxor 116 0 124 100 00000000"}));

    auto* locked = static_cast<CSplitter*>(root.Add(PnSplitterCreate(50, SPLIT_LOCKED | SPLIT_VERTICAL), 0, 0, 200, 100));
    root.log.clear();
    // x = 50 is the middle of the band, where an unlocked splitter would start a drag.
    Coord2i band = {50, 10};
    locked->OnMouseMove(0, &band);
    locked->OnMouseDown(MOUSE_LEFT, 0, &band);
    locked->OnMouseUp(MOUSE_LEFT, 0, &to);
    EXPECT_FALSE(locked->IsDragging());
    EXPECT_EQ(locked->GetPosition(), 50);
    EXPECT_TRUE(root.log.empty());  // no cursor, no capture
}

// The position counts from the bottom here, so the divider is at 200 - 40 = 160 and the lower pane
// starts at 164. At height 280 it moves to 240, the lower pane keeps its 36 pixels, and the upper
// one takes all the growth.
TEST_F(Layouts, FarEdgePositionKeepsTheFarPaneOnResize) {
    auto* splitter = static_cast<CSplitter*>(root.Add(PnSplitterCreate(40, SPLIT_REL_MAX), 0, 0, 100, 200));
    CControl* top = Child(splitter, 0, 0, 1, 1);
    CControl* bottom = Child(splitter, 0, 0, 1, 1);
    Settle();
    ExpectRect(bottom, {0, 164, 100, 200});
    splitter->SetPlacement(PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 100),
                           PLACE_REL(PLACE_MIN, 280));
    Settle();
    ExpectRect(top, {0, 0, 100, 236});
    ExpectRect(bottom, {0, 244, 100, 280});
    EXPECT_EQ(PnSplitterGetPosition(splitter), 40);
}

TEST_F(Layouts, TabClicksHitOnlyTabsPaintedAndPostEachTime) {
    // The tabs keep this variable's address and write the clicked index into it, so it has to
    // outlive them.
    int selected = 1;
    const wchar* texts[] = {u"One", u"Two", u"Three"};
    auto* tabs = static_cast<CTabs*>(root.Add(PnTabsCreate(u"Tabs", 3, texts, &selected), 0, 0, 300, 20, "tabs"));
    changes.Watch(tabs);
    Coord2i far = {200, 10};
    tabs->OnMouseDown(MOUSE_LEFT, 0, &far);  // before the first paint there are no tabs
    // Changes are posted, not sent at once, so the log can be judged only after a flush.
    root.Flush();
    EXPECT_TRUE(changes.entries.empty());
    // Painting sets the tab rectangles, which depend on text widths measured by the painter.
    tabs->Paint(&root.painter);
    Rect2i third = tabs->GetTabRect(2);
    EXPECT_EQ(tabs->GetTabRect(0).x0, root.painter.Measure(u"Tabs").cx + 8);
    EXPECT_EQ(tabs->GetTabRect(1).x0, tabs->GetTabRect(0).x1 + 4);
    Coord2i inThird = {third.x0 + 1, 10};
    tabs->OnMouseDown(MOUSE_LEFT, 0, &inThird);
    // The tab is already selected now, yet this click must post a change as well.
    tabs->OnMouseDown(MOUSE_LEFT, 0, &inThird);
    root.Flush();
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(changes.entries, (std::vector<std::string>{"tabs:1", "tabs:1"}));
    selected = 0;
    // A change made to the variable from outside is taken up by Refresh.
    tabs->Refresh();
    EXPECT_EQ(tabs->GetSelected(), 0);
}

}  // namespace
