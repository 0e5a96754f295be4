// The `viewport` module: viewport.Viewport opens the tool viewport manager over a panel
// and a graphics device, registers its input handlers, renders it with a script callback
// and hands key events and mouse strokes to a script brush (viewport.Stroke objects).
#include <cmath>

#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtIds.h"
#include "Core/Common/Prop.h"
#include "Services/Handle/BlockPool.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyPanel.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "Tools/Services/PythonBindings/PyTracker.h"
#include "Tools/Services/PythonBindings/PyViewport.h"
#include "Tools/Services/Viewport/Viewport.h"

namespace {

// Allocated zeroed by tp_alloc, so what ViewportNew does not set stays null. ViewportDealloc
// relies on that to know what there is to give back.
struct PyViewportObject {
    PyObject_HEAD
    NPanel::HPanel panel;  // a duplicate the object owns (tracked), or null
    PyObject* device;      // the gr.Device, one reference: the device lives while the viewport does
    PyObject* brush;       // one reference (any object, None too), or null before setBrush
    Event::EventContext* context;  // where the input handlers were registered, or null
};

// A snapshot of one mouse stroke, allocated from StrokePool. StrokeDealloc reads every object
// field, so each must be written, if only with null, before the last reference can go.
struct PyStroke {
    PyObject_HEAD
    PyObject* a;  // float3 ray origin
    PyObject* b;  // float3 ray direction
    unsigned button;
    PyObject* cameraPos;     // float3
    PyObject* cameraTarget;  // float3
    PyObject* screenPos;     // float2
    int x, y;
};

// The one open viewport, borrowed: it does not keep the object alive. ViewportNew sets it as its
// last step and ViewportDealloc clears it, and CallBrush finds the script's brush through it.
PyViewportObject* s_viewport = nullptr;
// Gates the key handlers only; mouse events pass whatever it says. It belongs to the process, not
// to a viewport, so a viewport opened later starts with the last value set.
bool s_inputEnabled = true;
// Being non-null also marks that a render is running, which is how Render refuses a nested call.
PyObject* s_renderCallable = nullptr;  // borrowed, only during render

// ---- viewport.Stroke -------------------------------------------------------------------------

// Never destroyed before the interpreter: strokes may still be alive at exit.
CBlockPool& StrokePool() {
    static CBlockPool s_pool;
    return s_pool;
}

// Also takes half-built strokes from StrokeMake, hence the null-tolerant decrements. The memory
// goes back to the pool it came from, not to tp_free.
void StrokeDealloc(PyObject* self) {
    PyStroke* stroke = reinterpret_cast<PyStroke*>(self);
    Py_XDECREF(stroke->a);
    Py_XDECREF(stroke->b);
    Py_XDECREF(stroke->cameraPos);
    Py_XDECREF(stroke->cameraTarget);
    Py_XDECREF(stroke->screenPos);
    StrokePool().Free(self);
}

PyObject* Float3(const Coord3f& v) { return PyFloat3Create(v.x, v.y, v.z); }

// Declared ahead because the two need each other: StrokeMake uses g_pyStroke, whose initialiser
// names StrokeNew, which calls StrokeMake.
PyObject* StrokeMake(const ViewportStroke* from);

PyObject* StrokeNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    if (!PyArg_ParseTuple(args, ":Stroke") || !PyArgNoKeywords(kwargs, "Stroke"))
        return nullptr;
    // A stroke made by a script takes no arguments and its members are read-only, so it holds
    // zeros for good.
    return StrokeMake(nullptr);
}

PyMemberDef s_strokeMembers[] = {
    {"a", T_OBJECT, offsetof(PyStroke, a), READONLY, "ray origin"},
    {"b", T_OBJECT, offsetof(PyStroke, b), READONLY, "ray direction"},
    {"button", T_UINT, offsetof(PyStroke, button), READONLY, "ui.BUTTON_*"},
    {"cameraPos", T_OBJECT, offsetof(PyStroke, cameraPos), READONLY, "camera position"},
    {"cameraTarget", T_OBJECT, offsetof(PyStroke, cameraTarget), READONLY, "camera target"},
    {"screenPos", T_OBJECT, offsetof(PyStroke, screenPos), READONLY, "screen position"},
    {"x", T_INT, offsetof(PyStroke, x), READONLY, "x position in window"},
    {"y", T_INT, offsetof(PyStroke, y), READONLY, "y position in window"},
    {nullptr},
};

