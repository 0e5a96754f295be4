// The `panel` module: its functions, the Panel type's life and window methods, the
// trampolines and the constants. The add family is in PyPanelAdd.cpp, Bind in
// PyPanelBind.cpp.
#include "Tools/Services/PythonBindings/PyPanel.h"

#include <iterator>
#include <new>

#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Gr/GrDevice.h"
#include "Platform/User/MessageBox.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnControl.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/PnLayout.h"
#include "Services/Panel/PnMenu.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

using namespace NPanel;

namespace {

TList<PyPanelObject> s_livePanels = LIST_DECLARE(PyPanelObject, live);

// The longest file-dialog filter, in characters, before its final terminator.
constexpr unsigned PANEL_FILTER_CHARS = 260;
constexpr char PANEL_FILTER_SEPARATOR = '$';

// ---- Records ----------------------------------------------------------------------------

void ReleaseRecord(PanelControlRecord* record) {
    Py_XDECREF(record->callable);
    Py_XDECREF(record->user);
    Py_XDECREF(record->bind);
    record->link.~TLink();
    MemFree(record);
}

void ReleaseRecord(PanelCallbackRecord* record) {
    Py_XDECREF(record->callable);
    Py_XDECREF(record->user);
    record->link.~TLink();
    MemFree(record);
}

template <class T>
void ReleaseAll(TList<T>& list) {
    while (T* record = list.Head())
        ReleaseRecord(record);  // unlinks it
}

// ---- Panel life -------------------------------------------------------------------------

int PyPanelTraverse(PyObject* self, visitproc visit, void* arg) {
    auto* panel = reinterpret_cast<PyPanelObject*>(self);
    Py_VISIT(panel->callback);
    Py_VISIT(panel->user);
    for (PanelCallbackRecord* r = panel->callbacks.Head(); r; r = panel->callbacks.Next(r)) {
        Py_VISIT(r->callable);
        Py_VISIT(r->user);
    }
    for (PanelControlRecord* r = panel->controls.Head(); r; r = panel->controls.Next(r)) {
        Py_VISIT(r->callable);
        Py_VISIT(r->user);
        Py_VISIT(r->bind);
    }
    for (unsigned i = 0; i < panel->children.Count(); ++i)
        Py_VISIT(panel->children[i]);
    return 0;
}

// Drops what may close a cycle: the callables and users. Binds and child panels cannot
// refer back (a child's own clear breaks its part), and the toolkit still holds raw
// pointers into them until the handle closes, so they stay until dealloc.
int PyPanelClear(PyObject* self) {
    auto* panel = reinterpret_cast<PyPanelObject*>(self);
    Py_CLEAR(panel->callback);
    Py_CLEAR(panel->user);
    for (PanelCallbackRecord* r = panel->callbacks.Head(); r; r = panel->callbacks.Next(r)) {
        Py_CLEAR(r->callable);
        Py_CLEAR(r->user);
    }
    for (PanelControlRecord* r = panel->controls.Head(); r; r = panel->controls.Next(r)) {
        Py_CLEAR(r->callable);
        Py_CLEAR(r->user);
    }
    return 0;
}

// The handle goes first: the toolkit holds raw pointers into this object, the records,
// the Binds and the child panels, so it must be gone (or detached from them) before they
// are. A panel dropped by one of its own callbacks outlives its handle until the message
// is handled, so it is told to call none of them first.
void PyPanelDealloc(PyObject* self) {
    auto* panel = reinterpret_cast<PyPanelObject*>(self);
    PyObject_GC_UnTrack(self);
    if (panel->handle) {
        PanelDetachCallbacks(panel->handle);
        PyTrackHandleRemove(panel->handle);
        HandleClose(panel->handle);
        panel->handle = nullptr;
    }
    ReleaseAll(panel->controls);
    ReleaseAll(panel->callbacks);
    Py_CLEAR(panel->callback);
    Py_CLEAR(panel->user);
    for (unsigned i = 0; i < panel->children.Count(); ++i)
        Py_DECREF(panel->children[i]);
    panel->binds.DetachAll();
    panel->live.~TLink();
    panel->binds.~CRingLink();
    panel->children.~TFArray();
    panel->controls.~TList();
    panel->callbacks.~TList();
    Py_TYPE(self)->tp_free(self);
}

PyTypeObject* PanelType() { return PyTypeReadyGc(g_pyPanel, PyPanelTraverse, PyPanelClear); }

// A Panel with empty fields, not in the live list nor the collector.
PyPanelObject* PanelAlloc() {
    PyTypeObject* type = PanelType();
    if (!type)
        return nullptr;
    PyPanelObject* panel = PyObject_GC_New(PyPanelObject, type);
    if (!panel)
        return nullptr;
    panel->handle = nullptr;
    panel->callback = panel->user = nullptr;
    new (&panel->callbacks) TList<PanelCallbackRecord>(LIST_DECLARE(PanelCallbackRecord, link));
    new (&panel->controls) TList<PanelControlRecord>(LIST_DECLARE(PanelControlRecord, link));
    new (&panel->children) TFArray<PyObject*>();
    new (&panel->binds) CRingLink();
    new (&panel->live) TLink<PyPanelObject>();
    panel->binds.SetOwner(panel);
    return panel;
}

// Stores the callback and user of a new panel (references held).
void KeepCallback(PyPanelObject* panel, PyObject* callback, PyObject* user) {
    panel->callback = Py_XNewRef(callback);
    panel->user = Py_XNewRef(user);
}

PyObject* PanelNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"title", "width", "height", "callback", "user", "flags", "parent", nullptr};
    const char* title = "";
    int width = 512, height = 512;
    PyObject *callback = nullptr, *user = nullptr, *parent = nullptr;
    unsigned flags = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|siiOOIO:Panel", const_cast<char**>(keywords), &title, &width,
                                     &height, &callback, &user, &flags, &parent))
        return nullptr;
    Platform::HWND window;
    if (!PyPanelCallbackCheck(callback) || !PyPanelParentWindow(parent, &window, "Panel"))
        return nullptr;
    PyPanelObject* panel = PyPanelNew();
    if (!panel)
        return nullptr;
    KeepCallback(panel, callback, user);
    CPyText wideTitle(title);
    if (!wideTitle.Ok()) {
        Py_DECREF(panel);
        return nullptr;
    }
    CPyErrorLine error;
    panel->handle = PanelCreate(wideTitle.Ptr(), width, height, PyPanelEventTrampoline, panel, flags, window);
    if (!panel->handle) {
        Py_DECREF(panel);
        return error.RaiseNamed(PyExc_RuntimeError, "Panel", "the panel could not be created");
    }
    PyTrackHandleAdd(panel->handle);
    PyObject_GC_Track(panel);
    return reinterpret_cast<PyObject*>(panel);
}

