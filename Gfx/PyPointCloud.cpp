/*
 * Wraps the engine's point clouds, the trees built from them and the light scene as Python types.
 * The types share one object layout: Wrap stores an engine reference and records it with the
 * tracker, and PointDealloc undoes both. Methods convert and check their arguments before they
 * call on the engine to change anything, so a refused call leaves its object as it was. A script
 * fills a cloud and passes it to a tree's constructor; a scene needs mesh data before instances of
 * it. Calls split into batches can be ended by a quit signal between two.
 */
#include "Gfx/PyPointCloud.h"

#include <algorithm>
#include <cmath>

#include "Core/Basics/BitMath.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Engine/Gr/GrFvf.h"
#include "Gfx/PointCloud/LightScene.h"
#include "Gfx/PointCloud/PointCloud.h"
#include "Services/Math/Math.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGuard.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

// With at most this many vertices the indices run from 0 to 65534, so each one fits the u16 of a
// mesh index.
constexpr unsigned DISK_MESH_VERTICES = 65535;  // 16-bit indices
constexpr unsigned DISK_SEGMENTS_DEFAULT = 16;
// Caps the disks that createDiskMeshes draws; the radius stored in the cloud stays as it is.
constexpr float DISK_RADIUS_MAX = 8.0f;
constexpr float DISK_PI = 3.14159274f;
constexpr float DISK_MIN_AREA = 0.001f;  // smaller mesh triangles make no disk
constexpr float DEFAULT_THRESHOLD = 4.0f;

// The types share one layout: the header and the engine object they own.
struct PyPointObject {
    PyObject_HEAD
    IRefCount* object;  // one reference, recorded with the tracker; null only while made
};

// Declared early because addPoints, which the type's own method table lists, checks its argument
// against the type.
extern PyScriptType s_cloudType;

// The static_cast checks nothing. It holds because Python calls a method only on objects of the
// type whose table lists it, and each type's constructor wraps the matching engine class. A new
// type must keep that pairing.
IPointCloud* CloudOf(PyObject* self) {
    return static_cast<IPointCloud*>(reinterpret_cast<PyPointObject*>(self)->object);
}
IPointBSP* BspOf(PyObject* self) { return static_cast<IPointBSP*>(reinterpret_cast<PyPointObject*>(self)->object); }
IPointHierarchy* HierarchyOf(PyObject* self) {
    return static_cast<IPointHierarchy*>(reinterpret_cast<PyPointObject*>(self)->object);
}

// A new object of the type owning object (released when the object cannot be made).
PyObject* Wrap(PyTypeObject* type, IRefCount* object) {
    // The caller's reference passes to this function whatever happens: it ends up in the new
    // object or is released here, so the caller must not release it as well.
    auto* self = reinterpret_cast<PyPointObject*>(type->tp_alloc(type, 0));
    if (!self) {
        object->Release();
        return nullptr;
    }
    self->object = object;
    PyTrackInterfaceAdd(object);
    return reinterpret_cast<PyObject*>(self);
}

void PointDealloc(PyObject* self) {
    // tp_alloc fills the object with zeros, so object is null until Wrap sets it, and a dealloc
    // before then has nothing to release.
    if (IRefCount* object = reinterpret_cast<PyPointObject*>(self)->object) {
        // Taken off the tracker before Release, which may destroy the object: afterwards the
        // tracker would hold an address that is dead or already used by something else.
        PyTrackInterfaceRemove(object);
        object->Release();
    }
    Py_TYPE(self)->tp_free(self);
}

// ---- pointCloud.PointCloud ----------------------------------------------------------------

// Arguments are not read.
PyObject* CloudNew(PyTypeObject* type, PyObject*, PyObject*) { return Wrap(type, PointCloudCreate()); }

struct Disk {
    Coord3f position, normal;
    float radius;
};

// The disk of one mesh triangle: its area at its centroid; false when the triangle is
// smaller than DISK_MIN_AREA.
bool TriangleDisk(const Coord3f& p0, const Coord3f& p1, const Coord3f& p2, Disk* disk) {
    // The cross product's length is twice the area. For corners (0,0,0), (2,0,0) and (0,2,0) it is
    // (0,0,4): area 2, centroid (0.667, 0.667, 0), normal (0,0,1) and radius sqrt(2 / pi), about
    // 0.798. The order of the corners decides which way the normal points.
    const Coord3f c = MathCrossProduct(p1 - p0, p2 - p0);
    const float length = sqrtf(MathMagnitudeSq(c));
    const float area = 0.5f * length;
    // Written as a negated greater-than so that a NaN area makes no disk either. It also keeps
    // length above zero for the divisions below.
    if (!(area > DISK_MIN_AREA))
        return false;
    disk->position = (p0 + p1 + p2) * 0.333333343f;
    disk->normal = {c.x / length, c.y / length, c.z / length};
    disk->radius = sqrtf(area / DISK_PI);
    return true;
}