PyScriptType g_pyStroke = {"viewport.Stroke", sizeof(PyStroke), StrokeDealloc, StrokeNew, nullptr, s_strokeMembers,
                           "Stroke"};

// A stroke of the record, or of zeros for null; null with the error set.
PyObject* StrokeMake(const ViewportStroke* from) {
    // PyViewportInit readies only the Viewport type, so the stroke type is readied here, before an
    // object is made of it.
    PyTypeObject* type = PyTypeReady(g_pyStroke);
    if (!type)
        return nullptr;
    const ViewportStroke zero = {};
    const ViewportStroke& s = from ? *from : zero;
    PyStroke* stroke = static_cast<PyStroke*>(StrokePool().Alloc(sizeof(PyStroke), "PyStroke"));
    // The pool hands out raw memory: this sets the type and a reference count of 1, and leaves the
    // other fields unset.
    PyObject_Init(reinterpret_cast<PyObject*>(stroke), type);
    stroke->a = Float3(s.origin);
    stroke->b = Float3(s.direction);
    stroke->button = s.button;
    stroke->cameraPos = Float3(s.cameraPosition);
    stroke->cameraTarget = Float3(s.cameraTarget);
    stroke->screenPos = PyFloat2Create(s.screenPosition.x, s.screenPosition.y);
    stroke->x = s.x;
    stroke->y = s.y;
    PyObject* obj = reinterpret_cast<PyObject*>(stroke);
    // Checked once, after all fields are written. If one vector could not be made, the decrement
    // takes the count from 1 to 0 and StrokeDealloc releases those that were.
    if (!stroke->a || !stroke->b || !stroke->cameraPos || !stroke->cameraTarget || !stroke->screenPos) {
        Py_DECREF(obj);
        return nullptr;
    }
    return obj;
}

// ---- The brush and the renderer ------------------------------------------------------------

// The brush object's method called with the argument (stolen). A script error, a missing
// method's AttributeError included (a brush of None has none), is printed and cleared; the
// event goes on. The result, or null.
PyObject* CallBrush(const char* method, PyObject* argument) {
    // A null argument means that making it failed with the error set, so callers can pass the
    // result of StrokeMake or PyLong_FromLong unchecked.
    if (!argument) {
        PyErr_Print();
        return nullptr;
    }
    PyObject* result = nullptr;
    // Without a viewport or a brush the method is null but no error is set, so the event passes
    // silently. A brush that lacks the method leaves an AttributeError, which is printed below.
    PyObject* callable = s_viewport && s_viewport->brush ? PyObject_GetAttrString(s_viewport->brush, method) : nullptr;
    if (callable) {
        // The method is held by a reference of its own, so it survives the script replacing the
        // brush during the call.
        result = PyObject_CallOneArg(callable, argument);
        Py_DECREF(callable);
    }
    Py_DECREF(argument);
    // Events arrive from the engine, not from a script call, so there is no caller to raise into;
    // an error left set would surface in some unrelated Python call later.
    if (PyErr_Occurred())
        PyErr_Print();
    return result;
}

int CallBrushStroke(const char* method, const ViewportStroke& stroke) {
    PyObject* result = CallBrush(method, StrokeMake(&stroke));
    // Only the True object itself counts as taken. A method that returns 1, a non-empty list or
    // None, or that raises, gives 0.
    const int taken = result == Py_True;
    Py_XDECREF(result);
    return taken;
}

void CallBrushKey(const char* method, const EventKeyPayload& event) {
    // The key passes through a signed 32-bit value, so 0xFFFFFFFF would reach the script as -1.
    // The method's return value is dropped: keys have no taken result.
    Py_XDECREF(CallBrush(method, PyLong_FromLong(long(i32(event.key)))));
}

