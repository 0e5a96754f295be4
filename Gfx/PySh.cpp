/*
 * Exposes spherical-harmonics coefficients to scripts as the type sh.Sh, each object holding one
 * ShCoefficients inside its own Python allocation. A method converts and checks its script
 * arguments, then hands the coefficients to the Sh functions, which do the maths and the drawing.
 * The order given to the constructor decides how many floats get and set exchange, and whether
 * add, apply and applyPrt accept the object. Refused input comes back as a Python exception. The
 * two apply methods also share the graphics layer's refusal record, which has to be cleared just
 * before the engine call.
 */
#include "Gfx/PySh.h"

#include <cmath>
#include <new>

#include "Engine/Gr/GrCheck.h"
#include "Gfx/Sh/Sh.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

namespace {

struct PySh {
    // Must stay the first member: Python sees the object through this header, and ShOf casts the
    // same address back to PySh.
    PyObject_HEAD
    ShCoefficients sh;  // constructed in place by the constructor
};

// Declared ahead of its definition because ShNew and Add need the type, while the table that
// defines it needs their addresses.
extern PyScriptType s_shType;

// An unchecked cast. Python guarantees the type of self, but any other object has to pass
// PyArgExact first, as in Add.
ShCoefficients& ShOf(PyObject* self) { return reinterpret_cast<PySh*>(self)->sh; }

// tp_free releases raw memory only, so the C++ destructor has to run explicitly before it.
void ShDealloc(PyObject* self) {
    ShOf(self).~ShCoefficients();
    Py_TYPE(self)->tp_free(self);
}

PyObject* ShNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    unsigned order;
    // The "I" format does no overflow check: -1 arrives as 4294967295 and is left for the range
    // test below to refuse.
    if (!PyArgNoKeywords(kwargs, "Sh") || !PyArg_ParseTuple(args, "I:Sh", &order))
        return nullptr;
    if (order < SH_MIN_ORDER || order > SH_MAX_ORDER)
        return PyRaise(PyExc_ValueError, "Sh", "order %u is not %u to %u", order, SH_MIN_ORDER, SH_MAX_ORDER);
    auto* self = PyObjectNew<PySh>(s_shType);
    if (!self)
        return nullptr;
    // The allocation does not run C++ constructors. Nothing between it and this line can fail, so
    // ShDealloc never meets an unconstructed member.
    new (&self->sh) ShCoefficients;
    ShInit(&self->sh, order);
    return reinterpret_cast<PyObject*>(self);
}

// The light methods' answer: None, or ValueError when the light was refused.
PyObject* LightDone(bool added, const char* function) {
    if (!added)
        return PyRaise(PyExc_ValueError, function, "a value is not finite, or the direction is zero");
    Py_RETURN_NONE;
}