PyObject* AddMeshFaces(PyObject* self, PyObject* args) {
    PyObject *meshArg, *colorArg;
    u32 color;
    if (!PyArg_ParseTuple(args, "OO:addMeshFaces", &meshArg, &colorArg))
        return nullptr;
    const MeshData* mesh = PyMeshGet(meshArg, "addMeshFaces");
    if (!mesh || !PyObjectToColor(colorArg, &color))
        return nullptr;
    const unsigned corners = mesh->index.Count(), vertices = mesh->VertexCount();
    // The disk loop reads three indices at a time, so a remainder would take it past the end: with
    // 7 indices the step at 6 would read 7 and 8.
    if (corners % 3)
        return PyRaise(PyExc_ValueError, "addMeshFaces", "%u indices are not whole triangles", corners);
    // The indices address the position array directly, so all of them are checked before one is
    // used. A mesh without indices passes and adds nothing.
    for (unsigned i = 0; i < corners; ++i)
        if (mesh->index[i] >= vertices)
            return PyRaise(PyExc_ValueError, "addMeshFaces", "index %u names vertex %u of %u", i,
                           unsigned(mesh->index[i]), vertices);
    // Every disk is made before any is added, so a refused mesh adds nothing.
    TFArray<Disk> disks;
    for (unsigned k = 0; k < corners; k += 3) {
        Disk disk;
        const u16* corner = mesh->index.Ptr() + k;
        if (!TriangleDisk(mesh->position[corner[0]], mesh->position[corner[1]], mesh->position[corner[2]], &disk))
            continue;
        // Catches overflow. Edges of length 1e10 give a cross product near 1e20, whose square is
        // infinite as a float; the radius is then infinite and the whole mesh is refused.
        // Triangles that are too small were skipped above and raise nothing.
        if (!MathIsFinite(disk.position) || !MathIsUnitVector(disk.normal, POINT_CLOUD_NORMAL_TOLERANCE) ||
            !std::isfinite(disk.radius))
            return PyRaise(PyExc_ValueError, "addMeshFaces", "triangle %u is not finite", k / 3);
        disks.Add(disk);
    }
    IPointCloud* cloud = CloudOf(self);
    for (unsigned i = 0; i < disks.Count(); ++i)
        cloud->AddPoint(disks[i].position, disks[i].normal, disks[i].radius, color);
    Py_RETURN_NONE;
}

PyObject* AddPoint(PyObject* self, PyObject* args) {
    PyObject *positionArg, *normalArg, *colorArg;
    Coord3f position, normal;
    float radius;
    u32 color;
    if (!PyArg_ParseTuple(args, "OOfO:addPoint", &positionArg, &normalArg, &radius, &colorArg) ||
        !PyObjectToFloat3(positionArg, &position) || !PyObjectToFloat3(normalArg, &normal) ||
        !PyObjectToColor(colorArg, &color))
        return nullptr;
    if (!MathIsFinite(position))
        return PyRaise(PyExc_ValueError, "addPoint", "the position (%g, %g, %g) is not finite", double(position.x),
                       double(position.y), double(position.z));
    // The same bound that addMeshFaces applies. The normal is not scaled here, so a direction such
    // as (0, 0, 2) is refused and the script has to normalise it first.
    if (!MathIsUnitVector(normal, POINT_CLOUD_NORMAL_TOLERANCE))
        return PyRaise(PyExc_ValueError, "addPoint", "the normal (%g, %g, %g) is not a unit vector", double(normal.x),
                       double(normal.y), double(normal.z));
    // The f format narrows to single precision, so a radius of 1e39 arrives as infinity and is
    // refused although it was finite in the script.
    if (!std::isfinite(radius))
        return PyRaise(PyExc_ValueError, "addPoint", "the radius %g is not finite", double(radius));
    CloudOf(self)->AddPoint(position, normal, radius, color);
    Py_RETURN_NONE;
}

PyObject* AddPoints(PyObject* self, PyObject* args) {
    PyObject* other;
    // The type test has to come first, because CloudOf casts other without a check of its own.
    if (!PyArg_ParseTuple(args, "O:addPoints", &other) || !PyArgExact<PyPointObject>(other, s_cloudType, "addPoints"))
        return nullptr;
    CloudOf(self)->AddPoints(CloudOf(other));
    Py_RETURN_NONE;
}

