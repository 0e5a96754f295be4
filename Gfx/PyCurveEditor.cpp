// The curve editor window of curve.Curve, built from the panel toolkit's public calls.
// Every toolkit callback here gets the curve object as its context; the editor's
// destruction detaches them before the handles close, so none outlives the object.
#include "Gfx/PyCurveEditor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Core/Basics/Str.h"
#include "Core/Common/Prop.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtIds.h"
#include "Gfx/Audio/AudioPlayer.h"
#include "Services/Panel/PnControl.h"
#include "Services/Panel/PnCurve.h"
#include "Services/Panel/PnMessage.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Services/Panel/PnTimeline.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyPanel.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

using NPanel::HPanel;
using NPanel::HTimeline;

namespace {

constexpr int CURVE_EDITOR_WIDTH = 800, CURVE_EDITOR_HEIGHT = 256;
constexpr int CURVE_EDITOR_SIDE_WIDTH = 160;  // the side panel, and the timeline's header
constexpr unsigned CURVE_EDITOR_TEXT_CHARS = 64;   // name, time and value fields
constexpr unsigned CURVE_EDITOR_FIELD_CHARS = 16;  // modifier fields
constexpr unsigned CURVE_EDITOR_SELECTION_GROW_STEP = 64;
constexpr unsigned CURVE_EDITOR_POINTS_GROW_STEP = 21;
constexpr float CURVE_EDITOR_ZOOM = 1.5f;
constexpr float CURVE_EDITOR_STEP_PIXELS = 16.0f;  // Left and Right move the music this far
// The engine's code of the minus key; the toolkit reports that key as NPanel::KEY_MINUS.
constexpr int CURVE_EDITOR_KEY_MINUS = 7;
// Side panel rows: the modifier rows start here, one every 16 pixels.
constexpr int CURVE_EDITOR_ROW_TOP = 162, CURVE_EDITOR_ROW_STEP = 16;

constexpr u32 PlaceFar(int offset) { return NPanel::PLACE_REL(NPanel::PLACE_MAX, offset); }

}  // namespace

struct CurveEditor {
    u32 audio = 0;  // bindAudio was called
    HPanel panel = nullptr;
    HPanel side = nullptr;  // "curveLeft"
    HCurve control = nullptr;
    HTimeline timeline = nullptr;
    TFArray<u32> selection;  // as the control last reported it
    float valueRange[2] = {0.0f, 1.0f};
    wchar nameText[CURVE_EDITOR_TEXT_CHARS] = {};
    u32 nextId = 0;
    int function = CURVE_FUNCTION_FFT;  // the "fun" drop list
    int op = CURVE_OP_NONE;             // the "op" drop list
    TFArray<CurvePoint> points;         // the keys as edited, by the control's ids
    wchar timeText[CURVE_EDITOR_TEXT_CHARS] = {};
    int interpolation = 0;
    wchar valueText[CURVE_EDITOR_TEXT_CHARS] = {};
    wchar frequencyText[CURVE_EDITOR_FIELD_CHARS] = {};
    wchar maxText[CURVE_EDITOR_FIELD_CHARS] = {};
    wchar minText[CURVE_EDITOR_FIELD_CHARS] = {};
    wchar indexText[CURVE_EDITOR_FIELD_CHARS] = {};
    // The Panels edit handed out, one reference each: a Panel's deallocation detaches
    // its window's callbacks, which are the editor's.
    TFArray<PyObject*> windows;
};

