/*
 * Runs Python scripts against the voxel module and compares the text of each script's r with the
 * text expected. Every script starts with VOXEL_PRELUDE, which builds a new grid g and the helpers
 * that snapshot grids, catch refusals and make closed boxes. Work that stays in memory is a table
 * of scripts run by one parameterised test. Scripts that leave files behind run in the folder of
 * PyScriptFolderTest, which they reach as d and the C++ side as m_system; there the log is checked
 * as well as the answer.
 */
#include "Gfx/PyVoxel.h"

#include <gtest/gtest.h>

#include <string>

#include "Tools/Services/PythonBindings/tests/PyScriptFolderTest.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// g: a 4x5x6 grid; snap(v): every voxel of v as a tuple; refused(call): the exception a
// call raises and whether g kept every voxel; cube(lo, hi): a closed box mesh.
constexpr const char* VOXEL_PRELUDE =
    "g = voxel.Voxel(4, 5, 6)\n"
    "def snap(v):\n"
    "    x, y, z = v.getDims()\n"
    "    return tuple(v.get(i, j, k) for k in range(z) for j in range(y) for i in range(x))\n"
    "def refused(call):\n"
    "    before = snap(g)\n"
    "    try: call()\n"
    "    except Exception as e: return (type(e).__name__, str(e), snap(g) == before)\n"
    "    return 'accepted'\n"
    "def cube(lo, hi):\n"
    "    m = mesh.Mesh()\n"
    "    p = [(x, y, z) for z in (lo, hi) for y in (lo, hi) for x in (lo, hi)]\n"
    "    f = [0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5]\n"
    "    m.set(f, p)\n"
    "    return m\n";

