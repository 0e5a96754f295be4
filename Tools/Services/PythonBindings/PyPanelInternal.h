// What the files of the `panel` module share and no other module needs.
#pragma once

#include "Tools/Services/PythonBindings/PyPanel.h"

// The labelled sliders' label and edit widths, in pixels.
constexpr int PANEL_SLIDER_LABEL_WIDTH = 72;
constexpr int PANEL_SLIDER_EDIT_WIDTH = 64;

// self, a Panel. Its methods act on the panel whether its window is open or has closed:
// the panel, its controls and its handle live on, and what needs the window does nothing.
inline PyPanelObject* PyPanelOf(PyObject* self) { return reinterpret_cast<PyPanelObject*>(self); }
// self as a panel that shows in an open window (for what must live in one: a device
// window, a timeline, a curve); null with RuntimeError "<function>: the panel's window is
// closed" once its window has gone.
PyPanelObject* PyPanelOpen(PyObject* self, const char* function);
// A script's placement value (kind plus signed 16-bit offset) in the toolkit's form.
u32 PyPanelPlaceValue(int value);
// False with TypeError "Callback must be callable" for a callback neither None nor
// callable; null counts as None.
bool PyPanelCallbackCheck(PyObject* callback);
// The owner window of a new panel or form: a Panel's window, a gr.Device's window, or
// the active device's window for None (or null). False with TypeError "<function>:
// parent must be ..." for anything else.
bool PyPanelParentWindow(PyObject* parent, Platform::HWND* window, const char* function);
// A record holding callable and user; null with TypeError "Parameter must be callable".
PanelCallbackRecord* PyPanelCallbackRecordNew(PyObject* callable, PyObject* user);
void PyPanelCallbackRecordFree(PanelCallbackRecord* record);
// A control's record with new references of callable, user and bind (each may be null);
// not linked yet.
PanelControlRecord* PyPanelControlRecordNew(PyObject* callable, PyObject* user, PyObject* bind);
// Lets go of the record's references, unlinks and frees it.
void PyPanelControlRecordFree(PanelControlRecord* record);
// A Panel for a child panel (not among the live panels); no handle yet. Null with
// TypeError "Callback must be callable" for a callback neither None nor callable.
PyPanelObject* PyPanelChildNew(PyObject* callback, PyObject* user);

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

// ---- The add family (PyPanelAdd.cpp) ----
PyObject* PyPanelAddButton(PyObject* self, PyObject* args);
PyObject* PyPanelAddCheckBox(PyObject* self, PyObject* args);
PyObject* PyPanelAddColor(PyObject* self, PyObject* args);
PyObject* PyPanelAddColumnLayout(PyObject* self, PyObject* args);
PyObject* PyPanelAddDropList(PyObject* self, PyObject* args);
PyObject* PyPanelAddEdit(PyObject* self, PyObject* args);
PyObject* PyPanelAddGrWindow(PyObject* self, PyObject* args);
PyObject* PyPanelAddLabel(PyObject* self, PyObject* args);
PyObject* PyPanelAddList(PyObject* self, PyObject* args);
PyObject* PyPanelAddMenuBar(PyObject* self, PyObject* args);
PyObject* PyPanelAddPanel(PyObject* self, PyObject* args);
PyObject* PyPanelAddRollOut(PyObject* self, PyObject* args);
PyObject* PyPanelAddRowLayout(PyObject* self, PyObject* args);
PyObject* PyPanelAddScrollView(PyObject* self, PyObject* args);
PyObject* PyPanelAddSlider(PyObject* self, PyObject* args);
PyObject* PyPanelAddSliderGroup(PyObject* self, PyObject* args);
PyObject* PyPanelAddSliderRange(PyObject* self, PyObject* args);
PyObject* PyPanelAddSliderRangeGroup(PyObject* self, PyObject* args);
PyObject* PyPanelAddSpinner(PyObject* self, PyObject* args);
PyObject* PyPanelAddSplitter(PyObject* self, PyObject* args);
PyObject* PyPanelAddTabs(PyObject* self, PyObject* args);

// ---- Forms, menus, timelines and curves ----
extern PyScriptType g_pyForm;
extern PyScriptType g_pyMenu;
extern PyScriptType g_pyTimeline;
extern PyScriptType g_pyCurve;
// Readies the Form type (it takes part in the collector); false with the error set.
bool PyFormTypeReady();
PyObject* PyPanelAddForm(PyObject* self, PyObject* args);
PyObject* PyPanelMenuPopup(PyObject* self, PyObject* args);
// The form side of a Bind's refresh: owner is the Form owning the ring the Bind was last
// bound in; curves: the points changed, so its curve controls reload them.
void PyFormRefresh(void* owner, bool curves);
// Drops every callable that live forms hold (shutdown, after the live panels).
void PyFormClearAll();
// panel as the open Panel a new control goes in; null with TypeError "<function>
// expected a Panel." or RuntimeError once its window has gone.
PyPanelObject* PyPanelControlParent(PyObject* panel, const char* function);
// True while the control shows in an open panel window; false with RuntimeError
// "<function>: the panel's window is closed" otherwise.
bool PyPanelControlOpen(NPanel::CControl* control, const char* function);
// The change handler of panel.Curve (the toolkit's user edits), for the curve object.
void PyCurveChange(void* curve, int event, const void* data);

// A script object that owns one toolkit handle (panel.Menu, panel.Timeline).
struct PyPanelHandleObject {
    PyObject_HEAD
    Handle handle;  // recorded with the PyTrack handle list; null until set
};
// Forgets (PyTrack) and closes a handle a panel-module object owns; null: nothing.
void PyPanelHandleClose(Handle handle);
// The deallocation of a PyPanelHandleObject.
void PyPanelHandleDealloc(PyObject* self);
