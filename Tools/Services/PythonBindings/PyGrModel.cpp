// The model half of the `gr` module: the methods of gr.Model, and gr.Dynaset with
// createModel. Models come from builders, other modules and Dynaset.createModel; the
// mesh module fills dynasets.
//
// What the graphics core refuses raises ValueError with its refusal text and leaves the
// model as it was; a transform index the model has no slot for raises IndexError. The
// world stack is as it was after every call. Scripting thread only.
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Handle/Handle.h"
#include "Services/Math/Matrix.h"
#include "Services/Token/Token.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"

namespace {

// The bits of the pass flags that belong to the graphics core.
constexpr u32 CORE_PASS_FLAGS = 0xE0000000;
// SHADER_EFFECT_NONE .. SHADER_EFFECT_DEPTH_SHADOW.
constexpr int SHADER_EFFECTS = 8;

HGrModel ModelOf(PyObject* self) { return reinterpret_cast<PyGrModel*>(self)->model; }

// None after a core call that went through; the core's refusal as ValueError otherwise.
PyObject* Done(bool done, const char* function) {
    if (!done)
        return PyGrRaiseRefusal(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

// A new gr.Model owning handle (closed when the object cannot be made).
PyObject* WrapModel(HGrModel handle) {
    auto* self = PyObjectNew<PyGrModel>(g_pyGrModel);
    if (!self) {
        HandleClose(handle);
        return nullptr;
    }
    self->model = handle;
    return reinterpret_cast<PyObject*>(self);
}

// ---- gr.Model -------------------------------------------------------------------------------

PyObject* ModelDuplicate(PyObject* self, PyObject*) {
    GrRefusalClear();
    HGrModel copy = GrModelDuplicate(ModelOf(self));
    if (!copy)
        return PyGrRaiseRefusal(PyExc_RuntimeError, "duplicate");
    return WrapModel(copy);
}

// Anything but a gr.Area unlinks the model from its scene.
PyObject* ModelSetArea(PyObject* self, PyObject* args) {
    PyObject* area;
    if (!PyArg_ParseTuple(args, "O:setArea", &area))
        return nullptr;
    HGrScene scene = PyIsExact(area, g_pyGrArea) ? reinterpret_cast<PyGrArea*>(area)->scene : nullptr;
    GrRefusalClear();
    return Done(GrModelSetScene(ModelOf(self), scene), "setArea");
}

PyObject* ModelSetEffect(PyObject* self, PyObject* args) {
    int effect;
    if (!PyArg_ParseTuple(args, "i:setEffect", &effect))
        return nullptr;
    if (effect < 0 || effect >= SHADER_EFFECTS)
        return PyRaise(PyExc_ValueError, "setEffect", "effect %d is not a SHADER_EFFECT_ value (0 to 7)", effect);
    GrRefusalClear();
    return Done(GrModelSetEffect(ModelOf(self), effect), "setEffect");
}

PyObject* ModelSetMaterial(PyObject* self, PyObject* args) {
    PyObject* material;
    if (!PyArg_ParseTuple(args, "O:setMaterial", &material))
        return nullptr;
    if (!PyIsExact(material, g_pyGrMaterial)) {
        PyErr_SetString(PyExc_TypeError, "setMaterial expected a gr.Material.");
        return nullptr;
    }
    GrRefusalClear();
    return Done(GrModelSetMaterial(ModelOf(self), reinterpret_cast<PyGrMaterial*>(material)->material), "setMaterial");
}

PyObject* ModelSetMaterialConstant(PyObject* self, PyObject* args) {
    const char* name;
    PyObject* valueObj;
    Coord4f value;
    if (!PyArg_ParseTuple(args, "sO:setMaterialConstant", &name, &valueObj) ||
        !PyArgFloat4(valueObj, "setMaterialConstant", "the value", &value))
        return nullptr;
    const float v[4] = {value.x, value.y, value.z, value.w};
    GrRefusalClear();
    return Done(GrModelSetMaterialConstant(ModelOf(self), TokenFromString(name), v), "setMaterialConstant");
}

PyObject* ModelSetPassFlags(PyObject* self, PyObject* args) {
    unsigned flags;
    if (!PyArg_ParseTuple(args, "I:setPassFlags", &flags))
        return nullptr;
    if (flags & CORE_PASS_FLAGS)
        return PyRaise(PyExc_ValueError, "setPassFlags", "flags 0x%x touch the core's bits 0x%x", flags,
                       CORE_PASS_FLAGS);
    GrRefusalClear();
    return Done(GrModelSetPassFlags(ModelOf(self), flags), "setPassFlags");
}

// The first submodel only.
PyObject* ModelSetSortLayer(PyObject* self, PyObject* args) {
    unsigned layer;
    if (!PyArg_ParseTuple(args, "I:setSortLayer", &layer))
        return nullptr;
    GrRefusalClear();
    return Done(GrModelSetSortLayer(ModelOf(self), 0, i32(layer)), "setSortLayer");
}

// Loads the matrix of a core.float4x3, or of position, rotation (radians) and scale,
// into the world stack's current slot. False with the error set.
bool LoadWorld(PyObject* positionObj, PyObject* rotationObj, float scale) {
    if (Py_IS_TYPE(positionObj, &PyFloat4x3Type)) {
        const Matrix4x3f& m = PyFloat4x3GetMatrix(positionObj);
        return GrTransformSet(GR_TRANSFORM_WORLD, Coord4f{m[0], m[1], m[2], m[3]}, Coord4f{m[4], m[5], m[6], m[7]},
                              Coord4f{m[8], m[9], m[10], m[11]}) ||
               PyGrRaiseRefusal(PyExc_ValueError, "setTransform");
    }
    Coord3f position, rotation{0, 0, 0};
    if (!PyArgFloat3(positionObj, "setTransform", "the position", &position) ||
        (rotationObj && !PyArgFloat3(rotationObj, "setTransform", "the rotation", &rotation)))
        return false;
    return (GrTransformIdentity(GR_TRANSFORM_WORLD) &&
            GrTransformTransformation(GR_TRANSFORM_WORLD, position, rotation, scale)) ||
           PyGrRaiseRefusal(PyExc_ValueError, "setTransform");
}

// Without a position, the current world matrix; else the matrix of the arguments, on a
// pushed world stack.
PyObject* ModelSetTransform(PyObject* self, PyObject* args) {
    int index = 0;
    PyObject* positionObj = nullptr;
    PyObject* rotationObj = nullptr;
    float scale = 1.0f;
    if (!PyArg_ParseTuple(args, "|iOOf:setTransform", &index, &positionObj, &rotationObj, &scale))
        return nullptr;
    HGrModel model = ModelOf(self);
    CIGrModel* m = IGrModelFromHandle(model);
    if (!m)
        return PyRaise(PyExc_RuntimeError, "setTransform", "the model is gone");
    const u32 slots = m->m_combiner.GetWorldTransformCount();
    if (index < 0 || u32(index) >= slots)
        return PyRaise(PyExc_IndexError, "setTransform", "transform %d of a model with %u", index, slots);
    GrRefusalClear();
    if (!positionObj)
        return Done(GrModelSetTransform(model, u32(index)), "setTransform");
    if (!GrTransformPush(GR_TRANSFORM_WORLD))
        return PyGrRaiseRefusal(PyExc_IndexError, "setTransform");
    const bool done = LoadWorld(positionObj, rotationObj, scale) &&
                      (GrModelSetTransform(model, u32(index)) || PyGrRaiseRefusal(PyExc_ValueError, "setTransform"));
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    if (!done)
        return nullptr;
    Py_RETURN_NONE;
}

// Shown for True only.
PyObject* ModelSetVisible(PyObject* self, PyObject* args) {
    PyObject* flag;
    if (!PyArg_ParseTuple(args, "O:setVisible", &flag))
        return nullptr;
    GrRefusalClear();
    return Done(GrModelSetVisible(ModelOf(self), flag == Py_True), "setVisible");
}

// ---- gr.Dynaset -----------------------------------------------------------------------------

PyObject* DynasetCreateModel(PyObject* self, PyObject* args) {
    PyObject* material;
    if (!PyArg_ParseTuple(args, "O:createModel", &material))
        return nullptr;
    return PyGrCreateGeometryModel(reinterpret_cast<PyGrDynaset*>(self)->dynaset, material);
}

}  // namespace

PyObject* PyGrCreateGeometryModel(Handle geometry, PyObject* material) {
    if (!PyIsExact(material, g_pyGrMaterial)) {
        PyErr_SetString(PyExc_TypeError, "Expected a gr.Material.");
        return nullptr;
    }
    const HGrMaterial handle = reinterpret_cast<PyGrMaterial*>(material)->material;
    GrRefusalClear();
    HGrModel model = GrModelCreate(1, &geometry, &handle, nullptr, nullptr);
    if (!model)
        return PyGrRaiseRefusal(PyExc_RuntimeError, "createModel");
    GrModelSetTransformIdentity(model);
    return WrapModel(model);
}

PyMethodDef g_pyGrModelMethods[] = {
    {"duplicate", ModelDuplicate, METH_NOARGS, nullptr},
    {"setArea", ModelSetArea, METH_VARARGS, nullptr},
    {"setEffect", ModelSetEffect, METH_VARARGS, nullptr},
    {"setMaterial", ModelSetMaterial, METH_VARARGS, nullptr},
    {"setMaterialConstant", ModelSetMaterialConstant, METH_VARARGS, nullptr},
    {"setPassFlags", ModelSetPassFlags, METH_VARARGS, nullptr},
    {"setSortLayer", ModelSetSortLayer, METH_VARARGS, nullptr},
    {"setTransform", ModelSetTransform, METH_VARARGS, nullptr},
    {"setVisible", ModelSetVisible, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A vertex format with FVF_POSITION, of the sixteen format bits only, its texture sets
// from set 0 without a gap.
PyObject* PyGrDynasetNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    unsigned fvf;
    if (!PyArgNoKeywords(kwargs, "Dynaset") || !PyArg_ParseTuple(args, "I:Dynaset", &fvf))
        return nullptr;
    if (!(fvf & GR_FVF_POSITION))
        return PyRaise(PyExc_TypeError, "Dynaset", "format 0x%x lacks FVF_POSITION", fvf);
    if (fvf >> GR_FVF_FIELDS || fvf != GrFvfContiguousTexCoords(fvf))
        return PyRaise(PyExc_ValueError, "Dynaset", "format 0x%x holds bits that are no vertex field", fvf);
    HGrDynaset dynaset = GrDynasetCreate(fvf, 0);
    if (!dynaset)
        return PyRaise(PyExc_RuntimeError, "Dynaset", "the dynaset of format 0x%x could not be made", fvf);
    auto* self = PyObjectNew<PyGrDynaset>(g_pyGrDynaset);
    if (!self) {
        HandleClose(dynaset);
        return nullptr;
    }
    self->dynaset = dynaset;
    self->fvf = fvf;
    return reinterpret_cast<PyObject*>(self);
}

PyMethodDef g_pyGrDynasetMethods[] = {
    {"createModel", DynasetCreateModel, METH_VARARGS,
     "createModel(material) -> gr.Model\n\nCreate gr.Model using the dynaset."},
    {nullptr, nullptr, 0, nullptr},
};