// Needs no set-up, since the prelude makes a new g for each script and edits to the grid do not
// carry over from one case to the next.
class PyVoxelCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyVoxelCases, GivesTheExpectedResult) {
    // The case's code is turned into a std::string first because two character pointers cannot be
    // added.
    EXPECT_EQ(PyTestRun(VOXEL_PRELUDE + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

// Boxes run from the low corner up to but not including the high one, so a box from (2, 2, 2) to
// (2, 2, 2) is empty and TEST_ANY answers False. Increments wrap in a byte: 9 + 255 gives 8.
// a.mix(b, ...) writes into b, the argument: a's 255 lands in b's first voxel, while b's 40 at (1,
// 1, 0), outside a's single row, stays. The cube from 0.5 to 3.5 holds the points 1, 2 and 3 on
// each axis, hence 27 voxels of 255.
const PyScriptCase VOXEL_CASES[] = {
    {"r = sorted(n for n in dir(voxel) if not n.startswith('_')), voxel.MIX_SUBTRACT, voxel.TEST_ANY",
     "(['MIX_ADD', 'MIX_ADD_SMOOTH', 'MIX_MODULATE', 'MIX_REPLACE', 'MIX_SUBTRACT', 'TEST_ALL', 'TEST_ANY', 'Voxel', "
     "'calculateInterior', 'load'], 4, 1)"},
    {"r = len([n for n in dir(voxel.Voxel) if not n.startswith('_')])", "21"},
    // Coordinates clamp to the grid, values to a byte.
    {"g.set(3, 0, 2, 77)\n"
     "line = voxel.Voxel(4, 1, 1)\n"
     "line.set(4, 0, 0, 300)\n"
     "line.set(-9, 0, 0, -5)\n"
     "line.set(1, 0, 0, 6)\n"
     "r = g.getDims(), g.get(100, -3, 2), snap(line)",
     "((4, 5, 6), 77, (0, 6, 0, 255))"},
    {"far = float4x3()\n"
     "far.setOrigin((math.inf, 0, 0))\n"
     "r = [refused(f) for f in (\n"
     "    lambda: voxel.Voxel(0, 5, 5), lambda: voxel.Voxel(65536, 65536, 1), lambda: voxel.Voxel(0x7FFFFFFF, 1, 1),\n"
     "    lambda: g.addBall((1, 1, 1), (0, 1, 1), 1), lambda: g.addBall((1, 1, 1), (1, math.nan, 1), 1),\n"
     "    lambda: g.addBall((1, math.inf, 1), 1, 1), lambda: g.addBox(math.nan, 1, 1), lambda: g.addBox(1, 0, 1),\n"
     "    lambda: g.mix(voxel.Voxel(1, 1, 1), 0, 5), lambda: g.boxTest(0, 9, 2, 0),\n"
     "    lambda: g.intersect((0, 0, 0), (math.inf, 0, 0)), lambda: g.sample(math.nan, 0, 0),\n"
     "    lambda: g.rasterizeMesh(cube(0, 1), float4x3(math.inf), 255),\n"
     "    lambda: g.downsample(voxel.Voxel(2, 2, 2)), lambda: g.downsample(mesh.Mesh()),\n"
     "    lambda: g.mix(3, 0, 0), lambda: g.rasterizeMesh(cube(0, 1), (1, 2, 3), 9),\n"
     "    lambda: g.voxelizeMesh(g))]\n"
     "r = [x[0] + (':' if x[2] else ': changed the grid') for x in r]",
     "['ValueError:', 'ValueError:', 'ValueError:', 'ValueError:', 'ValueError:', 'ValueError:', 'ValueError:', "
     "'ValueError:', 'ValueError:', 'ValueError:', 'ValueError:', 'ValueError:', 'ValueError:', 'TypeError:', "
     "'TypeError:', 'TypeError:', 'TypeError:', 'TypeError:']"},
    {"r = refused(lambda: g.downsample(voxel.Voxel(2, 2, 2)))[1], refused(lambda: g.addBall(0, (1, 0, 1), 1))[1]",
     "('downsample: the target is 2x2x2, not half of 4x5x6', "
     "'addBall: the size (1, 0, 1) has a zero or NaN component')"},
    // Integer boxes and offsets name the call and the argument.
    {"r = [refused(f)[1] for f in (lambda: g.boxSet('a', 5, 1), lambda: g.boxIncrement((0, 'b', 0), 5, 1),\n"
     "     lambda: g.boxTest(0, (1, 2), 0, 1), lambda: g.mix(voxel.Voxel(1, 1, 1), (0, 2**40, 0), 0),\n"
     "     lambda: g.mix(voxel.Voxel(1, 1, 1), math.nan, 0))]",
     "['boxSet: argument 1 must be a tuple of 3 numbers or a number, not str', "
     "'boxIncrement: argument 1 has item 1 of type str, not a number', "
     "'boxTest: argument 2 must be a tuple of 3 numbers or a number, not a tuple of 2', "
     "'mix: argument 2: value out of range for a 32-bit integer', "
     "'mix: argument 2: value out of range for a 32-bit integer']"},
    // Negative radii stamp nothing; stamps and edits reach the grid.
    {"g.addBall((1, 1, 1), (-2, 2, 2), 1)\n"
     "a = sum(snap(g))\n"
     "g.addBall((1, 2, 2), (2, 2, 2), 1)\n"
     "g.boxSet((0, 0, 0), (4, 5, 1), 9)\n"
     "g.boxIncrement((0, 0, 0), (1, 1, 1), 255)\n"
     "r = (a, g.get(1, 2, 2), g.get(0, 0, 0), g.get(3, 4, 0), g.boxTest((1, 0, 0), (4, 5, 1), voxel.TEST_ALL, 9),\n"
     "     g.boxTest((0, 0, 0), (4, 5, 1), voxel.TEST_ANY, 8), g.boxTest((2, 2, 2), (2, 2, 2), voxel.TEST_ANY, 0))",
     "(0, 255, 8, 9, True, True, False)"},
    {"a = voxel.Voxel(3, 1, 1)\n"
     "a.set(0, 0, 0, 255)\n"
     "b = voxel.Voxel(2, 2, 1)\n"
     "b.set(1, 1, 0, 40)\n"
     "a.mix(b, (0, 0, 0), voxel.MIX_REPLACE)\n"
     "a.blur(1)\n"
     "r = snap(a), snap(b), a.sample(0.5, 0, 0)",
     "((85, 85, 85), (255, 0, 0, 40), 85)"},
    // Pass counts: 0 leaves the grid, an odd count zeroes the border, an even one keeps it.
    {"c = voxel.Voxel(5, 5, 5)\n"
     "c.boxSet(0, 5, 100)\n"
     "before = snap(c)\n"
     "c.smooth(0)\nc.dilate(0)\n"
     "same = snap(c) == before\n"
     "c.smooth(1)\n"
     "one = c.get(0, 2, 2), c.get(2, 2, 2)\n"
     "c.boxSet(0, 5, 100)\n"
     "c.smooth(2)\n"
     "r = same, one, c.get(0, 2, 2), c.get(1, 2, 2), c.get(2, 2, 2)",
     "(True, (0, 100), 100, 87, 100)"},
    // A negative pass count is refused, not read as four billion passes.
    {"g.set(1, 1, 1, 9)\n"
     "r = refused(lambda: g.dilate(-1)), refused(lambda: g.smooth(-2))",
     "(('ValueError', 'dilate: the pass count -1 is below 0', True), "
     "('ValueError', 'smooth: the pass count -2 is below 0', True))"},
    {"c = voxel.Voxel(4, 4, 4)\n"
     "c.boxSet(0, 2, 4)\n"
     "h = voxel.Voxel(2, 2, 2)\n"
     "c.downsample(h)\n"
     "c.distort('radial', 0)\n"
     "r = snap(h), c.get(1, 1, 1), c.intersect((0.5, 0.5, 0.5), (3.5, 0.5, 0.5))\n"
     "c.zero()\n"
     "r = r, sum(snap(c))",
     "(((4, 0, 0, 0, 0, 0, 0, 0), 4, -1.0), 0)"},
    // Surfaces: an empty grid gives one empty mesh; one voxel an octahedron of 6 vertices.
    {"e = voxel.Voxel(8, 8, 8).triangulate()\n"
     "c = voxel.Voxel(11, 11, 11)\n"
     "c.set(5, 5, 5, 255)\n"
     "m = c.triangulate()\n"
     "t = mesh.Mesh()\n"
     "t.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
     "n = c.triangulate(t), c.triangulate(3)\n"
     "r = (type(e).__name__, e.getVertexCount(), e.getTriCount(), m.getVertexCount(), m.getTriCount(),\n"
     "     m.getNormalCount(), n, t.getVertexCount(), t.getTriCount())",
     "('Mesh', 0, 0, 6, 8, 6, (None, None), 6, 8)"},
    // A surface past the vertex limit comes back as a list of pieces.
    {"c = voxel.Voxel(40, 40, 40)\n"
     "for k in range(40):\n"
     "    for j in range(40):\n"
     "        for i in range(40):\n"
     "            if (i + j + k) % 2: c.set(i, j, k, 255)\n"
     "p = c.triangulate()\n"
     "t = mesh.Mesh()\n"
     "c.triangulate(t)\n"
     "r = (type(p).__name__, len(p) > 2, all(m.getVertexCount() < 65532 for m in p),\n"
     "     t.getVertexCount() == p[0].getVertexCount())",
     "('list', True, True, True)"},
    // A mesh rasterised through a matrix marks the voxels around its surface.
    {"c = voxel.Voxel(8, 8, 8)\n"
     "m = float4x3()\n"
     "m.setOrigin((2.5, 2.5, 2.5))\n"
     "c.rasterizeMesh(cube(0, 1), m, 200)\n"
     "r = c.get(2, 2, 2), c.get(3, 2, 2), c.get(3, 3, 3), c.get(0, 0, 0)",
     "(200, 200, 200, 0)"},
    // A closed cube voxelised fills its inside with 255 and leaves the rest.
    {"c = voxel.Voxel(6, 6, 6)\n"
     "c.boxSet(0, 6, 3)\n"
     "c.voxelizeMesh(cube(0.5, 3.5))\n"
     "r = sorted(set(snap(c))), sum(v == 255 for v in snap(c)), c.get(1, 1, 1), c.get(3, 3, 3), c.get(4, 3, 3)",
     "([3, 255], 27, 255, 255, 3)"},
};

// Each row becomes a test of its own, so one failing script does not stop the others. The tests
// are numbered by position in the table.
INSTANTIATE_TEST_SUITE_P(Voxel, PyVoxelCases, testing::ValuesIn(VOXEL_CASES));

using PyVoxelFileTest = PyScriptFolderTest;

// Another extension is refused by save and load with a line that says so.
TEST_F(PyVoxelFileTest, SaveAndLoadRoundTripOnlyVoxelFiles) {
    // Made before the scripts run, so that it sees the lines of both the refused save and the
    // refused load.
    PyTestLogCapture log;
    // The extension is compared without regard to case, so a.VOXEL is saved and loaded. The bytes
    // of that good file are then copied to a.vox, which load still refuses: the name decides, not
    // the content. Comparing snapshots as well as dimensions shows that the voxels themselves
    // survive the round trip.
    EXPECT_EQ(RunIn(VOXEL_PRELUDE,
                    "g.set(1, 2, 3, 200)\n"
                    "saved = g.save(d + 'a.VOXEL'), g.save(d + 'a.vox')\n"
                    "v = voxel.load(d + 'a.VOXEL')\n"
                    "open(d + 'a.vox', 'wb').write(open(d + 'a.VOXEL', 'rb').read())\n"
                    "r = saved, v.getDims(), snap(v) == snap(g), voxel.load(d + 'a.vox')"),
              "((True, False), (4, 5, 6), True, None)");
    // Widened byte by byte only so that it can be joined to the 16-bit literals below; for an
    // ASCII path the text stays the same.
    const std::u16string folder(m_system.begin(), m_system.end());
    // The whole log is compared, not searched, so an extra line from the successful save or load
    // would fail here. The captured lines follow each other with no separator, the save's first.
    EXPECT_EQ(log.Take(), u"save - '" + folder + u"/a.vox': a voxel grid is saved only to a '.voxel' file" +
                              u"load - '" + folder + u"/a.vox': a voxel grid is loaded only from a '.voxel' file");
    // The right extension gets this file past the name check, so the refusal has to come from
    // reading its content. Load answers None here too and raises nothing.
    EXPECT_EQ(RunIn(VOXEL_PRELUDE, "open(d + 'bad.voxel', 'wb').write(b'not a grid')\nr = voxel.load(d + 'bad.voxel')"),
              "None");
    // Only the start of the line is checked, which leaves the wording of the reason free to
    // change.
    EXPECT_NE(log.Take().find(u"VoxelRead - "), std::u16string::npos);
}

// calculateInterior writes "interior.perf" into the current folder: it runs in the
// fixture's folder.
TEST_F(PyVoxelFileTest, CalculateInteriorGivesCornerPairsWithinTheMeshAndRefusesBadInput) {
    // The answer is a flat list of corners, low then high for each box, so its length must be even
    // and the loop steps by 2. The single triangle encloses nothing and gives an empty list, not
    // an error. A cube of 4096 at spacing 1 would need 4096 cells a side, about 69 billion in all,
    // and is refused with a ValueError like the zero and NaN spacings. Running the same call twice
    // must give equal lists. The script returns to home at its end because the current folder
    // belongs to the whole process, later tests included.
    EXPECT_EQ(RunIn(VOXEL_PRELUDE,
                    "import os\n"
                    "home = os.getcwd()\n"
                    "os.chdir(d)\n"
                    "b = voxel.calculateInterior(cube(-1, 1), 0.5)\n"
                    "inside = all(-1 <= c.x <= 1 and -1 <= c.y <= 1 and -1 <= c.z <= 1 for c in b)\n"
                    "ordered = all(b[i].x < b[i + 1].x and b[i].z < b[i + 1].z for i in range(0, len(b), 2))\n"
                    "flat = mesh.Mesh()\n"
                    "flat.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
                    "e = [refused(f)[0] for f in (lambda: voxel.calculateInterior(cube(-1, 1), 0),\n"
                    "     lambda: voxel.calculateInterior(cube(-1, 1), math.nan),\n"
                    "     lambda: voxel.calculateInterior(cube(0, 4096), 1), lambda: voxel.calculateInterior(g, 1))]\n"
                    "again = voxel.calculateInterior(cube(-1, 1), 0.5)\n"
                    "r = (len(b) > 0, len(b) % 2, type(b[0]).__name__, inside, ordered, b == again,\n"
                    "     voxel.calculateInterior(flat, 0.25), os.path.exists('interior.perf'), e,\n"
                    "     refused(lambda: voxel.calculateInterior(cube(-1, 1), math.inf))[1])\n"
                    "os.chdir(home)"),
              "(True, 0, 'float3', True, True, True, [], True, "
              "['ValueError', 'ValueError', 'ValueError', 'TypeError'], "
              "'calculateInterior: the spacing inf is not a finite number above 0')");
}

// Solids whose faces pass through the cells' points (a regular tetrahedron, the
// octahedron |x| + |y| + |z| <= 1) are covered: the cells of the boxes fill about their
// volume.
TEST_F(PyVoxelFileTest, CalculateInteriorCoversSolidsWithFacesThroughTheCellPoints) {
    // share turns each corner into whole cell numbers counted from -1, the lowest coordinate of
    // both solids: at spacing 0.1 a corner at 0.3 becomes 13, and round absorbs the float error.
    // Collecting cells in a set counts a cell once even where boxes overlap. The count times the
    // cell volume is divided by the exact volume, 8 / 3 for the tetrahedron and 4 / 3 for the
    // octahedron. One decimal leaves some slack: 0.9 for the tetrahedron at 0.1 stands for roughly
    // 2270 to 2530 cells, where the full volume would be about 2667. Spacing 0.3 does not divide
    // the width of 2 evenly.
    EXPECT_EQ(RunIn(VOXEL_PRELUDE,
                    "import os\n"
                    "home = os.getcwd()\n"
                    "os.chdir(d)\n"
                    "def solid(p, f):\n"
                    "    m = mesh.Mesh()\n"
                    "    m.set(f, p)\n"
                    "    return m\n"
                    "tetra = solid([(1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)], [0, 2, 3, 0, 3, 1, 0, 1, 2, 1, 3, 2])\n"
                    "octa = solid([(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)],\n"
                    "             [0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5])\n"
                    "def share(m, spacing, volume):\n"
                    "    b = voxel.calculateInterior(m, spacing)\n"
                    "    cells = set()\n"
                    "    for lo, hi in zip(b[::2], b[1::2]):\n"
                    "        lo, hi = [[round((c + 1) / spacing) for c in (p.x, p.y, p.z)] for p in (lo, hi)]\n"
                    "        cells |= {(i, j, k) for i in range(lo[0], hi[0]) for j in range(lo[1], hi[1])\n"
                    "                  for k in range(lo[2], hi[2])}\n"
                    "    return round(len(cells) * spacing ** 3 / volume, 1)\n"
                    "r = [share(tetra, s, 8 / 3) for s in (0.1, 0.2)] + [share(octa, s, 4 / 3) for s in (0.1, 0.3)]\n"
                    "os.chdir(home)"),
              "[0.9, 0.9, 1.0, 0.8]");
}

}  // namespace
