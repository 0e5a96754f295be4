// The timeline on a headless panel: its start state and scroll-bar link, ticks and time
// texts, header-edge, time and pan drags with the auto-scroll in virtual time, the zoom
// menu, who hears which change, and refused values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Services/Panel/Panel.h"
#include "Services/Panel/PnTimeline.h"
#include "Services/Panel/tests/PnEditorFixture.h"
#include "Services/Panel/tests/PnTestPainter.h"

using namespace NPanel;

namespace {

// One notification as a listener received it, copied out because the value arrives as a pointer.
struct Heard {
    int event;
    float value;  // the int of event 0 converted
};

// The listener used throughout; the context is the vector to append to. The header width arrives
// as an int and the other values as floats, so the event must be checked before the pointer is
// read. An event without a value is stored as 0.
void Record(void* context, int event, const void* value) {
    float v = 0;
    if (event == TIMELINE_EVENT_HEADER_WIDTH)
        v = float(*static_cast<const int*>(value));
    else if (value)
        v = *static_cast<const float*>(value);
    static_cast<std::vector<Heard>*>(context)->push_back({event, v});
}

// Joins the event numbers into one string, so that a test can compare kinds, count and order at
// once. As the tests below show, 0 is the header width, 1 the time, 3 the origin and 4 the scale.
std::string Events(const std::vector<Heard>& heard) {
    std::string s;
    for (const Heard& h : heard)
        s += std::to_string(h.event);
    return s;
}

// Fixture with one timeline on a panel. The vector created hears through the callback given at
// creation; added is for listeners that a test adds itself. Both must outlive the timeline, which
// still notifies them while it closes.
class Timeline : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        handle = PnTimelineCreate(panel, "tl", nullptr, Record, &created);
        ASSERT_NE(handle, nullptr);
        Fill("tl");
        tl = PnTimelineFromHandle(handle);
        width = int(tl->GetSize().x);
        // Whatever was reported during creation and layout is dropped, so each test starts with an
        // empty record.
        created.clear();
    }
    void TearDown() override {
        // The handle is closed before the panel is torn down. A test that closes it itself must
        // set it to null, or it would be closed twice.
        if (handle)
            HandleClose(handle);
        PanelFixture::TearDown();
    }
    void Down(int x, int y, int button = MOUSE_LEFT) {
        Coord2i p = {x, y};
        tl->OnMouseDown(button, 0, &p);
    }
    void Move(int x, int y) {
        Coord2i p = {x, y};
        tl->OnMouseMove(0, &p);
    }
    void Up(int x, int y) {
        Coord2i p = {x, y};
        tl->OnMouseUp(MOUSE_LEFT, 0, &p);
    }

    HTimeline handle = nullptr;
    CTimeline* tl = nullptr;
    int width = 0;
    std::vector<Heard> created, added;
};

TEST_F(Timeline, StartsAtScale16WithTheScrollBarSpanningTheLength) {
    EXPECT_EQ(PnTimelineGetHeaderWidth(handle), 100);
    EXPECT_EQ(PnTimelineGetScale(handle), 16.0f);
    EXPECT_EQ(PnTimelineGetOrigin(handle), 0.0f);
    EXPECT_EQ(PnTimelineGetTime(handle), 0.0f);
    EXPECT_EQ(tl->GetLength(), 300.0f);
    // Times start at the header's right edge: (132 - 100) / 16 is 2 seconds.
    EXPECT_EQ(PnTimelineTimeFromX(handle, 132), 2.0f);

    // The thumb shows a page of width - 100 out of 4800; a forward arrow steps by 16
    // pixels, which the timeline reads back as one second of origin.
    CScrollBar* bar = tl->GetScrollBar();
    ASSERT_GT(width, 200);
    EXPECT_EQ(bar->GetPos().y, int(tl->GetSize().y) - 14);
    Rect2i thumb = bar->GetThumb();
    // The scroll bar counts in pixels: 300 seconds at 16 pixels each are 4800. The multiplication
    // comes before the division, as in the bar's integer arithmetic.
    EXPECT_EQ(thumb.x1 - thumb.x0, (width - 100) * bar->GetTrackLength() / 4800);
    Rect2i arrow = bar->GetForwardArrow();
    Coord2i at = {arrow.x0 + 2, 5};
    bar->OnMouseDown(MOUSE_LEFT, 0, &at);
    bar->OnMouseUp(MOUSE_LEFT, 0, &at);
    EXPECT_EQ(bar->GetValue(), 16);
    EXPECT_EQ(tl->GetOrigin(), 1.0f);
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created.back().event, TIMELINE_EVENT_ORIGIN);
}

