/*
 * Draws a time ruler with a draggable time marker, a resizable header column and a scroll bar, and
 * tells listeners when time, origin, scale or header width changes. The origin is the time at the
 * header's right edge and the scale is pixels per second; the conversions between time and x rest
 * on these two and the header width. A press picks a drag mode through HitTest, moves act on that
 * mode, and the release clears it and stops the auto-scroll timer. User actions reach every
 * listener, while events marked programmatic-only skip the callback given at construction. The
 * functions at the end give access by handle or by pointer.
 */
#include "Services/Panel/PnTimeline.h"

#include <algorithm>
#include <cmath>

#include "Core/Basics/BitMath.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnMenu.h"
#include "Services/Panel/PnTimer.h"
#include "Services/Panel/PnWindow.h"

namespace NPanel {

using Platform::wchar;

namespace {

constexpr u32 TIMELINE_KEY = HandleKey("tmln");
// The ruler ends where the top band does: 14 + 22 = 36.
constexpr int RULER_TOP = 14, RULER_HEIGHT = 22, TOP_BAND = 36;
constexpr int HEADER_MIN = 36, HEADER_RIGHT_GAP = 32;
constexpr int SCROLL_PIXELS = 20;
// Below 2^24, so whole numbers up to this limit pass through float exactly in PnPixelRound.
constexpr double PIXEL_LIMIT = 0x1FFFFF;

bool Finite(float v, const char* what) {
    if (std::isfinite(v))
        return true;
    LogWrite(LOG_TYPE_ERROR, "Error: timeline %s must be a finite number", what);
    return false;
}

}  // namespace

// Gives a pixel for whatever number comes in: NaN becomes 0, and infinities and huge products stop
// at the limit. Without this, extreme origins or lengths would overflow the conversion to int.
int PnPixelRound(double v) {
    if (std::isnan(v))
        return 0;
    return BitMathRoundInt(float(std::clamp(v, -PIXEL_LIMIT, PIXEL_LIMIT)));
}

// Returns a shared static buffer, so the text has to be used before the next call. Digits are cut
// off, not rounded, so 59.999 shows as 59.99 and never as 60.00. For -75.5 the parts are 1 minute,
// 15 seconds and 50 hundredths, giving "-1:15.50".
const wchar* PnTimelineTimeText(float t) {
    static wchar s_text[32];
    double a = std::fabs(double(t));
    const wchar* sign = t < 0 ? u"-" : u"";
    unsigned hundredths = unsigned(std::floor(std::fmod(a * 100, 100)));
    unsigned seconds = unsigned(std::floor(std::fmod(a, 60)));
    // The minutes are capped at 4e9 below because a larger quotient would not fit in unsigned.
    if (a < 60)
        StrPrintf(s_text, 32, u"%s%u.%02u", sign, seconds, hundredths);
    else
        StrPrintf(s_text, 32, u"%s%u:%02u.%02u", sign, unsigned(std::min(std::floor(a / 60), 4e9)), seconds,
                  hundredths);
    return s_text;
}

CTimeline::CTimeline(TimelineCallback callback, void* context) : CControl(KIND_TIMELINE) {
    // The false flag keeps this callback from hearing programmatic-only events such as the one
    // from SetTime; listeners added later are registered with true.
    if (callback)
        m_listeners.Add({callback, context, false});
    m_scrollBar = ScrollBarCreate(0, &m_scrollValue);
    AddChild(m_scrollBar);
    m_scrollBar->SetPlacement(PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, -TIMELINE_SCROLL_HEIGHT),
                              PLACE_REL(PLACE_MAX, 0), PLACE_REL(PLACE_MAX, 0));
    m_scrollBar->SetChangeCallback(OnScrollBarChange, this);
    // Has to come after the bar is created, since it writes to the bar.
    UpdateScrollBar();
}

CTimeline::~CTimeline() {
    // Each listener leaves before it hears the end, so one that unregisters itself in
    // its handler finds nothing left to remove.
    while (m_listeners.Count()) {
        // Copied out because the next two lines overwrite the slot and shrink the array before the
        // call is made.
        Listener l = m_listeners[0];
        m_listeners.Move(0, 1, m_listeners.Count() - 1);
        m_listeners.SetCount(m_listeners.Count() - 1);
        l.callback(l.context, TIMELINE_EVENT_DESTROY, nullptr);
    }
    // The timer holds this object as its context and must not fire after it is gone.
    StopTimer();
    m_listeners.Free();
    m_label.Free();
}

