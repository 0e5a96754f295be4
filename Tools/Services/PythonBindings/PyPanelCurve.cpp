// panel.Curve: a curve-editing control of a Panel whose points the script keeps, reads
// back and evaluates. The script's copy and the control's hold the same points: every
// change goes to both, the control first (it refuses bad positions and unknown ids with
// its Error line, and then nothing changes). Point ids come from one counter shared by
// every curve.
#include <algorithm>
#include <cmath>
#include <new>

#include "Services/Panel/PnCurve.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

constexpr unsigned CURVE_SELECTION_GROW_STEP = 64;
// The last id the counter may hand out: the largest a script can pass back (ids are ints
// in the method formats), well below the one the control keeps for the point that follows
// a click.
constexpr u32 CURVE_LAST_ID = 0x7FFFFFFF;
static_assert(CURVE_LAST_ID < CURVE_PROVISIONAL_ID);

// The largest point id handed out or given, for every curve.
u32 s_curvePointId = 0;

struct PyCurveObject {
    PyObject_HEAD
    HCurve handle;  // recorded with the PyTrack handle list
    // Sorted by time, equal times in the order they came, up to `sorted`; points added
    // since go after it until something reads the order (Settle).
    TFArray<PanelCurvePoint> points;
    unsigned sorted;
    TFArray<u32> selection;
};

PyCurveObject* Self(PyObject* self) { return reinterpret_cast<PyCurveObject*>(self); }

bool ByTime(const PanelCurvePoint& a, const PanelCurvePoint& b) { return a.time < b.time; }

// Sorts every point again (after moves and removals): equal times keep their order.
void Sort(PyCurveObject* curve) {
    std::stable_sort(curve->points.Ptr(), curve->points.Ptr() + curve->points.Count(), ByTime);
    curve->sorted = curve->points.Count();
}

// Puts the points added since the last sort in place, each after the points of equal
// time before it: the order sorting after every addition would give, for one sort.
TFArray<PanelCurvePoint>& Settle(PyCurveObject* curve) {
    PanelCurvePoint* p = curve->points.Ptr();
    unsigned n = curve->points.Count();
    if (curve->sorted < n) {
        std::stable_sort(p + curve->sorted, p + n, ByTime);
        std::inplace_merge(p, p + curve->sorted, p + n, ByTime);
        curve->sorted = n;
    }
    return curve->points;
}

// The index of the point with id in the settled points, or -1.
int Find(PyCurveObject* curve, u32 id) {
    Settle(curve);
    for (unsigned i = 0; i < curve->points.Count(); ++i)
        if (curve->points[i].id == id)
            return int(i);
    return -1;
}

// The curve's handle while its panel's window is open; null with RuntimeError otherwise.
HCurve OpenCurve(PyObject* self, const char* function) {
    HCurve handle = Self(self)->handle;
    return PyPanelControlOpen(PnCurveFromHandle(handle), function) ? handle : nullptr;
}

// A script's id as a point id; false with ValueError for a negative one, which as a point
// id would run the shared counter past its last id.
bool IdArg(int id, const char* function) {
    if (id >= 0)
        return true;
    PyRaise(PyExc_ValueError, function, "point id %d is negative", id);
    return false;
}

bool PositionArg(PyObject* obj, CurvePosition* out) {
    Coord2f at;
    if (!PyObjectToFloat2(obj, &at))
        return false;
    *out = {at.x, at.y};
    return true;
}

void CurveDealloc(PyObject* self) {
    PyCurveObject* curve = Self(self);
    PyPanelHandleClose(curve->handle);
    curve->points.~TFArray();
    curve->selection.~TFArray();
    Py_TYPE(self)->tp_free(self);
}

PyObject* CurveNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* panelArg;
    const char *name, *parent;
    if (!PyArgNoKeywords(kwargs, "curve") || !PyArg_ParseTuple(args, "Oss:curve", &panelArg, &name, &parent))
        return nullptr;
    PyPanelObject* panel = PyPanelControlParent(panelArg, "curve");
    if (!panel)
        return nullptr;
    PyCurveObject* curve = Self(type->tp_alloc(type, 0));
    if (!curve)
        return nullptr;
    new (&curve->points) TFArray<PanelCurvePoint>();
    curve->sorted = 0;
    curve->points.SetGrowStep(PANEL_CURVE_GROW_STEP);
    new (&curve->selection) TFArray<u32>();
    curve->selection.SetGrowStep(CURVE_SELECTION_GROW_STEP);
    CPyErrorLine error;
    curve->handle = PnCurveCreate(panel->handle, name, *parent ? parent : nullptr, PyCurveChange, curve, nullptr);
    if (!curve->handle) {
        Py_DECREF(curve);
        return error.Raise(PyExc_ValueError, "curve");
    }
    PyTrackHandleAdd(curve->handle);
    return reinterpret_cast<PyObject*>(curve);
}

