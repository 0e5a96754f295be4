#include <gtest/gtest.h>

#include <string>

#include "Engine/Gr/GrDebugModel.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyTracker.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// box(): the unit box; v3/v4: vectors as tuples; refused(s, call): the error a call
// raised and whether the planes stayed as they were.
constexpr const char* SOLID_PRELUDE =
    "def box():\n"
    "    s = solid.Solid()\n"
    "    s.aabb((0, 0, 0), (1, 1, 1))\n"
    "    return s\n"
    "def v3(p): return (p.x, p.y, p.z)\n"
    "def v4(p): return (p.x, p.y, p.z, p.w)\n"
    "def planes(s): return [v4(p) for p in s.getPlanes()]\n"
    "def refused(s, call):\n"
    "    before = planes(s)\n"
    "    try: call()\n"
    "    except Exception as e: return (type(e).__name__, str(e), planes(s) == before)\n"
    "    return 'accepted'\n";

class PySolidCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PySolidCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(SOLID_PRELUDE + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

const PyScriptCase SOLID_CASES[] = {
    // The empty solid, made either way.
    {"r = [(s.getPlaneCount(), s.containsPoint((1e6, -3, 2)), s.intersect((0, 0, 0), (0, 0, 1)),\n"
     "      s.extractVertices(), s.optimize(), v3(s.projectPoint((4, 5, 6))))\n"
     "     for s in (solid.Solid(), solid.Solid(None))]",
     "[(0, True, -1.0, [], True, (4.0, 5.0, 6.0)), (0, True, -1.0, [], True, (4.0, 5.0, 6.0))]"},
    // Planes are stored as read, through every float4 form.
    {"s = solid.Solid([(1, 0, 0, -1), float4(0, 2, 0, 3), 0.5])\n"
     "r = s.getPlaneCount(), planes(s), type(s.getPlanes()[0]).__name__",
     "(3, [(1.0, 0.0, 0.0, -1.0), (0.0, 2.0, 0.0, 3.0), (0.5, 0.5, 0.5, 0.5)], 'float4')"},
    // The box: appended twice, containment, the ray's first qualifying plane, a miss.
    {"s = box()\n"
     "r = (s.containsPoint((1.005, .5, .5)), s.containsPoint((1.02, .5, .5)),\n"
     "     s.intersect((.5, .5, -5), (0, 0, 1)), s.intersect((5, 5, -5), (0, 0, 1)),\n"
     "     [v3(p) for p in s.extractVertices()][:2], v3(s.projectPoint((3, .5, -1))))\n"
     "s.aabb((0, 0, 0), (1, 1, 1))\n"
     "r = r + (s.getPlaneCount(),)",
     "(True, False, 6.0, -1.0, [(1.0, 1.0, 1.0), (1.0, 1.0, 0.0)], (1.0, 0.5, 0.0), 12)"},
    // Transforms.
    {"s = box()\n"
     "s.transformExpand(0.5)\n"
     "a = [p[3] for p in planes(s)]\n"
     "s = box()\n"
     "s.transformTranslate((1, 2, 3))\n"
     "b = [p[3] for p in planes(s)]\n"
     "s = box()\n"
     "s.transform(float4x3((1, 0, 0, 10), (0, 1, 0, 0), (0, 0, 1, 0)))\n"
     "r = a, b, planes(s)[:2]",
     "([-1.5, -0.5, -1.5, -0.5, -1.5, -0.5], [-2.0, 1.0, -3.0, 2.0, -4.0, 3.0], "
     "[(1.0, 0.0, 0.0, -11.0), (-1.0, 0.0, 0.0, 10.0)])"},
    // The calls that read no arguments ignore any they are given and answer as without them.
    {"def answer(f, *args):\n"
     "    s = solid.Solid(planes(box()) + [(1, 0, 0, -5)])\n"
     "    a = f(s, *args)\n"
     "    return [v3(p) for p in a] if f is solid.Solid.extractVertices else\\\n"
     "           [v4(p) for p in a] if f is solid.Solid.getPlanes else (a, s.getPlaneCount())\n"
     "r = [answer(f, 7) == answer(f) == answer(f, 'x', None) for f in\n"
     "     (solid.Solid.extractVertices, solid.Solid.getPlanes, solid.Solid.getPlaneCount, solid.Solid.optimize)],\\\n"
     "    answer(solid.Solid.optimize, 7)",
     "([True, True, True, True], (True, 6))"},
    // optimize: the redundant plane goes; an unbounded solid answers False.
    {"s = box()\n"
     "s2 = solid.Solid(planes(s) + [(1, 0, 0, -5)])\n"
     "one = solid.Solid([(0, 1, 0, 0)])\n"
     "r = s2.optimize(), s2.getPlaneCount(), one.optimize(), one.getPlaneCount()",
     "(True, 6, False, 1)"},
    // Hull and Voronoi cell.
    {"s = solid.Solid()\n"
     "s.convexHull([(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (0, 0, 1)])\n"
     "c = solid.Solid()\n"
     "c.voronoiCell([(0, 0, 0), (2, 0, 0), (4, 0, 0)], 1)\n"
     "h = solid.Solid()\n"
     "h.convexHull([(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
     "r = s.getPlaneCount(), s.containsPoint((.9, .9, 0)), planes(c), h.getPlaneCount()",
     "(5, True, [(-1.0, 0.0, 0.0, 1.0), (1.0, 0.0, 0.0, -3.0)], 0)"},
    // extractMesh: 24 vertices with normals and one texture set, 12 triangles.
    {"m = box().extractMesh(1.0)\n"
     "r = (type(m).__name__, m.getVertexCount(), m.getTriCount(), m.getNormalCount(),\n"
     "     m.getTexCoordSetCount(), v3(m.getNormal(0)))",
     "('Mesh', 24, 12, 24, 1, (1.0, 0.0, 0.0))"},
    // Refusals leave the planes as they were.
    {"s = box()\n"
     "r = [refused(s, f) for f in (lambda: s.transform(float4x4()), lambda: s.convexHull((1, 2)),\n"
     "     lambda: s.voronoiCell('abc', 0), lambda: s.voronoiCell([(0, 0, 0)], 1),\n"
     "     lambda: s.convexHull([(0, 0, 0), (1, 1, 1), (2, 2, 2), (3, 3, 3)]),\n"
     "     lambda: s.extractDebugLines(s, 0xFFFFFFFF))]",
     "[('TypeError', 'transform expected a core.float4x3.', True), "
     "('TypeError', 'convexHull expected a list.', True), "
     "('TypeError', 'voronoiCell expected a list.', True), "
     "('IndexError', 'voronoiCell: index 1 is not below the 1 points', True), "
     "('ValueError', 'convexHull: the 4 points span no plane', True), "
     "('TypeError', 'extractDebugLines expected a gr.DebugModel.', True)]"},
    // NaN and infinite input is refused, the planes unchanged.
    {"import math\n"
     "s = box()\n"
     "r = [refused(s, f) for f in (lambda: s.convexHull([(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, math.nan)]),\n"
     "     lambda: s.voronoiCell([(0, 0, 0), (1, 0, 0)], 0, math.nan),\n"
     "     lambda: s.voronoiCell([(0, 0, 0), (math.inf, 0, 0)], 0))]",
     "[('ValueError', 'convexHull: the point (0, 0, nan) is not finite', True), "
     "('ValueError', 'voronoiCell: the fraction nan is not finite', True), "
     "('ValueError', 'voronoiCell: the point (inf, 0, 0) is not finite', True)]"},
    {"class L(list): pass\n"
     "r = [refused(solid.Solid(), lambda: solid.Solid(a)) for a in ((1, 0, 0, 0), L())]",
     "[('TypeError', 'Solid expected a list.', True), ('TypeError', 'Solid expected a list.', True)]"},
    {"r = solid.Solid.__doc__, dir(solid) == ['Solid', '__doc__', '__loader__', '__name__', "
     "'__package__', '__spec__']",
     "('', True)"},
};

INSTANTIATE_TEST_SUITE_P(Solids, PySolidCases, testing::ValuesIn(SOLID_CASES));

TEST(PySolidTest, ExtractedMeshHasPositionsNormalsAndOneTextureSet) {
    PyTestStart();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* done = PyRun_String(
        "import solid\ns = solid.Solid()\ns.aabb((0, 0, 0), (1, 1, 1))\nm = s.extractMesh(0.5)\n", Py_file_input,
        globals, globals);
    ASSERT_NE(done, nullptr) << PyTestTakeError();
    Py_DECREF(done);
    MeshData* mesh = PyMeshGet(PyDict_GetItemString(globals, "m"), "test");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->fvf, 0x109u);
    EXPECT_EQ(mesh->index.Count(), 36u);
    EXPECT_EQ(mesh->texCoord[0].Count(), 24u);
    // The +z face (the fifth): (0.5 x, -0.5 y).
    for (unsigned k = 16; k < 20; ++k) {
        EXPECT_FLOAT_EQ(mesh->texCoord[0][k].x, 0.5f * mesh->position[k].x);
        EXPECT_FLOAT_EQ(mesh->texCoord[0][k].y, -0.5f * mesh->position[k].y);
    }
    Py_DECREF(globals);
}