namespace {

// The curves whose editor was opened, in the order of their first edit. ADVANCE runs
// CurveEditorAdvance in s_advanceContext while the list is not empty.
TFArray<PyCurveObject*> s_editedCurves;
Event::EventContext* s_advanceContext;

PyCurveObject* Curve(void* context) { return static_cast<PyCurveObject*>(context); }

// ---- Points ----------------------------------------------------------------------------

// The control takes only these; other keys stay in the curve and out of the control.
bool InControlRange(const CurvePoint& p) {
    return p.time >= CURVE_TIME_MIN && p.time <= CURVE_TIME_MAX && std::isfinite(p.value);
}

void AddToControl(CurveEditor* e, const CurvePoint& p) {
    if (!InControlRange(p))
        return;
    const CurvePosition at = {p.time, p.value};
    PnCurveAddPoint(e->control, p.id, &at);
}

int FindPoint(const CurveEditor* e, u32 id) {
    for (unsigned i = 0; i < e->points.Count(); ++i)
        if (e->points[i].id == id)
            return int(i);
    return -1;
}

// Ascending time; a NaN time (from a file) sorts last, so the order stays strict.
bool Earlier(const CurvePoint& a, const CurvePoint& b) {
    if (std::isnan(a.time))
        return false;
    return std::isnan(b.time) || a.time < b.time;
}

// Sorts the points and hands their times and values to the curve.
void CurveEditorApplyPoints(PyCurveObject* self) {
    CurveEditor* e = self->editor;
    std::stable_sort(e->points.Ptr(), e->points.Ptr() + e->points.Count(), Earlier);
    const unsigned n = e->points.Count();
    TFArray<float> times(n), values(n);
    for (unsigned i = 0; i < n; ++i) {
        times[i] = e->points[i].time;
        values[i] = e->points[i].value;
    }
    self->curve.SetKeys(n, times.Ptr(), values.Ptr());
}

// ---- Side panel ------------------------------------------------------------------------

// The time and value of the one selected point (empty otherwise) into their fields, then
// every field from its data.
void CurveEditorShowSelection(CurveEditor* e) {
    const int i = e->selection.Count() == 1 ? FindPoint(e, e->selection[0]) : -1;
    if (i >= 0) {
        StrPrintf(e->timeText, CURVE_EDITOR_TEXT_CHARS, u"%g", double(e->points[unsigned(i)].time));
        StrPrintf(e->valueText, CURVE_EDITOR_TEXT_CHARS, u"%g", double(e->points[unsigned(i)].value));
    } else {
        e->timeText[0] = e->valueText[0] = 0;
    }
    NPanel::PanelSetValue(e->side, nullptr);
}

// The selection becomes, per position, the first point (in time order) standing there.
void CurveEditorReselect(CurveEditor* e, unsigned count, const CurvePosition* positions) {
    e->selection.SetCount(0);
    for (unsigned k = 0; k < count; ++k) {
        for (unsigned i = 0; i < e->points.Count(); ++i) {
            const CurvePoint& p = e->points[i];
            if (p.time == positions[k].time && p.value == positions[k].value) {
                e->selection.Add(p.id);
                break;
            }
        }
    }
    CurveEditorShowSelection(e);
    PnCurveSetSelection(e->control, e->selection.Count(), e->selection.Ptr());
}

void CurveEditorSetName(void* context, const char*, int committed) {
    if (committed && Curve(context)->editor)
        Curve(context)->curve.SetName(Curve(context)->editor->nameText);
}

// Time or value of the one selected point from its field: text that is no number reads 0;
// a value that is not finite is refused and the field shows the point's value again.
void SetPointField(void* context, int committed, bool time) {
    PyCurveObject* self = Curve(context);
    CurveEditor* e = self->editor;
    if (!committed || !e || e->selection.Count() != 1)
        return;
    const int i = FindPoint(e, e->selection[0]);
    if (i < 0)
        return;
    wchar* text = time ? e->timeText : e->valueText;
    float& field = time ? e->points[unsigned(i)].time : e->points[unsigned(i)].value;
    const float number = StrToFloat(text, nullptr);
    if (!std::isfinite(number)) {
        StrPrintf(text, CURVE_EDITOR_TEXT_CHARS, u"%g", double(field));
        NPanel::PanelSetValue(e->side, time ? "time" : "value");
        return;
    }
    field = number;
    CurveEditorApplyPoints(self);
}

void CurveEditorSetTime(void* context, const char*, int committed) { SetPointField(context, committed, true); }
void CurveEditorSetValue(void* context, const char*, int committed) { SetPointField(context, committed, false); }

void CurveEditorSetType(void* context, const char*, int) {
    CurveEditor* e = Curve(context)->editor;
    if (!e || unsigned(e->interpolation) >= CURVE_TYPE_COUNT)
        return;
    Curve(context)->curve.SetType(CurveType(e->interpolation));
    NPanel::PanelSetValue(e->panel, "curve");
}

// A modifier field's number; false when it is not finite, and the field then shows the
// curve's current value again.
bool FieldNumber(CurveEditor* e, wchar* text, const char* name, float current, float* out) {
    *out = StrToFloat(text, nullptr);
    if (std::isfinite(*out))
        return true;
    StrPrintf(text, CURVE_EDITOR_FIELD_CHARS, u"%g", double(current));
    NPanel::PanelSetValue(e->side, name);
    return false;
}

// The curve's modifier from the drop lists and fields; nothing changes while a field
// holds a number that is not finite.
void CurveEditorApplyModifier(void* context, const char*, int committed) {
    PyCurveObject* self = Curve(context);
    CurveEditor* e = self->editor;
    if (!committed || !e || unsigned(e->op) >= CURVE_OP_COUNT || unsigned(e->function) >= CURVE_FUNCTION_COUNT)
        return;
    const CurveModifier& current = self->curve.GetModifier();
    CurveModifier mod;
    mod.function = CurveModifierFunction(e->function);
    mod.op = CurveModifierOp(e->op);
    const bool finite = FieldNumber(e, e->frequencyText, "Freq", current.frequency, &mod.frequency) &
                        FieldNumber(e, e->minText, "Min", current.min, &mod.min) &
                        FieldNumber(e, e->maxText, "Max", current.max, &mod.max);
    if (!finite)
        return;
    mod.fftPos = StrToUnsigned(e->indexText, nullptr, 10);
    mod.fftSource = nullptr;
    self->curve.SetModifier(mod);
}

// Places the side panel's control name and, with a callback, has it call the curve.
void Arrange(PyCurveObject* self, const char* name, const u32 (&edges)[4], NPanel::ChangeCallback callback) {
    HPanel side = self->editor->side;
    NPanel::PanelPlace(side, name, edges[0], edges[1], edges[2], edges[3]);
    if (callback)
        NPanel::PanelSetCallback(side, name, callback, self);
}

// A label "lbl<text>" and a 16-character modifier field "<text>" at row y.
void CurveEditorAddRow(PyCurveObject* self, int y, const char* text, wchar* buffer) {
    HPanel side = self->editor->side;
    char label[CURVE_EDITOR_FIELD_CHARS];
    StrPrintf(label, sizeof(label), "lbl%s", text);
    CPyText wide(text);
    NPanel::PanelAddLabel(side, label, nullptr, wide.Ptr());
    Arrange(self, label, {4, u32(y), 88, u32(y + 12)}, nullptr);
    NPanel::PanelAddEdit(side, text, nullptr, CURVE_EDITOR_FIELD_CHARS, buffer, 0);
    Arrange(self, text, {92, u32(y - 1), PlaceFar(-4), u32(y + 13)}, CurveEditorApplyModifier);
}

// "curveLeft" anew: the point fields, interpolation, modifier and, while the chosen op
// is not None, the function and its rows. Rebuilt only on load.
void CurveEditorBuildSidePanel(PyCurveObject* self) {
    CurveEditor* e = self->editor;
    HPanel side = e->side;
    NPanel::PanelReset(side);
    struct Label {
        const char* name;
        const wchar* text;
        u32 edges[4];
    };
    const Label labels[] = {
        {"lblName", u"Name", {4, 4, 88, 16}},
        {"lblTime", u"Time", {4, 24, 88, 36}},
        {"lblValue", u"Value", {4, 38, 88, 50}},
        {"lblInterp", u"Interpolation", {4, 60, PlaceFar(-4), 72}},
        {"lblOp", u"Modifier", {4, 94, PlaceFar(-4), 106}},
        {"lblFun", u"Function", {4, 128, PlaceFar(-4), 140}},  // with a modifier only
    };
    const bool modified = e->op != CURVE_OP_NONE;
    const unsigned labelCount = modified ? std::size(labels) : std::size(labels) - 1;
    for (unsigned i = 0; i < labelCount; ++i) {
        NPanel::PanelAddLabel(side, labels[i].name, nullptr, labels[i].text);
        Arrange(self, labels[i].name, labels[i].edges, nullptr);
    }
    struct Field {
        const char* name;
        wchar* buffer;
        NPanel::ChangeCallback callback;
        u32 edges[4];
    };
    const Field fields[] = {{"name", e->nameText, CurveEditorSetName, {92, 3, PlaceFar(-4), 17}},
                            {"time", e->timeText, CurveEditorSetTime, {92, 23, PlaceFar(-4), 37}},
                            {"value", e->valueText, CurveEditorSetValue, {92, 37, PlaceFar(-4), 51}}};
    for (const Field& f : fields) {
        NPanel::PanelAddEdit(side, f.name, nullptr, CURVE_EDITOR_TEXT_CHARS, f.buffer, 0);
        Arrange(self, f.name, f.edges, f.callback);
    }
    NPanel::PanelAddDropList(side, "interpolation", nullptr, CURVE_TYPE_COUNT, CurveTypeNames(), &e->interpolation, 0);
    Arrange(self, "interpolation", {4, 74, PlaceFar(-4), 90}, CurveEditorSetType);
    NPanel::PanelAddDropList(side, "op", nullptr, CURVE_OP_COUNT, CurveOpNames(), &e->op, 0);
    Arrange(self, "op", {4, 108, PlaceFar(-4), 124}, CurveEditorApplyModifier);
    if (modified) {
        NPanel::PanelAddDropList(side, "fun", nullptr, CURVE_FUNCTION_COUNT, CurveFunctionNames(), &e->function, 0);
        Arrange(self, "fun", {4, 142, PlaceFar(-4), 158}, CurveEditorApplyModifier);
        const int y = CURVE_EDITOR_ROW_TOP;
        CurveEditorAddRow(self, y, "Min", e->minText);
        CurveEditorAddRow(self, y + CURVE_EDITOR_ROW_STEP, "Max", e->maxText);
        if (e->function == CURVE_FUNCTION_FFT)
            CurveEditorAddRow(self, y + 2 * CURVE_EDITOR_ROW_STEP, "Index", e->indexText);
        else
            CurveEditorAddRow(self, y + 2 * CURVE_EDITOR_ROW_STEP, "Freq", e->frequencyText);
    }
    CurveEditorShowSelection(e);
}

// ---- The curve control -----------------------------------------------------------------

void OnAdd(PyCurveObject* self, const CurvePosition* at) {
    CurveEditor* e = self->editor;
    const CurvePoint p = {e->nextId++, at->time, at->value};
    e->points.Add(p);
    AddToControl(e, p);
    CurveEditorApplyPoints(self);
}

void OnRemove(PyCurveObject* self, const CurveEventPoints* data) {
    CurveEditor* e = self->editor;
    for (unsigned k = 0; k < data->count; ++k) {
        const int i = FindPoint(e, data->ids[k]);
        if (i < 0)
            continue;
        e->points.Move(unsigned(i), unsigned(i) + 1, e->points.Count() - unsigned(i) - 1);
        e->points.SetCount(e->points.Count() - 1);
        PnCurveRemovePoint(e->control, data->ids[k]);
    }
    CurveEditorApplyPoints(self);
}

void OnMove(PyCurveObject* self, const CurveEventPoints* data) {
    CurveEditor* e = self->editor;
    if (!data->positions)
        return;
    for (unsigned k = 0; k < data->count; ++k) {
        const int i = FindPoint(e, data->ids[k]);
        if (i >= 0) {
            e->points[unsigned(i)].time = data->positions[k].time;
            e->points[unsigned(i)].value = data->positions[k].value;
        }
    }
    CurveEditorApplyPoints(self);
    CurveEditorReselect(e, data->count, data->positions);
}

// The control's points (sorted by time) by the curve's own rules: its interpolation and
// modifier, through CCurve::EvaluateSegment.
float CurveEditorEvaluate(void* context, float t, unsigned count, const CurvePoint* points) {
    const CCurve& curve = Curve(context)->curve;
    if (!count)
        return curve.ApplyModifier(t, 0.0f);
    const CurveSegment s = CurveFindSegment(t, count, [points](unsigned i) { return points[i].time; });
    if (s.hold) {
        const CCurve::Key key = {0.0f, points[s.k0].value};
        return curve.EvaluateSegment(t, key, key, key, key);
    }
    auto key = [points](unsigned i) { return CCurve::Key{points[i].time, points[i].value}; };
    return curve.EvaluateSegment(t, key(s.prev), key(s.k0), key(s.k1), key(s.next));
}

// The music's level over one pixel's worth of time, behind the curve once bound.
float CurveEditorDrawAudio(void* context, float t, unsigned, const CurvePoint*) {
    const CurveEditor* e = Curve(context)->editor;
    if (!e || !e->audio)
        return 0.0f;
    return AudioGetSamplePeak(t, 1.0f / NPanel::PnTimelineGetScale(e->timeline));
}

// ---- Keys and the timeline -------------------------------------------------------------

void Zoom(CurveEditor* e, float factor) {
    NPanel::PnTimelineSetScale(e->timeline, NPanel::PnTimelineGetScale(e->timeline) * factor);
    float origin, values[2], scales[2];
    PnCurveGetView(e->control, &origin, values, scales);
    PnCurveSetView(e->control, origin, e->valueRange, scales);
}

// Removes the selected points; the last point takes each removed one's place.
void DeleteSelection(PyCurveObject* self) {
    CurveEditor* e = self->editor;
    for (unsigned k = 0; k < e->selection.Count(); ++k) {
        const u32 id = e->selection[k];
        const int i = FindPoint(e, id);
        if (i < 0)
            continue;
        PnCurveRemovePoint(e->control, id);
        e->points[unsigned(i)] = e->points[e->points.Count() - 1];
        e->points.SetCount(e->points.Count() - 1);
    }
    e->selection.SetCount(0);
    CurveEditorApplyPoints(self);
}

// Copies of the selection shifted so that its first point lands at the timeline's time;
// the copied points stay selected.
void DuplicateSelection(PyCurveObject* self) {
    CurveEditor* e = self->editor;
    const int first = e->selection.Count() ? FindPoint(e, e->selection[0]) : -1;
    if (first < 0)
        return;
    const float t0 = e->points[unsigned(first)].time;
    const float now = NPanel::PnTimelineGetTime(e->timeline);
    TFArray<CurvePosition> copied;
    for (unsigned k = 0; k < e->selection.Count(); ++k) {
        const int i = FindPoint(e, e->selection[k]);
        if (i < 0)
            continue;
        const CurvePoint p = e->points[unsigned(i)];
        copied.Add({p.time, p.value});
        const CurvePoint copy = {e->nextId++, p.time - t0 + now, p.value};
        e->points.Add(copy);
        AddToControl(e, copy);
    }
    CurveEditorApplyPoints(self);
    CurveEditorReselect(e, copied.Count(), copied.Ptr());
}

void StepMusic(CurveEditor* e, float direction) {
    AudioSetTime(AudioGetTime() + direction * AudioGetSpeed() * CURVE_EDITOR_STEP_PIXELS /
                                      NPanel::PnTimelineGetScale(e->timeline));
}

int CurveEditorKey(void* user, unsigned event, int* args) {
    PyCurveObject* self = Curve(user);
    CurveEditor* e = self->editor;
    if (event != NPanel::EVENT_KEYDOWN || !args || !e)
        return 0;
    switch (args[0]) {
    case CURVE_EDITOR_KEY_MINUS:
    case NPanel::KEY_MINUS: Zoom(e, 1.0f / CURVE_EDITOR_ZOOM); break;
    case NPanel::KEY_PLUS: Zoom(e, CURVE_EDITOR_ZOOM); break;
    case NPanel::KEY_DELETE: DeleteSelection(self); break;
    case NPanel::KEY_SPACE: AudioSetPaused(!AudioIsPaused()); break;
    case NPanel::KEY_HOME: AudioSetTime(0.0f); break;
    case NPanel::KEY_DOWN: DuplicateSelection(self); break;
    case NPanel::KEY_LEFT: StepMusic(e, -1.0f); break;
    case NPanel::KEY_RIGHT: StepMusic(e, 1.0f); break;
    default: break;
    }
    return 0;
}

// The user moved the timeline's time: the music follows.
void CurveEditorTimeline(void*, int event, const void* value) {
    if (event == NPanel::TIMELINE_EVENT_TIME && value)
        AudioSetTime(*static_cast<const float*>(value));
}

void CurveEditorAdvance(const EventMsg*, const void*) {
    if (!s_editedCurves.Count())
        return;
    const float now = AudioGetTime();
    for (unsigned i = 0; i < s_editedCurves.Count(); ++i)
        if (const CurveEditor* e = s_editedCurves[i]->editor)
            NPanel::PnTimelineSetTime(e->timeline, now);
}

// ---- Life ------------------------------------------------------------------------------

void Follow(PyCurveObject* self) {
    for (unsigned i = 0; i < s_editedCurves.Count(); ++i)
        if (s_editedCurves[i] == self)
            return;
    s_editedCurves.Add(self);
    // Registered while some curve is edited rather than at each construction while none
    // is: that rule, with its removal at each destruction that leaves none edited, could
    // remove a registration it never made. Handlers belong to the running event context;
    // outside one there is none to take them.
    if (s_editedCurves.Count() == 1 && PropContextGet() && !EventHasHandler(ADVANCE, CurveEditorAdvance)) {
        s_advanceContext = EventContextGet();
        EventRegisterHandler(ADVANCE, CurveEditorAdvance, 0);
    }
}

void Unfollow(PyCurveObject* self) {
    const unsigned n = s_editedCurves.Count();
    for (unsigned i = 0; i < n; ++i) {
        if (s_editedCurves[i] != self)
            continue;
        s_editedCurves.Move(i, i + 1, n - i - 1);
        s_editedCurves.SetCount(n - 1);
        break;
    }
    if (s_editedCurves.Count() || !s_advanceContext)
        return;
    // From another context (or none) the handler stays, and finds no curve to update.
    if (PropContextGet() && EventContextGet() == s_advanceContext)
        EventUnregisterHandler(ADVANCE, CurveEditorAdvance);
    s_advanceContext = nullptr;
}

template <class H>
void Track(H handle) {
    if (handle)
        PyTrackHandleAdd(handle);
}

template <class H>
void CloseTracked(H* handle) {
    if (!*handle)
        return;
    PyTrackHandleRemove(*handle);
    HandleClose(*handle);
    *handle = nullptr;
}

// Detaches every callback of the window first: a Panel the script still holds keeps the
// window, which must then call into nothing of this curve.
void FreeEditor(CurveEditor* e) {
    if (e->panel)
        NPanel::PanelDetachCallbacks(e->panel);
    if (e->side)
        NPanel::PanelDetachCallbacks(e->side);
    CloseTracked(&e->panel);
    CloseTracked(&e->side);
    CloseTracked(&e->control);
    CloseTracked(&e->timeline);
    for (unsigned i = 0; i < e->windows.Count(); ++i)
        Py_DECREF(e->windows[i]);
    delete e;
}

// A new Panel for the editor's window.
PyObject* WindowObject(CurveEditor* e) {
    PyPanelObject* window = PyPanelNew();
    if (!window)
        return nullptr;
    window->handle = HandleDuplicate(e->panel);
    PyTrackHandleAdd(window->handle);
    PyObject_GC_Track(window);
    e->windows.Add(Py_NewRef(reinterpret_cast<PyObject*>(window)));
    return reinterpret_cast<PyObject*>(window);
}

// The window, its timeline, side panel and curve control, placed; false when the toolkit
// refused one of them.
bool BuildWindow(PyCurveObject* self, CurveEditor* e, const char* title) {
    CPyText wideTitle(title);
    e->panel =
        NPanel::PanelCreate(wideTitle.Ptr(), CURVE_EDITOR_WIDTH, CURVE_EDITOR_HEIGHT, CurveEditorKey, self, 0, nullptr);
    Track(e->panel);
    if (!e->panel)
        return false;
    e->timeline = NPanel::PnTimelineCreate(e->panel, "timeline", nullptr, CurveEditorTimeline, self);
    Track(e->timeline);
    e->side = NPanel::PanelAddPanel(e->panel, nullptr, nullptr, "curveLeft", "timeline");
    Track(e->side);
    e->control = PnCurveCreate(e->panel, "curve", "timeline", CurveEditorChange, self, CurveEditorEvaluate);
    Track(e->control);
    if (!e->timeline || !e->side || !e->control)
        return false;
    NPanel::PanelPlace(e->panel, "timeline", 0, 0, PlaceFar(0), PlaceFar(0));
    NPanel::PanelPlace(e->panel, "curveLeft", 0, 0, CURVE_EDITOR_SIDE_WIDTH, PlaceFar(0));
    NPanel::PanelPlace(e->panel, "curve", CURVE_EDITOR_SIDE_WIDTH, 0, PlaceFar(0), PlaceFar(0));
    NPanel::PnTimelineSetHeaderWidth(e->timeline, CURVE_EDITOR_SIDE_WIDTH);
    return PnCurveSetValueRange(e->control, e->valueRange);
}

}  // namespace