// ---- Methods ----------------------------------------------------------------------------

PyObject* AddPoint(PyObject* self, PyObject* args) {
    int id;
    PyObject* at;
    CurvePosition position;
    if (!PyArg_ParseTuple(args, "iO:addPoint", &id, &at) || !IdArg(id, "addPoint") || !PositionArg(at, &position))
        return nullptr;
    HCurve handle = OpenCurve(self, "addPoint");
    if (!handle)
        return nullptr;
    CurvePosition held;
    if (PnCurveFromHandle(handle)->GetPoint(u32(id), &held))  // the control holds the same ids
        return PyRaise(PyExc_ValueError, "addPoint", "the curve already holds point %d", id);
    CPyErrorLine error;
    if (!PnCurveAddPoint(handle, u32(id), &position))
        return error.Raise(PyExc_ValueError, "addPoint");
    s_curvePointId = std::max(s_curvePointId, u32(id));
    Self(self)->points.Add({u32(id), position.time, position.value});
    Py_RETURN_NONE;
}

PyObject* Clear(PyObject* self, PyObject*) {
    HCurve handle = OpenCurve(self, "clear");
    if (!handle)
        return nullptr;
    PnCurveClear(handle);
    Self(self)->points.SetCount(0);
    Self(self)->sorted = 0;
    Py_RETURN_NONE;
}

// All copies or none: a copy the control would refuse refuses the whole call.
PyObject* CopySelection(PyObject* self, PyObject* args) {
    float t;
    if (!PyArg_ParseTuple(args, "f:copySelection", &t))
        return nullptr;
    HCurve handle = OpenCurve(self, "copySelection");
    if (!handle)
        return nullptr;
    PyCurveObject* curve = Self(self);
    TFArray<PanelCurvePoint> copies;
    float earliest = 0;
    for (unsigned k = 0; k < curve->selection.Count(); ++k) {
        int i = Find(curve, curve->selection[k]);
        if (i < 0)
            continue;
        const PanelCurvePoint& p = curve->points[unsigned(i)];
        earliest = copies.Count() ? std::min(earliest, p.time) : p.time;
        copies.Add(p);
    }
    if (copies.Count() > CURVE_LAST_ID - s_curvePointId)
        return PyRaise(PyExc_ValueError, "copySelection", "no point ids are left for %u copies", copies.Count());
    for (unsigned k = 0; k < copies.Count(); ++k) {
        copies[k].time += t - earliest;
        CurvePosition position = {copies[k].time, copies[k].value};
        if (!std::isfinite(position.time) || position.time < CURVE_TIME_MIN || position.time > CURVE_TIME_MAX) {
            // The control's own words for the refusal; it adds nothing.
            CPyErrorLine error;
            PnCurveAddPoint(handle, CURVE_PROVISIONAL_ID, &position);
            return error.Raise(PyExc_ValueError, "copySelection");
        }
    }
    for (unsigned k = 0; k < copies.Count(); ++k) {
        copies[k].id = ++s_curvePointId;
        CurvePosition position = {copies[k].time, copies[k].value};
        PnCurveAddPoint(handle, copies[k].id, &position);
        curve->points.Add(copies[k]);
    }
    Py_RETURN_NONE;
}

PyObject* Evaluate(PyObject* self, PyObject* args) {
    float t;
    if (!PyArg_ParseTuple(args, "f:evaluate", &t))
        return nullptr;
    const TFArray<PanelCurvePoint>& points = Settle(Self(self));
    return PyFloat_FromDouble(PyPanelLinearEvaluate(t, points.Count(), points.Ptr()));
}

PyObject* GetPoints(PyObject* self, PyObject*) {
    const TFArray<PanelCurvePoint>& points = Settle(Self(self));
    PyObject* list = PyList_New(points.Count());
    for (unsigned i = 0; list && i < points.Count(); ++i) {
        PyObject* point = Py_BuildValue("(Iff)", points[i].id, double(points[i].time), double(points[i].value));
        if (!point) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, i, point);
    }
    return list;
}