// Minutes appear from 60 seconds on, with the seconds then padded to two digits, as in 10:00.00.
// Below that the seconds stand alone. The sign must survive when the whole seconds are 0, as in
// -0.50.
TEST_F(Timeline, TimeTexts) {
    struct Case {
        float t;
        std::u16string text;
    } cases[] = {{5.25f, u"5.25"}, {75.5f, u"1:15.50"}, {-0.5f, u"-0.50"}, {0, u"0.00"}, {600.0f, u"10:00.00"}};
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(PnTimelineTimeText(c.t)), c.text) << c.t;
}

// Labelled ticks are the lines from row 2 to 21 of the ruler, drawn at the header's x.
struct TickPainter : LogPainter {
    // Ticks are told apart by their rows, since the Line call carries no other mark. The origin
    // offset is added so that positions from different origins can be compared.
    void Line(const Coord2i* a, const Coord2i* b, u32 c) override {
        if (a->y == 2 && b->y == 21)
            labelled.push_back(at.x + a->x);
        if (a->y == 18 && b->y == 21)
            ++minor;
    }
    void Text(const Platform::wchar*, const Coord2i*, u32) override { ++texts; }
    std::vector<int> labelled;
    int minor = 0, texts = 0;
};

// In each case the step is the smallest power of two that puts labelled ticks at least 64 pixels
// apart. At scale 200 a step of 0.25 would give 50 pixels, so 0.5 with 100 pixels is used.
TEST_F(Timeline, TicksFollowTheScale) {
    struct Case {
        float scale;
        double step;
        int pixels;
    } cases[] = {{16, 4, 64}, {200, 0.5, 100}, {1, 64, 64}, {1024, 0.0625, 64}};
    for (const Case& c : cases) {
        EXPECT_EQ(CTimeline::TickStep(c.scale), c.step) << c.scale;
        tl->SetScaleAndOrigin(c.scale, 0);
        TickPainter painter;
        tl->Paint(&painter);
        // Three ticks are required first, so that the loop compares at least two gaps and cannot
        // pass on an empty list.
        ASSERT_GE(painter.labelled.size(), 3u) << c.scale;
        for (size_t i = 1; i < painter.labelled.size(); ++i)
            EXPECT_EQ(painter.labelled[i] - painter.labelled[i - 1], c.pixels) << c.scale;
        // Nine minor ticks belong to each labelled one, dividing its step into tenths.
        EXPECT_EQ(painter.minor, 9 * int(painter.labelled.size()));
        EXPECT_EQ(painter.texts, int(painter.labelled.size()));
    }
}

// The time marker's black lines: (8, 1) to (4, 15) and (4, 15) to (0, 6), in the marker's
// own coordinates.
TEST_F(Timeline, TheTimeMarkerDrawsItsBlackLinesFromRowOne) {
    struct BlackLines : NullPainter {
        void Line(const Coord2i* a, const Coord2i* b, u32 c) override {
            // Colour 0 picks out the marker's black lines from the ruler's other lines.
            if (!c)
                log.push_back(std::to_string(a->x) + " " + std::to_string(a->y) + " " + std::to_string(b->x) + " " +
                              std::to_string(b->y));
        }
        std::vector<std::string> log;
    } painter;
    tl->Paint(&painter);
    EXPECT_EQ(painter.log, (std::vector<std::string>{"8 1 4 15", "4 15 0 6"}));
}

