/*
 * Lets scripts run box, ray, bounds and face normal queries on a collision mesh. The constructor
 * checks its argument and builds the mesh, then PyCollisionWrap ties the mesh reference and its
 * tracker entry to a new Python object, and MeshDealloc gives both up. Methods that take arguments
 * parse them all before touching the mesh and return null, with the Python error set, when one
 * does not fit.
 */
#include "Gfx/PyCollision.h"

#include <cmath>

#include "Gfx/Collision/Collision.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

constexpr unsigned SCRIPT_SLOT = 0;

struct PyCollisionMesh {
    PyObject_HEAD
    ICollisionMesh* mesh;  // one reference, recorded with the tracker; null only while made
};

extern PyScriptType s_meshType;

ICollisionMesh* MeshOf(PyObject* self) { return reinterpret_cast<PyCollisionMesh*>(self)->mesh; }

// The tracker entry goes before the reference, because Release may destroy the mesh and the
// tracker would then name a dead pointer. The mesh is null when an object dies before
// PyCollisionWrap has filled it in.
void MeshDealloc(PyObject* self) {
    auto* object = reinterpret_cast<PyCollisionMesh*>(self);
    if (object->mesh) {
        PyTrackInterfaceRemove(object->mesh);
        object->mesh->Release();
        object->mesh = nullptr;
    }
    Py_TYPE(self)->tp_free(self);
}

PyObject* MeshNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* arg;
    if (!PyArgNoKeywords(kwargs, "Mesh") || !PyArg_ParseTuple(args, "O:Mesh", &arg))
        return nullptr;
    const MeshData* data = PyMeshGet(arg, "Mesh");
    // Checked before the build, so an index that names no vertex raises ValueError and never
    // reaches CollisionMeshCreate.
    if (!data || !PyMeshIndicesValid(*data, "Mesh"))
        return nullptr;
    return PyCollisionWrap(
        CollisionMeshCreate(data->VertexCount(), data->position.Ptr(), data->index.Count(), data->index.Ptr()));
}

// origin, direction and the optional maximum distance of a ray method.
bool RayArgs(PyObject* args, const char* format, Coord3f* origin, Coord3f* direction, float* maxDistance) {
    PyObject *originArg, *directionArg;
    *maxDistance = INFINITY;
    // PyArg_ParseTuple leaves an optional argument's variable untouched when the script omits it,
    // so the infinity set above then stands as the limit. The chain stops at the first failure,
    // which keeps that failure's error as the one raised.
    return PyArg_ParseTuple(args, format, &originArg, &directionArg, maxDistance) &&
           PyArgFloat3(originArg, PyFormatName(format), "the origin", origin) &&
           PyArgFloat3(directionArg, PyFormatName(format), "the direction", direction);
}

PyObject* AabbTest(PyObject* self, PyObject* args) {
    PyObject *minArg, *maxArg;
    Coord3f min, max;
    if (!PyArg_ParseTuple(args, "OO:aabbTest", &minArg, &maxArg) ||
        !PyArgFloat3(minArg, "aabbTest", "the minimum corner", &min) ||
        !PyArgFloat3(maxArg, "aabbTest", "the maximum corner", &max))
        return nullptr;
    return PyBool_FromLong(MeshOf(self)->AabbTest(min, max, SCRIPT_SLOT));
}

PyObject* MeshGetBounds(PyObject* self, PyObject*) {
    Coord3f min, max;
    MeshOf(self)->GetBounds(&min, &max);
    // Each object is made only if the one before it was, so a failure falls through to a null
    // result. PyTuple_Pack takes its own references, so both local ones are dropped on every path.
    PyObject* minObj = PyFloat3Create(min);
    PyObject* maxObj = minObj ? PyFloat3Create(max) : nullptr;
    PyObject* result = maxObj ? PyTuple_Pack(2, minObj, maxObj) : nullptr;
    Py_XDECREF(minObj);
    Py_XDECREF(maxObj);
    return result;
}