// ---- Listeners -------------------------------------------------------------------------------

void CTimeline::Notify(int event, const void* value, bool programmaticOnly) {
    // The entry is copied before the call because a callback may register another listener and so
    // move the array's storage.
    for (unsigned i = 0; i < m_listeners.Count(); ++i) {
        Listener l = m_listeners[i];
        if (!programmaticOnly || l.programmatic)
            l.callback(l.context, event, value);
    }
}

void CTimeline::NotifyOrigin(bool programmaticOnly) { Notify(TIMELINE_EVENT_ORIGIN, &m_origin, programmaticOnly); }
void CTimeline::NotifyScale(bool programmaticOnly) { Notify(TIMELINE_EVENT_SCALE, &m_scale, programmaticOnly); }

// After registering, the current time, origin and scale are sent so that the newcomer starts in
// step. They go to all programmatic listeners, so those already registered hear them again.
void CTimeline::AddListener(TimelineCallback callback, void* context) {
    if (!ASSERT(callback))
        return;
    m_listeners.Add({callback, context, true});
    Notify(TIMELINE_EVENT_TIME, &m_time, true);
    NotifyOrigin(true);
    NotifyScale(true);
}

// Callback and context have to match together. Only the first match goes, so a pair registered
// twice needs two removals, and an unknown pair changes nothing.
void CTimeline::RemoveListener(TimelineCallback callback, void* context) {
    if (!ASSERT(callback))
        return;
    for (unsigned i = 0; i < m_listeners.Count(); ++i)
        if (m_listeners[i].callback == callback && m_listeners[i].context == context) {
            m_listeners.Move(i, i + 1, m_listeners.Count() - i - 1);
            m_listeners.SetCount(m_listeners.Count() - 1);
            return;
        }
}

// ---- State -----------------------------------------------------------------------------------

float CTimeline::TimeFromX(int x) const { return float((x - m_headerWidth) / double(m_scale) + m_origin); }

// The offset from the origin is rounded by itself before the header is added, just as Paint places
// the marker, so both land on the same pixel. With header 100, origin 2 and scale 16, time 5 gives
// 100 + 48 = 148.
int CTimeline::XFromTime(double t) const {
    return PnPixelRound(double(m_headerWidth) + PnPixelRound((t - m_origin) * m_scale));
}

// Finds the seconds between labelled ticks by halving or doubling from 1 until a step takes 60 to
// 120 pixels. Scale 16 goes through 16 and 32 to 64 pixels, so the step is 4; scale 200 halves
// once to 100 pixels, a step of 0.5. The scale must be positive: with a negative one the doubling
// would not end.
double CTimeline::TickStep(double scale) {
    double s = 1;
    if (scale > 120)
        while (s * scale > 120)
            s /= 2;
    while (s * scale < 60)
        s *= 2;
    return s;
}

// The bar works in pixels, so origin and length are multiplied by the scale, and a change to
// either, to the scale or to the visible width makes its numbers stale. The bound value is set
// before the bar is refreshed.
void CTimeline::UpdateScrollBar() {
    m_scrollValue = PnPixelRound(double(m_origin) * m_scale);
    m_scrollBar->SetRange(PnPixelRound(double(m_length) * m_scale), int(m_size.x) - m_headerWidth,
                          PnPixelRound(m_scale));
    m_scrollBar->Refresh();
}

// The reverse of UpdateScrollBar: at scale 16 a value of 80 becomes origin 5. The bar already
// holds the new value, so it is not updated again.
void CTimeline::OnScrollBarChange(void* context, const char*, int) {
    auto* self = static_cast<CTimeline*>(context);
    self->m_origin = float(self->m_scrollValue / double(self->m_scale));
    self->NotifyOrigin(false);
    self->Invalidate();
}

// The marker reaches 4 pixels to each side of its time, and the right edge of the rectangle is
// exclusive, hence -4 and +5. One rectangle covers both the old and the new position, as well as
// the space between them.
void CTimeline::InvalidateMarkers(float oldTime, float newTime) {
    int a = XFromTime(oldTime), b = XFromTime(newTime);
    Rect2i r = {std::min(a, b) - 4, 0, std::max(a, b) + 5, int(m_size.y)};
    InvalidateRect(&r);
}

