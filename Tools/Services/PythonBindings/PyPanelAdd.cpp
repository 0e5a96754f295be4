// The Panel methods that add controls. Each refusal of the toolkit (a taken name, an
// unknown parent, values the control cannot take) raises ValueError with the toolkit's
// Error line, and nothing is added.
#include <algorithm>

#include "Engine/Gr/GrDevice.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

using namespace NPanel;

namespace {

// Added, for a control that shows bind: the panel then keeps and refreshes the Bind.
PyObject* BoundAdded(bool ok, const CPyErrorLine& error, const char* function, PyPanelObject* panel,
                     PyBindObject* bind) {
    // ok is the toolkit's answer, worked out before this call, so error can already hold the line
    // to report. Leaving here gives the Bind no control record, which is right because no control
    // took its address.
    if (!ok)
        return error.Raise(PyExc_ValueError, function);
    // A bound control reads and writes directly in the Bind's memory, so the panel has to hold a
    // reference while the control can use that address. Without the record, a script that drops
    // its last reference to the Bind would leave the control with a dangling pointer. The call
    // also moves the Bind's panel link: a Bind added to panel A and then to panel B is refreshed
    // through B.
    PyBindControl(panel, bind);
    Py_RETURN_NONE;
}

// The panel and the Bind argument; null (with the error set) unless the Bind is good.
PyPanelObject* WithBind(PyObject* self, PyObject* bindArg, PyBindObject** bind) {
    *bind = PyBindArg(bindArg);
    // After a bad argument *bind is null and PyBindArg has set the TypeError, so callers test only
    // the returned panel and must not touch bind when it is null.
    return *bind ? PyPanelOf(self) : nullptr;
}

}  // namespace

// ---- Choosers ---------------------------------------------------------------------------

PyObject* PyPanelAddColor(PyObject* self, PyObject* args) {
    const char *name, *parent;
    PyObject *bindArg, *flag;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "ssOO:addColor", &name, &parent, &bindArg, &flag))
        return nullptr;
    // The Bind is checked before the toolkit is called, so a wrong argument type fails with no
    // control made.
    PyPanelObject* panel = WithBind(self, bindArg, &bind);
    if (!panel)
        return nullptr;
    CPyErrorLine error;
    // The control gets the address of the color field, not its value, which is how a later
    // setColor reaches it. The add runs while the arguments are evaluated; error goes by reference
    // and is read only afterwards, inside BoundAdded.
    return BoundAdded(PanelAddColor(panel->handle, name, parent, &bind->color, PyArgFlag(flag)), error, "addColor",
                      panel, bind);
}

// addDropList and addList: the item strings, bound to the Bind's integer.
namespace {

// Both list kinds share the argument order, the item conversion and the bound integer. They differ
// in the toolkit call and in what the optional flag becomes.
PyObject* AddItemList(PyObject* self, PyObject* args, bool dropList) {
    const char* function = dropList ? "addDropList" : "addList";
    const char *name, *parent;
    PyObject *items, *bindArg, *flag = Py_False;
    PyBindObject* bind;
    // The part of the format after the colon is the name Python puts in its argument errors, so it
    // has to agree with function. The flag is optional and stays Py_False when the script leaves
    // it out.
    if (!PyArg_ParseTuple(args, dropList ? "ssOO|O:addDropList" : "ssOO|O:addList", &name, &parent, &items, &bindArg,
                          &flag))
        return nullptr;
    // texts owns the strings that Ptr() refers to, so it is declared at function level and
    // outlives the toolkit call below.
    CItemTexts texts;
    if (!texts.Read(items, false, function))
        return nullptr;
    PyPanelObject* panel = WithBind(self, bindArg, &bind);
    if (!panel)
        return nullptr;
    CPyErrorLine error;
    // A drop list takes the flag as it is; a plain list takes a style word, so there a true flag
    // becomes LIST_SORT and a false one 0.
    bool ok = dropList ? PanelAddDropList(panel->handle, name, parent, texts.Count(), texts.Ptr(), &bind->intValue,
                                          PyArgFlag(flag))
                       : PanelAddList(panel->handle, name, parent, texts.Count(), texts.Ptr(), &bind->intValue,
                                      PyArgFlag(flag) ? LIST_SORT : 0);
    return BoundAdded(ok, error, function, panel, bind);
}

}  // namespace