// ---- Panel methods ----------------------------------------------------------------------

// Posted: the panel's callback hears the close when the pump dispatches it.
PyObject* Close(PyObject* self, PyObject*) {
    PanelClose(PyPanelOf(self)->handle);
    Py_RETURN_NONE;
}

// The script's filter with every '$' turned into a terminator, closed by one more.
bool FilterWiden(const char* filter, TFArray<wchar>* out, const char* function) {
    CPyText wide(filter);
    if (!wide.Ok())
        return false;
    if (wide.Length() > PANEL_FILTER_CHARS) {
        PyRaise(PyExc_ValueError, function, "the filter is longer than %u characters", PANEL_FILTER_CHARS);
        return false;
    }
    out->Copy(wide.Ptr(), wide.Length());
    for (unsigned i = 0; i < out->Count(); ++i)
        if ((*out)[i] == wchar(PANEL_FILTER_SEPARATOR))
            (*out)[i] = 0;
    out->Add(0);
    out->Add(0);
    return true;
}

PyObject* FileDialog(PyObject* self, PyObject* args, bool save) {
    const char* function = save ? "getSaveFileName" : "getOpenFileName";
    const char *title, *filter;
    wchar path[MAX_PATH_CHARS] = {};
    if (!PyArg_ParseTuple(args, save ? "ss|O&:getSaveFileName" : "ss|O&:getOpenFileName", &title, &filter, PyArgPath,
                          path))
        return nullptr;
    TFArray<wchar> wideFilter;
    if (!FilterWiden(filter, &wideFilter, function))
        return nullptr;
    CPyText wideTitle(title);
    if (!wideTitle.Ok())
        return nullptr;
    // A panel whose window has closed owns no dialog: it opens on its own.
    CPanel* p = PanelGetObject(PyPanelOf(self)->handle);
    const wchar* chosen = save ? PanelGetSaveFileName(p, wideTitle.Ptr(), wideFilter.Ptr(), path, nullptr)
                               : PanelGetOpenFileName(p, wideTitle.Ptr(), wideFilter.Ptr(), path);
    if (!chosen)
        Py_RETURN_NONE;
    // Scripts hand the name to open() and the like: the system's form, with '/'.
    char system[MAX_PATH_CHARS * 3];
    if (!PlatformPathToSystem(chosen, system, sizeof(system)))
        return PyRaise(PyExc_ValueError, function, "the chosen path does not fit");
    return PyUnicode_DecodeFSDefault(system);
}