// Forwards the manager's brush calls to the script. It holds no state and looks up the current
// brush at each call, so one static instance serves any brush and any viewport.
class CViewportBrush final : public IViewportBrush {
public:
    // The script is not asked: the answer is 0 for any argument.
    int ShouldRepeat(float) override { return 0; }
    void onKeyDown(const EventKeyPayload& event) override { CallBrushKey("onKeyDown", event); }
    void onKeyUp(const EventKeyPayload& event) override { CallBrushKey("onKeyUp", event); }
    int onMouseDown(const ViewportStroke& stroke) override { return CallBrushStroke("onMouseDown", stroke); }
    int onMouseMove(const ViewportStroke& stroke) override { return CallBrushStroke("onMouseMove", stroke); }
    int onMouseUp(const ViewportStroke& stroke) override { return CallBrushStroke("onMouseUp", stroke); }
};

// Forwards each view's drawing to the callable given to render. The one instance is reused for
// every frame, so Render must reset m_failed before each.
class CViewportRender final : public IViewportRender {
public:
    // The callback gets the shown camera; its error ends the program. After an error the
    // other views of the frame are not drawn, so the error is reported once.
    void Render(const ViewportRenderInfo& info) override {
        if (m_failed)
            return;
        PyObject* position = Float3(info.cameraPosition);
        PyObject* target = Float3(info.cameraTarget);
        // s_renderCallable is set here because only Render passes this object to ViewportRender,
        // between setting and clearing it. If a vector could not be made the callable is skipped,
        // and its error is reported below like one of the callback.
        PyObject* result = position && target ? PyObject_CallFunctionObjArgs(s_renderCallable, position, target, nullptr)
                                               : nullptr;
        Py_XDECREF(position);
        Py_XDECREF(target);
        Py_XDECREF(result);
        // Tests the error indicator, not the result, because the result is already released and a
        // failed vector must count too.
        if (PyErr_Occurred()) {
            m_failed = true;
            PyErrorReport();
            EventQuit();
        }
    }
    void RenderOverlay(const ViewportRenderInfo&) override {}
    bool m_failed = false;  // this frame's callback raised
};

CViewportBrush g_viewportBrush;
CViewportRender g_viewportRender;

// ---- Event handlers ---------------------------------------------------------------------------

// Each ignores events while there is no manager.
void OnKeyDown(const EventMsg*, const void* payload) {
    if (s_inputEnabled && ViewportExists())
        ViewportOnKeyDown(*static_cast<const EventKeyPayload*>(payload));
}
void OnKeyUp(const EventMsg*, const void* payload) {
    if (s_inputEnabled && ViewportExists())
        ViewportOnKeyUp(*static_cast<const EventKeyPayload*>(payload));
}
// The id is a template argument, so each event gets a plain function of its own. HANDLERS can then
// list it by address, and the same address serves to unregister it.
template <u32 ID>
void OnMouse(const EventMsg*, const void* payload) {
    if (ViewportExists())
        ViewportOnEvent(ID, payload);
}
void OnMouseDelta(const EventMsg*, const void* payload) {
    if (ViewportExists())
        ViewportOnMouseDelta(*static_cast<const EventMousePayload*>(payload));
}

// Read both when registering and when unregistering, so an entry added here is covered at both
// ends.
const struct {
    int id;
    EventHandler handler;
} HANDLERS[] = {
    {KEYDOWN, OnKeyDown},
    {EVENT_KEY_RELEASE, OnKeyUp},
    {MOUSEDOWN, OnMouse<MOUSEDOWN>},
    {MOUSEUP, OnMouse<MOUSEUP>},
    {MOUSEMOVE, OnMouse<MOUSEMOVE>},
    {MOUSEDELTA, OnMouseDelta},
    {MOUSEWHEEL, OnMouse<MOUSEWHEEL>},
};

// ---- viewport.Viewport -----------------------------------------------------------------------

bool IndexArg(unsigned index, const char* function) {
    // Callers with a signed index cast it first: -1 becomes 4294967295 and is refused by this one
    // comparison.
    if (index < VIEWPORT_VIEWS)
        return true;
    PyRaise(PyExc_IndexError, function, "view %u is not 0 to 3", index);
    return false;
}

