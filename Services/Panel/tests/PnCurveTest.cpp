// The curve editor on a headless panel: the default evaluation, what each mouse action
// reports to the owner (add, move with snapping and the axis hold, remove, select), wheel
// zooms, the timeline link, grids that must end, refused input, and a golden image whose
// pixels come from the coordinate formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnCurve.h"
#include "Services/Panel/PnTimeline.h"
#include "Services/Panel/tests/PnEditorFixture.h"
#include "Services/Panel/tests/PnTestPainter.h"

using namespace NPanel;
using ICurve::CCurve;

namespace {

// Drives a curve editor on a panel through its handle functions and its mouse methods, then checks
// what it reports, stores and draws. RecordCurveEvent copies each report into a list of
// CurveHeard, which tests clear before the step they check when earlier steps have reported
// something. The control asks for points to be added or removed and leaves the doing to its owner,
// a part the tests play through the PnCurve functions. The fixture's view has 100 pixels per unit
// both ways, so pixels turn into times and values at sight. Drawing is checked by painters that
// record lines, by counting callbacks and finally by captured pixels.
struct CurveHeard {
    int event;
    std::vector<u32> ids;
    std::vector<CurvePosition> positions;
};

// The event decides the type behind data: an add carries one CurvePosition and no id, anything
// else a CurveEventPoints. The contents are copied, so a test can read them after the control's
// call has returned.
void RecordCurveEvent(void* context, int event, const void* data) {
    CurveHeard h = {event, {}, {}};
    if (event == CURVE_EVENT_ADD) {
        h.positions.push_back(*static_cast<const CurvePosition*>(data));
    } else {
        auto* points = static_cast<const CurveEventPoints*>(data);
        h.ids.assign(points->ids, points->ids + points->count);
        // Positions may be null; the vector then stays empty while the ids are still recorded.
        if (points->positions)
            h.positions.assign(points->positions, points->positions + points->count);
    }
    static_cast<std::vector<CurveHeard>*>(context)->push_back(h);
}

TEST(CurveEvaluateLinear, InterpolatesAndHoldsTheEnds) {
    const CurvePoint two[2] = {{1, 1.0f, 10.0f}, {2, 3.0f, 20.0f}};
    // Two points at one time leave no span to divide by. At t = 1 the first point's value 4 is
    // expected.
    const CurvePoint same[2] = {{1, 1.0f, 4.0f}, {2, 1.0f, 8.0f}};
    // With a count of 0 the points may be null and the result is 0. With a count of 1 the second
    // point in the array is ignored and 10 holds for any time. At t = 2, halfway from 1 to 3, the
    // result is halfway from 10 to 20.
    struct Case {
        const CurvePoint* points;
        unsigned count;
        float t, expected;
    } cases[] = {
        {nullptr, 0, 5.0f, 0.0f},  {two, 1, -7.0f, 10.0f}, {two, 2, 2.0f, 15.0f}, {two, 2, 0.0f, 10.0f},
        {two, 2, 99.0f, 20.0f},    {two, 2, 3.0f, 20.0f},  {two, 2, 1.0f, 10.0f}, {same, 2, 1.0f, 4.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CurveEvaluateLinear(nullptr, c.t, c.count, c.points), c.expected) << c.count << " at " << c.t;
}

// A curve of 201 x 101 pixels showing times 0..2 and values 0..1 at 100 pixels per unit:
// x = 100 t, y = 100 - 100 v. Ranges: times 0..1, values 0..1.
class Curve : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        handle = PnCurveCreate(panel, "crv", nullptr, RecordCurveEvent, &heard, nullptr);
        ASSERT_NE(handle, nullptr);
        PanelPlace(panel, "crv", PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 201),
                   PLACE_REL(PLACE_MIN, 101));
        // Gives the control its 201 by 101 size, on which the rows and columns used by the tests
        // depend.
        Layout();
        curve = PnCurveFromHandle(handle);
        // The vertical 100 pixels per unit come from 101 rows showing the values 0 to 1; scales[0]
        // sets the same figure for time.
        const float values[2] = {0, 1}, scales[2] = {100, 64}, range[2] = {0, 1};
        ASSERT_TRUE(PnCurveSetTimeRange(handle, range));
        ASSERT_TRUE(PnCurveSetValueRange(handle, range));
        ASSERT_TRUE(PnCurveSetView(handle, 0, values, scales));
    }
    void TearDown() override {
        // The handle is null when creation failed, since the ASSERT in SetUp stops there and
        // TearDown still runs.
        if (handle)
            HandleClose(handle);
        PanelFixture::TearDown();
    }
    void Add(u32 id, float t, float v) {
        CurvePosition p = {t, v};
        // A failed ASSERT in a helper returns from the helper only; the test goes on with the
        // failure recorded.
        ASSERT_TRUE(PnCurveAddPoint(handle, id, &p));
    }
    // Calls the control directly. It is placed at 0,0, so its own coordinates and the panel's are
    // the same.
    void Down(int x, int y, int button = MOUSE_LEFT, int mods = 0) {
        Coord2i p = {x, y};
        curve->OnMouseDown(button, mods, &p);
    }
    void Move(int x, int y, int mods = 0) {
        Coord2i p = {x, y};
        curve->OnMouseMove(mods, &p);
    }
    void Up(int x, int y, int button = MOUSE_LEFT) {
        Coord2i p = {x, y};
        curve->OnMouseUp(button, 0, &p);
    }
    // The count comes back through the argument; the sorted points themselves are not needed.
    unsigned PointCount() {
        unsigned n;
        curve->Sorted(&n);
        return n;
    }

    HCurve handle = nullptr;
    CCurve* curve = nullptr;
    std::vector<CurveHeard> heard;
};

