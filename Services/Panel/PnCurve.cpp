/*
 * Shows and edits a curve: points stored by id, a function evaluated per pixel column for the
 * graph, and a view mapping time and value to pixels. Painting and hit testing read a copy sorted
 * by time that is rebuilt when marked stale, so code that changes a node must mark it. A mouse
 * press picks a drag mode, moves change the nodes or the view at once, and the release reports to
 * the owner, who has to add or remove the real points. An enclosing timeline, once found on a
 * resize, supplies the horizontal origin and scale through events. The functions at the end reach
 * the same methods through a handle.
 */
#include "Services/Panel/PnCurve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnTimeline.h"
#include "Services/Panel/PnTimer.h"

using namespace NPanel;
using Platform::wchar;

namespace {

constexpr u32 CURVE_KEY = HandleKey("curv");
constexpr unsigned CURVE_TIMER_MS = 25;
// A point is hit at a distance below 10 and the curve at 9 or less, so both reach 9 pixels.
constexpr int HIT_PIXELS = 10, CURVE_HIT_PIXELS = 9;
constexpr unsigned SORTED_GROWTH = 21;
constexpr float VALUE_ZOOM_MIN = 1.0f / 256, VALUE_ZOOM_MAX = 2048;
// Added to the background colour when painting, so the grid follows the colour scheme.
constexpr u32 GRID_LINE = 0x14141414, GRID_QUARTER = 0x0A0A0A0A, GRID_RANGE = 0x19191919, GRID_ZERO = 0x1E1E1E1E;
constexpr u32 RANGE_BOX = 0x28282828, SECOND_GRAPH = 0x78787878;

bool Refuse(const char* what) {
    LogWrite(LOG_TYPE_ERROR, "Error: curve %s", what);
    return false;
}

bool PositionOk(const CurvePosition* p) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(p->time >= CURVE_TIME_MIN && p->time <= CURVE_TIME_MAX))
        return Refuse("point time must lie within -1000 ... 100000");
    if (!std::isfinite(p->value))
        return Refuse("point value must be a finite number");
    return true;
}

bool PairFinite(const float pair[2], const char* what) {
    return std::isfinite(pair[0]) && std::isfinite(pair[1]) ? true : Refuse(what);
}

// Index of the first point whose time is not below t.
unsigned LowerBound(const CurvePoint* points, unsigned count, float t) {
    return unsigned(std::lower_bound(points, points + count, t,
                                     [](const CurvePoint& p, float v) { return p.time < v; }) -
                    points);
}

}  // namespace

// Holds the first value before the first point and the last one after the last. Between points (0,
// 10) and (4, 30), t = 1 gives 10 + 20 * 1 / 4 = 15. Points that share a time make a step: at that
// time the first of them counts, just after it the last.
float CurveEvaluateLinear(void*, float t, unsigned count, const CurvePoint* points) {
    if (!count)
        return 0;
    if (count == 1)
        return points[0].value;
    unsigned i = LowerBound(points, count, t);
    if (i == count)
        return points[count - 1].value;
    if (i == 0)
        return points[0].value;
    const CurvePoint& a = points[i - 1];
    const CurvePoint& b = points[i];
    if (a.time == b.time)
        return a.value;
    return a.value + (b.value - a.value) * (t - a.time) / (b.time - a.time);
}