// The panel argument: a panel.Panel, or None for none.
bool PanelArg(PyObject* obj, NPanel::HPanel* out) {
    *out = nullptr;
    if (obj == Py_None)
        return true;
    // The handle passed out is still the panel object's; ViewportNew duplicates it before keeping
    // it. None succeeds with a null handle, which is why success is the return value and not the
    // handle.
    if (!PyPanelCheck(obj)) {
        PyErrExpected("Viewport", "panel.Panel or None");
        return false;
    }
    *out = PyPanelGetHandle(obj);
    return true;
}

// Everything that can be refused is checked before the first side effect. From the allocation on
// there is no error return, so no path has to undo a created manager, a tracked handle or
// registered handlers.
PyObject* ViewportNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject *panelObj, *deviceObj;
    NPanel::HPanel panel;
    if (!PyArg_ParseTuple(args, "OO:Viewport", &panelObj, &deviceObj) || !PyArgNoKeywords(kwargs, "Viewport") ||
        !PanelArg(panelObj, &panel) || !PyArgExact<PyGrDevice>(deviceObj, g_pyGrDevice, "Viewport"))
        return nullptr;
    // Both are asked because the manager can exist without a script object owning it, and
    // ViewportCreate must not run over either.
    if (s_viewport || ViewportExists())
        return PyRaise(PyExc_RuntimeError, "Viewport", "a viewport is already open");
    auto* self = reinterpret_cast<PyViewportObject*>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    if (panel) {
        // The duplicate lets the script drop its panel object while the viewport stays open. It is
        // recorded in the tracker so that PyTrackShutdown closes it if this object is never
        // deallocated.
        self->panel = HandleDuplicate(panel);
        PyTrackHandleAdd(self->panel);
    }
    Py_INCREF(deviceObj);
    self->device = deviceObj;
    ViewportCreate(self->panel);
    // Handlers belong to the running event context; outside one there is none to take them.
    if (PropContextGet()) {
        // Remembered so that ViewportDealloc unregisters only when this same context is current.
        self->context = EventContextGet();
        for (const auto& h : HANDLERS)
            EventRegisterHandler(h.id, h.handler, 0);
    }
    s_viewport = self;
    return reinterpret_cast<PyObject*>(self);
}

// The brush is a script object whose class reaches the script's globals, which hold the
// viewport: the collector must see that cycle, or the viewport (and its device) outlives
// the interpreter.
int ViewportTraverse(PyObject* obj, visitproc visit, void* arg) {
    auto* self = reinterpret_cast<PyViewportObject*>(obj);
    // Py_VISIT skips null and returns early if the visitor asks to stop. Only these two fields are
    // Python objects; the panel and the context are engine resources that the collector knows
    // nothing of.
    Py_VISIT(self->brush);
    Py_VISIT(self->device);
    return 0;
}

// Breaks a cycle at the brush alone. The device is visited but not cleared, because the manager
// may still be open and lives until ViewportDealloc.
int ViewportClear(PyObject* obj) {
    auto* self = reinterpret_cast<PyViewportObject*>(obj);
    // The manager lets go of the brush adapter first. Py_CLEAR then sets the field to null before
    // the decrement, so code run by the brush's destruction does not find the dying object here.
    if (self->brush && s_viewport == self)
        ViewportSetBrush(nullptr);
    Py_CLEAR(self->brush);
    return 0;
}

void ViewportDealloc(PyObject* obj) {
    // Must come first: the releases below can run Python code and start a collection, which must
    // not traverse an object that is being taken apart.
    PyObject_GC_UnTrack(obj);
    auto* self = reinterpret_cast<PyViewportObject*>(obj);
    // The manager goes before the panel and the device it was opened over. Clearing s_viewport
    // lets a script open the next viewport and turns later brush calls into nothing.
    if (s_viewport == self) {
        ViewportDestroy();
        s_viewport = nullptr;
    }
    // From another context (or none) the handlers stay, and ignore events without a manager.
    if (self->context && PropContextGet() && EventContextGet() == self->context) {
        for (const auto& h : HANDLERS)
            EventUnregisterHandler(h.id, h.handler);
    }
    Py_CLEAR(self->brush);
    if (self->panel) {
        // The record is dropped before the handle is closed; left behind, it would make
        // PyTrackShutdown close the same handle a second time.
        PyTrackHandleRemove(self->panel);
        HandleCloseSafe(self->panel);
    }
    Py_CLEAR(self->device);
    // Last, since every field is read from this memory.
    Py_TYPE(obj)->tp_free(obj);
}