PyObject* PyPanelAddDropList(PyObject* self, PyObject* args) { return AddItemList(self, args, true); }
PyObject* PyPanelAddList(PyObject* self, PyObject* args) { return AddItemList(self, args, false); }

// ---- Plain controls ---------------------------------------------------------------------

namespace {

// The end of an add that binds nothing: ValueError with the toolkit's line when refused.
PyObject* Added(bool ok, const CPyErrorLine& error, const char* function) {
    // Unlike BoundAdded this makes no control record: the control holds no address inside a Bind,
    // so there is nothing to keep alive or refresh.
    if (!ok)
        return error.Raise(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

using AddTextFn = bool (*)(HPanel, const char*, const char*, const wchar*);
using AddPlainFn = bool (*)(HPanel, const char*, const char*);

// addButton, addLabel, addRollOut: "sss" name, parent, text.
PyObject* AddWithText(PyObject* self, PyObject* args, const char* format, const char* function, AddTextFn add) {
    const char *name, *parent, *text;
    // format must hold exactly three "s" units, one for each pointer passed. The compiler cannot
    // check this, and a mismatch would make the parser write through the wrong arguments.
    if (!PyArg_ParseTuple(args, format, &name, &parent, &text))
        return nullptr;
    PyPanelObject* panel = PyPanelOf(self);
    // The script's UTF-8 is widened because the toolkit takes wide text. wide owns the buffer and
    // must live until add returns; a failed conversion leaves before the toolkit is called.
    CPyText wide(text);
    if (!wide.Ok())
        return nullptr;
    CPyErrorLine error;
    return Added(add(panel->handle, name, parent, wide.Ptr()), error, function);
}

// addColumnLayout, addRowLayout, addScrollView: "ss" name, parent.
PyObject* AddPlain(PyObject* self, PyObject* args, const char* format, const char* function, AddPlainFn add) {
    const char *name, *parent;
    // As in AddWithText, format and the pointer list must agree: two "s" units here.
    if (!PyArg_ParseTuple(args, format, &name, &parent))
        return nullptr;
    PyPanelObject* panel = PyPanelOf(self);
    CPyErrorLine error;
    return Added(add(panel->handle, name, parent), error, function);
}

// addSlider, addSliderRange: "ssffO"; addSliderGroup, addSliderRangeGroup: "sssffO" with
// the label third. Range sliders show the Bind's pair, the others its float.
PyObject* AddSliderKind(PyObject* self, PyObject* args, bool range, bool group) {
    // Both tables are indexed [range][group], with false as 0 and true as 1. For example range =
    // true and group = false picks "addSliderRange" and "ssffO:addSliderRange". A new kind needs
    // its entry at the same place in both tables.
    static const char* const FUNCTIONS[2][2] = {{"addSlider", "addSliderGroup"},
                                                {"addSliderRange", "addSliderRangeGroup"}};
    static const char* const FORMATS[2][2] = {{"ssffO:addSlider", "sssffO:addSliderGroup"},
                                              {"ssffO:addSliderRange", "sssffO:addSliderRangeGroup"}};
    const char* function = FUNCTIONS[range][group];
    // Kinds without a label leave this at the empty string, so the conversion below has valid
    // input for all four.
    const char *name, *parent, *label = "";
    float minimum, maximum;
    PyObject* bindArg;
    // The two calls differ because the group formats have a third string before the numbers; the
    // pointers must follow the format chosen by the same group value.
    bool parsed = group ? PyArg_ParseTuple(args, FORMATS[range][group], &name, &parent, &label, &minimum, &maximum,
                                           &bindArg)
                        : PyArg_ParseTuple(args, FORMATS[range][group], &name, &parent, &minimum, &maximum, &bindArg);
    PyBindObject* bind;
    // bind is written only when WithBind runs. A parse failure skips that and gives a null panel,
    // so the one test below covers both failures and keeps the unset bind from being read.
    PyPanelObject* panel = parsed ? WithBind(self, bindArg, &bind) : nullptr;
    if (!panel)
        return nullptr;
    CPyText wideLabel(label);
    if (!wideLabel.Ok())
        return nullptr;
    CPyErrorLine error;
    // A range control gets the address of the first of two adjacent floats, low then high, and
    // uses both. The other kinds get a single float, so range must also match the toolkit function
    // chosen below.
    float* bound = range ? bind->float2 : &bind->floatValue;
    bool ok;
    if (group)
        ok = range ? PanelAddSliderRangeGroup(panel->handle, name, parent, minimum, maximum, wideLabel.Ptr(), bound,
                                              PANEL_SLIDER_LABEL_WIDTH, PANEL_SLIDER_EDIT_WIDTH)
                   : PanelAddSliderGroup(panel->handle, name, parent, minimum, maximum, wideLabel.Ptr(), bound,
                                         PANEL_SLIDER_LABEL_WIDTH, PANEL_SLIDER_EDIT_WIDTH);
    else
        ok = range ? PanelAddSliderRange(panel->handle, name, parent, minimum, maximum, bound)
                   : PanelAddSlider(panel->handle, name, parent, minimum, maximum, bound);
    return BoundAdded(ok, error, function, panel, bind);
}

}  // namespace

PyObject* PyPanelAddButton(PyObject* self, PyObject* args) {
    return AddWithText(self, args, "sss:addButton", "addButton", PanelAddButton);
}
PyObject* PyPanelAddLabel(PyObject* self, PyObject* args) {
    return AddWithText(self, args, "sss:addLabel", "addLabel", PanelAddLabel);
}
PyObject* PyPanelAddRollOut(PyObject* self, PyObject* args) {
    return AddWithText(self, args, "sss:addRollOut", "addRollOut", PanelAddRollOut);
}
PyObject* PyPanelAddColumnLayout(PyObject* self, PyObject* args) {
    return AddPlain(self, args, "ss:addColumnLayout", "addColumnLayout", PanelAddColumnLayout);
}
PyObject* PyPanelAddRowLayout(PyObject* self, PyObject* args) {
    return AddPlain(self, args, "ss:addRowLayout", "addRowLayout", PanelAddRowLayout);
}
PyObject* PyPanelAddScrollView(PyObject* self, PyObject* args) {
    return AddPlain(self, args, "ss:addScrollView", "addScrollView", PanelAddScrollView);
}
PyObject* PyPanelAddSlider(PyObject* self, PyObject* args) { return AddSliderKind(self, args, false, false); }
PyObject* PyPanelAddSliderGroup(PyObject* self, PyObject* args) { return AddSliderKind(self, args, false, true); }
PyObject* PyPanelAddSliderRange(PyObject* self, PyObject* args) { return AddSliderKind(self, args, true, false); }
PyObject* PyPanelAddSliderRangeGroup(PyObject* self, PyObject* args) { return AddSliderKind(self, args, true, true); }

PyObject* PyPanelAddCheckBox(PyObject* self, PyObject* args) {
    const char *name, *parent;
    PyObject* bindArg;
    // The value used when the script passes no flags; the parser leaves the variable untouched for
    // a missing optional argument.
    unsigned flags = 0;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "ssO|I:addCheckBox", &name, &parent, &bindArg, &flags))
        return nullptr;
    PyPanelObject* panel = WithBind(self, bindArg, &bind);
    if (!panel)
        return nullptr;
    CPyErrorLine error;
    // The control shares boolValue, a 32-bit integer rather than a C++ bool, so the field's type
    // has to stay what the toolkit function expects.
    return BoundAdded(PanelAddCheckBox(panel->handle, name, parent, int(flags), &bind->boolValue), error,
                      "addCheckBox", panel, bind);
}

