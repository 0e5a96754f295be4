/*
 * Binds the script methods of mesh.Mesh to the mesh routines that work on its MeshData. A method
 * first parses and checks its arguments, then gets the record through SelfMesh, calls the routine
 * and turns the outcome into a script value or an exception. Methods that edit work on the
 * object's own record in place, while createModel, updateDynaset and the queries only read it.
 * Refusals come back as null with the Python error already set, so a null from a helper is passed
 * straight on.
 */
#include "Tools/Services/PythonBindings/PyMeshOps.h"

#include "Engine/Gr/GrModel.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/Mesh/MeshGeometry.h"
#include "Tools/Services/PythonBindings/Mesh/MeshModel.h"
#include "Tools/Services/PythonBindings/Mesh/MeshSubdivide.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

namespace {

// self is always exactly a mesh.Mesh (the type cannot be subclassed).
MeshData* SelfMesh(PyObject* self) { return PyMeshGet(self, "mesh.Mesh"); }

// Returning nullptr_t lets one return statement both raise and give null, whether the caller
// returns a PyObject* or, as in MatrixArg, a matrix pointer.
std::nullptr_t Raise(PyObject* exception, const char* message) {
    PyErr_SetString(exception, message);
    return nullptr;
}

// The matrix of an argument that must be exactly a float4x3; null with TypeError.
const Matrix4x3f* MatrixArg(PyObject* obj) {
    if (!Py_IS_TYPE(obj, &PyFloat4x3Type))
        return Raise(PyExc_TypeError, "Expected a float4x3.");
    // This is a borrowed pointer, not a copy. The caller's args tuple holds obj for the whole
    // call, so use the matrix within the call and don't store it.
    return &PyFloat4x3GetMatrix(obj);
}

// RuntimeError unless every array fvf lists covers the mesh's vertices.
bool CheckArrays(const MeshData& mesh, u32 fvf, const char* function) {
    // The result is the name of the first problem array, or null when there is none. The format is
    // a parameter of its own because updateDynaset may read fewer arrays than mesh.fvf lists.
    const char* name = MeshShortArray(mesh, fvf, mesh.VertexCount());
    if (name)
        PyRaise(PyExc_RuntimeError, function, "the %s array is shorter than the %u vertices", name,
                mesh.VertexCount());
    return !name;
}

// Shared ending of the three subdivide methods: None for success, otherwise the exception for the
// result code. Bad arguments (threshold, factor) give ValueError and a mesh that cannot be
// subdivided gives RuntimeError. The counts in the messages are read from mesh after the routine
// has run.
PyObject* SubdivideDone(MeshSubdivideResult result, const MeshData& mesh, const char* function) {
    switch (result) {
    case MESH_SUBDIVIDE_DONE:
        Py_RETURN_NONE;
    case MESH_SUBDIVIDE_SHORT_ARRAY:
        return PyRaise(PyExc_RuntimeError, function, "an array that format 0x%x lists is shorter than the %u vertices",
                       mesh.fvf, mesh.VertexCount());
    case MESH_SUBDIVIDE_BAD_INDEX:
        return PyRaise(PyExc_RuntimeError, function, "an index is not below the %u vertices", mesh.VertexCount());
    case MESH_SUBDIVIDE_TOO_MANY:
        return PyRaise(PyExc_RuntimeError, function, "the result would pass the %u vertices 16-bit indices address",
                       MESH_MAX_VERTICES);
    case MESH_SUBDIVIDE_NO_NORMALS:
        return PyRaise(PyExc_RuntimeError, function, "the mesh has no normals");
    case MESH_SUBDIVIDE_NAN_THRESHOLD:
        return PyRaise(PyExc_ValueError, function, "the threshold is NaN");
    case MESH_SUBDIVIDE_BAD_FACTOR:
        return PyRaise(PyExc_ValueError, function, "the factor is not finite");
    }
    // Reached only by a value that no case lists. A new result code without a case of its own
    // would end here with this general message.
    return PyRaise(PyExc_RuntimeError, function, "refused");
}

}  // namespace

