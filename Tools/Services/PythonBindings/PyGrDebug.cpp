// The debugging aids of the `gr` module: gr.DebugModel (lines, boxes and triangles drawn
// in an area; tracked, so that what scripts leave alive is released at shutdown) and
// gr.Render2d (the 2D overlay in screen pixels). Scripting thread only.
#include "Engine/Gr/GrDebugModel.h"
#include "Engine/Gr/GrDebugRender2d.h"
#include "Engine/Gr/GrDevice.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

// Texts on the overlay are cut to this many UTF-16 units (before a surrogate pair that
// would not fit whole).
constexpr unsigned OVERLAY_TEXT_UNITS = 255;

// ---- gr.DebugModel ------------------------------------------------------------------------

IGrDebugModel* Dbg(PyObject* self) {
    // The object stores its interface as a plain IRefCount. The downcast holds because
    // PyGrDebugModelNew, which fills the field, stores an IGrDebugModel there, so self must be a
    // gr.DebugModel.
    return static_cast<IGrDebugModel*>(reinterpret_cast<PyGrDebugModel*>(self)->model);
}

// Reads and converts every argument before touching the model, so a bad corner or colour raises
// and adds nothing. The other add methods keep the same order.
PyObject* DebugAddBox(PyObject* self, PyObject* args) {
    PyObject *minObj, *maxObj, *colorObj;
    Coord3f minCorner, maxCorner;
    u32 color;
    // The parse must stay first in the chain: it sets the object pointers that the converters
    // after it read. "O" hands out borrowed references, so no exit path has anything to release.
    if (!PyArg_ParseTuple(args, "OOO:addBox", &minObj, &maxObj, &colorObj) ||
        !PyArgFloat3(minObj, "addBox", "the minimum corner", &minCorner) ||
        !PyArgFloat3(maxObj, "addBox", "the maximum corner", &maxCorner) ||
        !PyArgColor(colorObj, "addBox", "the colour", &color))
        return nullptr;
    Dbg(self)->AddBox(minCorner, maxCorner, color, nullptr);
    Py_RETURN_NONE;
}

PyObject* DebugAddLine(PyObject* self, PyObject* args) {
    PyObject *aObj, *bObj, *colorObj;
    Coord3f a, b;
    u32 color;
    if (!PyArg_ParseTuple(args, "OOO:addLine", &aObj, &bObj, &colorObj) ||
        !PyArgFloat3(aObj, "addLine", "the first point", &a) ||
        !PyArgFloat3(bObj, "addLine", "the second point", &b) || !PyArgColor(colorObj, "addLine", "the colour", &color))
        return nullptr;
    Dbg(self)->AddLine(a, b, color);
    Py_RETURN_NONE;
}

PyObject* DebugAddTriangle(PyObject* self, PyObject* args) {
    PyObject *aObj, *bObj, *cObj, *colorObj;
    Coord3f a, b, c;
    u32 color;
    // The converters run in argument order and stop at the first failure, so with several bad
    // arguments the script hears of the leftmost one.
    if (!PyArg_ParseTuple(args, "OOOO:addTriangle", &aObj, &bObj, &cObj, &colorObj) ||
        !PyArgFloat3(aObj, "addTriangle", "the first point", &a) ||
        !PyArgFloat3(bObj, "addTriangle", "the second point", &b) ||
        !PyArgFloat3(cObj, "addTriangle", "the third point", &c) ||
        !PyArgColor(colorObj, "addTriangle", "the colour", &color))
        return nullptr;
    Dbg(self)->AddTriangle(a, b, c, color);
    Py_RETURN_NONE;
}

PyObject* DebugClear(PyObject* self, PyObject*) {
    Dbg(self)->Clear();
    Py_RETURN_NONE;
}

PyObject* DebugSetArea(PyObject* self, PyObject* args) {
    PyObject* areaObj;
    if (!PyArg_ParseTuple(args, "O:setArea", &areaObj))
        return nullptr;
    auto* area = PyArgExact<PyGrArea>(areaObj, g_pyGrArea, "setArea");
    if (!area)
        return nullptr;
    // Only the scene handle is handed on; this method takes no reference to the gr.Area object
    // itself.
    Dbg(self)->SetArea(area->scene);
    Py_RETURN_NONE;
}

PyObject* DebugSetVisible(PyObject* self, PyObject* args) {
    PyObject* flag;
    if (!PyArg_ParseTuple(args, "O:setVisible", &flag))
        return nullptr;
    // "O" lets an object of any type through, and PyArgFlag turns it into the flag with no failure
    // path here.
    Dbg(self)->SetVisible(PyArgFlag(flag));
    Py_RETURN_NONE;
}

PyObject* DebugUpdate(PyObject* self, PyObject*) {
    Dbg(self)->Update();
    Py_RETURN_NONE;
}

// ---- gr.Render2d --------------------------------------------------------------------------

IGrDebugRender2d* Ovl(PyObject* self) {
    // The same downcast as in Dbg: PyGrRender2dNew stores an IGrDebugRender2d in this field, so
    // self must be a gr.Render2d.
    return static_cast<IGrDebugRender2d*>(reinterpret_cast<PyGrRender2d*>(self)->render);
}

