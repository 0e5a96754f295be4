// What the files of the `panel` module share and no other module needs.
#pragma once

#include "Tools/Services/PythonBindings/PyPanel.h"

// Menu item flags, passed on to the toolkit's menus.
constexpr int PANEL_MENU_FLAG_CHECKED = 1;
constexpr int PANEL_MENU_FLAG_DISABLED = 2;

// self as an open panel; null with RuntimeError "<function>: the panel's window is
// closed" once its window has gone.
PyPanelObject* PyPanelOpen(PyObject* self, const char* function);
// A script's placement value (kind plus signed 16-bit offset) in the toolkit's form.
u32 PyPanelPlaceValue(int value);
// False with TypeError "Callback must be callable" for a callback neither None nor
// callable; null counts as None.
bool PyPanelCallbackCheck(PyObject* callback);
// A record holding callable and user; null with TypeError "Parameter must be callable".
PanelCallbackRecord* PyPanelCallbackRecordNew(PyObject* callable, PyObject* user);
void PyPanelCallbackRecordFree(PanelCallbackRecord* record);
// A Panel for a child panel (not among the live panels); no handle yet. Null with
// TypeError "Callback must be callable" for a callback neither None nor callable.
PyPanelObject* PyPanelChildNew(PyObject* callback, PyObject* user);

// ---- The add family (PyPanelAdd.cpp) ----
PyObject* PyPanelAddColor(PyObject* self, PyObject* args);
PyObject* PyPanelAddDropList(PyObject* self, PyObject* args);
PyObject* PyPanelAddList(PyObject* self, PyObject* args);
PyObject* PyPanelAddPanel(PyObject* self, PyObject* args);
