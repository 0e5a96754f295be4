/*
 * Runs Python snippets that build a MeshBreaker from a mesh, a material, a start name and a
 * transform name, and compares the repr of r with an expected string. Each case goes through
 * PyTestRunWithMaterial, since the constructor takes a gr.Material, and begins with the prelude
 * that makes the two-triangle quad and err.
 */
#include "Gfx/PyMeshBreaker.h"

#include <gtest/gtest.h>

#include <string>

#include "Gfx/tests/PyMaterialRun.h"

namespace {

// quad: a mesh.Mesh of two triangles; err(call): the exception a call raises.
constexpr const char* BREAKER_PRELUDE =
    "quad = mesh.Mesh()\n"
    "quad.set([0, 1, 2, 0, 2, 3], [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)])\n"
    PY_TEST_ERR;

class PyMeshBreakerCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyMeshBreakerCases, GivesTheExpectedResult) {
    // PyTestRunWithMaterial makes a new material for each case and removes the name when the
    // script is done, so no case sees another's.
    EXPECT_EQ(PyTestRunWithMaterial(BREAKER_PRELUDE + std::string(GetParam().code)), GetParam().expected)
        << GetParam().code;
}

// Names match whatever their case, but a refused one is quoted back as the script wrote it. The
// texcoordu and TexCoordV breakers are accepted although quad was set with indices and positions
// only. The mesh many has just 3 vertices but 21846 triangles, so the limit counts triangles:
// 21845 * 3 = 65535 corners still fit in 65536, while 21846 * 3 = 65538 do not. In the last case
// the constructor alone runs on the full stack, and the translation makes any overwritten matrix
// show.
const PyScriptCase BREAKER_CASES[] = {
    {"b = meshBreaker.MeshBreaker(quad, material, 'XAXIS', 'SPINUP')\n"
     "r = (sorted(n for n in dir(meshBreaker) if not n.startswith('_')), meshBreaker.MeshBreaker.__doc__,\n"
     "     b.animate(0), b.animate(1.5), type(b.getModel()).__name__)",
     "(['MeshBreaker'], 'MeshBreaker object', None, None, 'Model')"},
    // Every start and transform name, in its own case.
    {"r = [type(meshBreaker.MeshBreaker(quad, material, s, t)).__name__\n"
     "     for s, t in (('egg', 'spinDown'), ('texcoordu', 'FALLDOWN'), ('TexCoordV', 'explode'))]",
     "['MeshBreaker', 'MeshBreaker', 'MeshBreaker']"},
    {"many = mesh.Mesh()\n"
     "many.set([0, 1, 2] * 21846, [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
     "r = [err(f) for f in (lambda: meshBreaker.MeshBreaker(3, material, 'egg', 'explode'),\n"
     "                      lambda: meshBreaker.MeshBreaker(quad, 3, 'egg', 'explode'),\n"
     "                      lambda: meshBreaker.MeshBreaker(quad, material, 'yAxis', 'explode'),\n"
     "                      lambda: meshBreaker.MeshBreaker(quad, material, 'egg', 'implode'),\n"
     "                      lambda: meshBreaker.MeshBreaker(many, material, 'egg', 'explode'),\n"
     "                      lambda: meshBreaker.MeshBreaker(quad, material, 'egg'))]",
     "[('TypeError', 'MeshBreaker expected a mesh.Mesh.'), ('TypeError', 'Expected a gr.Material.'), "
     "('RuntimeError', \"Invalid break start function 'yAxis'.\"), "
     "('RuntimeError', \"Invalid break transform function 'implode'.\"), "
     "('ValueError', 'MeshBreaker: 21846 triangles are more than 21845'), "
     "('TypeError', 'MeshBreaker() takes exactly 4 arguments (3 given)')]"},
    // A world stack the script filled with pushes keeps its matrix and its pushes.
    {"w = gr.TRANSFORM_WORLD\n"
     "pushes = 0\n"
     "while err(lambda: gr.transformPush(w)) == 'accepted': pushes += 1\n"
     "gr.transformTranslate(w, (1, 2, 3))\n"
     "before = repr(gr.transformGet(w))\n"
     "b = meshBreaker.MeshBreaker(quad, material, 'xAxis', 'explode')\n"
     "same = repr(gr.transformGet(w)) == before\n"
     "pops = 0\n"
     "while err(lambda: gr.transformPop(w)) == 'accepted': pops += 1\n"
     "r = same, pops == pushes, pushes > 0",
     "(True, True, True)"},
};
INSTANTIATE_TEST_SUITE_P(MeshBreaker, PyMeshBreakerCases, testing::ValuesIn(BREAKER_CASES));

}  // namespace