PyObject* EnableInput(PyObject*, PyObject* args) {
    PyObject* obj;
    bool enabled;
    if (!PyArg_ParseTuple(args, "O:enableInput", &obj) || !PyArgBool(obj, "enableInput", &enabled))
        return nullptr;
    s_inputEnabled = enabled;
    // Keys held now would never see their release: the free camera would fly on.
    if (!enabled)
        ViewportClearKeys();
    Py_RETURN_NONE;
}

PyObject* FrameBounds(PyObject*, PyObject* args) {
    PyObject* centerObj;
    float radius;
    Coord3f center;
    if (!PyArg_ParseTuple(args, "Of:frameBounds", &centerObj, &radius) ||
        !PyArgFloat3(centerObj, "frameBounds", "the centre", &center))
        return nullptr;
    // Built before the service call and asked for the exception only if that call refuses; the
    // other refusing operations keep the same order.
    CPyErrorLine error;
    if (!ViewportFrameBounds(center, radius))
        return error.Raise(PyExc_ValueError, "frameBounds");
    Py_RETURN_NONE;
}

PyObject* GetActive(PyObject*, PyObject*) { return PyLong_FromUnsignedLong(ViewportGetActive()); }

// The shared body of the two camera getters. The format carries the function's name for argument
// errors, and the separate name is for the index error, so the two must agree.
PyObject* GetCamera(PyObject* args, const char* format, const char* function, Coord3f (*get)(u32)) {
    unsigned index;
    if (!PyArg_ParseTuple(args, format, &index) || !IndexArg(index, function))
        return nullptr;
    return Float3(get(index));
}

PyObject* GetCameraPosition(PyObject*, PyObject* args) {
    return GetCamera(args, "I:getCameraPosition", "getCameraPosition", ViewportGetCameraPosition);
}

PyObject* GetCameraTarget(PyObject*, PyObject* args) {
    return GetCamera(args, "I:getCameraTarget", "getCameraTarget", ViewportGetCameraTarget);
}

PyObject* GetGridVisible(PyObject*, PyObject* args) {
    unsigned index;
    if (!PyArg_ParseTuple(args, "I:getGridVisible", &index) || !IndexArg(index, "getGridVisible"))
        return nullptr;
    return PyBool_FromLong(ViewportGetGridVisible(index));
}

PyObject* Maximize(PyObject*, PyObject* args) {
    int index;
    // The index is parsed signed and cast for the check, so maximize(-1) raises IndexError and
    // never reaches the manager.
    if (!PyArg_ParseTuple(args, "i:maximize", &index) || !IndexArg(unsigned(index), "maximize"))
        return nullptr;
    ViewportMaximize(unsigned(index));
    Py_RETURN_NONE;
}

PyObject* Render(PyObject*, PyObject* args) {
    float dt;
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "fO:render", &dt, &callable))
        return nullptr;
    if (!PyCallable_Check(callable))
        return PyRaise(PyExc_TypeError, "render", "argument 2 must be callable, not %s", Py_TYPE(callable)->tp_name);
    // Checked before ViewportAdvance, so a refused nested call does not move the time on. It also
    // protects s_renderCallable, which the inner call would leave null for the rest of the outer
    // frame.
    if (s_renderCallable)
        return PyRaise(PyExc_RuntimeError, "render", "called inside its own callback");
    CPyErrorLine error;
    // The time step comes before the drawing; if it is refused, ValueError is raised and nothing
    // is drawn.
    if (!ViewportAdvance(dt))
        return error.Raise(PyExc_ValueError, "render");
    // Holds the callable for the whole frame, since the global is only borrowed.
    Py_INCREF(callable);
    s_renderCallable = callable;
    // Forgets the failure of an earlier frame; otherwise one error would stop the callback for
    // good.
    g_viewportRender.m_failed = false;
    ViewportRender(&g_viewportRender);
    // No return may come between setting and clearing this, or every later render would be refused
    // as nested. It is cleared before the decrement, which can destroy the callable and run script
    // code.
    s_renderCallable = nullptr;
    Py_DECREF(callable);
    // Also reached after the callback raised: that error was reported in CViewportRender, and the
    // script sees a normal return.
    Py_RETURN_NONE;
}

