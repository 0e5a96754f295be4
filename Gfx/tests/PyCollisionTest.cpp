#include "Gfx/PyCollision.h"

#include <gtest/gtest.h>

#include <string>

#include "Engine/Gr/GrFvf.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// square: a mesh.Mesh of two triangles forming the unit square in z = 0, facing +z;
// c: its collision mesh; err(call): the exception a call raises; v(p): a float2 or
// float3 rounded as a tuple (normals carry the fast normalisation's 0.4%).
constexpr const char* COLLISION_PRELUDE =
    "square = mesh.Mesh()\n"
    "square.set([0, 1, 2, 0, 2, 3], [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)])\n"
    "c = collision.Mesh(square)\n"
    "def err(call):\n"
    "    try: call()\n"
    "    except Exception as e: return (type(e).__name__, str(e))\n"
    "    return 'accepted'\n"
    "def v(p, digits=4): return tuple(round(x, digits) for x in (p.x, p.y) + ((p.z,) if hasattr(p, 'z') else ()))\n";

class PyCollisionCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyCollisionCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(COLLISION_PRELUDE + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

const PyScriptCase COLLISION_CASES[] = {
    {"r = sorted(n for n in dir(collision) if not n.startswith('_')), collision.Mesh.__doc__, type(c).__name__",
     "(['Mesh'], '', 'Mesh')"},
    // Queries: the whole ray by default, from either side; None (not False) on a miss.
    {"d, f, uv = c.intersect((0.75, 0.25, 2), (0, 0, -1))\n"
     "r = (round(d, 5), f, v(uv), c.intersect((0.5, 0.5, 2), (0, 0, 1)), c.intersect((0.5, 0.5, -2), (0, 0, 1))[0],\n"
     "     c.hitTest((0.5, 0.5, 2), (0, 0, -1)), c.hitTest((0.5, 0.5, 2), (0, 0, -1), 1.5),\n"
     "     c.hitTest((0.5, 0.5, -2), (0, 0, 1), 2.0))",
     "(2.0, 0, (0.5, 0.25), None, 2.0, True, False, True)"},
    {"r = ([v(b) for b in c.getBounds()], v(c.getFaceNormal(1), 2),\n"
     "     c.aabbTest((0.2, 0.2, -0.1), (0.4, 0.4, 0.1)), c.aabbTest(2, 3))",
     "([(0.0, 0.0, 0.0), (1.0, 1.0, 0.0)], (0.0, 0.0, 1.0), True, False)"},
    // The collision mesh keeps its own copy.
    {"square.set([0, 1, 2], [(5, 5, 5), (6, 5, 5), (5, 6, 5)])\nr = c.hitTest((0.5, 0.5, 2), (0, 0, -1))", "True"},
    {"r = [v(b) for b in collision.Mesh(mesh.Mesh()).getBounds()]",
     "[(inf, inf, inf), (-inf, -inf, -inf)]"},
    // Refusals.
    {"r = [err(f) for f in (lambda: collision.Mesh(3), lambda: collision.Mesh(core.float3(0, 0, 0)),\n"
     "                      lambda: c.getFaceNormal(2), lambda: c.hitTest(0), lambda: c.aabbTest(0, 'x'))]",
     "[('TypeError', 'Mesh expected a mesh.Mesh.'), ('TypeError', 'Mesh expected a mesh.Mesh.'), "
     "('IndexError', 'getFaceNormal: face 2 is past the 2 faces'), "
     "('TypeError', 'hitTest() takes at least 2 arguments (1 given)'), "
     "('TypeError', 'aabbTest: the maximum corner must be a float3, a tuple or a number, not str')]"},
};
INSTANTIATE_TEST_SUITE_P(Collision, PyCollisionCases, testing::ValuesIn(COLLISION_CASES));

// A record whose index names a vertex it lacks (the mesh module's own edits never make
// one) is refused before the collision mesh would assert.
TEST(PyCollision, RefusesAnIndexPastTheVertices) {
    PyTestStart();
    auto* data = new MeshData;
    data->fvf = GR_FVF_POSITION;
    data->position.Add({0, 0, 0});
    data->position.Add({1, 0, 0});
    for (u16 i : {0, 1, 2})
        data->index.Add(i);
    PyObject* meshObj = PyMeshWrap(data);
    PyObject* module = PyImport_ImportModule("collision");
    PyObject* made = PyObject_CallMethod(module, "Mesh", "O", meshObj);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(PyTestTakeError(), "ValueError: Mesh: index 2 names vertex 2 of 2");
    Py_XDECREF(made);
    Py_DECREF(module);
    Py_DECREF(meshObj);
}

}  // namespace
