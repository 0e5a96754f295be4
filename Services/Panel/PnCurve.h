// ICurve::CCurve: the panel control on which an author edits an animation curve. Key
// points in a time x value plane over an adaptive grid, the curve through them (the
// owner's evaluate function, linear by default), an optional second graph, a time marker
// and the ranges the curve is meant to cover. The control does not own the curve: it
// keeps a display copy of the owner's points keyed by the owner's ids, and reports every
// user edit (add, remove, move, select) to the owner's callback, which then updates the
// copy through the functions below. Inside a timeline it follows the timeline's origin,
// scale and time; panning and wheel zooms then move the timeline.
//
// Mouse: left on a point drags the selection (with CONTROL held to one axis), left near
// the curve asks for a new point on release, left elsewhere draws a selection band,
// right on a point removes the selection, the middle button pans, the wheel zooms time
// (with CONTROL the value axis). Positions within 8 pixels of a range bound or of 0 snap
// to it.
//
// Points, ranges and views come from scripts: a time outside -1000 ... 100000, a
// non-finite value, an unknown id or an unusable view is refused with an Error line and
// nothing changes.
//
// Thread: the one that pumps the panels. Nothing is locked.
#pragma once

#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/List.h"
#include "Services/Handle/Handle.h"
#include "Services/Panel/PnPanel.h"

namespace NPanel {
class CTimeline;
}

// A key point as owners keep them (the form's point arrays use the same layout).
struct CurvePoint {
    u32 id;
    float time;   // seconds, or x within 0..1 in a form
    float value;  // or y
};
static_assert(sizeof(CurvePoint) == 12);

struct CurvePosition {
    float time, value;
};

enum CurveEvent : int {
    CURVE_EVENT_ADD = 0,     // const CurvePosition*: where the user asks for a point
    CURVE_EVENT_REMOVE = 1,  // const CurveEventPoints*: the points to delete
    CURVE_EVENT_MOVE = 2,    // const CurveEventPoints*: the moved points, new positions
    CURVE_EVENT_SELECT = 3,  // const CurveEventPoints*: the new selection (no positions)
};

struct CurveEventPoints {
    unsigned count;
    const u32* ids;
    const CurvePosition* positions;  // null for CURVE_EVENT_SELECT
};

// Drag modes of the control.
enum : int { CURVE_DRAG_NONE = 0, CURVE_DRAG_BAND = 1, CURVE_DRAG_ADD = 2, CURVE_DRAG_POINTS = 3, CURVE_DRAG_PAN = 4 };
// Flags of m_curveFlags.
enum : unsigned { CURVE_FLAG_STALE = 1, CURVE_FLAG_BAND = 2, CURVE_FLAG_LOCKED = 4 };

constexpr u32 CURVE_PROVISIONAL_ID = 0xFFFFFFFF;  // the point that follows a click until its release
constexpr float CURVE_TIME_MIN = -1000.0f, CURVE_TIME_MAX = 100000.0f;
constexpr int CURVE_SNAP_PIXELS = 8;
// Mouse events carry only CONTROL (1) and SHIFT (2), never ALT, so both the drag's axis
// hold and the wheel's value zoom read CONTROL: with the key numbering (1 ALT, 2 CONTROL)
// the wheel's ALT could never arrive and a drag's 2 would mean SHIFT.
constexpr int CURVE_MOD_CONTROL = 1;  // mouse modifier of the CONTROL key

using CurveCallback = void (*)(void* context, int event, const void* data);
// The curve's (or the second graph's) value at time t over the count points sorted by time.
using CurveEvaluate = float (*)(void* context, float t, unsigned count, const CurvePoint* points);

// 0 for no point, the only point's value for one; otherwise linear between the points
// around t, the first value before them and the last after them.
float CurveEvaluateLinear(void* context, float t, unsigned count, const CurvePoint* points);

namespace ICurve {

class CCurve : public NPanel::CControl, public CRefObject {
public:
    // evaluate null: CurveEvaluateLinear.
    CCurve(CurveCallback callback, void* context, CurveEvaluate evaluate);
    ~CCurve() override;

    bool HasPublicHandle() override { return true; }
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    int OnMouseWheel(int delta, int mods, const Coord2i* point) override;
    void Paint(NPanel::IPainter* painter) override;
    void OnResize(const Coord2u* size) override;

    // ---- The owner's copy; false with an Error line when refused ----
    bool AddPoint(u32 id, const CurvePosition* position);
    bool MovePoint(u32 id, const CurvePosition* position);
    bool RemovePoint(u32 id);
    void Clear();
    // Clear, then every point in order (refused points are left out).
    void SetPoints(const CurvePoint* points, unsigned count);
    bool SetSelection(unsigned count, const u32* ids);  // all or nothing; no event
    bool SetTimeRange(const float range[2]);
    bool SetValueRange(const float range[2]);  // resets the vertical view
    bool SetView(float timeOrigin, const float values[2], const float scales[2]);
    void GetView(float* timeOrigin, float values[2], float scales[2]) const;
    void SetLocked(bool locked);
    void SetDraw(CurveEvaluate draw);
    void SetEvaluate(CurveEvaluate evaluate);  // null: CurveEvaluateLinear

