// panel.Form: a form builder (Services/Panel/PnForm.h) driven by a script, in a window
// of its own (Form(...)), inside a Panel (Panel.addForm) or nested in another form
// (Form.form). Bound controls read and write the Binds in place; a change the user makes
// calls the form's one callback with the control's name.
//
// What keeps the toolkit's raw pointers valid:
//  - A form holds one reference of every Bind its controls show and of each button's
//    callable and user (its control records), and of the forms and panels it made
//    (form, getPanel), which the toolkit calls back with their addresses.
//  - A nested form holds its enclosing form: its Binds refresh the enclosing form's
//    panel (the owner of its ring), which therefore outlives them.
//  - The form's panel goes before what its controls point at.
#include <new>

#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnForm.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

using namespace NPanel;

namespace {

// The Bind's string in the file-name row, and the row's edit flags (read-only, the
// end of the name kept in view).
constexpr unsigned FORM_FILENAME_CHARS = PANEL_BIND_STRING_CHARS;
constexpr int FORM_FILENAME_FLAGS = 24;
constexpr unsigned FORM_CURVE_POINTS = 16;
constexpr unsigned FORM_LIST_MAX_ROWS = 1000;  // taller than any screen
constexpr int FORM_LIST_BORDER = 4;            // pixels of a list's frame, above and below the rows

struct PyFormObject {
    PyObject_HEAD
    IPanelForm* form;  // one reference; recorded with the PyTrack interface list
    PyObject* callback;  // one reference or null
    PyObject* outer;     // a nested form's enclosing Form, one reference
    TList<PanelControlRecord> controls;
    TFArray<PyObject*> children;  // forms made by form, panels made by getPanel; one reference each
    CRingLink binds;              // owner: this form, or the enclosing one
    TLink<PyFormObject> live;     // in s_liveForms
};

TList<PyFormObject> s_liveForms = LIST_DECLARE(PyFormObject, live);

PyFormObject* FormOf(PyObject* self) { return reinterpret_cast<PyFormObject*>(self); }

void ReleaseRecords(PyFormObject* form) {
    while (PanelControlRecord* record = form->controls.Head())
        PyPanelControlRecordFree(record);
}

// ---- Life ---------------------------------------------------------------------------------

int PyFormTraverse(PyObject* self, visitproc visit, void* arg) {
    PyFormObject* form = FormOf(self);
    Py_VISIT(form->callback);
    Py_VISIT(form->outer);
    for (PanelControlRecord* r = form->controls.Head(); r; r = form->controls.Next(r)) {
        Py_VISIT(r->callable);
        Py_VISIT(r->user);
        Py_VISIT(r->bind);
    }
    for (unsigned i = 0; i < form->children.Count(); ++i)
        Py_VISIT(form->children[i]);
    return 0;
}

// Drops what may close a cycle: the callables, the users and the enclosing form (whose
// ring the Binds then no longer refresh). Binds and made objects stay until dealloc:
// the toolkit points into them while the form's panel lives.
int PyFormClear(PyObject* self) {
    PyFormObject* form = FormOf(self);
    Py_CLEAR(form->callback);
    for (PanelControlRecord* r = form->controls.Head(); r; r = form->controls.Next(r)) {
        Py_CLEAR(r->callable);
        Py_CLEAR(r->user);
    }
    if (form->outer) {
        form->binds.SetOwner(nullptr);
        Py_CLEAR(form->outer);
    }
    return 0;
}

void PyFormDealloc(PyObject* self) {
    PyFormObject* form = FormOf(self);
    PyObject_GC_UnTrack(self);
    if (form->form) {
        // A panel that outlives the form (a getPanel Panel the script still holds, or one
        // whose message is still being handled) must not call back into this object.
        PanelDetachCallbacks(form->form->GetPanel());
        if (HandleGetRefCount(form->form->GetPanel()) > 1)
            form->form->Clear();
        PyTrackInterfaceRemove(form->form);
        form->form->Release();
        form->form = nullptr;
    }
    for (unsigned i = 0; i < form->children.Count(); ++i)
        Py_DECREF(form->children[i]);
    ReleaseRecords(form);
    Py_CLEAR(form->callback);
    Py_CLEAR(form->outer);
    form->binds.DetachAll();
    form->live.~TLink();
    form->binds.~CRingLink();
    form->children.~TFArray();
    form->controls.~TList();
    Py_TYPE(self)->tp_free(self);
}

// A Form with empty fields, in the live list, its ring owned by owner (itself when
// null); not yet in the collector. Null with TypeError for a callback neither None nor
// callable.
PyFormObject* FormAlloc(PyObject* callback, PyFormObject* owner) {
    if (!PyPanelCallbackCheck(callback) || !PyFormTypeReady())
        return nullptr;
    PyFormObject* form = PyObject_GC_New(PyFormObject, &g_pyForm.object);
    if (!form)
        return nullptr;
    form->form = nullptr;
    form->callback = callback && callback != Py_None ? Py_NewRef(callback) : nullptr;
    form->outer = Py_XNewRef(reinterpret_cast<PyObject*>(owner));
    new (&form->controls) TList<PanelControlRecord>(LIST_DECLARE(PanelControlRecord, link));
    new (&form->children) TFArray<PyObject*>();
    new (&form->binds) CRingLink();
    new (&form->live) TLink<PyFormObject>();
    form->binds.SetOwner(owner ? owner : form);
    s_liveForms.Link(form);
    return form;
}

// Gives the form its builder (tracked) and hands it to the collector; null (the form
// released) with ValueError and the toolkit's line when the builder was refused.
PyObject* FormOpened(PyFormObject* form, IPanelForm* builder, const CPyErrorLine& error, const char* function) {
    if (!builder) {
        Py_DECREF(form);
        return error.Raise(PyExc_ValueError, function);
    }
    form->form = builder;
    PyTrackInterfaceAdd(builder);
    PyObject_GC_Track(form);
    return reinterpret_cast<PyObject*>(form);
}

PyObject* FormNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    const char* title;
    PyObject *parent = nullptr, *callback = nullptr;
    if (!PyArgNoKeywords(kwargs, "Form") || !PyArg_ParseTuple(args, "s|OO:Form", &title, &parent, &callback))
        return nullptr;
    Platform::HWND window;
    if (!PyPanelCallbackCheck(callback) || !PyPanelParentWindow(parent, &window, "Form"))
        return nullptr;
    CPyText wideTitle(title);
    if (!wideTitle.Ok())
        return nullptr;
    PyFormObject* form = FormAlloc(callback, nullptr);
    if (!form)
        return nullptr;
    CPyErrorLine error;
    return FormOpened(form, PanelFormCreate(wideTitle.Ptr(), window, nullptr, nullptr), error, "Form");
}