TEST_F(Curve, AClickNearTheCurveAsksForAPointOnRelease) {
    // The hit distance is 9 rows either way: 91 and 109 are 9 from row 100, 90 is 10 away. Row 109
    // even lies below the control's 101 rows.
    struct Case {
        int y;
        bool asks;
    } cases[] = {{91, true}, {109, true}, {90, false}};  // the empty curve lies on row 100
    for (const Case& c : cases) {
        heard.clear();
        Down(50, c.y);
        Move(50, c.y);
        Up(50, c.y);
        EXPECT_EQ(PointCount(), 0u) << "the owner adds points, not the control";
        if (!c.asks) {
            EXPECT_TRUE(heard.empty()) << c.y;
            continue;
        }
        ASSERT_EQ(heard.size(), 2u) << c.y;
        EXPECT_EQ(heard[0].event, CURVE_EVENT_SELECT);
        // The new point is provisional until the owner accepts it: a select with the placeholder
        // id comes first, then an add that carries the position and leaves the id to the owner.
        EXPECT_EQ(heard[0].ids, std::vector<u32>{CURVE_PROVISIONAL_ID});
        EXPECT_EQ(heard[1].event, CURVE_EVENT_ADD);
        EXPECT_FLOAT_EQ(heard[1].positions[0].time, 0.5f);
        // Row 109 gives -0.09, outside the value range. Both hits are 9 rows from the low bound,
        // one more than the snapping distance tested next, so the value is kept.
        EXPECT_FLOAT_EQ(heard[1].positions[0].value, (100 - c.y) / 100.0f);
    }
}

TEST_F(Curve, ReleasedNearABoundTheDraggedPointLandsOnIt) {
    // Points snap within 8 pixels of a bound. Row 8 would read 0.92 and becomes 1, row 9 stays
    // 0.91, column 93 would read 0.93 and becomes 1, and row 107 would read -0.07 and becomes 0.
    struct Case {
        int x, y;
        float time, value;
    } cases[] = {
        {50, 8, 0.5f, 1.0f},     // 8 rows below the high bound
        {50, 9, 0.5f, 0.91f},    // 9 rows: stays
        {93, 50, 1.0f, 0.5f},    // 7 columns left of the last time
        {50, 107, 0.5f, 0.0f},   // below the low bound
    };
    for (const Case& c : cases) {
        Add(1, 0.5f, 0.5f);
        heard.clear();
        // The press is exactly on the point, so the release pixel alone gives the expected
        // position.
        Down(50, 50);
        Move(c.x, c.y);
        Up(c.x, c.y);
        // A whole drag makes two reports: the select, and one move with the final position.
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[0].event, CURVE_EVENT_SELECT);
        EXPECT_EQ(heard[1].event, CURVE_EVENT_MOVE);
        EXPECT_EQ(heard[1].ids, std::vector<u32>{1});
        EXPECT_FLOAT_EQ(heard[1].positions[0].time, c.time) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(heard[1].positions[0].value, c.value) << c.x << "," << c.y;
        // Lets the next case add id 1 again and start from a single point.
        PnCurveClear(handle);
    }
}