PyObject* SetBackground(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    // PyArgPath runs as the converter of O& and fills the buffer; its failure fails the whole
    // parse.
    if (!PyArg_ParseTuple(args, "O&:setBackground", PyArgPath, path))
        return nullptr;
    ViewportSetBackground(path);
    Py_RETURN_NONE;
}

PyObject* SetBackgroundColor(PyObject*, PyObject* args) {
    PyObject* colorObj;
    u32 color;
    if (!PyArg_ParseTuple(args, "O:setBackgroundColor", &colorObj) ||
        !PyArgColor(colorObj, "setBackgroundColor", "the colour", &color))
        return nullptr;
    ViewportSetBackgroundColor(color);
    Py_RETURN_NONE;
}

PyObject* SetBrush(PyObject* obj, PyObject* args) {
    auto* self = reinterpret_cast<PyViewportObject*>(obj);
    PyObject* brush;
    if (!PyArg_ParseTuple(args, "O:setBrush", &brush))
        return nullptr;
    // Any object is the brush, None included: its calls then find no method and say so.
    PyObject* old = self->brush;
    // The new reference is taken before the old one goes, so setting the same object again never
    // drops its count to zero.
    self->brush = Py_NewRef(brush);
    ViewportSetBrush(&g_viewportBrush);
    // Released last: destroying the old brush can run script code, which must find the new brush
    // in place in both the object and the manager.
    Py_XDECREF(old);
    Py_RETURN_NONE;
}

