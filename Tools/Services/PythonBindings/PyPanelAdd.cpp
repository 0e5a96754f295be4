// The Panel methods that add controls. Each refusal of the toolkit (a taken name, an
// unknown parent, values the control cannot take) raises ValueError with the toolkit's
// Error line, and nothing is added.
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

using namespace NPanel;

namespace {

// The wide copies of a list's (or tuple's) strings, kept until the toolkit has copied them.
class CItemTexts {
public:
    // False with TypeError unless items is a list (a tuple) of strings.
    bool Read(PyObject* items, bool tuple, const char* function) {
        if (tuple ? !PyTuple_Check(items) : !PyList_Check(items)) {
            PyRaise(PyExc_TypeError, function, "the items must be a %s", tuple ? "tuple" : "list");
            return false;
        }
        unsigned count = unsigned(PySequence_Fast_GET_SIZE(items));
        TFArray<unsigned> starts(count);
        for (unsigned i = 0; i < count; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(items, i);
            Py_ssize_t bytes;
            const char* utf8 = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &bytes) : nullptr;
            if (!utf8) {
                if (!PyErr_Occurred())
                    PyRaise(PyExc_TypeError, function, "item %u is not a string", i);
                return false;
            }
            CPyText wide(utf8, size_t(bytes));
            starts[i] = m_chars.Count();
            m_chars.Append(wide.Ptr(), wide.Length());
            m_chars.Add(0);
        }
        m_texts.SetCount(count);
        for (unsigned i = 0; i < count; ++i)
            m_texts[i] = m_chars.Ptr() + starts[i];
        return true;
    }
    unsigned Count() const { return m_texts.Count(); }
    const wchar* const* Ptr() const { return m_texts.Ptr(); }

private:
    TFArray<wchar> m_chars;
    TFArray<const wchar*> m_texts;
};


// Added, for a control that shows bind: the panel then keeps and refreshes the Bind.
PyObject* BoundAdded(bool ok, const CPyErrorLine& error, const char* function, PyPanelObject* panel,
                     PyBindObject* bind) {
    if (!ok)
        return error.Raise(PyExc_ValueError, function);
    PyBindControl(panel, bind);
    Py_RETURN_NONE;
}

// The open panel and the Bind argument; null (with the error set) unless both are good.
PyPanelObject* OpenWithBind(PyObject* self, PyObject* bindArg, PyBindObject** bind, const char* function) {
    *bind = PyBindArg(bindArg);
    return *bind ? PyPanelOpen(self, function) : nullptr;
}

}  // namespace

// ---- Choosers ---------------------------------------------------------------------------

PyObject* PyPanelAddColor(PyObject* self, PyObject* args) {
    const char *name, *parent;
    PyObject *bindArg, *flag;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "ssOO:addColor", &name, &parent, &bindArg, &flag))
        return nullptr;
    PyPanelObject* panel = OpenWithBind(self, bindArg, &bind, "addColor");
    if (!panel)
        return nullptr;
    CPyErrorLine error;
    return BoundAdded(PanelAddColor(panel->handle, name, parent, &bind->color, PyArgFlag(flag)), error, "addColor",
                      panel, bind);
}

// addDropList and addList: the item strings, bound to the Bind's integer.
namespace {

PyObject* AddItemList(PyObject* self, PyObject* args, bool dropList) {
    const char* function = dropList ? "addDropList" : "addList";
    const char *name, *parent;
    PyObject *items, *bindArg, *flag = Py_False;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, dropList ? "ssOO|O:addDropList" : "ssOO|O:addList", &name, &parent, &items, &bindArg,
                          &flag))
        return nullptr;
    CItemTexts texts;
    if (!texts.Read(items, false, function))
        return nullptr;
    PyPanelObject* panel = OpenWithBind(self, bindArg, &bind, function);
    if (!panel)
        return nullptr;
    CPyErrorLine error;
    bool ok = dropList ? PanelAddDropList(panel->handle, name, parent, texts.Count(), texts.Ptr(), &bind->intValue,
                                          PyArgFlag(flag))
                       : PanelAddList(panel->handle, name, parent, texts.Count(), texts.Ptr(), &bind->intValue,
                                      PyArgFlag(flag) ? LIST_SORT : 0);
    return BoundAdded(ok, error, function, panel, bind);
}

}  // namespace

PyObject* PyPanelAddDropList(PyObject* self, PyObject* args) { return AddItemList(self, args, true); }
PyObject* PyPanelAddList(PyObject* self, PyObject* args) { return AddItemList(self, args, false); }

// ---- Containers -------------------------------------------------------------------------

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
