// The control base on a test root that answers what a window would: placement, layout,
// painting order, mouse dispatch and capture, tab navigation, changes and deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/Panel/PnControl.h"
#include "Services/Panel/tests/PnTestPainter.h"

using namespace NPanel;

namespace {

// The tests build small trees of Probe controls under a Root that answers as a window, drive them
// through the root's paint, mouse and key calls, and compare what arrived. Probe and Root append
// to the same s_log, so one vector shows the order of events across controls; a test clears it
// just before the step it checks. Placement is only stored until a paint, so a test calls Layout
// before it reads positions or aims the mouse. Focus and capture are static state of CControl,
// shared between tests, and TearDown drops the focus while the root still exists.
std::vector<std::string> s_log;

// A control that records what reaches it.
struct Probe : CControl {
    // The deleted flag belongs to the caller and must outlive the probe, since the destructor
    // writes through it.
    explicit Probe(const char* name, bool focusable = false, bool publicHandle = false, bool* deleted = nullptr)
        : CControl(KIND_PLAIN), focusable(focusable), publicHandle(publicHandle), deleted(deleted) {
        SetString(name);
    }
    ~Probe() override {
        if (deleted)
            *deleted = true;
    }
    bool AcceptsFocus() override { return focusable; }
    bool IsFocusLeaf() override { return leaf; }
    bool HasPublicHandle() override { return publicHandle; }
    // Logs before calling the base, which paints the children, so a parent stands ahead of its
    // children in the log.
    void Paint(IPainter* painter) override {
        s_log.push_back(std::string("paint ") + GetName());
        CControl::Paint(painter);
    }
    // Does not call the base, so a press ends here and is not passed on to the probe's own
    // children. The point arrives in this control's coordinates.
    void OnMouseDown(int button, int, const Coord2i* p) override {
        s_log.push_back(std::string("down ") + GetName() + " " + std::to_string(button) + " " + std::to_string(p->x) +
                        "," + std::to_string(p->y));
    }
    void OnMouseMove(int, const Coord2i* p) override {
        s_log.push_back(std::string("move ") + GetName() + " " + std::to_string(p->x) + "," + std::to_string(p->y));
    }
    void OnFocus(bool gained) override { s_log.push_back(std::string(gained ? "focus " : "blur ") + GetName()); }

    bool focusable, publicHandle;
    bool leaf = false;
    bool* deleted;
};

// The root of a tree, answering as a window does: a public handle, a painter that
// draws nothing, capture and posted changes recorded.
struct Root : CControl {
    Root() : CControl(KIND_WINDOW) {}
    bool HasPublicHandle() override { return true; }
    // Taking the capture is only logged. On release the base is called just when the root itself
    // holds the capture; when a child holds it, the root adds its log line and leaves the shared
    // pointer alone.
    void SetCapture(bool on) override {
        s_log.push_back(on ? "win capture" : "win release");
        if (!on && GetCaptureControl() == this)
            CControl::SetCapture(false);
    }
    void PostChangeFromControl(ChangeCallback fn, void* context, const char* name, int arg) override {
        // The name is copied into a std::string, so the entry outlives the control that posted it.
        // The context stays a bare pointer and must live until Flush.
        queued.push_back({fn, context, name, arg});
    }
    void Activate() override { s_log.push_back("activate"); }
    // Hands out the root's own painter, so origins pushed by a child can be read from it
    // afterwards; ReleasePainter has nothing to free.
    IPainter* GetPainter() override { return &painter; }
    void ReleasePainter(IPainter*) override {}
    void InvalidateRect(const Rect2i* r) override { dirty.push_back(*r); }
    void Flush() {
        for (const Posted& p : queued)
            p.fn(p.context, p.name.c_str(), p.arg);
        queued.clear();
    }
    struct Posted {
        ChangeCallback fn;
        void* context;
        std::string name;
        int arg;
    };
    std::vector<Posted> queued;
    std::vector<Rect2i> dirty;
    NullPainter painter;
};

// Right and bottom are exclusive. Position is signed and size unsigned, so the sum is unsigned and
// the cast brings it back: -5 plus 10 gives 5.
Rect2i RectOf(const CControl& c) {
    return {c.GetPos().x, c.GetPos().y, i32(c.GetPos().x + c.GetSize().x), i32(c.GetPos().y + c.GetSize().y)};
}
// As a vector the four edges can be compared and printed by gtest in one expectation.
std::vector<int> Edges(const Rect2i& r) { return {r.x0, r.y0, r.x1, r.y1}; }

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_log.clear();
        // A width of 7 does not divide by 2 or 4, so the rounding of centre and quarter edges
        // shows in the results.
        Coord2u size = {7, 40};
        root.SetSize(&size);
    }
    void TearDown() override {
        // The root and its children are destroyed after TearDown, and the static focus pointer
        // must not be left on one of them.
        CControl::SetFocus(nullptr);
        s_log.clear();
    }
    // Adds a named child placed by four edges.
    Probe* Add(CControl* parent, const char* name, u32 x0, u32 y0, u32 x1, u32 y1, bool focusable = false) {
        // Once added, the child belongs to its parent and goes with it; a test that deletes one
        // earlier does so itself.
        auto* child = new Probe(name, focusable);
        parent->AddChild(child);
        child->SetPlacement(x0, y0, x1, y1);
        return child;
    }
    // Painting from the root runs the pending layout. The fresh painter's counters must be back at
    // zero, so pushed origins and clips were popped again. The probes log their paints here, which
    // is why tests clear s_log afterwards.
    void Layout() {
        NullPainter painter;
        root.Paint(&painter);
        EXPECT_EQ(painter.origins, 0);
        EXPECT_EQ(painter.clips, 0);
    }

    Root root;
};

}  // namespace