// The debug line model of the gr module gets every face outline: four edges for each of
// the box's six faces, in the colour given.
TEST(PySolidTest, DebugLinesOutlineEveryFace) {
    PyTestStart();
    auto* model = PyObjectNew<PyGrDebugModel>(g_pyGrDebugModel);
    ASSERT_NE(model, nullptr);
    auto* lines = static_cast<CGrDebugModel*>(GrDebugModelCreate());
    model->model = lines;
    PyTrackInterfaceAdd(lines);
    lines->AddRef();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "d", reinterpret_cast<PyObject*>(model));
    PyObject* done = PyRun_String(
        "import solid\ns = solid.Solid()\ns.aabb((0, 0, 0), (1, 1, 1))\ns.extractDebugLines(d, 0xFF00FF00)\n"
        "solid.Solid().extractDebugLines(d, 0xFF00FF00)\n",
        Py_file_input, globals, globals);
    ASSERT_NE(done, nullptr) << PyTestTakeError();
    Py_DECREF(done);
    // A line is kept as three vertices: a, b and b again. The faces are clipped from
    // large squares, so edge lengths carry float error.
    ASSERT_EQ(lines->m_lines.Count(), 24u * 3);
    for (unsigned i = 0; i < lines->m_lines.Count(); i += 3) {
        const GrDebugVertex a = lines->m_lines[i], b = lines->m_lines[i + 1];
        const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        EXPECT_NEAR(dx * dx + dy * dy + dz * dz, 1.0f, 1e-3f) << "line " << i / 3 << " is not a unit edge";
        EXPECT_EQ(lines->m_lines[i].color, 0xFF00FF00u);
    }
    Py_DECREF(globals);
    Py_DECREF(reinterpret_cast<PyObject*>(model));
    lines->Release();
}

}  // namespace