TEST_F(Curve, ControlHoldsTheDragToOneAxis) {
    Add(1, 0.5f, 0.5f);
    Add(2, 0.2f, 0.3f);
    ASSERT_TRUE(PnCurveSetSelection(handle, 2, std::vector<u32>{1, 2}.data()));
    Down(50, 50);
    // From the press the pointer went 30 columns and 5 rows, so time wins: point 1 goes from 0.5
    // to 0.8 and point 2 from 0.2 to 0.5, both keeping their values.
    Move(80, 45, CURVE_MOD_CONTROL);  // mostly along time: the value stays
    CurvePosition p;
    ASSERT_TRUE(curve->GetPoint(1, &p));
    EXPECT_FLOAT_EQ(p.time, 0.8f);
    EXPECT_FLOAT_EQ(p.value, 0.5f);
    ASSERT_TRUE(curve->GetPoint(2, &p));
    EXPECT_FLOAT_EQ(p.time, 0.5f) << "the selection moves together";
    EXPECT_FLOAT_EQ(p.value, 0.3f);
    // The axis is chosen from the press, not from the last move. Against 50,50 this is 2 columns
    // and 30 rows, so values win; against 80,45 it would be 28 columns and 25 rows, and time
    // would.
    Move(52, 20, CURVE_MOD_CONTROL);  // mostly along values: the time returns to the anchor
    ASSERT_TRUE(curve->GetPoint(1, &p));
    EXPECT_FLOAT_EQ(p.time, 0.5f);
    EXPECT_FLOAT_EQ(p.value, 0.8f);
    Up(52, 20);
    EXPECT_EQ(heard.back().event, CURVE_EVENT_MOVE);
    EXPECT_EQ(heard.back().ids, (std::vector<u32>{1, 2}));
}

TEST_F(Curve, WheelScalesTimeByOneAndAHalfAroundThePointer) {
    Coord2i at = {50, 50};
    float origin, values[2], scales[2];
    // The column under the pointer shows time 0.5 before and after: the scale goes from 100 to
    // 150, so the origin moves from 0 to 0.5 - 50 / 150, about 0.167.
    EXPECT_EQ(curve->OnMouseWheel(120, 0, &at), 1);
    curve->GetView(&origin, values, scales);
    EXPECT_FLOAT_EQ(scales[0], 150.0f);
    EXPECT_FLOAT_EQ(origin + 50 / scales[0], 0.5f) << "the time under the pointer stays";
    EXPECT_FLOAT_EQ(values[1] - values[0], 64.0f / 150) << "the span follows the scale over the value zoom";

    // Two notches in one call divide by 1.5 * 2 = 3, giving 50; dividing by 1.5 twice would give
    // about 66.7.
    curve->OnMouseWheel(-240, 0, &at);
    curve->GetView(&origin, values, scales);
    EXPECT_FLOAT_EQ(scales[0], 50.0f);

    // The scale is held between 1 and 1024: 1000 * 1.5 = 1500 is cut to 1024, and 1.2 / 1.5 = 0.8
    // is raised to 1.
    struct Case {
        float from;
        int delta;
        float to;
    } limits[] = {{1000, 120, 1024}, {1.2f, -120, 1}};
    for (const Case& c : limits) {
        const float v[2] = {0, 1}, s[2] = {c.from, 64};
        ASSERT_TRUE(PnCurveSetView(handle, 0, v, s));
        curve->OnMouseWheel(c.delta, 0, &at);
        curve->GetView(&origin, values, scales);
        EXPECT_EQ(scales[0], c.to);
    }

    PnCurveLockView(handle);
    // A locked view returns 0 for the wheel, and the scale stays at the 1 left by the last case.
    EXPECT_EQ(curve->OnMouseWheel(120, 0, &at), 0);
    curve->GetView(&origin, values, scales);
    EXPECT_EQ(scales[0], 1.0f);
}

// A locked view keeps its place under the wheel and a middle-button drag; unlocked, both
// move it again.
TEST_F(Curve, UnlockingTheViewLetsTheWheelAndTheMiddleButtonMoveItAgain) {
    Coord2i at = {50, 50};
    float origin, values[2], scales[2];
    PnCurveLockView(handle);
    // The locked pass must come first, as the lock is set before the loop and removed in the
    // second pass.
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        if (!locked)
            PnCurveUnlockView(handle);
        // Setting the view works while it is locked too, so both passes start from the same place.
        const float v[2] = {0, 1}, s[2] = {100, 64};
        ASSERT_TRUE(PnCurveSetView(handle, 0, v, s));
        EXPECT_EQ(curve->OnMouseWheel(120, 0, &at), locked ? 0 : 1);
        Down(50, 50, MOUSE_MIDDLE);
        Move(10, 50);
        Up(10, 50, MOUSE_MIDDLE);
        curve->GetView(&origin, values, scales);
        // Comparing against the flag tests both directions: unchanged when locked, and changed
        // when not.
        EXPECT_EQ(scales[0] == 100.0f, locked);
        EXPECT_EQ(origin == 0.0f, locked);
    }
}