TEST_F(ControlTest, PlacementDecodesEachEdgeKind) {
    // The offset sits in the low 16 bits as two's complement, -14 being 0xFFF2, with the edge kind
    // in the bits above.
    EXPECT_EQ(PLACE_REL(PLACE_MAX, -14), 0x1FFF2u);
    // Three quarters is counted back from the far edge: 7 - 7 / 4 = 6, where 7 * 3 / 4 would give
    // 5. The last case runs from 7 + 10 = 17 to 7 and is therefore inverted.
    struct Case {
        u32 x0, x1;
        int left, right;
    };
    // The parent is 7 wide: half 3, quarter 1, three quarters 6.
    const Case cases[] = {
        {PLACE_REL(PLACE_CENTER, 0), PLACE_REL(PLACE_MAX_QUARTER, 0), 3, 6},
        {PLACE_REL(PLACE_MIN_QUARTER, 0), PLACE_REL(PLACE_MAX, -1), 1, 6},
        {PLACE_REL(PLACE_MIN, -5), PLACE_REL(PLACE_CENTER, 2), -5, 5},
        {PLACE_REL(PLACE_MAX, 10), PLACE_REL(PLACE_MAX, 0), 0, 0},  // x0 > x1: all zero
    };
    for (const Case& c : cases) {
        Probe* child = Add(&root, "c", c.x0, PLACE_REL(PLACE_MIN, 2), c.x1, PLACE_REL(PLACE_MIN, 9));
        Layout();
        Rect2i r = RectOf(*child);
        // An inverted width clears the vertical edges too, although 2 to 9 is a valid height.
        if (c.left == 0 && c.right == 0)
            EXPECT_EQ(Edges(r), (std::vector<int>{0, 0, 0, 0}));
        else
            EXPECT_EQ(Edges(r), (std::vector<int>{c.left, 2, c.right, 9}));
        // Deleting unlinks the child from the root, so the next case is laid out alone.
        delete child;
    }
}

TEST_F(ControlTest, EmptyRectanglesAreNeitherPaintedNorHit) {
    // Placed from 17 to 7, this collapses to zeros at the very corner clicked below. It is added
    // first, and the earlier child wins a hit, so it would take the press if empty rectangles
    // counted.
    Add(&root, "none", PLACE_REL(PLACE_MAX, 10), 0, PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MAX, 0));
    Add(&root, "full", 0, 0, PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MAX, 0));
    Layout();
    EXPECT_EQ(s_log, (std::vector<std::string>{"paint full"}));
    s_log.clear();
    Coord2i p = {0, 0};
    root.OnMouseDown(MOUSE_LEFT, 0, &p);
    EXPECT_EQ(s_log, (std::vector<std::string>{"down full 1 0,0"}));
}