void CTimeline::InvalidateTopBand() {
    // One row more than the band, because the ruler's and the header's bottom line is drawn at y =
    // TOP_BAND.
    Rect2i r = {0, 0, int(m_size.x), TOP_BAND + 1};
    InvalidateRect(&r);
}

// When the time lies outside the view, the origin is moved to it, which puts the marker at the
// header's edge. A time already in view leaves the origin alone.
void CTimeline::KeepTimeVisible() {
    double right = m_origin + (int(m_size.x) - m_headerWidth) / double(m_scale);
    if (m_time >= m_origin && m_time <= right)
        return;
    m_origin = m_time;
    UpdateScrollBar();
    NotifyOrigin(true);
    Invalidate();
}

// Setting the current time again does nothing, so a listener that sends back the time it was just
// told cannot start a loop.
void CTimeline::SetTime(float t) {
    if (!Finite(t, "time") || t == m_time)
        return;
    // Must run before the time and origin change, since the old marker's pixel is worked out from
    // them.
    InvalidateMarkers(m_time, t);
    m_time = t;
    KeepTimeVisible();
    Notify(TIMELINE_EVENT_TIME, &m_time, true);
}

// Zooms around the time marker. Its pixel offset is taken with the old scale, and the origin is
// then chosen so that the new scale gives the same offset. Time 5 with origin 2 and scale 16 is 48
// pixels in; at scale 32 the origin becomes 5 - 48 / 32 = 3.5, again 48 pixels.
void CTimeline::SetScale(float s) {
    if (!Finite(s, "scale"))
        return;
    s = std::clamp(s, TIMELINE_SCALE_MIN, TIMELINE_SCALE_MAX);
    int p = PnPixelRound((double(m_time) - m_origin) * m_scale);
    m_origin = float(m_time - p / double(s));
    m_scale = s;
    UpdateScrollBar();
    NotifyOrigin(false);
    NotifyScale(false);
    Invalidate();
}

void CTimeline::SetOrigin(float origin, bool withScaleEvent) {
    if (!Finite(origin, "origin"))
        return;
    m_origin = origin;
    UpdateScrollBar();
    // Listeners hear the new scale before the origin, and both members are already set when the
    // first event goes out.
    if (withScaleEvent)
        NotifyScale(false);
    NotifyOrigin(false);
    Invalidate();
}

void CTimeline::SetScaleAndOrigin(float scale, float origin) {
    // Both numbers are tested before either is stored, so a bad origin does not leave a new scale
    // behind.
    if (!Finite(scale, "scale") || !Finite(origin, "origin"))
        return;
    m_scale = std::clamp(scale, TIMELINE_SCALE_MIN, TIMELINE_SCALE_MAX);
    SetOrigin(origin, true);
}

// Pixels are turned into seconds at the current scale: 20 pixels at scale 16 move the origin by
// 1.25.
void CTimeline::Scroll(int pixels) { SetOrigin(float(m_origin + pixels / double(m_scale)), false); }

void CTimeline::SetHeaderWidth(int width) {
    // Taken as given; the limits on the width apply while the header is dragged.
    m_headerWidth = width;
    Notify(TIMELINE_EVENT_HEADER_WIDTH, &m_headerWidth, true);
    Invalidate();
}

// The terminator is stored too, so a text of n characters gives a count of n + 1. Null leaves the
// count at 0, and Paint draws a label only when the count is above 1.
void CTimeline::SetLabel(const wchar* text) {
    m_label.SetCount(0);
    if (text)
        m_label.Append(text, StrLen(text) + 1);
    Invalidate();
}

// ---- Layout and input ------------------------------------------------------------------------

void CTimeline::ArrangeChildren() {
    // The loop below places the children again by the timeline's own rules but skips the scroll
    // bar, so that one keeps what the base pass gave it.
    CControl::ArrangeChildren();
    int w = int(m_size.x), h = int(m_size.y);
    for (CControl* child = m_children.Head(); child; child = m_children.Next(child)) {
        if (child == m_scrollBar)
            continue;
        // The placement is read as a set of flags. A bottom edge tied to the maximum fills the
        // height above the scroll bar, and otherwise the height is 0. A right edge tied to the
        // maximum stretches the child to the right side, starting at the header's edge if its left
        // offset is not 0. With w = 800 and header 100, such a child starts at 101 and is 699
        // wide.
        Coord2i pos = {0, TIMELINE_CHILD_TOP}, size = {m_headerWidth, 0};
        if (PLACE_KIND(child->m_placement.y1) == PLACE_MAX)
            size.y = h - TIMELINE_CHILD_TOP - TIMELINE_SCROLL_HEIGHT;
        if (PLACE_KIND(child->m_placement.x1) == PLACE_MAX) {
            bool besideHeader = PLACE_OFFSET(child->m_placement.x0) != 0;
            pos.x = besideHeader ? m_headerWidth + 1 : 0;
            size.x = w - pos.x;
        }
        child->SetRect(&pos, &size);  // negative sizes become 0
    }
    Invalidate();
}

