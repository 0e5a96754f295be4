// The `panel` script module: tool windows built by scripts with the panel toolkit
// (Services/Panel). `Panel` wraps one HPanel (a window, or a child panel inside one);
// `Bind` is script-owned storage that controls read and write in place. Every toolkit
// callback reaches the script through a trampoline here, on the script thread, inside
// panel.advanceAll (or a modal call).
//
// Lifetime rules the records below keep:
//  - A Panel holds one reference of everything the toolkit may call back with: its
//    callback and user, each callback record's callable and user, each bound Bind, and
//    the child Panels made by addPanel (the toolkit keeps raw pointers to all of them).
//    They are released when the Panel is, after its handle is closed.
//  - Panels take part in the cycle collector (a callback may refer to its own panel);
//    PyPanelClearAll breaks the cycles of every top-level panel at shutdown.
//  - A Bind refreshes the panel it was last bound in: its panel link sits in that
//    panel's ring, whose owner is the panel (none once the panel is gone).
//
// Scripting thread only; nothing here is locked.
#pragma once

#include <Python.h>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Services/Panel/PnCurve.h"
#include "Services/Panel/PnPanel.h"
#include "Tools/Services/PythonBindings/PyKit.h"

// ---- Records ------------------------------------------------------------------------------

// Made by setCallback and addMenuBar; the toolkit gets its address as context.
struct PanelCallbackRecord {
    PyObject* callable;  // one reference
    PyObject* user;      // one reference
    TLink<PanelCallbackRecord> link;
};

// One per control bound to a Bind. A Panel sets only bind; a Form uses all three.
struct PanelControlRecord {
    PyObject* callable;  // one reference or null
    PyObject* user;      // one reference or null
    PyObject* bind;      // one reference or null
    TLink<PanelControlRecord> link;
};

// A point of a bound curve: the curve controls read the same array.
using PanelCurvePoint = CurvePoint;

constexpr unsigned PANEL_CURVE_GROW_STEP = 21;
// The Bind's string in UTF-16 units, the terminator included.
constexpr unsigned PANEL_BIND_STRING_CHARS = 520;

struct PyPanelObject {
    PyObject_HEAD
    NPanel::HPanel handle;  // recorded with the PyTrack handle list; null until set
    PyObject* callback;     // one reference or null
    PyObject* user;         // one reference or null
    TList<PanelCallbackRecord> callbacks;
    TList<PanelControlRecord> controls;
    TFArray<PyObject*> children;  // Panels made by addPanel, one reference each
    CRingLink binds;              // owner: this object; every Bind bound here joins it
    TLink<PyPanelObject> live;    // in s_livePanels when made by PyPanelNew
};

// The fields the controls hold addresses of; see the `Bind` methods for their forms.
struct PyBindObject {
    PyObject_HEAD
    i32 boolValue;  // 0 or 1
    float floatValue;
    u32 color;       // packed, bytes in memory B, G, R, A
    float float2[2]; // low, high
    TFArray<PanelCurvePoint> points;
    CRingLink panelLink;  // owner: the Panel last bound in, or null
    CRingLink formLink;   // owner: the Form last bound in, or null
    wchar string[PANEL_BIND_STRING_CHARS];
    i32 intValue;
};

extern PyScriptType g_pyPanel;
extern PyScriptType g_pyBind;

// ---- The module ---------------------------------------------------------------------------

// The module's init function (script module table).
PyObject* PyPanelInit();

// A new Panel with one reference and no handle, its ring owned by itself, appended to
// the live panels; not yet in the cycle collector. The caller sets the handle and adds
// it to the PyTrack list. Null with the error set.
PyPanelObject* PyPanelNew();
// Drops every callable and user that live panels hold, so that cycles through them
// break; the scripting runtime's shutdown runs it before the interpreter is finalised.
void PyPanelClearAll();

// ---- For other script modules -------------------------------------------------------------

// Whether obj is exactly a Panel.
bool PyPanelCheck(PyObject* obj);
// The panel's handle; null for an object that is not a Panel.
NPanel::HPanel PyPanelGetHandle(PyObject* obj);
// The window the panel shows in (its own, or its top panel's); null once it closed.
Platform::HWND PyPanelGetWindow(PyObject* obj);

// Joins the Bind to the panel: a control record holds a reference, and the Bind's panel
// link moves into the panel's ring.
bool PyBindControl(PyPanelObject* panel, PyBindObject* bind);
// Makes every control showing the Bind re-read it; curves: the points changed.
void PyBindRefresh(PyBindObject* bind, bool curves);
// obj as a Bind; null with TypeError "Expected a panel.Bind.".
PyBindObject* PyBindArg(PyObject* obj);

// Linear interpolation over n points sorted by time: 0 without points, the end values
// outside them.
float PyPanelLinearEvaluate(float t, unsigned n, const PanelCurvePoint* points);

// ---- Trampolines (toolkit callback -> script call) ----------------------------------------
// A script error is printed and reported (PyErrorReport); the toolkit goes on.
int PyPanelEventTrampoline(void* panel, unsigned event, int* args);
void PyControlTrampoline(void* record, const char* name, int arg);
void PyMenuBarTrampoline(void* record, int item, int x, int y);
// Calls callable(*args) (a new tuple, consumed), reporting a failure.
void PyPanelCallScript(PyObject* callable, PyObject* args);