// Painting and hit testing both go through the children in the order they were added. So b is
// painted over a, yet a press in their overlap goes to a.
TEST_F(ControlTest, OverlapsPaintLastOnTopAndHitFirst) {
    CControl* a = Add(&root, "a", 0, 0, PLACE_REL(PLACE_MIN, 5), PLACE_REL(PLACE_MIN, 5));
    Add(&root, "b", PLACE_REL(PLACE_MIN, 2), PLACE_REL(PLACE_MIN, 2), PLACE_REL(PLACE_MIN, 7),
        PLACE_REL(PLACE_MIN, 9));
    // Covers 1 to 3 both ways, so the point 2,2 below lies inside it and is still logged for a.
    Add(a, "a1", PLACE_REL(PLACE_MIN, 1), PLACE_REL(PLACE_MIN, 1), PLACE_REL(PLACE_MIN, 3), PLACE_REL(PLACE_MIN, 3));
    Layout();
    EXPECT_EQ(s_log, (std::vector<std::string>{"paint a", "paint a1", "paint b"}));
    s_log.clear();
    struct Case {
        Coord2i point;
        const char* expected;
    };
    const Case cases[] = {
        {{3, 3}, "down a 4 3,3"},   // the overlap goes to the earlier child
        {{6, 8}, "down b 4 4,6"},   // converted to b's coordinates
        {{2, 2}, "down a 4 2,2"},   // a's child is not reached by a's own handler
        {{6, 20}, nullptr},         // nothing there
    };
    for (const Case& c : cases) {
        s_log.clear();
        // The right button appears as 4 in the log, the left one as 1.
        root.OnMouseDown(MOUSE_RIGHT, 0, &c.point);
        EXPECT_EQ(s_log, c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
    }
}

TEST_F(ControlTest, CaptureTakesEveryMoveInItsOwnCoordinates) {
    Probe* a = Add(&root, "a", PLACE_REL(PLACE_MIN, 4), PLACE_REL(PLACE_MIN, 10), PLACE_REL(PLACE_MAX, 0),
                   PLACE_REL(PLACE_MIN, 20));
    Add(&root, "b", 0, 0, PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MIN, 10));
    Layout();
    // With a at 4,10, the point 1,2 becomes -3,-8 and 6,35 becomes 2,25. Neither lies inside a,
    // and the first lies inside b, so only the capture can bring them here.
    a->SetCapture(true);
    EXPECT_EQ(CControl::GetCaptureControl(), a);
    s_log.clear();
    Coord2i overB = {1, 2}, below = {6, 35};
    root.OnMouseMove(0, &overB);
    root.OnMouseMove(0, &below);
    EXPECT_EQ(s_log, (std::vector<std::string>{"move a -3,-8", "move a 2,25"}));
    // After the release, hit testing chooses again, and 1,2 falls in b, whose origin is the
    // root's.
    a->SetCapture(false);
    s_log.clear();
    root.OnMouseMove(0, &overB);
    EXPECT_EQ(s_log, (std::vector<std::string>{"move b 1,2"}));
    // Deleting the capture control releases the window's capture.
    a->SetCapture(true);
    s_log.clear();
    delete a;
    EXPECT_EQ(CControl::GetCaptureControl(), nullptr);
    EXPECT_EQ(s_log, (std::vector<std::string>{"win release"}));
}

// The controls have no area and nothing is laid out: tab order depends on the tree alone.
// Post-order is x, y, g1, z, w, g2, and g1 and g2 are passed over because they do not accept
// focus.
TEST_F(ControlTest, TabWalksPostOrderWithoutWrapping) {
    // root: g1 (x, y), z, g2 (w) with x, y, z and w focusable; containers come after
    // their children, and a focused container would enter them first
    CControl* g1 = Add(&root, "g1", 0, 0, 0, 0);
    Probe* x = Add(g1, "x", 0, 0, 0, 0, true);
    Add(g1, "y", 0, 0, 0, 0, true);
    Add(&root, "z", 0, 0, 0, 0, true);
    Probe* g2 = Add(&root, "g2", 0, 0, 0, 0);
    Add(g2, "w", 0, 0, 0, 0, true);
    CControl::SetFocus(x);
    std::vector<std::string> order;
    // Six presses run past the last stop, where the focus has to stay on w; the way back stays on
    // x in the same manner.
    for (int i = 0; i < 6; ++i) {
        root.OnKeyDown(KEY_TAB, 0, 0);
        order.push_back(CControl::GetFocusControl()->GetName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"y", "z", "w", "w", "w", "w"}));
    order.clear();
    for (int i = 0; i < 6; ++i) {
        root.OnKeyDown(KEY_TAB, KEY_MOD_SHIFT, 0);
        order.push_back(CControl::GetFocusControl()->GetName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"z", "y", "x", "x", "x", "x"}));
    // Focus changes are announced, and the window is activated.
    s_log.clear();
    g2->focusable = true;
    CControl::SetFocus(g2);
    EXPECT_EQ(s_log, (std::vector<std::string>{"activate", "blur x", "focus g2"}));
    root.OnKeyDown(KEY_TAB, 0, 0);
    EXPECT_STREQ(CControl::GetFocusControl()->GetName(), "w") << "into the focused container";
}