// Right of the header, the marker rows always mean a time drag, even next to the header's edge.
// Elsewhere the pixel on each side of the edge and the edge itself grab the header: for a width of
// 100 that is x = 99 to 101.
int CTimeline::HitTest(const Coord2i* p) const {
    if (p->y >= TIMELINE_MARKER_ROWS || p->x < m_headerWidth) {
        if (m_headerWidth - 2 < p->x && p->x < m_headerWidth + 2)
            return TIMELINE_DRAG_HEADER;
        return p->x >= m_headerWidth ? TIMELINE_DRAG_PAN : TIMELINE_DRAG_NONE;
    }
    return TIMELINE_DRAG_TIME;
}

// The second press of a quick pair arrives as a double click; treated as a plain press, it can
// start a drag as well.
void CTimeline::OnMouseDoubleClick(int button, int mods, const Coord2i* point) { OnMouseDown(button, mods, point); }

// Each item's id is the scale it stands for in pixels per second, so the chosen id goes straight
// to SetScale. 100% is 16, and a scale not in the list leaves all items unchecked.
void CTimeline::ShowZoomMenu(const Coord2i* point) {
    static const struct {
        const wchar* text;
        int id;
    } s_zooms[] = {{u"12.5%", 2}, {u"25%", 4}, {u"50%", 8}, {u"100%", 16}, {u"200%", 32}};
    HMenu menu = PnMenuCreate();
    PnMenuAddSubMenu(menu, -1, u"Zoom", 0, 0);
    for (const auto& z : s_zooms)
        PnMenuAddItem(menu, 0, z.text, z.id, float(z.id) == m_scale ? unsigned(MENU_FLAG_CHECKED) : 0u);
    auto* window = dynamic_cast<CWindow*>(GetRoot());
    Coord2i at = GetAbsolutePos();
    int chosen = PnMenuPopup(menu, window ? window->GetHwnd() : nullptr, point->x + at.x, point->y + at.y);
    PnMenuDestroy(menu);
    // A result of zero or less is no choice and leaves the scale alone.
    if (chosen > 0)
        SetScale(float(chosen));
}

void CTimeline::OnMouseDown(int button, int mods, const Coord2i* point) {
    // The area below the top band belongs to the children, so the base class handles the press
    // there.
    if (point->y > TIMELINE_CHILD_TOP) {
        CControl::OnMouseDown(button, mods, point);
        return;
    }
    int hit = HitTest(point);
    if (button == MOUSE_RIGHT) {
        if (hit == TIMELINE_DRAG_TIME || hit == TIMELINE_DRAG_PAN)
            ShowZoomMenu(point);
        return;
    }
    // m_downPos stays fixed as the reference for a pan, while m_lastPos follows the pointer for
    // the auto-scroll.
    m_downPos = m_lastPos = *point;
    m_dragMode = hit;
    switch (hit) {
    case TIMELINE_DRAG_HEADER: SetCapture(true); break;
    case TIMELINE_DRAG_TIME:
        SetCapture(true);
        // Creating a second timer would lose the handle of the first, which could then not be
        // stopped.
        if (!m_timer)
            m_timer = TimerCreate(OnAutoScroll, this, TIMELINE_AUTO_SCROLL_MS);
        // Moves the marker to the pressed point at once. It relies on m_dragMode having been set
        // above.
        OnMouseMove(mods, point);
        break;
    case TIMELINE_DRAG_PAN:
        m_dragOrigin = m_origin;
        SetCapture(true);
        // The ruler is painted in another shade during a pan, so the band has to be redrawn when
        // one starts and when it ends.
        InvalidateTopBand();
        break;
    default: break;
    }
}

