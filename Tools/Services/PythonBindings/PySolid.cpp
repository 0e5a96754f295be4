/*
 * Gives scripts a Solid object whose whole state is one array of planes. Methods that take
 * arguments parse them first, then hand that array to a function of Services/Solid, which does the
 * geometry, and turn the answer into Python objects. Some calls write the array (the box, hull and
 * cell builders, the transforms, optimize); the others only read it and return numbers, lists, a
 * mesh or debug lines. A wrong argument or a refusal by the service becomes a Python exception.
 * PySolidInit puts the type into the module.
 */
#include "Tools/Services/PythonBindings/PySolid.h"

#include <cmath>
#include <new>

#include "Engine/Gr/GrDebugModel.h"
#include "Engine/Gr/GrFvf.h"
#include "Services/Solid/Solid.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyGuard.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

namespace {

constexpr unsigned PLANE_GROW_STEP = 16;
// Must name exactly the arrays ExtractMesh fills: position, normal and the first texture
// coordinates. The assert stops the build if the flags ever combine to another value.
constexpr u32 SOLID_MESH_FVF = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;
static_assert(SOLID_MESH_FVF == 0x109);

// The object head has to stay first, since the same pointer is used as PyObject* and as
// PySolidObject*.
struct PySolidObject {
    PyObject_HEAD
    TFArray<SolidPlane> planes;  // owned; built in place by SolidNew
};

// The cast is unchecked. Methods get here through the type's method table, where the interpreter
// has already checked that self is of this type.
TFArray<SolidPlane>& PlanesOf(PyObject* self) { return reinterpret_cast<PySolidObject*>(self)->planes; }

// Solid() and Solid(None) both give a solid without planes. Everything that can be refused by
// looking at the list as a whole is refused before the allocation, so those returns have nothing
// to release.
PyObject* SolidNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* list = Py_None;
    if (!PyArgNoKeywords(kwargs, "Solid") || !PyArg_ParseTuple(args, "|O:Solid", &list))
        return nullptr;
    // Only a plain list passes here; an instance of a list subclass is refused, while ReadPoints
    // accepts one.
    if (list != Py_None && !PyList_CheckExact(list))
        return PyErrExpected("Solid", "list");
    CPyItems items(list == Py_None ? nullptr : list);
    // The count is checked before it is narrowed to unsigned and used to reserve memory below.
    if (!items.Ok() || !PyArgArrayCount(items.Count(), sizeof(SolidPlane), "Solid", "planes"))
        return nullptr;
    auto* obj = reinterpret_cast<PySolidObject*>(type->tp_alloc(type, 0));
    if (!obj)
        return nullptr;
    // tp_alloc returns zeroed memory and runs no C++ constructor. The array has to be constructed
    // before anything can drop the object, because SolidDealloc runs its destructor.
    new (&obj->planes) TFArray<SolidPlane>();
    obj->planes.SetGrowStep(PLANE_GROW_STEP);
    const unsigned count = static_cast<unsigned>(items.Count());
    obj->planes.Reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        SolidPlane plane;
        // A bad item ends the construction: dropping the only reference runs SolidDealloc, which
        // also frees the planes added so far. The error names the item by its index in the list.
        if (!PyArgFloat4(items[i], "Solid", CPyItemName("planes", i).text, &plane)) {
            Py_DECREF(obj);
            return nullptr;
        }
        obj->planes.Add(plane);
    }
    return reinterpret_cast<PyObject*>(obj);
}

void SolidDealloc(PyObject* self) {
    // The interpreter knows nothing of the C++ member, so its destructor is called by hand, and
    // before tp_free gives back the memory it lies in.
    PlanesOf(self).~TFArray();
    Py_TYPE(self)->tp_free(self);
}

// The points of a list (each item a finite float3); false with the error set.
bool ReadPoints(PyObject* list, const char* function, TFArray<Coord3f>* points) {
    if (!PyList_Check(list)) {
        PyErrExpected(function, "list");
        return false;
    }
    CPyItems items(list);
    if (!items.Ok() || !PyArgArrayCount(items.Count(), sizeof(Coord3f), function, "points"))
        return false;
    const unsigned count = static_cast<unsigned>(items.Count());
    // Sized up front so that each point is written straight into its slot. After a failure the
    // later slots hold no script values, so a caller must not use the array when false is
    // returned.
    points->SetCount(count);
    for (unsigned i = 0; i < count; ++i)
        if (!PyArgFiniteFloat3(items[i], function, CPyItemName("points", i).text, &(*points)[i]))
            return false;
    return true;
}