void CurveEditorChange(void* context, int event, const void* data) {
    PyCurveObject* self = Curve(context);
    if (!self->editor || !data)
        return;
    switch (event) {
    case CURVE_EVENT_ADD: OnAdd(self, static_cast<const CurvePosition*>(data)); break;
    case CURVE_EVENT_REMOVE: OnRemove(self, static_cast<const CurveEventPoints*>(data)); break;
    case CURVE_EVENT_MOVE: OnMove(self, static_cast<const CurveEventPoints*>(data)); break;
    case CURVE_EVENT_SELECT: {
        auto* selected = static_cast<const CurveEventPoints*>(data);
        self->editor->selection.Copy(selected->ids, selected->count);
        CurveEditorShowSelection(self->editor);
        break;
    }
    default: break;
    }
}

PyObject* CurveEditorOpen(PyCurveObject* self, const char* title, float min, float max) {
    if (!std::isfinite(min) || !std::isfinite(max) || !(min < max))
        return PyRaise(PyExc_ValueError, "edit", "the value range %g ... %g needs finite bounds, min below max",
                       double(min), double(max));
    CurveEditor* e = self->editor;
    if (e && NPanel::PanelGetWindow(e->panel)) {
        NPanel::PanelSetFocus(e->panel);
        return WindowObject(e);
    }
    // An editor whose window the user closed gives way to a new one; the keys are the curve's.
    if (e) {
        self->editor = nullptr;
        FreeEditor(e);
    }
    e = new CurveEditor;
    e->selection.SetGrowStep(CURVE_EDITOR_SELECTION_GROW_STEP);
    e->points.SetGrowStep(CURVE_EDITOR_POINTS_GROW_STEP);
    e->valueRange[0] = min;
    e->valueRange[1] = max;
    CPyErrorLine error;
    if (!BuildWindow(self, e, title)) {
        FreeEditor(e);
        return error.Raise(PyExc_RuntimeError, "edit");
    }
    self->editor = e;
    CurveEditorLoad(self);
    Follow(self);
    return WindowObject(e);
}

bool CurveEditorBindAudio(PyCurveObject* self) {
    CurveEditor* e = self->editor;
    if (!e || !NPanel::PanelGetWindow(e->panel)) {
        PyRaise(PyExc_RuntimeError, "bindAudio", "the curve's editor is not open");
        return false;
    }
    e->audio = 1;
    PnCurveSetDrawCallback(e->control, CurveEditorDrawAudio);
    return true;
}

void CurveEditorLoad(PyCurveObject* self) {
    CurveEditor* e = self->editor;
    if (!e)
        return;
    e->selection.SetCount(0);
    e->points.SetCount(0);
    PnCurveClear(e->control);
    e->interpolation = int(self->curve.GetType());
    CurveEditorBuildSidePanel(self);
    const unsigned n = self->curve.GetKeyCount();
    for (unsigned i = 0; i < n; ++i) {
        const CurvePoint p = {i, self->curve.GetTimes()[i], self->curve.GetValues()[i]};
        AddToControl(e, p);
        e->points.Add(p);
    }
    e->nextId = n;
}

void CurveEditorDestroy(PyCurveObject* self) {
    Unfollow(self);
    if (CurveEditor* e = self->editor) {
        self->editor = nullptr;
        FreeEditor(e);
    }
}