// The shared body of the two camera setters. The view index and the point are checked here and
// raise their own errors; a refusal by the service itself becomes a ValueError naming the
// function. The third argument is required and may be any object, which PyArgFlag reads.
PyObject* SetCamera(PyObject* args, const char* format, const char* function,
                    bool (*set)(u32, const Coord3f&, bool)) {
    unsigned index;
    PyObject *valueObj, *immediate;
    Coord3f value;
    if (!PyArg_ParseTuple(args, format, &index, &valueObj, &immediate) || !IndexArg(index, function) ||
        !PyArgFloat3(valueObj, function, "the point", &value))
        return nullptr;
    CPyErrorLine error;
    if (!set(index, value, PyArgFlag(immediate)))
        return error.Raise(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

PyObject* SetCameraPosition(PyObject*, PyObject* args) {
    return SetCamera(args, "IOO:setCameraPosition", "setCameraPosition", ViewportSetCameraPosition);
}

PyObject* SetCameraTarget(PyObject*, PyObject* args) {
    return SetCamera(args, "IOO:setCameraTarget", "setCameraTarget", ViewportSetCameraTarget);
}

PyObject* SetGridSize(PyObject*, PyObject* args) {
    float size, step;
    if (!PyArg_ParseTuple(args, "ff:setGridSize", &size, &step))
        return nullptr;
    CPyErrorLine error;
    if (!ViewportSetGridSize(size, step))
        return error.Raise(PyExc_ValueError, "setGridSize");
    Py_RETURN_NONE;
}

PyObject* SetGridVisible(PyObject*, PyObject* args) {
    unsigned index;
    PyObject* flag;
    if (!PyArg_ParseTuple(args, "IO:setGridVisible", &index, &flag) || !IndexArg(index, "setGridVisible"))
        return nullptr;
    ViewportSetGridVisible(index, PyArgFlag(flag));
    Py_RETURN_NONE;
}

PyObject* SetLayout(PyObject*, PyObject* args) {
    int layout;
    if (!PyArg_ParseTuple(args, "i:setLayout", &layout))
        return nullptr;
    CPyErrorLine error;
    // Layout numbers are not checked here: whatever the service refuses becomes a ValueError. The
    // cast turns a negative number into a large one, -1 into 4294967295.
    if (!ViewportSetLayout(u32(layout)))
        return error.Raise(PyExc_ValueError, "setLayout");
    Py_RETURN_NONE;
}

PyObject* SetViewMode(PyObject*, PyObject* args) {
    int index, mode;
    // A bad view raises IndexError here, while a bad mode is left to the service and raises
    // ValueError.
    if (!PyArg_ParseTuple(args, "ii:setViewMode", &index, &mode) || !IndexArg(unsigned(index), "setViewMode"))
        return nullptr;
    CPyErrorLine error;
    if (!ViewportSetViewMode(unsigned(index), u32(mode)))
        return error.Raise(PyExc_ValueError, "setViewMode");
    Py_RETURN_NONE;
}

PyObject* Tile(PyObject*, PyObject*) {
    ViewportTile();
    Py_RETURN_NONE;
}

// Only setBrush reads the object it is called on. The others act on the single manager, which is
// why ViewportNew allows just one at a time.
PyMethodDef s_viewportMethods[] = {
    {"enableInput", EnableInput, METH_VARARGS},
    {"frameBounds", FrameBounds, METH_VARARGS},
    {"getActive", GetActive, METH_VARARGS},
    {"getCameraPosition", GetCameraPosition, METH_VARARGS},
    {"getCameraTarget", GetCameraTarget, METH_VARARGS},
    {"getGridVisible", GetGridVisible, METH_VARARGS},
    {"maximize", Maximize, METH_VARARGS},
    {"render", Render, METH_VARARGS},
    {"setBackground", SetBackground, METH_VARARGS},
    {"setBackgroundColor", SetBackgroundColor, METH_VARARGS},
    {"setBrush", SetBrush, METH_VARARGS},
    {"setCameraPosition", SetCameraPosition, METH_VARARGS},
    {"setCameraTarget", SetCameraTarget, METH_VARARGS},
    {"setGridSize", SetGridSize, METH_VARARGS},
    {"setGridVisible", SetGridVisible, METH_VARARGS},
    {"setLayout", SetLayout, METH_VARARGS},
    {"setViewMode", SetViewMode, METH_VARARGS},
    {"tile", Tile, METH_VARARGS},
    {nullptr},
};

PyScriptType g_pyViewport = {"viewport.Viewport", sizeof(PyViewportObject), ViewportDealloc, ViewportNew,
                             s_viewportMethods, nullptr, ""};

const PyIntConstant PY_VIEWPORT_CONSTANTS[] = {
    {"LAYOUT_FOUR", LAYOUT_FOUR},
    {"LAYOUT_HORZ_SPLIT", LAYOUT_HORZ_SPLIT},
    {"LAYOUT_THREE_SIDE", LAYOUT_THREE_SIDE},
    {"LAYOUT_VERT_SPLIT", LAYOUT_VERT_SPLIT},
    {"VIEW_MODE_BACK", VIEW_MODE_BACK},
    {"VIEW_MODE_BOTTOM", VIEW_MODE_BOTTOM},
    {"VIEW_MODE_FREECAM", VIEW_MODE_FREECAM},
    {"VIEW_MODE_FRONT", VIEW_MODE_FRONT},
    {"VIEW_MODE_LEFT", VIEW_MODE_LEFT},
    {"VIEW_MODE_PERSPECTIVE", VIEW_MODE_PERSPECTIVE},
    {"VIEW_MODE_RIGHT", VIEW_MODE_RIGHT},
    {"VIEW_MODE_TOP", VIEW_MODE_TOP},
    {"VIEW_MODE_USER", VIEW_MODE_USER},
};

PyModuleDef s_viewportModule = {PyModuleDef_HEAD_INIT, "viewport", nullptr, -1, nullptr};

}  // namespace

PyObject* PyViewportInit() {
    // The type is readied with its traverse and clear functions before the module gets it, so that
    // every viewport made takes part in cycle collection.
    if (!PyTypeReadyGc(g_pyViewport, ViewportTraverse, ViewportClear))
        return nullptr;
    PyObject* module = PyModule_Create(&s_viewportModule);
    // Any failed step drops the module, so the import fails whole instead of leaving a module
    // without some of its names.
    if (!module || !PyModuleAddType(module, "Viewport", g_pyViewport) ||
        !PyModuleAddConstants(module, PY_VIEWPORT_CONSTANTS))
        return PyModuleDrop(module);
    return module;
}
