#include "Gfx/PyCurve.h"

#include <new>

#include "Gfx/Curve/Curve.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyXml.h"

namespace {

struct PyCurveObject {
    PyObject_HEAD
    CCurve curve;  // built with the object, destroyed with it
};

CCurve& CurveOf(PyObject* self) { return reinterpret_cast<PyCurveObject*>(self)->curve; }

// Arguments are ignored.
PyObject* CurveNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self)
        ::new (static_cast<void*>(&CurveOf(self))) CCurve;
    return self;
}

void CurveDealloc(PyObject* self) {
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
    if (obj == Py_None)
        Py_RETURN_NONE;
    IXmlNode* node = PyXmlNodeGet(obj, "read");
    if (!node)
        return nullptr;
    CurveOf(self).Read(node);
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

PyMethodDef kCurveMethods[] = {
    {"evaluate", Evaluate, METH_VARARGS, nullptr},
    {"read", Read, METH_VARARGS, nullptr},
    {"save", Save, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_curveType = {
    "curve.Curve", sizeof(PyCurveObject), CurveDealloc, CurveNew, kCurveMethods, nullptr, "Curve object", {},
};

PyModuleDef kCurveModule = {PyModuleDef_HEAD_INIT, "curve", nullptr, -1, nullptr};

}  // namespace

PyObject* PyCurveInit() {
    PyObject* module = PyModule_Create(&kCurveModule);
    if (!module || !PyModuleAddType(module, "Curve", s_curveType))
        return PyModuleDrop(module);
    return module;
}
