// The sh module: coefficients through get and set, lights added up, cube files, and the
// constants apply and applyPrt leave on a model.
#include "Gfx/PySh.h"

#include <gtest/gtest.h>

#include <string>

#include "Engine/Gr/GrModel.h"
#include "Gfx/Sh/Sh.h"
#include "Gfx/tests/PyMaterialRun.h"
#include "Services/Token/Token.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

namespace {

// err(call): the exception a call raises; same(a, b): lists equal item by item.
constexpr const char* SH_PRELUDE =
    PY_TEST_ERR
    "def close(a, b, tolerance=1e-5): return len(a) == len(b) and all(abs(x - y) <= tolerance for x, y in zip(a, b))\n";

// The prelude ends in a newline, so code starts on a line of its own and its first statement needs
// no indent. The runner also supplies the name material, which the refusal cases pass where a
// gr.Model is expected.
std::string RunSh(const std::string& code) { return PyTestRunWithMaterial(SH_PRELUDE + code); }

// Holds no state of its own: a case is only a script and the text expected for its r.
class PyShCases : public testing::TestWithParam<PyScriptCase> {};

// The script is streamed into the failure message, because the generated test name carries only an
// index.
TEST_P(PyShCases, GivesTheExpectedResult) { EXPECT_EQ(RunSh(GetParam().code), GetParam().expected) << GetParam().code; }

// A record of order n holds 3 * n * n floats: 27 at order 3, 48 at order 4. In the red light case
// 1.181636 is 4 pi / 3 times 0.282095, the constant basis function, and 2.046654 is 4 pi / 3 times
// 0.488603, the linear one along z; x and y give 0 because the light points down neither. The
// refused calls share one t3, and the last comparison checks that it still holds just the light it
// started with.
const PyScriptCase SH_CASES[] = {
    {"r = (sorted(n for n in dir(sh) if not n.startswith('_')), sh.Sh.__doc__,\n"
     "     [n for n in dir(sh.Sh) if not n.startswith('_')])",
     "(['Sh'], 'Sh object', ['add', 'addConeLight', 'addDirectionalLight', 'addHemisphericalLight', "
     "'addSphericalLight', 'apply', 'applyPrt', 'get', 'projectCubemap', 'scale', 'set', 'zero'])"},
    // A new record is zero, and stays zero whatever it is scaled by.
    {"s = sh.Sh(3); a = s.get(); s.scale(12.5); r = len(a), set(a), set(s.get())", "(27, {0.0}, {0.0})"},
    // Each light, added twice, is exactly twice the light added once.
    {"out = []\n"
     "for add in (lambda s: s.addDirectionalLight((1, 2, 3), (1, 0.5, 0.25)),\n"
     "            lambda s: s.addConeLight(float3(0, 1, 0), 0.5, 2),\n"
     "            lambda s: s.addSphericalLight((3, 0, 4), 1.5, (1, 2, 3)),\n"
     "            lambda s: s.addHemisphericalLight((0, 0, 1), (1, 1, 1), (0.5, 0.2, 0))):\n"
     "    s = sh.Sh(5); add(s); once = s.get(); add(s)\n"
     "    out.append(any(once) and s.get() == [2 * x for x in once])\n"
     "r = out",
     "[True, True, True, True]"},
    // set then get: the same interleaved list; add sums record by record; zero clears.
    {"s = sh.Sh(4); v = [i * 0.25 - 3 for i in range(48)]; s.set(v); t = sh.Sh(4); t.set(v); t.add(s)\n"
     "a = s.get(); b = t.get(); t.zero(); r = a == v, b == [2 * x for x in v], set(t.get())",
     "(True, True, {0.0})"},
    // get interleaves the channels: a red light touches every third item only (at order 2
    // the light is 4 pi / 3 times the basis at its direction).
    {"s = sh.Sh(2); s.addDirectionalLight((0, 0, 1), (1, 0, 0)); g = s.get()\n"
     "r = [round(x, 6) for x in g[0::3]], set(g[1::3]), set(g[2::3])",
     "([1.181636, 0.0, 2.046654, 0.0], {0.0}, {0.0})"},
    {"t3 = sh.Sh(3); t4 = sh.Sh(4); t3.addDirectionalLight((0, 1, 0), 1); before = t3.get()\n"
     "r = [err(f) for f in (lambda: sh.Sh(1), lambda: sh.Sh(7), lambda: sh.Sh(-1), lambda: sh.Sh('3'),\n"
     "    lambda: t3.add(t4), lambda: t3.add(3), lambda: sh.Sh(2).apply(), lambda: t3.applyPrt(mesh.Mesh()),\n"
     "    lambda: t3.set(before[:-1]), lambda: t3.set(before + [0]), lambda: t3.set(tuple(before)),\n"
     "    lambda: t3.set(before[:-1] + ['x']), lambda: t3.apply(None), lambda: t3.apply(material),\n"
     "    lambda: t3.addDirectionalLight((0, 0, 0), 1), lambda: t3.addDirectionalLight((math.nan, 0, 1), 1),\n"
     "    lambda: t3.addConeLight((0, 0, 1), math.inf, 1), lambda: t3.addSphericalLight((1, 1, 1), 1, math.nan),\n"
     "    lambda: t3.addHemisphericalLight((0, 1, 0), 1, 'x'), lambda: t3.addHemisphericalLight((0, 1, 0), 1))]\n"
     "r = r, t3.get() == before",
     "([('ValueError', 'Sh: order 1 is not 2 to 6'), ('ValueError', 'Sh: order 7 is not 2 to 6'), "
     "('ValueError', 'Sh: order -1 is not 2 to 6'), "
     "('TypeError', \"Sh: 'str' object cannot be interpreted as an integer\"), "
     "('ValueError', 'add: order 4 added to order 3'), ('TypeError', 'add expected a sh.Sh.'), "
     "('ValueError', 'apply: order 2 is below 3'), ('ValueError', 'applyPrt: order 3 is not 6'), "
     "('ValueError', 'set: 26 items for order 3, which takes 27'), "
     "('ValueError', 'set: 28 items for order 3, which takes 27'), ('TypeError', 'set expected a list.'), "
     "('TypeError', 'set: values item 26 must be a number, not str'), ('TypeError', 'apply expected a gr.Model.'), "
     "('TypeError', 'apply expected a gr.Model.'), "
     "('ValueError', 'addDirectionalLight: a value is not finite, or the direction is zero'), "
     "('ValueError', 'addDirectionalLight: a value is not finite, or the direction is zero'), "
     "('ValueError', 'addConeLight: a value is not finite, or the direction is zero'), "
     "('ValueError', 'addSphericalLight: a value is not finite, or the direction is zero'), "
     "('TypeError', 'addHemispheicalLight: argument 3 must be a float3, a tuple or a number, not str'), "
     "('TypeError', 'addHemispheicalLight() takes exactly 3 arguments (2 given)')], True)"},
    {"s = sh.Sh(6); m = mesh.Mesh()\n"
     "r = [err(f) for f in (lambda: s.applyPrt(m), lambda: s.applyPrt(3), lambda: s.applyPrt(m, material))]",
     "[('ValueError', \"applyPrt: the mesh's pcaBasis holds 0 floats, fewer than 972\"), "
     "('TypeError', 'applyPrt expected a mesh.Mesh.'), ('TypeError', 'applyPrt expected a gr.Model.')]"},
};
// Tests are numbered by position in the table, so a row inserted in the middle renames those after
// it. Add rows at the end if a test filter relies on the numbers.
INSTANTIATE_TEST_SUITE_P(Sh, PyShCases, testing::ValuesIn(SH_CASES));

// A DDS cube map of 8 x 8 A32B32G32R32F texels of one colour, written by the script.
constexpr const char* WRITE_CUBE =
    "import struct, tempfile, os\n"
    "def write_cube(path, color):\n"
    "    header = [0x20534444, 124, 0x1007, 8, 8, 0, 0, 1] + [0] * 11 + [32, 4, 116, 0, 0, 0, 0, 0, 0x1008, 0xFE00, 0, 0, 0]\n"
    "    with open(path, 'wb') as f:\n"
    "        f.write(struct.pack('<32I', *header))\n"
    "        f.write(struct.pack('<4f', *color, 1) * (6 * 64))\n"
    "folder = tempfile.mkdtemp()\n"
    "path = os.path.join(folder, 'sky.dds')\n"
    "write_cube(path, (0.25, 0.5, 2.0))\n";

// The name is an engine path: backslashes, and letter case found on the disk.
TEST(PySh, ProjectCubemapReplacesTheCoefficientsOrLogsAndZeroes) {
    // The capture has to exist before the first script runs, since both halves of the test look at
    // what was logged.
    PyTestLogCapture log;
    // A cube of one colour leaves only band 0, where a channel is the colour times 2 sqrt(pi):
    // 0.25 becomes about 0.886227, and dividing by the same factor gives 0.25 back. The light of 5
    // added first must be gone, so the other 24 floats are near 0 only if the projection replaces
    // the record and does not add to it. The file is written as sky.dds and opened as SKY.dds.
    EXPECT_EQ(RunSh(std::string(WRITE_CUBE) +
                  "s = sh.Sh(3); s.addDirectionalLight((1, 0, 0), 5)\n"
                  "s.projectCubemap(os.path.join(folder, 'SKY.dds').replace('/', '\\\\')); g = s.get()\n"
                  "band0 = [x / (2 * math.sqrt(math.pi)) for x in g[:3]]\n"
                  "r = close(band0, [0.25, 0.5, 2.0]), close(g[3:], [0] * 24)\n"),
              "(True, True)");
    // Only the word is searched for, so unrelated log lines do not fail the test.
    EXPECT_EQ(log.Take().find(u"cubemap"), std::u16string::npos);
    // A file that cannot be loaded raises nothing in Python. The light added before must still be
    // cleared, so a caller sees a black record and not the previous lighting.
    EXPECT_EQ(RunSh("s = sh.Sh(3); s.addDirectionalLight((1, 0, 0), 5); s.projectCubemap('missing/sky.dds')\n"
                  "r = set(s.get())"),
              "{0.0}");
    // The message quotes the path as the script gave it.
    EXPECT_NE(log.Take().find(u"Error loading cubemap \"missing/sky.dds\""), std::u16string::npos);
}

// Cube maps in other layouts, written by the script (half floats by NumPy): 8-bit
// A8B8G8R8 (red in the low byte), DXT1 blocks and DX10 headers of half and 32-bit floats
// project like the 32-bit float cube; BC4 is refused with its name in the log.
TEST(PySh, ProjectCubemapReadsEveryLayoutOfTheImageLibrary) {
    PyTestLogCapture log;
    // A file is 128 bytes of header, 20 more when a DXGI format is given, then one face's texels
    // six times over. An 8 x 8 face takes 256 bytes in the 8-bit layout and four blocks of 8 bytes
    // in DXT1, whose two end colours are equal so that index 0 gives the same colour all over.
    // Expected values follow from the bit depth: 51 / 255 is 0.2, 8 / 31 rounds to 0.26 and 32 /
    // 63 to 0.51. The refused BC4 file gives zeros although a light was added first.
    EXPECT_EQ(RunSh(std::string(WRITE_CUBE) +
                    "import numpy as np\n"
                    "def cube(name, pf, texels, dxgi=0):\n"
                    "    header = [0x20534444, 124, 0x1007, 8, 8, 0, 0, 1] + [0] * 11 + [32] + pf + [0x1008, 0xFE00, 0, 0, 0]\n"
                    "    dx10 = struct.pack('<5I', dxgi, 3, 4, 1, 0) if dxgi else b''\n"
                    "    with open(os.path.join(folder, name), 'wb') as f:\n"
                    "        f.write(struct.pack('<32I', *header) + dx10 + texels * 6)\n"
                    "    s = sh.Sh(3); s.addDirectionalLight((1, 0, 0), 5); s.projectCubemap(os.path.join(folder, name))\n"
                    "    return [round(x / (2 * math.sqrt(math.pi)), 2) for x in s.get()[:3]]\n"
                    "dx10 = [4, 0x30315844, 0, 0, 0, 0, 0]\n"
                    "rgb565 = 8 << 11 | 32 << 5 | 31\n"
                    "r = (cube('abgr.dds', [0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000], bytes([51, 102, 255, 255]) * 64),\n"
                    "     cube('half.dds', dx10, np.array([0.25, 0.5, 2.0, 1.0] * 64, dtype='<f2').tobytes(), 10),\n"
                    "     cube('float.dds', dx10, struct.pack('<4f', 0.25, 0.5, 2.0, 1) * 64, 2),\n"
                    "     cube('dxt1.dds', [4, 0x31545844, 0, 0, 0, 0, 0], struct.pack('<HHI', rgb565, rgb565, 0) * 4),\n"
                    "     cube('bc4.dds', dx10, bytes(8) * 4, 80))\n"),
              "([0.2, 0.4, 1.0], [0.25, 0.5, 2.0], [0.25, 0.5, 2.0], [0.26, 0.51, 1.0], [0.0, 0.0, 0.0])");
    // Taken once, so that both searches read the same text.
    const std::u16string logged = log.Take();
    EXPECT_EQ(logged.find(u"abgr.dds"), std::u16string::npos);
    // The log is narrowed character by character only to make a failure readable; the comparison
    // itself is on the 16-bit text.
    EXPECT_NE(logged.find(u"bc4.dds\": DXGI format 80 (BC4_UNORM) is not read"), std::u16string::npos)
        << std::string(logged.begin(), logged.end());
}

// ---- Constants on a model -----------------------------------------------------------------

// Runs code with `model`, a gr.Model of one submodel, and `prt`, a mesh.Mesh whose pcaBasis
// holds basis, as built-in names; answers the model's constant of each name (NaN when none).
class PyShApply : public testing::Test {
protected:
    // Python must be started before the objects below are made. The model and mesh go into the
    // builtins because a script falls back to them for names its globals lack, so the test scripts
    // need no set-up lines.
    void SetUp() override {
        PyTestStart();
        m_dynaset = GrDynasetCreate(GR_FVF_POSITION, 0);
        m_material = GrBuildColorMaterial(0xFFFFFFFF);
        // The model takes an array of geometry handles; the address of this local serves as an
        // array of one, to match the count of 1.
        const Handle geometry = m_dynaset;
        m_model = GrModelCreate(1, &geometry, &m_material, nullptr, nullptr);
        // A fatal failure here leaves SetUp and skips the test body, so nothing below works on a
        // null model.
        ASSERT_NE(m_model, nullptr);
        auto* model = PyObjectNew<PyGrModel>(g_pyGrModel);
        // The wrapper gets a duplicate handle of its own, so the fixture can go on reading m_model
        // and close it itself in TearDown.
        model->model = static_cast<HGrModel>(HandleDuplicate(m_model));
        // This reference is borrowed and must not be released.
        PyObject* builtins = PyEval_GetBuiltins();
        PyDict_SetItemString(builtins, "model", reinterpret_cast<PyObject*>(model));
        // The dictionary took its own reference, so dropping ours leaves it as the owner that
        // keeps the wrapper alive.
        Py_DECREF(model);
        PyObject* prt = PyMeshWrap(new MeshData);
        // Points into the mesh that the script sees as prt, so a test can change the basis from
        // C++ and the next script finds the change.
        m_mesh = PyMeshGet(prt, "test");
        PyDict_SetItemString(builtins, "prt", prt);
        Py_DECREF(prt);
    }
    // The names go first, which drops the dictionary's references to the wrappers; m_mesh must not
    // be used after that. The fixture's own handles are then closed in the reverse order of their
    // creation.
    void TearDown() override {
        PyObject* builtins = PyEval_GetBuiltins();
        PyDict_DelItemString(builtins, "model");
        PyDict_DelItemString(builtins, "prt");
        HandleClose(m_model);
        HandleClose(m_material);
        HandleClose(m_dynaset);
    }
    // The parameter is a reference to an array of exactly SH_CONSTANT_COUNT names, so a list of
    // another length does not compile. Entry i of the answer belongs to names[i].
    std::vector<std::array<float, 4>> Constants(const char* const (&names)[SH_CONSTANT_COUNT]) {
        std::vector<std::array<float, 4>> out;
        CIGrModel* model = IGrModelFromHandle(m_model);
        u32 at = 0;
        for (const char* name : names) {
            // Submodel 0 is the only one, as SetUp creates the model with a count of 1.
            const GrConstant* c = IGrConstantFind(&model->m_submodel[0].constant, TokenFromString(name), &at);
            // NaN equals nothing, itself included, so a constant that was never set fails any
            // comparison and cannot pass for one set to 0.
            out.push_back(c ? std::array<float, 4>{c->value[0], c->value[1], c->value[2], c->value[3]}
                            : std::array<float, 4>{NAN, NAN, NAN, NAN});
        }
        return out;
    }

