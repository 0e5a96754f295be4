/*
 * Checks the pointCloud module from scripts and from C++. The table cases run a script behind
 * CLOUD_PRELUDE and compare the text of its r with an expected string, so refusals, counts and
 * rounded coordinates are all checked as text. What a script cannot set up or see, such as a
 * broken index list, a vertex format or stored vertex colours, is tested through Python's C
 * interface and by reading MeshData directly. The last fixture saves clouds in a temporary
 * directory and looks for load messages in a captured log. Trees copy the cloud they are made
 * from, so it must be filled first.
 */
#include "Gfx/PyPointCloud.h"

#include <gtest/gtest.h>

#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrFvf.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// c: an empty cloud; refused(call): the exception a call raises, with whether the
// cloud kept its points; v3(p): a float3 rounded as a tuple (disk rims are within the
// 0.4% of the fast reciprocal square root, so they are compared to one digit); square(): a mesh of two
// triangles forming the unit square.
constexpr const char* CLOUD_PRELUDE =
    "c = pointCloud.PointCloud()\n"
    "def refused(call):\n"
    "    n = c.getPointCount()\n"
    "    try: call()\n"
    "    except Exception as e: return (type(e).__name__, str(e), c.getPointCount() == n)\n"
    "    return 'accepted'\n"
    "def v3(p, digits=4): return (round(p.x, digits), round(p.y, digits), round(p.z, digits))\n"
    "def square():\n"
    "    m = mesh.Mesh()\n"
    "    m.set([0, 1, 2, 0, 2, 3], [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)])\n"
    "    return m\n";

