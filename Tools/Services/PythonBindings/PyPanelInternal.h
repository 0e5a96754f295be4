// What the files of the `panel` module share and no other module needs.
#pragma once

#include "Tools/Services/PythonBindings/PyPanel.h"

// The labelled sliders' label and edit widths, in pixels.
constexpr int PANEL_SLIDER_LABEL_WIDTH = 72;
constexpr int PANEL_SLIDER_EDIT_WIDTH = 64;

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
