#include <gtest/gtest.h>

#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Gfx/Package/Package.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/tests/PyScriptFolderTest.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// m: a mesh of three vertices; state(m): every count, fvf-like facts and
// contents that a refused edit must leave alone; v2(p): a float2 as a tuple.
constexpr const char* MESH_PRELUDE =
    "m = mesh.Mesh()\n"
    "m.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)], colors=[1, 2, 3], "
    "texCoords=[(0, 0), (1, 0), (0, 1)])\n"
    "def v2(p): return (p.x, p.y)\n"
    "def v3(p): return (p.x, p.y, p.z)\n"
    "def state(m):\n"
    "    n = m.getVertexCount()\n"
    "    return (n, m.getTriCount(), m.getNormalCount(), "
    "m.getTexCoordSetCount(),\n"
    "            [v3(m.getVertex(i)) for i in range(n)], [m.getTri(t) for t in "
    "range(m.getTriCount())],\n"
    "            [v2(m.getTexCoord(0, i)) for i in "
    "range(m.getTexCoordCount(0))])\n"
    "def refused(call):\n"
    "    before = state(m)\n"
    "    try: call()\n"
    "    except Exception as e: return (type(e).__name__, str(e), state(m) == "
    "before)\n"
    "    return 'accepted'\n";

class PyMeshCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyMeshCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(MESH_PRELUDE + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

const PyScriptCase MESH_CASES[] = {
    // A new mesh is empty.
    {"e = mesh.Mesh(1, x=2)\n"
     "r = (e.getVertexCount(), e.getNormalCount(), e.getTangentCount(), "
     "e.getBitangentCount(), e.getTriCount(),\n"
     "     e.getTexCoordSetCount(), type(e).__name__, mesh.Mesh.__doc__)",
     "(0, 0, 0, 0, 0, 0, 'Mesh', 'Mesh object')"},
    // The seven index errors.
    {"e = mesh.Mesh()\n"
     "r = [refused(f) for f in (lambda: e.getVertex(0), lambda: "
     "e.getNormal(0), lambda: e.getTangent(0),\n"
     "     lambda: e.getBitangent(0), lambda: e.getTri(0), lambda: "
     "e.getTexCoord(8, 0),\n"
     "     lambda: e.getTexCoordCount(8), lambda: m.getTexCoord(0, 3))]",
     "[('IndexError', 'Invalid vertex index.', True), ('IndexError', 'Invalid "
     "normal index.', True), "
     "('IndexError', 'Invalid tangent index.', True), ('IndexError', 'Invalid "
     "bitangent index.', True), "
     "('IndexError', 'Invalid triangle index.', True), "
     "('IndexError', 'Invalid texture coordinate set index.', True), "
     "('IndexError', 'Invalid texture coordinate set index.', True), "
     "('IndexError', 'Invalid texture coordinate index.', True)]"},
    // Seven indices: two whole triangles.
    {"m.set([0, 1, 2, 2, 1, 0, 1], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
     "r = m.getTriCount(), m.getTri(1), refused(lambda: m.getTri(2))",
     "(2, (2, 1, 0), ('IndexError', 'Invalid triangle index.', True))"},
    // Texture items are vertex-major; six on three vertices are two sets, a
    // seventh is
    // left over.
    {"m.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)], texCoords=[(0, 0), "
     "(1, 1), (0, 2), (1, 3), (0, 4), (1, 5)])\n"
     "r = m.getTexCoordSetCount(), [v2(m.getTexCoord(1, i)) for i in "
     "range(3)], m.getTexCoordCount(2)",
     "(2, [(1.0, 1.0), (1.0, 3.0), (1.0, 5.0)], 0)"},
    {"m.setTexCoords([(0, 0), (1, 1), (0, 2), (1, 3), (0, 4), (1, 5), (9, "
     "9)])\n"
     "r = m.getTexCoordSetCount(), v2(m.getTexCoord(0, 2)), "
     "v2(m.getTexCoord(1, 2))",
     "(2, (0.0, 4.0), (1.0, 5.0))"},
    // Per-vertex arrays.
    {"m.set([1, 0, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)], normals=[(0, 0, "
     "1)] * 3, tangents=[1, 2, 3],\n"
     "      bitangents=[(1, 2, 3)] * 3)\n"
     "r = m.getTri(0), v3(m.getNormal(2)), v3(m.getTangent(1)), "
     "v3(m.getBitangent(0)), m.getTexCoordSetCount()",
     "((1, 0, 2), (0.0, 0.0, 1.0), (2.0, 2.0, 2.0), (1.0, 2.0, 3.0), 0)"},
    {"m.set([], [], texCoords=[(0, 0), (1, 1)])\nr = state(m)", "(0, 0, 0, 0, [], [], [])"},
    // Items convert vertex by vertex, a vertex's texture pairs after its position.
    {"r = refused(lambda: m.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), 'x'], texCoords=['y', (0, 0), (0, 0)]))[1:]",
     "('set: texCoords item 0 must be a float2, a tuple or a number, not str', True)"},
    // On a mesh without vertices every item is a set of one pair.
    {"e = mesh.Mesh()\ne.setTexCoords([(0, 1), (2, 3), (4, 5)])\n"
     "r = e.getTexCoordSetCount(), e.getTexCoordCount(0), v2(e.getTexCoord(2, 0)), e.getVertexCount()",
     "(3, 1, (4.0, 5.0), 0)"},
    // Refusals leave the mesh as it was.
    {"r = [refused(f) for f in (lambda: m.set([0, 1, 3], [(0, 0, 0)] * 3),\n"
     "     lambda: m.set([0, -1, 2], [(0, 0, 0)] * 3),\n"
     "     lambda: m.set([0, 1, 2], [(0, 0, 0)] * 3, normals=[(0, 0, 1)] * "
     "2),\n"
     "     lambda: m.set((0, 1, 2), [(0, 0, 0)] * 3),\n"
     "     lambda: m.set([0, 1, 2], [(0, 0, 0)] * 3, texCoords=5),\n"
     "     lambda: m.set([0, 1, 2], [(0, 0, 0), (1, 1, 1), 'x']),\n"
     "     lambda: m.setColors([1, 2]),\n"
     "     lambda: m.setColors([1, 2, 'x']),\n"
     "     lambda: m.setColors(None),\n"
     "     lambda: m.setTexCoords([(0, 0), (1, 1), 'x']))]\n"
     "r = [(t, s) for (t, _, s) in r[:1] + r[2:3] + r[6:7]] + [(x[0], x[2]) "
     "for x in r]",
     "[('IndexError', True), ('ValueError', True), ('ValueError', True), "
     "('IndexError', True), "
     "('OverflowError', True), ('ValueError', True), ('TypeError', True), "
     "('TypeError', True), "
     "('TypeError', True), ('ValueError', True), ('TypeError', True), "
     "('TypeError', True), ('TypeError', True)]"},
    {"r = [refused(f)[1] for f in (lambda: m.set([0, 1, 2], [(0, 0, 0)] * 3, "
     "normals=[(0, 0, 1)] * 2),\n"
     "     lambda: m.setColors([1, 2]), lambda: m.set([0], 5))]",
     "['set: normals has 2 items for 3 positions', 'setColors: colors has 2 "
     "items for 3 vertices', "
     "'set: positions must be a list']"},
    // An index past the positions, or past what 16 bits hold (its low 16 bits would name
    // another vertex, inside or not), is named with its place and value; the highest
    // 16-bit index is kept.
    {"big = [(0, 0, 0)] * 70000\n"
     "r = [refused(lambda: m.set(i, p))[:2] for i, p in (([0, 1, 3], big[:3]), ([2, 0, 1, 0, 65539, 1], big[:3]),\n"
     "     ([0, 65538, 1], big[:3]), ([0, 1, 69999], big), ([65536, 0, 1], big), ([7], big[:3]))]\n"
     "m.set([65535, 0, 65534], big[:65536])\n"
     "r = r, m.getTri(0), m.getVertexCount()",
     "([('IndexError', 'set: indices item 2 is 3, not below the 3 positions'), "
     "('IndexError', 'set: indices item 4 is 65539, past the 16-bit limit of 65535'), "
     "('IndexError', 'set: indices item 1 is 65538, past the 16-bit limit of 65535'), "
     "('IndexError', 'set: indices item 2 is 69999, past the 16-bit limit of 65535'), "
     "('IndexError', 'set: indices item 0 is 65536, past the 16-bit limit of 65535'), "
     "('IndexError', 'set: indices item 0 is 7, not below the 3 positions')], (65535, 0, 65534), 65536)"},
    // A list item or an argument that is not a number is named with its call.
    {"import post, curve, core\n"
     "r = [refused(f)[1] for f in (lambda: m.setColors([(1, 0, 0)] * 3),\n"
     "     lambda: m.set([0, 1, 2], [(0, 0, 0), (1, 1, 1), 'x']),\n"
     "     lambda: m.setTexCoords([(0, 0), (1, 1), 'x']),\n"
     "     lambda: curve.Curve().evaluate('1'), lambda: post.add(9, 10, 'x'),\n"
     "     lambda: m.set([0, 'a', 2], [(0, 0, 0)] * 3), lambda: m.set([0, 1, -2], [(0, 0, 0)] * 3),\n"
     "     lambda: m.setColors([0, 0, (10**400, 0, 0, 1)]), lambda: curve.Curve().evaluate(10**400),\n"
     "     lambda: post.add(9, 10, (10**400, 0, 0, 1)), lambda: core.float3(1, [], 2))]",
     "['setColors: colors item 0 must be a float4, a tuple of 4 numbers or a number, not a tuple of 3', "
     "'set: positions item 2 must be a float3, a tuple or a number, not str', "
     "'setTexCoords: texCoords item 2 must be a float2, a tuple or a number, not str', "
     "'evaluate: must be real number, not str', "
     "'postAdd: argument 3 must be a float4, a tuple or a number, not str', "
     "'set: indices item 1: an integer is required', "
     "\"set: indices item 2: can't convert negative value to unsigned int\", "
     "'setColors: colors item 2: int too large to convert to float', "
     "'evaluate: int too large to convert to float', "
     "'postAdd: argument 3: int too large to convert to float', "
     "\"float3: float() argument must be a string or a real number, not 'list'\"]"},
    // Colours, copies and the other whole-mesh calls.
    {"m.setColors([0xFF0000FF, (1, 0, 0, 1), 0.5])\nc = m.copy()\nm.set([0], "
     "[(5, 5, 5)])\n"
     "r = state(c), c.reduce(0.5), state(c) == state(c.copy()), "
     "m.getVertexCount()",
     "((3, 1, 0, 1, [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)], [(0, "
     "1, 2)], "
     "[(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)]), True, True, 1)"},
    // ---- Geometry ----
    // Area and bounds; an empty mesh has no area and the infinite empty box.
    {"s = mesh.Mesh()\n"
     "s.set([0, 1, 2, 2, 1, 3], [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0)])\n"
     "e = mesh.Mesh()\n"
     "r = m.getArea(), s.getArea(), e.getArea(), [v3(p) for p in e.getBounds()], [v3(p) for p in s.getBounds()]",
     "(0.5, 1.0, 0.0, [(inf, inf, inf), (-inf, -inf, -inf)], [(0.0, 0.0, 0.0), (1.0, 1.0, 0.0)])"},
    // Scaling by 2 doubles the normals; instanced normals are unit again. An empty mesh
    // takes the other's format; texture sets move by the translation column only.
    {"S = float4x3((2, 0, 0, 1), (0, 2, 0, 0), (0, 0, 2, 0))\n"
     "n = mesh.Mesh()\n"
     "n.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)], normals=[(0, 0, 1)] * 3)\n"
     "i = mesh.Mesh()\n"
     "i.instance(n, S)\n"
     "n.transform(S)\n"
     "m.transformTexCoords(0, float4x3((1, 0, 0, 0.5), (0, 1, 0, 0.25), (0, 0, 1, 9)))\n"
     "r = (v3(n.getNormal(0)), v3(n.getVertex(1)), v3(i.getNormal(2)), v3(i.getVertex(1)), i.getTri(0),\n"
     "     [v2(m.getTexCoord(0, k)) for k in range(3)])",
     "((0.0, 0.0, 2.0), (3.0, 0.0, 0.0), (0.0, 0.0, 1.0), (3.0, 0.0, 0.0), (0, 1, 2), "
     "[(0.5, 0.25), (1.5, 0.25), (0.5, 1.25)])"},
    // relax(1): positions half-way to the neighbours' average, normals a quarter; an
    // unused vertex stays; relax(0) changes nothing.
    {"n = mesh.Mesh()\n"
     "n.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0), (5, 5, 5)], normals=[(1, 0, 0), (0, 1, 0), (0, 0, 1), "
     "(1, 0, 0)])\n"
     "r = (n.relax(0), v3(n.getVertex(0)), n.relax(1), v3(n.getVertex(0)), v3(n.getNormal(0)), "
     "v3(n.getVertex(3)),\n"
     "     v3(n.getNormal(3)))",
     "(True, (0.0, 0.0, 0.0), True, (0.25, 0.25, 0.0), (0.75, 0.125, 0.125), (5.0, 5.0, 5.0), (1.0, 0.0, 0.0))"},
    // An empty mesh relaxes to itself however often; a negative count is refused, not
    // read as four billion.
    {"e = mesh.Mesh()\n"
     "r = (e.relax(2**31 - 1), e.getVertexCount(), refused(lambda: m.relax(-1)))",
     "(True, 0, ('ValueError', 'relax: the iteration count -1 is below 0', True))"},
    // Amount 0 renormalises (zero stays zero); amount 1 points away from the centre,
    // and a vertex at the centre gets the zero normal.
    {"n = mesh.Mesh()\n"
     "n.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)], normals=[(0, 0, 1), (0, 0, 0), (0, 1, 0)])\n"
     "n.spherizeNormals((0, 0, 0), 0.0)\n"
     "a = [v3(n.getNormal(k)) for k in range(3)]\n"
     "n.spherizeNormals((0, 0, -1))\n"
     "b = [tuple(round(c, 2) for c in v3(n.getNormal(k))) for k in range(3)]\n"
     "n.spherizeNormals((0, 0, 0))\n"
     "r = a, b, v3(n.getNormal(0))",
     "([(0.0, 0.0, 1.0), (0.0, 0.0, 0.0), (0.0, 1.0, 0.0)], [(0.0, 0.0, 1.0), (0.71, 0.0, 0.71), "
     "(0.0, 0.71, 0.71)], (0.0, 0.0, 0.0))"},
    // Corners of the triangles touching the box [-1, 1]^3 as the matrix maps it.
    {"r = ([v3(p) for p in m.findTrisInBox(float4x3())], m.findTrisInBox(float4x3((1, 0, 0, -10))),\n"
     "     mesh.Mesh().findTrisInBox(float4x3()))",
     "([(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)], [], [])"},
    // Instancing a mesh into itself reads the counts it had.
    {"m.instance(m, float4x3((1, 0, 0, 2)))\n"
     "r = m.getVertexCount(), m.getTri(1), v3(m.getVertex(4)), v2(m.getTexCoord(0, 5))",
     "(6, (3, 4, 5), (3.0, 0.0, 0.0), (0.0, 1.0))"},
    // Appended indices may reach 65535 but not pass it.
    {"big = mesh.Mesh()\n"
     "big.set([0, 1, 2], [(0, 0, 0)] * 65535)\n"
     "t = mesh.Mesh()\n"
     "t.set([0, 0, 0], [(1, 1, 1)])\n"
     "big.instance(t, float4x3())\n"
     "try: big.instance(t, float4x3())\n"
     "except ValueError as e: r = (str(e), big.getVertexCount(), big.getTriCount(), big.getTri(1))",
     "('instance: indices appended after 65536 vertices would pass 65535', 65536, 2, (65535, 65535, 65535))"},
    // Refusals of the geometric, model and subdivision calls.
    {"p = mesh.Mesh()\n"
     "p.set([0, 1, 2], [(0, 0, 0)] * 3)\n"
     "r = [refused(f) for f in (lambda: m.instance(5, float4x3()), lambda: m.instance(m, 5),\n"
     "     lambda: m.instance(p, float4x3()), lambda: m.transform((1, 2, 3)), lambda: m.findTrisInBox(5),\n"
     "     lambda: m.transformTexCoords(8, float4x3()), lambda: m.transformTexCoords(0, 5),\n"
     "     lambda: m.createModel(5), lambda: m.updateDynaset(5), lambda: m.subdivideAdaptive(float('nan')),\n"
     "     lambda: m.subdividePhong(), lambda: m.subdivideLoop(float('nan')), lambda: m.subdivideLoop(float('inf')),\n"
     "     lambda: m.subdivideLoop(-float('inf')))]",
     "[('TypeError', 'instance expected a mesh.Mesh.', True), ('TypeError', 'Expected a float4x3.', True), "
     "('ValueError', \"instance: format 0x111 lists arrays the other mesh's 0x1 lacks\", True), "
     "('TypeError', 'Expected a float4x3.', True), ('TypeError', 'Expected a float4x3.', True), "
     "('IndexError', 'Invalid texture coordinate set index.', True), ('TypeError', 'Expected a float4x3.', True), "
     "('TypeError', 'Expected a gr.Material.', True), ('TypeError', 'Expected a gr.Dynaset.', True), "
     "('ValueError', 'subdivideAdaptive: the threshold is NaN', True), "
     "('RuntimeError', 'subdividePhong: the mesh has no normals', True), "
     "('ValueError', 'subdivideLoop: the factor is not finite', True), "
     "('ValueError', 'subdivideLoop: the factor is not finite', True), "
     "('ValueError', 'subdivideLoop: the factor is not finite', True)]"},
    // ---- Subdivision through the script type ----
    // Loop drops the colours and texture sets its format no longer lists; Phong and the
    // adaptive split keep them.
    {"a = m.copy()\n"
     "a.setColors([0xFF0000FF, 0x00FF0001, 0])\n"
     "a.subdivideAdaptive(0.2)\n"
     "m.subdivideLoop(0.0)\n"
     "r = (m.getVertexCount(), m.getTriCount(), m.getTexCoordSetCount(), v3(m.getVertex(3)),\n"
     "     a.getVertexCount(), a.getTriCount(), a.getTexCoordSetCount(), v2(a.getTexCoord(0, 3)))",
     "(6, 4, 0, (0.5, 0.0, 0.0), 6, 4, 1, (0.5, 0.0))"},
    {"n = mesh.Mesh()\n"
     "n.set([0, 1, 2], [(1, 0, 0), (0, 1, 0), (0, 0, 1)], normals=[(1, 0, 0), (0, 1, 0), (0, 0, 1)],\n"
     "      texCoords=[(0, 0), (1, 0), (0, 1)])\n"
     "n.subdividePhong()\n"
     "r = n.getVertexCount(), n.getTriCount(), v3(n.getVertex(3)), v2(n.getTexCoord(0, 3)), n.getTri(3)",
     "(6, 4, (0.6875, 0.6875, 0.0), (0.5, 0.0), (3, 1, 4))"},
};

INSTANTIATE_TEST_SUITE_P(Meshes, PyMeshCases, testing::ValuesIn(MESH_CASES));

// Calls name on obj with the arguments; the result's repr, or the error.
std::string Call(PyObject* obj, const char* name, const char* format, unsigned a, unsigned b = 0) {
    PyObject* r = format ? PyObject_CallMethod(obj, name, format, a, b) : PyObject_CallMethod(obj, name, nullptr);
    if (!r)
        return PyTestTakeError();
    PyObject* repr = PyObject_Repr(r);
    std::string text = PyUnicode_AsUTF8(repr);
    Py_DECREF(repr);
    Py_DECREF(r);
    return text;
}

// Records from other modules: sets 0 and 2 filled count one set; the basis
// survives set and is copied with the mesh; the read helper takes the exact
// type only.
TEST(PyMeshTest, WrappedRecordsKeepTheirBasis) {
    PyTestStart();
    MeshData* data = new MeshData;
    for (unsigned i = 0; i < 3; ++i) {
        data->position.Add({float(i), 0, 0});
        data->texCoord[0].Add({0, float(i)});
        data->texCoord[2].Add({2, float(i)});
    }
    data->pcaBasis.Add(7.5f);
    data->fvf = GR_FVF_POSITION | 0x500;
    PyObject* obj = PyMeshWrap(data);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(PyMeshGet(obj, "test"), data);
    EXPECT_EQ(Call(obj, "getTexCoordSetCount", nullptr, 0), "1");
    EXPECT_EQ(Call(obj, "getTexCoordCount", "(I)", 2), "3");

    PyObject* copy = PyObject_CallMethod(obj, "copy", nullptr);
    PyObject* args = Py_BuildValue("([III][(fff)(fff)(fff)])", 0, 1, 2, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f);
    PyObject* done = PyObject_Call(PyObject_GetAttrString(obj, "set"), args, nullptr);
    ASSERT_NE(done, nullptr) << PyTestTakeError();
    MeshData* after = PyMeshGet(obj, "test");
    EXPECT_EQ(after->fvf, GR_FVF_POSITION);
    ASSERT_EQ(after->pcaBasis.Count(), 1u);
    EXPECT_EQ(after->pcaBasis[0], 7.5f);
    MeshData* copied = PyMeshGet(copy, "test");
    ASSERT_EQ(copied->pcaBasis.Count(), 1u);
    EXPECT_EQ(copied->pcaBasis[0], 7.5f);
    EXPECT_EQ(copied->texCoord[2].Count(), 3u);

    PyObject* notMesh = PyLong_FromLong(1);
    EXPECT_EQ(PyMeshGet(notMesh, "collide"), nullptr);
    EXPECT_EQ(PyTestTakeError(), "TypeError: collide expected a mesh.Mesh.");
    for (PyObject* o : {notMesh, done, args, copy, obj})
        Py_DECREF(o);
}

// A record from another module whose format lists normals it lacks: the subdivisions
// refuse it before reading a vertex and leave it as it was.
TEST(PyMeshTest, SubdivisionsRefuseArraysShorterThanTheVertices) {
    PyTestStart();
    MeshData* data = new MeshData;
    for (unsigned i = 0; i < 3; ++i) {
        data->position.Add({float(i), float(i * i), 0});
        data->index.Add(u16(i));
    }
    data->normal.Add({0, 0, 1});
    data->fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
    PyObject* obj = PyMeshWrap(data);
    ASSERT_NE(obj, nullptr);
    for (const char* name : {"subdivideLoop", "subdividePhong"})
        EXPECT_EQ(Call(obj, name, nullptr, 0),
                  std::string("RuntimeError: ") + name + ": an array that format 0x9 lists is shorter than the 3 vertices");
    EXPECT_EQ(PyObject_CallMethod(obj, "subdivideAdaptive", "(d)", 1.0), nullptr);
    EXPECT_EQ(PyTestTakeError(),
              "RuntimeError: subdivideAdaptive: an array that format 0x9 lists is shorter than the 3 vertices");
    EXPECT_EQ(PyMeshGet(obj, "test")->VertexCount(), 3u);
    EXPECT_EQ(PyMeshGet(obj, "test")->index.Count(), 3u);
    Py_DECREF(obj);
}

class PyMeshFileTest : public PyScriptFolderTest {
protected:
    std::string Run(const std::string& code) { return RunIn(MESH_PRELUDE, code); }
};

TEST_F(PyMeshFileTest, SaveLoadAndLoadMeshFromAPackage) {
    EXPECT_EQ(Run("r = m.save(d + 'a.mesh'), m.save(d + 'a.txt'), m.save(d + "
                  "'none/a.mesh')"),
              "(True, False, False)");
    EXPECT_EQ(Run("e = mesh.Mesh()\nr = (e.load(d + 'a.mesh'), state(e) == "
                  "state(m), e.load(d + 'b.mesh'),\n"
                  "    state(e) == state(m), mesh.Mesh().load(d + 'a.txt'))"),
              "(True, True, False, True, False)");
    Make("bad.mesh", "not a mesh at all");
    EXPECT_EQ(Run("r = (package.create(d + 'p.pkg'), package.addFile(d + "
                  "'a.mesh'), package.addFile(d + 'bad.mesh'),\n"
                  "    package.close())"),
              "(True, True, True, True)");
    PyTestLogCapture log;
    EXPECT_EQ(Run("package.open(d + 'p.pkg')\n"
                  "r = (state(package.loadMesh('x/a.mesh')) == state(m), "
                  "package.loadMesh('bad.mesh'),\n"
                  "    package.loadMesh('missing.mesh'))"),
              "(True, None, None)");
    std::u16string logged = log.Take();
    EXPECT_NE(logged.find(u"loadMesh - 'bad.mesh' is not a mesh file"), std::u16string::npos)
        << std::string(logged.begin(), logged.end());
}

TEST_F(PyMeshFileTest, ObjFilesLoadSaveAndSplit) {
    // m's triangle written as OBJ and read back, by the method and as a list
    // of parts whatever the extension.
    EXPECT_EQ(Run("e = mesh.Mesh()\n"
                  "r = (m.save(d + 'a.obj'), m.save(d + 'a.3ds'), e.load(d + 'a.OBJ'), e.getVertexCount(),\n"
                  "     e.getTriCount(), e.getNormalCount(), mesh.Mesh().load(d + 'a.3ds'))"),
              "(True, True, True, 3, 1, 3, False)");
    Make("text.txt", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    Make("comments.obj", "# nothing\nv 1 2 3\n");
    Make("bad.obj", "v 0 0 0\nf 1 2 3\n");
    PyTestLogCapture log;
    EXPECT_EQ(Run("l = mesh.load(d + 'text.txt')\n"
                  "r = ([(x.getVertexCount(), x.getTri(0)) for x in l], mesh.load(d + 'comments.obj'),\n"
                  "     mesh.load(d + 'bad.obj'), mesh.load(d + 'missing.obj'), mesh.Mesh().load(d + 'bad.obj'),\n"
                  "     mesh.load(d + 'a.3ds'))"),
              "([(3, (0, 1, 2))], [], [], [], False, [])");
    std::u16string logged = log.Take();
    // Every empty answer comes with its reason.
    for (const char16_t* line : {u"bad.obj' line 2", u"comments.obj' holds no face", u"missing.obj' could not be opened",
                                 u"a.3ds': 3DS files are written, not read"})
        EXPECT_NE(logged.find(line), std::u16string::npos) << std::string(logged.begin(), logged.end());
}

}  // namespace
