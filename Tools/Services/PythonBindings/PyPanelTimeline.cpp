// panel.Timeline: the time ruler control of a Panel, read and set by the script; and
// what the module's handle-owning objects and the controls made by name share.
#include <cmath>

#include "Services/Panel/PnTimeline.h"
#include "Services/Panel/PnWindow.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

using namespace NPanel;

namespace {

// The timeline while its panel's window is open; null with RuntimeError otherwise.
HTimeline Open(PyObject* self, const char* function) {
    // The check needs the control behind the handle, but callers get the handle itself back,
    // because the PnTimeline calls take handles. A null result means the Python error is already
    // set, so callers just return null.
    HTimeline handle = reinterpret_cast<PyPanelHandleObject*>(self)->handle;
    return PyPanelControlOpen(PnTimelineFromHandle(handle), function) ? handle : nullptr;
}

PyObject* TimelineNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* panelArg;
    const char *name, *parent;
    if (!PyArgNoKeywords(kwargs, "timeline") || !PyArg_ParseTuple(args, "Oss:timeline", &panelArg, &name, &parent))
        return nullptr;
    PyPanelObject* panel = PyPanelControlParent(panelArg, "timeline");
    if (!panel)
        return nullptr;
    CPyErrorLine error;
    // The script must pass the parent's name, and an empty one becomes null. The two trailing
    // nulls pass nothing for the last two parameters.
    HTimeline handle = PnTimelineCreate(panel->handle, name, *parent ? parent : nullptr, nullptr, nullptr);
    if (!handle)
        return error.Raise(PyExc_ValueError, "timeline");
    auto* timeline = reinterpret_cast<PyPanelHandleObject*>(type->tp_alloc(type, 0));
    if (!timeline) {
        // The handle is not on the tracker's list yet, so it is closed directly and not through
        // PyPanelHandleClose. Without this the new control's handle would have no owner.
        HandleClose(handle);
        return nullptr;
    }
    timeline->handle = handle;
    PyTrackHandleAdd(handle);
    PnTimelineSetHeaderWidth(handle, 0);
    return reinterpret_cast<PyObject*>(timeline);
}

PyObject* GetTime(PyObject* self, PyObject*) {
    HTimeline handle = Open(self, "getTime");
    return handle ? PyFloat_FromDouble(PnTimelineGetTime(handle)) : nullptr;
}

PyObject* SetTime(PyObject* self, PyObject* args) {
    float t;
    // Parsing comes before the window test, so a wrong argument raises its own error even when the
    // window has closed.
    if (!PyArg_ParseTuple(args, "f:setTime", &t))
        return nullptr;
    HTimeline handle = Open(self, "setTime");
    if (!handle)
        return nullptr;
    CPyErrorLine error;
    PnTimelineSetTime(handle, t);  // refuses a time that is not finite, with its line
    // The test on t itself decides the outcome, as no result is taken from the setter. The value
    // was narrowed to float while parsing, so 1e39, too large for a float, becomes infinity and
    // raises ValueError too.
    if (!std::isfinite(t))
        return error.Raise(PyExc_ValueError, "setTime");
    Py_RETURN_NONE;
}

PyMethodDef s_timelineMethods[] = {
    {"getTime", GetTime, METH_NOARGS, nullptr},
    {"setTime", SetTime, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyScriptType g_pyTimeline = {"panel.Timeline", sizeof(PyPanelHandleObject), PyPanelHandleDealloc, TimelineNew,
                             s_timelineMethods, nullptr, nullptr, {}};

PyPanelObject* PyPanelControlParent(PyObject* panel, const char* function) {
    if (!PyPanelCheck(panel))
        return PyErrExpected(function, "Panel");
    return PyPanelOpen(panel, function);
}

bool PyPanelControlOpen(CControl* control, const char* function) {
    // Climbs to the topmost ancestor. A null control and one without a parent both end with root
    // equal to control, which counts as closed; otherwise the root must be a CWindow that still
    // has its native window.
    CControl* root = control;
    while (root && root->GetParent())
        root = root->GetParent();
    auto* window = root == control ? nullptr : dynamic_cast<CWindow*>(root);
    if (window && window->GetHwnd())
        return true;
    PyRaise(PyExc_RuntimeError, function, "the panel's window is closed");
    return false;
}

void PyPanelHandleClose(Handle handle) {
    if (!handle)
        return;
    // Taken off the list before closing, so that the tracker never holds a handle that is already
    // closed.
    PyTrackHandleRemove(handle);
    HandleClose(handle);
}

void PyPanelHandleDealloc(PyObject* self) {
    // The handle is read from the object's memory, so it must be closed before tp_free. Menu and
    // Timeline can share this function because both are laid out as PyPanelHandleObject.
    PyPanelHandleClose(reinterpret_cast<PyPanelHandleObject*>(self)->handle);
    Py_TYPE(self)->tp_free(self);
}
