// What the curve module's type shares with its editor window (PyCurveEditor.cpp): the
// object record and the editor's life. Scripting thread only.
//
// The editor is an 800 x 256 panel: a timeline over the whole window holding the side
// panel "curveLeft" (name, time and value of the selected point, interpolation and
// modifier fields) and the curve control "curve". It keeps its own copy of the keys (ids
// the control knows them by) and hands them to the curve after every change, so evaluate
// and save always see the edited keys. The timeline follows the music on every ADVANCE
// and moving it seeks the music.
#pragma once

#include <Python.h>

#include "Gfx/Curve/Curve.h"

struct CurveEditor;

struct PyCurveObject {
    PyObject_HEAD
    CCurve curve;         // built with the object, destroyed with it
    CurveEditor* editor;  // owned; null until edit
};

// edit: opens the editor window, or brings an open one forward. A new panel.Panel for the
// window, or null with the error set (ValueError for a value range that is not finite
// with min below max; nothing is changed then).
PyObject* CurveEditorOpen(PyCurveObject* self, const char* title, float min, float max);
// bindAudio: the control draws the music's level behind the curve. False with
// RuntimeError when the editor's window is not open.
bool CurveEditorBindAudio(PyCurveObject* self);
// The editor's points, selection, interpolation and side panel from the curve (at edit,
// and again after read); nothing without an editor.
void CurveEditorLoad(PyCurveObject* self);
// The curve control's handler of the user's edits (CurveEvent), for the curve object.
void CurveEditorChange(void* curve, int event, const void* data);
// Closes the editor (its window calls back no more) and stops following the music when
// it was the last edited curve; for the object's deallocation.
void CurveEditorDestroy(PyCurveObject* self);