TEST_F(ControlTest, AFocusLeafIsATabStopButItsChildrenAreNot) {
    // root: a, list (i1, i2), b, every one focusable; the list, like a list control, is a
    // focus leaf: tabbing stops on it and never enters it, either way
    Probe* a = Add(&root, "a", 0, 0, 0, 0, true);
    Probe* list = Add(&root, "list", 0, 0, 0, 0, true);
    // Without this, post-order would put i1 and i2 ahead of the list, and the first Tab from a
    // would land on i1.
    list->leaf = true;
    Add(list, "i1", 0, 0, 0, 0, true);
    Add(list, "i2", 0, 0, 0, 0, true);
    Add(&root, "b", 0, 0, 0, 0, true);
    CControl::SetFocus(a);
    std::vector<std::string> order;
    for (int mods : {0, 0, int(KEY_MOD_SHIFT), int(KEY_MOD_SHIFT)}) {
        root.OnKeyDown(KEY_TAB, mods, 0);
        order.push_back(CControl::GetFocusControl()->GetName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"list", "b", "list", "a"}));
}

TEST_F(ControlTest, PreferredSizeAndLazyLayout) {
    Probe* c = Add(&root, "c", 0, 0, PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MAX, 0));
    Coord2u size;
    // Both far edges hang on the parent's size and there are no children, so nothing gives a size
    // of its own.
    c->GetPreferredSize(&size);
    EXPECT_EQ(size.x, 0u);
    EXPECT_EQ(size.y, 0u);
    c->SetPlacement(0, 0, PLACE_REL(PLACE_MIN, 120), PLACE_REL(PLACE_MAX, 0));
    Add(c, "inner", 0, 0, PLACE_REL(PLACE_MIN, 30), PLACE_REL(PLACE_MIN, 45));
    // The width 120 comes from the control's own two fixed edges, the height 45 from the inner
    // child, because the control's own bottom edge still follows the parent.
    c->GetPreferredSize(&size);
    EXPECT_EQ(size.x, 120u);
    EXPECT_EQ(size.y, 45u);

    // Layout waits for the paint; an unchanged size is not set again.
    EXPECT_TRUE(root.IsLayoutDirty());
    Layout();
    EXPECT_FALSE(root.IsLayoutDirty());
    EXPECT_EQ(c->GetSize().x, 120u);
    root.dirty.clear();
    // The second argument is a size, not a corner. 120 by 40 is what layout gave, 40 being the
    // root's height, so only the position differs.
    Coord2i pos = {1, 2}, same = {120, 40};
    c->SetRect(&pos, &same);
    EXPECT_TRUE(root.dirty.empty()) << "same size: no repaint";
    // The negative width becomes 0 while the height stays 10. The rectangle 0,0,0,10 moved by the
    // position 1,2 arrives at the root as 1,2,1,12.
    Coord2i smaller = {-5, 10};
    c->SetRect(&pos, &smaller);
    EXPECT_EQ(c->GetSize().x, 0u);
    ASSERT_EQ(root.dirty.size(), 1u);
    EXPECT_EQ(Edges(root.dirty[0]), (std::vector<int>{1, 2, 1, 12}));
}