PyObject* MovePoint(PyObject* self, PyObject* args) {
    int id;
    PyObject* at;
    CurvePosition position;
    if (!PyArg_ParseTuple(args, "iO:movePoint", &id, &at) || !IdArg(id, "movePoint") || !PositionArg(at, &position))
        return nullptr;
    HCurve handle = OpenCurve(self, "movePoint");
    if (!handle)
        return nullptr;
    CPyErrorLine error;
    if (!PnCurveMovePoint(handle, u32(id), &position))
        return error.Raise(PyExc_ValueError, "movePoint");
    int i = Find(Self(self), u32(id));  // the control holds the same ids
    if (i >= 0) {
        Self(self)->points[unsigned(i)].time = position.time;
        Self(self)->points[unsigned(i)].value = position.value;
        Sort(Self(self));
    }
    Py_RETURN_NONE;
}

// Removes the point at index i of the settled points; the others keep their order (so
// equal times stay in the order they came).
void RemoveAt(PyCurveObject* curve, unsigned i) {
    unsigned n = curve->points.Count();
    MemMove(curve->points.Ptr() + i, curve->points.Ptr() + i + 1, (n - i - 1) * sizeof(PanelCurvePoint));
    curve->points.SetCount(n - 1);
    curve->sorted = n - 1;
}

PyObject* RemovePoint(PyObject* self, PyObject* args) {
    int id;
    if (!PyArg_ParseTuple(args, "i:removePoint", &id) || !IdArg(id, "removePoint"))
        return nullptr;
    HCurve handle = OpenCurve(self, "removePoint");
    if (!handle)
        return nullptr;
    CPyErrorLine error;
    if (!PnCurveRemovePoint(handle, u32(id)))
        return error.Raise(PyExc_ValueError, "removePoint");
    int i = Find(Self(self), u32(id));  // the control holds the same ids
    if (i >= 0)
        RemoveAt(Self(self), unsigned(i));
    Py_RETURN_NONE;
}

PyObject* SetRange(PyObject* self, PyObject* args, bool time) {
    const char* function = time ? "setTimeRange" : "setValueRange";
    float range[2];
    if (!PyArg_ParseTuple(args, time ? "ff:setTimeRange" : "ff:setValueRange", &range[0], &range[1]))
        return nullptr;
    HCurve handle = OpenCurve(self, function);
    if (!handle)
        return nullptr;
    CPyErrorLine error;
    if (!(time ? PnCurveSetTimeRange(handle, range) : PnCurveSetValueRange(handle, range)))
        return error.Raise(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

PyObject* SetTimeRange(PyObject* self, PyObject* args) { return SetRange(self, args, true); }
PyObject* SetValueRange(PyObject* self, PyObject* args) { return SetRange(self, args, false); }

PyMethodDef s_curveMethods[] = {
    {"addPoint", AddPoint, METH_VARARGS, nullptr},
    {"clear", Clear, METH_NOARGS, nullptr},
    {"copySelection", CopySelection, METH_VARARGS, nullptr},
    {"evaluate", Evaluate, METH_VARARGS, nullptr},
    {"getPoints", GetPoints, METH_NOARGS, nullptr},
    {"movePoint", MovePoint, METH_VARARGS, nullptr},
    {"removePoint", RemovePoint, METH_VARARGS, nullptr},
    {"setTimeRange", SetTimeRange, METH_VARARGS, nullptr},
    {"setValueRange", SetValueRange, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyScriptType g_pyCurve = {"panel.Curve", sizeof(PyCurveObject), CurveDealloc, CurveNew, s_curveMethods,
                          nullptr, nullptr, {}};

// The user's edits. The control moved the points itself; the points it asks for and the
// ones it asks to remove it shows or drops once told here.
void PyCurveChange(void* context, int event, const void* data) {
    PyCurveObject* curve = static_cast<PyCurveObject*>(context);
    if (event == CURVE_EVENT_ADD) {
        if (s_curvePointId >= CURVE_LAST_ID)
            return;
        auto* at = static_cast<const CurvePosition*>(data);
        if (!PnCurveAddPoint(curve->handle, s_curvePointId + 1, at))
            return;
        curve->points.Add({++s_curvePointId, at->time, at->value});
        return;
    }
    auto* changed = static_cast<const CurveEventPoints*>(data);
    if (event == CURVE_EVENT_SELECT) {
        curve->selection.Copy(changed->ids, changed->count);
        return;
    }
    if (event != CURVE_EVENT_REMOVE && event != CURVE_EVENT_MOVE)
        return;
    for (unsigned k = 0; k < changed->count; ++k) {
        int i = Find(curve, changed->ids[k]);
        if (i < 0)
            continue;
        if (event == CURVE_EVENT_REMOVE) {
            PnCurveRemovePoint(curve->handle, changed->ids[k]);
            RemoveAt(curve, unsigned(i));
        } else {
            curve->points[unsigned(i)].time = changed->positions[k].time;
            curve->points[unsigned(i)].value = changed->positions[k].value;
        }
    }
    Sort(curve);
}
