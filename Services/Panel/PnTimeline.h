// NPanel::CTimeline: the time ruler of the tool panels. A header column on the left, a
// marker strip (rows 0-13) and a ruler of labelled ticks (rows 14-36) along the top, a
// horizontal scroll bar on the bottom 14 rows and child controls (curve editors) from
// row 37. It holds the current time, the origin (the time at the left edge of the time
// area), a scale in pixels per second and a length of 300 s. The user sets the time on
// the ruler (dragging it past either edge scrolls every 25 ms), pans below it, drags the
// header edge and picks a zoom from a right-click menu; every change goes to listeners.
//
// Listeners: callback(context, event, pointer to the value). The one given at creation
// hears only what the user does (drags, zoom, scroll bar, auto-scroll, the origin and
// scale setters); listeners added later hear the programmatic changes as well
// (PnTimelineSetTime, PnTimelineSetHeaderWidth, keeping the time visible, their own
// addition). Event 2 (destruction) goes to every listener.
//
// Times, origins and scales come from scripts: a non-finite one is refused with an Error
// line and nothing changes. Pixel positions are computed in double and clamped, so times
// far outside the view draw nothing rather than overflowing.
//
// Thread: the one that pumps the panels. Nothing is locked.
#pragma once

#include "Core/Collections/Array.h"
#include "Services/Handle/Handle.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnScrollBar.h"

namespace NPanel {

enum TimelineEvent : int {
    TIMELINE_EVENT_HEADER_WIDTH = 0,  // int: m_headerWidth
    TIMELINE_EVENT_TIME = 1,          // float: m_time
    TIMELINE_EVENT_DESTROY = 2,       // null
    TIMELINE_EVENT_ORIGIN = 3,        // float: m_origin
    TIMELINE_EVENT_SCALE = 4,         // float: m_scale
};

// Drag modes of the timeline.
enum : int { TIMELINE_DRAG_NONE = 0, TIMELINE_DRAG_HEADER = 2, TIMELINE_DRAG_TIME = 3, TIMELINE_DRAG_PAN = 4 };

constexpr int TIMELINE_MARKER_ROWS = 14;   // rows 0-13
constexpr int TIMELINE_CHILD_TOP = 37;     // first row of the child area
constexpr int TIMELINE_SCROLL_HEIGHT = 14;  // the scroll bar's rows at the bottom
constexpr unsigned TIMELINE_AUTO_SCROLL_MS = 25;
constexpr float TIMELINE_SCALE_MIN = 1.0f, TIMELINE_SCALE_MAX = 1024.0f;

using TimelineCallback = void (*)(void* context, int event, const void* value);

// Nearest integer of a pixel position computed in double, clamped to +-0x1FFFFF first
// (the range the engine's rounding accepts); NaN gives 0.
int PnPixelRound(double v);

// The object of type T behind a handle of key, or null after asserting what when the handle
// resolves to nothing; PnOnHandle gives op(object), or fallback.
template <class T>
T* PnHandleObject(Handle handle, u32 key, const char* what) {
    CRefObject* object = HandleGetObject(handle, key);
    if (!object)
        ASSERT_TEXT(what);
    return static_cast<T*>(object);
}
template <class T, class R, class Op>
R PnOnHandle(Handle handle, u32 key, const char* what, R fallback, Op&& op) {
    T* object = PnHandleObject<T>(handle, key, what);
    return object ? op(object) : fallback;
}

class CTimeline : public CControl, public CRefObject {
public:
    // callback (may be null) becomes the first listener, without the programmatic flag.
    CTimeline(TimelineCallback callback, void* context);
    ~CTimeline() override;

    bool HasPublicHandle() override { return true; }
    void ArrangeChildren() override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void OnResize(const Coord2u* size) override;

    // Listeners added here carry the programmatic flag; they hear events 1, 3 and 4 at once.
    void AddListener(TimelineCallback callback, void* context);
    // Removes the first listener with this callback and context (none: nothing).
    void RemoveListener(TimelineCallback callback, void* context);

    // The setters refuse non-finite values (Error line, no change).
    void SetTime(float t);                        // events: 1, programmatic
    void SetScale(float s);                       // keeps the time's pixel; events 3, 4
    void SetOrigin(float origin, bool withScaleEvent);  // event (4,) 3
    void SetScaleAndOrigin(float scale, float origin);  // events 4, 3
    void SetHeaderWidth(int width);               // event 0, programmatic; not clamped
    void SetLabel(const Platform::wchar* text);
    void Scroll(int pixels);                      // origin += pixels / scale; event 3