namespace ICurve {

CCurve::CCurve(CurveCallback callback, void* context, CurveEvaluate evaluate)
    : CControl(KIND_PLAIN),
      m_curveCallback(callback),
      m_evaluate(evaluate ? evaluate : CurveEvaluateLinear),
      m_context(context) {
    // Each node carries three separate links, so it can be in the hash, the hover list and the
    // selection at once. The offsets must be set before a node is linked.
    m_hover.SetLinkOffset(int(offsetof(Node, hoverLink)));
    m_selection.SetLinkOffset(int(offsetof(Node, selectLink)));
    m_points.Initialize(int(offsetof(Node, hashLink)), 8);
    m_points.SetMaxSlots(1024);
    m_sorted.SetGrowStep(SORTED_GROWTH);
}

CCurve::~CCurve() {
    // Nodes go first, while the lists and the hash they are linked in still work. The timer and
    // the timeline both hold this pointer, so they must be released before the object is gone.
    Clear();
    if (m_timer)
        TimerDestroy(m_timer);
    if (m_timeline)
        PnTimelineRemoveListener(m_timeline, OnTimelineEvent, this);
    m_sorted.Free();
    m_points.Destroy();
}

// ---- Coordinates -----------------------------------------------------------------------------

int CCurve::Height1() const { return std::max(int(m_size.y) - 1, 1); }
// Origin 10 and a scale of 4 pixels per time unit put t = 12 at x = 8, and TimeOf(8) gives 12
// back.
int CCurve::XOf(double t) const { return PnPixelRound((t - m_timeOrigin) * m_timeScale); }
// Row 0 shows the top value and row Height1 the bottom. With a height of 101 and a view of 0 to 2,
// the value 0.5 lands on 100 - 100 * 0.25 = 75, and ValueOf(75) returns 0.5. Height1 is at least
// 1, so ValueOf never divides by zero.
int CCurve::YOf(double v) const {
    int h1 = Height1();
    return PnPixelRound(h1 - double(h1) * (v - m_valueBottom) / (double(m_valueTop) - m_valueBottom));
}
float CCurve::TimeOf(int x) const { return float(m_timeOrigin + x / double(m_timeScale)); }
float CCurve::ValueOf(int y) const {
    int h1 = Height1();
    return float(m_valueBottom + (double(m_valueTop) - m_valueBottom) * (h1 - y) / h1);
}

// ---- Points ----------------------------------------------------------------------------------

CCurve::Node* CCurve::Find(u32 id) const { return m_points.Find(THashKeyVal(id)); }

CCurve::Node* CCurve::NewNode(u32 id, const CurvePosition* position) {
    Node* node = new Node();
    node->SetValue(id);
    node->time = position->time;
    node->value = position->value;
    m_points.Insert(node, node->GetHash());
    MarkStale();
    return node;
}

// Does not mark the sorted copy stale, so the caller has to do that or empty the copy as Clear
// does; until then it still lists the freed point.
void CCurve::FreeNode(Node* node) {
    m_points.Remove(node);
    delete node;  // its links leave the hover and selection lists
}

void CCurve::MarkStale() { m_curveFlags |= CURVE_FLAG_STALE; }

// This and the other methods that edit by id send no event. Events come from the mouse handlers,
// so an owner can call these from its callback without being called back in turn.
bool CCurve::AddPoint(u32 id, const CurvePosition* position) {
    if (!PositionOk(position))
        return false;
    NewNode(id, position);
    Invalidate();
    return true;
}

bool CCurve::MovePoint(u32 id, const CurvePosition* position) {
    Node* node = Find(id);
    if (!node)
        return Refuse("has no point with that id");
    if (!PositionOk(position))
        return false;
    node->time = position->time;
    node->value = position->value;
    MarkStale();
    Invalidate();
    return true;
}

bool CCurve::RemovePoint(u32 id) {
    Node* node = Find(id);
    if (!node)
        return Refuse("has no point with that id");
    FreeNode(node);
    MarkStale();
    Invalidate();
    return true;
}

void CCurve::Clear() {
    while (Node* node = m_points.Head())
        FreeNode(node);
    // The copy is emptied along with the points, so the two agree and the stale mark can be
    // dropped without a rebuild.
    m_sorted.SetCount(0);
    m_curveFlags &= ~CURVE_FLAG_STALE;
    Invalidate();
}

// A point with a bad time or value is logged and left out while the rest are still added. The
// nodes are new, so selection and hover are lost even for ids that come back.
void CCurve::SetPoints(const CurvePoint* points, unsigned count) {
    Clear();
    for (unsigned i = 0; i < count; ++i) {
        CurvePosition p = {points[i].time, points[i].value};
        AddPoint(points[i].id, &p);
    }
}

bool CCurve::SetSelection(unsigned count, const u32* ids) {
    // All ids are checked before the old selection is dropped, so an unknown one leaves it as it
    // was. The second loop tests the link because an id may be given twice; a count of 0 clears
    // the selection.
    for (unsigned i = 0; i < count; ++i)
        if (!Find(ids[i]))
            return Refuse("has no point with that id");
    m_selection.UnlinkAll();
    for (unsigned i = 0; i < count; ++i)
        if (Node* node = Find(ids[i]); !node->selectLink.IsLinked())
            m_selection.Link(node);
    Invalidate();
    return true;
}

unsigned CCurve::GetSelectionCount() const {
    unsigned n = 0;
    for (Node* node = m_selection.Head(); node; node = m_selection.Next(node))
        ++n;
    return n;
}

bool CCurve::IsSelected(u32 id) const {
    Node* node = Find(id);
    return node && node->selectLink.IsLinked();
}

// Leaves out untouched when the id is unknown.
bool CCurve::GetPoint(u32 id, CurvePosition* out) const {
    Node* node = Find(id);
    if (node)
        *out = {node->time, node->value};
    return node != nullptr;
}

const CurvePoint* CCurve::Sorted(unsigned* count) {
    // The returned array stays valid only until the points change and this runs again. Points with
    // equal times come in no fixed order, and a NaN time let past PositionOk would break the
    // ordering the sort relies on.
    if (m_curveFlags & CURVE_FLAG_STALE) {
        m_sorted.SetCount(0);
        for (Node* node = m_points.Head(); node; node = m_points.Next(node))
            m_sorted.Add({node->GetValue(), node->time, node->value});
        std::sort(m_sorted.Ptr(), m_sorted.Ptr() + m_sorted.Count(),
                  [](const CurvePoint& a, const CurvePoint& b) { return a.time < b.time; });
        m_curveFlags &= ~CURVE_FLAG_STALE;
    }
    *count = m_sorted.Count();
    return m_sorted.Ptr();
}

// ---- Ranges and view -------------------------------------------------------------------------

bool CCurve::SetTimeRange(const float range[2]) {
    if (!PairFinite(range, "time range must be finite"))
        return false;
    if (range[0] != m_timeRange[0] || range[1] != m_timeRange[1]) {
        m_timeRange[0] = range[0];
        m_timeRange[1] = range[1];
        Invalidate();
    }
    return true;
}

// Centres the view on the new range, with a span that shrinks as the time scale grows. At a scale
// of 128 the range 0 to 10 gives a span of 10 / (128 / 64) = 5, so the view runs from 2.5 to 7.5.
bool CCurve::SetValueRange(const float range[2]) {
    if (!PairFinite(range, "value range must be finite"))
        return false;
    if (range[0] == m_valueRange[0] && range[1] == m_valueRange[1])
        return true;
    m_valueRange[0] = range[0];
    m_valueRange[1] = range[1];
    // An empty range would give an empty view: the view keeps its span then.
    double span = (double(range[1]) - range[0]) / (m_timeScale / 64.0);
    if (!(span > 0 && std::isfinite(span)))
        span = double(m_valueTop) - m_valueBottom;
    m_valueBottom = float((double(range[0]) + range[1]) / 2 - span / 2);
    m_valueTop = float(m_valueBottom + span);
    Invalidate();
    return true;
}

bool CCurve::SetView(float timeOrigin, const float values[2], const float scales[2]) {
    if (!std::isfinite(timeOrigin))
        return Refuse("view origin must be a finite number");
    if (!PairFinite(values, "view values must be finite") || !PairFinite(scales, "view scales must be finite"))
        return false;
    // YOf divides by the distance between top and bottom, so an empty or inverted view must not
    // get in. All checks come before the first assignment, so a refused call leaves the old view
    // whole.
    if (!(values[1] > values[0]))
        return Refuse("view needs a top above its bottom");
    if (!(scales[0] > 0) || scales[1] < 0)
        return Refuse("view needs a positive time scale and a value zoom of 0 or more");
    // The timeline is not told; its next origin or scale event replaces what is set here.
    m_timeOrigin = timeOrigin;
    m_valueBottom = values[0];
    m_valueTop = values[1];
    m_timeScale = scales[0];
    m_valueZoom = scales[1];
    Invalidate();
    return true;
}

void CCurve::GetView(float* timeOrigin, float values[2], float scales[2]) const {
    *timeOrigin = m_timeOrigin;
    values[0] = m_valueBottom;
    values[1] = m_valueTop;
    scales[0] = m_timeScale;
    scales[1] = m_valueZoom;
}

// The lock stops only panning and the wheel. Points can still be edited, and SetView and timeline
// events still move the view.
void CCurve::SetLocked(bool locked) {
    m_curveFlags = locked ? m_curveFlags | CURVE_FLAG_LOCKED : m_curveFlags & ~CURVE_FLAG_LOCKED;
}

// This second graph is optional and is painted beneath the main one; null removes it.
void CCurve::SetDraw(CurveEvaluate draw) {
    m_draw = draw;
    Invalidate();
}

void CCurve::SetEvaluate(CurveEvaluate evaluate) {
    m_evaluate = evaluate ? evaluate : CurveEvaluateLinear;
    Invalidate();
}

// The value row r showed stays at row r; the span follows the time scale over the value
// zoom. A span that is not positive and finite (a value zoom of 0, an empty range) keeps
// the old one.
void CCurve::ZoomValues(double scale, int row) {
    double oldSpan = double(m_valueTop) - m_valueBottom;
    double span = (double(m_valueRange[1]) - m_valueRange[0]) / (scale / m_valueZoom);
    if (!(span > 0 && std::isfinite(span)))
        span = oldSpan;
    // below is the share of the view under the row. For a view of 0 to 10 with Height1 = 100, row
    // 25 has below = 0.75 and shows 7.5; a new span of 4 gives a bottom of 7.5 - 3 = 4.5 and a top
    // of 8.5, so the row still shows 7.5.
    double h1 = Height1(), below = (h1 - row) / h1;
    m_valueBottom = float(m_valueBottom + oldSpan * below - span * below);
    m_valueTop = float(m_valueBottom + span);
}

// ---- Events ----------------------------------------------------------------------------------

void CCurve::Send(int event, const void* data) {
    // Both callbacks run inside this call and may add or remove points, so the senders pass copies
    // of ids and positions, not nodes.
    if (m_curveCallback)
        m_curveCallback(m_context, event, data);
    NotifyChange(1);
}

void CCurve::SendSelection() {
    TFArray<u32> ids;
    for (Node* node = m_selection.Head(); node; node = m_selection.Next(node))
        ids.Add(node->GetValue());
    CurveEventPoints data = {ids.Count(), ids.Ptr(), nullptr};
    Send(CURVE_EVENT_SELECT, &data);
    ids.Free();
}

// ---- Mouse -----------------------------------------------------------------------------------

int CCurve::HitTest(const Coord2i* p, u32* id) {
    unsigned count;
    const CurvePoint* points = Sorted(&count);
    float t = TimeOf(p->x);
    unsigned i = LowerBound(points, count, t);
    // Looks only at points next to the mouse in time: with i = 3 these are 2, 3 and 4, and with i
    // = 0 they are 0 and 1.
    for (unsigned k = i ? i - 1 : 0; k <= i + 1 && k < count; ++k)
        if (std::abs(XOf(points[k].time) - p->x) < HIT_PIXELS && std::abs(YOf(points[k].value) - p->y) < HIT_PIXELS) {
            *id = points[k].id;
            return CURVE_DRAG_POINTS;
        }
    // Off the points, the distance to the graph decides between adding a point and drawing a band.
    // This calls the owner's function, also on plain mouse moves.
    float v = m_evaluate(m_context, t, count, points);
    return std::abs(YOf(v) - p->y) <= CURVE_HIT_PIXELS ? CURVE_DRAG_ADD : CURVE_DRAG_BAND;
}

// The time and value under p, each snapped to a range bound (or 0) within 8 pixels.
CurvePosition CCurve::Snapped(const Coord2i* p) const {
    CurvePosition q = {TimeOf(p->x), ValueOf(p->y)};
    // Time 0 is offered only when it lies inside the range; NAN stands for no candidate. Bounds
    // come before 0, and the first one near enough wins.
    bool zeroTime = m_timeRange[0] <= 0 && 0 <= m_timeRange[1];
    const float times[3] = {m_timeRange[0], m_timeRange[1], zeroTime ? 0.0f : NAN};
    for (float t : times)
        if (!std::isnan(t) && std::abs(XOf(t) - p->x) <= CURVE_SNAP_PIXELS) {
            q.time = t;
            break;
        }
    const float values[3] = {m_valueRange[0], m_valueRange[1], 0.0f};
    for (float v : values)
        if (std::abs(YOf(v) - p->y) <= CURVE_SNAP_PIXELS) {
            q.value = v;
            break;
        }
    return q;
}

void CCurve::OnMouseDown(int button, int, const Coord2i* p) {
    u32 id = 0;
    int mode = HitTest(p, &id);
    // The middle button pans whatever lies under it; with a locked view it does nothing.
    if (button == MOUSE_MIDDLE)
        mode = m_curveFlags & CURVE_FLAG_LOCKED ? CURVE_DRAG_NONE : CURVE_DRAG_PAN;
    if (!mode)
        return;
    // Keeps moves and the release coming here after the mouse leaves the control, where
    // coordinates become negative or exceed the size.
    SetCapture(true);
    m_dragMode = mode;
    // The right button creates and selects nothing. Pressed on a point, it leads to
    // CURVE_EVENT_REMOVE for the current selection on release.
    if (button == MOUSE_RIGHT) {
        if (mode == CURVE_DRAG_ADD)
            m_dragMode = CURVE_DRAG_NONE;
        if (mode == CURVE_DRAG_POINTS)
            m_dragId = id;
        return;
    }
    switch (mode) {
    case CURVE_DRAG_BAND:
        // Stored in pixels from time 0, not from the left edge, so the start stays at its time
        // when the timeline scrolls. At origin 2 and scale 50, a press at x = 30 is kept as 130;
        // after scrolling to origin 3 it is drawn at -20.
        m_bandStart = {p->x + PnPixelRound(double(m_timeOrigin) * m_timeScale), p->y};
        m_curveFlags |= CURVE_FLAG_BAND;
        break;
    case CURVE_DRAG_ADD: {
        CurvePosition at = {TimeOf(p->x), ValueOf(p->y)};
        // A real node under a reserved id lets the new point be painted, selected and dragged like
        // the others until OnMouseUp frees it.
        NewNode(CURVE_PROVISIONAL_ID, &at);
        id = CURVE_PROVISIONAL_ID;
        [[fallthrough]];
    }
    case CURVE_DRAG_POINTS: {
        m_dragId = id;
        Node* node = Find(id);
        // Pressing a point that is already selected keeps the selection, so the whole group can be
        // dragged.
        if (!node->selectLink.IsLinked()) {
            m_selection.UnlinkAll();
            m_selection.Link(node);
            SendSelection();
            Invalidate();
        }
        // Where the grabbed point started; Control returns it to this time or value.
        m_dragAnchor = {node->time, node->value};
        break;
    }
    case CURVE_DRAG_PAN:
        // Pan moves are computed from the press position and the view at that moment, not from the
        // previous move, so rounding does not build up.
        m_downPos = *p;
        m_dragAnchor = {TimeOf(p->x), ValueOf(p->y)};
        m_savedBottom = m_valueBottom;
        m_savedOrigin = m_timeOrigin;
        break;
    default: break;
    }
    // The timer scrolls while the mouse is held beyond an edge. Panning moves the view itself and
    // needs none.
    if (mode != CURVE_DRAG_PAN && !m_timer)
        m_timer = TimerCreate(OnTimer, this, CURVE_TIMER_MS);
}

// Uses the last position from OnMouseMove, since a mouse resting outside the control sends no more
// moves. Without a timeline there is nothing to scroll.
void CCurve::OnTimer(void* context, unsigned) {
    auto* self = static_cast<CCurve*>(context);
    if (!self->m_timeline)
        return;
    if (self->m_mousePos.x > int(self->m_size.x))
        PnTimelineScrollRight(self->m_timeline);
    else if (self->m_mousePos.x < 0)
        PnTimelineScrollLeft(self->m_timeline);
}

void CCurve::InvalidateAround(const Node* node) {
    int x = XOf(node->time), y = YOf(node->value);
    // The same rectangle PaintPoints uses for a hovered point, so the larger mark is fully drawn
    // or erased.
    Rect2i r = {x - 5, y - 5, x + 6, y + 6};
    InvalidateRect(&r);
}

void CCurve::OnMouseMove(int mods, const Coord2i* p) {
    m_mousePos = *p;
    switch (m_dragMode) {
    case CURVE_DRAG_NONE: {
        u32 id = 0;
        Node* now = HitTest(p, &id) == CURVE_DRAG_POINTS ? Find(id) : nullptr;
        // The hover list holds at most one node. Being a list, it empties itself when that node is
        // deleted, where a plain pointer would dangle.
        Node* before = m_hover.Head();
        if (now == before)
            return;
        if (before) {
            InvalidateAround(before);
            m_hover.Unlink(before);
        }
        if (now) {
            m_hover.Link(now);
            InvalidateAround(now);
        }
        return;
    }
    case CURVE_DRAG_ADD:
    case CURVE_DRAG_POINTS: {
        Node* grabbed = Find(m_dragId);
        if (!grabbed) {  // the owner removed it meanwhile
            EndDrag();
            return;
        }
        CurvePosition q = Snapped(p);
        // Measured from the grabbed point's present position and applied to each selected node: if
        // it stands at 4 and the mouse snaps to 5, they all move by 1 and keep their distances,
        // apart from the clamping of times.
        CurvePosition d = {q.time - grabbed->time, q.value - grabbed->value};
        // Control allows one axis only, the one further from the start in pixels. The other is set
        // back to the anchor, which also undoes a move already made along it.
        if (mods & CURVE_MOD_CONTROL) {
            double dx = std::abs((double(q.time) - m_dragAnchor.time) * m_timeScale);
            double dy = std::abs((double(q.value) - m_dragAnchor.value) * Height1() /
                                 (double(m_valueTop) - m_valueBottom));
            if (dx < dy)
                d.time = m_dragAnchor.time - grabbed->time;
            else
                d.value = m_dragAnchor.value - grabbed->value;
        }
        for (Node* node = m_selection.Head(); node; node = m_selection.Next(node)) {
            // Points keep the time window the owner's functions accept, also when dragged
            // past it (a pan can bring far times under the mouse).
            node->time = std::clamp(node->time + d.time, CURVE_TIME_MIN, CURVE_TIME_MAX);
            node->value += d.value;
        }
        // Dragging a point past its neighbour changes the order by time, so the sorted copy has to
        // be rebuilt.
        MarkStale();
        break;
    }
    case CURVE_DRAG_PAN: {
        // Pressed at 200 and now at 150 with a scale of 50, the origin moves 1 time unit to the
        // right. With a timeline, the origin is set there and m_timeOrigin follows only from its
        // event. The span of values is kept while its bottom shifts.
        float origin = float(m_savedOrigin + (m_downPos.x - p->x) / double(m_timeScale));
        if (origin != m_timeOrigin) {
            if (m_timeline)
                PnTimelineSetOrigin(m_timeline, origin);
            else
                m_timeOrigin = origin;
        }
        double span = double(m_valueTop) - m_valueBottom;
        m_valueBottom = float(m_savedBottom - span * (m_downPos.y - p->y) / Height1());
        m_valueTop = float(m_valueBottom + span);
        break;
    }
    default: break;
    }
    Invalidate();
}

void CCurve::SelectInBand() {
    // Brings the mouse into the same pixels from time 0 as m_bandStart, using the origin as it is
    // now.
    int shift = PnPixelRound(double(m_timeOrigin) * m_timeScale);
    int x0 = m_bandStart.x, y0 = m_bandStart.y, x1 = m_mousePos.x + shift, y1 = m_mousePos.y;
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    bool had = m_selection.Head() != nullptr;
    m_selection.UnlinkAll();
    for (Node* node = m_points.Head(); node; node = m_points.Next(node)) {
        int x = PnPixelRound(double(node->time) * m_timeScale), y = YOf(node->value);
        // Far edges are excluded, so a click without movement encloses nothing and just clears the
        // selection.
        if (x0 <= x && x < x1 && y0 <= y && y < y1)
            m_selection.Link(node);
    }
    // Nothing is sent when there was no selection before and there is none now.
    if (had || m_selection.Head())
        SendSelection();
}

void CCurve::SendPoints(int event) {
    TFArray<u32> ids;
    TFArray<CurvePosition> positions;
    for (Node* node = m_selection.Head(); node; node = m_selection.Next(node)) {
        ids.Add(node->GetValue());
        positions.Add({node->time, node->value});
    }
    // The selection is emptied before the owner hears of the removal, but the points stay until
    // the owner removes them. The ids were copied above for that reason.
    if (event == CURVE_EVENT_REMOVE) {
        m_selection.UnlinkAll();
        Invalidate();
    }
    CurveEventPoints data = {ids.Count(), ids.Ptr(), positions.Ptr()};
    Send(event, &data);
    ids.Free();
    positions.Free();
}

void CCurve::EndDrag() {
    // Checked because SetCapture(false) would also take the capture from another control. Also
    // runs after presses that started neither a timer nor a band.
    if (GetCaptureControl() == this)
        SetCapture(false);
    m_dragMode = CURVE_DRAG_NONE;
    m_dragId = 0;
    m_curveFlags &= ~CURVE_FLAG_BAND;
    if (m_timer)
        TimerDestroy(m_timer);
    m_timer = 0;
}

void CCurve::OnMouseUp(int button, int, const Coord2i* p) {
    int mode = m_dragMode;
    // Released before any event goes out, so the owner's callback runs without the capture.
    if (GetCaptureControl() == this)
        SetCapture(false);
    if (m_curveFlags & CURVE_FLAG_BAND) {
        m_curveFlags &= ~CURVE_FLAG_BAND;
        SelectInBand();
        Invalidate();
    }
    if (mode == CURVE_DRAG_ADD) {
        // The provisional point goes before the event is sent; the owner answers by adding one
        // under its own id. A loop, because AddPoint does not keep an owner from using this id
        // too.
        while (Node* node = Find(CURVE_PROVISIONAL_ID))
            FreeNode(node);
        MarkStale();
        // Released with the right button, the provisional point vanishes without an event.
        if (button != MOUSE_RIGHT) {
            CurvePosition q = Snapped(p);
            Send(CURVE_EVENT_ADD, &q);
        }
        Invalidate();
    } else if (mode == CURVE_DRAG_POINTS) {
        // The nodes already stand at their new places, so the event only reports them. It is sent
        // after a plain click as well.
        SendPoints(button == MOUSE_RIGHT ? CURVE_EVENT_REMOVE : CURVE_EVENT_MOVE);
    }
    EndDrag();
}

int CCurve::OnMouseWheel(int delta, int mods, const Coord2i* p) {
    if (m_curveFlags & CURVE_FLAG_LOCKED)
        return 0;
    // Whole notches only: a delta of 60 gives 0, which counts as handled but changes nothing.
    int n = delta / 120;
    if (!n)
        return 1;
    if (mods & CURVE_MOD_CONTROL) {
        // The factor grows with n and is not a power: from a zoom of 6, one notch up gives 4, two
        // give 2 and one down gives 9. A smaller zoom shows a smaller span of values.
        float zoom = n > 0 ? m_valueZoom / (1.5f * n) : m_valueZoom * 1.5f * -n;
        m_valueZoom = std::clamp(zoom, VALUE_ZOOM_MIN, VALUE_ZOOM_MAX);
        ZoomValues(m_timeScale, p->y);
        Invalidate();
        return 1;
    }
    float s = n > 0 ? m_timeScale * 1.5f * n : m_timeScale / (1.5f * -n);
    s = std::clamp(s, TIMELINE_SCALE_MIN, TIMELINE_SCALE_MAX);
    // Must come before the timeline is changed: this keeps the value under the mouse in place, and
    // the scale event that follows computes the same span. The other way round, the middle row
    // would stay fixed instead.
    ZoomValues(s, p->y);
    // Keeps the time under the mouse in place: at origin 2, scale 50 and x = 100 it is 4, and at
    // scale 100 the origin becomes 4 - 1 = 3.
    float origin = float((m_timeOrigin + p->x / double(m_timeScale)) - p->x / double(s));
    if (m_timeline) {
        PnTimelineSetScaleAndOrigin(m_timeline, s, origin);
    } else {
        m_timeScale = s;
        m_timeOrigin = origin;
    }
    Invalidate();
    return 1;
}

// ---- Timeline link ---------------------------------------------------------------------------

void CCurve::OnResize(const Coord2u*) {
    // The constructor has no parent to search yet, so the timeline is looked for whenever a size
    // is set, until one is found.
    if (m_timeline)
        return;
    if (CControl* found = FindAncestorOfKind(KIND_TIMELINE)) {
        m_timeline = static_cast<CTimeline*>(found);
        PnTimelineAddListener(m_timeline, OnTimelineEvent, this);
    }
}

void CCurve::InvalidateMarker(float oldTime, float newTime) {
    int a = XOf(oldTime), b = XOf(newTime);
    // One strip covers the old and the new marker, and so also everything between them.
    Rect2i r = {std::min(a, b) - 4, 0, std::max(a, b) + 5, int(m_size.y)};
    InvalidateRect(&r);
}

void CCurve::OnTimelineEvent(void* context, int event, const void* value) {
    auto* self = static_cast<CCurve*>(context);
    switch (event) {
    case TIMELINE_EVENT_TIME: {
        float t = *static_cast<const float*>(value);
        self->InvalidateMarker(self->m_timeMarker, t);
        self->m_timeMarker = t;
        break;
    }
    // Clearing the pointer keeps the destructor and later drags from calling a timeline that is
    // gone.
    case TIMELINE_EVENT_DESTROY:
        PnTimelineRemoveListener(self->m_timeline, OnTimelineEvent, self);
        self->m_timeline = nullptr;
        break;
    case TIMELINE_EVENT_ORIGIN:
        self->m_timeOrigin = *static_cast<const float*>(value);
        self->Invalidate();
        break;
    case TIMELINE_EVENT_SCALE:
        self->m_timeScale = *static_cast<const float*>(value);
        // There is no mouse row for a scale set elsewhere, so the middle of the view stays fixed.
        self->ZoomValues(self->m_timeScale, int(self->m_size.y) / 2);
        self->Invalidate();
        break;
    default: break;  // the header width
    }
}

// ---- Painting (hot: once per column and per point) -------------------------------------------

template <class Fn>
void CCurve::ForEachValueLine(Fn&& fn) {
    double range = double(m_valueRange[1]) - m_valueRange[0];
    double f = m_timeScale / double(m_valueZoom), h = m_size.y;
    double perStep = f / range * h;  // pixels per value unit
    if (!(perStep > 0 && std::isfinite(perStep)))
        return;
    // Starts at a quarter of the range, then halves or doubles until lines lie 60 to 120 pixels
    // apart. With 1000 pixels per unit and a range of 1, the step goes 0.25, 0.125, 0.0625, or
    // 62.5 pixels. The limit of 200 rounds ends both loops for extreme inputs.
    double step = range / 4;
    for (int i = 0; i < 200 && perStep * step > 120; ++i)
        step /= 2;
    for (int i = 0; i < 200 && perStep * step < 60; ++i)
        step *= 2;
    if (!(step > 0 && std::isfinite(step)))
        return;
    double top = m_valueTop, bottom = m_valueBottom;
    // The highest multiple of step not above the top of the view. The number of lines is capped by
    // the height, so a huge view still ends.
    double first = std::floor(top / step) * step;
    double lines = std::min(std::floor((first - bottom) / step) + 2, h + 2);
    for (int k = 0; k < int(lines); ++k) {
        // Computed from the index, so errors do not add up and the loop ends even if step is too
        // small to change v. The third argument is 0 for a main line and 1 to 3 for the quarters
        // below it.
        double v = first - k * step;
        fn(v, YOf(v), 0);
        if (k + 1 < int(lines))
            for (int q = 1; q < 4; ++q)
                fn(v - q * step / 4, YOf(v - q * step / 4), q);
    }
}

void CCurve::PaintGrid(IPainter* painter, u32 base, u32 text) {
    int w = int(m_size.x), h = int(m_size.y);
    u32 line, quarter, rangeColor, zero;
    PanelColorAdd(&line, base, GRID_LINE);
    PanelColorAdd(&quarter, base, GRID_QUARTER);
    PanelColorAdd(&rangeColor, base, GRID_RANGE);
    PanelColorAdd(&zero, base, GRID_ZERO);

    // Time lines, counted by index so that a far origin still ends.
    double step = CTimeline::TickStep(m_timeScale);
    // The last tick at or left of the left edge.
    double first = std::floor(m_timeOrigin / step) * step;
    double count = std::min(std::floor((TimeOf(w) - first) / step) + 1, w / (step * m_timeScale) + 2);
    for (int k = 0; k < int(count); ++k) {
        int x = XOf(first + k * step);
        Coord2i a = {x, 0}, b = {x, h - 1};
        painter->Line(&a, &b, line);
    }
    ForEachValueLine([&](double, int y, int q) {
        Coord2i a = {0, y}, b = {w - 1, y};
        painter->Line(&a, &b, q ? quarter : line);
    });
    for (float v : m_valueRange) {
        Rect2i r = {0, YOf(v) - 1, w, YOf(v) + 2};
        painter->FillRect(&r, rangeColor);
    }
    for (float t : m_timeRange) {
        Rect2i r = {XOf(t) - 1, 0, XOf(t) + 2, h};
        painter->FillRect(&r, rangeColor);
    }
    Rect2i zeroRow = {0, YOf(0) - 2, w, YOf(0) + 3}, zeroColumn = {XOf(0) - 2, 0, XOf(0) + 3, h};
    painter->FillRect(&zeroRow, zero);
    painter->FillRect(&zeroColumn, zero);

    int half = painter->GetTextHeight(u"0.") / 2;
    // A second pass over the same lines, so the range bars and zero lines painted above do not
    // cover the labels.
    ForEachValueLine([&](double v, int y, int q) {
        if (q)
            return;
        wchar label[32];
        StrPrintf(label, 32, u"%g", v);
        Coord2i at = {w - 4 - painter->GetTextWidth(label), y - half};
        painter->Text(label, &at, text);
    });
}

void CCurve::PaintGraph(IPainter* painter, CurveEvaluate fn, u32 color, const CurvePoint* points, unsigned count) {
    int w = int(m_size.x), h = int(m_size.y);
    // Rows far outside are pulled in to a margin that keeps the visible pixels of a
    // segment between neighbouring columns as they were, and bounds the raster's work.
    int low = -2 * h - 2, high = 3 * h + 2;
    int prev = 0;
    for (int x = 0; x < w; ++x) {
        int y = std::clamp(YOf(fn(m_context, TimeOf(x), count, points)), low, high);
        // The first column has no predecessor to join to. A segment with both ends above the
        // control, or both below, cannot be seen and is skipped.
        if (x && !((prev < 0 && y < 0) || (prev >= h && y >= h))) {
            Coord2i a = {x - 1, prev}, b = {x, y};
            painter->Line(&a, &b, color);
        }
        prev = y;
    }
}

void CCurve::PaintPoints(IPainter* painter, const CurvePoint* points, unsigned count) {
    int w = int(m_size.x), h = int(m_size.y);
    u32 c0, c1, c4;
    PanelGetColor(&c0, PANEL_COLOR_FIELD);
    PanelGetColor(&c1, PANEL_COLOR_TEXT_SECONDARY);
    PanelGetColor(&c4, PANEL_COLOR_HIGHLIGHT);
    // The search skips the points left of the view, and the sorted order lets the loop end at the
    // first one past the right edge.
    for (unsigned i = LowerBound(points, count, TimeOf(-3)); i < count; ++i) {
        int x = XOf(points[i].time);
        if (x < -2)
            continue;
        if (x > w - 2)
            break;
        int y = YOf(points[i].value);
        if (y < -6 || y > h + 6)
            continue;
        // The sorted copy holds no hover or selection state, so the node is looked up for it.
        Node* node = Find(points[i].id);
        if (!ASSERT(node))
            continue;
        if (node->hoverLink.IsLinked() || node->selectLink.IsLinked()) {
            Rect2i r = {x - 5, y - 5, x + 6, y + 6};
            painter->Ellipse(&r, c1, node->hoverLink.IsLinked() ? c0 : c4);
        } else {
            Rect2i r = {x - 2, y - 2, x + 2, y + 2};
            painter->FillRect(&r, c1);
        }
    }
}

void CCurve::Paint(IPainter* painter) {
    unsigned count;
    const CurvePoint* points = Sorted(&count);
    int w = int(m_size.x), h = int(m_size.y);
    u32 base, text, curve, box, second;
    PanelGetColor(&base, PANEL_COLOR_CURVE_BACK);
    PanelGetColor(&text, PANEL_COLOR_TEXT_SECONDARY);
    PanelGetColor(&curve, PANEL_COLOR_HIGHLIGHT);
    Rect2i all = {0, 0, w, h};
    painter->BevelRect(&all, base, false, true);
    // Rows grow downwards, so the upper value bound gives the upper edge. An empty or inverted
    // range gets no box.
    Rect2i range = {XOf(m_timeRange[0]), YOf(m_valueRange[1]), XOf(m_timeRange[1]), YOf(m_valueRange[0])};
    if (range.x0 < range.x1 && range.y0 < range.y1) {
        PanelColorAdd(&box, base, RANGE_BOX);
        painter->FillRect(&range, box);
    }
    painter->PushClip();
    painter->ClipRect(&all);
    // Later layers cover earlier ones: grid, second graph, main graph, points, then the time
    // marker and the band.
    PaintGrid(painter, base, text);
    if (m_draw) {
        PanelColorAdd(&second, base, SECOND_GRAPH);
        PaintGraph(painter, m_draw, second, points, count);
    }
    PaintGraph(painter, m_evaluate, curve, points, count);
    PaintPoints(painter, points, count);
    int marker = XOf(m_timeMarker);
    if (marker >= 0 && marker <= w - 1) {
        Coord2i a = {marker, 0}, b = {marker, h};
        painter->XorLine(&a, &b);
    }
    if (m_curveFlags & CURVE_FLAG_BAND) {
        int shift = PnPixelRound(double(m_timeScale) * m_timeOrigin);
        Rect2i inner = {1, 1, w, h};
        // Subtracting the present shift turns the stored start back into control coordinates, so
        // the band stretches as the timeline scrolls.
        Rect2i band = {std::min(m_bandStart.x - shift, m_mousePos.x), std::min(m_bandStart.y, m_mousePos.y),
                       std::max(m_bandStart.x - shift, m_mousePos.x), std::max(m_bandStart.y, m_mousePos.y)};
        painter->PushClip();
        painter->ClipRect(&inner);
        painter->XorRect(&band);
        painter->PopClip();
    }
    painter->PopClip();
}

}  // namespace ICurve