PyObject* GetOpenFileName(PyObject* self, PyObject* args) { return FileDialog(self, args, false); }
PyObject* GetSaveFileName(PyObject* self, PyObject* args) { return FileDialog(self, args, true); }

// After the window is gone, the placement it had when it closed.
PyObject* GetPlacement(PyObject* self, PyObject*) {
    int x = 0, y = 0, width = 0, height = 0, maximized = 0;
    PanelGetPlacement(PyPanelOf(self)->handle, &x, &y, &width, &height, &maximized);
    return Py_BuildValue("iiIIO", x, y, unsigned(width), unsigned(height), maximized ? Py_True : Py_False);
}

PyObject* SetPlacement(PyObject* self, PyObject* args) {
    int x, y;
    unsigned width, height;
    PyObject* maximizedArg;
    if (!PyArg_ParseTuple(args, "iiIIO:setPlacement", &x, &y, &width, &height, &maximizedArg))
        return nullptr;
    bool maximized;
    if (!PyArgBool(maximizedArg, "setPlacement", &maximized))
        return nullptr;
    CPyErrorLine error;
    // The sizes are checked as the script wrote them: a -1 that came in as 4294967295 is a
    // negative size. A panel whose window has closed has nothing to place: the toolkit
    // refuses it.
    if (!PanelSizeAllowed("PanelSetPlacement", PyArgWritten("setPlacement", width),
                          PyArgWritten("setPlacement", height)) ||
        !PanelSetPlacement(PyPanelOf(self)->handle, x, y, int(width), int(height), maximized))
        return error.Raise(PyExc_RuntimeError, "setPlacement");
    Py_RETURN_NONE;
}

PyObject* Place(PyObject* self, PyObject* args) {
    const char* name;
    int edges[4];
    if (!PyArg_ParseTuple(args, "siiii:place", &name, &edges[0], &edges[1], &edges[2], &edges[3]))
        return nullptr;
    u32 placed[4];
    for (int i = 0; i < 4; ++i)
        placed[i] = PyPanelPlaceValue(edges[i]);
    CPyErrorLine error;
    if (!PanelPlace(PyPanelOf(self)->handle, name, placed[0], placed[1], placed[2], placed[3]))
        return error.Raise(PyExc_ValueError, "place");
    Py_RETURN_NONE;
}

PyObject* Reset(PyObject* self, PyObject*) {
    PanelReset(PyPanelOf(self)->handle);
    Py_RETURN_NONE;
}