// The edit writes at most maxLength characters and a terminator into the Bind's string,
// so maxLength stops one short of its capacity.
PyObject* PyPanelAddEdit(PyObject* self, PyObject* args) {
    const char *name, *parent;
    unsigned maxLength, flags;
    PyObject* bindArg;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "ssIOI:addEdit", &name, &parent, &maxLength, &bindArg, &flags))
        return nullptr;
    PyPanelObject* panel = WithBind(self, bindArg, &bind);
    if (!panel)
        return nullptr;
    // The limit is applied before the terminator is added, so the sum cannot wrap to 0. A
    // maxLength of 10 gives a capacity of 11, and 519 gives 520. A script's -1 arrives as
    // 4294967295, since "I" does not check for overflow, and also ends at 520, the full size of
    // the string.
    unsigned capacity = std::min(maxLength, PANEL_BIND_STRING_CHARS - 1) + 1;
    CPyErrorLine error;
    return BoundAdded(PanelAddEdit(panel->handle, name, parent, capacity, bind->string, int(flags)), error, "addEdit",
                      panel, bind);
}

PyObject* PyPanelAddSpinner(PyObject* self, PyObject* args) {
    const char *name, *parent;
    float minimum, maximum;
    PyObject* bindArg;
    unsigned flags;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "ssffOI:addSpinner", &name, &parent, &minimum, &maximum, &bindArg, &flags))
        return nullptr;
    PyPanelObject* panel = WithBind(self, bindArg, &bind);
    if (!panel)
        return nullptr;
    CPyErrorLine error;
    // The spinner shares floatValue with the single-value sliders, so one Bind can drive a slider
    // and a spinner in the same panel and both show the same number.
    return BoundAdded(PanelAddSpinner(panel->handle, name, parent, &bind->floatValue, minimum, maximum, flags), error,
                      "addSpinner", panel, bind);
}