void CTimeline::OnMouseMove(int mods, const Coord2i* point) {
    switch (m_dragMode) {
    case TIMELINE_DRAG_HEADER:
        // For a width of 800 the header stays within 36 and 768. The max is applied last, so in a
        // control too narrow for both limits the minimum width wins.
        m_headerWidth = std::max(HEADER_MIN, std::min(point->x, int(m_size.x) - HEADER_RIGHT_GAP));
        ArrangeChildren();
        UpdateScrollBar();
        Notify(TIMELINE_EVENT_HEADER_WIDTH, &m_headerWidth, false);
        break;
    case TIMELINE_DRAG_TIME: {
        // Dragging left of zero stops at time 0. The view does not follow the marker here;
        // OnAutoScroll does that while the pointer is held outside.
        float t = std::max(TimeFromX(point->x), 0.0f);
        if (t != m_time) {
            InvalidateMarkers(m_time, t);
            m_time = t;
            Notify(TIMELINE_EVENT_TIME, &m_time, false);
        }
        break;
    }
    case TIMELINE_DRAG_PAN:
        // Measured from the press and not from the previous move, so rounding does not pile up. At
        // scale 16, dragging 32 pixels to the right lowers the origin by 2.
        m_origin = float(m_dragOrigin - (point->x - m_downPos.x) / double(m_scale));
        UpdateScrollBar();
        NotifyOrigin(false);
        Invalidate();
        break;
    default:
        if (point->y > TOP_BAND)
            CControl::OnMouseMove(mods, point);
        else if (HitTest(point) == TIMELINE_DRAG_HEADER)
            SetCursor(CURSOR_SIZE_WE);
        return;
    }
    // Reached only while dragging, since the default case returns before it.
    m_lastPos = *point;
}

void CTimeline::OnMouseUp(int button, int mods, const Coord2i* point) {
    if (m_dragMode == TIMELINE_DRAG_NONE) {
        CControl::OnMouseUp(button, mods, point);
        return;
    }
    SetCapture(false);
    // The mode is cleared only after it has chosen the clean-up, and StopTimer is harmless for the
    // drags that started no timer.
    if (m_dragMode == TIMELINE_DRAG_HEADER)
        ArrangeChildren();
    else if (m_dragMode == TIMELINE_DRAG_PAN)
        InvalidateTopBand();
    m_dragMode = TIMELINE_DRAG_NONE;
    StopTimer();
}

// Can be called at any time: a zero handle means no timer, and the handle is zeroed again
// afterwards.
void CTimeline::StopTimer() {
    if (m_timer)
        TimerDestroy(m_timer);
    m_timer = 0;
}

// A pointer held still outside the view sends no moves, so the timer scrolls 20 pixels per tick
// from the last position seen. The time itself changes with the next mouse move.
void CTimeline::OnAutoScroll(void* context, unsigned) {
    auto* self = static_cast<CTimeline*>(context);
    if (self->m_lastPos.x > int(self->m_size.x))
        self->Scroll(SCROLL_PIXELS);
    else if (self->m_lastPos.x < self->m_headerWidth)
        self->Scroll(-SCROLL_PIXELS);
}

// The visible width is part of the scroll range, so each resize changes it.
void CTimeline::OnResize(const Coord2u*) { UpdateScrollBar(); }

// ---- Painting --------------------------------------------------------------------------------