    // ---- Coordinates (pixel positions computed in double and clamped) ----
    int XOf(double t) const;
    int YOf(double v) const;
    float TimeOf(int x) const;
    float ValueOf(int y) const;

    // The sorted copy, refreshed when stale.
    const CurvePoint* Sorted(unsigned* count);
    unsigned GetSelectionCount() const;
    bool IsSelected(u32 id) const;
    bool GetPoint(u32 id, CurvePosition* out) const;
    int GetDragMode() const { return m_dragMode; }
    unsigned GetTimer() const { return m_timer; }
    NPanel::CTimeline* GetTimeline() const { return m_timeline; }
    float GetTimeMarker() const { return m_timeMarker; }

private:
    struct Node : THashKeyVal {
        static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
        static void operator delete(void* ptr) { MemFree(ptr); }
        float time, value;
        THashLink<Node> hashLink;
        TLink<Node> hoverLink, selectLink;
    };

    int Height1() const;  // h - 1, at least 1
    Node* Find(u32 id) const;
    Node* NewNode(u32 id, const CurvePosition* position);
    void FreeNode(Node* node);
    void MarkStale();
    int HitTest(const Coord2i* p, u32* id);
    CurvePosition Snapped(const Coord2i* p) const;
    void Send(int event, const void* data);
    void SendSelection();
    void SendPoints(int event);
    void SelectInBand();
    void EndDrag();
    void InvalidateAround(const Node* node);
    void InvalidateMarker(float oldTime, float newTime);
    void ZoomValues(double scale, int row);
    void PaintGrid(NPanel::IPainter* painter, u32 base, u32 text);
    void PaintGraph(NPanel::IPainter* painter, CurveEvaluate fn, u32 color, const CurvePoint* points, unsigned count);
    void PaintPoints(NPanel::IPainter* painter, const CurvePoint* points, unsigned count);
    // Calls fn(value, row, quarter) for each value line of the view, top down; nothing
    // unless the step is positive and finite.
    template <class Fn>
    void ForEachValueLine(Fn&& fn);
    static void OnTimer(void* context, unsigned id);
    static void OnTimelineEvent(void* context, int event, const void* value);

    CurveEvaluate m_draw = nullptr;
    float m_valueZoom = 64;
    CurveCallback m_curveCallback;
    CurveEvaluate m_evaluate;
    int m_dragMode = CURVE_DRAG_NONE;
    u32 m_dragId = 0;
    CurvePosition m_dragAnchor = {0, 0};
    Coord2i m_mousePos = {0, 0};
    Coord2i m_downPos = {0, 0};
    unsigned m_timer = 0;
    float m_savedOrigin = 0, m_savedBottom = 0;
    unsigned m_curveFlags = 0;
    TList<Node> m_hover;
    float m_timeScale = 16;
    THash<Node, THashKeyVal> m_points;
    float m_valueRange[2] = {0, 1};
    TList<Node> m_selection;
    Coord2i m_bandStart = {0, 0};
    TFArray<CurvePoint> m_sorted;
    float m_timeMarker = 0;
    NPanel::CTimeline* m_timeline = nullptr;
    float m_timeRange[2] = {0, 0};
    float m_timeOrigin = 0;
    void* m_context;
    float m_valueBottom = 0, m_valueTop = 1;
};

}  // namespace ICurve

// ---- By handle ("HCurve", key 'curv'); a handle that resolves to nothing asserts "ptr" ------
using HCurve = Handle;

// A curve control named name under parent; null when the panel refuses it.
HCurve PnCurveCreate(NPanel::HPanel panel, const char* name, const char* parent, CurveCallback callback, void* context,
                     CurveEvaluate evaluate);
ICurve::CCurve* PnCurveFromHandle(HCurve curve);
bool PnCurveAddPoint(HCurve curve, u32 id, const CurvePosition* position);
bool PnCurveMovePoint(HCurve curve, u32 id, const CurvePosition* position);
bool PnCurveRemovePoint(HCurve curve, u32 id);
void PnCurveClear(HCurve curve);
// points null: PnCurveClear.
void PnCurveSetPoints(HCurve curve, const TFArray<CurvePoint>* points);
bool PnCurveSetSelection(HCurve curve, unsigned count, const u32* ids);
bool PnCurveSetTimeRange(HCurve curve, const float range[2]);   // {first, last}
bool PnCurveSetValueRange(HCurve curve, const float range[2]);  // {low, high}
// values {bottom, top}; scales {pixels per time unit > 0, value zoom >= 0 (0: no value lines)}.
bool PnCurveSetView(HCurve curve, float timeOrigin, const float values[2], const float scales[2]);
void PnCurveGetView(HCurve curve, float* timeOrigin, float values[2], float scales[2]);
void PnCurveLockView(HCurve curve);  // the wheel and the middle button leave the view alone
void PnCurveUnlockView(HCurve curve);
void PnCurveSetDrawCallback(HCurve curve, CurveEvaluate draw);
void PnCurveSetEvaluateCallback(HCurve curve, CurveEvaluate evaluate);
