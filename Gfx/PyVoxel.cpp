/*
 * Wraps a dense grid of bytes as a Python type, each object owning one block whose size its dims
 * describe. Grids come from the constructor or from load, both through Wrap. The methods parse and
 * check their arguments first, then pass dims and block to the voxel functions, which either edit
 * the block in place or fill a second one that takes its place. Meshes come in as triangles to
 * stamp or fill, and go out from triangulate piece by piece.
 */
#include "Gfx/PyVoxel.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/GrFvf.h"
#include "Gfx/Voxel/VoxelVoxelize.h"
#include "Services/Voxel/Voxel.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

namespace {

// The vertex format given to extracted meshes. It must match the arrays TriangulateInto has
// filled, which are positions and normals.
constexpr u32 VOXEL_MESH_FVF = GR_FVF_POSITION | GR_FVF_NORMAL;

// dims and voxels must agree, because the methods compute offsets from dims without asking for the
// block's size. dims is set once, in Wrap, so a replacement block must be allocated for the same
// dims.
struct PyVoxelObject {
    PyObject_HEAD
    VoxelDims dims;
    u8* voxels;  // x·y·z bytes, owned (MemFree); null only while made
};

// Declared ahead because Wrap, Downsample and Mix refer to the type before its table is defined.
extern PyScriptType s_voxelType;

PyVoxelObject* VoxelOf(PyObject* self) { return reinterpret_cast<PyVoxelObject*>(self); }

// Replaces the grid's block with fresh, which the grid then owns.
void TakeBlock(PyObject* self, u8* fresh) {
    // The old block is freed this late because the callers still read it as the source while they
    // fill fresh.
    MemFree(VoxelOf(self)->voxels);
    VoxelOf(self)->voxels = fresh;
}

// A new voxel.Voxel that owns voxels (freed when the object cannot be made).
PyObject* Wrap(const VoxelDims& dims, u8* voxels) {
    auto* self = PyObjectNew<PyVoxelObject>(s_voxelType);
    if (!self) {
        MemFree(voxels);
        return nullptr;
    }
    self->dims = dims;
    self->voxels = voxels;
    return reinterpret_cast<PyObject*>(self);
}

void VoxelDealloc(PyObject* self) {
    MemFree(VoxelOf(self)->voxels);
    Py_TYPE(self)->tp_free(self);
}

PyObject* VoxelNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    VoxelDims dims;
    if (!PyArgNoKeywords(kwargs, "Voxel") || !PyArg_ParseTuple(args, "III:Voxel", &dims.x, &dims.y, &dims.z))
        return nullptr;
    if (!VoxelDimsValid(dims))
        return PyRaise(PyExc_ValueError, "Voxel", "%ux%ux%u voxels are not a grid (each size 1 or more, fewer than %u in all)",
                       dims.x, dims.y, dims.z, MAX_ALLOC);
    // The allocation has to follow the dims check. Wrap takes the block over even when it fails,
    // so there is nothing to free here.
    return Wrap(dims, VoxelAlloc(dims));
}

// ---- Argument checks ---------------------------------------------------------------------