// One fan of s triangles per disk, its radius at most 8, in meshes of at most 65535
// vertices (65535 / (s + 1) disks each).
PyObject* CreateDiskMeshes(PyObject* self, PyObject* args) {
    // An empty cloud gives an empty list. With 0 segments each disk is a lone centre vertex
    // without triangles; with 1 or 2 the triangles have no area.
    unsigned s = DISK_SEGMENTS_DEFAULT;
    if (!PyArg_ParseTuple(args, "|I:createDiskMeshes", &s))
        return nullptr;
    // A disk takes s + 1 vertices. From s = 65535 on, not one disk would fit, per below would be 0
    // and the loop over the cloud would not advance. 65534 still gives one disk per mesh.
    if (s >= DISK_MESH_VERTICES)
        return PyRaise(PyExc_ValueError, "createDiskMeshes", "%u segments leave no room for a disk in %u vertices",
                       s, DISK_MESH_VERTICES);
    const IPointCloud* cloud = CloudOf(self);
    const u32 n = cloud->GetPointCount();
    // With the default 16 segments a disk takes 17 vertices and a mesh holds 65535 / 17 = 3855
    // disks, so 10000 points make meshes of 3855, 3855 and 2290 disks.
    const u32 per = DISK_MESH_VERTICES / (s + 1);
    TFArray<float> cosines(s), sines(s);
    // The angles are the same for every disk, so they are worked out once. Entry j stands at j / s
    // of a full turn: with 16 segments, entry 4 is at 90 degrees.
    for (unsigned j = 0; j < s; ++j) {
        const float theta = float(j) / float(s) * 2.0f * DISK_PI;
        cosines[j] = cosf(theta);
        sines[j] = sinf(theta);
    }
    PyObject* list = PyList_New(0);
    // A null list, from PyList_New or cleared below after a failure, ends the loop, and the return
    // then passes on null with the error set.
    for (u32 first = 0; list && first < n; first += per) {
        const u32 disks = n - first < per ? n - first : per;
        MeshData* mesh = new MeshData;
        mesh->fvf = GR_FVF_POSITION | GR_FVF_DIFFUSE;
        // The exact sizes: the loop below adds s + 1 vertices and s triangles for each disk. A
        // change to the fan's shape has to change these and per together.
        mesh->position.Reserve((s + 1) * disks);
        mesh->color.Reserve((s + 1) * disks);
        mesh->index.Reserve(s * disks * 3);
        for (u32 k = first; k < first + disks; ++k) {
            Coord3f p, normal;
            float r;
            u32 color;
            cloud->GetPoint(k, &p, &normal, &r, &color);
            r = r >= DISK_RADIUS_MAX ? DISK_RADIUS_MAX : r;
            // up must not lie along the normal, or the cross product below is close to zero. The y
            // axis takes over once |z| passes 0.9; at 0.9 itself a unit normal still gives a side
            // of length sqrt(1 - 0.81), about 0.44.
            Coord3f up = {0, 0, -1};
            if (fabsf(normal.z) > 0.9f)  // |normal . (0, 0, -1)|
                up = {0, 1, 0};
            const Coord3f side = MathCrossProduct(normal, up);
            // t and b span the disk's plane: t is side brought to unit length, b is perpendicular
            // to t and to the normal. For the normal (0,0,1), up is (0,1,0), t is (-1,0,0) and b
            // is (0,1,0).
            const Coord3f t = side * MathFastRsqrt(MathMagnitudeSq(side));
            const Coord3f b = MathCrossProduct(t, normal);
            // c is the centre's index within this mesh, not within the cloud, because each mesh
            // starts with empty arrays. The rim follows at c + 1 to c + s.
            const unsigned c = mesh->position.Add(p);
            mesh->color.Add(color);
            for (unsigned j = 0; j < s; ++j) {
                mesh->position.Add(p + t * (r * cosines[j]) + b * (r * sines[j]));
                mesh->color.Add(color);
                // Rim vertex, centre, next rim vertex; this order sets the winding. The modulo
                // closes the fan by joining the last rim vertex to the first: with s = 16 and c =
                // 17, j = 15 gives (33, 17, 18).
                const u16 triangle[3] = {u16(c + 1 + j), u16(c), u16(c + 1 + (j + 1) % s)};
                mesh->index.Append(triangle, 3);
            }
        }
        PyObject* item = PyMeshWrap(mesh);
        if (!item || PyList_Append(list, item) != 0)
            Py_CLEAR(list);
        // PyList_Append takes a reference of its own, so this one is dropped whether or not the
        // append worked. item is null when the wrap failed, hence the X form.
        Py_XDECREF(item);
    }
    return list;
}

PyObject* GetBounds(PyObject* self, PyObject*) {
    Coord3f min, max;
    CloudOf(self)->GetBounds(&min, &max);
    // N hands each new vector over to the tuple, so nothing is released here. If one of them could
    // not be made, Py_BuildValue returns null.
    return Py_BuildValue("(NN)", PyFloat3Create(min), PyFloat3Create(max));
}

PyObject* GetPoint(PyObject* self, PyObject* args) {
    unsigned index;
    if (!PyArg_ParseTuple(args, "I:getPoint", &index))
        return nullptr;
    const IPointCloud* cloud = CloudOf(self);
    // Point indices start at 0, so an index equal to the count is already past the end, and an
    // empty cloud refuses every index.
    if (index >= cloud->GetPointCount())
        return PyRaise(PyExc_IndexError, "getPoint", "point %u is past the %u points", index, cloud->GetPointCount());
    Coord3f position, normal;
    float radius;
    u32 color;
    cloud->GetPoint(index, &position, &normal, &radius, &color);
    // The colour goes back as the 32-bit word it is stored as. The unsigned conversion keeps a
    // word with its top bit set positive: 0xFF000000 becomes 4278190080.
    return Py_BuildValue("(NNdN)", PyFloat3Create(position), PyFloat3Create(normal), double(radius),
                         PyLong_FromUnsignedLong(color));
}

PyObject* GetPointCount(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(CloudOf(self)->GetPointCount()); }

PyObject* IsInside(PyObject* self, PyObject* args) {
    PyObject* pointArg;
    Coord3f point;
    if (!PyArg_ParseTuple(args, "O:classify", &pointArg) || !PyObjectToFloat3(pointArg, &point))
        return nullptr;
    return PyBool_FromLong(CloudOf(self)->IsInside(point));
}

PyObject* CloudLoad(PyObject* self, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    // The engine's answer comes back as True or False, so a script has to test it: an exception
    // here comes from the argument, not from a load that failed.
    return PyArg_ParseTuple(args, "O&:load", PyArgPath, path) ? PyBool_FromLong(CloudOf(self)->Load(path)) : nullptr;
}

PyObject* CloudSave(PyObject* self, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    // As with load, a failed save shows in the returned False and not in an exception.
    return PyArg_ParseTuple(args, "O&:save", PyArgPath, path) ? PyBool_FromLong(CloudOf(self)->Save(path)) : nullptr;
}

