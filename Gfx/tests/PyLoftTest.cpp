/*
 * Drives the loft script module from Python snippets and compares the repr of what each leaves in
 * r, or the text of the exception it raises, with an expected string. The table cases run through
 * one parameterised test on PyTestRun; the two tests that build models go through
 * PyTestRunWithMaterial, because those calls need a gr.Material. Every script starts with the
 * prelude, so tube begins untessellated and a script must tessellate it before it asks for a
 * collision mesh or an appended mesh.
 */
#include "Gfx/PyLoft.h"

#include <gtest/gtest.h>

#include <string>

#include "Gfx/tests/PyMaterialRun.h"

namespace {

// tube: a square shape swept up the z axis from 0 to 4; err(call): the exception a call
// raises.
constexpr const char* LOFT_PRELUDE =
    "tube = loft.createLoft([(1, 1, 0), (-1, 1, 0), (-1, -1, 0), (1, -1, 0)], [(0, 0, 0), (0, 0, 4)], [])\n"
    PY_TEST_ERR;

// Holds no state: the prelude and the case's own script do all the setup.
class PyLoftCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyLoftCases, GivesTheExpectedResult) {
    // The prelude is a char pointer, so the case's code is wrapped in std::string for + to join
    // the two. The script is printed on failure because gtest names these cases only by index.
    EXPECT_EQ(PyTestRun(LOFT_PRELUDE + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

// tessellate(5, 3) gives 5 * 3 = 15 vertices and 4 * 2 * 2 = 16 triangles, so triangle 16 of plain
// opens its second append: (15, 20, 16) is (0, 5, 1) moved up by the 15 vertices already there.
// Filled first without tangents, plain has none even after a default append. In the refusals 256 *
// 256 is exactly 65536 and passes; fins on 256 * 129 = 33024 points are refused, so they take more
// than one vertex per point. The later appendMesh(big) error shows that refused tessellate calls
// leave the tube tessellated.
const PyScriptCase LOFT_CASES[] = {
    {"class L(list): pass\n"
     "r = (sorted(n for n in dir(loft) if not n.startswith('_')), loft.Loft.__doc__,\n"
     "     type(loft.createLoft(L(), [], [])).__name__, type(loft.Loft()).__name__)",
     "(['Loft', 'createLoft'], 'Loft object', 'Loft', 'Loft')"},
    // A tessellated tube: collision meshes and appended meshes.
    {"tube.tessellate(5, 3)\n"
     "c = tube.buildCollision()\n"
     "d, f, uv = c.intersect((0, 0, 2), (1, 0, 0))\n"
     "m = mesh.Mesh()\n"
     "tube.appendMesh(m)\n"
     "plain = mesh.Mesh()\n"
     "tube.appendMesh(plain, False)\n"
     "tube.appendMesh(plain)\n"
     "r = (round(d, 2), m.getVertexCount(), m.getTriCount(), m.getTangentCount(), plain.getVertexCount(),\n"
     "     plain.getTangentCount(), plain.getTri(16))",
     "(1.0, 15, 16, 15, 30, 0, (15, 20, 16))"},
    {"tube.tessellateFins(4, 3)\nc = tube.buildCollision()\nr = c.hitTest((0, 0, 2), (1, 0, 0), 0.5)", "False"},
    // Refusals.
    {"empty = loft.Loft()\n"
     "big = mesh.Mesh()\n"
     "tube.tessellate(256, 256)\n"
     "tube.appendMesh(big)\n"
     "r = [err(f) for f in (lambda: loft.createLoft((1, 2), [], []), lambda: empty.tessellate(4, 4),\n"
     "                      lambda: empty.buildCollision(), lambda: empty.appendMesh(mesh.Mesh()),\n"
     "                      lambda: empty.buildModel(3), lambda: empty.buildSkinnedModel(None),\n"
     "                      lambda: tube.appendMesh(3), lambda: tube.tessellate(1, 4), lambda: tube.tessellate(257, 256),\n"
     "                      lambda: tube.tessellateFins(256, 129), lambda: tube.appendMesh(big),\n"
     "                      lambda: loft.createLoft([], [(0, 0, i) for i in range(257)], []).tessellate(2, 2),\n"
     "                      lambda: loft.createLoft([], [], ['x']),\n"
     "                      lambda: loft.createLoft([(0, 0, 0), (1, float('nan'), 0)], [], []),\n"
     "                      lambda: loft.createLoft([], [(0, 0, float('inf'))], []),\n"
     "                      lambda: loft.createLoft([], [], [1, float('nan')]),\n"
     "                      lambda: loft.createLoft([(1, 0, 0), (0, 1, 0)], [(0, 0, 0), (0, 0, 0), (0, 0, 10)], []),\n"
     "                      lambda: loft.createLoft([], [(0, 0, 0), (0, 0, 10), (0, 0, 10)], []))], big.getVertexCount()",
     "([('TypeError', 'createLoft expected a list.'), "
     "('ValueError', 'tessellate: the shape needs at least 2 points'), "
     "('RuntimeError', 'buildCollision: the loft has not been tessellated'), "
     "('RuntimeError', 'appendMesh: the loft has not been tessellated'), "
     "('TypeError', 'Expected a gr.Material.'), ('TypeError', 'Expected a gr.Material.'), "
     "('TypeError', 'appendMesh expected a gr.Mesh.'), ('ValueError', 'tessellate: u and v must be at least 2'), "
     "('ValueError', 'tessellate: the tessellation would have more than 65536 vertices'), "
     "('ValueError', 'tessellateFins: the tessellation would have more than 65536 vertices'), "
     "('ValueError', 'appendMesh: the mesh would pass 65536 vertices'), "
     "('ValueError', 'tessellate: the shape needs at least 2 points'), "
     "('TypeError', 'createLoft: scales item 0 must be a number, not str'), "
     "('ValueError', 'createLoft: the point (1, nan, 0) is not finite'), "
     "('ValueError', 'createLoft: the point (0, 0, inf) is not finite'), "
     "('ValueError', 'createLoft: scale 1 (nan) is not finite'), "
     "('ValueError', 'createLoft: path point 1 (0, 0, 0) repeats the point before it'), "
     "('ValueError', 'createLoft: path point 2 (0, 0, 10) repeats the point before it')], 65536)"},
};
// Cases are numbered by their place in the table, so one inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Loft, PyLoftCases, testing::ValuesIn(LOFT_CASES));

// Models over a white colour material.
TEST(PyLoft, BuildsModelsWithTheMaterial) {
    // buildSkinnedModel must hand back the same script type as buildModel, not one of its own. An
    // exception from any of the three calls would replace the whole result, so one comparison
    // covers them all.
    EXPECT_EQ(PyTestRunWithMaterial(std::string(LOFT_PRELUDE) +
                                    "tube.tessellate(5, 3)\n"
                                    "r = [type(m).__name__ for m in (tube.buildModel(material),\n"
                                    "     tube.buildModel(material, True, True), tube.buildSkinnedModel(material))]\n"),
              "['Model', 'Model', 'Model']");
}

// A script that has pushed its world stack to the limit keeps its world matrix and its
// pushes: the model's identity transform is not loaded over them.
TEST(PyLoft, ModelsLeaveAFullWorldStackAsItWas) {
    // The loop pushes until err no longer answers 'accepted', so there is no room for even one
    // more push while the models are built. The translation makes the top matrix differ from the
    // identity, so loading an identity over it would change the repr. Popping until the first
    // refusal shows that no push was lost or left behind, and pushes > 0 keeps the check from
    // passing on a stack that took none.
    EXPECT_EQ(PyTestRunWithMaterial(std::string(LOFT_PRELUDE) +
                                    "tube.tessellate(5, 3)\n"
                                    "w = gr.TRANSFORM_WORLD\n"
                                    "pushes = 0\n"
                                    "while err(lambda: gr.transformPush(w)) == 'accepted': pushes += 1\n"
                                    "gr.transformTranslate(w, (1, 2, 3))\n"
                                    "before = repr(gr.transformGet(w))\n"
                                    "tube.buildModel(material); tube.buildSkinnedModel(material)\n"
                                    "same = repr(gr.transformGet(w)) == before\n"
                                    "pops = 0\n"
                                    "while err(lambda: gr.transformPop(w)) == 'accepted': pops += 1\n"
                                    "r = same, pops == pushes, pushes > 0\n"),
              "(True, True, True)");
}

}  // namespace