PyObject* PyPanelAddSplitter(PyObject* self, PyObject* args) {
    const char *name, *parent;
    unsigned position, flags;
    // "I" converts without an overflow check, so a negative position wraps and the cast to int
    // below turns it back: -5 is read as 4294967291 and passed on as -5.
    if (!PyArg_ParseTuple(args, "ssII:addSplitter", &name, &parent, &position, &flags))
        return nullptr;
    PyPanelObject* panel = PyPanelOf(self);
    CPyErrorLine error;
    return Added(PanelAddSplitter(panel->handle, name, parent, int(position), int(flags)), error, "addSplitter");
}

PyObject* PyPanelAddTabs(PyObject* self, PyObject* args) {
    const char *name, *parent, *text;
    PyObject *titles, *bindArg;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "sssOO:addTabs", &name, &parent, &text, &titles, &bindArg))
        return nullptr;
    CItemTexts texts;
    if (!texts.Read(titles, true, "addTabs"))
        return nullptr;
    PyPanelObject* panel = WithBind(self, bindArg, &bind);
    if (!panel)
        return nullptr;
    // The titles, the Bind and this text are all converted before the add, so a failure in any of
    // them leaves the panel as it was.
    CPyText wide(text);
    if (!wide.Ok())
        return nullptr;
    CPyErrorLine error;
    // The tabs share intValue with the list controls, so a Bind used for both would have each
    // write over the other's number.
    return BoundAdded(PanelAddTabs(panel->handle, name, parent, wide.Ptr(), texts.Count(), texts.Ptr(), &bind->intValue),
                      error, "addTabs", panel, bind);
}