PyMethodDef s_cloudMethods[] = {
    {"addMeshFaces", AddMeshFaces, METH_VARARGS, nullptr},
    {"addPoint", AddPoint, METH_VARARGS, nullptr},
    {"addPoints", AddPoints, METH_VARARGS, nullptr},
    {"createDiskMeshes", CreateDiskMeshes, METH_VARARGS, nullptr},
    {"getBounds", GetBounds, METH_VARARGS, nullptr},
    {"getPoint", GetPoint, METH_VARARGS, nullptr},
    {"getPointCount", GetPointCount, METH_VARARGS, nullptr},
    {"isInside", IsInside, METH_VARARGS, nullptr},
    {"load", CloudLoad, METH_VARARGS, nullptr},
    {"save", CloudSave, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_cloudType = {
    "pointCloud.PointCloud", sizeof(PyPointObject), PointDealloc, CloudNew, s_cloudMethods, nullptr, nullptr, {},
};

// ---- The trees -----------------------------------------------------------------------------

// The cloud a tree constructor is given (exactly a pointCloud.PointCloud); null with the
// error set.
IPointCloud* TreeCloud(PyObject* args, PyObject* kwargs, const char* format, const char* function) {
    // The cloud is borrowed from args, and no reference is taken for it here. format must hold a
    // single O, and its name should match function, so that each refusal names the same
    // constructor.
    PyObject* obj;
    if (!PyArgNoKeywords(kwargs, function) || !PyArg_ParseTuple(args, format, &obj) ||
        !PyArgExact<PyPointObject>(obj, s_cloudType, function))
        return nullptr;
    return CloudOf(obj);
}

PyObject* BspNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    IPointCloud* cloud = TreeCloud(args, kwargs, "O:PointBSP", "PointBSP");
    // A null cloud means that the error is already set, so null is passed straight on. The other
    // two tree constructors follow the same pattern.
    return cloud ? Wrap(type, PointBspCreate(cloud)) : nullptr;
}

PyObject* GetNearestPoint(PyObject* self, PyObject* args) {
    PyObject* positionArg;
    Coord3f position;
    if (!PyArg_ParseTuple(args, "O:getNearestPoint", &positionArg) || !PyObjectToFloat3(positionArg, &position))
        return nullptr;
    const u32 nearest = BspOf(self)->GetNearestPoint(position);
    // The engine's marker for no point becomes None, so a script does not mistake it for an index.
    // 0 is a valid answer, which is why a script should compare with None instead of testing for
    // truth.
    if (nearest == POINT_NONE)
        Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(nearest);
}

PyMethodDef s_bspMethods[] = {
    {"getNearestPoint", GetNearestPoint, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_bspType = {
    "pointCloud.PointBSP", sizeof(PyPointObject), PointDealloc, BspNew, s_bspMethods, nullptr, nullptr, {},
};

PyObject* HierarchyNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    IPointCloud* cloud = TreeCloud(args, kwargs, "O:PointHierarchy", "PointHierarchy");
    return cloud ? Wrap(type, PointHierarchyCreate(cloud)) : nullptr;
}

// The receiver and threshold of a hierarchy query; false with the error set.
bool ParseReceiver(PyObject* args, const char* format, Coord3f* position, Coord3f* normal, float* threshold) {
    // The default is written before parsing because an absent optional argument leaves its target
    // alone. format must name two O and then, after the bar, one f, in the order of the three
    // targets. The hierarchy's queries and the occlusion tree's query share this.
    PyObject *positionArg, *normalArg;
    *threshold = DEFAULT_THRESHOLD;
    return PyArg_ParseTuple(args, format, &positionArg, &normalArg, threshold) &&
           PyObjectToFloat3(positionArg, position) && PyObjectToFloat3(normalArg, normal);
}

PyObject* ComputeOcclusion(PyObject* self, PyObject* args) {
    Coord3f position, normal;
    float threshold;
    if (!ParseReceiver(args, "OO|f:computeOcclusion", &position, &normal, &threshold))
        return nullptr;
    return PyFloat_FromDouble(HierarchyOf(self)->ComputeOcclusion(position, normal, threshold));
}

PyObject* ComputeIrradiance(PyObject* self, PyObject* args) {
    Coord3f position, normal, out;
    float threshold;
    if (!ParseReceiver(args, "OO|f:computeIrradiance", &position, &normal, &threshold))
        return nullptr;
    // The vector is read through what the engine call returns and turned into a Python object
    // while out is still in scope.
    return PyFloat3Create(*HierarchyOf(self)->ComputeIrradiance(&out, position, normal, threshold));
}

PyMethodDef s_hierarchyMethods[] = {
    {"computeIrradiance", ComputeIrradiance, METH_VARARGS, nullptr},
    {"computeOcclusion", ComputeOcclusion, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_hierarchyType = {
    "pointCloud.PointHierarchy", sizeof(PyPointObject), PointDealloc, HierarchyNew, s_hierarchyMethods, nullptr,
    nullptr, {},
};

// ---- pointCloud.OcclusionTree --------------------------------------------------------------

IOcclusionTree* OcclusionOf(PyObject* self) {
    return static_cast<IOcclusionTree*>(reinterpret_cast<PyPointObject*>(self)->object);
}

PyObject* OcclusionNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    IPointCloud* cloud = TreeCloud(args, kwargs, "O:OcclusionTree", "OcclusionTree");
    return cloud ? Wrap(type, OcclusionTreeCreate(cloud)) : nullptr;
}

// Every vertex coloured by its accessibility: grey and alpha floor(q * 255).
PyObject* ApplyVertexColors(PyObject* self, PyObject* args) {
    PyObject* meshArg;
    float threshold;
    // Unlike compute and query, this call has no default threshold: the format has no bar, so
    // leaving it out is a TypeError.
    if (!PyArg_ParseTuple(args, "Of:applyVertexColors", &meshArg, &threshold))
        return nullptr;
    MeshData* mesh = PyMeshGet(meshArg, "applyVertexColors");
    if (!mesh)
        return nullptr;
    const unsigned v = mesh->VertexCount();
    // The loop reads one normal for each position. Extra normals are ignored; too few are refused
    // before the mesh is touched.
    if (mesh->normal.Count() < v)
        return PyRaise(PyExc_ValueError, "applyVertexColors", "the mesh has %u normals for %u positions",
                       mesh->normal.Count(), v);
    const IOcclusionTree* tree = OcclusionOf(self);
    // From here on the script's own mesh is changed in place, and any colours it had are
    // overwritten. The diffuse flag goes together with the colour array, as in createDiskMeshes.
    mesh->fvf |= GR_FVF_DIFFUSE;
    mesh->color.SetCount(v);
    for (unsigned i = 0; i < v; ++i) {
        // An accessibility of 0.5 gives 127.5, floored to 127 (0x7F), and so the word 0x7F7F7F7F;
        // 1 gives 0xFFFFFFFF. The packing needs an answer between 0 and 1, since a b above 255
        // would spill into the next channel.
        const u32 b = BitMathFloorU(tree->Query(mesh->position[i], mesh->normal[i], threshold) * 255.0f);
        mesh->color[i] = b << 24 | b << 16 | b << 8 | b;
    }
    Py_RETURN_NONE;
}

PyObject* Compute(PyObject* self, PyObject* args) {
    // Both values stand when the arguments are left out: compute() runs 2 passes with the
    // threshold 4.
    unsigned passes = 2;
    float threshold = DEFAULT_THRESHOLD;
    if (!PyArg_ParseTuple(args, "|If:compute", &passes, &threshold))
        return nullptr;
    OcclusionOf(self)->Compute(passes, threshold);
    // Looked at after the engine call, so a signal that came during the run raises an exception
    // and the script does not take the tree for finished.
    if (QuitSignalReceived())
        return PyRaiseQuitStopped("compute");
    Py_RETURN_NONE;
}

PyObject* ExtractLevel(PyObject* self, PyObject* args) {
    unsigned level;
    if (!PyArg_ParseTuple(args, "I:extractLevel", &level))
        return nullptr;
    // The type is readied before the level is extracted. The other way round, a type that fails
    // would leave a new cloud with nobody to release it.
    PyTypeObject* type = PyTypeReady(s_cloudType);
    return type ? Wrap(type, OcclusionOf(self)->ExtractLevel(level)) : nullptr;
}

PyObject* Query(PyObject* self, PyObject* args) {
    Coord3f position, normal;
    float threshold;
    if (!ParseReceiver(args, "OO|f:query", &position, &normal, &threshold))
        return nullptr;
    return PyFloat_FromDouble(OcclusionOf(self)->Query(position, normal, threshold));
}

PyMethodDef s_occlusionMethods[] = {
    {"applyVertexColors", ApplyVertexColors, METH_VARARGS, nullptr},
    {"compute", Compute, METH_VARARGS, nullptr},
    {"extractLevel", ExtractLevel, METH_VARARGS, nullptr},
    {"query", Query, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_occlusionType = {
    "pointCloud.OcclusionTree", sizeof(PyPointObject), PointDealloc, OcclusionNew, s_occlusionMethods, nullptr,
    nullptr, {},
};

// ---- pointCloud.LightScene -----------------------------------------------------------------
// Every call runs on slot 0.

ILightScene* SceneOf(PyObject* self) {
    return static_cast<ILightScene*>(reinterpret_cast<PyPointObject*>(self)->object);
}

// Arguments are not read.
PyObject* SceneNew(PyTypeObject* type, PyObject*, PyObject*) { return Wrap(type, LightSceneCreate()); }

// Raises ValueError naming the function and what unless normal is a unit vector within
// tolerance (in its square); false then.
bool CheckNormal(const Coord3f& normal, float tolerance, const char* function, const char* what) {
    if (MathIsUnitVector(normal, tolerance))
        return true;
    PyRaise(PyExc_ValueError, function, "%s (%g, %g, %g) is not a unit vector", what, double(normal.x),
            double(normal.y), double(normal.z));
    return false;
}

// Two arguments converted by PyObjectToFloat3; false with the error set.
bool ParseTwo(PyObject* args, const char* format, Coord3f* a, Coord3f* b) {
    // Only the conversion happens here; the callers test for finite values themselves, with the
    // name of each argument in the message.
    PyObject *aArg, *bArg;
    return PyArg_ParseTuple(args, format, &aArg, &bArg) && PyObjectToFloat3(aArg, a) && PyObjectToFloat3(bArg, b);
}

PyObject* AddHemiLight(PyObject* self, PyObject* args) {
    PyObject *positionArg, *directionArg, *colorArg;
    Coord3f position, direction, color;
    // The conversions stand before the finite tests because those read the converted values. The
    // first failure ends the chain, so a single error is set. The direction's length is not tested
    // here.
    if (!PyArg_ParseTuple(args, "OOO:addHemiLight", &positionArg, &directionArg, &colorArg) ||
        !PyObjectToFloat3(positionArg, &position) || !PyObjectToFloat3(directionArg, &direction) ||
        !PyObjectToFloat3(colorArg, &color) || !PyCheckFinite(position, "addHemiLight", "the position") ||
        !PyCheckFinite(direction, "addHemiLight", "the direction"))
        return nullptr;
    SceneOf(self)->AddHemiLight(position, direction, color);
    Py_RETURN_NONE;
}

PyObject* AddPointLight(PyObject* self, PyObject* args) {
    Coord3f position, color;
    if (!ParseTwo(args, "OO:addPointLight", &position, &color) ||
        !PyCheckFinite(position, "addPointLight", "the position"))
        return nullptr;
    SceneOf(self)->AddPointLight(position, color);
    Py_RETURN_NONE;
}

// Calls taking many samples take them in batches of at most this many and look for a
// quit signal between two, so that the signal ends the call with the script's exception
// for it. A call of one batch is one engine call, with the engine's own result.
constexpr u32 SCENE_SAMPLE_BATCH = 16384;

// batch(count) for batches adding up to total (one batch of 0 for 0), with the look for a
// quit signal between two; false, with the script's exception set, when one came.
template <class Batch>
bool RunBatches(u32 total, Batch batch) {
    // 40000 samples run as 16384, 16384 and 7232, with two looks for a signal. The loop tests at
    // its end so that a total of 0 still makes one call, with 0.
    u32 done = 0;
    do {
        const u32 count = std::min(total - done, SCENE_SAMPLE_BATCH);
        batch(count);
        done += count;
        // There is no look after the last batch, because the work is complete by then. Batches
        // that have run are not undone when the signal ends the loop.
        if (done < total && PyErr_CheckSignals() < 0)
            return false;
    } while (done < total);
    return true;
}

// *mean := the mean of a quantity over total samples, taken in batches as RunBatches
// takes them; take(count) answers the mean over count samples.
template <class T, class Take>
bool BatchMean(u32 total, T* mean, Take take) {
    // The first part is assigned and not added, so T needs no zero value and *mean may come in
    // unset. After a stop it covers just the batches that ran, and the callers drop it.
    bool first = true;
    return RunBatches(total, [&](u32 count) {
        // Each part is weighted by its share of the samples: 20000 run as 16384 and 3616, with
        // weights 0.8192 and 0.1808. A batch that is the whole total is taken unscaled, which also
        // avoids dividing 0 by 0 when total is 0.
        const T part = count == total ? take(count) : take(count) * (float(count) / float(total));
        *mean = first ? part : *mean + part;
        first = false;
    });
}

PyObject* AddPointLightIR(PyObject* self, PyObject* args) {
    PyObject *positionArg, *colorArg;
    Coord3f position, color;
    // "i", not "I": "I" reads -1 as four billion traces (and as many lights); a
    // negative count is refused instead.
    int count;
    if (!PyArg_ParseTuple(args, "OOi:addPointLightIR", &positionArg, &colorArg, &count) ||
        !PyObjectToFloat3(positionArg, &position) || !PyObjectToFloat3(colorArg, &color) ||
        !PyCheckFinite(position, "addPointLightIR", "the position"))
        return nullptr;
    if (count < 0)
        return PyRaise(PyExc_ValueError, "addPointLightIR", "the sample count %d is below 0", count);
    // Each batch's hits share the batch's part of the colour.
    const u32 total = u32(count);
    // When a quit signal ends the call, lights from the batches already run stay in the scene, so
    // a script that catches the exception holds a partly lit scene.
    if (!RunBatches(total, [&](u32 batch) {
            // The parts add up to the whole colour however the count is split: 20000 traces run as
            // 16384 with 0.8192 of it and 3616 with 0.1808. A count of 0 makes one batch equal to
            // total, so nothing is divided by 0.
            const Coord3f part = batch == total ? color : color * (float(batch) / float(total));
            SceneOf(self)->AddPointLightIR(position, part, batch);
        }))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* AddMeshData(PyObject* self, PyObject* args) {
    PyObject* meshArg;
    if (!PyArg_ParseTuple(args, "O:addMeshData", &meshArg))
        return nullptr;
    const MeshData* mesh = PyMeshGet(meshArg, "addMeshData");
    if (!mesh)
        return nullptr;
    const unsigned vertices = mesh->VertexCount();
    // Checked before the engine gets the raw arrays. An index equal to the vertex count is already
    // one too far: with 4 vertices, 3 is the last one allowed.
    for (unsigned i = 0; i < mesh->index.Count(); ++i)
        if (mesh->index[i] >= vertices)
            return PyRaise(PyExc_ValueError, "addMeshData", "index %u names vertex %u of %u", i,
                           unsigned(mesh->index[i]), vertices);
    SceneOf(self)->AddMeshData(vertices, mesh->position.Ptr(), mesh->index.Count(), mesh->index.Ptr());
    Py_RETURN_NONE;
}

PyObject* AddMeshInstance(PyObject* self, PyObject* args) {
    unsigned index;
    PyObject* transform;
    if (!PyArg_ParseTuple(args, "IO:addMeshInstance", &index, &transform))
        return nullptr;
    // Py_IS_TYPE accepts the type itself and no subclass, and the matrix is read from the object
    // only after this test.
    if (!Py_IS_TYPE(transform, &PyFloat4x3Type))
        return PyErrExpected("addMeshInstance", "core.float4x3");
    ILightScene* scene = SceneOf(self);
    // A mesh has to be added with addMeshData before it can be placed, so in a scene without
    // meshes every index is an IndexError.
    if (index >= scene->GetMeshCount())
        return PyRaise(PyExc_IndexError, "addMeshInstance", "mesh %u is past the %u meshes", index,
                       scene->GetMeshCount());
    scene->AddMeshInstance(index, PyFloat4x3GetMatrix(transform));
    Py_RETURN_NONE;
}

// The receivers of computeIrradiance and computeRadiance: two lists of equal length,
// each item converted as a float3; normals within tolerance of unit length
// (tolerance 0: unchecked). False with the error set.
bool ParseReceivers(PyObject* positionList, PyObject* normalList, float tolerance, const char* function,
                    TFArray<Coord3f>* positions, TFArray<Coord3f>* normals) {
    if (!PyList_CheckExact(positionList) || !PyList_CheckExact(normalList)) {
        PyRaise(PyExc_TypeError, function, "positions and normals must be lists");
        return false;
    }
    CPyItems positionItems(positionList), normalItems(normalList);
    // Tested before the first item is read, and before the two counts are compared.
    if (!positionItems.Ok() || !normalItems.Ok())
        return false;
    const Py_ssize_t n = positionItems.Count();
    if (normalItems.Count() != n) {
        PyRaise(PyExc_ValueError, function, "%zd positions and %zd normals", n, normalItems.Count());
        return false;
    }
    // Stands before the casts to unsigned below, which would cut a larger count short. Two empty
    // lists pass and give empty arrays.
    if (!PyArgArrayCount(n, sizeof(Coord3f), function, "positions"))
        return false;
    // Sized up front and then filled by index. After a failure they are only partly filled, so
    // callers return at once without using them.
    positions->SetCount(unsigned(n));
    normals->SetCount(unsigned(n));
    // Room for the longest text: the word, a space and 19 digits make 26 characters, and the
    // closing zero makes 27.
    char what[32];
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Each CPyItemName is a temporary that lives until the end of the whole condition, so its
        // text is valid during the call it is passed to. A pointer to it kept for a later
        // statement would dangle.
        if (!PyArgFloat3(positionItems[i], function, CPyItemName("positions", size_t(i)).text,
                         &(*positions)[unsigned(i)]) ||
            !PyArgFloat3(normalItems[i], function, CPyItemName("normals", size_t(i)).text, &(*normals)[unsigned(i)]) ||
            !PyCheckFinite((*positions)[unsigned(i)], function, CPyItemName("positions", size_t(i)).text) ||
            !PyCheckFinite((*normals)[unsigned(i)], function, CPyItemName("normals", size_t(i)).text))
            return false;
        snprintf(what, sizeof(what), "normal %zd", i);
        // Comes after the finite tests, so a NaN normal is reported as not finite and not as one
        // of the wrong length.
        if (tolerance > 0.0f && !CheckNormal((*normals)[unsigned(i)], tolerance, function, what))
            return false;
    }
    return true;
}

// A new list of the vectors; null with the error set.
PyObject* Float3List(const TFArray<Coord3f>& values) {
    // The slots start out null and PyList_SET_ITEM takes over each item's reference, so no release
    // follows it. A half-filled list can be dropped, since null slots are skipped when it is
    // freed.
    PyObject* list = PyList_New(values.Count());
    for (unsigned i = 0; list && i < values.Count(); ++i) {
        PyObject* item = PyFloat3Create(values[i]);
        if (!item) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, i, item);
    }
    return list;
}

PyObject* SceneComputeIrradiance(PyObject* self, PyObject* args) {
    PyObject *positionList, *normalList;
    unsigned samples = 64;
    float spacing = 0.0f;
    if (!PyArg_ParseTuple(args, "OO|If:computeIrradiance", &positionList, &normalList, &samples, &spacing))
        return nullptr;
    // The negated comparison refuses NaN together with negative values. 0 is allowed and selects
    // the path without the cache.
    if (!(spacing >= 0.0f))
        return PyRaise(PyExc_ValueError, "computeIrradiance", "the spacing %g is not 0 or more", double(spacing));
    // The cached path stores every receiver in the irradiance cache, which holds the
    // point clouds' tolerance.
    const float tolerance = spacing > 0.0f ? POINT_CLOUD_NORMAL_TOLERANCE : 0.1f;
    TFArray<Coord3f> positions, normals, results;
    if (!ParseReceivers(positionList, normalList, tolerance, "computeIrradiance", &positions, &normals))
        return nullptr;
    SceneOf(self)->ComputeIrradiance(positions.Count(), positions.Ptr(), normals.Ptr(), samples, spacing, &results);
    // After a quit signal the results are thrown away, because nothing here tells a full set from
    // one that was cut short.
    if (QuitSignalReceived())
        return PyRaiseQuitStopped("computeIrradiance");
    return Float3List(results);
}

PyObject* ComputeRadiance(PyObject* self, PyObject* args) {
    PyObject *positionList, *normalList;
    if (!PyArg_ParseTuple(args, "OO:computeRadiance", &positionList, &normalList))
        return nullptr;
    TFArray<Coord3f> positions, normals, results;
    // A tolerance of 0 turns the length test off: these normals need only be finite, while
    // computeIrradiance also asks for unit length.
    if (!ParseReceivers(positionList, normalList, 0.0f, "computeRadiance", &positions, &normals))
        return nullptr;
    SceneOf(self)->ComputeRadiance(positions.Count(), positions.Ptr(), normals.Ptr(), &results);
    return Float3List(results);
}

PyObject* DebugGetCache(PyObject* self, PyObject*) {
    // None tells the script that the scene has no cache. Otherwise the cloud goes to Wrap like a
    // new one, so it must come with a reference that the Python object can release later.
    IPointCloud* cache = SceneOf(self)->DebugGetCache();
    if (!cache)
        Py_RETURN_NONE;
    PyTypeObject* type = PyTypeReady(s_cloudType);
    return type ? Wrap(type, cache) : nullptr;
}

PyObject* GetIrradiance(PyObject* self, PyObject* args) {
    PyObject *positionArg, *normalArg;
    Coord3f position, normal, out;
    unsigned samples;
    // A sample count of 0 is accepted and leads to one engine call with 0, whereas getOcclusion
    // refuses it.
    if (!PyArg_ParseTuple(args, "OOI:getIrradiance", &positionArg, &normalArg, &samples) ||
        !PyObjectToFloat3(positionArg, &position) || !PyObjectToFloat3(normalArg, &normal) ||
        !PyCheckFinite(position, "getIrradiance", "the position") || !CheckNormal(normal, 0.1f, "getIrradiance", "the normal"))
        return nullptr;
    // part ends with the lambda's body, but the lambda's deduced return type is a value, so the
    // vector is copied out first. Returning a reference here would leave it dangling.
    if (!BatchMean(samples, &out, [&](u32 count) {
            Coord3f part;
            return *SceneOf(self)->GetIrradiance(&part, position, normal, count, 0);
        }))
        return nullptr;
    return PyFloat3Create(out);
}

PyObject* GetOcclusion(PyObject* self, PyObject* args) {
    PyObject *positionArg, *normalArg;
    Coord3f position, normal;
    // "i", not "I": "I" reads -1 as four billion samples; a negative count is refused
    // instead.
    int count;
    float distance;
    if (!PyArg_ParseTuple(args, "OOif:getOcclusion", &positionArg, &normalArg, &count, &distance) ||
        !PyObjectToFloat3(positionArg, &position) || !PyObjectToFloat3(normalArg, &normal) ||
        !PyCheckFinite(position, "getOcclusion", "the position") || !PyCheckFinite(normal, "getOcclusion", "the normal"))
        return nullptr;
    if (!count)
        return PyRaise(PyExc_ValueError, "getOcclusion", "the count is 0");
    if (count < 0)
        return PyRaise(PyExc_ValueError, "getOcclusion", "the count %d is below 0", count);
    // Only NaN is refused here; an infinite distance is passed on to the engine.
    if (std::isnan(distance))
        return PyRaise(PyExc_ValueError, "getOcclusion", "the distance is not a number");
    float open;
    // At least one batch runs, so open is set whenever BatchMean returns true. The distance and
    // the receiver are the same for each batch; only the count changes.
    if (!BatchMean(u32(count), &open, [&](u32 batch) {
            return SceneOf(self)->GetOcclusion(position, normal, batch, distance, 0);
        }))
        return nullptr;
    return PyFloat_FromDouble(open);
}

PyObject* GetRadiance(PyObject* self, PyObject* args) {
    Coord3f position, normal, out;
    // The normal has to be finite but is not tested for unit length, unlike the one getIrradiance
    // takes.
    if (!ParseTwo(args, "OO:getRadiance", &position, &normal) || !PyCheckFinite(position, "getRadiance", "the position") ||
        !PyCheckFinite(normal, "getRadiance", "the normal"))
        return nullptr;
    return PyFloat3Create(*SceneOf(self)->GetRadiance(&out, position, normal, 0));
}

PyObject* Trace(PyObject* self, PyObject* args) {
    Coord3f origin, direction, hit, normal;
    if (!ParseTwo(args, "OO:trace", &origin, &direction) || !PyCheckFinite(origin, "trace", "the origin") ||
        !PyCheckFinite(direction, "trace", "the direction"))
        return nullptr;
    // hit and normal are read only after a hit. A miss is None, so a script has to test the result
    // before it unpacks the pair.
    if (!SceneOf(self)->Trace(origin, direction, &hit, &normal, 0))
        Py_RETURN_NONE;
    return Py_BuildValue("(NN)", PyFloat3Create(hit), PyFloat3Create(normal));
}

PyMethodDef s_sceneMethods[] = {
    {"addHemiLight", AddHemiLight, METH_VARARGS, nullptr},
    {"addPointLight", AddPointLight, METH_VARARGS, nullptr},
    {"addPointLightIR", AddPointLightIR, METH_VARARGS, nullptr},
    {"addMeshData", AddMeshData, METH_VARARGS, nullptr},
    {"addMeshInstance", AddMeshInstance, METH_VARARGS, nullptr},
    {"computeIrradiance", SceneComputeIrradiance, METH_VARARGS, nullptr},
    {"computeRadiance", ComputeRadiance, METH_VARARGS, nullptr},
    {"debugGetCache", DebugGetCache, METH_VARARGS, nullptr},
    {"getIrradiance", GetIrradiance, METH_VARARGS, nullptr},
    {"getOcclusion", GetOcclusion, METH_VARARGS, nullptr},
    {"getRadiance", GetRadiance, METH_VARARGS, nullptr},
    {"trace", Trace, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_sceneType = {
    "pointCloud.LightScene", sizeof(PyPointObject), PointDealloc, SceneNew, s_sceneMethods, nullptr, nullptr, {},
};

// The method table is null because the module has no functions of its own; PyPointCloudInit adds
// the types. The -1 says that the module keeps its state in globals, such as the static type
// records here, and so does not support sub-interpreters.
PyModuleDef s_pointCloudModule = {PyModuleDef_HEAD_INIT, "pointCloud", nullptr, -1, nullptr};

}  // namespace

PyObject* PyPointCloudInit() {
    // A type that cannot be readied drops the whole module: the interpreter turns an
    // init that returns a module with an error set into a SystemError, so the import
    // raises the error that stopped it instead of handing out a partial module.
    PyObject* module = PyModule_Create2(&s_pointCloudModule, 1013);
    // There is no module to drop yet, so null goes back with the error PyModule_Create2 set.
    if (!module)
        return nullptr;
    if (!PyModuleAddType(module, "PointCloud", s_cloudType) || !PyModuleAddType(module, "PointBSP", s_bspType) ||
        !PyModuleAddType(module, "OcclusionTree", s_occlusionType) ||
        !PyModuleAddType(module, "PointHierarchy", s_hierarchyType) ||
        !PyModuleAddType(module, "LightScene", s_sceneType))
        return PyModuleDrop(module);
    return module;
}