// ---- By handle -------------------------------------------------------------------------------

using ICurve::CCurve;

CCurve* PnCurveFromHandle(HCurve curve) { return PnHandleObject<CCurve>(curve, CURVE_KEY, "ptr"); }

namespace {

// R comes from the fallback, so methods without a result are wrapped below as a call followed by
// ", 0" to give the operation a value.
template <class R, class Op>
R OnCurve(HCurve curve, R fallback, Op&& op) {
    return PnOnHandle<CCurve>(curve, CURVE_KEY, "ptr", fallback, op);
}

}  // namespace

HCurve PnCurveCreate(HPanel panel, const char* name, const char* parent, CurveCallback callback, void* context,
                     CurveEvaluate evaluate) {
    auto* curve = new CCurve(callback, context, evaluate);
    if (!PanelAddControl(panel, name, parent, curve))
        return nullptr;  // the refusal deleted it
    // The layout gives the curve its first size, and that resize is where it finds its timeline.
    if (CControl* p = curve->GetParent())
        p->RequestLayout();
    return HandleCreate(curve, "HCurve", CURVE_KEY);
}

bool PnCurveAddPoint(HCurve h, u32 id, const CurvePosition* p) {
    return OnCurve(h, false, [&](CCurve* c) { return c->AddPoint(id, p); });
}
bool PnCurveMovePoint(HCurve h, u32 id, const CurvePosition* p) {
    return OnCurve(h, false, [&](CCurve* c) { return c->MovePoint(id, p); });
}
bool PnCurveRemovePoint(HCurve h, u32 id) {
    return OnCurve(h, false, [&](CCurve* c) { return c->RemovePoint(id); });
}
void PnCurveClear(HCurve h) {
    OnCurve(h, 0, [](CCurve* c) { return c->Clear(), 0; });
}
void PnCurveSetPoints(HCurve h, const TFArray<CurvePoint>* points) {
    OnCurve(h, 0, [&](CCurve* c) {
        // The comma applies to the whole conditional, so both branches return 0. A null array
        // clears the curve.
        return points ? c->SetPoints(points->Ptr(), points->Count()) : c->Clear(), 0;
    });
}
bool PnCurveSetSelection(HCurve h, unsigned count, const u32* ids) {
    return OnCurve(h, false, [&](CCurve* c) { return c->SetSelection(count, ids); });
}
bool PnCurveSetTimeRange(HCurve h, const float range[2]) {
    return OnCurve(h, false, [&](CCurve* c) { return c->SetTimeRange(range); });
}
bool PnCurveSetValueRange(HCurve h, const float range[2]) {
    return OnCurve(h, false, [&](CCurve* c) { return c->SetValueRange(range); });
}
bool PnCurveSetView(HCurve h, float timeOrigin, const float values[2], const float scales[2]) {
    return OnCurve(h, false, [&](CCurve* c) { return c->SetView(timeOrigin, values, scales); });
}
void PnCurveGetView(HCurve h, float* timeOrigin, float values[2], float scales[2]) {
    OnCurve(h, 0, [&](CCurve* c) { return c->GetView(timeOrigin, values, scales), 0; });
}
void PnCurveLockView(HCurve h) {
    OnCurve(h, 0, [](CCurve* c) { return c->SetLocked(true), 0; });
}
void PnCurveUnlockView(HCurve h) {
    OnCurve(h, 0, [](CCurve* c) { return c->SetLocked(false), 0; });
}
void PnCurveSetDrawCallback(HCurve h, CurveEvaluate draw) {
    OnCurve(h, 0, [&](CCurve* c) { return c->SetDraw(draw), 0; });
}
void PnCurveSetEvaluateCallback(HCurve h, CurveEvaluate evaluate) {
    OnCurve(h, 0, [&](CCurve* c) { return c->SetEvaluate(evaluate), 0; });
}
