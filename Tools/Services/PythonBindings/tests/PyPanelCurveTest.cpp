// panel.Curve on the headless window system (and the window-closed refusal it shares
// with panel.Timeline). The user's curve edits are injected as the control reports them
// (its change events). Point ids come from one counter for the whole process, so
// cases compare ids with each other rather than with fixed numbers below 1000000.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Services/Panel/PnCurve.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/tests/PyPanelTestFixture.h"

using namespace NPanel;

namespace {

// One event as the control reports it; event -1 for none.
struct CurveEventCase {
    const char* name;
    const char* before;
    int event;
    std::vector<u32> ids;
    std::vector<CurvePosition> positions;
    const char* after;
    const char* expected;
};

void PrintTo(const CurveEventCase& c, std::ostream* out) { *out << c.name; }

class PyCurveTest : public PyPanelTest {
protected:
    void SetUp() override {
        PyPanelTest::SetUp();
        ASSERT_EQ(Run("p = panel.Panel('curve', 300, 200)\nc = panel.Curve(p, 'k', '')\n"
                      "p.place('k', 0, 0, panel.PLACE_MAX, panel.PLACE_MAX)\nr = 0"),
                  "0");
    }
    void Inject(int event, const std::vector<u32>& ids, const std::vector<CurvePosition>& positions) {
        if (event == CURVE_EVENT_ADD) {
            PyCurveChange(Global("c"), event, &positions[0]);
            return;
        }
        CurveEventPoints data = {unsigned(ids.size()), ids.data(), positions.empty() ? nullptr : positions.data()};
        PyCurveChange(Global("c"), event, &data);
    }
};

class PyCurveEventTest : public PyCurveTest, public ::testing::WithParamInterface<CurveEventCase> {};

TEST_P(PyCurveEventTest, KeepsThePointsInTimeOrder) {
    const CurveEventCase& c = GetParam();
    ASSERT_EQ(Run(std::string(c.before) + "\nr = 0"), "0") << c.before;
    if (c.event >= 0)
        Inject(c.event, c.ids, c.positions);
    EXPECT_EQ(Run(c.after), c.expected) << c.before;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PyCurveEventTest,
    ::testing::Values(
        // A point the user asks for takes the id after the largest one given.
        CurveEventCase{"UserPointTakesTheNextId", "c.addPoint(1000000, (1, 1))", CURVE_EVENT_ADD, {}, {{2, 3}}, "r = c.getPoints()",
                       "[(1000000, 1.0, 1.0), (1000001, 2.0, 3.0)]"},
        // The counter is one for every curve: an id given to another curve counts too.
        CurveEventCase{"CurvesShareTheCounter", "c2 = panel.Curve(p, 'k2', '')\nc2.addPoint(2000000, (0, 0))",
                       CURVE_EVENT_ADD, {}, {{2, 3}}, "r = c.getPoints()", "[(2000001, 2.0, 3.0)]"},
        // Copies of the selected points at 2 and 3 (an unknown selected id is skipped)
        // land at 5 and 6 with fresh ids.
        CurveEventCase{"CopySelectionShiftsCopies", "c.addPoint(1, (2, 10))\nc.addPoint(2, (3, 20))\nc.addPoint(3, (9, 0))",
                       CURVE_EVENT_SELECT,
                       {2, 77, 1},
                       {},
                       "c.copySelection(5)\npts = c.getPoints()\nids = [i for i, t, v in pts]\n"
                       "r = [(t, v) for i, t, v in pts], len(set(ids)), min(ids[2:4]) > 3",
                       "([(2.0, 10.0), (3.0, 20.0), (5.0, 10.0), (6.0, 20.0), (9.0, 0.0)], 5, True)"},
        CurveEventCase{"MovePointReorders", "c.addPoint(1, (1, 0))\nc.addPoint(2, (2, 0))\nc.movePoint(1, (3, 5))", -1, {}, {},
                       "r = c.getPoints()", "[(2, 2.0, 0.0), (1, 3.0, 5.0)]"},
        CurveEventCase{"UserMoveReorders", "c.addPoint(1, (1, 0))\nc.addPoint(2, (2, 0))", CURVE_EVENT_MOVE, {1}, {{3, 5}},
                       "r = c.getPoints()", "[(2, 2.0, 0.0), (1, 3.0, 5.0)]"},
        // Equal times keep the order they came in.
        CurveEventCase{"EqualTimesKeepTheirOrder", "c.addPoint(5, (2, 0))\nc.addPoint(4, (2, 1))\nc.addPoint(6, (1, 2))", CURVE_EVENT_MOVE,
                       {6}, {{2, 9}}, "r = [i for i, t, v in c.getPoints()]", "[6, 5, 4]"},
        // Points added between reads land after the ones of equal time already there.
        CurveEventCase{"AddsBetweenReads", "c.addPoint(1, (2, 0))\nc.evaluate(0)\nc.addPoint(2, (1, 0))\n"
                       "c.addPoint(3, (2, 5))\nc.getPoints()\nc.addPoint(4, (2, 9))\nc.removePoint(2)\nc.addPoint(5, (0, 0))",
                       -1, {}, {}, "r = [i for i, t, v in c.getPoints()]", "[5, 1, 3, 4]"},
        CurveEventCase{"UserRemove", "c.addPoint(1, (1, 0))\nc.addPoint(2, (2, 0))", CURVE_EVENT_REMOVE, {1}, {{1, 0}},
                       "r = c.getPoints()", "[(2, 2.0, 0.0)]"},
        // Unknown ids change nothing.
        CurveEventCase{"RemoveOfUnknownId", "c.addPoint(1, (1, 0))", CURVE_EVENT_REMOVE, {99}, {{0, 0}}, "r = c.getPoints()",
                       "[(1, 1.0, 0.0)]"},
        CurveEventCase{"MoveOfUnknownId", "c.addPoint(1, (1, 0))", CURVE_EVENT_MOVE, {99}, {{5, 5}}, "r = c.getPoints()",
                       "[(1, 1.0, 0.0)]"},
        // clear empties the control too: the same id goes in again.
        CurveEventCase{"ClearEmptiesControlAndCopy", "c.addPoint(1, (1, 0))\nc.addPoint(2, (2, 0))\nc.clear()\n"
                       "c.addPoint(1, (3, 4))", -1, {}, {}, "r = c.getPoints()", "[(1, 3.0, 4.0)]"},
        CurveEventCase{"Evaluate", "c.addPoint(1, (0, 0))\nc.addPoint(2, (4, 8))", -1, {}, {},
                       "r = c.evaluate(1), c.evaluate(-1), c.evaluate(9)", "(2.0, 0.0, 8.0)"}),
    [](const ::testing::TestParamInfo<CurveEventCase>& info) { return std::string(info.param.name); });

// The control drops the points the user removed, as the script's copy does.
TEST_F(PyCurveTest, RemovedPointsLeaveTheControl) {
    ASSERT_EQ(Run("c.addPoint(1, (1, 0))\nc.addPoint(2, (2, 0))\nr = 0"), "0");
    Inject(CURVE_EVENT_REMOVE, {1}, {{1, 0}});
    unsigned count = 0;
    static_cast<ICurve::CCurve*>(PanelOf("p")->FindControl("k"))->Sorted(&count);
    EXPECT_EQ(count, 1u);
}

TEST_F(PyCurveTest, RefusalsLeaveThePointsUnchanged) {
    PyTestLogCapture log;
    ASSERT_EQ(Run("c.addPoint(1, (2, 10))\nc.addPoint(2, (3, 20))\nbefore = c.getPoints()\nr = 0"), "0");
    Inject(CURVE_EVENT_SELECT, {1, 2}, {});
    const std::string range = "ValueError: curve point time must lie within -1000 ... 100000";
    const std::string unknown = "ValueError: curve has no point with that id";
    const std::pair<const char*, std::string> cases[] = {
        {"c.addPoint(7, (100001, 0))", range},
        {"c.addPoint(7, (math.nan, 0))", range},
        {"c.addPoint(7, (0, math.inf))", "ValueError: curve point value must be a finite number"},
        {"c.addPoint(-1, (0, 0))", "ValueError: addPoint: point id -1 is negative"},
        {"c.addPoint(1, (5, 5))", "ValueError: addPoint: the curve already holds point 1"},
        {"c.removePoint(42)", unknown},
        {"c.removePoint(-3)", "ValueError: removePoint: point id -3 is negative"},
        {"c.movePoint(42, (1, 1))", unknown},
        {"c.movePoint(1, (-2000, 0))", range},
        {"c.copySelection(99999.5)", range},
        {"c.copySelection(math.nan)", range},
        {"c.setTimeRange(0, math.inf)", "ValueError: curve time range must be finite"},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(Run(code), expected) << code;
        EXPECT_EQ(Run("r = c.getPoints() == before"), "True") << code;
    }
    unsigned count = 0;
    static_cast<ICurve::CCurve*>(PanelOf("p")->FindControl("k"))->Sorted(&count);
    EXPECT_EQ(count, 2u) << "the control holds what the script holds";
}

TEST_F(PyCurveTest, CallsAfterTheWindowClosedRaise) {
    ASSERT_EQ(Run("t = panel.Timeline(p, 't', '')\np.close()\nwhile panel.advanceAll(False): pass\nr = 0"), "0");
    EXPECT_EQ(Run("c.addPoint(1, (0, 0))"), "RuntimeError: addPoint: the panel's window is closed");
    EXPECT_EQ(Run("t.setTime(1)"), "RuntimeError: setTime: the panel's window is closed");
    EXPECT_EQ(Run("r = c.getPoints()"), "[]") << "the script's own copy stays readable";
    EXPECT_EQ(Run("panel.Curve(p, 'k2', '')"), "RuntimeError: curve: the panel's window is closed");
}

TEST_F(PyCurveTest, ConstructionNamesTheCallOnBadArguments) {
    PyTestLogCapture log;
    EXPECT_EQ(Run("panel.Curve(5, 'k', '')"), "TypeError: curve expected a Panel.");
    EXPECT_EQ(Run("panel.Timeline(c, 't', '')"), "TypeError: timeline expected a Panel.");
    std::string taken = Run("panel.Curve(p, 'k', '')");
    EXPECT_EQ(taken.rfind("ValueError: ", 0), 0u) << taken;
    EXPECT_NE(taken.find("the name is taken"), std::string::npos) << taken;
}

}  // namespace
