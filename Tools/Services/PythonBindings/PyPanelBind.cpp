// panel.Bind: the storage that bound controls read and write in place, and the curve
// evaluation shared with the curve controls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGuard.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"

namespace {

PyBindObject* Self(PyObject* self) { return reinterpret_cast<PyBindObject*>(self); }

// Stores text, cut to what the string holds without splitting a surrogate pair. Three
// bytes of UTF-8 give at least one UTF-16 unit, so no more than that is widened.
void StoreString(PyBindObject* bind, const char* utf8) {
    // The limit of 519 units leaves room for the terminator. A text of 600 ASCII characters is cut
    // to 519 units, and the copy below moves 520, exactly filling the string. A shorter text
    // leaves old units behind its terminator, which readers never reach.
    CPyText wide(utf8, PyTextUnits{PANEL_BIND_STRING_CHARS - 1});
    MemCopy(bind->string, wide.Ptr(), (wide.Length() + 1) * sizeof(wchar));
}

// The C++ members were built with placement new, so their destructors are called by hand; tp_free
// only gives back the memory. No field is a Python reference, so none is released here.
void BindDealloc(PyObject* self) {
    PyBindObject* bind = Self(self);
    bind->panelLink.~CRingLink();
    bind->formLink.~CRingLink();
    bind->points.~TFArray();
    Py_TYPE(self)->tp_free(self);
}

PyObject* BindNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* value = nullptr;
    if (!PyArgNoKeywords(kwargs, "Bind") || !PyArg_ParseTuple(args, "|O:Bind", &value))
        return nullptr;
    // tp_alloc returns zeroed memory, which gives the plain fields their defaults: false, 0, a
    // zero color and an empty string.
    PyBindObject* bind = Self(type->tp_alloc(type, 0));
    if (!bind)
        return nullptr;
    // Zeroed memory is not a constructed C++ object. All three members are built before anything
    // below can fail, because the Py_DECREF on failure runs BindDealloc, which destroys all three.
    new (&bind->points) TFArray<PanelCurvePoint>();
    bind->points.SetGrowStep(PANEL_CURVE_GROW_STEP);
    new (&bind->panelLink) CRingLink();
    new (&bind->formLink) CRingLink();
    // True is tested first: it is also an integer, and integers set nothing.
    bool ok = true;
    // The type of the value picks the one field it sets, and the others stay zero. False and
    // integers match no branch, so Bind(7) still has an integer of 0. No refresh is needed, as the
    // new Bind is in no panel or form.
    if (value == Py_True) {
        bind->boolValue = 1;
    } else if (value && Py_IS_TYPE(value, &PyFloat2Type)) {
        auto* pair = reinterpret_cast<PyFloat2*>(value);
        bind->float2[0] = pair->x;
        bind->float2[1] = pair->y;
    } else if (value && Py_IS_TYPE(value, &PyFloat4Type)) {
        ok = PyObjectToColor(value, &bind->color);
    } else if (value && PyFloat_Check(value)) {
        bind->floatValue = float(PyFloat_AsDouble(value));
    } else if (value && PyUnicode_Check(value)) {
        const char* utf8 = PyUnicode_AsUTF8(value);
        // The UTF-8 form can fail, for example for a lone surrogate; the error is then set and the
        // half-made Bind is dropped below.
        ok = utf8 != nullptr;
        if (ok)
            StoreString(bind, utf8);
    }
    if (!ok) {
        Py_DECREF(bind);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(bind);
}

// ---- Reading ----------------------------------------------------------------------------

PyObject* EvaluateCurve(PyObject* self, PyObject* args) {
    float t;
    if (!PyArg_ParseTuple(args, "f:evaluateCurve", &t))
        return nullptr;
    const TFArray<PanelCurvePoint>& points = Self(self)->points;
    // An empty curve gives 0 rather than an error. The search relies on the time order that
    // SetCurve establishes.
    return PyFloat_FromDouble(PyPanelLinearEvaluate(t, points.Count(), points.Ptr()));
}

PyObject* GetBool(PyObject* self, PyObject*) { return PyBool_FromLong(Self(self)->boolValue != 0); }

PyObject* GetColor(PyObject* self, PyObject*) {
    u32 c = Self(self)->color;
    // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7 and alpha in the top byte.
    // 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255, about 0.502.
    return PyFloat4Create(float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                          float(c >> 24) / 255.0f);
}

PyObject* GetColorUint(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(Self(self)->color); }

PyObject* GetCurve(PyObject* self, PyObject*) {
    const TFArray<PanelCurvePoint>& points = Self(self)->points;
    PyObject* list = PyList_New(points.Count());
    for (unsigned i = 0; list && i < points.Count(); ++i) {
        PyObject* point = PyFloat2Create(points[i].time, points[i].value);
        if (!point) {
            // Clearing the list also frees the points stored so far; its unfilled slots are null,
            // which list deallocation accepts. The null list is then returned with the error set.
            Py_CLEAR(list);
            break;
        }
        // This hands over the new point's reference, so it must not be released here as well.
        PyList_SET_ITEM(list, i, point);
    }
    return list;
}

PyObject* GetFloat(PyObject* self, PyObject*) { return PyFloat_FromDouble(Self(self)->floatValue); }

PyObject* GetFloat2(PyObject* self, PyObject*) { return PyFloat2Create(Self(self)->float2[0], Self(self)->float2[1]); }

PyObject* GetInt(PyObject* self, PyObject*) { return PyLong_FromLong(Self(self)->intValue); }

PyObject* GetString(PyObject* self, PyObject*) { return PyStrFromWide(Self(self)->string); }

// ---- Writing: each refreshes what shows the Bind ----------------------------------------

PyObject* Refreshed(PyObject* self, bool curves = false) {
    // Setters come here last, after the new value is stored, because the controls re-read the Bind
    // during this call.
    PyBindRefresh(Self(self), curves);
    Py_RETURN_NONE;
}

PyObject* SetBool(PyObject* self, PyObject* args) {
    PyObject* flag;
    bool value;
    if (!PyArg_ParseTuple(args, "O:setBool", &flag) || !PyArgBool(flag, "setBool", &value))
        return nullptr;
    Self(self)->boolValue = value ? 1 : 0;
    return Refreshed(self);
}

PyObject* SetColor(PyObject* self, PyObject* args) {
    PyObject* color;
    if (!PyArg_ParseTuple(args, "O:setColor", &color) || !PyObjectToColor(color, &Self(self)->color))
        return nullptr;
    return Refreshed(self);
}

// Points come in list order and are stored sorted by time (stable: equal times keep
// their order), as evaluation searches them by time.
PyObject* SetCurve(PyObject* self, PyObject* args) {
    PyObject* list;
    if (!PyArg_ParseTuple(args, "O:setCurve", &list))
        return nullptr;
    if (!PyList_Check(list))
        return PyRaise(PyExc_TypeError, "setCurve", "expected a list of points");
    CPyItems items(list);
    if (!items.Ok() || !PyArgArrayCount(items.Count(), sizeof(PanelCurvePoint), "setCurve", "points"))
        return nullptr;
    unsigned count = unsigned(items.Count());
    // The points are gathered in a local array, so an error at any point leaves the Bind's old
    // curve whole.
    TFArray<PanelCurvePoint> points(count);
    for (unsigned i = 0; i < count; ++i) {
        Coord2f at;
        if (!PyArgFloat2(items[i], "setCurve", CPyItemName("points", i).text, &at))
            return nullptr;
        // A NaN time has no place in a time order (the sort below would be undefined), and
        // the curve controls showing the Bind take finite points only.
        if (!std::isfinite(at.x) || !std::isfinite(at.y))
            return PyRaise(PyExc_ValueError, "setCurve", "point %u is not finite", i);
        // The first member records the place in the script's list and moves with the point. [(2,
        // 5), (0, 1)] is stored as {1, 0, 1} then {0, 2, 5}, and getCurve returns it in that
        // sorted order.
        points[i] = {i, at.x, at.y};
    }
    std::stable_sort(points.Ptr(), points.Ptr() + count,
                     [](const PanelCurvePoint& a, const PanelCurvePoint& b) { return a.time < b.time; });
    // Only the contents are replaced: curve controls hold the address of the Bind's own array
    // object, which must stay the same.
    Self(self)->points.Copy(points.Ptr(), count);
    return Refreshed(self, true);
}

PyObject* SetFloat(PyObject* self, PyObject* args) {
    // The parser writes into the field only after a successful conversion, so a wrong type leaves
    // the old value in place.
    if (!PyArg_ParseTuple(args, "f:setFloat", &Self(self)->floatValue))
        return nullptr;
    return Refreshed(self);
}

PyObject* SetFloat2(PyObject* self, PyObject* args) {
    PyObject* value;
    Coord2f pair;
    // Converted through a local pair, so low and high change together or not at all.
    if (!PyArg_ParseTuple(args, "O:setFloat2", &value) || !PyObjectToFloat2(value, &pair))
        return nullptr;
    Self(self)->float2[0] = pair.x;
    Self(self)->float2[1] = pair.y;
    return Refreshed(self);
}

PyObject* SetInt(PyObject* self, PyObject* args) {
    // A number outside the range of a C int raises OverflowError and keeps the old value.
    if (!PyArg_ParseTuple(args, "i:setInt", &Self(self)->intValue))
        return nullptr;
    return Refreshed(self);
}

PyObject* SetString(PyObject* self, PyObject* args) {
    const char* text;
    if (!PyArg_ParseTuple(args, "s:setString", &text))
        return nullptr;
    StoreString(Self(self), text);
    return Refreshed(self);
}

// METH_NOARGS getters receive null as their second argument, while METH_VARARGS methods receive
// the tuple they parse. The null entry ends the table and must stay last.
PyMethodDef s_bindMethods[] = {
    {"evaluateCurve", EvaluateCurve, METH_VARARGS, nullptr},
    {"getBool", GetBool, METH_NOARGS, nullptr},
    {"getColor", GetColor, METH_NOARGS, nullptr},
    {"getColorUint", GetColorUint, METH_NOARGS, nullptr},
    {"getCurve", GetCurve, METH_NOARGS, nullptr},
    {"getFloat", GetFloat, METH_NOARGS, nullptr},
    {"getFloat2", GetFloat2, METH_NOARGS, nullptr},
    {"getInt", GetInt, METH_NOARGS, nullptr},
    {"getString", GetString, METH_NOARGS, nullptr},
    {"setBool", SetBool, METH_VARARGS, nullptr},
    {"setColor", SetColor, METH_VARARGS, nullptr},
    {"setCurve", SetCurve, METH_VARARGS, nullptr},
    {"setFloat", SetFloat, METH_VARARGS, nullptr},
    {"setFloat2", SetFloat2, METH_VARARGS, nullptr},
    {"setInt", SetInt, METH_VARARGS, nullptr},
    {"setString", SetString, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyScriptType g_pyBind = {"Bind", sizeof(PyBindObject), BindDealloc, BindNew, s_bindMethods, nullptr, nullptr, {}};

PyBindObject* PyBindArg(PyObject* obj) {
    // The match is exact, so an instance of a subclass is refused too. The result is a borrowed
    // pointer: the caller's argument keeps the object alive.
    if (PyIsExact(obj, g_pyBind))
        return Self(obj);
    PyErr_SetString(PyExc_TypeError, "Expected a panel.Bind.");
    return nullptr;
}

void PyBindRefresh(PyBindObject* bind, bool curves) {
    // The panel and form links are independent, so a Bind used in both refreshes both. A Bind that
    // was never bound has no owner in either and this does nothing; a panel with a null handle is
    // skipped.
    auto* panel = static_cast<PyPanelObject*>(bind->panelLink.Owner());
    if (panel && panel->handle)
        NPanel::PanelSetValue(panel->handle, nullptr);
    if (void* form = bind->formLink.Owner())
        PyFormRefresh(form, curves);
}

// A binary search finds the segment around t. With points (0, 0) and (10, 5) and t = 4, lo ends at
// 1, the segment starts at 0, f is 0.4 and the result is 2.
float PyPanelLinearEvaluate(float t, unsigned n, const PanelCurvePoint* points) {
    if (!n)
        return 0.0f;
    unsigned lo = 0, hi = n;  // the first point whose time is not below t
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (points[mid].time < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo == n means t lies past the last time. A single point has no segment, and returning here
    // also keeps points[k + 1] below inside the array.
    if (lo == n || n == 1)
        return points[n - 1].value;
    // With lo above 0, t is after points[k] and not after points[k + 1]. With lo at 0, t is at or
    // before the first time, and the test below returns the first value when it is before.
    unsigned k = lo ? lo - 1 : 0;
    const PanelCurvePoint &a = points[k], &b = points[k + 1];
    if (t < a.time)
        return a.value;
    // Equal times would divide by zero; this arises when t equals a time shared by the first two
    // points, and the first value wins. Elsewhere equal times make a step: with (0, 0), (1, 2),
    // (1, 8), (3, 10), t = 1 gives 2 and t = 2 gives 9.
    float f = b.time == a.time ? 0.0f : (t - a.time) / (b.time - a.time);
    return a.value + (b.value - a.value) * f;
}
