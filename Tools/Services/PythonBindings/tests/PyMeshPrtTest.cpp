#include <gtest/gtest.h>

#include <string>

#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// m: one triangle with normals; state(m): what a refused call must leave alone;
// refused(call): the exception's type, text and whether m stayed.
constexpr const char* PRT_PRELUDE =
    "m = mesh.Mesh()\n"
    "m.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)], normals=[(0, 0, 1)] * 3)\n"
    "def state(m):\n"
    "    return (m.getVertexCount(), m.getNormalCount(), m.getTexCoordSetCount(),\n"
    "            [m.getTexCoordCount(k) for k in range(8)])\n"
    "def refused(call):\n"
    "    before = state(m)\n"
    "    try: call()\n"
    "    except Exception as e: return (type(e).__name__, str(e), state(m) == before)\n"
    "    return 'accepted'\n"
    "nan = float('nan')\n";

class PyMeshPrtCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyMeshPrtCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(PRT_PRELUDE + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

const PyScriptCase PRT_CASES[] = {
    // Colours as tuples, float3s or single numbers; the flags are on only for True, so
    // subsurface 1 leaves the length scale 0 unused.
    {"r = (m.computePrt(32, 2, (0.5, 0.25, 1.0), core.float3(1, 1, 1), 0.1, 0.0, 1, 0), state(m))",
     "(None, (3, 3, 4, [3, 3, 3, 3, 0, 0, 0, 0]))"},
    // Bad settings: ValueError; bad meshes: RuntimeError; either leaves the mesh.
    {"r = [refused(f) for f in (lambda: m.computePrt(0, 1, 1, 1, 1, 1, False, False),\n"
     "     lambda: m.computePrt(8, 1, (1, nan, 1), 1, 1, 1, False, False),\n"
     "     lambda: m.computePrt(8, 1, 1, 1, 1, 0.0, True, False),\n"
     "     lambda: mesh.Mesh().computePrt(8, 1, 1, 1, 1, 1, False, False))]",
     "[('ValueError', 'computePrt: numRays must be at least 1.', True), "
     "('ValueError', 'computePrt: colours must be finite (and not negative for subsurface scattering).', True), "
     "('ValueError', 'computePrt: lengthScale must be positive and finite.', True), "
     "('RuntimeError', 'computePrt: the mesh is empty.', True)]"},
    {"e = mesh.Mesh()\n"
     "e.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
     "r = refused(lambda: e.computePrt(8, 1, 1, 1, 1, 1, False, False))",
     "('RuntimeError', 'computePrt: the mesh needs one normal per vertex.', True)"},
    {"r = refused(lambda: m.computePrt(8, 1, 1, 1, 1, 1, False))",
     "('TypeError', 'computePrt() takes exactly 8 arguments (7 given)', True)"},
};

INSTANTIATE_TEST_SUITE_P(PyMeshPrt, PyMeshPrtCases, testing::ValuesIn(PRT_CASES));

}  // namespace