// ---- Trampolines --------------------------------------------------------------------------

void PyFormTrampoline(void* context, const char* name, int arg) {
    PyFormObject* form = static_cast<PyFormObject*>(context);
    if (form->callback)
        PyPanelCallScript(form->callback, Py_BuildValue("(sO)", name, arg ? Py_True : Py_False));
}

void PyFormButtonTrampoline(void* context, const char* name, int arg) {
    auto* record = static_cast<PanelControlRecord*>(context);
    if (record->callable)
        PyPanelCallScript(record->callable,
                          Py_BuildValue("(OsO)", record->user ? record->user : Py_None, name, arg ? Py_True : Py_False));
}

float FormCurveEvaluate(void*, float t, unsigned count, const CurvePoint* points) {
    return PyPanelLinearEvaluate(t, count, points);
}

// ---- Adding rows -------------------------------------------------------------------------

// Runs one step of the builder while its Error line is caught: None when the step gives
// a row (or true), else ValueError naming function with the builder's line.
template <class Step>
PyObject* Checked(const char* function, Step step) {
    CPyErrorLine error;
    if (!step())
        return error.Raise(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

// As Checked for a row with a label: step(builder, the label as wide text). Null with the
// error set when the text cannot be made.
template <class Step>
PyObject* Labelled(PyObject* self, const char* label, const char* function, Step step) {
    CPyText text(label);
    if (!text.Ok())
        return nullptr;
    IPanelForm* builder = FormOf(self)->form;
    return Checked(function, [&] { return step(builder, text.Ptr()); });
}

// obj as a Bind; null with TypeError "<function> expected a panel.Bind." otherwise.
PyBindObject* BindArg(PyObject* obj, const char* function) {
    return PyIsExact(obj, g_pyBind) ? reinterpret_cast<PyBindObject*>(obj) : PyErrExpected(function, "panel.Bind");
}

// added (None, or null with the error set) for a control that shows bind: once added, the
// form keeps the Bind, whose form link joins this form's ring and so refreshes the
// ring's owner.
PyObject* KeepBind(PyObject* self, PyBindObject* bind, PyObject* added) {
    if (!added)
        return nullptr;
    PyFormObject* form = FormOf(self);
    form->controls.Link(PyPanelControlRecordNew(nullptr, nullptr, reinterpret_cast<PyObject*>(bind)));
    bind->formLink.LinkAfter(&form->binds);
    bind->formLink.SetOwner(form->binds.Owner());
    return added;
}

// ---- Bound controls -----------------------------------------------------------------------

PyObject* CheckBox(PyObject* self, PyObject* args) {
    const char* label;
    PyObject* bindArg;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "sO:checkBox", &label, &bindArg) || !(bind = BindArg(bindArg, "checkBox")))
        return nullptr;
    return KeepBind(self, bind, Labelled(self, label, "checkBox", [&](IPanelForm* builder, const wchar* text) {
                        return builder->AddCheckBox(text, 0, &bind->boolValue, PyFormTrampoline, self);
                    }));
}