// The size of begin: (0, 0) for none; each side rounded down, from 0 to 2^32 - 1.
bool OverlaySizeArg(PyObject* obj, Coord2u* size) {
    *size = {0, 0};
    // A null obj means begin was called without a size. It counts the same as None, and the (0, 0)
    // set above stands.
    if (!obj || obj == Py_None)
        return true;
    Coord2f s;
    if (!PyArgFloat2(obj, "begin", "the size", &s))
        return false;
    // Written as a negated "in range" test so that NaN, for which every comparison is false, is
    // refused too. The bound is 2^32, exact as a float, which keeps the casts below defined. For
    // example (1280.7, 720.0) becomes (1280, 720), while (-0.5, 720.0) raises ValueError.
    if (!(s.x >= 0.0f && s.x < 4294967296.0f && s.y >= 0.0f && s.y < 4294967296.0f)) {
        PyRaise(PyExc_ValueError, "begin", "size (%g, %g) is not two pixel counts", double(s.x), double(s.y));
        return false;
    }
    *size = {u32(s.x), u32(s.y)};
    return true;
}

// Draw calls are taken between begin and end only.
bool OverlayBegun(PyObject* self, const char* function) {
    // The flag starts false in PyGrRender2dNew, is set by OverlayBegin and cleared by OverlayEnd.
    if (reinterpret_cast<PyGrRender2d*>(self)->begun)
        return true;
    PyRaise(PyExc_RuntimeError, function, "the overlay draws between begin and end; call begin first");
    return false;
}

PyObject* OverlayBegin(PyObject* self, PyObject* args) {
    PyObject *sizeObj = nullptr, *rectObj = nullptr;
    Coord2u size;
    // Corners x0, y0, x1, y1 as fractions from 0 to 1. This default covers the full range and
    // stays when the rectangle is left out or None.
    Coord4f rect = {0.0f, 0.0f, 1.0f, 1.0f};
    if (!PyArg_ParseTuple(args, "|OO:begin", &sizeObj, &rectObj) || !OverlaySizeArg(sizeObj, &size))
        return nullptr;
    if (rectObj && rectObj != Py_None && !PyArgFloat4(rectObj, "begin", "the rectangle", &rect))
        return nullptr;
    // Checked here, where the script hears of it: the device takes the rectangle at end.
    if (!GrViewportIsValid(rect))
        return PyRaise(PyExc_ValueError, "begin",
                       "the rectangle (%g, %g, %g, %g) is not x0 <= x1 and y0 <= y1 within 0 to 1", double(rect.x),
                       double(rect.y), double(rect.z), double(rect.w));
    // Reached only once both arguments have passed, so a refused begin neither reaches the overlay
    // nor changes the begun flag.
    Ovl(self)->Begin(size, rect);
    reinterpret_cast<PyGrRender2d*>(self)->begun = true;
    Py_RETURN_NONE;
}

PyObject* OverlayDrawLine(PyObject* self, PyObject* args) {
    int x0, y0, x1, y1;
    PyObject* colorObj;
    u32 color;
    // The begun test comes before the parse, so outside begin and end the script gets the
    // RuntimeError even if its arguments are wrong as well.
    if (!OverlayBegun(self, "drawLine") || !PyArg_ParseTuple(args, "iiiiO:drawLine", &x0, &y0, &x1, &y1, &colorObj) ||
        !PyArgColor(colorObj, "drawLine", "the colour", &color))
        return nullptr;
    // Pixel coordinates arrive as ints and go on as floats, which hold whole numbers exactly up to
    // 16777216.
    Ovl(self)->DrawLine({float(x0), float(y0)}, {float(x1), float(y1)}, color);
    Py_RETURN_NONE;
}

PyObject* OverlayDrawRect(PyObject* self, PyObject* args) {
    int x0, y0, x1, y1;
    // Without a sixth argument the rectangle is filled. Py_True is only borrowed here, like the
    // parsed objects, so it needs no reference count of its own.
    PyObject *colorObj, *filledObj = Py_True;
    u32 color;
    if (!OverlayBegun(self, "drawRect") ||
        !PyArg_ParseTuple(args, "iiiiO|O:drawRect", &x0, &y0, &x1, &y1, &colorObj, &filledObj) ||
        !PyArgColor(colorObj, "drawRect", "the colour", &color))
        return nullptr;
    Ovl(self)->DrawRect({x0, y0, x1, y1}, color, PyArgFlag(filledObj));
    Py_RETURN_NONE;
}

PyObject* OverlayDrawText(PyObject* self, PyObject* args) {
    int x, y;
    const char* utf8;
    PyObject* colorObj;
    u32 color;
    if (!OverlayBegun(self, "drawText") || !PyArg_ParseTuple(args, "iisO:drawText", &x, &y, &utf8, &colorObj) ||
        !PyArgColor(colorObj, "drawText", "the colour", &color))
        return nullptr;
    // utf8 points into the script's string, which the argument tuple keeps alive during the call.
    // With 254 ASCII letters followed by a character outside the 16-bit range, the pair would need
    // units 255 and 256, so only the 254 letters are drawn.
    CPyText text(utf8, PyTextUnits{OVERLAY_TEXT_UNITS});
    Ovl(self)->DrawText(x, y, text.Ptr(), color);
    Py_RETURN_NONE;
}