// One point argument under format ("O:name"); false with the error set.
bool ParsePoint(PyObject* args, const char* format, Coord3f* point) {
    // A borrowed reference that args keeps alive, so neither outcome has anything to release.
    PyObject* obj;
    return PyArg_ParseTuple(args, format, &obj) && PyObjectToFloat3(obj, point);
}

// Two point arguments under format ("OO:name").
bool ParsePointPair(PyObject* args, const char* format, Coord3f* a, Coord3f* b) {
    PyObject *objA, *objB;
    // Evaluation stops at the first failure, so a and b may be unset when this returns false.
    return PyArg_ParseTuple(args, format, &objA, &objB) && PyObjectToFloat3(objA, a) && PyObjectToFloat3(objB, b);
}

PyObject* Float3(const Coord3f& p) { return PyFloat3Create(p.x, p.y, p.z); }

PyObject* NewBool(bool value) { return PyBool_FromLong(value); }

// ---- Methods ------------------------------------------------------------------------------

PyObject* Aabb(PyObject* self, PyObject* args) {
    Coord3f min, max;
    if (!ParsePointPair(args, "OO:aabb", &min, &max))
        return nullptr;
    SolidAddAabb(&PlanesOf(self), min, max);
    Py_RETURN_NONE;
}

PyObject* ContainsPoint(PyObject* self, PyObject* args) {
    Coord3f point;
    if (!ParsePoint(args, "O:containsPoint", &point))
        return nullptr;
    const TFArray<SolidPlane>& planes = PlanesOf(self);
    return NewBool(SolidContainsPoint(planes.Count(), planes.Ptr(), point));
}

PyObject* ConvexHull(PyObject* self, PyObject* args) {
    PyObject* list;
    TFArray<Coord3f> points;
    if (!PyArg_ParseTuple(args, "O:convexHull", &list) || !ReadPoints(list, "convexHull", &points))
        return nullptr;
    // Fills the object's own array; a false answer is reported to the script as ValueError with
    // the number of points given.
    if (!SolidConvexHull(&PlanesOf(self), points.Count(), points.Ptr()))
        return PyRaise(PyExc_ValueError, "convexHull", "the %u points span no plane", points.Count());
    Py_RETURN_NONE;
}

// Draws the outline of every face into a debug line model; the lines appear when the
// script updates the model.
PyObject* ExtractDebugLines(PyObject* self, PyObject* args) {
    PyObject *model, *colour;
    if (!PyArg_ParseTuple(args, "OO:extractDebugLines", &model, &colour))
        return nullptr;
    // Has to come before the cast below, which would take any object for a debug model.
    if (!PyIsExact(model, g_pyGrDebugModel))
        return PyErrExpected("extractDebugLines", "gr.DebugModel");
    u32 color;
    if (!PyObjectToColor(colour, &color))
        return nullptr;
    auto* lines = static_cast<IGrDebugModel*>(reinterpret_cast<PyGrDebugModel*>(model)->model);
    const TFArray<SolidPlane>& planes = PlanesOf(self);
    TFArray<Coord3f> points;
    SolidExtractDebugLines(planes.Count(), planes.Ptr(), &points);
    // The points come in pairs, one pair per line: 6 points draw 0-1, 2-3 and 4-5. Testing i + 1
    // rather than Count() - 1 keeps the unsigned arithmetic from wrapping when there are no
    // points, and leaves out a last point without a partner.
    for (unsigned i = 0; i + 1 < points.Count(); i += 2)
        lines->AddLine(points[i], points[i + 1], color);
    Py_RETURN_NONE;
}