PyObject* PyPanelAddMenuBar(PyObject* self, PyObject* args) {
    const char *name, *parent;
    PyObject *titles, *callback, *user = Py_None;
    if (!PyArg_ParseTuple(args, "ssOO|O:addMenuBar", &name, &parent, &titles, &callback, &user))
        return nullptr;
    CItemTexts texts;
    if (!texts.Read(titles, true, "addMenuBar"))
        return nullptr;
    PyPanelObject* panel = PyPanelOf(self);
    // The record comes before the control because its address is the context that
    // PyMenuBarTrampoline gets back. It must therefore stay at one address for as long as the menu
    // bar can call.
    PanelCallbackRecord* record = PyPanelCallbackRecordNew(callback, user);
    if (!record)
        return nullptr;
    CPyErrorLine error;
    if (!PanelAddMenuBar(panel->handle, name, parent, texts.Count(), texts.Ptr(), PyMenuBarTrampoline, record)) {
        // The record is not in the panel's list yet, so nothing else would free it or the
        // references it holds.
        PyPanelCallbackRecordFree(record);
        return error.Raise(PyExc_ValueError, "addMenuBar");
    }
    // From here the panel owns the record and releases its callable and user along with its other
    // callback records.
    panel->callbacks.Link(record);
    Py_RETURN_NONE;
}

PyObject* PyPanelAddGrWindow(PyObject* self, PyObject* args) {
    PyObject* deviceArg;
    const char *name, *parent;
    if (!PyArg_ParseTuple(args, "Oss:addGrWindow", &deviceArg, &name, &parent))
        return nullptr;
    // The device comes first in the arguments, before name and parent. A wrong type gives null
    // here, and the panel is then not looked at, so the error already set is the one the script
    // sees.
    auto* device = PyArgExact<PyGrDevice>(deviceArg, g_pyGrDevice, "addGrWindow");
    // The device's window becomes a child of the panel's: a panel whose window has closed
    // has none to give it, and taking it out of where it shows would hide it for nothing.
    PyPanelObject* panel = device ? PyPanelOpen(self, "addGrWindow") : nullptr;
    if (!panel)
        return nullptr;
    // A device without a window is refused before the toolkit is called, so no control is made for
    // it.
    Platform::HWND window = GrDeviceGetWindow(device->device);
    if (!window)
        return PyRaise(PyExc_RuntimeError, "addGrWindow", "the device has no window");
    // Added first, so that a refused name leaves the device window where it was.
    CPyErrorLine error;
    if (!PanelAddGrWindow(panel->handle, window, name, parent))
        return error.Raise(PyExc_ValueError, "addGrWindow");
    // PyPanelGetWindow gives the window the panel shows in, which for a child panel is that of its
    // top panel, so the device window is placed correctly in nested panels too.
    if (!GrDeviceSetParentWindow(device->device, PyPanelGetWindow(self)))
        return error.Raise(PyExc_RuntimeError, "addGrWindow");
    Py_RETURN_NONE;
}

// ---- Containers -------------------------------------------------------------------------

PyObject* PyPanelAddPanel(PyObject* self, PyObject* args) {
    const char *name, *parent;
    PyObject *callback = nullptr, *user = nullptr;
    if (!PyArg_ParseTuple(args, "ss|OO:addPanel", &name, &parent, &callback, &user))
        return nullptr;
    PyPanelObject* panel = PyPanelOf(self);
    // The child object is made before its toolkit panel because its address is the context
    // PyPanelEventTrampoline receives. callback and user stay null when the script leaves them
    // out.
    PyPanelObject* child = PyPanelChildNew(callback, user);
    if (!child)
        return nullptr;
    CPyErrorLine error;
    // The handle is stored only once this call returns, so an event delivered during the call
    // would find child->handle still null.
    child->handle = PanelAddPanel(panel->handle, PyPanelEventTrampoline, child, name, parent);
    if (!child->handle) {
        // This is the only reference so far, and the child is neither in the handle list nor
        // tracked by the collector, so dropping it is the whole cleanup.
        Py_DECREF(child);
        return error.Raise(PyExc_ValueError, "addPanel");
    }
    // Both registrations wait until the handle exists and the object is complete; the collector
    // may visit a tracked object at its next run.
    PyTrackHandleAdd(child->handle);
    PyObject_GC_Track(child);
    // The toolkit calls the child back with its address while the parent shows it, so
    // the parent keeps it even when the script lets it go.
    panel->children.Add(Py_NewRef(reinterpret_cast<PyObject*>(child)));
    // The child leaves with two references: the one it was created with goes to the script, and
    // the one added above stays in the parent's children.
    return reinterpret_cast<PyObject*>(child);
}