// Makes a gr.Model from the mesh and a material. The area may be left out or given as None; either
// way the model is put in no scene here.
PyObject* PyMeshCreateModel(PyObject* self, PyObject* args) {
    PyObject *material, *area = nullptr;
    if (!PyArg_ParseTuple(args, "O|O:createModel", &material, &area))
        return nullptr;
    if (!PyIsExact(material, g_pyGrMaterial))
        return Raise(PyExc_TypeError, "Expected a gr.Material.");
    if (area && area != Py_None && !PyIsExact(area, g_pyGrArea))
        return Raise(PyExc_TypeError, "Expected a gr.Area.");
    const MeshData& mesh = *SelfMesh(self);
    // Both arrays must have entries: vertices without indices are refused just like a mesh with
    // nothing in it.
    if (!mesh.position.Count() || !mesh.index.Count())
        return Raise(PyExc_RuntimeError, "Cannot create a model from an empty mesh.");
    if (!CheckArrays(mesh, mesh.fvf, "createModel"))
        return nullptr;
    HGrModel model;
    {
        CPyErrorLine line;
        model = MeshCreateModel(mesh, reinterpret_cast<PyGrMaterial*>(material)->material);
        if (!model)
            return line.RaiseNamed(PyExc_RuntimeError, "createModel", "refused by the graphics core");
    }
    // Until obj exists, this function alone holds the model handle, so a failed allocation has to
    // close it or the model would leak.
    auto* obj = PyObjectNew<PyGrModel>(g_pyGrModel);
    if (!obj) {
        HandleClose(model);
        return nullptr;
    }
    // From here the handle is held by obj, and no later path in this function closes it.
    obj->model = model;
    if (area && area != Py_None)
        GrModelSetScene(model, reinterpret_cast<PyGrArea*>(area)->scene);
    return reinterpret_cast<PyObject*>(obj);
}

PyObject* PyMeshUpdateDynaset(PyObject* self, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O:updateDynaset", &obj))
        return nullptr;
    if (!PyIsExact(obj, g_pyGrDynaset))
        return Raise(PyExc_TypeError, "Expected a gr.Dynaset.");
    const auto* dynaset = reinterpret_cast<PyGrDynaset*>(obj);
    const MeshData& mesh = *SelfMesh(self);
    // Two formats pass: the fixed position and normal one, or exactly the mesh's own. The later
    // checks rely on no third format getting past this point.
    if (dynaset->fvf != MESH_DYNASET_POSITION_NORMAL && dynaset->fvf != mesh.fvf)
        return PyRaise(PyExc_ValueError, "updateDynaset", "the dynaset's format 0x%x is neither 0x%x nor the mesh's 0x%x",
                       dynaset->fvf, MESH_DYNASET_POSITION_NORMAL, mesh.fvf);
    // With no vertex no normal is read: an empty mesh gives the dynaset the zero box.
    if (dynaset->fvf == MESH_DYNASET_POSITION_NORMAL && !(mesh.fvf & GR_FVF_NORMAL) && mesh.VertexCount())
        return PyRaise(PyExc_ValueError, "updateDynaset", "format 0x%x needs a mesh with normals",
                       MESH_DYNASET_POSITION_NORMAL);
    // After the format check this choice equals dynaset->fvf, so only the arrays that the update
    // reads must be long enough. A mesh with a short colour array can still fill a position and
    // normal dynaset.
    if (!CheckArrays(mesh, dynaset->fvf == mesh.fvf ? mesh.fvf : MESH_DYNASET_POSITION_NORMAL, "updateDynaset"))
        return nullptr;
    CPyErrorLine line;
    if (!MeshUpdateDynaset(mesh, dynaset->dynaset, dynaset->fvf))
        return line.RaiseNamed(PyExc_RuntimeError, "updateDynaset", "refused by the graphics core");
    Py_RETURN_NONE;
}