// The exception is built from the graphics layer's refusal state, so callers clear that state
// right before the engine call; otherwise an older refusal could be reported.
PyObject* ApplyDone(bool done, const char* function) {
    if (!done)
        return PyGrRaiseRefusal(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

// ---- Methods, in table order --------------------------------------------------------------

PyObject* Add(PyObject* self, PyObject* args) {
    PyObject* other;
    // The type test has to come before ShOf(other), which would otherwise read a foreign object as
    // a PySh.
    if (!PyArg_ParseTuple(args, "O:add", &other) || !PyArgExact<PySh>(other, s_shType, "add"))
        return nullptr;
    // An object added to itself passes this test, so ShAdd can receive the same coefficients as
    // both target and source.
    if (ShOf(other).m_order != ShOf(self).m_order)
        return PyRaise(PyExc_ValueError, "add", "order %u added to order %u", ShOf(other).m_order,
                       ShOf(self).m_order);
    ShAdd(&ShOf(self), ShOf(other));
    Py_RETURN_NONE;
}

PyObject* AddConeLight(PyObject* self, PyObject* args) {
    PyObject *directionObj, *colorObj;
    float radius;
    Coord3f direction, color;
    if (!PyArg_ParseTuple(args, "OfO:addConeLight", &directionObj, &radius, &colorObj) ||
        !PyObjectToFloat3(directionObj, &direction) || !PyObjectToFloat3(colorObj, &color))
        return nullptr;
    return LightDone(ShAddConeLight(&ShOf(self), direction, radius, color), "addConeLight");
}

PyObject* AddDirectionalLight(PyObject* self, PyObject* args) {
    PyObject *directionObj, *colorObj;
    Coord3f direction, color;
    if (!PyArg_ParseTuple(args, "OO:addDirectionalLight", &directionObj, &colorObj) ||
        !PyObjectToFloat3(directionObj, &direction) || !PyObjectToFloat3(colorObj, &color))
        return nullptr;
    return LightDone(ShAddDirectionalLight(&ShOf(self), direction, color), "addDirectionalLight");
}

// Argument errors name "addHemispheicalLight", misspelt: scripts and their stored outputs
// match the text scripts have always seen, so the format keeps it.
PyObject* AddHemisphericalLight(PyObject* self, PyObject* args) {
    PyObject *directionObj, *topObj, *bottomObj;
    Coord3f direction, top, bottom;
    if (!PyArg_ParseTuple(args, "OOO:addHemispheicalLight", &directionObj, &topObj, &bottomObj) ||
        !PyObjectToFloat3(directionObj, &direction) || !PyObjectToFloat3(topObj, &top) ||
        !PyObjectToFloat3(bottomObj, &bottom))
        return nullptr;
    // Refused values report the same misspelt name as argument errors do; the method table holds
    // the name scripts call.
    return LightDone(ShAddHemisphereLight(&ShOf(self), direction, top, bottom), "addHemispheicalLight");
}

PyObject* AddSphericalLight(PyObject* self, PyObject* args) {
    PyObject *positionObj, *colorObj;
    float radius;
    Coord3f position, color;
    if (!PyArg_ParseTuple(args, "OfO:addSphericalLight", &positionObj, &radius, &colorObj) ||
        !PyObjectToFloat3(positionObj, &position) || !PyObjectToFloat3(colorObj, &color))
        return nullptr;
    return LightDone(ShAddSphericalLight(&ShOf(self), position, radius, color), "addSphericalLight");
}

PyObject* Apply(PyObject* self, PyObject* args) {
    // Stays null when the script omits the model, which is how PyGrOptionalModelArg can tell.
    PyObject* modelObj = nullptr;
    HGrModel model;
    if (!PyArg_ParseTuple(args, "|O:apply", &modelObj) || !PyGrOptionalModelArg(modelObj, "apply", &model))
        return nullptr;
    if (ShOf(self).m_order < SH_APPLY_MIN_ORDER)
        return PyRaise(PyExc_ValueError, "apply", "order %u is below %u", ShOf(self).m_order, SH_APPLY_MIN_ORDER);
    GrRefusalClear();
    return ApplyDone(ShApply(ShOf(self), model), "apply");
}

PyObject* ApplyPrt(PyObject* self, PyObject* args) {
    PyObject *meshObj, *modelObj = nullptr;
    HGrModel model;
    if (!PyArg_ParseTuple(args, "O|O:applyPrt", &meshObj, &modelObj))
        return nullptr;
    // The pointer is used only during this call, while the argument tuple keeps the mesh object
    // alive.
    const MeshData* mesh = PyMeshGet(meshObj, "applyPrt");
    if (!mesh || !PyGrOptionalModelArg(modelObj, "applyPrt", &model))
        return nullptr;
    // Exactly one order fits here, unlike apply, which takes its minimum or anything above.
    if (ShOf(self).m_order != SH_PRT_ORDER)
        return PyRaise(PyExc_ValueError, "applyPrt", "order %u is not %u", ShOf(self).m_order, SH_PRT_ORDER);
    // ShApplyPrt gets a bare pointer without a length, so a short basis has to be stopped here. A
    // longer one is accepted.
    if (mesh->pcaBasis.Count() < SH_PRT_BASIS_FLOATS)
        return PyRaise(PyExc_ValueError, "applyPrt", "the mesh's pcaBasis holds %u floats, fewer than %u",
                       mesh->pcaBasis.Count(), SH_PRT_BASIS_FLOATS);
    GrRefusalClear();
    return ApplyDone(ShApplyPrt(ShOf(self), model, mesh->pcaBasis.Ptr()), "applyPrt");
}

PyObject* Get(PyObject* self, PyObject*) {
    const ShCoefficients& sh = ShOf(self);
    const u32 count = sh.m_order * sh.m_order;
    // One float per channel and coefficient: order 3 has 9 coefficients, giving a list of 27.
    PyObject* list = PyList_New(3 * count);
    if (!list)
        return nullptr;
    for (u32 i = 0; i < count; ++i)
        for (u32 c = 0; c < 3; ++c) {
            PyObject* value = PyFloat_FromDouble(sh.Channel(c)[i]);
            if (!value) {
                // Dropping a partly filled list is fine, since slots not yet set are null and list
                // deallocation skips them.
                Py_DECREF(list);
                return nullptr;
            }
            // Channels are interleaved per coefficient: coefficient 2, channel 1 lands at index 7.
            // The macro takes over the reference to value, so no release follows.
            PyList_SET_ITEM(list, 3 * i + c, value);
        }
    return list;
}

PyObject* ProjectCubemap(PyObject* self, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:projectCubemap", PyArgPath, path))
        return nullptr;
    ShProjectCubemap(&ShOf(self), path);
    Py_RETURN_NONE;
}

PyObject* Scale(PyObject* self, PyObject* args) {
    float factor;
    if (!PyArg_ParseTuple(args, "f:scale", &factor))
        return nullptr;
    ShScale(&ShOf(self), factor);
    Py_RETURN_NONE;
}

// Every item is converted before any coefficient changes.
PyObject* Set(PyObject* self, PyObject* args) {
    PyObject* list;
    if (!PyArg_ParseTuple(args, "O:set", &list))
        return nullptr;
    // Tuples and list subclasses are refused too.
    if (!PyList_CheckExact(list))
        return PyErrExpected("set", "list");
    ShCoefficients& sh = ShOf(self);
    const u32 count = sh.m_order * sh.m_order;
    CPyItems items(list);
    if (!items.Ok())
        return nullptr;
    const Py_ssize_t size = items.Count();
    if (size != Py_ssize_t(3 * count))
        return PyRaise(PyExc_ValueError, "set", "%u items for order %u, which takes %u",
                       unsigned(size > 0xFFFFFFF ? 0xFFFFFFF : size), sh.m_order, 3 * count);
    // Collects the converted floats, so a bad item halfway returns with the object unchanged.
    TFArray<float> values(3 * count);
    for (u32 i = 0; i < 3 * count; ++i) {
        double v;
        if (!PyArgNumber(items[i], "set", CPyItemName("values", i).text, &v))
            return nullptr;
        // Narrowing to float means get may return a slightly different number: 0.1 reads back as
        // about 0.100000001.
        values[i] = float(v);
    }
    // Undoes the interleaving of Get, so a list from get can be passed to set on an object of
    // equal order.
    for (u32 i = 0; i < count; ++i)
        for (u32 c = 0; c < 3; ++c)
            sh.Channel(c)[i] = values[3 * i + c];
    Py_RETURN_NONE;
}

PyObject* Zero(PyObject* self, PyObject*) {
    ShZero(&ShOf(self));
    Py_RETURN_NONE;
}

PyMethodDef s_shMethods[] = {
    {"add", Add, METH_VARARGS, nullptr},
    {"addConeLight", AddConeLight, METH_VARARGS, nullptr},
    {"addDirectionalLight", AddDirectionalLight, METH_VARARGS, nullptr},
    {"addHemisphericalLight", AddHemisphericalLight, METH_VARARGS, nullptr},
    {"addSphericalLight", AddSphericalLight, METH_VARARGS, nullptr},
    {"apply", Apply, METH_VARARGS, nullptr},
    {"applyPrt", ApplyPrt, METH_VARARGS, nullptr},
    {"get", Get, METH_NOARGS, nullptr},
    {"projectCubemap", ProjectCubemap, METH_VARARGS, nullptr},
    {"scale", Scale, METH_VARARGS, nullptr},
    {"set", Set, METH_VARARGS, nullptr},
    {"zero", Zero, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_shType = {"sh.Sh", sizeof(PySh), ShDealloc, ShNew, s_shMethods, nullptr, "Sh object", {}};

// The size of -1 tells Python that the module keeps its state in globals, here the static type,
// and does not support sub-interpreters.
PyModuleDef s_shModule = {PyModuleDef_HEAD_INIT, "sh", nullptr, -1, nullptr};

}  // namespace

PyObject* PyShInit() {
    PyObject* module = PyModule_Create2(&s_shModule, 1013);
    if (!module)
        return nullptr;
    // If the type cannot be added, the import gets PyModuleDrop's result rather than a module
    // lacking Sh.
    if (!PyModuleAddType(module, "Sh", s_shType))
        return PyModuleDrop(module);
    return module;
}