TEST_F(Timeline, FarTimesAndOriginsPaintAndEnd) {
    // With such an origin t + s equals t in float; the ticks are counted, not stepped.
    for (float origin : {1e7f, 99999.0f, -1e9f}) {
        tl->SetScaleAndOrigin(1024, origin);
        PnTimelineSetTime(handle, 100000);
        TickPainter painter;
        tl->Paint(&painter);
        // At scale 1024 labelled ticks are 64 pixels apart, so about width / 64 fit in view; the 4
        // leaves room for ticks at the edges. A loop that failed to advance would exceed this or
        // never end.
        EXPECT_LE(painter.labelled.size(), size_t(width / 64 + 4)) << origin;
    }
}

// The header's edge is at x 100, so a press there below the time strip takes hold of it. Each of
// the two moves reports a clamped width and the release adds nothing, hence two events.
TEST_F(Timeline, HeaderEdgeStopsAt36AndAtWidthLess32) {
    Down(100, 20);
    EXPECT_EQ(tl->GetDragMode(), TIMELINE_DRAG_HEADER);
    Move(10, 20);
    EXPECT_EQ(tl->GetHeaderWidth(), 36);
    Move(10000, 20);
    EXPECT_EQ(tl->GetHeaderWidth(), width - 32);
    Up(10000, 20);
    EXPECT_EQ(tl->GetDragMode(), TIMELINE_DRAG_NONE);
    EXPECT_EQ(Events(created), "00") << "the drag reaches the creation callback";
}

TEST_F(Timeline, ChildrenSitBesideOrInTheHeaderAndNeverGetNegativeSizes) {
    struct Case {
        const char* name;
        u32 x0, y1;  // left and bottom anchors (right is PLACE_MAX 0 unless noted)
        bool right;
    } cases[] = {
        {"beside", PLACE_REL(PLACE_MIN, 1), PLACE_REL(PLACE_MAX, 0), true},
        {"whole", PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0), true},
        {"head", PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 20), false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PanelAddControl(panel, c.name, "tl", new CControl(KIND_PLAIN)));
        // A left offset of 1 places the child beside the header, while 0 starts it at the
        // timeline's own left edge. A child with both sides anchored to the minimum lies in the
        // header and gets the header's width, not the 50 given here.
        PanelPlace(panel, c.name, c.x0, PLACE_REL(PLACE_MIN, 0), c.right ? PLACE_REL(PLACE_MAX, 0) : PLACE_REL(PLACE_MIN, 50),
                   c.y1);
    }
    Layout();
    int h = int(tl->GetSize().y);
    CControl* beside = panelObject->FindControl("beside");
    CControl* whole = panelObject->FindControl("whole");
    CControl* head = panelObject->FindControl("head");
    EXPECT_EQ(beside->GetPos().x, 101);
    EXPECT_EQ(beside->GetPos().y, 37);
    EXPECT_EQ(int(beside->GetSize().x), width - 101);
    // The 51 rows lost are the 37 above the child and the 14 of the scroll bar at the bottom.
    EXPECT_EQ(int(beside->GetSize().y), h - 51);
    EXPECT_EQ(whole->GetPos().x, 0);
    EXPECT_EQ(int(whole->GetSize().x), width);
    EXPECT_EQ(int(head->GetSize().x), 100);
    EXPECT_EQ(int(head->GetSize().y), 0) << "only a bottom anchored to the maximum gets a height";

    // The setter takes a width that a drag would stop at 36. Sizes are unsigned, so the header
    // child must be held at 0 instead of wrapping, while the child beside it starts at -49 and
    // grows to width + 49.
    PnTimelineSetHeaderWidth(handle, -50);
    Layout();
    EXPECT_EQ(head->GetSize().x, 0u);
    EXPECT_EQ(int(beside->GetSize().x), width + 49);
}

