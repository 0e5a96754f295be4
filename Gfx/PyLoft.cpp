/*
 * Puts a CLoft behind a Python object that is filled first and tessellated afterwards. createLoft
 * copies three lists into the loft's path, scale and shape; tessellate or tessellateFins then
 * checks the requested counts and computes the surface. Appending to a mesh and building a
 * collision mesh or a model read that surface, and each of them first asks Tessellated whether
 * there is one. Errors travel as a pending Python exception with a null result, and whatever was
 * made up to that point is released first.
 */
#include "Gfx/PyLoft.h"

#include <cmath>
#include <new>

#include "Engine/Gr/GrModel.h"
#include "Gfx/Loft/Loft.h"
#include "Gfx/PyCollision.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

namespace {

// The loft lives in the Python object's own memory, which Python allocates and frees as raw bytes.
// LoftMake therefore constructs it with placement new and LoftDealloc destroys it by hand; a
// member added to CLoft needs no change here.
struct PyLoftObject {
    PyObject_HEAD
    CLoft loft;  // constructed in place with the object
};

// Declared ahead of its table because LoftMake needs the type, while the table needs the functions
// defined in between.
extern PyScriptType s_loftType;

// The cast is unchecked. Methods reach it through the type's method table, where Python has
// already checked the type of self.
CLoft& LoftOf(PyObject* self) { return reinterpret_cast<PyLoftObject*>(self)->loft; }

// Shared by createLoft and the type's constructor. The loft is constructed only when the
// allocation succeeded; otherwise null goes back to the caller.
PyObject* LoftMake() {
    auto* self = PyObjectNew<PyLoftObject>(s_loftType);
    if (self)
        new (&self->loft) CLoft;
    return reinterpret_cast<PyObject*>(self);
}

// The destructor has to run before tp_free, which releases the memory the loft sits in.
void LoftDealloc(PyObject* self) {
    LoftOf(self).~CLoft();
    Py_TYPE(self)->tp_free(self);
}

// Arguments are not read.
PyObject* LoftNew(PyTypeObject*, PyObject*, PyObject*) { return LoftMake(); }

// The loft's last tessellation, or RuntimeError.
bool Tessellated(const CLoft& loft, const char* function) {
    if (loft.IsTessellated())
        return true;
    PyRaise(PyExc_RuntimeError, function, "the loft has not been tessellated");
    return false;
}

// Each round adds a zero point and has the parser write into it through the index that Add
// returns. A refused item leaves that zero point in the spline, so the caller must drop the loft
// on false, as CreateLoft does.
bool PointsFromList(PyObject* list, LoftSpline3* spline) {
    CPyItems items(list);
    if (!items.Ok())
        return false;
    for (Py_ssize_t i = 0; i < items.Count(); i++)
        if (!PyArgFiniteFloat3(items[i], "createLoft", CPyItemName("points", size_t(i)).text,
                               &spline->points[spline->points.Add({0, 0, 0})]))
            return false;
    return true;
}

// False with ValueError naming the first path point equal to the one before it: the
// path's direction there is zero, and every frame swept from it would be NaN.
bool PathPointsDistinct(const LoftSpline3& path) {
    // Starts at 1 because each point is compared with its predecessor, so an empty or one-point
    // path passes. Only neighbours count: (0,0,0), (0,0,1), (0,0,1) is refused at i = 2, while a
    // path that ends where it began is accepted. The comparison is exact, without a tolerance.
    for (u32 i = 1; i < path.Count(); i++) {
        const Coord3f &p = path.points[i], &q = path.points[i - 1];
        if (p.x == q.x && p.y == q.y && p.z == q.z) {
            PyRaise(PyExc_ValueError, "createLoft", "path point %u (%g, %g, %g) repeats the point before it", i,
                    double(p.x), double(p.y), double(p.z));
            return false;
        }
    }
    return true;
}

// The arguments come as shape, path, scale but are read as path, scale, shape. Once ok is false
// the later lists are no longer converted, so the first error found is the one the script sees.
PyObject* CreateLoft(PyObject*, PyObject* args) {
    PyObject *shape, *path, *scale;
    if (!PyArg_ParseTuple(args, "OOO:createLoft", &shape, &path, &scale))
        return nullptr;
    if (!PyList_Check(shape) || !PyList_Check(path) || !PyList_Check(scale)) {
        PyErr_SetString(PyExc_TypeError, "createLoft expected a list.");
        return nullptr;
    }
    PyObject* self = LoftMake();
    if (!self)
        return nullptr;
    CLoft& loft = LoftOf(self);
    bool ok = PointsFromList(path, &loft.m_path) && PathPointsDistinct(loft.m_path);
    CPyItems scales(scale);
    ok = ok && scales.Ok();
    for (Py_ssize_t i = 0; ok && i < scales.Count(); i++) {
        double value;
        ok = PyArgNumber(scales[i], "createLoft", CPyItemName("scales", size_t(i)).text, &value);
        if (ok && !std::isfinite(value)) {
            PyRaise(PyExc_ValueError, "createLoft", "scale %zd (%g) is not finite", i, value);
            ok = false;
        }
        loft.m_scale.points.Add(static_cast<float>(value));
    }
    ok = ok && PointsFromList(shape, &loft.m_shape);
    // The shape is marked closed whatever its points are; path and scale keep the setting the loft
    // was constructed with.
    loft.m_shape.closed = 1;
    if (!ok) {
        // This is the only reference, so dropping it runs LoftDealloc and destroys the partly
        // filled loft.
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

// Tangents are on by default here, whereas buildModel leaves them off unless asked.
PyObject* AppendMesh(PyObject* self, PyObject* args) {
    PyObject *meshObj, *tangents = Py_True;
    if (!PyArg_ParseTuple(args, "O|O:appendMesh", &meshObj, &tangents))
        return nullptr;
    MeshData* mesh = PyMeshGet(meshObj, "appendMesh");
    if (!mesh) {
        PyErr_SetString(PyExc_TypeError, "appendMesh expected a gr.Mesh.");
        return nullptr;
    }
    const CLoft& loft = LoftOf(self);
    if (!Tessellated(loft, "appendMesh"))
        return nullptr;
    // Asked before the append because nothing after this point reports a failure to the script. A
    // null refusal means the mesh can take the loft's vertices.
    if (const char* refusal = loft.AppendRefusal(*mesh))
        return PyRaise(PyExc_ValueError, "appendMesh", "%s", refusal);
    loft.AppendToMeshData(mesh, PyArgFlag(tangents) ? LOFT_FVF_TANGENTS : LOFT_FVF_STATIC);
    Py_RETURN_NONE;
}

PyObject* BuildCollision(PyObject* self, PyObject*) {
    const CLoft& loft = LoftOf(self);
    if (!Tessellated(loft, "buildCollision"))
        return nullptr;
    return PyCollisionWrap(loft.BuildCollision());
}

// A gr.Model of one submodel, the loft's geoset in format with the material, and the
// identity as its transform 0.
PyObject* Model(const CLoft& loft, PyObject* materialObj, u32 format, bool usePathPoint, const char* function) {
    // The exact type check is what makes the cast to PyGrMaterial below valid.
    if (!PyIsExact(materialObj, g_pyGrMaterial)) {
        PyErr_SetString(PyExc_TypeError, "Expected a gr.Material.");
        return nullptr;
    }
    if (!Tessellated(loft, function))
        return nullptr;
    Handle geoset = loft.BuildGeoset(format, usePathPoint);
    if (!geoset)
        return PyRaise(PyExc_RuntimeError, function, "the geoset could not be made");
    HGrMaterial material = reinterpret_cast<PyGrMaterial*>(materialObj)->material;
    HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    // The local geoset handle is finished with on either outcome, so it is closed before the model
    // is tested and the error path needs no close of its own.
    HandleClose(geoset);
    if (!model)
        return PyRaise(PyExc_RuntimeError, function, "the model could not be made");
    // Straight into the model's slot, so that building a loft model does not leave the
    // script's current world transform replaced by the identity.
    GrModelSetTransformIdentity(model);
    auto* obj = PyObjectNew<PyGrModel>(g_pyGrModel);
    // No Python object has taken the model over yet, so its handle must be closed here or it would
    // leak.
    if (!obj) {
        HandleClose(model);
        return nullptr;
    }
    obj->model = model;
    return reinterpret_cast<PyObject*>(obj);
}

PyObject* BuildModel(PyObject* self, PyObject* args) {
    PyObject *material, *usePathPoint = Py_False, *tangents = Py_False;
    if (!PyArg_ParseTuple(args, "O|OO:buildModel", &material, &usePathPoint, &tangents))
        return nullptr;
    return Model(LoftOf(self), material, PyArgFlag(tangents) ? LOFT_FVF_TANGENTS : LOFT_FVF_STATIC,
                 PyArgFlag(usePathPoint), "buildModel");
}

// Same path as buildModel, with the skinned format fixed and usePathPoint off.
PyObject* BuildSkinnedModel(PyObject* self, PyObject* args) {
    PyObject* material;
    if (!PyArg_ParseTuple(args, "O:buildSkinnedModel", &material))
        return nullptr;
    return Model(LoftOf(self), material, LOFT_FVF_SKINNED, false, "buildSkinnedModel");
}

// The "I" parse does not refuse a negative count but wraps it, -1 becoming 4294967295, so the
// range check rests with TessellateRefusal. Its last argument tells it whether fins are wanted,
// and must match the call that follows.
PyObject* Tessellate(PyObject* self, PyObject* args) {
    unsigned u, v;
    float textureScale = 0.0f, vOffset = 0.0f;
    if (!PyArg_ParseTuple(args, "II|ff:tessellate", &u, &v, &textureScale, &vOffset))
        return nullptr;
    CLoft& loft = LoftOf(self);
    if (const char* refusal = loft.TessellateRefusal(u, v, false))
        return PyRaise(PyExc_ValueError, "tessellate", "%s", refusal);
    loft.Tessellate(u, v, textureScale, vOffset);
    Py_RETURN_NONE;
}

PyObject* TessellateFins(PyObject* self, PyObject* args) {
    unsigned u, v;
    if (!PyArg_ParseTuple(args, "II:tessellateFins", &u, &v))
        return nullptr;
    CLoft& loft = LoftOf(self);
    if (const char* refusal = loft.TessellateRefusal(u, v, true))
        return PyRaise(PyExc_ValueError, "tessellateFins", "%s", refusal);
    loft.TessellateFins(u, v);
    Py_RETURN_NONE;
}

PyMethodDef s_loftMethods[] = {
    {"appendMesh", AppendMesh, METH_VARARGS, nullptr},
    {"buildCollision", BuildCollision, METH_NOARGS, nullptr},
    {"buildModel", BuildModel, METH_VARARGS, nullptr},
    {"buildSkinnedModel", BuildSkinnedModel, METH_VARARGS, nullptr},
    {"tessellate", Tessellate, METH_VARARGS, nullptr},
    {"tessellateFins", TessellateFins, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_loftType = {
    "loft.Loft", sizeof(PyLoftObject), LoftDealloc, LoftNew, s_loftMethods, nullptr, "Loft object", {},
};

PyMethodDef s_loftFunctions[] = {
    {"createLoft", CreateLoft, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_loftModule = {PyModuleDef_HEAD_INIT, "loft", nullptr, -1, s_loftFunctions};

}  // namespace

PyObject* PyLoftInit() {
    PyObject* module = PyModule_Create2(&s_loftModule, 1013);
    if (!module)
        return nullptr;
    // If the type cannot be added the module is dropped too, so a script never gets a loft module
    // without Loft.
    if (!PyModuleAddType(module, "Loft", s_loftType))
        return PyModuleDrop(module);
    return module;
}