PyObject* OverlayEnd(PyObject* self, PyObject*) {
    Ovl(self)->End();
    // From here the draw calls raise again until the next begin.
    reinterpret_cast<PyGrRender2d*>(self)->begun = false;
    Py_RETURN_NONE;
}

PyObject* OverlayGetScreenHeight(PyObject* self, PyObject*) {
    // The four size queries, unlike the draw calls, do not test begun, so a script may call them
    // outside begin and end.
    return PyLong_FromUnsignedLong(Ovl(self)->GetScreenHeight());
}
PyObject* OverlayGetScreenWidth(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(Ovl(self)->GetScreenWidth());
}
PyObject* OverlayGetTextHeight(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(Ovl(self)->GetTextHeight());
}

PyObject* OverlayGetTextWidth(PyObject* self, PyObject* args) {
    const char* utf8;
    if (!PyArg_ParseTuple(args, "s:getTextWidth", &utf8))
        return nullptr;
    // Cut to the same limit as in drawText, so the width measured is that of the text actually
    // drawn: 300 ASCII letters measure as their first 255.
    CPyText text(utf8, PyTextUnits{OVERLAY_TEXT_UNITS});
    return PyLong_FromUnsignedLong(Ovl(self)->GetTextWidth(text.Ptr()));
}

}  // namespace

// The empty format before the colon refuses positional arguments, as PyArgNoKeywords does
// keywords. The interface is created before the Python object, so each later failure has to undo
// the steps before it.
PyObject* PyGrDebugModelNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    if (!PyArgNoKeywords(kwargs, "DebugModel") || !PyArg_ParseTuple(args, ":DebugModel"))
        return nullptr;
    IGrDebugModel* model = GrDebugModelCreate();
    if (!model)
        return PyRaise(PyExc_RuntimeError, "DebugModel", "the debug model could not be created");
    auto* self = PyObjectNew<PyGrDebugModel>(g_pyGrDebugModel);
    if (!self) {
        // No object owns the interface yet, so its creation reference is dropped here or it would
        // leak.
        model->Release();
        return nullptr;
    }
    // The object takes over the creation reference, with no further one added.
    self->model = model;
    // Tracking comes last, when nothing can fail any more, so the failure path above has no
    // tracker entry to take back.
    PyTrackInterfaceAdd(model);
    return reinterpret_cast<PyObject*>(self);
}

PyObject* PyGrRender2dNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    if (!PyArgNoKeywords(kwargs, "Render2d") || !PyArg_ParseTuple(args, ":Render2d"))
        return nullptr;
    // The overlay draws on the active device and sizes itself by it.
    if (!GrDeviceHasActive())
        return PyRaise(PyExc_RuntimeError, "Render2d", "there is no active device to draw on");
    IGrDebugRender2d* render = GrDebugRender2dCreate();
    if (!render)
        return PyRaise(PyExc_RuntimeError, "Render2d", "the overlay could not be created");
    // Follows the order of PyGrDebugModelNew, but the overlay is not added to the interface
    // tracker here.
    auto* self = PyObjectNew<PyGrRender2d>(g_pyGrRender2d);
    if (!self) {
        render->Release();
        return nullptr;
    }
    self->render = render;
    // A new overlay refuses draw calls until its first begin.
    self->begun = false;
    return reinterpret_cast<PyObject*>(self);
}

// For METH_NOARGS entries the interpreter itself refuses arguments, so those functions ignore
// their second parameter. The all-null row ends the table and must stay last.
PyMethodDef g_pyGrDebugModelMethods[] = {
    {"addBox", DebugAddBox, METH_VARARGS, nullptr},
    {"addLine", DebugAddLine, METH_VARARGS, nullptr},
    {"addTriangle", DebugAddTriangle, METH_VARARGS, nullptr},
    {"clear", DebugClear, METH_NOARGS, nullptr},
    {"setArea", DebugSetArea, METH_VARARGS, nullptr},
    {"setVisible", DebugSetVisible, METH_VARARGS, nullptr},
    {"update", DebugUpdate, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A script's order of calls is begin, then any number of drawLine, drawRect and drawText, then
// end.
PyMethodDef g_pyGrRender2dMethods[] = {
    {"begin", OverlayBegin, METH_VARARGS, nullptr},
    {"drawLine", OverlayDrawLine, METH_VARARGS, nullptr},
    {"drawRect", OverlayDrawRect, METH_VARARGS, nullptr},
    {"drawText", OverlayDrawText, METH_VARARGS, nullptr},
    {"end", OverlayEnd, METH_NOARGS, nullptr},
    {"getScreenHeight", OverlayGetScreenHeight, METH_NOARGS, nullptr},
    {"getScreenWidth", OverlayGetScreenWidth, METH_NOARGS, nullptr},
    {"getTextHeight", OverlayGetTextHeight, METH_NOARGS, nullptr},
    {"getTextWidth", OverlayGetTextWidth, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