void CTimeline::PaintRuler(IPainter* painter, int w, u32 c0, u32 c1, u32 light, u32 dark) {
    Coord2i at = {m_headerWidth, RULER_TOP};
    painter->PushOrigin();
    painter->OffsetOrigin(&at);
    u32 back = c0;
    if (m_dragMode == TIMELINE_DRAG_PAN)
        PanelColorAdd(&back, c0, 0x14141414);
    Rect2i band = {0, 1, w, RULER_HEIGHT};
    painter->FillRect(&band, back);
    Coord2i a = {0, 0}, b = {w - 1, 0}, c = {0, RULER_HEIGHT}, d = {w - 1, RULER_HEIGHT};
    painter->Line(&a, &b, light);
    painter->Line(&c, &d, dark);
    painter->Line(&a, &c, dark);

    // Ticks are counted by index: with a large origin t + s may equal t in float.
    double s = TickStep(m_scale), origin = m_origin;
    // Starts at a multiple of the step at or before the origin: origin 9 with step 4 gives 8. fmod
    // keeps the sign of its operand, so for origin -5 this gives -4, inside the view, and the
    // correction below moves it back to -8.
    double t0 = origin - std::fmod(origin, s);
    if (t0 <= 0)
        t0 -= s;
    double last = std::ceil(w / double(m_scale) + origin);
    // Limits the loop by the ruler's width, however large the origin is. With w = 640, scale 16,
    // step 4 and origin 9, the ticks from 8 up to 49 number 11, under the limit of 13.
    double fit = std::max(0.0, w / (s * m_scale)) + 3;
    double count = std::min(std::floor((last - t0) / s) + 1, fit);
    for (int k = 0; k < int(count); ++k) {
        double t = t0 + k * s;
        int x = PnPixelRound((t - origin) * m_scale);
        Coord2i top = {x, 2}, bottom = {x, 21}, label = {x + 2, 3};
        // The first tick can lie left of the ruler; whatever it draws over the header is covered
        // when Paint fills the header later.
        painter->Line(&top, &bottom, c1);
        painter->Text(PnTimelineTimeText(float(t)), &label, c1);
        // Nine short ticks divide each step into tenths, each computed from t itself so that no
        // error adds up.
        for (int j = 1; j < 10; ++j) {
            int xm = PnPixelRound((t + j * s / 10 - origin) * m_scale);
            Coord2i m0 = {xm, 18}, m1 = {xm, 21};
            painter->Line(&m0, &m1, dark);
        }
    }
    painter->PopOrigin();
}

void CTimeline::Paint(IPainter* painter) {
    u32 c0, c1, light, dark, markerFill, markerLine;
    PanelGetColor(&c0, PANEL_COLOR_FIELD);
    PanelGetColor(&c1, PANEL_COLOR_TEXT_SECONDARY);
    PanelColorScale(&light, c0, 143, 99);
    PanelColorScale(&dark, c0, 41, 99);
    PanelGetColor(&markerFill, PANEL_COLOR_HIGHLIGHT);
    PanelColorScale(&markerLine, c1, 1, 2);
    int w = int(m_size.x) - m_headerWidth;

    // The children are painted first, so the ruler, marker strip and header end up on top of them.
    CControl::Paint(painter);
    PaintRuler(painter, w, c0, c1, light, dark);

    Coord2i strip = {m_headerWidth, 0};
    painter->PushOrigin();
    painter->OffsetOrigin(&strip);
    Rect2i fill = {0, 1, w, TIMELINE_MARKER_ROWS};
    painter->FillRect(&fill, c0);
    Coord2i l0 = {0, 0}, l1 = {w - 1, 0}, l2 = {0, 6}, l3 = {w - 1, 6}, l4 = {0, 8}, l5 = {w - 1, 8}, l6 = {0, 13};
    painter->Line(&l0, &l1, dark);
    painter->Line(&l2, &l3, light);
    painter->Line(&l4, &l5, dark);
    painter->Line(&l0, &l6, dark);
    // This offset adds to the strip's, and the single PopOrigin below undoes both. Moving back by
    // 4 puts the tip of the shape, at x = 4, on the time's pixel.
    Coord2i marker = {PnPixelRound((double(m_time) - m_origin) * m_scale) - 4, 0};
    painter->OffsetOrigin(&marker);
    const Coord2i shape[5] = {{0, 0}, {8, 0}, {8, 6}, {4, 15}, {0, 6}};
    painter->Polygon(5, shape, markerLine, markerFill);
    const Coord2i shadowTop = {8, 1};
    painter->Line(&shadowTop, &shape[3], 0);
    painter->Line(&shape[3], &shape[4], 0);
    painter->PopOrigin();

    // Filled after the marker, so a time left of the view does not show through the header.
    Rect2i header = {0, 0, m_headerWidth, TOP_BAND};
    painter->FillRect(&header, c0);
    Coord2i h0 = {0, RULER_TOP}, h1 = {m_headerWidth, RULER_TOP}, h2 = {0, TOP_BAND}, h3 = {m_headerWidth, TOP_BAND};
    painter->Line(&h0, &h1, light);
    painter->Line(&h2, &h3, dark);
    if (m_label.Count() > 1) {
        Rect2i clip = {0, 0, m_headerWidth, TOP_BAND + 1};
        Coord2i at = {4, 18};
        // Cuts off a long label at the header's edge, so that it does not run into the ruler.
        painter->PushClip();
        painter->ClipRect(&clip);
        painter->Text(m_label.Ptr(), &at, c1);
        painter->PopClip();
    }
}

