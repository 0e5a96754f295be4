// The Panel methods that add controls. Each refusal of the toolkit (a taken name, an
// unknown parent, values the control cannot take) raises ValueError with the toolkit's
// Error line, and nothing is added.
#include "Services/Panel/PnPanelAdd.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

using namespace NPanel;

PyObject* PyPanelAddPanel(PyObject* self, PyObject* args) {
    const char *name, *parent;
    PyObject *callback = nullptr, *user = nullptr;
    if (!PyArg_ParseTuple(args, "ss|OO:addPanel", &name, &parent, &callback, &user))
        return nullptr;
    PyPanelObject* panel = PyPanelOpen(self, "addPanel");
    PyPanelObject* child = panel ? PyPanelChildNew(callback, user) : nullptr;
    if (!child)
        return nullptr;
    CPyErrorLine error;
    child->handle = PanelAddPanel(panel->handle, PyPanelEventTrampoline, child, name, parent);
    if (!child->handle) {
        Py_DECREF(child);
        return error.Raise(PyExc_ValueError, "addPanel");
    }
    PyTrackHandleAdd(child->handle);
    PyObject_GC_Track(child);
    // The toolkit calls the child back with its address while the parent shows it, so
    // the parent keeps it even when the script lets it go.
    panel->children.Add(Py_NewRef(reinterpret_cast<PyObject*>(child)));
    return reinterpret_cast<PyObject*>(child);
}