PyObject* SetCallbackMethod(PyObject* self, PyObject* args) {
    const char* name;
    PyObject *callable, *user;
    if (!PyArg_ParseTuple(args, "sOO:setCallback", &name, &callable, &user))
        return nullptr;
    PyPanelObject* panel = PyPanelOf(self);
    PanelCallbackRecord* record = PyPanelCallbackRecordNew(callable, user);
    if (!record)
        return nullptr;
    CPyErrorLine error;
    if (!PanelSetCallback(panel->handle, name, PyControlTrampoline, record)) {
        ReleaseRecord(record);
        return error.Raise(PyExc_ValueError, "setCallback");
    }
    panel->callbacks.Link(record);
    Py_RETURN_NONE;
}

// Nothing once the window has closed.
PyObject* SetFocus(PyObject* self, PyObject*) {
    PanelSetFocus(PyPanelOf(self)->handle);
    Py_RETURN_NONE;
}

PyObject* SetTitle(PyObject* self, PyObject* args) {
    const char* title;
    if (!PyArg_ParseTuple(args, "s:setTitle", &title))
        return nullptr;
    CPyText wide(title);
    if (!wide.Ok())
        return nullptr;
    // Kept for the panel when its window has closed.
    PanelSetTitle(PyPanelOf(self)->handle, wide.Ptr());
    Py_RETURN_NONE;
}

// ---- Module functions -------------------------------------------------------------------

PyObject* AdvanceAll(PyObject*, PyObject* args) {
    PyObject* wait;
    if (!PyArg_ParseTuple(args, "O:advanceAll", &wait))
        return nullptr;
    // A quit (a signal, a script's own) ends the script's panel loop, so that it goes on
    // to its end and the DESTROY handlers run.
    return PyBool_FromLong(PanelAdvanceAll(PyArgFlag(wait) ? 1 : 0, EventIsQuitting));
}

PyObject* SetColorScheme(PyObject*, PyObject* args) {
    int index;
    if (!PyArg_ParseTuple(args, "i:setColorScheme", &index))
        return nullptr;
    PanelSetColorScheme(unsigned(index));
    Py_RETURN_NONE;
}

PyObject* MessageBoxFunction(PyObject*, PyObject* args) {
    const char *text, *caption;
    PyObject *yesNo = Py_False, *parent = Py_None;
    if (!PyArg_ParseTuple(args, "ss|OO:messageBox", &text, &caption, &yesNo, &parent))
        return nullptr;
    Platform::HWND owner = nullptr;
    if (parent != Py_None) {
        if (!PyPanelCheck(parent))
            return PyErrExpected("messageBox", "Panel");
        owner = PyPanelGetWindow(parent);
    }
    CPyText wideText(text);
    if (!wideText.Ok())
        return nullptr;
    CPyText wideCaption(caption);
    if (!wideCaption.Ok())
        return nullptr;
    int answer = Platform::MessageBox(owner, wideText.Ptr(), wideCaption.Ptr(),
                                      PyArgFlag(yesNo) ? Platform::MB_YESNO : Platform::MB_OK);
    return PyBool_FromLong(answer == Platform::IDYES || answer == Platform::IDOK);
}