bool Finite(const Coord3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A point argument; false with the error set (ValueError when it is not finite).
bool ParsePoint(PyObject* obj, const char* function, const char* what, Coord3f* out) {
    if (!PyObjectToFloat3(obj, out))
        return false;
    if (Finite(*out))
        return true;
    PyRaise(PyExc_ValueError, function, "the %s (%g, %g, %g) is not finite", what, double(out->x), double(out->y),
            double(out->z));
    return false;
}

// A stamp's centre and radii: the centre finite, no radius 0 or NaN (a negative one
// stamps nothing, an infinite one reaches the whole axis).
bool ParseStamp(PyObject* args, const char* format, const char* function, Coord3f* centre, Coord3f* radii,
                float* strength) {
    PyObject *centreArg, *radiiArg;
    // format must ask for two objects and one float, in that order, since the parser writes
    // through these pointers without knowing their types. The first test that fails has set the
    // Python error, and the later ones are skipped.
    if (!PyArg_ParseTuple(args, format, &centreArg, &radiiArg, strength) ||
        !ParsePoint(centreArg, function, "centre", centre) || !PyObjectToFloat3(radiiArg, radii))
        return false;
    // One bad axis refuses the whole stamp: (2, 0, 2) raises although two of its sizes are usable.
    for (float r : {radii->x, radii->y, radii->z})
        if (r == 0.0f || std::isnan(r)) {
            PyRaise(PyExc_ValueError, function, "the size (%g, %g, %g) has a zero or NaN component", double(radii->x),
                    double(radii->y), double(radii->z));
            return false;
        }
    return true;
}

// An integer box and one more unsigned argument.
bool ParseBox(PyObject* args, const char* format, i32 minimum[3], i32 maximum[3], unsigned* value) {
    PyObject *minArg, *maxArg;
    // The corners are not compared with the grid or with each other here. They stay signed and go
    // on as given, together with dims, so a box may start at negative coordinates.
    return PyArg_ParseTuple(args, format, &minArg, &maxArg, value) && PyObjectToInt3(minArg, minimum) &&
           PyObjectToInt3(maxArg, maximum);
}

// A pass count for smooth and dilate.
using VoxelPass = void (*)(const VoxelDims& dims, const u8* source, u8* dest);

// Runs pass count times, swapping between the grid and a zero-filled spare, so the
// border of the result is 0 after an odd count and the old border after an even one.
// A quit signal between two passes ends the call with the script's exception for it
// (the grid then holds the passes made); a negative count is refused. format is
// "i:<name>", not "I": "I" would wrap -1 to four billion passes, a script's hang.
PyObject* RunPasses(PyObject* self, PyObject* args, const char* format, VoxelPass pass) {
    int count;
    if (!PyArg_ParseTuple(args, format, &count))
        return nullptr;
    // The message takes its function name from the format: for "i:smooth" the text after the colon
    // is "smooth". A format without a colon would break this.
    if (count < 0)
        return PyRaise(PyExc_ValueError, strchr(format, ':') + 1, "the pass count %d is below 0", count);
    // Zero passes leave the grid as it is, and returning here saves allocating the spare.
    if (!count)
        Py_RETURN_NONE;
    PyVoxelObject* grid = VoxelOf(self);
    // One spare serves all the passes, since each pass needs just the previous result and a place
    // to write.
    u8* spare = VoxelAlloc(grid->dims);
    bool interrupted = false;
    for (int i = 0; i < count && !interrupted; ++i) {
        // With blocks A (the grid's) and B (the spare), three passes run A to B, B to A, A to B.
        // The grid then holds B, and A is the block left over. Source and destination are
        // different blocks in each pass.
        pass(grid->dims, grid->voxels, spare);
        u8* swap = grid->voxels;
        grid->voxels = spare;
        spare = swap;
        // Checked after the swap, so the grid already owns the newest finished pass when the loop
        // stops. A negative answer means the Python exception is set, which is why the function
        // then returns null.
        interrupted = PyErr_CheckSignals() < 0;
    }
    // spare is by now whichever block the grid does not hold, possibly the one it started with.
    // Freeing it before the interruption test covers both ways out.
    MemFree(spare);
    if (interrupted)
        return nullptr;
    Py_RETURN_NONE;
}

// Coordinate v clamped to [0, n - 1].
u32 ClampIndex(int v, u32 n) { return v < 0 ? 0 : u32(v) >= n ? n - 1 : u32(v); }

// ---- Methods ------------------------------------------------------------------------------

PyObject* AddBall(PyObject* self, PyObject* args) {
    Coord3f centre, radii;
    float strength;
    if (!ParseStamp(args, "OOf:addBall", "addBall", &centre, &radii, &strength))
        return nullptr;
    VoxelAddBall(VoxelOf(self)->dims, VoxelOf(self)->voxels, centre, radii, strength);
    Py_RETURN_NONE;
}

PyObject* AddBox(PyObject* self, PyObject* args) {
    Coord3f centre, halfSizes;
    float strength;
    if (!ParseStamp(args, "OOf:addBox", "addBox", &centre, &halfSizes, &strength))
        return nullptr;
    VoxelAddBox(VoxelOf(self)->dims, VoxelOf(self)->voxels, centre, halfSizes, strength);
    Py_RETURN_NONE;
}

PyObject* Blur(PyObject* self, PyObject* args) {
    unsigned radius;
    if (!PyArg_ParseTuple(args, "I:blur", &radius))
        return nullptr;
    const VoxelDims& dims = VoxelOf(self)->dims;
    // The blur writes to a second block, so it reads the old values throughout and not ones it has
    // already blurred.
    u8* blurred = VoxelAlloc(dims);
    VoxelBlur(dims, VoxelOf(self)->voxels, blurred, radius);
    TakeBlock(self, blurred);
    Py_RETURN_NONE;
}

PyObject* BoxIncrement(PyObject* self, PyObject* args) {
    i32 minimum[3], maximum[3];
    unsigned amount;
    if (!ParseBox(args, "OOI:boxIncrement", minimum, maximum, &amount))
        return nullptr;
    VoxelBoxIncrement(VoxelOf(self)->dims, VoxelOf(self)->voxels, minimum, maximum, amount);
    Py_RETURN_NONE;
}

PyObject* BoxSet(PyObject* self, PyObject* args) {
    i32 minimum[3], maximum[3];
    unsigned value;
    if (!ParseBox(args, "OOI:boxSet", minimum, maximum, &value))
        return nullptr;
    VoxelBoxSet(VoxelOf(self)->dims, VoxelOf(self)->voxels, minimum, maximum, value);
    Py_RETURN_NONE;
}

PyObject* BoxTest(PyObject* self, PyObject* args) {
    PyObject *minArg, *maxArg;
    i32 minimum[3], maximum[3];
    unsigned test, value;
    // ParseBox reads one number after the corners and this call has two, so the corners are
    // converted here.
    if (!PyArg_ParseTuple(args, "OOII:boxTest", &minArg, &maxArg, &test, &value) || !PyObjectToInt3(minArg, minimum) ||
        !PyObjectToInt3(maxArg, maximum))
        return nullptr;
    // test comes from the script as a plain number, so it is held to the range below TEST_COUNT
    // before the grid function gets it.
    if (test >= TEST_COUNT)
        return PyRaise(PyExc_ValueError, "boxTest", "%u is neither TEST_ALL nor TEST_ANY", test);
    return PyBool_FromLong(VoxelBoxTest(VoxelOf(self)->dims, VoxelOf(self)->voxels, minimum, maximum, test, value));
}

// The name after the colon is shown to scripts, both in Python's own parse errors and in the
// refusal of a negative count, so it must stay equal to the name in the method table.
PyObject* Dilate(PyObject* self, PyObject* args) { return RunPasses(self, args, "i:dilate", VoxelDilate); }

PyObject* Distort(PyObject* self, PyObject* args) {
    const char* name;  // accepted and not used
    float amount;
    // The s format still demands a string, so a call without the name fails even though its text
    // has no effect.
    if (!PyArg_ParseTuple(args, "sf:distort", &name, &amount))
        return nullptr;
    const VoxelDims& dims = VoxelOf(self)->dims;
    u8* distorted = VoxelAlloc(dims);
    // The direction function is fixed here, whatever name says. As in Blur, the result goes to a
    // second block and the source stays intact until TakeBlock.
    VoxelDistort(dims, VoxelOf(self)->voxels, distorted, VoxelRadialDirection, amount);
    TakeBlock(self, distorted);
    Py_RETURN_NONE;
}

PyObject* Downsample(PyObject* self, PyObject* args) {
    PyObject* targetArg;
    if (!PyArg_ParseTuple(args, "O:downsample", &targetArg))
        return nullptr;
    auto* target = PyArgExact<PyVoxelObject>(targetArg, s_voxelType, "downsample");
    if (!target)
        return nullptr;
    const VoxelDims& dims = VoxelOf(self)->dims;
    // Halving rounds down, so a 5x4x4 grid wants a 2x2x2 target. An axis of size 1 halves to 0, a
    // size the constructor refuses, so such a grid finds no matching target. As no size from 1 up
    // equals its own half, a grid cannot pass as its own target either, and the two blocks are
    // distinct.
    const VoxelDims half = {dims.x / 2, dims.y / 2, dims.z / 2};
    if (target->dims.x != half.x || target->dims.y != half.y || target->dims.z != half.z)
        return PyRaise(PyExc_TypeError, "downsample", "the target is %ux%ux%u, not half of %ux%ux%u", target->dims.x,
                       target->dims.y, target->dims.z, dims.x, dims.y, dims.z);
    VoxelDownsample(dims, VoxelOf(self)->voxels, target->dims, target->voxels);
    Py_RETURN_NONE;
}

PyObject* Get(PyObject* self, PyObject* args) {
    int x, y, z;
    if (!PyArg_ParseTuple(args, "iii:get", &x, &y, &z))
        return nullptr;
    const VoxelDims& dims = VoxelOf(self)->dims;
    // x runs fastest, then y, then z. In a 4x4x4 grid get(-3, 9, 2) clamps to (0, 3, 2) and reads
    // byte (2 * 4 + 3) * 4 + 0 = 44. The size_t cast comes first so that the products are not
    // formed in 32 bits.
    const size_t index =
        (size_t(ClampIndex(z, dims.z)) * dims.y + ClampIndex(y, dims.y)) * dims.x + ClampIndex(x, dims.x);
    return PyLong_FromLong(VoxelOf(self)->voxels[index]);
}

PyObject* GetDims(PyObject* self, PyObject*) {
    const VoxelDims& dims = VoxelOf(self)->dims;
    return Py_BuildValue("(III)", dims.x, dims.y, dims.z);
}

PyObject* Intersect(PyObject* self, PyObject* args) {
    PyObject *startArg, *endArg;
    Coord3f start, end;
    if (!PyArg_ParseTuple(args, "OO:intersect", &startArg, &endArg) ||
        !ParsePoint(startArg, "intersect", "start", &start) || !ParsePoint(endArg, "intersect", "end", &end))
        return nullptr;
    return PyFloat_FromDouble(VoxelIntersect(VoxelOf(self)->dims, VoxelOf(self)->voxels, start, end));
}

PyObject* Mix(PyObject* self, PyObject* args) {
    PyObject *destArg, *offsetArg;
    i32 offset[3];
    unsigned mode;
    if (!PyArg_ParseTuple(args, "OOI:mix", &destArg, &offsetArg, &mode))
        return nullptr;
    // The target must be exactly a Voxel, because its dims and block are read straight from the
    // object's memory.
    auto* dest = PyArgExact<PyVoxelObject>(destArg, s_voxelType, "mix");
    if (!dest || !PyObjectToInt3(offsetArg, offset))
        return nullptr;
    if (mode >= MIX_MODE_COUNT)
        return PyRaise(PyExc_ValueError, "mix", "%u is not a MIX_ mode", mode);
    // The grid the method is called on is the source, and the grid passed as the first argument is
    // the one written to.
    VoxelMix(VoxelOf(self)->dims, VoxelOf(self)->voxels, dest->dims, dest->voxels, offset, mode);
    Py_RETURN_NONE;
}

PyObject* RasterizeMesh(PyObject* self, PyObject* args) {
    PyObject *meshArg, *matrixArg;
    unsigned value;
    if (!PyArg_ParseTuple(args, "OOI:rasterizeMesh", &meshArg, &matrixArg, &value))
        return nullptr;
    const MeshData* mesh = PyMeshGet(meshArg, "rasterizeMesh");
    if (!mesh)
        return nullptr;
    // PyFloat4x3GetMatrix gets a bare object, so the type is settled before the call. The
    // comparison is exact, so a subclass is refused as well.
    if (!Py_IS_TYPE(matrixArg, &PyFloat4x3Type))
        return PyErrExpected("rasterizeMesh", "core.float4x3");
    // The cast keeps the low byte of value: 300 becomes 44, where set would clamp it to 255.
    if (!VoxelRasterizeMesh(VoxelOf(self)->dims, VoxelOf(self)->voxels, mesh->position.Ptr(), mesh->VertexCount(),
                            mesh->index.Ptr(), mesh->index.Count(), PyFloat4x3GetMatrix(matrixArg), u8(value)))
        return PyRaise(PyExc_ValueError, "rasterizeMesh",
                       "a transformed vertex is not finite or an index is past the %u vertices", mesh->VertexCount());
    Py_RETURN_NONE;
}

PyObject* Sample(PyObject* self, PyObject* args) {
    Coord3f point;
    if (!PyArg_ParseTuple(args, "fff:sample", &point.x, &point.y, &point.z))
        return nullptr;
    // The f format lets nan and inf through, and a script's 1e39 becomes infinite as a float, so
    // the test is made on the parsed values.
    if (!Finite(point))
        return PyRaise(PyExc_ValueError, "sample", "the point (%g, %g, %g) is not finite", double(point.x),
                       double(point.y), double(point.z));
    return PyLong_FromUnsignedLong(VoxelSample(VoxelOf(self)->dims, VoxelOf(self)->voxels, point));
}

PyObject* SaveVoxels(PyObject* self, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:save", PyArgPath, path))
        return nullptr;
    // A wrong extension is answered with False and a log line, not an exception, so scripts can
    // treat it like a save that failed.
    if (!VoxelHasExtension(path)) {
        LogWrite(LOG_TYPE_ERROR, "save - '%S': a voxel grid is saved only to a '.voxel' file", path);
        Py_RETURN_FALSE;
    }
    return PyBool_FromLong(VoxelSave(path, VoxelOf(self)->dims, VoxelOf(self)->voxels));
}

PyObject* Set(PyObject* self, PyObject* args) {
    int x, y, z, value;
    if (!PyArg_ParseTuple(args, "iiii:set", &x, &y, &z, &value))
        return nullptr;
    const VoxelDims& dims = VoxelOf(self)->dims;
    // The same offset as in Get, so a set outside the grid changes the nearest border voxel and a
    // get at the same coordinates reads it back.
    const size_t index =
        (size_t(ClampIndex(z, dims.z)) * dims.y + ClampIndex(y, dims.y)) * dims.x + ClampIndex(x, dims.x);
    // Clamped before it is narrowed: -5 stores 0 and 300 stores 255, where the cast alone would
    // store 251 and 44.
    VoxelOf(self)->voxels[index] = u8(value < 0 ? 0 : value > 255 ? 255 : value);
    Py_RETURN_NONE;
}

PyObject* Smooth(PyObject* self, PyObject* args) { return RunPasses(self, args, "i:smooth", VoxelSmooth); }

// One piece into mesh from cursor.
void TriangulateInto(PyObject* self, MeshData* mesh, u32 cursor[3]) {
    // The format is set on each call, so a mesh the script passed in takes on this layout too.
    // cursor goes both ways: it says where the piece starts and is left where the piece ended.
    mesh->fvf = VOXEL_MESH_FVF;
    VoxelTriangulate(VoxelOf(self)->dims, VoxelOf(self)->voxels, &mesh->position, &mesh->normal, &mesh->index, cursor);
}

PyObject* Triangulate(PyObject* self, PyObject* args) {
    PyObject* target = nullptr;
    if (!PyArg_ParseTuple(args, "|O:triangulate", &target))
        return nullptr;
    u32 cursor[3] = {1, 1, 1};
    if (target) {
        MeshData* mesh = PyMeshGet(target, "triangulate");
        if (!mesh) {
            // PyMeshGet has set an exception. Returning None with it still pending would make
            // Python raise SystemError, so it is cleared first.
            PyErr_Clear();  // any other type: nothing to do
            Py_RETURN_NONE;
        }
        // A given mesh receives one piece and the cursor is then dropped. A surface that needs
        // several pieces comes back whole from the call without a target.
        TriangulateInto(self, mesh, cursor);
        Py_RETURN_NONE;
    }
    const VoxelDims& dims = VoxelOf(self)->dims;
    PyObject* list = nullptr;
    // Makes one mesh for each piece until the cursor reaches dims. The list is created when a
    // first piece turns out not to be the last, so a script gets a bare Mesh for a one-piece
    // surface and a list of meshes for anything longer.
    for (;;) {
        MeshData* data = new MeshData;
        TriangulateInto(self, data, cursor);
        // Nothing below deletes data, so it is the wrapper's from this call on.
        PyObject* mesh = PyMeshWrap(data);
        if (!mesh) {
            Py_XDECREF(list);
            return nullptr;
        }
        // All three coordinates must have reached the end, as a cursor with just one or two of
        // them at dims still has surface to visit.
        const bool done = cursor[0] == dims.x && cursor[1] == dims.y && cursor[2] == dims.z;
        if (done && !list)
            return mesh;
        if (!list && !(list = PyList_New(0))) {
            Py_DECREF(mesh);
            return nullptr;
        }
        const int appended = PyList_Append(list, mesh);
        // The list holds its own reference after a successful append, so this one is dropped in
        // either case, before the result is tested.
        Py_DECREF(mesh);
        if (appended != 0) {
            Py_DECREF(list);
            return nullptr;
        }
        if (done)
            return list;
    }
}

PyObject* VoxelizeMesh(PyObject* self, PyObject* args) {
    PyObject* meshArg;
    if (!PyArg_ParseTuple(args, "O:voxelizeMesh", &meshArg))
        return nullptr;
    const MeshData* mesh = PyMeshGet(meshArg, "voxelizeMesh");
    if (!mesh)
        return nullptr;
    // The positions are used as they stand. Where rasterizeMesh takes a matrix, a mesh for this
    // call must already be in the grid's space.
    if (!VoxelVoxelizeMesh(VoxelOf(self)->dims, VoxelOf(self)->voxels, mesh->position.Ptr(), mesh->VertexCount(),
                           mesh->index.Ptr(), mesh->index.Count()))
        return PyRaise(PyExc_ValueError, "voxelizeMesh", "a position is not finite or an index is past the %u vertices",
                       mesh->VertexCount());
    Py_RETURN_NONE;
}

PyObject* Zero(PyObject* self, PyObject*) {
    // A voxel is one byte, so the voxel count is also the byte count.
    MemZero(VoxelOf(self)->voxels, VoxelCount(VoxelOf(self)->dims));
    Py_RETURN_NONE;
}

// getDims and zero are METH_NOARGS, so Python itself refuses arguments to them. The other methods
// get a tuple and parse it themselves, and the name in each format string should match the name
// listed here.
PyMethodDef s_voxelMethods[] = {
    {"addBall", AddBall, METH_VARARGS, nullptr},
    {"addBox", AddBox, METH_VARARGS, nullptr},
    {"blur", Blur, METH_VARARGS, nullptr},
    {"boxIncrement", BoxIncrement, METH_VARARGS, nullptr},
    {"boxSet", BoxSet, METH_VARARGS, nullptr},
    {"boxTest", BoxTest, METH_VARARGS, nullptr},
    {"dilate", Dilate, METH_VARARGS, nullptr},
    {"distort", Distort, METH_VARARGS, nullptr},
    {"downsample", Downsample, METH_VARARGS, nullptr},
    {"get", Get, METH_VARARGS, nullptr},
    {"getDims", GetDims, METH_NOARGS, nullptr},
    {"intersect", Intersect, METH_VARARGS, nullptr},
    {"mix", Mix, METH_VARARGS, nullptr},
    {"rasterizeMesh", RasterizeMesh, METH_VARARGS, nullptr},
    {"sample", Sample, METH_VARARGS, nullptr},
    {"save", SaveVoxels, METH_VARARGS, nullptr},
    {"set", Set, METH_VARARGS, nullptr},
    {"smooth", Smooth, METH_VARARGS, nullptr},
    {"triangulate", Triangulate, METH_VARARGS, nullptr},
    {"voxelizeMesh", VoxelizeMesh, METH_VARARGS, nullptr},
    {"zero", Zero, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_voxelType = {
    "voxel.Voxel", sizeof(PyVoxelObject), VoxelDealloc, VoxelNew, s_voxelMethods, nullptr, nullptr, {},
};

// ---- Module functions ----------------------------------------------------------------------

PyObject* Load(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:load", PyArgPath, path))
        return nullptr;
    if (!VoxelHasExtension(path)) {
        LogWrite(LOG_TYPE_ERROR, "load - '%S': a voxel grid is loaded only from a '.voxel' file", path);
        Py_RETURN_NONE;
    }
    VoxelDims dims;
    // dims has a meaning just when a block comes back. A failed load gives the script None, not an
    // exception.
    u8* voxels = VoxelLoad(path, &dims);
    if (!voxels)
        Py_RETURN_NONE;
    // Wrap owns the loaded block from here and frees it if the object cannot be made.
    return Wrap(dims, voxels);
}

PyObject* CalculateInterior(PyObject*, PyObject* args) {
    PyObject* meshArg;
    float spacing;
    if (!PyArg_ParseTuple(args, "Of:calculateInterior", &meshArg, &spacing))
        return nullptr;
    const MeshData* mesh = PyMeshGet(meshArg, "calculateInterior");
    if (!mesh)
        return nullptr;
    // Written as a negated comparison so that NaN is refused along with 0 and negative numbers,
    // which leaves positive infinity for the second test.
    if (!(spacing > 0.0f) || !std::isfinite(spacing))
        return PyRaise(PyExc_ValueError, "calculateInterior", "the spacing %g is not a finite number above 0",
                       double(spacing));
    TFArray<Coord3f> corners;
    if (!VoxelMeshInterior(mesh->position.Ptr(), mesh->VertexCount(), mesh->index.Ptr(), mesh->index.Count(), spacing,
                           &corners))
        return PyRaise(PyExc_ValueError, "calculateInterior",
                       "an index is past the %u vertices, a position is not finite or the cells of %g would number "
                       "%u or more",
                       mesh->VertexCount(), double(spacing), MAX_ALLOC);
    // The list is created at its final length with empty slots, so each slot has to be filled
    // before a script can see it.
    PyObject* list = PyList_New(corners.Count());
    if (!list)
        return nullptr;
    for (unsigned c = 0; c < corners.Count(); ++c) {
        PyObject* corner = PyFloat3Create(corners[c].x, corners[c].y, corners[c].z);
        if (!corner) {
            // Releasing a partly filled list is allowed: the corners already stored go with it and
            // the empty slots are skipped.
            Py_DECREF(list);
            return nullptr;
        }
        // This macro takes over the reference to corner, so there is no release after it.
        PyList_SET_ITEM(list, c, corner);
    }
    return list;
}

PyMethodDef s_voxelFunctions[] = {
    {"calculateInterior", CalculateInterior, METH_VARARGS, nullptr},
    {"load", Load, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The values are the same enumerators that mix and boxTest check against, so a script's constants
// stay right when the enumerations are reordered.
constexpr PyIntConstant VOXEL_CONSTANTS[] = {
    {"MIX_ADD", MIX_ADD},         {"MIX_ADD_SMOOTH", MIX_ADD_SMOOTH}, {"MIX_MODULATE", MIX_MODULATE},
    {"MIX_REPLACE", MIX_REPLACE}, {"MIX_SUBTRACT", MIX_SUBTRACT},     {"TEST_ALL", TEST_ALL},
    {"TEST_ANY", TEST_ANY},
};

PyModuleDef s_voxelModule = {PyModuleDef_HEAD_INIT, "voxel", nullptr, -1, s_voxelFunctions};

}  // namespace

PyObject* PyVoxelInit() {
    PyObject* module = PyModule_Create2(&s_voxelModule, 1013);
    if (!module)
        return nullptr;
    // Scripts need both the type and the constants, so if either cannot be added the module is
    // dropped and the import fails.
    if (!PyModuleAddType(module, "Voxel", s_voxelType) || !PyModuleAddConstants(module, VOXEL_CONSTANTS))
        return PyModuleDrop(module);
    return module;
}