PyObject* Color(PyObject* self, PyObject* args) {
    const char* label;
    PyObject *bindArg, *flag = Py_True;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "sO|O:color", &label, &bindArg, &flag) || !(bind = BindArg(bindArg, "color")))
        return nullptr;
    return KeepBind(self, bind, Labelled(self, label, "color", [&](IPanelForm* builder, const wchar* text) {
                        return builder->AddColor(text, &bind->color, PyArgFlag(flag), PyFormTrampoline, self);
                    }));
}

PyObject* Curve(PyObject* self, PyObject* args) {
    const char* label;
    PyObject* bindArg;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "sO:curve", &label, &bindArg) || !(bind = BindArg(bindArg, "curve")))
        return nullptr;
    return KeepBind(self, bind, Labelled(self, label, "curve", [&](IPanelForm* builder, const wchar* text) {
                        return builder->AddCurve(text, FORM_CURVE_POINTS, &bind->points, FormCurveEvaluate,
                                                 PyFormTrampoline, self);
                    }));
}

PyObject* DropList(PyObject* self, PyObject* args) {
    const char* label;
    PyObject *items, *bindArg, *flag = Py_False;
    PyBindObject* bind;
    CItemTexts texts;
    if (!PyArg_ParseTuple(args, "sOO|O:dropList", &label, &items, &bindArg, &flag) ||
        !texts.Read(items, false, "dropList") || !(bind = BindArg(bindArg, "dropList")))
        return nullptr;
    return KeepBind(self, bind, Labelled(self, label, "dropList", [&](IPanelForm* builder, const wchar* text) {
                        return builder->AddDropList(text, texts.Count(), texts.Ptr(), &bind->intValue,
                                                    PyArgFlag(flag), PyFormTrampoline, self);
                    }));
}

PyObject* Filename(PyObject* self, PyObject* args) {
    const char* label;
    PyObject* bindArg;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, "sO:filename", &label, &bindArg) || !(bind = BindArg(bindArg, "filename")))
        return nullptr;
    return KeepBind(self, bind, Labelled(self, label, "filename", [&](IPanelForm* builder, const wchar* text) {
                        return builder->AddEditButton(text, FORM_FILENAME_CHARS, bind->string, FORM_FILENAME_FLAGS,
                                                      PyFormTrampoline, self);
                    }));
}

PyObject* List(PyObject* self, PyObject* args) {
    PyObject *items, *bindArg, *flag = Py_False;
    unsigned rows;
    PyBindObject* bind;
    CItemTexts texts;
    if (!PyArg_ParseTuple(args, "OOI|O:list", &items, &bindArg, &rows, &flag) || !texts.Read(items, false, "list") ||
        !(bind = BindArg(bindArg, "list")))
        return nullptr;
    // The form takes the list's height in pixels: rows of text and the list's border.
    if (rows < 1 || rows > FORM_LIST_MAX_ROWS)
        return PyRaise(PyExc_ValueError, "list", "rows must be 1 to %u, not %u", FORM_LIST_MAX_ROWS, rows);
    const int height = int(rows) * CHOOSER_ROW + FORM_LIST_BORDER;
    return KeepBind(self, bind, Checked("list", [&] {
                        return FormOf(self)->form->AddList(texts.Count(), texts.Ptr(), &bind->intValue, height,
                                                         PyArgFlag(flag), PyFormTrampoline, nullptr, self);
                    }));
}