    HGrDynaset m_dynaset = nullptr;
    HGrMaterial m_material = nullptr;
    HGrModel m_model = nullptr;
    // Borrowed from the prt object; the fixture never deletes it.
    MeshData* m_mesh = nullptr;
};

// With only band 0 filled, nothing depends on direction: x, y and z stay 0 and the whole result
// sits in w.
TEST_F(PyShApply, BandZeroOfOneInEveryChannelSetsOnlyTheConstantTerms) {
    // Fatal on failure, because the constants say nothing about apply if the script did not
    // finish.
    ASSERT_EQ(PyTestRun("s = sh.Sh(3); s.set([1, 1, 1] + [0] * 24); r = s.apply(model)"), "None");
    const std::vector<std::array<float, 4>> c = Constants(SH_CONSTANT_NAMES);
    // One constant for each colour channel; 0.28209478 is 1 / (2 sqrt(pi)), the value of the
    // constant basis function, times the coefficient 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c[i], (std::array<float, 4>{0, 0, 0, 0.28209478f})) << i;
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(c[i], (std::array<float, 4>{0, 0, 0, 0})) << i;
    // The last constant has 1 in w even though no coefficient beyond band 0 is set.
    EXPECT_EQ(c[6], (std::array<float, 4>{0, 0, 0, 1}));
}

// The 972 basis floats are nine times the 108 coefficients of an order 6 record.
TEST_F(PyShApply, ApplyPrtDotsTheMeshBasisWithTheCoefficients) {
    // Every basis float 1: each constant is the sum of its channel's coefficients.
    m_mesh->pcaBasis.SetCount(SH_PRT_BASIS_FLOATS);
    for (u32 i = 0; i < SH_PRT_BASIS_FLOATS; ++i)
        m_mesh->pcaBasis[i] = 1.0f;
    // The list repeats red 1, green 2, blue 0.5 for 36 coefficients a channel, so the sums are 36,
    // 72 and 18. Three different totals show up any mix of channels.
    ASSERT_EQ(PyTestRun("s = sh.Sh(6); s.set([1, 2, 0.5] * 36); r = s.applyPrt(prt, model)"), "None");
    const std::vector<std::array<float, 4>> c = Constants(SH_PRT_CONSTANT_NAMES);
    // The first constant carries one sum for each channel, with w left at 0; the later ones each
    // carry four values of a single channel.
    EXPECT_EQ(c[0], (std::array<float, 4>{36, 72, 18, 0}));
    EXPECT_EQ(c[1], (std::array<float, 4>{36, 36, 36, 36}));
    EXPECT_EQ(c[2], (std::array<float, 4>{36, 36, 36, 36}));
    EXPECT_EQ(c[4], (std::array<float, 4>{72, 72, 72, 72}));
    EXPECT_EQ(c[6], (std::array<float, 4>{18, 18, 18, 18}));
    // One float short: refused, nothing set.
    m_mesh->pcaBasis.SetCount(SH_PRT_BASIS_FLOATS - 1);
    // The script catches the error itself so that r can hold its text. The expected text is in
    // double quotes because Python's repr switches to them when a string contains an apostrophe.
    EXPECT_EQ(PyTestRun("s = sh.Sh(6)\ntry: s.applyPrt(prt, model)\nexcept ValueError as e: r = str(e)"),
              "\"applyPrt: the mesh's pcaBasis holds 971 floats, fewer than 972\"");
    // The refused record was new and all zero, so had any of it been applied, this constant would
    // no longer hold the sums of the first call.
    EXPECT_EQ(Constants(SH_PRT_CONSTANT_NAMES)[0], (std::array<float, 4>{36, 72, 18, 0}));
}

}  // namespace