TEST_F(Curve, RightClickRemovesTheWholeSelectionOnce) {
    Add(1, 0.5f, 0.5f);
    Add(2, 0.2f, 0.3f);
    Add(3, 0.9f, 0.1f);
    ASSERT_TRUE(PnCurveSetSelection(handle, 2, std::vector<u32>{2, 1}.data()));
    // The press lands on point 1, which is selected, so the request covers the whole selection in
    // the order it was set, 2 then 1. Point 3 is not part of it.
    Down(50, 50, MOUSE_RIGHT);
    Up(50, 50, MOUSE_RIGHT);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].event, CURVE_EVENT_REMOVE);
    EXPECT_EQ(heard[0].ids, (std::vector<u32>{2, 1}));
    // The selection is dropped at once, although the points stay until the owner removes them.
    EXPECT_EQ(curve->GetSelectionCount(), 0u);
    EXPECT_EQ(PointCount(), 3u) << "the owner removes them";
}

TEST_F(Curve, BandsReplaceTheSelectionAndAnEmptyOneSaysNothing) {
    Add(1, 0.5f, 0.5f);
    Add(2, 0.6f, 0.6f);
    // After the last point the curve holds 0.6, row 40. Row 30 is 10 rows away, just too far to
    // ask for a new point, so the press starts a band.
    Down(150, 30);  // empty space, nothing selected
    Move(190, 5);
    Up(190, 5);
    EXPECT_TRUE(heard.empty());

    // Selecting through the handle makes no report, which is why heard needs no clearing before
    // the band.
    ASSERT_TRUE(PnCurveSetSelection(handle, 1, std::vector<u32>{1}.data()));
    // Point 1 is at 50,50 and point 2 at 60,40. The band from 55,30 to 70,45 holds the second
    // alone, and it replaces the selected first.
    Down(55, 30);
    Move(70, 45);
    Up(70, 45);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].event, CURVE_EVENT_SELECT);
    EXPECT_EQ(heard[0].ids, std::vector<u32>{2});
    EXPECT_FALSE(curve->IsSelected(1));
}

TEST_F(Curve, ADragWhosePointTheOwnerRemovedEndsQuietly) {
    Add(1, 0.5f, 0.5f);
    Down(50, 50);
    // The press on a point starts a timer as well as the capture; both have to be gone once the
    // drag ends.
    ASSERT_NE(curve->GetTimer(), 0u);
    ASSERT_TRUE(PnCurveRemovePoint(handle, 1));
    heard.clear();
    // The removal happens in the middle of the drag. This move finds the point missing and ends
    // the drag, so the release that follows has nothing to report.
    Move(60, 60);
    EXPECT_EQ(curve->GetDragMode(), CURVE_DRAG_NONE);
    EXPECT_EQ(curve->GetTimer(), 0u);
    EXPECT_EQ(CControl::GetCaptureControl(), nullptr);
    Up(60, 60);
    EXPECT_TRUE(heard.empty());
}