// ---- By handle -------------------------------------------------------------------------------

CTimeline* PnTimelineFromHandle(HTimeline timeline) {
    return PnHandleObject<CTimeline>(timeline, TIMELINE_KEY, "timeline");
}

HTimeline PnTimelineCreate(HPanel panel, const char* name, const char* parent, TimelineCallback callback,
                           void* context) {
    // The handle is made only once the panel has accepted the control, so a refused timeline never
    // has one.
    auto* timeline = new CTimeline(callback, context);
    if (!PanelAddControl(panel, name, parent, timeline))
        return nullptr;  // the refusal deleted it
    if (CControl* p = timeline->GetParent())
        p->RequestLayout();
    return HandleCreate(timeline, "HTimeline", TIMELINE_KEY);
}

namespace {

template <class R, class Op>
R OnTimeline(HTimeline timeline, R fallback, Op&& op) {
    // Shared path for the handle functions below: the key and type name go with the lookup, and
    // fallback is the result for a handle that does not resolve.
    return PnOnHandle<CTimeline>(timeline, TIMELINE_KEY, "timeline", fallback, op);
}

}  // namespace

float PnTimelineGetTime(HTimeline h) { return OnTimeline(h, 0.0f, [](CTimeline* t) { return t->GetTime(); }); }
float PnTimelineGetScale(HTimeline h) { return OnTimeline(h, 0.0f, [](CTimeline* t) { return t->GetScale(); }); }
float PnTimelineGetOrigin(HTimeline h) { return OnTimeline(h, 0.0f, [](CTimeline* t) { return t->GetOrigin(); }); }
int PnTimelineGetHeaderWidth(HTimeline h) {
    return OnTimeline(h, 0, [](CTimeline* t) { return t->GetHeaderWidth(); });
}
float PnTimelineTimeFromX(HTimeline h, int x) {
    return OnTimeline(h, 0.0f, [x](CTimeline* t) { return t->TimeFromX(x); });
}

// The setters return nothing, but the shared helper needs a value, so each lambda ends in a 0 that
// is thrown away.
void PnTimelineSetTime(HTimeline h, float time) {
    OnTimeline(h, 0, [time](CTimeline* t) { return t->SetTime(time), 0; });
}
void PnTimelineSetScale(HTimeline h, float scale) {
    OnTimeline(h, 0, [scale](CTimeline* t) { return t->SetScale(scale), 0; });
}
// Sends the scale event as well as the origin event, unlike PnTimelineSetOrigin, which sends only
// the origin.
void PnTimelineSetOriginAndNotify(HTimeline h, float origin) {
    OnTimeline(h, 0, [origin](CTimeline* t) { return t->SetOrigin(origin, true), 0; });
}
void PnTimelineSetHeaderWidth(HTimeline h, int width) {
    OnTimeline(h, 0, [width](CTimeline* t) { return t->SetHeaderWidth(width), 0; });
}
void PnTimelineSetLabel(HTimeline h, const wchar* text) {
    OnTimeline(h, 0, [text](CTimeline* t) { return t->SetLabel(text), 0; });
}

// This function and the ones after it take the object itself, so there is no handle lookup; a null
// pointer trips the assert and the call does nothing.
void PnTimelineAddListener(CTimeline* timeline, TimelineCallback callback, void* context) {
    if (ASSERT(timeline))
        timeline->AddListener(callback, context);
}

void PnTimelineRemoveListener(CTimeline* timeline, TimelineCallback callback, void* context) {
    if (ASSERT(timeline))
        timeline->RemoveListener(callback, context);
}

void PnTimelineSetOrigin(CTimeline* timeline, float origin) {
    if (ASSERT(timeline))
        timeline->SetOrigin(origin, false);
}

void PnTimelineSetScaleAndOrigin(CTimeline* timeline, float scale, float origin) {
    if (ASSERT(timeline))
        timeline->SetScaleAndOrigin(scale, origin);
}

// Moves the view by the same 20 pixels as one auto-scroll tick, so the time covered depends on the
// scale.
void PnTimelineScrollLeft(CTimeline* timeline) {
    if (ASSERT(timeline))
        timeline->Scroll(-SCROLL_PIXELS);
}

void PnTimelineScrollRight(CTimeline* timeline) {
    if (ASSERT(timeline))
        timeline->Scroll(SCROLL_PIXELS);
}

}  // namespace NPanel