TEST_F(Timeline, ZoomMenuKeepsTheTimesPixel) {
    PnTimelineSetTime(handle, 10);
    // The answer is set before the press, because the menu is modal and runs inside the mouse
    // handler.
    PanelDriverAnswerModal(Platform::USER_MODAL_MENU, 32 + 1);  // menu commands are ids + 1
    Down(300, 20, MOUSE_RIGHT);  // pan area
    EXPECT_EQ(tl->GetScale(), 32.0f);
    // Time 10 is 160 pixels from the header at scale 16. At scale 32 those pixels span 5 seconds,
    // so the origin must become 10 - 5 for the marker to stay put.
    EXPECT_EQ(tl->GetOrigin(), 5.0f) << "the marker stays at x 100 + 160";
    EXPECT_EQ(tl->XFromTime(10), 260);
    EXPECT_EQ(Events(created), "34");

    PanelDriverAnswerModal(Platform::USER_MODAL_MENU, 0);  // dismissed
    Down(300, 5, MOUSE_RIGHT);
    EXPECT_EQ(tl->GetScale(), 32.0f);
    // A dismissed menu answers 0, which must change nothing and report nothing; the string is
    // still the one from the first zoom.
    EXPECT_EQ(Events(created), "34");
}

// Setting the time from code is not echoed to the creation callback, while added listeners hear
// it. A press in the time strip reaches both.
TEST_F(Timeline, ProgrammaticChangesReachOnlyAddedListeners) {
    PnTimelineAddListener(tl, Record, &added);
    EXPECT_EQ(Events(added), "134") << "a new listener hears the state at once";
    EXPECT_TRUE(created.empty());

    added.clear();
    PnTimelineSetTime(handle, 7);
    EXPECT_EQ(Events(added), "1");
    EXPECT_TRUE(created.empty());

    // Beyond the visible area the origin follows the time.
    added.clear();
    PnTimelineSetTime(handle, 250);
    // Time 250 would be 4000 pixels from the start, outside the view, so it becomes the new left
    // edge. The origin is reported before the time.
    EXPECT_EQ(tl->GetOrigin(), 250.0f);
    EXPECT_EQ(Events(added), "31");

    added.clear();
    tl->SetScaleAndOrigin(16, 0);
    created.clear();
    added.clear();
    // (164 - 100) / 16 is 4 seconds. The press sets the time, and the release at the same point
    // adds no second event.
    Down(164, 5);  // the time strip: 4 s
    Up(164, 5);
    EXPECT_EQ(tl->GetTime(), 4.0f);
    EXPECT_EQ(Events(created), "1");
    EXPECT_EQ(Events(added), "1");

    // A listener is identified by its function and context together, so the same pair is passed as
    // when it was added.
    PnTimelineRemoveListener(tl, Record, &added);
    added.clear();
    PnTimelineSetTime(handle, 3);
    EXPECT_TRUE(added.empty());
}

// While the time is dragged, a timer started by the press scrolls the view if the pointer is
// outside it. Each 25 ms tick moves 20 pixels, which is 1.25 seconds at scale 16, and the origin
// may go below 0.
TEST_F(Timeline, TimeDraggedLeftClampsToZeroAndScrollsEvery25Ms) {
    Down(150, 5);
    EXPECT_EQ(tl->GetTime(), 3.125f);
    EXPECT_NE(tl->GetTimer(), 0u);
    Move(50, 5);
    EXPECT_EQ(tl->GetTime(), 0.0f);
    created.clear();
    PanelDriverAdvance(25);
    EXPECT_EQ(tl->GetOrigin(), -1.25f);
    PanelDriverAdvance(50);
    EXPECT_EQ(tl->GetOrigin(), -3.75f);
    // Three ticks give three origin events. The time is already held at 0, so it is not reported
    // again.
    EXPECT_EQ(Events(created), "333");
    Up(50, 5);
    EXPECT_EQ(tl->GetTimer(), 0u);
    // Virtual time goes on after the release to show that no tick is left over to move the origin.
    PanelDriverAdvance(100);
    EXPECT_EQ(tl->GetOrigin(), -3.75f);

    // Past the right edge it scrolls the other way.
    Down(200, 5);
    Move(width + 10, 5);
    PanelDriverAdvance(25);
    EXPECT_EQ(tl->GetOrigin(), -2.5f);
    Up(width + 10, 5);
}

TEST_F(Timeline, PanMovesTheOrigin) {
    Down(300, 20);
    EXPECT_EQ(tl->GetDragMode(), TIMELINE_DRAG_PAN);
    // Dragging 32 pixels to the left moves the content with the pointer, so the origin grows by 32
    // / 16 = 2 seconds.
    Move(268, 20);
    EXPECT_EQ(tl->GetOrigin(), 2.0f);
    Up(268, 20);
    EXPECT_EQ(Events(created), "3");
}