TEST_F(Curve, RefusedInputChangesNothing) {
    Add(1, 0.5f, 0.5f);
    ASSERT_TRUE(PnCurveSetSelection(handle, 1, std::vector<u32>{1}.data()));
    ErrorLines errors;
    // The first two are just past the ends of the accepted times: 100000 and -1000 are added in
    // the grid test. The others are not finite.
    const CurvePosition bad[] = {{100001, 0}, {-1001, 0}, {NAN, 0}, {0, NAN}, {0, INFINITY}};
    for (const CurvePosition& p : bad) {
        // Id 9 is free and id 1 exists, so both calls can fail on the position alone, with one
        // error line apiece.
        EXPECT_FALSE(PnCurveAddPoint(handle, 9, &p));
        EXPECT_FALSE(PnCurveMovePoint(handle, 1, &p));
        EXPECT_EQ(errors.Taken(), 2) << p.time << ", " << p.value;
    }
    CurvePosition ok = {0.1f, 0.1f};
    EXPECT_FALSE(PnCurveMovePoint(handle, 7, &ok));
    EXPECT_FALSE(PnCurveRemovePoint(handle, 7));
    // One unknown id refuses the whole list, even though id 1 is known; the selection set earlier
    // must survive.
    EXPECT_FALSE(PnCurveSetSelection(handle, 2, std::vector<u32>{7, 1}.data()));
    EXPECT_EQ(errors.Taken(), 3) << "unknown ids";
    // A view needs a span above zero, finite numbers and a time scale above zero; each call below
    // breaks one of these.
    const float flat[2] = {0.5f, 0.5f}, nan[2] = {NAN, 1}, scales[2] = {100, 64}, zero[2] = {0, 64};
    const float unit[2] = {0, 1};
    EXPECT_FALSE(PnCurveSetView(handle, 0, flat, scales));
    EXPECT_FALSE(PnCurveSetView(handle, 0, nan, scales));
    EXPECT_FALSE(PnCurveSetView(handle, 0, unit, zero));
    EXPECT_FALSE(PnCurveSetView(handle, NAN, unit, scales));
    EXPECT_FALSE(PnCurveSetView(handle, INFINITY, unit, scales));
    EXPECT_FALSE(PnCurveSetTimeRange(handle, nan));
    EXPECT_FALSE(PnCurveSetValueRange(handle, nan));
    EXPECT_EQ(errors.Taken(), 7) << "ranges and views";

    // After the refusals the point, its position, the selection and the visible values must be as
    // they were.
    EXPECT_EQ(PointCount(), 1u);
    CurvePosition p;
    ASSERT_TRUE(curve->GetPoint(1, &p));
    EXPECT_EQ(p.time, 0.5f);
    EXPECT_TRUE(curve->IsSelected(1));
    float origin, values[2], s[2];
    curve->GetView(&origin, values, s);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 1.0f);
}

// Counts full-height and full-width grid lines and labels.
struct GridPainter : LogPainter {
    // A line counts when it starts at the edge and passes about half of the 101 rows or 201
    // columns. The short pieces of the curve itself are left out that way.
    void Line(const Coord2i* a, const Coord2i* b, u32) override {
        if (a->x == b->x && a->y == 0 && b->y > 50)
            columns.push_back(a->x);
        if (a->y == b->y && a->x == 0 && b->x > 100)
            ++rows;
    }
    void Text(const Platform::wchar*, const Coord2i*, u32) override { ++texts; }
    std::vector<int> columns;
    int rows = 0, texts = 0;
};

TEST_F(Curve, GridsEndForEveryView) {
    const float values[2] = {-0.2f, 1.2f};
    // The step is pixels between time lines: 0.25 * 300 = 75, and 1 * 100 = 100. Value lines are
    // expected where the zoom is not zero and the value range is not empty. At 99990 neighbouring
    // floats are 1/128 apart, 8 pixels at scale 1024, so a small step added to such a time can be
    // lost in rounding.
    struct Case {
        float scale, zoom, low, high, origin;
        int columnStep;  // 0: not checked
        bool valueLines;
    } cases[] = {
        {300, 0, 0, 1, -0.2f, 75, false},        // the form's view: lines every 0.25, no value lines
        {100, 64, 0, 1, 0, 100, true},
        {100, 64, 0.5f, 0.5f, 0, 100, false},  // an empty value range
        {1024, 64, 0, 1, 99990, 0, true},       // far times at the largest scale
        {1, 2048, -1e30f, 1e30f, -1000, 0, true},
    };
    for (const Case& c : cases) {
        const float scales[2] = {c.scale, c.zoom}, range[2] = {c.low, c.high};
        ASSERT_TRUE(PnCurveSetValueRange(handle, range));
        ASSERT_TRUE(PnCurveSetView(handle, c.origin, values, scales));
        // One point at the far end of the accepted times and one at the left edge of the view make
        // the curve run across the largest distances.
        Add(1, 100000, 0.5f);
        Add(2, c.origin, 0.5f);
        GridPainter painter;
        // That this returns at all is the first thing tested: a grid loop whose position stops
        // advancing would hang here.
        curve->Paint(&painter);
        // Compares neighbouring lines from the second one on; a step of 0 ends the loop before it
        // starts.
        for (size_t i = 1; c.columnStep && i < painter.columns.size(); ++i)
            EXPECT_EQ(painter.columns[i] - painter.columns[i - 1], c.columnStep) << c.scale;
        EXPECT_EQ(painter.rows > 0, c.valueLines) << c.scale << " zoom " << c.zoom;
        EXPECT_EQ(painter.texts > 0, c.valueLines);
        EXPECT_EQ(painter.clips, 0) << "clips balanced";
        EXPECT_EQ(painter.origins, 0);
        // The next case adds ids 1 and 2 again.
        PnCurveClear(handle);
    }
    float origin, v[2], s[2];
    curve->GetView(&origin, v, s);
    EXPECT_GT(v[1], v[0]) << "the view keeps a span";
}