TEST_F(ControlTest, InvalidationClimbsToTheRootInWindowCoordinates) {
    CControl* a = Add(&root, "a", PLACE_REL(PLACE_MIN, 2), PLACE_REL(PLACE_MIN, 3), PLACE_REL(PLACE_MAX, 0),
                      PLACE_REL(PLACE_MAX, 0));
    CControl* b = Add(a, "b", PLACE_REL(PLACE_MIN, 1), PLACE_REL(PLACE_MIN, 1), PLACE_REL(PLACE_MAX, 0),
                      PLACE_REL(PLACE_MAX, 0));
    Layout();
    root.dirty.clear();
    Rect2i r = {0, 0, 2, 2};
    // Adding b's position 1,1 and then a's 2,3 turns 0,0,2,2 into 3,4,5,6.
    b->InvalidateRect(&r);
    ASSERT_EQ(root.dirty.size(), 1u);
    EXPECT_EQ(Edges(root.dirty[0]), (std::vector<int>{3, 4, 5, 6}));
    Coord2i absolute = b->GetAbsolutePos();
    EXPECT_EQ(absolute.x, 3);
    EXPECT_EQ(absolute.y, 4);
    EXPECT_EQ(b->FindAncestorOfKind(KIND_WINDOW), &root);
    EXPECT_EQ(b->FindAncestorOfKind(KIND_SLIDER), nullptr);
    // A painter from a control carries its origin and gives it back.
    IPainter* painter = b->GetPainter();
    ASSERT_EQ(painter, &root.painter);
    EXPECT_EQ(root.painter.origins, 1);
    EXPECT_EQ(Edges({root.painter.at.x, root.painter.at.y, 0, 0}), (std::vector<int>{3, 4, 0, 0}));
    // The release must pair with GetPainter: the painter is shared, and an origin left on it would
    // shift later drawing.
    b->ReleasePainter(painter);
    EXPECT_EQ(root.painter.origins, 0);
}

TEST_F(ControlTest, ChangesRunAtOnceOrAfterTheMessage) {
    Probe* c = Add(&root, "slider", 0, 0, 0, 0);
    std::vector<std::string> calls;
    // The callback has no captures, so its target travels as the context, which must still exist
    // when the queue is flushed.
    c->SetChangeCallback([](void* context, const char* name, int arg) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::string(name) + " " + std::to_string(arg));
    }, &calls);
    c->NotifyChange(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"slider 1"}));
    c->PostChange(0);
    EXPECT_EQ(calls.size(), 1u) << "posted: waits for the window";
    delete c;  // the queue holds a copy of the name
    root.Flush();
    EXPECT_EQ(calls, (std::vector<std::string>{"slider 1", "slider 0"}));
}

TEST_F(ControlTest, DeletingAParentDetachesChildrenWithAPublicHandle) {
    bool parentGone = false, plainGone = false, publicGone = false;
    auto* parent = new Probe("parent", false, false, &parentGone);
    root.AddChild(parent);
    parent->AddChild(new Probe("plain", false, false, &plainGone));
    auto* owned = new Probe("public", false, true, &publicGone);
    parent->AddChild(owned);
    // Gives the focus to the control about to go, so that its deletion has a focus to clear.
    CControl::SetFocus(parent);
    delete parent;
    EXPECT_TRUE(parentGone && plainGone);
    EXPECT_FALSE(publicGone);
    EXPECT_EQ(owned->GetParent(), nullptr);
    EXPECT_EQ(CControl::GetFocusControl(), nullptr);
    EXPECT_EQ(root.GetRelative(RELATION_FIRST, nullptr), nullptr);
    // Detached from the deleted parent, it belongs to whoever holds it, here the test.
    delete owned;
}

// Writes the report to stderr, where EXPECT_EXIT looks for its pattern.
int PrintReport(const IErrorReportInfo& report) {
    fprintf(stderr, "report %s\n", report.GetText());
    return 0;
}

TEST_F(ControlTest, MisuseAsserts) {
    // The block runs in a child process, so neither the installed handler nor the exit reaches the
    // other tests.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            root.GetRelative(4, nullptr);
        },
        testing::ExitedWithCode(1), "report No valid case for switch variable 'relation'");
    Probe* c = Add(&root, "c", 0, 0, 0, 0);
    // Kept outside the macro: the comma in {1, 1} is not inside parentheses and would split
    // EXPECT_EXIT's arguments.
    auto undefinedKind = [c] {
        // Puts 5 where the edge kind is kept, a value the switch has no case for.
        c->SetPlacement(0x50000, 0, 0, 0);
        Rect2i r;
        Coord2u size = {1, 1};
        c->CalcRect(&r, &size);
    };
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            undefinedKind();
        },
        testing::ExitedWithCode(1), "report No valid case for switch variable 'PLACE_REL\\(m_placement.x0\\)'");
}