// range and slider: a labelled slider over min..max.
PyObject* SliderRow(PyObject* self, PyObject* args, bool range) {
    const char* function = range ? "range" : "slider";
    const char* label;
    float minimum, maximum;
    PyObject* bindArg;
    PyBindObject* bind;
    if (!PyArg_ParseTuple(args, range ? "sffO:range" : "sffO:slider", &label, &minimum, &maximum, &bindArg) ||
        !(bind = BindArg(bindArg, function)))
        return nullptr;
    return KeepBind(self, bind, Labelled(self, label, function, [&](IPanelForm* builder, const wchar* text) {
                        return range ? builder->AddSliderRange(text, minimum, maximum, bind->float2, PyFormTrampoline,
                                                               self)
                                     : builder->AddSlider(text, minimum, maximum, &bind->floatValue, PyFormTrampoline,
                                                          self);
                    }));
}

PyObject* Range(PyObject* self, PyObject* args) { return SliderRow(self, args, true); }
PyObject* Slider(PyObject* self, PyObject* args) { return SliderRow(self, args, false); }

// ---- Other rows ---------------------------------------------------------------------------

PyObject* Button(PyObject* self, PyObject* args) {
    const char* label;
    PyObject *callback = nullptr, *user = nullptr;
    if (!PyArg_ParseTuple(args, "s|OO:button", &label, &callback, &user))
        return nullptr;
    PanelControlRecord* record =
        PyPanelControlRecordNew(callback == Py_None ? nullptr : callback, user == Py_None ? nullptr : user, nullptr);
    PyObject* added = Labelled(self, label, "button", [&](IPanelForm* builder, const wchar* text) {
        return builder->AddButton(text, PyFormButtonTrampoline, record);
    });
    if (added)
        FormOf(self)->controls.Link(record);
    else
        PyPanelControlRecordFree(record);
    return added;
}

PyObject* Label(PyObject* self, PyObject* args) {
    const char* label;
    if (!PyArg_ParseTuple(args, "s:label", &label))
        return nullptr;
    return Labelled(self, label, "label",
                    [](IPanelForm* builder, const wchar* text) { return builder->AddLabel(text); });
}

PyObject* NestedForm(PyObject* self, PyObject* args) {
    PyObject* callback = nullptr;
    if (!PyArg_ParseTuple(args, "|O:Form", &callback))
        return nullptr;
    PyFormObject* nested = FormAlloc(callback, FormOf(self));
    if (!nested)
        return nullptr;
    CPyErrorLine error;
    PyObject* made = FormOpened(nested, FormOf(self)->form->AddForm(nullptr, nullptr), error, "form");
    if (made)
        FormOf(self)->children.Add(Py_NewRef(made));
    return made;
}

PyObject* GetPanel(PyObject* self, PyObject*) {
    PyPanelObject* panel = PyPanelNew();
    if (!panel)
        return nullptr;
    panel->handle = HandleDuplicate(FormOf(self)->form->GetPanel());
    PyTrackHandleAdd(panel->handle);
    PyObject_GC_Track(panel);
    // The panel's controls call back into its records while the form's panel shows them.
    FormOf(self)->children.Add(Py_NewRef(reinterpret_cast<PyObject*>(panel)));
    return reinterpret_cast<PyObject*>(panel);
}

// ---- Layouts and state --------------------------------------------------------------------

PyObject* PushColumnLayout(PyObject* self, PyObject*) {
    return Checked("pushColumnLayout", [self] { return FormOf(self)->form->BeginColumn(); });
}

PyObject* PushRowLayout(PyObject* self, PyObject*) {
    return Checked("pushRowLayout", [self] { return FormOf(self)->form->BeginRow(); });
}

PyObject* PushScrollView(PyObject* self, PyObject*) {
    return Checked("pushScrollView", [self] { return FormOf(self)->form->BeginScroll(); });
}