TEST_F(Curve, InsideATimelineItFollowsAndMovesIt) {
    std::vector<CurveHeard> unused;
    HTimeline tlHandle = PnTimelineCreate(panel, "tl", nullptr, nullptr, nullptr);
    ASSERT_NE(tlHandle, nullptr);
    Fill("tl");
    HCurve inner = PnCurveCreate(panel, "inner", "tl", RecordCurveEvent, &unused, nullptr);
    PanelPlace(panel, "inner", PLACE_REL(PLACE_MIN, 1), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
               PLACE_REL(PLACE_MAX, 0));
    Layout();
    CCurve* c = PnCurveFromHandle(inner);
    CTimeline* tl = PnTimelineFromHandle(tlHandle);
    ASSERT_EQ(c->GetTimeline(), tl);

    // The time is set on the timeline alone, and the curve's marker must follow.
    PnTimelineSetTime(tlHandle, 5);
    EXPECT_EQ(c->GetTimeMarker(), 5.0f);

    Coord2i down = {50, 40}, to = {18, 40};
    c->OnMouseDown(MOUSE_MIDDLE, 0, &down);
    c->OnMouseMove(0, &to);
    c->OnMouseUp(MOUSE_MIDDLE, 0, &to);
    // The drag on the curve moves the timeline: 50 - 18 = 32 pixels to the left, at 16 a second,
    // brings the origin from 0 to 2. The curve's own view then reads the same origin.
    EXPECT_EQ(tl->GetOrigin(), 2.0f) << "32 pixels at 16 per second";
    float origin, values[2], scales[2];
    c->GetView(&origin, values, scales);
    EXPECT_EQ(origin, 2.0f);

    // Column 0 is the origin itself, so the zoom leaves it in place and only the scale changes, 16
    // * 1.5 = 24.
    Coord2i at = {0, 40};
    c->OnMouseWheel(120, 0, &at);
    EXPECT_EQ(tl->GetScale(), 24.0f);
    c->GetView(&origin, values, scales);
    EXPECT_EQ(scales[0], 24.0f);

    // Closing the timeline detaches the curve, which forgets it.
    HandleClose(tlHandle);
    EXPECT_EQ(c->GetTimeline(), nullptr);
    // The curve's handle outlives the timeline that contained it, and the fixture closes just its
    // own curve, so this one is closed here.
    HandleClose(inner);
}

// The owner's functions get (context, t, count, sorted points): the draw function for the
// second graph, painted first, and the evaluation for the curve and its hit test.
struct Calls {
    void* context = nullptr;
    unsigned count = 0, calls = 0;
    std::vector<float> times;
    std::vector<u32> ids;
};
// Kept outside the test because the functions receive the curve's context, here the address of
// heard, and have no other way to reach their records.
Calls s_draw, s_evaluate;

// Times pile up over the calls while ids keep the last call's points. The result is 0, so Draw
// gives a constant 0.5 and Evaluate 0.8, which are rows 50 and 20.
float Record(Calls* calls, void* context, float t, unsigned count, const CurvePoint* points) {
    calls->context = context;
    calls->count = count;
    ++calls->calls;
    calls->times.push_back(t);
    calls->ids.clear();
    for (unsigned i = 0; i < count; ++i)
        calls->ids.push_back(points[i].id);
    return 0;
}
float Draw(void* context, float t, unsigned count, const CurvePoint* points) {
    return Record(&s_draw, context, t, count, points) + 0.5f;
}
float Evaluate(void* context, float t, unsigned count, const CurvePoint* points) {
    return Record(&s_evaluate, context, t, count, points) + 0.8f;
}

struct ColorLines : NullPainter {
    void Line(const Coord2i* a, const Coord2i* b, u32 c) override { lines.push_back({a->y, b->y, c}); }
    struct Seen {
        int y0, y1;
        u32 color;
    };
    std::vector<Seen> lines;
};

