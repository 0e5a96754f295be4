/*
 * Wraps one CMeshBreaker in a Python object. The constructor checks the argument types, looks up
 * the two motion functions by name and validates the mesh before it allocates anything, then
 * creates the breaker. From then on animate passes it a time and getModel hands out its model. An
 * object that reaches the script has a breaker, which is why the methods do not test for null.
 */
#include "Gfx/PyMeshBreaker.h"

#include "Gfx/MeshBreaker/MeshBreaker.h"
#include "Gfx/PyCollision.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

namespace {

struct PyMeshBreaker {
    PyObject_HEAD
    CMeshBreaker* breaker;  // owned; null only while made
};

extern PyScriptType s_breakerType;

CMeshBreaker* BreakerOf(PyObject* self) { return reinterpret_cast<PyMeshBreaker*>(self)->breaker; }

// Also runs for the half-made object that BreakerNew drops when Create fails; the breaker is null
// then, and deleting null does nothing.
void BreakerDealloc(PyObject* self) {
    delete BreakerOf(self);
    Py_TYPE(self)->tp_free(self);
}

PyObject* BreakerNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject *meshObj, *materialObj;
    const char *startName, *transformName;
    if (!PyArgNoKeywords(kwargs, "MeshBreaker") ||
        !PyArg_ParseTuple(args, "OOss:MeshBreaker", &meshObj, &materialObj, &startName, &transformName))
        return nullptr;
    // No exception is set here on null: PyMeshGet is given the function name and its own error
    // stands.
    const MeshData* mesh = PyMeshGet(meshObj, "MeshBreaker");
    if (!mesh)
        return nullptr;
    if (!PyIsExact(materialObj, g_pyGrMaterial)) {
        PyErr_SetString(PyExc_TypeError, "Expected a gr.Material.");
        return nullptr;
    }
    BreakStartFunction start = MeshBreakerFindStart(startName);
    if (!start)
        return PyErr_Format(PyExc_RuntimeError, "Invalid break start function '%s'.", startName);
    BreakTransformFunction transform = MeshBreakerFindTransform(transformName);
    if (!transform)
        return PyErr_Format(PyExc_RuntimeError, "Invalid break transform function '%s'.", transformName);
    // Checked before Create, so that the breaker is never built from an index past the mesh's
    // vertices.
    if (!PyMeshIndicesValid(*mesh, "MeshBreaker"))
        return nullptr;
    // Three indices make a triangle, and the division drops a remainder of one or two. 65535
    // indices give 21845 triangles, the most accepted; 65538 give 21846 and raise.
    const u32 triangles = mesh->index.Count() / 3;
    if (triangles > MESH_BREAKER_MAX_TRIANGLES)
        return PyRaise(PyExc_ValueError, "MeshBreaker", "%u triangles are more than %u", triangles,
                       MESH_BREAKER_MAX_TRIANGLES);

    // The Python object comes first: if its allocation fails there is no breaker to delete, and if
    // Create fails one Py_DECREF cleans up.
    auto* self = PyObjectNew<PyMeshBreaker>(s_breakerType);
    if (!self)
        return nullptr;
    self->breaker =
        CMeshBreaker::Create(*mesh, reinterpret_cast<PyGrMaterial*>(materialObj)->material, start, transform);
    if (!self->breaker) {
        Py_DECREF(self);
        return PyRaise(PyExc_RuntimeError, "MeshBreaker", "the dynaset or model could not be made");
    }
    return reinterpret_cast<PyObject*>(self);
}

PyObject* Animate(PyObject* self, PyObject* args) {
    float t;
    if (!PyArg_ParseTuple(args, "f:animate", &t))
        return nullptr;
    BreakerOf(self)->Animate(t);
    Py_RETURN_NONE;
}

// Each call makes a new gr.Model holding a duplicate handle, so the script's object does not share
// the breaker's own. The handle is duplicated only once the object exists, which leaves nothing to
// close when the allocation fails.
PyObject* GetModel(PyObject* self, PyObject*) {
    auto* obj = PyObjectNew<PyGrModel>(g_pyGrModel);
    if (obj)
        obj->model = static_cast<HGrModel>(HandleDuplicate(BreakerOf(self)->Model()));
    return reinterpret_cast<PyObject*>(obj);
}

PyMethodDef s_breakerMethods[] = {
    {"animate", Animate, METH_VARARGS, nullptr},
    {"getModel", GetModel, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_breakerType = {
    "meshBreaker.MeshBreaker", sizeof(PyMeshBreaker), BreakerDealloc, BreakerNew, s_breakerMethods, nullptr,
    "MeshBreaker object",      {},
};

PyModuleDef s_meshBreakerModule = {PyModuleDef_HEAD_INIT, "meshBreaker", nullptr, -1, nullptr};

}  // namespace

PyObject* PyMeshBreakerInit() {
    PyObject* module = PyModule_Create2(&s_meshBreakerModule, 1013);
    if (!module)
        return nullptr;
    if (!PyModuleAddType(module, "MeshBreaker", s_breakerType))
        return PyModuleDrop(module);
    return module;
}