    float TimeFromX(int x) const;
    int XFromTime(double t) const;  // m_headerWidth + nearest((t - origin) * scale)
    int HitTest(const Coord2i* point) const;  // TIMELINE_DRAG_* or 0
    // Tick step in seconds for a scale: 1 halved while step x scale > 120, then doubled
    // while below 60.
    static double TickStep(double scale);

    float GetTime() const { return m_time; }
    float GetScale() const { return m_scale; }
    float GetOrigin() const { return m_origin; }
    float GetLength() const { return m_length; }
    int GetHeaderWidth() const { return m_headerWidth; }
    int GetDragMode() const { return m_dragMode; }
    unsigned GetTimer() const { return m_timer; }
    CScrollBar* GetScrollBar() const { return m_scrollBar; }

private:
    struct Listener {
        TimelineCallback callback;
        void* context;
        bool programmatic;
    };
    // Every listener, or only the programmatic ones.
    void Notify(int event, const void* value, bool programmaticOnly);
    void NotifyOrigin(bool programmaticOnly);
    void NotifyScale(bool programmaticOnly);
    void UpdateScrollBar();
    void InvalidateMarkers(float oldTime, float newTime);
    void InvalidateTopBand();
    void KeepTimeVisible();
    void StopTimer();
    void ShowZoomMenu(const Coord2i* point);
    void PaintRuler(IPainter* painter, int w, u32 c0, u32 c1, u32 light, u32 dark);
    static void OnAutoScroll(void* context, unsigned id);
    static void OnScrollBarChange(void* context, const char* name, int arg);

    TFArray<Listener> m_listeners;
    int m_headerWidth = 100;
    TFArray<Platform::wchar> m_label;
    int m_dragMode = TIMELINE_DRAG_NONE;
    Coord2i m_lastPos = {0, 0};
    Coord2i m_downPos = {0, 0};
    unsigned m_timer = 0;
    float m_dragOrigin = 0;
    float m_scale = 16.0f;
    CScrollBar* m_scrollBar;
    int m_scrollValue = 0;
    float m_time = 0;
    float m_origin = 0;
    float m_length = 300.0f;
};

// The text of a time ("5.25", "1:15.50", "-0.50") in one static buffer of 32 characters
// that the next call reuses.
const Platform::wchar* PnTimelineTimeText(float t);

// ---- By handle ("HTimeline", key 'tmln'); a bad handle is an assertion ----------------------
using HTimeline = Handle;

// A timeline named name under parent of panel; null (Error line) when the panel refuses it.
HTimeline PnTimelineCreate(HPanel panel, const char* name, const char* parent, TimelineCallback callback,
                           void* context);
CTimeline* PnTimelineFromHandle(HTimeline timeline);
float PnTimelineGetTime(HTimeline timeline);
void PnTimelineSetTime(HTimeline timeline, float t);
float PnTimelineGetScale(HTimeline timeline);
void PnTimelineSetScale(HTimeline timeline, float scale);  // clamped to 1 ... 1024
float PnTimelineGetOrigin(HTimeline timeline);
void PnTimelineSetOriginAndNotify(HTimeline timeline, float origin);  // events 4 and 3
int PnTimelineGetHeaderWidth(HTimeline timeline);
void PnTimelineSetHeaderWidth(HTimeline timeline, int width);
void PnTimelineSetLabel(HTimeline timeline, const Platform::wchar* text);
float PnTimelineTimeFromX(HTimeline timeline, int x);

// ---- On the control, for the controls inside a timeline -------------------------------------
void PnTimelineAddListener(CTimeline* timeline, TimelineCallback callback, void* context);
void PnTimelineRemoveListener(CTimeline* timeline, TimelineCallback callback, void* context);
void PnTimelineSetOrigin(CTimeline* timeline, float origin);
void PnTimelineSetScaleAndOrigin(CTimeline* timeline, float scale, float origin);
void PnTimelineScrollLeft(CTimeline* timeline);   // 20 pixels' worth
void PnTimelineScrollRight(CTimeline* timeline);

}  // namespace NPanel