// Returns the tuple (min, max). Each step runs only if the one before succeeded, so a failure
// leaves the remaining pointers null and the first error in place.
PyObject* PyMeshGetBounds(PyObject* self, PyObject*) {
    const Box3f box = MeshGetBounds(*SelfMesh(self));
    PyObject* min = PyFloat3Create(box.min.x, box.min.y, box.min.z);
    PyObject* max = min ? PyFloat3Create(box.max.x, box.max.y, box.max.z) : nullptr;
    PyObject* pair = max ? PyTuple_Pack(2, min, max) : nullptr;
    // PyTuple_Pack takes its own references, so ours are dropped on success and failure alike. The
    // X form accepts the nulls of a failed step.
    Py_XDECREF(min);
    Py_XDECREF(max);
    return pair;
}

PyObject* PyMeshGetArea(PyObject* self, PyObject*) { return PyFloat_FromDouble(MeshGetArea(*SelfMesh(self))); }

PyObject* PyMeshFindTrisInBox(PyObject* self, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O:findTrisInBox", &obj))
        return nullptr;
    const Matrix4x3f* matrix = MatrixArg(obj);
    if (!matrix)
        return nullptr;
    const MeshData& mesh = *SelfMesh(self);
    TFArray<Coord3f> corners;
    // A mesh without indices skips the search and yields an empty list, not an error.
    if (mesh.index.Count()) {
        CPyErrorLine line;
        if (!MeshFindTrisInBox(mesh, *matrix, &corners))
            return line.RaiseNamed(PyExc_RuntimeError, "findTrisInBox", "refused by the graphics core");
    }
    PyObject* list = PyList_New(corners.Count());
    // PyList_SET_ITEM takes over the reference to corner, so it needs no release. When a corner
    // cannot be made, Py_CLEAR frees the partly filled list and nulls it, which ends the loop and
    // returns null with the error set.
    for (unsigned i = 0; list && i < corners.Count(); ++i) {
        PyObject* corner = PyFloat3Create(corners[i].x, corners[i].y, corners[i].z);
        if (!corner)
            Py_CLEAR(list);
        else
            PyList_SET_ITEM(list, i, corner);
    }
    return list;
}

PyObject* PyMeshTransform(PyObject* self, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O:transform", &obj))
        return nullptr;
    const Matrix4x3f* matrix = MatrixArg(obj);
    if (!matrix)
        return nullptr;
    MeshTransform(SelfMesh(self), *matrix);
    Py_RETURN_NONE;
}

PyObject* PyMeshTransformTexCoords(PyObject* self, PyObject* args) {
    unsigned set;
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "IO:transformTexCoords", &set, &obj))
        return nullptr;
    const Matrix4x3f* matrix = MatrixArg(obj);
    if (!matrix)
        return nullptr;
    if (set >= MESH_TEXCOORD_SETS)
        return Raise(PyExc_IndexError, "Invalid texture coordinate set index.");
    MeshTransformTexCoords(SelfMesh(self), set, *matrix);
    Py_RETURN_NONE;
}

PyObject* PyMeshSpherizeNormals(PyObject* self, PyObject* args) {
    PyObject* obj;
    float amount = 1.0f;
    Coord3f centre;
    // The order matters: obj is set only once parsing has succeeded, and the short circuit keeps
    // PyArgFloat3 from reading it before that.
    if (!PyArg_ParseTuple(args, "O|f:spherizeNormals", &obj, &amount) ||
        !PyArgFloat3(obj, "spherizeNormals", "the centre", &centre))
        return nullptr;
    MeshSpherizeNormals(SelfMesh(self), centre, amount);
    Py_RETURN_NONE;
}

