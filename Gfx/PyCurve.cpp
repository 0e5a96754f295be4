/*
 * Makes a CCurve usable from scripts: evaluating it, reading and writing it as XML, and opening an
 * editor on it. The curve is stored inside the Python object, so CurveNew and CurveDealloc run its
 * constructor and destructor by hand. The object also carries an editor pointer, null at first,
 * and is itself what the CurveEditor functions receive.
 */
#include "Gfx/PyCurve.h"

#include <new>

#include "Gfx/Curve/Curve.h"
#include "Gfx/PyCurveEditor.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyXml.h"

namespace {

PyCurveObject* Self(PyObject* self) { return reinterpret_cast<PyCurveObject*>(self); }
CCurve& CurveOf(PyObject* self) { return Self(self)->curve; }

// Arguments are ignored.
PyObject* CurveNew(PyTypeObject* type, PyObject*, PyObject*) {
    // tp_alloc runs no C++ constructor, so the curve has to be built in place before anything uses
    // it.
    PyObject* self = type->tp_alloc(type, 0);
    if (self) {
        ::new (static_cast<void*>(&CurveOf(self))) CCurve;
        Self(self)->editor = nullptr;
    }
    return self;
}

void CurveDealloc(PyObject* self) {
    // The editor goes first, while the curve it was opened on still exists; the memory is freed
    // last.
    CurveEditorDestroy(Self(self));
    CurveOf(self).~CCurve();
    Py_TYPE(self)->tp_free(self);
}

PyObject* Evaluate(PyObject* self, PyObject* args) {
    float t;
    if (!PyArg_ParseTuple(args, "f:evaluate", &t))
        return nullptr;
    return PyFloat_FromDouble(CurveOf(self).Evaluate(t));
}

PyObject* Read(PyObject* self, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O:read", &obj))
        return nullptr;
    // None leaves the curve as it is and returns None, while a node that was read returns True.
    if (obj == Py_None)
        Py_RETURN_NONE;
    IXmlNode* node = PyXmlNodeGet(obj, "read");
    if (!node)
        return nullptr;
    CurveOf(self).Read(node);
    // Comes after Read, so that the editor is given the new curve.
    CurveEditorLoad(Self(self));
    Py_RETURN_TRUE;
}

PyObject* Save(PyObject* self, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O:save", &obj))
        return nullptr;
    IXmlNode* node = PyXmlNodeGet(obj, "save");
    if (!node)
        return nullptr;
    CurveOf(self).Write(node);
    Py_RETURN_NONE;
}

PyObject* Edit(PyObject* self, PyObject* args) {
    const char* title;
    float min = 0.0f, max = 1.0f;
    if (!PyArg_ParseTuple(args, "s|ff:edit", &title, &min, &max))
        return nullptr;
    // The title points into the script's string and is valid only while that string lives.
    return CurveEditorOpen(Self(self), title, min, max);
}

PyObject* BindAudio(PyObject* self, PyObject*) {
    // Null tells Python that an exception is set, so a false result must come with one.
    if (!CurveEditorBindAudio(Self(self)))
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef s_curveMethods[] = {
    {"bindAudio", BindAudio, METH_NOARGS, nullptr},
    {"edit", Edit, METH_VARARGS, nullptr},
    {"evaluate", Evaluate, METH_VARARGS, nullptr},
    {"read", Read, METH_VARARGS, nullptr},
    {"save", Save, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_curveType = {
    "curve.Curve", sizeof(PyCurveObject), CurveDealloc, CurveNew, s_curveMethods, nullptr, "Curve object", {},
};

PyModuleDef s_curveModule = {PyModuleDef_HEAD_INIT, "curve", nullptr, -1, nullptr};

}  // namespace

PyObject* PyCurveInit() {
    PyObject* module = PyModule_Create(&s_curveModule);
    if (!module || !PyModuleAddType(module, "Curve", s_curveType))
        return PyModuleDrop(module);
    return module;
}
