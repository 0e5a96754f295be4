// The geometry builders of the `gr` module: box, cylinder, rectangle and sphere over the
// graphics core's builders, and the height field, a lit, tangent-framed terrain mesh made
// from the red channel of an image. Each returns a new gr.Model of one submodel whose
// transform 0 is the identity.
//
// Counts or boxes the core refuses raise ValueError with its refusal text; a height field
// needs 1 to 255 cells a side (16-bit indices), an ARGB 8888 image, a nonzero step and
// finite numbers. Scripting thread only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Engine/Gr/GrBuild.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Services/Handle/Handle.h"
#include "Services/Math/Math.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyImage.h"

namespace {

// ---- The new model -------------------------------------------------------------------------

// A new gr.Model owning model, its transform 0 made the identity; the model is closed
// when the object cannot be made. Null model: the core's refusal as ValueError.
PyObject* WrapModel(HGrModel model, const char* function) {
    if (!model)
        return PyGrRaiseRefusal(PyExc_ValueError, function);
    GrModelSetTransformIdentity(model);
    auto* self = PyObjectNew<PyGrModel>(g_pyGrModel);
    if (!self) {
        HandleClose(model);
        return nullptr;
    }
    self->model = model;
    return reinterpret_cast<PyObject*>(self);
}

bool MaterialArg(PyObject* obj, const char* function, HGrMaterial* material) {
    auto* m = PyArgExact<PyGrMaterial>(obj, g_pyGrMaterial, function);
    if (!m)
        return false;
    *material = m->material;
    return true;
}

// ---- Height fields -------------------------------------------------------------------------

// Position, normal, tangent, bitangent, two texture coordinates.
constexpr u32 HEIGHT_FIELD_FVF = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT |
                                 GR_FVF_TEXCOORD_0 | (GR_FVF_TEXCOORD_0 << 1);
static_assert(HEIGHT_FIELD_FVF == 873);

struct HeightFieldVertex {
    Coord3f position, normal, tangent, bitangent;
    float u0, v0, u1, v1;
};
static_assert(sizeof(HeightFieldVertex) == 64);

// The most cells a side: (n + 1)^2 vertices must fit 16-bit indices.
constexpr u32 HEIGHT_FIELD_MAX_CELLS = 255;

// The normal kernel, rows by vertical offset -2 .. 2, columns by horizontal offset; each
// weighted sum is scaled by 1/46.
constexpr int HEIGHT_KERNEL[5][5] = {
    {-1, -2, 0, 2, 1}, {-2, -3, 0, 3, 2}, {-3, -4, 0, 4, 3}, {-2, -3, 0, 3, 2}, {-1, -2, 0, 2, 1},
};
constexpr float HEIGHT_KERNEL_SCALE = 0.02173913f;

struct HeightFieldArgs {
    const PyImageObject* image;
    i64 px, py;  // clamped into the image
    u32 n;
    float step, texScale, heightScale, x0, y0;
};

// s(x, y) = -heightScale * red / 255 / step over the vertices' pixels and a margin of two,
// coordinates clamped into the image; row-major, (n + 5) a side.
void SlopeGrid(const HeightFieldArgs& a, float* grid) {
    const i64 width = a.image->width, height = a.image->height;
    const u8* pixels = static_cast<const u8*>(a.image->bits[0]);
    const float scale = -a.heightScale / 255.0f / a.step;
    const u32 side = a.n + 5;
    for (u32 j = 0; j < side; ++j) {
        const i64 y = std::clamp<i64>(a.py + i64(j) - 2, 0, height - 1);
        const u8* row = pixels + size_t(y) * size_t(width) * 4;
        for (u32 i = 0; i < side; ++i) {
            const i64 x = std::clamp<i64>(a.px + i64(i) - 2, 0, width - 1);
            grid[size_t(j) * side + i] = float(row[size_t(x) * 4 + 2]) * scale;  // bytes B, G, R, A
        }
    }
}

Coord3f Cross(const Coord3f& a, const Coord3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Coord3f Normalized(const Coord3f& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

void FillVertices(const HeightFieldArgs& a, const float* grid, HeightFieldVertex* out) {
    const u32 n = a.n, side = n + 5;
    const float inverseN = 1.0f / float(n);
    for (u32 r = 0; r <= n; ++r) {
        for (u32 c = 0; c <= n; ++c, ++out) {
            const float* window = grid + size_t(r) * side + c;  // s(X - 2, Y - 2)
            float gx = 0.0f, gy = 0.0f;
            for (u32 j = 0; j < 5; ++j)
                for (u32 i = 0; i < 5; ++i) {
                    const float s = window[size_t(j) * side + i];
                    gx += float(HEIGHT_KERNEL[j][i]) * s;
                    gy += float(HEIGHT_KERNEL[i][j]) * s;
                }
            const Coord3f normal = Normalized({gx * HEIGHT_KERNEL_SCALE, gy * HEIGHT_KERNEL_SCALE, -1.0f});
            const Coord3f b0{0.0f, normal.z, -normal.y};  // normal x (1, 0, 0)
            const Coord3f tangent = Normalized(Cross(b0, normal));
            // The height is the centre of the window, s times -step.
            const float h = window[2 * side + 2] * a.step;
            out->position = {a.x0 + float(c) * a.step, a.y0 - float(r) * a.step, h};
            out->normal = normal;
            out->tangent = tangent;
            out->bitangent = Cross(normal, tangent);
            out->u0 = float(c) * inverseN;
            out->v0 = float(r) * inverseN;
            out->u1 = float(c) * a.texScale * inverseN;
            out->v1 = float(r) * a.texScale * inverseN;
        }
    }
}

// Two triangles a cell, the diagonals alternating like a chessboard.
void FillIndices(u32 n, u16* out) {
    for (u32 r = 0; r < n; ++r)
        for (u32 c = 0; c < n; ++c) {
            const u32 d = c + r * (n + 1);
            const u32 t[6] = {d, d + n + 2, d + n + 1, d, d + 1, d + n + 2};
            const u32 f[6] = {d, d + 1, d + n + 1, d + n + 1, d + 1, d + n + 2};
            const u32* tri = (c & 1) == (r & 1) ? t : f;
            for (u32 k = 0; k < 6; ++k)
                *out++ = u16(tri[k]);
        }
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

PyObject* PyGrBuildBox(PyObject*, PyObject* args) {
    PyObject *minObj, *maxObj, *materialObj;
    Coord3f minPoint, maxPoint;
    HGrMaterial material;
    if (!PyArg_ParseTuple(args, "OOO:buildBox", &minObj, &maxObj, &materialObj) ||
        !PyArgFloat3(minObj, "buildBox", "the minimum corner", &minPoint) ||
        !PyArgFloat3(maxObj, "buildBox", "the maximum corner", &maxPoint) ||
        !MaterialArg(materialObj, "buildBox", &material))
        return nullptr;
    GrRefusalClear();
    return WrapModel(GrBuildBoxModel(minPoint, maxPoint, material), "buildBox");
}

PyObject* PyGrBuildCylinder(PyObject*, PyObject* args) {
    PyObject *positionObj, *heightsObj, *materialObj;
    float radius;
    unsigned rings;
    Coord2f position, heights;
    HGrMaterial material;
    if (!PyArg_ParseTuple(args, "OfOIO:buildCylinder", &positionObj, &radius, &heightsObj, &rings, &materialObj) ||
        !PyArgFloat2(positionObj, "buildCylinder", "the position", &position) ||
        !PyArgFloat2(heightsObj, "buildCylinder", "the heights", &heights) ||
        !MaterialArg(materialObj, "buildCylinder", &material))
        return nullptr;
    GrRefusalClear();
    return WrapModel(GrBuildCylinderModel(position, radius, heights, rings, material), "buildCylinder");
}

PyObject* PyGrBuildRectangle(PyObject*, PyObject* args) {
    PyObject *centreObj, *halfObj, *materialObj;
    float value;
    int count;
    Coord2f centre, half;
    if (!PyArg_ParseTuple(args, "OOfiO:buildRectangle", &centreObj, &halfObj, &value, &count, &materialObj) ||
        !PyArgFloat2(centreObj, "buildRectangle", "the centre", &centre) ||
        !PyArgFloat2(halfObj, "buildRectangle", "the half size", &half))
        return nullptr;
    if (!PyIsExact(materialObj, g_pyGrMaterial)) {
        PyErr_BadArgument();
        return nullptr;
    }
    const GrBuildRect rect{centre.x - half.x, centre.y - half.y, centre.x + half.x, centre.y + half.y};
    GrRefusalClear();
    return WrapModel(GrBuildRectangleModel(rect, value, u32(count),
                                           reinterpret_cast<PyGrMaterial*>(materialObj)->material),
                     "buildRectangle");
}

PyObject* PyGrBuildSphere(PyObject*, PyObject* args) {
    PyObject *centreObj, *materialObj;
    float radius;
    unsigned slices, rings;
    Coord3f centre;
    HGrMaterial material;
    if (!PyArg_ParseTuple(args, "OfIIO:buildSphere", &centreObj, &radius, &slices, &rings, &materialObj) ||
        !PyArgFloat3(centreObj, "buildSphere", "the centre", &centre) ||
        !MaterialArg(materialObj, "buildSphere", &material))
        return nullptr;
    GrRefusalClear();
    return WrapModel(GrBuildSphereModel(centre, radius, slices, rings, material), "buildSphere");
}

PyObject* PyGrBuildHeightField(PyObject*, PyObject* args) {
    const char* function = "buildHeightField";
    PyObject *imageObj, *materialObj;
    int px, py;
    unsigned n;
    HeightFieldArgs a;
    HGrMaterial material;
    if (!PyArg_ParseTuple(args, "OiiIfffffO:buildHeightField", &imageObj, &px, &py, &n, &a.step, &a.texScale,
                          &a.heightScale, &a.x0, &a.y0, &materialObj))
        return nullptr;
    a.image = PyImageGet(imageObj, function);
    if (!a.image || !MaterialArg(materialObj, function, &material))
        return nullptr;
    if (n == 0 || n > HEIGHT_FIELD_MAX_CELLS)
        return PyRaise(PyExc_ValueError, function, "%u cells a side is not 1 to %u", n, HEIGHT_FIELD_MAX_CELLS);
    if (a.image->format != GR_FORMAT_ARGB_8888 || !a.image->bits || a.image->width <= 0 || a.image->height <= 0)
        return PyRaise(PyExc_ValueError, function, "the image is not a non-empty ARGB 8888 image");
    if (a.step == 0.0f || !Finite(a.step) || !Finite(a.texScale) || !Finite(a.heightScale) || !Finite(a.x0) ||
        !Finite(a.y0))
        return PyRaise(PyExc_ValueError, function, "the step must be nonzero and every number finite");
    a.n = n;
    a.px = std::clamp<i64>(px, 0, i64(a.image->width) - 1);
    a.py = std::clamp<i64>(py, 0, i64(a.image->height) - 1);

    const u32 vertexCount = (n + 1) * (n + 1), indexCount = n * n * 6;
    TFArray<float> grid;
    grid.SetCount((n + 5) * (n + 5));
    SlopeGrid(a, grid.Ptr());
    // Both blocks are handed over to the geoset, which frees them also when it refuses.
    auto* vertices = static_cast<HeightFieldVertex*>(
        MemAlloc(size_t(vertexCount) * sizeof(HeightFieldVertex), false, __FILE__, __LINE__));
    auto* indices = static_cast<u16*>(MemAlloc(size_t(indexCount) * sizeof(u16), false, __FILE__, __LINE__));
    FillVertices(a, grid.Ptr(), vertices);
    FillIndices(n, indices);
    GrRefusalClear();
    HGrGeoset geoset = GrGeosetCreate(vertexCount, HEIGHT_FIELD_FVF, vertices, indexCount, indices,
                                      GR_GEOSET_ADOPT_INDICES | GR_GEOSET_ADOPT_VERTICES);
    if (!geoset)
        return PyGrRaiseRefusal(PyExc_ValueError, function);
    Handle geometry = geoset;
    HGrModel model = GrModelCreate(1, &geometry, &material, nullptr, nullptr);
    HandleClose(geoset);
    return WrapModel(model, function);
}