PyObject* ExtractMesh(PyObject* self, PyObject* args) {
    float scale;
    if (!PyArg_ParseTuple(args, "f:extractMesh", &scale))
        return nullptr;
    const TFArray<SolidPlane>& planes = PlanesOf(self);
    // Owned by this function until PyMeshWrap receives it, so the failure path has to delete it.
    MeshData* mesh = new MeshData;
    if (!SolidExtractMesh(planes.Count(), planes.Ptr(), &mesh->index, &mesh->position, &mesh->normal,
                          &mesh->texCoord[0], scale)) {
        delete mesh;
        return PyRaise(PyExc_ValueError, "extractMesh", "the mesh needs more than %u vertices",
                       SOLID_MESH_VERTICES_MAX);
    }
    // Set before wrapping, so that the mesh object starts out with a format that matches its
    // filled arrays.
    mesh->fvf = SOLID_MESH_FVF;
    return PyMeshWrap(mesh);
}

// A new list of count objects made by make(i); null with the error set.
template <class Make>
PyObject* NewList(unsigned count, Make make) {
    PyObject* list = PyList_New(count);
    for (unsigned i = 0; list && i < count; ++i) {
        // The list takes over the reference to each item, so items are not released here. If
        // make(2) fails in a list of 4, Py_CLEAR frees the list with items 0 and 1 and sets it to
        // null, which ends the loop and becomes the result.
        PyObject* item = make(i);
        if (!item)
            Py_CLEAR(list);
        else
            PyList_SET_ITEM(list, i, item);
    }
    return list;
}

PyObject* ExtractVertices(PyObject* self, PyObject*) {
    const TFArray<SolidPlane>& planes = PlanesOf(self);
    TFArray<Coord3f> corners;
    SolidExtractVertices(planes.Count(), planes.Ptr(), &corners);
    return NewList(corners.Count(), [&](unsigned i) { return Float3(corners[i]); });
}

PyObject* GetPlanes(PyObject* self, PyObject*) {
    const TFArray<SolidPlane>& planes = PlanesOf(self);
    // The list is built anew for each call, so a script that adds or removes entries does not
    // change the solid.
    return NewList(planes.Count(), [&](unsigned i) {
        const SolidPlane& p = planes[i];
        return PyFloat4Create(p.x, p.y, p.z, p.w);
    });
}

PyObject* GetPlaneCount(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(PlanesOf(self).Count()); }

PyObject* Intersect(PyObject* self, PyObject* args) {
    Coord3f origin, direction;
    if (!ParsePointPair(args, "OO:intersect", &origin, &direction))
        return nullptr;
    const TFArray<SolidPlane>& planes = PlanesOf(self);
    float t;
    // A miss is answered with -1.0 instead of None or an exception, so the script gets a float
    // either way; the assignment also means t never depends on what a failed call left in it.
    if (!SolidIntersectRay(planes.Count(), planes.Ptr(), origin, direction, &t))
        t = -1.0f;
    return PyFloat_FromDouble(t);
}

PyObject* Optimize(PyObject* self, PyObject*) {
    TFArray<SolidPlane>& planes = PlanesOf(self);
    // The result is gathered in a second array because the planes are still being read while it is
    // written. It then replaces the object's planes whether the answer is True or False.
    TFArray<SolidPlane> kept;
    kept.SetGrowStep(PLANE_GROW_STEP);
    const bool bounded = SolidOptimize(planes.Count(), planes.Ptr(), &kept);
    planes.Copy(kept.Ptr(), kept.Count());
    return NewBool(bounded);
}

PyObject* ProjectPoint(PyObject* self, PyObject* args) {
    Coord3f point;
    if (!ParsePoint(args, "O:projectPoint", &point))
        return nullptr;
    const TFArray<SolidPlane>& planes = PlanesOf(self);
    return Float3(SolidProjectPoint(planes.Count(), planes.Ptr(), point));
}

PyObject* Transform(PyObject* self, PyObject* args) {
    PyObject* matrix;
    if (!PyArg_ParseTuple(args, "O:transform", &matrix))
        return nullptr;
    // An exact type test, needed before PyFloat4x3GetMatrix reads the object as a matrix;
    // instances of subclasses are refused.
    if (!Py_IS_TYPE(matrix, &PyFloat4x3Type))
        return PyErrExpected("transform", "core.float4x3");
    TFArray<SolidPlane>& planes = PlanesOf(self);
    // Works on the planes in place: the service gets a pointer and a count, not the array itself,
    // so the number of planes stays the same. The other two transforms do likewise.
    SolidTransform(planes.Count(), planes.Ptr(), PyFloat4x3GetMatrix(matrix));
    Py_RETURN_NONE;
}