PyObject* GetFaceNormal(PyObject* self, PyObject* args) {
    unsigned face;
    if (!PyArg_ParseTuple(args, "I:getFaceNormal", &face))
        return nullptr;
    ICollisionMesh* mesh = MeshOf(self);
    // The "I" format wraps instead of checking the range: -1 arrives as 4294967295 and is refused
    // here. With 12 faces, 11 is the last one accepted.
    if (face >= mesh->GetFaceCount())
        return PyRaise(PyExc_IndexError, "getFaceNormal", "face %u is past the %u faces", face,
                       mesh->GetFaceCount());
    Coord3f normal;
    return PyFloat3Create(*mesh->GetFaceNormal(&normal, face));
}

PyObject* HitTest(PyObject* self, PyObject* args) {
    Coord3f origin, direction;
    float maxDistance;
    if (!RayArgs(args, "OO|f:hitTest", &origin, &direction, &maxDistance))
        return nullptr;
    return PyBool_FromLong(MeshOf(self)->HitTest(origin, direction, maxDistance, SCRIPT_SLOT));
}

PyObject* MeshIntersect(PyObject* self, PyObject* args) {
    Coord3f origin, direction;
    float maxDistance, distance;
    unsigned face;
    Coord2f uv;
    if (!RayArgs(args, "OO|f:intersect", &origin, &direction, &maxDistance))
        return nullptr;
    // A miss is a normal answer and gives None; distance, face and uv are read only after a hit.
    if (!MeshOf(self)->Intersect(origin, direction, maxDistance, &distance, &face, &uv, SCRIPT_SLOT))
        Py_RETURN_NONE;
    PyObject* uvObj = PyFloat2Create(uv.x, uv.y);
    if (!uvObj)
        return nullptr;
    // "O" adds a reference of its own, so ours is dropped whether or not the tuple could be made.
    PyObject* result = Py_BuildValue("(dIO)", static_cast<double>(distance), face, uvObj);
    Py_DECREF(uvObj);
    return result;
}

PyMethodDef s_meshMethods[] = {
    {"aabbTest", AabbTest, METH_VARARGS, nullptr},
    {"getBounds", MeshGetBounds, METH_VARARGS, nullptr},
    {"getFaceNormal", GetFaceNormal, METH_VARARGS, nullptr},
    {"hitTest", HitTest, METH_VARARGS, nullptr},
    {"intersect", MeshIntersect, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_meshType = {
    "collision.Mesh", sizeof(PyCollisionMesh), MeshDealloc, MeshNew, s_meshMethods, nullptr, "", {},
};

PyModuleDef s_collisionModule = {PyModuleDef_HEAD_INIT, "collision", nullptr, -1, nullptr};

}  // namespace

PyObject* PyCollisionWrap(ICollisionMesh* mesh) {
    auto* self = PyObjectNew<PyCollisionMesh>(s_meshType);
    if (!self) {
        mesh->Release();
        return nullptr;
    }
    self->mesh = mesh;
    // Recorded only once the object holds the mesh, so the removal in MeshDealloc pairs with this
    // call.
    PyTrackInterfaceAdd(mesh);
    return reinterpret_cast<PyObject*>(self);
}

bool PyMeshIndicesValid(const MeshData& mesh, const char* function) {
    // Stops at the first bad index. With 4 vertices, 3 passes and 4 raises; a mesh without indices
    // passes.
    for (unsigned i = 0; i < mesh.index.Count(); i++)
        if (mesh.index[i] >= mesh.VertexCount()) {
            PyRaise(PyExc_ValueError, function, "index %u names vertex %u of %u", i, mesh.index[i],
                    mesh.VertexCount());
            return false;
        }
    return true;
}

PyObject* PyCollisionInit() {
    PyObject* module = PyModule_Create2(&s_collisionModule, 1013);
    if (!module)
        return nullptr;
    if (!PyModuleAddType(module, "Mesh", s_meshType))
        return PyModuleDrop(module);
    return module;
}