TEST_F(Curve, TheOwnersDrawAndEvaluateFunctionsPaintAndHitTest) {
    // Added in the wrong order of time, so that the sorting shows in the ids passed to the
    // functions.
    Add(2, 1.5f, 0.6f);
    Add(1, 0.0f, 0.2f);
    PnCurveSetDrawCallback(handle, Draw);
    PnCurveSetEvaluateCallback(handle, Evaluate);
    // The records are static and would otherwise carry over from an earlier run of this test.
    s_draw = s_evaluate = {};
    u32 base, second, curveColor;
    PanelGetColor(&base, PANEL_COLOR_CURVE_BACK);
    PanelGetColor(&curveColor, PANEL_COLOR_HIGHLIGHT);
    PanelColorAdd(&second, base, 0x78787878);
    ColorLines painter;
    curve->Paint(&painter);
    EXPECT_EQ(s_draw.calls, 201u) << "one call a column";
    EXPECT_EQ(s_draw.context, &heard);
    EXPECT_EQ(s_draw.count, 2u);
    EXPECT_EQ(s_draw.ids, (std::vector<u32>{1, 2})) << "sorted by time";
    ASSERT_EQ(s_draw.times.size(), 201u);
    EXPECT_FLOAT_EQ(s_draw.times[0], 0.0f);
    EXPECT_FLOAT_EQ(s_draw.times[150], 1.5f);
    EXPECT_EQ(s_evaluate.calls, 201u);
    int secondLines = 0, curveLines = 0;
    // The number of lines stands for not found. If neither colour were seen both would stay equal
    // and the order check would fail.
    size_t firstSecond = painter.lines.size(), firstCurve = painter.lines.size();
    for (size_t i = 0; i < painter.lines.size(); ++i) {
        const ColorLines::Seen& l = painter.lines[i];
        if (l.color == second && l.y0 == 50 && l.y1 == 50) {
            ++secondLines;
            firstSecond = std::min(firstSecond, i);
        }
        if (l.color == curveColor && l.y0 == 20 && l.y1 == 20) {
            ++curveLines;
            firstCurve = std::min(firstCurve, i);
        }
    }
    // 201 columns are joined by 200 segments.
    EXPECT_EQ(secondLines, 200);
    EXPECT_EQ(curveLines, 200);
    EXPECT_LT(firstSecond, firstCurve) << "the second graph lies under the curve";

    // The owner's curve lies on row 20; the linear one would be on row 70 here.
    heard.clear();
    // At time 1 the two points interpolate to about 0.47, near row 53, so a press on row 20 finds
    // the curve only through Evaluate.
    Down(100, 20);
    Up(100, 20);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].event, CURVE_EVENT_ADD);

    // Null takes the functions away again: no second graph is drawn, and the same click no longer
    // finds a curve on row 20.
    PnCurveSetDrawCallback(handle, nullptr);
    PnCurveSetEvaluateCallback(handle, nullptr);
    s_draw = {};
    curve->Paint(&painter);
    EXPECT_EQ(s_draw.calls, 0u);
    heard.clear();
    Down(100, 20);
    Up(100, 20);
    for (const CurveHeard& h : heard)
        EXPECT_NE(h.event, CURVE_EVENT_ADD) << "back to the linear evaluation";
}

// ---- Golden ----------------------------------------------------------------------------------