PyObject* PushRollOut(PyObject* self, PyObject* args) {
    const char* title;
    if (!PyArg_ParseTuple(args, "s:pushRollOut", &title))
        return nullptr;
    return Labelled(self, title, "pushRollOut",
                    [](IPanelForm* builder, const wchar* text) { return builder->BeginRollOut(text); });
}

PyObject* Pop(PyObject* self, PyObject*) {
    return Checked("pop", [self] { return FormOf(self)->form->End(); });
}

PyObject* GetRollOutStates(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(FormOf(self)->form->GetRollOutStates());
}

PyObject* SetRollOutStates(PyObject* self, PyObject* args) {
    unsigned states;
    if (!PyArg_ParseTuple(args, "I:setRollOutStates", &states))
        return nullptr;
    FormOf(self)->form->SetRollOutStates(states);
    Py_RETURN_NONE;
}

// The controls go first: they point into the records' Binds.
PyObject* FormReset(PyObject* self, PyObject*) {
    FormOf(self)->form->Clear();
    ReleaseRecords(FormOf(self));
    Py_RETURN_NONE;
}

PyMethodDef s_formMethods[] = {
    {"button", Button, METH_VARARGS, nullptr},
    {"checkBox", CheckBox, METH_VARARGS, nullptr},
    {"color", Color, METH_VARARGS, nullptr},
    {"curve", Curve, METH_VARARGS, nullptr},
    {"dropList", DropList, METH_VARARGS, nullptr},
    {"filename", Filename, METH_VARARGS, nullptr},
    {"form", NestedForm, METH_VARARGS, nullptr},
    {"getPanel", GetPanel, METH_NOARGS, nullptr},
    {"getRollOutStates", GetRollOutStates, METH_NOARGS, nullptr},
    {"label", Label, METH_VARARGS, nullptr},
    {"list", List, METH_VARARGS, nullptr},
    {"pop", Pop, METH_NOARGS, nullptr},
    {"pushColumnLayout", PushColumnLayout, METH_NOARGS, nullptr},
    {"pushRollOut", PushRollOut, METH_VARARGS, nullptr},
    {"pushRowLayout", PushRowLayout, METH_NOARGS, nullptr},
    {"pushScrollView", PushScrollView, METH_NOARGS, nullptr},
    {"range", Range, METH_VARARGS, nullptr},
    {"reset", FormReset, METH_NOARGS, nullptr},
    {"setRollOutStates", SetRollOutStates, METH_VARARGS, nullptr},
    {"slider", Slider, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyScriptType g_pyForm = {"Form", sizeof(PyFormObject), PyFormDealloc, FormNew, s_formMethods, nullptr, nullptr, {}};

bool PyFormTypeReady() { return PyTypeReadyGc(g_pyForm, PyFormTraverse, PyFormClear) != nullptr; }

PyObject* PyPanelAddForm(PyObject* self, PyObject* args) {
    const char *name, *parent;
    PyObject* callback = nullptr;
    if (!PyArg_ParseTuple(args, "ss|O:addForm", &name, &parent, &callback))
        return nullptr;
    PyPanelObject* panel = PyPanelOf(self);
    PyFormObject* form = FormAlloc(callback, nullptr);
    if (!form)
        return nullptr;
    CPyErrorLine error;
    PyObject* made = FormOpened(form, PanelAddForm(panel->handle, name, parent, nullptr, nullptr), error, "addForm");
    // The form's controls call back into it while the panel shows them.
    if (made)
        panel->children.Add(Py_NewRef(made));
    return made;
}

void PyFormRefresh(void* owner, bool curves) {
    IPanelForm* builder = static_cast<PyFormObject*>(owner)->form;
    if (!builder)
        return;
    if (curves)
        builder->UpdateCurves();
    else
        builder->UpdateValues();
}

// Clearing may free forms (a nested form lets go of its enclosing one), so each is held
// while the list is walked.
void PyFormClearAll() {
    TFArray<PyObject*> forms;
    for (PyFormObject* form = s_liveForms.Head(); form; form = s_liveForms.Next(form))
        forms.Add(Py_NewRef(reinterpret_cast<PyObject*>(form)));
    for (unsigned i = 0; i < forms.Count(); ++i)
        PyFormClear(forms[i]);
    for (unsigned i = 0; i < forms.Count(); ++i)
        Py_DECREF(forms[i]);
}