// Scrolling and the origin setters are the user's side: every listener hears them.
TEST_F(Timeline, ScrollsAndOriginSettersReachEveryListener) {
    PnTimelineAddListener(tl, Record, &added);
    added.clear();
    PnTimelineScrollRight(tl);
    EXPECT_EQ(tl->GetOrigin(), 1.25f) << "20 pixels at 16 per second";
    PnTimelineScrollLeft(tl);
    PnTimelineScrollLeft(tl);
    EXPECT_EQ(tl->GetOrigin(), -1.25f);
    PnTimelineSetOrigin(tl, 8);
    EXPECT_EQ(tl->GetScrollBar()->GetValue(), 128) << "the bar shows origin times scale";
    PnTimelineSetOriginAndNotify(handle, 2);
    EXPECT_EQ(tl->GetOrigin(), 2.0f);
    // The three scrolls account for the first three events. The two setters add 343 between them,
    // so a scale event is sent although the scale stayed at 16.
    EXPECT_EQ(Events(created), "333343");
    EXPECT_EQ(Events(added), "333343");
    EXPECT_EQ(created.back().value, 2.0f);
}

struct TextPainter : NullPainter {
    void Text(const Platform::wchar* text, const Coord2i* p, u32) override {
        // The position singles out the header label, since the tick texts pass through the same
        // call.
        if (p->x == 4 && p->y == 18)
            labels.push_back(text);
    }
    std::vector<std::u16string> labels;
};

TEST_F(Timeline, TheLabelShowsInTheHeader) {
    TextPainter none;
    tl->Paint(&none);
    EXPECT_TRUE(none.labels.empty());
    PnTimelineSetLabel(handle, u"Curves");
    TextPainter shown;
    tl->Paint(&shown);
    EXPECT_EQ(shown.labels, std::vector<std::u16string>{u"Curves"});
    // Every clip pushed while painting the label must be popped again.
    EXPECT_EQ(shown.clips, 0);
    PnTimelineSetLabel(handle, u"");
    TextPainter cleared;
    tl->Paint(&cleared);
    EXPECT_TRUE(cleared.labels.empty());
}

// A non-finite number is refused as a whole: one error line per call, with no state changed and no
// listener told. With a bad scale the valid origin beside it is dropped too, and the other way
// round.
TEST_F(Timeline, NonFiniteValuesAreRefused) {
    PnTimelineSetTime(handle, 2);
    PnTimelineAddListener(tl, Record, &added);
    added.clear();
    ErrorLines errors;
    PnTimelineSetTime(handle, NAN);
    PnTimelineSetScale(handle, INFINITY);
    PnTimelineSetOriginAndNotify(handle, -INFINITY);
    PnTimelineSetScaleAndOrigin(tl, NAN, 1);
    PnTimelineSetScaleAndOrigin(tl, 16, NAN);
    EXPECT_EQ(errors.Taken(), 5);
    EXPECT_EQ(tl->GetTime(), 2.0f);
    EXPECT_EQ(tl->GetScale(), 16.0f);
    EXPECT_EQ(tl->GetOrigin(), 0.0f);
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(created.empty());

    // Finite scales outside the limits are not refused but clamped to 1..1024.
    PnTimelineSetScale(handle, 5000);
    EXPECT_EQ(tl->GetScale(), 1024.0f);
    PnTimelineSetScale(handle, 0);
    EXPECT_EQ(tl->GetScale(), 1.0f);
}

TEST_F(Timeline, ClosingTellsEveryListener) {
    PnTimelineAddListener(tl, Record, &added);
    HandleClose(handle);
    // TearDown closes a handle that is not null, so it must be cleared here. The pointer tl may
    // not be used after this either.
    handle = nullptr;
    ASSERT_FALSE(created.empty());
    // The destroy event must be the last one, because a listener may let go of its context when it
    // hears it.
    EXPECT_EQ(created.back().event, TIMELINE_EVENT_DESTROY);
    EXPECT_EQ(added.back().event, TIMELINE_EVENT_DESTROY);
}

}  // namespace