// One fixture serves the cloud, tree and light scene tables, each instantiated under a prefix of
// its own, which gtest needs to keep the test names apart.
class PyPointCloudCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyPointCloudCases, GivesTheExpectedResult) {
    // The prelude runs again in front of each case, so c is a new empty cloud whatever an earlier
    // case did.
    EXPECT_EQ(PyTestRun(CLOUD_PRELUDE + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

// A normal may be slightly off unit length: 1.004 passes, 1.006 does not. The bounds of an empty
// cloud are inverted infinities, the values a running minimum and maximum start from. A mesh
// triangle puts its disk at its centroid, (2/3, 1/3, 0) for the first half of the square, and one
// with too little area gives none: the areas 0 and 0.0005 both add nothing. A disk takes one
// vertex more than its segments, so the 145 disks past the first full mesh need 145 * 17 = 2465
// vertices and 145 * 16 = 2320 triangles.
const PyScriptCase CLOUD_CASES[] = {
    {"r = ([n for n in vars(pointCloud) if not n.startswith('_')], pointCloud.PointCloud.__doc__,\n"
     "     type(pointCloud.PointCloud(1, x=2)).__name__)",
     "(['PointCloud', 'PointBSP', 'OcclusionTree', 'PointHierarchy', 'LightScene'], None, 'PointCloud')"},
    {"class C(pointCloud.PointCloud): pass", "TypeError: type 'pointCloud.PointCloud' is not an acceptable base type"},
    {"r = c.getPointCount(), c.getBounds(), c.isInside(0), c.createDiskMeshes()",
     "(0, ((inf, inf, inf), (-inf, -inf, -inf)), False, [])"},
    // What addPoint is given comes back, the colour as the packed number.
    {"c.addPoint((1, 2, 3), (0, 0, 1.004), 0.5, 0xFF102030)\n"
     "c.addPoint(float3(-1, 0, 0), (0.6, 0, 0.8), 2, (1, 0, 0, 1))\n"
     "p = c.getPoint(1)\n"
     "r = c.getPointCount(), c.getPoint(0)[2:], p[2:], v3(p[1]), [v3(b) for b in c.getBounds()]",
     "(2, (0.5, 4279246896), (2.0, 4294901760), (0.6, 0.0, 0.8), [(-1.0, 0.0, 0.0), (1.0, 2.0, 3.0)])"},
    {"c.addPoint(0, (0, 0, 1), 1, 0)\n"
     "r = [refused(f) for f in (lambda: c.addPoint(0, (0, 0, 1.006), 1, 0),\n"
     "                          lambda: c.addPoint((0, math.nan, 0), (0, 0, 1), 1, 0),\n"
     "                          lambda: c.addPoint(0, (0, 0, 1), math.inf, 0),\n"
     "                          lambda: c.addPoint(0, (0, 0, math.nan), 1, 0),\n"
     "                          lambda: c.getPoint(1),\n"
     "                          lambda: c.addPoints(3),\n"
     "                          lambda: c.isInside(),\n"
     "                          lambda: c.createDiskMeshes(65535))]",
     "[('ValueError', 'addPoint: the normal (0, 0, 1.006) is not a unit vector', True), "
     "('ValueError', 'addPoint: the position (0, nan, 0) is not finite', True), "
     "('ValueError', 'addPoint: the radius inf is not finite', True), "
     "('ValueError', 'addPoint: the normal (0, 0, nan) is not a unit vector', True), "
     "('IndexError', 'getPoint: point 1 is past the 1 points', True), "
     "('TypeError', 'addPoints expected a pointCloud.PointCloud.', True), "
     "('TypeError', 'classify() takes exactly 1 argument (0 given)', True), "
     "('ValueError', 'createDiskMeshes: 65535 segments leave no room for a disk in 65535 vertices', True)]"},
    // Appending to itself doubles every disk.
    {"c.addPoint((1, 1, 1), (1, 0, 0), 1, 7)\nc.addPoints(c)\nc.addPoints(pointCloud.PointCloud())\n"
     "r = c.getPointCount(), c.getPoint(1)[3]",
     "(2, 7)"},
    {"r = c.isInside((0, 0, 0))\n"
     "for p in ((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)):\n"
     "    c.addPoint(p, p, 2, 0)\n"
     "r = r, c.isInside((0, 0, 0)), c.isInside((0, 0, 3))",
     "(False, True, False)"},
    // One disk per triangle of the square, of its area: radius sqrt(0.5 / pi).
    {"c.addMeshFaces(square(), 0xFF00FF00)\n"
     "p = c.getPoint(0)\n"
     "r = c.getPointCount(), v3(p[0]), v3(p[1]), round(p[2], 4), p[3], v3(c.getPoint(1)[0])",
     "(2, (0.6667, 0.3333, 0.0), (0.0, 0.0, 1.0), 0.3989, 4278255360, (0.3333, 0.6667, 0.0))"},
    {"m = mesh.Mesh()\n"
     "m.set([0, 1, 2, 0, 1, 3], [(0, 0, 0), (1, 0, 0), (2, 0, 0), (0.001, 0.001, 0)])\n"
     "c.addMeshFaces(m, 1)\n"
     "r = c.getPointCount()",
     "0"},
    {"seven = mesh.Mesh()\n"
     "seven.set([0, 1, 2, 2, 1, 0, 1], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
     "huge = mesh.Mesh()\n"
     "huge.set([0, 1, 2, 0, 1, 2], [(0, 0, 0), (1e30, 0, 0), (0, 1e30, 0)])\n"
     "r = [refused(f) for f in (lambda: c.addMeshFaces(seven, 0), lambda: c.addMeshFaces(huge, 0),\n"
     "                          lambda: c.addMeshFaces(c, 0), lambda: c.addMeshFaces(square(), 'red'))]",
     "[('ValueError', 'addMeshFaces: 7 indices are not whole triangles', True), "
     "('ValueError', 'addMeshFaces: triangle 0 is not finite', True), "
     "('TypeError', 'addMeshFaces expected a mesh.Mesh.', True), "
     "('TypeError', 'addMeshFaces: argument 2 must be a float4, a tuple or a number, not str', True)]"},
    // 65535 / 17 = 3855 disks fill one mesh of 16-segment fans exactly.
    {"for i in range(3855): c.addPoint((i, 0, 0), (0, 1, 0), 1, 0)\n"
     "one = c.createDiskMeshes()\n"
     "for i in range(145): c.addPoint((i, 1, 0), (0, 1, 0), 20, 0)\n"
     "two = c.createDiskMeshes()\n"
     "r = [(m.getVertexCount(), m.getTriCount()) for m in one + two]",
     "[(65535, 61680), (65535, 61680), (2465, 2320)]"},
    {"c.addPoint((1, 2, 3), (0, 0, 1), 2, 0x80FF0000)\n"
     "m = c.createDiskMeshes(4)[0]\n"
     "r = [v3(m.getVertex(i), 1) for i in range(m.getVertexCount())], [m.getTri(t) for t in range(m.getTriCount())]",
     "([(1.0, 2.0, 3.0), (-1.0, 2.0, 3.0), (1.0, 4.0, 3.0), (3.0, 2.0, 3.0), (1.0, 0.0, 3.0)], "
     "[(1, 0, 2), (2, 0, 3), (3, 0, 4), (4, 0, 1)])"},
    // A radius of 8 or more is drawn as 8; a tilted normal turns about up = (0, 0, -1).
    {"c.addPoint((0, 0, 0), (1, 0, 0), 100, 0)\n"
     "m = c.createDiskMeshes(2)[0]\n"
     "r = [v3(m.getVertex(i), 1) for i in range(3)]",
     "[(0.0, 0.0, 0.0), (0.0, 8.0, 0.0), (0.0, -8.0, 0.0)]"},
};
INSTANTIATE_TEST_SUITE_P(PointCloud, PyPointCloudCases, testing::ValuesIn(CLOUD_CASES));

// Occlusion results are the open share, so 1.0 means nothing is in the way, and an empty cloud
// gives that. getNearestPoint answers an index, or None for an empty cloud. The point (9, 9, 0)
// added after the tree was built would be index 3 at distance 0; the tree answers 1 instead, whose
// squared distance of 82 ties with point 2. A disk covers only the side its normal faces: the last
// case's receiver at z = -2 is behind the disk and gets 1.0, which also shows that the disk added
// later is not seen.
const PyScriptCase TREE_CASES[] = {
    {"r = [refused(f) for f in (lambda: pointCloud.PointBSP(3), lambda: pointCloud.PointHierarchy(None),\n"
     "                          lambda: pointCloud.PointBSP(c, c), lambda: pointCloud.PointBSP(cloud=c))]",
     "[('TypeError', 'PointBSP expected a pointCloud.PointCloud.', True), "
     "('TypeError', 'PointHierarchy expected a pointCloud.PointCloud.', True), "
     "('TypeError', 'PointBSP() takes exactly 1 argument (2 given)', True), "
     "('TypeError', 'PointBSP() takes no keyword arguments', True)]"},
    {"t = pointCloud.PointBSP(c)\nr = t.getNearestPoint((1, 2, 3))", "None"},
    {"for p in ((0, 0, 0), (10, 0, 0), (0, 10, 0)): c.addPoint(p, (0, 0, 1), 1, 0)\n"
     "t = pointCloud.PointBSP(c)\n"
     "c.addPoint((9, 9, 0), (0, 0, 1), 1, 0)\n"
     "del c\n"
     "r = t.getNearestPoint((9, 1, 0)), t.getNearestPoint(float3(9, 9, 0)), t.getNearestPoint(0)",
     "(1, 1, 0)"},
    // A facing disk of radius 3 at distance 1 covers the +z face of the raster cube.
    {"h = pointCloud.PointHierarchy(c)\n"
     "r = h.computeOcclusion((0, 0, 0), (0, 0, 1)), v3(h.computeIrradiance((0, 0, 0), (0, 0, 1), 2))",
     "(1.0, (0.0, 0.0, 0.0))"},
    {"h = pointCloud.PointHierarchy(c)\nr = refused(lambda: h.computeOcclusion(0, 1, 'x'))",
     "('TypeError', 'computeOcclusion: must be real number, not str', True)"},
    {"c.addPoint((0, 0, 1), (0, 0, -1), 3, 0xFFFFFFFF)\n"
     "h = pointCloud.PointHierarchy(c)\n"
     "c.addPoint((0, 0, 0.5), (0, 0, -1), 3, 0)\n"
     "r = (round(h.computeOcclusion((0, 0, 0), (0, 0, 1), 0.0), 4), round(h.computeOcclusion(0, (0, 0, -1)), 4),\n"
     "     round(h.computeIrradiance((0, 0, 0), (0, 0, 1)).x, 4))",
     "(0.8333, 1.0, 0.4839)"},
    {"t = pointCloud.OcclusionTree(c)\n"
     "r = [refused(f) for f in (lambda: pointCloud.OcclusionTree(3), lambda: t.applyVertexColors(square(), 4),\n"
     "                          lambda: t.applyVertexColors(c, 4), lambda: t.query(0))]",
     "[('TypeError', 'OcclusionTree expected a pointCloud.PointCloud.', True), "
     "('ValueError', 'applyVertexColors: the mesh has 0 normals for 4 positions', True), "
     "('TypeError', 'applyVertexColors expected a mesh.Mesh.', True), "
     "('TypeError', 'query() takes at least 2 arguments (1 given)', True)]"},
    {"t = pointCloud.OcclusionTree(c)\n"
     "t.compute()\n"
     "e = t.extractLevel(0)\n"
     "r = t.query(0, (0, 0, 1)), type(e).__name__, e.getPointCount()",
     "(1.0, 'PointCloud', 0)"},
    // A unit disk 2 below a receiver facing it covers 1 / (1 + 4); the tree keeps its copy.
    {"c.addPoint((0, 0, 0), (0, 0, 1), 1, 0)\n"
     "t = pointCloud.OcclusionTree(c)\n"
     "c.addPoint((0, 0, 1), (0, 0, -1), 1, 0)\n"
     "t.compute(3, 4.0)\n"
     "r = (round(t.query((0, 0, 2), (0, 0, -1)), 4), round(t.query((0, 0, 2), (0, 0, -1), 0), 4),\n"
     "     t.query((0, 0, -2), (0, 0, 1)), t.extractLevel(5).getPointCount())",
     "(0.8, 0.8, 1.0, 1)"},
};
INSTANTIATE_TEST_SUITE_P(Trees, PyPointCloudCases, testing::ValuesIn(TREE_CASES));

// s: a scene with the unit square as mesh 0; up: the normal (0, 0, 1).
const PyScriptCase SCENE_CASES[] = {
    {"s = pointCloud.LightScene()\ns.addMeshData(square())\nup = (0, 0, 1)\n"
     "r = [refused(f) for f in (lambda: s.addMeshInstance(1, float4x3()), lambda: s.addMeshInstance(0, 5),\n"
     "                          lambda: s.addMeshData(c), lambda: s.addHemiLight(0, 0),\n"
     "                          lambda: s.getIrradiance(0, (0, 0, 1.06), 4), lambda: s.getOcclusion(0, up, 0, 1),\n"
     "                          lambda: s.getOcclusion(0, up, 4, math.nan), lambda: s.getOcclusion(0, up, -1, 1),\n"
     "                          lambda: s.addPointLightIR((0, 0, 1), (1, 1, 1), -1),\n"
     "                          lambda: s.computeIrradiance([0], [(0, 0, 1.06)]),\n"
     "                          lambda: s.computeIrradiance([0, 0], [up, (0, 0, 1.006)], 4, 0.5),\n"
     "                          lambda: s.computeIrradiance([0], [up], 4, -1),\n"
     "                          lambda: s.computeIrradiance([0], [up], 4, math.nan),\n"
     "                          lambda: s.computeIrradiance([0], []), lambda: s.computeRadiance((0,), [up]),\n"
     "                          lambda: s.computeRadiance([0], ['x']))]\n"
     "nan, inf = math.nan, math.inf\n"
     "bad = [refused(f) for f in (lambda: s.getOcclusion((nan, 0, 0), up, 4, 1), lambda: s.getOcclusion(0, (0, 0, nan), 4, 1),\n"
     "      lambda: s.getIrradiance((0, inf, 0), up, 4), lambda: s.getRadiance(nan, up), lambda: s.getRadiance(0, inf),\n"
     "      lambda: s.trace((0, 0, -inf), up), lambda: s.trace(0, (nan, 0, 1)), lambda: s.addPointLight(nan, 1),\n"
     "      lambda: s.addPointLightIR((inf, 0, 0), 1, 4), lambda: s.addHemiLight(nan, up, 1),\n"
     "      lambda: s.addHemiLight(0, (0, nan, 1), 1), lambda: s.computeIrradiance([0, (0, nan, 0)], [up, up]),\n"
     "      lambda: s.computeRadiance([0], [(0, 0, inf)]))]\n"
     "r = r, bad\n"
     "r = r, len(s.computeIrradiance([0, 0], [up, (0, 0, 1.04)], 1)), len(s.computeRadiance([], []))",
     "(([('IndexError', 'addMeshInstance: mesh 1 is past the 1 meshes', True), "
     "('TypeError', 'addMeshInstance expected a core.float4x3.', True), "
     "('TypeError', 'addMeshData expected a mesh.Mesh.', True), "
     "('TypeError', 'addHemiLight() takes exactly 3 arguments (2 given)', True), "
     "('ValueError', 'getIrradiance: the normal (0, 0, 1.06) is not a unit vector', True), "
     "('ValueError', 'getOcclusion: the count is 0', True), "
     "('ValueError', 'getOcclusion: the distance is not a number', True), "
     "('ValueError', 'getOcclusion: the count -1 is below 0', True), "
     "('ValueError', 'addPointLightIR: the sample count -1 is below 0', True), "
     "('ValueError', 'computeIrradiance: normal 0 (0, 0, 1.06) is not a unit vector', True), "
     "('ValueError', 'computeIrradiance: normal 1 (0, 0, 1.006) is not a unit vector', True), "
     "('ValueError', 'computeIrradiance: the spacing -1 is not 0 or more', True), "
     "('ValueError', 'computeIrradiance: the spacing nan is not 0 or more', True), "
     "('ValueError', 'computeIrradiance: 1 positions and 0 normals', True), "
     "('TypeError', 'computeRadiance: positions and normals must be lists', True), "
     "('TypeError', 'computeRadiance: normals item 0 must be a float3, a tuple or a number, not str', True)], "
     "[('ValueError', 'getOcclusion: the position (nan, 0, 0) is not finite', True), "
     "('ValueError', 'getOcclusion: the normal (0, 0, nan) is not finite', True), "
     "('ValueError', 'getIrradiance: the position (0, inf, 0) is not finite', True), "
     "('ValueError', 'getRadiance: the position (nan, nan, nan) is not finite', True), "
     "('ValueError', 'getRadiance: the normal (inf, inf, inf) is not finite', True), "
     "('ValueError', 'trace: the origin (0, 0, -inf) is not finite', True), "
     "('ValueError', 'trace: the direction (nan, 0, 1) is not finite', True), "
     "('ValueError', 'addPointLight: the position (nan, nan, nan) is not finite', True), "
     "('ValueError', 'addPointLightIR: the position (inf, 0, 0) is not finite', True), "
     "('ValueError', 'addHemiLight: the position (nan, nan, nan) is not finite', True), "
     "('ValueError', 'addHemiLight: the direction (0, nan, 1) is not finite', True), "
     "('ValueError', 'computeIrradiance: positions item 1 (0, nan, 0) is not finite', True), "
     "('ValueError', 'computeRadiance: normals item 0 (0, 0, inf) is not finite', True)]), 2, 0)"},
    // A light 2 above the receiver gives 1 / 2; the square placed between them blocks it.
    {"s = pointCloud.LightScene()\nup = (0, 0, 1)\n"
     "s.addPointLight((0, 0, 2), (1, 1, 1))\n"
     "r = [v3(s.getRadiance(0, up)), s.trace(0, up), s.debugGetCache(), s.getOcclusion(0, up, 8, 10)]\n"
     "s.addMeshData(square())\n"
     "s.addMeshInstance(0, float4x3((1, 0, 0, -0.5), (0, 1, 0, -0.5), (0, 0, 1, 1)))\n"
     "s.addHemiLight((3, 0, 0), (-1, 0, 0), (0, 2, 0))\n"
     "s.addPointLightIR((0, 0, 0.5), (1, 1, 1), 16)\n"
     "h = s.trace((0.25, 0, 0), up)\n"
     "r += [v3(s.getRadiance(0, up)), v3(h[0]), v3(h[1], 1), [v3(v) for v in s.computeRadiance([0], [up])],\n"
     "      s.getOcclusion(0, up, 8, 0.5), 0 < s.getOcclusion(0, up, 64, 10) < 1,\n"
     "      [type(v).__name__ for v in s.computeIrradiance([0, (0.1, 0, 0)], [up, up], 2, 0.5)]]",
     "[(0.5, 0.5, 0.5), None, None, 1.0, (0.0, 0.0, 0.0), (0.25, 0.0, 1.0), (0.0, 0.0, 1.0), "
     "[(0.0, 0.0, 0.0)], 1.0, True, ['float3', 'float3']]"},
    // Calls of many samples take them in batches, looking for a quit signal between two;
    // the result is still the mean over all of them. The square placed over x > 0 above
    // the receiver hides half its hemisphere.
    {"s = pointCloud.LightScene()\nup = (0, 0, 1)\n"
     "s.addMeshData(square())\n"
     "s.addMeshInstance(0, float4x3((1000, 0, 0, 0), (0, 2000, 0, -1000), (0, 0, 1, 1)))\n"
     "s.addPointLight((0, 0, 2), (1, 1, 1))\n"
     "e, few = s.getIrradiance(0, up, 40000), s.getIrradiance(0, up, 16384)\n"
     "r = abs(s.getOcclusion(0, up, 40000, 1e6) - 0.5) < 0.02, abs(e.x - few.x) < 0.05 * few.x, e.x == e.y == e.z",
     "(True, True, True)"},
};
INSTANTIATE_TEST_SUITE_P(LightScene, PyPointCloudCases, testing::ValuesIn(SCENE_CASES));

// Makes an empty cloud through the module, as a script would. The caller owns the reference. If
// the import or the call fails the answer is null and the Python error stays set, ready for
// PyTestTakeError.
PyObject* PointCloudObject() {
    PyObject* module = PyImport_ImportModule("pointCloud");
    PyObject* cloud = module ? PyObject_CallMethod(module, "PointCloud", nullptr) : nullptr;
    Py_XDECREF(module);
    return cloud;
}

// The disk mesh is a position and diffuse mesh with every vertex in the disk's colour.
TEST(PyPointCloud, DiskMeshesCarryPositionsAndColours) {
    // This test does not go through PyTestRun, so it has to do the start itself before its first
    // Python call.
    PyTestStart();
    PyObject* cloud = PointCloudObject();
    ASSERT_NE(cloud, nullptr) << PyTestTakeError();
    // The outer brackets are the argument tuple: position, normal, radius, colour. The format k
    // reads an unsigned long from the variable arguments, so the colour needs its ul suffix; a
    // narrower type there would be undefined behaviour.
    PyObject* done = PyObject_CallMethod(cloud, "addPoint", "((fff)(fff)fk)", 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 1.f,
                                         0x80402010ul);
    ASSERT_NE(done, nullptr) << PyTestTakeError();
    // Three segments give four vertices, the centre and three on the rim, and three triangles,
    // hence the 9 indices below.
    PyObject* list = PyObject_CallMethod(cloud, "createDiskMeshes", "(I)", 3u);
    ASSERT_NE(list, nullptr) << PyTestTakeError();
    // This stops the test on a wrong size because PyList_GET_ITEM reads the list without a bounds
    // check.
    ASSERT_EQ(PyList_GET_SIZE(list), 1);
    // The item is borrowed and mesh points into it, so list must be held until the last read of
    // mesh.
    const MeshData* mesh = PyMeshGet(PyList_GET_ITEM(list, 0), "test");
    ASSERT_NE(mesh, nullptr);
    // Compared for equality and not by bit, so an added normal or texture coordinate would fail
    // here too.
    EXPECT_EQ(mesh->fvf, u32(GR_FVF_POSITION | GR_FVF_DIFFUSE));
    EXPECT_EQ(mesh->VertexCount(), 4u);
    ASSERT_EQ(mesh->color.Count(), 4u);
    // The four bytes of the colour all differ, so channels swapped on the way would show.
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(mesh->color[i], 0x80402010u);
    EXPECT_EQ(mesh->index.Count(), 9u);
    for (PyObject* o : {list, done, cloud})
        Py_DECREF(o);
}

// A mesh record that names a vertex it lacks (no script can make one) is refused.
TEST(PyPointCloud, MeshesNamingVerticesPastTheirsAreRefused) {
    PyTestStart();
    MeshData* data = new MeshData;
    // The points (0, 0), (1, 1) and (2, 4) are not on one line. The triangle has an area of 1, so
    // it cannot be dropped as a flat one before its indices matter.
    for (unsigned i = 0; i < 3; ++i)
        data->position.Add({float(i), float(i * i), 0});
    // Index 3 is the first value past the three vertices, so a check that is off by one would let
    // it through.
    for (u16 index : {0, 1, 3})
        data->index.Add(index);
    data->fvf = GR_FVF_POSITION;
    // The mesh object now holds the record. The test releases the object at the end and does not
    // delete data itself.
    PyObject* mesh = PyMeshWrap(data);
    PyObject* cloud = PointCloudObject();
    PyObject* module = PyImport_ImportModule("pointCloud");
    PyObject* scene = module ? PyObject_CallMethod(module, "LightScene", nullptr) : nullptr;
    ASSERT_TRUE(mesh && cloud && scene) << PyTestTakeError();
    // Null means the call raised. The error is taken before the next call because Python code must
    // not be run with an exception pending. The format O adds a reference of its own, so mesh
    // still belongs to the test.
    EXPECT_EQ(PyObject_CallMethod(cloud, "addMeshFaces", "(Oi)", mesh, 0), nullptr);
    EXPECT_EQ(PyTestTakeError(), "ValueError: addMeshFaces: index 2 names vertex 3 of 3");
    // The scene takes meshes by a different method, which must make the same check under its own
    // name.
    EXPECT_EQ(PyObject_CallMethod(scene, "addMeshData", "(O)", mesh), nullptr);
    EXPECT_EQ(PyTestTakeError(), "ValueError: addMeshData: index 2 names vertex 3 of 3");
    // The refused mesh was not added.
    PyObject* core = PyImport_ImportModule("core");
    // The matrix only has to be of the right type, since the mesh number is what gets refused.
    PyObject* identity = core ? PyObject_CallMethod(core, "float4x3", nullptr) : nullptr;
    ASSERT_NE(identity, nullptr) << PyTestTakeError();
    // Number 0 would be valid had the scene kept the refused mesh, so the count of 0 in the
    // message shows that it was not stored.
    EXPECT_EQ(PyObject_CallMethod(scene, "addMeshInstance", "(iO)", 0, identity), nullptr);
    EXPECT_EQ(PyTestTakeError(), "IndexError: addMeshInstance: mesh 0 is past the 0 meshes");
    for (PyObject* o : {identity, core, scene, module, mesh, cloud})
        Py_DECREF(o);
}

// Every vertex takes its accessibility as grey and alpha: one under a facing disk of
// radius 1 at height 2 keeps floor(0.8 * 255), one above the disk all 255.
TEST(PyPointCloud, ApplyVertexColorsWritesTheAccessibility) {
    PyTestStart();
    MeshData* data = new MeshData;
    data->position.Add({0, 0, 0});
    // At height 3 and facing up, this vertex has the whole disk below it, so nothing is hidden.
    data->position.Add({10, 0, 3});
    // There must be one normal for each position: applyVertexColors refuses a mesh whose counts
    // differ.
    data->normal.Add({0, 0, 1});
    data->normal.Add({0, 0, 1});
    data->fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
    PyObject* mesh = PyMeshWrap(data);
    PyObject* cloud = PointCloudObject();
    ASSERT_TRUE(mesh && cloud) << PyTestTakeError();
    // The disk faces down, towards the first vertex, and goes in before the tree is made because
    // the tree does not see later additions.
    PyObject* done = PyObject_CallMethod(cloud, "addPoint", "((fff)(fff)fk)", 0.f, 0.f, 2.f, 0.f, 0.f, -1.f, 1.f, 0ul);
    PyObject* module = PyImport_ImportModule("pointCloud");
    PyObject* tree = module ? PyObject_CallMethod(module, "OcclusionTree", "(O)", cloud) : nullptr;
    // No compute call comes first, so the colours rest on what the tree knows from its
    // construction.
    PyObject* applied = tree ? PyObject_CallMethod(tree, "applyVertexColors", "(Of)", mesh, 4.0f) : nullptr;
    ASSERT_TRUE(done && applied) << PyTestTakeError();
    // The diffuse flag joins the two the mesh had. It is read through data, which still points at
    // the record inside mesh, so this has to come before the release below.
    EXPECT_EQ(data->fvf, u32(GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_DIFFUSE));
    ASSERT_EQ(data->color.Count(), 2u);
    // The open share is 1 - 1 / (1 + 4) = 0.8, and 0.8 * 255 = 204 is 0xCC, repeated in all four
    // bytes.
    EXPECT_EQ(data->color[0], 0xCCCCCCCCu);
    EXPECT_EQ(data->color[1], 0xFFFFFFFFu);
    for (PyObject* o : {applied, tree, module, done, cloud, mesh})
        Py_DECREF(o);
}

class PyPointCloudFileTest : public TempDirTest {
protected:
    // Puts the prelude and d, the temporary directory with a closing slash, in front of the code.
    // The path is pasted into a single-quoted Python string, so it must hold no quote or
    // backslash. Each Run starts with a new empty c, but files stay from one Run to the next
    // within a test.
    std::string Run(const std::string& code) {
        return PyTestRun(std::string(CLOUD_PRELUDE) + "d = '" + m_system + "/'\n" + code);
    }
};

TEST_F(PyPointCloudFileTest, SaveAndLoadReportTheirOutcome) {
    // Has to exist before the first load, as the messages of failed loads are read from it
    // afterwards.
    PyTestLogCapture log;
    // Both failures are answered with False and not an exception: saving into a directory that
    // does not exist, and loading a file that does not. After the second, e still has the two
    // points of its earlier load.
    EXPECT_EQ(Run("c.addPoint((1, 2, 3), (0, 1, 0), 0.5, 0xFF102030)\n"
                  "c.addPoint((-1, 0, 2), (1, 0, 0), 1.5, 7)\n"
                  "e = pointCloud.PointCloud()\n"
                  "r = (c.save(d + 'a.ptcd'), e.load(d + 'a.ptcd'), [e.getPoint(i)[2:] for i in range(2)],\n"
                  "     [v3(b) for b in e.getBounds()], c.save(d + 'no/such/a.ptcd'), e.load(d + 'b.ptcd'),\n"
                  "     e.getPointCount())"),
              "(True, True, [(0.5, 4279246896), (1.5, 7)], [(-1.0, 0.0, 2.0), (1.0, 2.0, 3.0)], False, False, 2)");
    // Plain text in place of a cloud, to make a load fail on contents and not on a missing file.
    Make("mesh.ptcd", "not a point cloud");
    // c has a point of its own before the load, so a count of 1 shows that a failed load does not
    // empty it.
    EXPECT_EQ(Run("c.addPoint(0, (0, 0, 1), 1, 0)\nr = c.load(d + 'mesh.ptcd'), c.getPointCount()"), "(False, 1)");
    EXPECT_NE(log.Take().find(u"PointCloud::Load"), std::u16string::npos);
    // A saved cloud whose root type is then changed is a file of another kind.
    EXPECT_EQ(Run("c.addPoint(0, (0, 0, 1), 1, 0)\n"
                  "c.save(d + 'two.ptcd')\n"
                  "b = bytearray(open(d + 'two.ptcd', 'rb').read())\n"
                  "at = b.index(b'PTCD')\n"
                  "b[at:at + 4] = b'MESH'\n"
                  "open(d + 'two.ptcd', 'wb').write(b)\n"
                  "c.addPoint(0, (0, 0, 1), 1, 0)\n"
                  "r = c.load(d + 'two.ptcd'), c.getPointCount()"),
              "(False, 2)");
    // Naming both types proves that the root type was the reason for the refusal. The script swaps
    // four bytes for four, so offsets and sizes in the file stay right. Its open calls keep no
    // variable, and CPython closes such a file at the end of the statement, so the bytes are on
    // disk before load reads them. The file holds one point and c two, so the count of 2 shows
    // that c was left alone.
    EXPECT_NE(log.Take().find(u"PointCloud::Load - the PackFile's root type is 'MESH', not 'PTCD'"),
              std::u16string::npos);
}

}  // namespace