PyMethodDef s_panelModuleMethods[] = {
    {"advanceAll", AdvanceAll, METH_VARARGS, nullptr},
    {"setColorScheme", SetColorScheme, METH_VARARGS, nullptr},
    {"messageBox", MessageBoxFunction, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_panelModule = {PyModuleDef_HEAD_INIT, "panel", nullptr, -1, s_panelModuleMethods};

// A placement is a PLACE_ kind plus a signed 16-bit offset, and the kinds lie 0x10000
// apart: PLACE_MAX - 4 is 65532 (the far edge less 4); 131068 would be PLACE_CENTER - 4.
const PyIntConstant PY_PANEL_CONSTANTS[] = {
    {"FLAG_NO_RESIZE", PANEL_FLAG_NO_RESIZE},
    {"FLAG_TOOL_WINDOW", PANEL_FLAG_TOOL_WINDOW},
    {"EDIT_MULTILINE", EDIT_MULTILINE},
    {"EDIT_READ_ONLY", EDIT_READ_ONLY},
    {"EDIT_SCROLL_END", EDIT_SCROLL_END},
    {"EDIT_TOKEN", EDIT_TOKEN},
    {"CHECK_GROUP", CHECK_GROUP},
    {"CHECK_RADIO", CHECK_RADIO},
    {"LIST_ITEM_HOVER", LIST_ITEM_HOVER},
    {"LIST_SORT", LIST_SORT},
    {"MENU_FLAG_CHECKED", MENU_FLAG_CHECKED},
    {"MENU_FLAG_DISABLED", MENU_FLAG_DISABLED},
    {"SPLIT_LOCKED", SPLIT_LOCKED},
    {"SPLIT_REL_MAX", SPLIT_REL_MAX},
    {"SPLIT_VERTICAL", SPLIT_VERTICAL},
    {"PLACE_MIN", PLACE_MIN},
    {"PLACE_MAX", PLACE_MAX},
    {"PLACE_CENTER", PLACE_CENTER},
    {"PLACE_MIN_QUARTER", PLACE_MIN_QUARTER},
    {"PLACE_MAX_QUARTER", PLACE_MAX_QUARTER},
    {"EVENT_CHAR", EVENT_CHAR},
    {"EVENT_CLOSE", EVENT_CLOSE},
    {"EVENT_KEYDOWN", EVENT_KEYDOWN},
    {"EVENT_KEYUP", EVENT_KEYUP},
    {"EVENT_POS_CHANGED", EVENT_POS_CHANGED},
    {"EVENT_RIGHT_CLICK", EVENT_RIGHT_CLICK},
};
static_assert(std::size(PY_PANEL_CONSTANTS) == 26);

}  // namespace

// ---- Exported ---------------------------------------------------------------------------

PyPanelObject* PyPanelNew() {
    PyPanelObject* panel = PanelAlloc();
    if (panel)
        s_livePanels.Link(panel);
    return panel;
}

PyPanelObject* PyPanelChildNew(PyObject* callback, PyObject* user) {
    if (!PyPanelCallbackCheck(callback))
        return nullptr;
    PyPanelObject* child = PanelAlloc();
    if (child)
        KeepCallback(child, callback, user);
    return child;
}

bool PyPanelParentWindow(PyObject* parent, Platform::HWND* window, const char* function) {
    *window = nullptr;
    if (!parent || parent == Py_None) {
        if (GrDeviceHasActive())
            *window = GrDeviceGetWindow(0);
        return true;
    }
    if (PyIsExact(parent, g_pyGrDevice)) {
        *window = GrDeviceGetWindow(reinterpret_cast<PyGrDevice*>(parent)->device);
        return true;
    }
    if (PyPanelCheck(parent)) {
        *window = PyPanelGetWindow(parent);
        return true;
    }
    PyRaise(PyExc_TypeError, function, "parent must be None, a gr.Device or a Panel");
    return false;
}

bool PyPanelCallbackCheck(PyObject* callback) {
    if (!callback || callback == Py_None || PyCallable_Check(callback))
        return true;
    PyErr_SetString(PyExc_TypeError, "Callback must be callable");
    return false;
}

// Clearing a panel may free it and others (a callback that was the last holder of its own
// panel, or of another), so every panel is held while they are cleared.
void PyPanelClearAll() {
    TFArray<PyObject*> panels;
    for (PyPanelObject* panel = s_livePanels.Head(); panel; panel = s_livePanels.Next(panel))
        panels.Add(Py_NewRef(reinterpret_cast<PyObject*>(panel)));
    for (unsigned i = 0; i < panels.Count(); ++i)
        PyPanelClear(panels[i]);
    for (unsigned i = 0; i < panels.Count(); ++i)
        Py_DECREF(panels[i]);
    PyFormClearAll();
}

bool PyPanelCheck(PyObject* obj) { return obj && PyIsExact(obj, g_pyPanel); }

HPanel PyPanelGetHandle(PyObject* obj) {
    return PyPanelCheck(obj) ? reinterpret_cast<PyPanelObject*>(obj)->handle : nullptr;
}

Platform::HWND PyPanelGetWindow(PyObject* obj) {
    HPanel handle = PyPanelGetHandle(obj);
    CPanel* panel = handle ? PanelGetObject(handle) : nullptr;
    // A child panel shows in its top panel's window; a detached one in none.
    CControl* root = panel ? panel->GetRoot() : nullptr;
    return root ? static_cast<CWindow*>(root)->GetHwnd() : nullptr;
}

PyPanelObject* PyPanelOpen(PyObject* self, const char* function) {
    if (!PyPanelGetWindow(self))
        return PyRaise(PyExc_RuntimeError, function, "the panel's window is closed");
    return reinterpret_cast<PyPanelObject*>(self);
}

u32 PyPanelPlaceValue(int value) {
    // Round to the nearest kind, so that PLACE_MAX - 4 (65532) is the far edge less 4
    // and not the near edge less 4; the low half is the signed offset from that kind.
    i64 v = value;
    i64 kind = (v + 0x8000) & ~i64(0xFFFF);
    return u32(kind) | (u32(v - kind) & 0xFFFF);
}

PanelCallbackRecord* PyPanelCallbackRecordNew(PyObject* callable, PyObject* user) {
    if (!PyCallable_Check(callable)) {
        PyErr_SetString(PyExc_TypeError, "Parameter must be callable");
        return nullptr;
    }
    auto* record = static_cast<PanelCallbackRecord*>(MEM_ALLOC(sizeof(PanelCallbackRecord)));
    record->callable = Py_NewRef(callable);
    record->user = Py_NewRef(user);
    new (&record->link) TLink<PanelCallbackRecord>();
    return record;
}

void PyPanelCallbackRecordFree(PanelCallbackRecord* record) { ReleaseRecord(record); }

PanelControlRecord* PyPanelControlRecordNew(PyObject* callable, PyObject* user, PyObject* bind) {
    auto* record = static_cast<PanelControlRecord*>(MEM_ALLOC(sizeof(PanelControlRecord)));
    record->callable = Py_XNewRef(callable);
    record->user = Py_XNewRef(user);
    record->bind = Py_XNewRef(bind);
    new (&record->link) TLink<PanelControlRecord>();
    return record;
}

void PyPanelControlRecordFree(PanelControlRecord* record) { ReleaseRecord(record); }

// The callable is held across the call: it may drop the object that holds it.
void PyPanelCallScript(PyObject* callable, PyObject* args) {
    Py_INCREF(callable);
    PyObject* result = args ? PyObject_Call(callable, args, nullptr) : nullptr;
    Py_XDECREF(args);
    Py_DECREF(callable);
    if (!result) {
        PyErrorReport();
        return;
    }
    Py_DECREF(result);
}

int PyPanelEventTrampoline(void* user, unsigned event, int* args) {
    auto* panel = static_cast<PyPanelObject*>(user);
    if (!panel->callback || panel->callback == Py_None || event > EVENT_POS_CHANGED)
        return 0;
    unsigned value = event == EVENT_CLOSE || event == EVENT_POS_CHANGED || !args ? 0 : unsigned(args[0]);
    PyPanelCallScript(panel->callback,
                      Py_BuildValue("(OII)", panel->user ? panel->user : Py_None, event, value));
    return 0;
}

void PyControlTrampoline(void* context, const char* name, int arg) {
    auto* record = static_cast<PanelCallbackRecord*>(context);
    if (record->callable)
        PyPanelCallScript(record->callable,
                          Py_BuildValue("(OsO)", record->user ? record->user : Py_None, name, arg ? Py_True : Py_False));
}

void PyMenuBarTrampoline(void* context, int item, int x, int y) {
    auto* record = static_cast<PanelCallbackRecord*>(context);
    if (record->callable)
        PyPanelCallScript(record->callable,
                          Py_BuildValue("(OIii)", record->user ? record->user : Py_None, unsigned(item), x, y));
}

bool PyBindControl(PyPanelObject* panel, PyBindObject* bind) {
    panel->controls.Link(PyPanelControlRecordNew(nullptr, nullptr, reinterpret_cast<PyObject*>(bind)));
    bind->panelLink.LinkAfter(&panel->binds);
    bind->panelLink.SetOwner(panel);
    return true;
}

PyMethodDef s_panelMethods[] = {
    {"addButton", PyPanelAddButton, METH_VARARGS, nullptr},
    {"addCheckBox", PyPanelAddCheckBox, METH_VARARGS, nullptr},
    {"addColor", PyPanelAddColor, METH_VARARGS, nullptr},
    {"addColumnLayout", PyPanelAddColumnLayout, METH_VARARGS, nullptr},
    {"addDropList", PyPanelAddDropList, METH_VARARGS, nullptr},
    {"addEdit", PyPanelAddEdit, METH_VARARGS, nullptr},
    {"addForm", PyPanelAddForm, METH_VARARGS, nullptr},
    {"addGrWindow", PyPanelAddGrWindow, METH_VARARGS, nullptr},
    {"addLabel", PyPanelAddLabel, METH_VARARGS, nullptr},
    {"addList", PyPanelAddList, METH_VARARGS, nullptr},
    {"addMenuBar", PyPanelAddMenuBar, METH_VARARGS, nullptr},
    {"addPanel", PyPanelAddPanel, METH_VARARGS, nullptr},
    {"addRollOut", PyPanelAddRollOut, METH_VARARGS, nullptr},
    {"addRowLayout", PyPanelAddRowLayout, METH_VARARGS, nullptr},
    {"addScrollView", PyPanelAddScrollView, METH_VARARGS, nullptr},
    {"addSlider", PyPanelAddSlider, METH_VARARGS, nullptr},
    {"addSliderGroup", PyPanelAddSliderGroup, METH_VARARGS, nullptr},
    {"addSliderRange", PyPanelAddSliderRange, METH_VARARGS, nullptr},
    {"addSliderRangeGroup", PyPanelAddSliderRangeGroup, METH_VARARGS, nullptr},
    {"addSpinner", PyPanelAddSpinner, METH_VARARGS, nullptr},
    {"addSplitter", PyPanelAddSplitter, METH_VARARGS, nullptr},
    {"addTabs", PyPanelAddTabs, METH_VARARGS, nullptr},
    {"close", Close, METH_NOARGS, nullptr},
    {"getOpenFileName", GetOpenFileName, METH_VARARGS, nullptr},
    {"getPlacement", GetPlacement, METH_NOARGS, nullptr},
    {"getSaveFileName", GetSaveFileName, METH_VARARGS, nullptr},
    {"menuPopup", PyPanelMenuPopup, METH_VARARGS, nullptr},
    {"place", Place, METH_VARARGS, nullptr},
    {"reset", Reset, METH_NOARGS, nullptr},
    {"setCallback", SetCallbackMethod, METH_VARARGS, nullptr},
    {"setFocus", SetFocus, METH_NOARGS, nullptr},
    {"setPlacement", SetPlacement, METH_VARARGS, nullptr},
    {"setTitle", SetTitle, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType g_pyPanel = {"Panel", sizeof(PyPanelObject), PyPanelDealloc, PanelNew, s_panelMethods,
                          nullptr, nullptr, {}};

PyObject* PyPanelInit() {
    PyObject* module = PyModule_Create(&s_panelModule);
    if (!module)
        return nullptr;
    if (!PanelType() || !PyModuleAddType(module, "Panel", g_pyPanel) || !PyModuleAddType(module, "Bind", g_pyBind) ||
        !PyModuleAddType(module, "Curve", g_pyCurve) || !PyFormTypeReady() ||
        !PyModuleAddType(module, "Form", g_pyForm) || !PyModuleAddType(module, "Menu", g_pyMenu) ||
        !PyModuleAddType(module, "Timeline", g_pyTimeline) || !PyModuleAddConstants(module, PY_PANEL_CONSTANTS))
        return PyModuleDrop(module);
    return module;
}