TEST_F(Curve, PaintsGridCurveAndPointsAsTheFormulasSay) {
    // Below, entry 3 is the background the overlays are added to, entry 4 the curve and entry 1
    // the point squares.
    const u32 table[PANEL_COLOR_COUNT] = {0xFF102030, 0xFFE0E0E0, 0xFF808080, 0xFF203040, 0xFFF0A000, 0xFF000000,
                                          0xFF000000, 0xFF000000, 0xFF404040, 0xFF000000, 0xFF000000};
    const u32* saved = PanelGetColorTable();
    PanelSetColorTable(table);
    constexpr int W = 64, H = 49;
    PanelPlace(panel, "crv", PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, W),
               PLACE_REL(PLACE_MIN, H));
    Layout();
    // A value zoom of 0 leaves out the value lines, as in the grid test, so the oracle needs none.
    // The 49 rows show a span of 2.4.
    const float timeRange[2] = {1, 3}, valueRange[2] = {0, 1}, values[2] = {-0.7f, 1.7f}, scales[2] = {16, 0};
    ASSERT_TRUE(PnCurveSetTimeRange(handle, timeRange));
    ASSERT_TRUE(PnCurveSetValueRange(handle, valueRange));
    ASSERT_TRUE(PnCurveSetView(handle, 0.5f, values, scales));
    Add(1, 1, 0.21f);
    Add(2, 3, 0.63f);

    // The oracle: x = round((t - 0.5) * 16), y = 48 - round(48 (v + 0.7) / 2.4), layered
    // as the paint order says; columns whose curve row sits on a half pixel are skipped.
    auto X = [](double t) { return int(std::lround((t - 0.5f) * 16)); };
    // Starts from the float constants widened to double, as the view holds floats; a plain 0.7
    // would differ slightly near half pixels.
    auto Yd = [](double v) { return 48 - 48 * (v - double(-0.7f)) / (double(1.7f) - double(-0.7f)); };
    auto Y = [&](double v) { return int(std::lround(Yd(v))); };
    // Adds byte by byte and stops at 255, so no byte carries into the next and a full top byte
    // stays 0xFF.
    auto add = [](u32 c, u32 d) {
        u32 out = 0;
        for (int s = 0; s < 32; s += 8)
            out |= std::min<u32>(((c >> s) & 0xFF) + ((d >> s) & 0xFF), 255) << s;
        return out;
    };
    const u32 base = table[3];
    std::vector<u32> want(W * H, base);
    std::vector<bool> skip(W, false);
    // Right and bottom are exclusive, and the rectangle is cut to the image, so callers may pass
    // edges outside it.
    auto fill = [&](int x0, int y0, int x1, int y1, u32 c) {
        for (int y = std::max(y0, 0); y < std::min(y1, H); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, W); ++x)
                want[y * W + x] = c;
    };
    // Layers replace one another instead of adding up, because each colour is worked out from the
    // base. The order of these fills therefore matters. This one covers columns 8 to 39 and rows
    // 14 to 33.
    fill(X(1), Y(1), X(3), Y(0), add(base, 0x28282828));
    // Lines are 4 * 16 = 64 pixels apart, the full width, so only the one at 4 s, column 56, falls
    // inside.
    for (int k = 0; k < 8; ++k)  // time lines every 4 s
        fill(X(4 * k), 0, X(4 * k) + 1, H, add(base, 0x14141414));
    for (double v : {0.0, 1.0})
        fill(0, Y(v) - 1, W, Y(v) + 2, add(base, 0x19191919));
    for (double t : {1.0, 3.0})
        fill(X(t) - 1, 0, X(t) + 2, H, add(base, 0x19191919));
    // The zero line is five rows thick, 32 to 36, and hides the three-row bound line at value 0.
    fill(0, Y(0) - 2, W, Y(0) + 3, add(base, 0x1E1E1E1E));
    // Time 0 is at column -8, so this is cut away entirely in this view.
    fill(X(0) - 2, 0, X(0) + 3, H, add(base, 0x1E1E1E1E));
    for (int x = 0; x < W; ++x) {
        double t = 0.5 + x / 16.0;
        // Holds the first value up to time 1 and the last from time 3, with a straight line
        // between.
        double v = t <= 1 ? 0.21f : t >= 3 ? 0.63f : 0.21f + (0.63f - 0.21f) * (t - 1) / 2;
        double y = Yd(v);
        // Within a hundredth of a half row, float and double may round to different rows, so the
        // column is not compared.
        skip[x] = std::abs(y - std::floor(y) - 0.5) < 0.01;
        fill(x, Y(v), x + 1, Y(v) + 1, table[4]);
    }
    // The points come last, as squares of 4 by 4 pixels from 2 before the centre to 1 after it,
    // over the curve.
    for (auto p : {std::pair{1.0, 0.21f}, std::pair{3.0, 0.63f}})
        fill(X(p.first) - 2, Y(p.second) - 2, X(p.first) + 2, Y(p.second) + 2, table[1]);

    // The window has to be repainted with the new view and colours before the capture reads it.
    Platform::InvalidateRect(PanelGetWindow(panel), nullptr, false);
    PanelDriverPump();
    PanelCapture shown;
    ASSERT_TRUE(PanelDriverCapture(PanelGetWindow(panel), true, &shown));
    int wrong = 0;
    // Leaves out the outermost pixel on each side. The counter rises for mismatches only, and the
    // first nine are described.
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x)
            if (!skip[x] && shown.At(x, y) != want[y * W + x] && ++wrong < 10)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shown.At(x, y) << " want "
                              << want[y * W + x];
    EXPECT_EQ(wrong, 0);
    // Limits the skipped columns to 7 of 64, so the comparison cannot pass by leaving most of the
    // curve out.
    EXPECT_LT(std::count(skip.begin(), skip.end(), true), 8);
    // The colour table is set without naming a panel, so it would stay in force after this test,
    // and the local one ends with it.
    PanelSetColorTable(saved);
}

}  // namespace