PyObject* PyMeshRelax(PyObject* self, PyObject* args) {
    int iterations;
    if (!PyArg_ParseTuple(args, "i:relax", &iterations))
        return nullptr;
    if (iterations < 0)
        return PyRaise(PyExc_ValueError, "relax", "the iteration count %d is below 0", iterations);
    // A mesh without vertices has nothing to move: its passes would only look for the quit
    // signal, 2**31-1 of them for minutes.
    if (!SelfMesh(self)->VertexCount())
        Py_RETURN_TRUE;
    // One pass at a time, so that a quit signal between two passes ends the call with the
    // script's exception for it (the mesh then holds the passes made).
    for (int i = 0; i < iterations; ++i) {
        // The signal check can run script handlers, so the record is fetched anew and each pass
        // works on the mesh as it then stands. The check also follows the last pass: relax(1) can
        // raise with its one pass already made.
        MeshRelax(SelfMesh(self), 1);
        if (PyErr_CheckSignals() < 0)
            return nullptr;
    }
    Py_RETURN_TRUE;
}

// Appends the other mesh, placed by the matrix, to this one. The other mesh is only read.
PyObject* PyMeshInstance(PyObject* self, PyObject* args) {
    PyObject *otherObj, *matrixObj;
    if (!PyArg_ParseTuple(args, "OO:instance", &otherObj, &matrixObj))
        return nullptr;
    const MeshData* other = PyMeshGet(otherObj, "instance");
    // If other is refused, the matrix is not looked at, so the first TypeError stands and the
    // single null test below covers both arguments.
    const Matrix4x3f* matrix = other ? MatrixArg(matrixObj) : nullptr;
    if (!matrix)
        return nullptr;
    MeshData* mesh = SelfMesh(self);
    // Nothing above refuses self as the other mesh, so both arguments may be the same record.
    switch (MeshInstance(mesh, *other, *matrix)) {
    case MESH_INSTANCE_DONE:
        Py_RETURN_NONE;
    case MESH_INSTANCE_FORMAT:
        return PyRaise(PyExc_ValueError, "instance", "format 0x%x lists arrays the other mesh's 0x%x lacks", mesh->fvf,
                       other->fvf);
    // Appended indices are shifted by the vertex count already present. After 65000 vertices,
    // index 535 becomes 65535 and still fits, while 536 would not.
    case MESH_INSTANCE_INDEX_RANGE:
        return PyRaise(PyExc_ValueError, "instance", "indices appended after %u vertices would pass 65535",
                       mesh->VertexCount());
    case MESH_INSTANCE_SHORT_ARRAY:
        // Leaves the switch for the raise below, which also catches a value without a case, so
        // every path returns.
        break;
    }
    return PyRaise(PyExc_RuntimeError, "instance", "an array of the other mesh is shorter than its %u vertices",
                   other->VertexCount());
}

PyObject* PyMeshSubdivideLoop(PyObject* self, PyObject* args) {
    float factor = 1.0f;
    if (!PyArg_ParseTuple(args, "|f:subdivideLoop", &factor))
        return nullptr;
    MeshData* mesh = SelfMesh(self);
    // The mesh is passed on by reference, so the order in which the arguments are evaluated does
    // not matter: SubdivideDone reads it only after the subdivision has finished.
    return SubdivideDone(MeshSubdivideLoop(mesh, factor), *mesh, "subdivideLoop");
}

PyObject* PyMeshSubdivideAdaptive(PyObject* self, PyObject* args) {
    // Unlike the factor of subdivideLoop, the threshold has no default. Parsing lets NaN through;
    // the routine's result code turns it into a ValueError.
    float threshold;
    if (!PyArg_ParseTuple(args, "f:subdivideAdaptive", &threshold))
        return nullptr;
    MeshData* mesh = SelfMesh(self);
    return SubdivideDone(MeshSubdivideAdaptive(mesh, threshold), *mesh, "subdivideAdaptive");
}

PyObject* PyMeshSubdividePhong(PyObject* self, PyObject*) {
    MeshData* mesh = SelfMesh(self);
    return SubdivideDone(MeshSubdividePhong(mesh), *mesh, "subdividePhong");
}