PyObject* TransformExpand(PyObject* self, PyObject* args) {
    float distance;
    if (!PyArg_ParseTuple(args, "f:transformExpand", &distance))
        return nullptr;
    TFArray<SolidPlane>& planes = PlanesOf(self);
    SolidTransformExpand(planes.Count(), planes.Ptr(), distance);
    Py_RETURN_NONE;
}

PyObject* TransformTranslate(PyObject* self, PyObject* args) {
    Coord3f offset;
    if (!ParsePoint(args, "O:transformTranslate", &offset))
        return nullptr;
    TFArray<SolidPlane>& planes = PlanesOf(self);
    SolidTransformTranslate(planes.Count(), planes.Ptr(), offset);
    Py_RETURN_NONE;
}

PyObject* VoronoiCell(PyObject* self, PyObject* args) {
    PyObject* list;
    unsigned index;
    // Stays at one half when the script leaves the argument out, since the parser does not touch
    // an optional variable it has no value for.
    float fraction = 0.5f;
    TFArray<Coord3f> points;
    if (!PyArg_ParseTuple(args, "OI|f:voronoiCell", &list, &index, &fraction) ||
        !ReadPoints(list, "voronoiCell", &points))
        return nullptr;
    // Checked before the service is given the object's planes, so a NaN or infinite fraction
    // leaves the solid as it was.
    if (!std::isfinite(fraction))
        return PyRaise(PyExc_ValueError, "voronoiCell", "the fraction %g is not finite", double(fraction));
    if (!SolidVoronoiCell(&PlanesOf(self), points.Count(), points.Ptr(), index, fraction))
        return PyRaise(PyExc_IndexError, "voronoiCell", "index %u is not below the %u points", index, points.Count());
    Py_RETURN_NONE;
}

// The calls that read no arguments accept and ignore any they are given (METH_VARARGS,
// not METH_NOARGS): a script passing one still gets the answer it asked for.
PyMethodDef s_solidMethods[] = {
    {"aabb", Aabb, METH_VARARGS, nullptr},
    {"containsPoint", ContainsPoint, METH_VARARGS, nullptr},
    {"convexHull", ConvexHull, METH_VARARGS, nullptr},
    {"extractDebugLines", ExtractDebugLines, METH_VARARGS, nullptr},
    {"extractMesh", ExtractMesh, METH_VARARGS, nullptr},
    {"extractVertices", ExtractVertices, METH_VARARGS, nullptr},
    {"getPlanes", GetPlanes, METH_VARARGS, nullptr},
    {"getPlaneCount", GetPlaneCount, METH_VARARGS, nullptr},
    {"intersect", Intersect, METH_VARARGS, nullptr},
    {"optimize", Optimize, METH_VARARGS, nullptr},
    {"projectPoint", ProjectPoint, METH_VARARGS, nullptr},
    {"transform", Transform, METH_VARARGS, nullptr},
    {"transformExpand", TransformExpand, METH_VARARGS, nullptr},
    {"transformTranslate", TransformTranslate, METH_VARARGS, nullptr},
    {"voronoiCell", VoronoiCell, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size, the constructor and the deallocator belong together: all three rely on the layout of
// PySolidObject.
PyScriptType s_solidType = {
    "solid.Solid", sizeof(PySolidObject), SolidDealloc, SolidNew, s_solidMethods, nullptr, "", {},
};

// The size of -1 tells the interpreter that the module keeps no per-module state and does not
// support being created separately for sub-interpreters.
PyModuleDef s_solidModule = {PyModuleDef_HEAD_INIT, "solid", nullptr, -1, nullptr};

}  // namespace

PyObject* PySolidInit() {
    PyObject* module = PyModule_Create(&s_solidModule);
    // If the module itself could not be created, PyModuleDrop is called with null.
    if (!module || !PyModuleAddType(module, "Solid", s_solidType))
        return PyModuleDrop(module);
    return module;
}
