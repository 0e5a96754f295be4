// The gr module on the recording back end: the commands device calls send, the quad
// objects, the transform stacks and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrMaterialApi.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Platform/Kernel/DebugOutput.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

namespace {

// same(a, b): whether two core.float4x3 or two core.float4x4 hold exactly the same bits.
PyObject* Same(PyObject*, PyObject* args) {
    // The "O" format hands back borrowed references, so no path through this function has anything
    // to release.
    PyObject *a, *b;
    if (!PyArg_ParseTuple(args, "OO:same", &a, &b))
        return nullptr;
    // The type checks are exact and cover both arguments, so the casts behind the matrix getters
    // fit the objects. memcmp gives 0 for equal bytes, hence the negation. Comparing bits is
    // stricter than comparing floats: 0.0 and -0.0 count as different, and a matrix that was
    // recomputed with a rounding error fails too.
    if (Py_IS_TYPE(a, &PyFloat4x3Type) && Py_IS_TYPE(b, &PyFloat4x3Type))
        return PyBool_FromLong(!std::memcmp(&PyFloat4x3GetMatrix(a), &PyFloat4x3GetMatrix(b), sizeof(Matrix4x3f)));
    if (Py_IS_TYPE(a, &PyFloat4x4Type) && Py_IS_TYPE(b, &PyFloat4x4Type))
        return PyBool_FromLong(!std::memcmp(&PyFloat4x4GetMatrix(a), &PyFloat4x4GetMatrix(b), sizeof(Matrix4x4f)));
    // A 4x3 matrix paired with a 4x4 one ends up here as well, so a test that mixes the types gets
    // an exception rather than a plain False.
    PyErr_SetString(PyExc_TypeError, "same expected two matrices of one type");
    return nullptr;
}
// Python keeps a pointer to this entry in the function object it makes, so the entry has to have
// static lifetime and not sit on the stack of SetUp.
PyMethodDef s_same = {"same", Same, METH_VARARGS, nullptr};

// Run executes script text in the shared namespace m_globals and returns the error as "Type:
// message", or an empty string when nothing was raised. Names a script binds stay there for later
// Run calls and for Repr, which is how the tests pass values from Python back to C++.
class PyGrTest : public testing::Test, protected CPyGrRecorder {
protected:
    using CPyGrRecorder::Run;

    void SetUp() override {
        Start({&s_same});
        // The star import brings float3, float4x3 and the like into the namespace, so the test
        // scripts can use them without a prefix.
        Run("import gr, math\nfrom core import *\n");
        // Starting the dump comes last, so that commands sent while the module was being set up do
        // not show among the lines a test looks at.
        DdiRecorderStartDump();
    }
    void TearDown() override {
        // These are the handles the test itself opened. Each Python material holds a duplicate of
        // its own, so closing these does not close the handle inside the object.
        for (Handle h : m_materials)
            HandleClose(h);
        Stop();
    }

    std::string Repr(const char* name) {
        // The dictionary lends this reference, whereas the repr below is a new one that must be
        // released.
        PyObject* obj = PyDict_GetItemString(m_globals, name);
        PyObject* repr = obj ? PyObject_Repr(obj) : nullptr;
        // The UTF-8 buffer belongs to the repr object, so it is copied into the string before that
        // object is released.
        std::string text = repr ? PyUnicode_AsUTF8(repr) : "<none>";
        Py_XDECREF(repr);
        return text;
    }
    // A gr.Material over a white colour material, bound to name in the namespace.
    HGrMaterial Material(const char* name) {
        HGrMaterial handle = GrBuildColorMaterial(0xFFFFFFFF);
        m_materials.push_back(handle);
        auto* obj = PyObjectNew<PyGrMaterial>(g_pyGrMaterial);
        // The object gets a duplicate, so it and m_materials each own one handle to the same
        // material. The returned original can still be used to look the material up and compare it
        // with what a quad uses.
        obj->material = static_cast<HGrMaterial>(HandleDuplicate(handle));
        PyDict_SetItemString(m_globals, name, reinterpret_cast<PyObject*>(obj));
        // The dictionary took its own reference in the line above. Dropping this one leaves the
        // namespace as the owner.
        Py_DECREF(obj);
        return handle;
    }
    // The recorded lines since the last call that hold text.
    std::string Lines(const char* text) {
        std::istringstream dump(DdiRecorderDump());
        std::string line, out;
        while (std::getline(dump, line))
            if (line.find(text) != std::string::npos)
                out += line + "\n";
        // Restarting the dump is what limits the next call to newer commands. It discards the
        // lines that did not match as well, so a test that wants two kinds of line from the same
        // stretch cannot get them with two calls.
        DdiRecorderStartDump();
        return out;
    }

    std::vector<Handle> m_materials;
};

TEST_F(PyGrTest, RegistersTypesConstantsAndFunctionsInOrder) {
    ASSERT_EQ(Run("r = ([n for n in ('Area', 'Camera', 'DebugModel', 'Device', 'Dynaset', 'Light', 'Material',"
                  " 'Model', 'Render2d', 'Texture') if isinstance(getattr(gr, n), type)],"
                  " gr.FORMAT_DEPTH_24, gr.MATERIAL_UNBOUNDED, gr.COUNTER_VIDMEM_TOTAL, gr.MODE_WINDOWED,"
                  " hasattr(gr, 'MODE_HIDDEN'), hasattr(gr, 'COUNTER_12'), gr.TRANSFORM_WORLD,"
                  " [n for n in gr.__dict__ if n.startswith('transform')][:3])\n"),
              "");
    EXPECT_EQ(Repr("r"),
              "(['Area', 'Camera', 'DebugModel', 'Device', 'Dynaset', 'Light', 'Material', 'Model', 'Render2d', "
              "'Texture'], 27, 134217728, 31, 2, False, False, 2, ['transformBasis', 'transformCoord', "
              "'transformGet'])");
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the text starts with "TypeError". The tests use this form wherever the rest of the
    // message does not matter. Here it shows that a script cannot derive a class from gr.Device.
    EXPECT_EQ(Run("class X(gr.Device): pass\n").rfind("TypeError", 0), 0u);
}

TEST_F(PyGrTest, FogAndClipPlanesSendWhatTheScriptGave) {
    // The two calls cover both forms of colour and both modes. With 0, 0 the command carries mode
    // 0; with a start of 5 it carries mode 2 and the range (5,0). The integer 0xFF00FF00 is split
    // as alpha FF, red 00, green FF, blue 00, which gives (0,1,0,1).
    ASSERT_EQ(Run("d = gr.Device()\nd.setFog(0, 0, (1, 0, 0, 1))\nd.setFog(5, 0, 0xFF00FF00)\nd.flush()\n"), "");
    EXPECT_EQ(Lines("SET_FOG"),
              "c1 q2 SET_FOG mode=0 color0=(1,0,0,1) color1=(0,0,0,0) range0=(0,0) range1=(0,0) param=0\n"
              "c1 q2 SET_FOG mode=2 color0=(0,1,0,1) color1=(0,0,0,0) range0=(5,0) range1=(0,0) param=0\n");
}

TEST_F(PyGrTest, ClipPlaneNoneClearsAndAnyOtherValueSetsOnePlane) {
    // A float fills all four components, so 2.0 becomes (2,2,2,2), while an integer is unpacked
    // like a colour, so 0xFF00FF00 becomes (0,1,0,1). None sends a count of 0. Each value is
    // flushed before the next is set, so that the dump shows three separate commands.
    ASSERT_EQ(Run("d = gr.Device()\nd.clear(gr.CLEAR_COLOR, 0)\n"
                  "d.setClipPlane(2.0)\nd.flush()\nd.setClipPlane(0xFF00FF00)\nd.flush()\n"
                  "d.setClipPlane(None)\nd.flush()\n"),
              "");
    EXPECT_EQ(Lines("SET_CLIP_PLANES"),
              "c1 q2 SET_CLIP_PLANES apply=1 count=1 plane=(2,2,2,2)\n"
              "c1 q2 SET_CLIP_PLANES apply=1 count=1 plane=(0,1,0,1)\n"
              "c1 q2 SET_CLIP_PLANES apply=1 count=0\n");
}

TEST_F(PyGrTest, ReadColorBufferGivesAClearedImageOrRaises) {
    // The pixel that is read, (3, 2), is the last column of the last row of the 4 by 3 image, so a
    // wrong size or row stride is likely to show there.
    ASSERT_EQ(Run("d = gr.Device()\ni = d.readColorBuffer(gr.FORMAT_RGB_888, 4, 3)\n"
                  "r = (i.getWidth(), i.getHeight(), i.getPixel(3, 2) == 0x030201)\n"),
              "");
    EXPECT_EQ(Repr("r"), "(4, 3, True)");
    // Arguments the binding refuses give a ValueError: a format it does not take, a width of 0 and
    // a width of 16385, which is 2^14 + 1.
    EXPECT_EQ(Run("d.readColorBuffer(28, 4, 4)\n").rfind("ValueError", 0), 0u);
    EXPECT_EQ(Run("d.readColorBuffer(gr.FORMAT_ARGB_8888, 0, 4)\n").rfind("ValueError", 0), 0u);
    EXPECT_EQ(Run("d.readColorBuffer(gr.FORMAT_ARGB_8888, 16385, 4)\n").rfind("ValueError", 0), 0u);
    // Makes the recorder answer the read with an error. The arguments are valid this time, so the
    // failure comes from the device and is raised as RuntimeError, not ValueError.
    DdiRecorderSetResult(DDI_CMD_READ_COLOR_BUFFER, DDI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Run("d.readColorBuffer(gr.FORMAT_ARGB_8888, 4, 4)\n").rfind("RuntimeError", 0), 0u);
    // Puts the answer back to success so that the forced failure does not outlast this test.
    DdiRecorderSetResult(DDI_CMD_READ_COLOR_BUFFER, DDI_OK);
}

TEST_F(PyGrTest, DebugModeIsTheDevicesOwn) {
    ASSERT_EQ(Run("d = gr.Device()\nd.setDebugMode(1)\nd.flush()\nr = d.getDebugMode()\n"), "");
    EXPECT_EQ(Repr("r"), "1");
    EXPECT_NE(Lines("SHOW_PERF_HUD").find("show=1"), std::string::npos);
}

TEST_F(PyGrTest, RenderDepthAndShadowsSendsNothing) {
    ASSERT_EQ(Run("d = gr.Device()\nd.flush()\n"), "");
    // Creating the device and flushing it may send commands of their own. Restarting the dump
    // after them means the empty text expected below speaks only for renderDepthAndShadows.
    DdiRecorderStartDump();
    ASSERT_EQ(Run("r = d.renderDepthAndShadows(1, 2)\n"), "");
    EXPECT_EQ(Repr("r"), "None");
    EXPECT_STREQ(DdiRecorderDump(), "");
}

TEST_F(PyGrTest, MetricsHoldInBothModesAndGetMetricReadsTheCurrentOne) {
    ASSERT_EQ(Run("d = gr.Device()\nd.setMetric(gr.METRIC_SIZE_X, 320)\nd.setMode(gr.MODE_WINDOWED)\n"
                  "a = d.getMetric(gr.METRIC_SIZE_X)\nd.setMode(gr.MODE_FULL_SCREEN)\n"
                  "r = (a, d.getMetric(gr.METRIC_SIZE_X), d.getDebugMode())\n"),
              "");
    // The width was set once, before either setMode call, yet reads as 320 in windowed and in full
    // screen mode. The last 0 is the debug mode, which was never set here.
    EXPECT_EQ(Repr("r"), "(320, 320, 0)");
    // Window positions are signed words: -100 is taken and read back.
    ASSERT_EQ(Run("d.setMetric(gr.METRIC_POS_X, -100)\nd.setMetric(gr.METRIC_POS_Y, 2**32 - 7)\n"
                  "r = d.getMetric(gr.METRIC_POS_X), d.getMetric(gr.METRIC_POS_Y)\n"),
              "");
    // 2**32 - 7 is 0xFFFFFFF9, which read as a signed 32-bit word is -7.
    EXPECT_EQ(Repr("r"), "(-100, -7)");
    // An argument may be written as a signed or an unsigned 32-bit number, so the accepted range
    // runs from -2^31 to 2^32 - 1. 2**32 is the first value above it.
    EXPECT_EQ(Run("d.setMetric(gr.METRIC_POS_X, 2**32)\n"),
              "OverflowError: setMetric: argument 2 is out of range for 32 bits (-2147483648 to 4294967295)");
}

TEST_F(PyGrTest, QuadsShareOneModelLeaveTheScriptsTransformsAndTakeTheLastMaterial) {
    // Two different materials are needed to tell whether the second quad really replaces the first
    // one's material.
    HGrMaterial first = Material("m1");
    HGrMaterial second = Material("m2");
    ASSERT_EQ(Run("d = gr.Device()\n"
                  "gr.transformPerspective(gr.TRANSFORM_PROJECTION, 1.0, 50)\n"
                  "gr.transformLookAt(gr.TRANSFORM_VIEW, (1, 2, 3), (0, 0, 0), (0, 1, 0))\n"
                  "gr.transformTranslate(gr.TRANSFORM_WORLD, (4, 5, 6))\n"
                  "f0, w0 = gr.transformGetFrustum(), gr.transformGet(gr.TRANSFORM_WORLD)\n"
                  "d.drawQuad(0.5, 0, 0.25, 0.25, 0.3, m1)\n"),
              "");
    // The reference is borrowed from the namespace, so it stays valid only while the script name d
    // is bound to this device.
    auto* device = reinterpret_cast<PyGrDevice*>(PyDict_GetItemString(m_globals, "d"));
    // Remembered so that it can be compared after the second quad: the same handle then means that
    // the device reused its model instead of building another.
    HGrModel model = device->quadModel;
    ASSERT_TRUE(model);
    // The script passed the duplicate held by m1, while this looks up the original handle. Both
    // lead to the same material object, so comparing the pointers is enough.
    EXPECT_EQ(IGrModelFromHandle(model)->m_submodel[0].material,
              static_cast<CIGrMaterial*>(HandleGetObject(first, GR_MATERIAL_KEY)));
    // f0 and w0 were taken before the first quad, so this covers what both calls did to the
    // stacks. Projection and view are compared through the frustum, because transformGet refuses
    // the view stack, as the refusal cases show. The script had set all three stacks, so a reset
    // to identity would be noticed.
    ASSERT_EQ(Run("d.drawQuad(0, 0, 1, 1, 0, m2)\n"
                  "r = (same(gr.transformGetFrustum(), f0), same(gr.transformGet(gr.TRANSFORM_WORLD), w0))\n"),
              "");
    EXPECT_EQ(Repr("r"), "(True, True)");
    EXPECT_EQ(device->quadModel, model);
    EXPECT_EQ(IGrModelFromHandle(model)->m_submodel[0].material,
              static_cast<CIGrMaterial*>(HandleGetObject(second, GR_MATERIAL_KEY)));
    EXPECT_EQ(Run("d.drawQuad(0, 0, 1, 1, 0, 5)\n"), "TypeError: drawQuad expected gr.Material.");
}

TEST_F(PyGrTest, ARefusedQuadPushLeavesEveryStackAsItWas) {
    Material("m");
    // 29 pushes are as many as the view stack takes, so the push that drawQuad needs is refused.
    // The world stack gets a translation first, so that a matrix left behind by the quad would
    // differ from w0.
    ASSERT_EQ(Run("d = gr.Device()\n"
                  "for i in range(29): gr.transformPush(gr.TRANSFORM_VIEW)\n"
                  "gr.transformTranslate(gr.TRANSFORM_WORLD, (1, 2, 3))\n"
                  "w0, f0 = gr.transformGet(2), gr.transformGetFrustum()\n"),
              "");
    EXPECT_EQ(Run("d.drawQuad(0, 0, 1, 1, 0, m)\n").rfind("IndexError", 0), 0u);
    // Besides comparing the matrices, this pops the 29 levels again. If the refused quad had
    // removed a view level of the script's, one of these pops would raise and the assertion would
    // fail.
    ASSERT_EQ(Run("r = (same(gr.transformGet(2), w0), same(gr.transformGetFrustum(), f0))\n"
                  "for i in range(29): gr.transformPop(gr.TRANSFORM_VIEW)\n"),
              "");
    EXPECT_EQ(Repr("r"), "(True, True)");
}

TEST_F(PyGrTest, CursorIsTheArrowOfTheBlockTable) {
    // The 32 by 32 cursor is stored as 8 by 8 blocks of 4 by 4 pixels, 8 bytes to a block: two
    // 16-bit colours, then 32 bits with a 2-bit index for each pixel.
    u8 blocks[64 * 8];
    PyGrCursorBlocks(blocks);
    // Decode the pixels: black 0, white 1, transparent 3 (colour 0 <= colour 1).
    int index[32][32];
    for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 8; ++bx) {
            // Blocks are stored row by row. Block column 3 of block row 2, for example, starts at
            // byte 8 * (8 * 2 + 3) = 152.
            const u8* b = blocks + 8 * (8 * by + bx);
            // Both colours are checked in every block because the decoding relies on them. With
            // the first colour not greater than the second, index 3 means transparent in this
            // block format; with the order reversed it would be an opaque mix.
            ASSERT_EQ(b[0] | b[1] << 8, 0x0000);
            ASSERT_EQ(b[2] | b[3] << 8, 0xFFFF);
            // The index bytes are joined with the lowest first, so the result does not depend on
            // the byte order of the machine.
            const u32 word = u32(b[4]) | u32(b[5]) << 8 | u32(b[6]) << 16 | u32(b[7]) << 24;
            // The first pixel sits in the lowest two bits. Pixel x = 1, y = 2 of a block is entry
            // 4 * 2 + 1 = 9 and is therefore read after a shift by 18.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    index[4 * by + y][4 * bx + x] = int(word >> (2 * (4 * y + x)) & 3);
        }
    // The usual arrow, drawn by hand: # black, . white, blank transparent; its outline is
    // closed (the tail ends in two black pixels under its white ones) and nothing else is
    // drawn.
    const char* const picture[] = {
        "#",
        "##",
        "#.#",
        "#..#",
        "#...#",
        "#....#",
        "#.....#",
        "#......#",
        "#.......#",
        "#........#",
        "#.........#",
        "#......#####",
        "#...#..#",
        "#..##..#",
        "#.#  #..#",
        "##   #..#",
        "#     #..#",
        "      #..#",
        "       #..#",
        "       #..#",
        "        ##",
    };
    // The picture has 21 rows. The remaining rows, 21 to 31, are compared with an empty string
    // padded below, so they have to be fully transparent.
    constexpr int rows = int(sizeof(picture) / sizeof(picture[0]));
    for (int y = 0; y < 32; ++y) {
        std::string row;
        for (int x = 0; x < 32; ++x)
            row += "#.?"[index[y][x] == 3 ? 2 : index[y][x]];
        std::string expected = y < rows ? picture[y] : "";
        // Blanks in the picture become the character that decoded transparent pixels get, and the
        // resize pads the row on the right. Row 1, "##", thus turns into two black pixels followed
        // by 30 transparent ones.
        for (char& c : expected)
            c = c == ' ' ? '?' : c;
        expected.resize(32, '?');
        EXPECT_EQ(row, expected) << "row " << y;
    }
    // The recorder sees the cursor set and hidden.
    ASSERT_EQ(Run("d = gr.Device()\nd.showCursor(True)\nd.flush()\nd.showCursor(False)\nd.flush()\n"), "");
    EXPECT_EQ(Lines("SET_CURSOR").size() > 0, true);
    // Only a real bool is accepted; the integer 1 is refused although Python treats it as true.
    EXPECT_EQ(Run("d.showCursor(1)\n"), "TypeError: showCursor expected bool.");
}

TEST_F(PyGrTest, PushProductsPopRestoresTheWorldMatrixExactly) {
    // The starting matrix is a rotation, so that it differs from the identity matrices a faulty
    // pop could leave. Restoring it bit for bit after all these products works only if the push
    // saved a copy, since undoing the products by inverse matrices would leave rounding errors.
    // The changed flag is taken before the pop and shows that the comparison can fail at all.
    ASSERT_EQ(Run("gr.transformRotate(2, 0.7, (0, 0, 1))\nw0 = gr.transformGet(2)\n"
                  "gr.transformPush(2)\n"
                  "gr.transformTranslate(2, (1, 2, 3))\ngr.transformScale(2, (2, 3, 4))\n"
                  "gr.transformRotate(2, 1.1, (0, 1, 0))\n"
                  "gr.transformTransformation(2, (1, 1, 1), (0.1, 0.2, 0.3), 2.0)\n"
                  "gr.transformBasis(2, (0, 1, 0, 5), (1, 0, 0, 0), (0, 0, 1, 0))\n"
                  "gr.transformSet(2, float4x3())\n"
                  "changed = not same(gr.transformGet(2), w0)\n"
                  "gr.transformPop(2)\nr = (changed, same(gr.transformGet(2), w0))\n"),
              "");
    EXPECT_EQ(Repr("r"), "(True, True)");
}

TEST_F(PyGrTest, PerspectiveRaisesATinyFieldOfViewToTheFloor) {
    ASSERT_EQ(Run("def frustum(fov):\n"
                  "    gr.transformIdentity(0)\n"
                  "    gr.transformPerspective(0, fov, 100)\n"
                  "    return gr.transformGetFrustum()\n"
                  "r = (same(frustum(0), frustum(1.7044233e-5)), same(frustum(-1), frustum(0)),"
                  " same(frustum(0.5), frustum(0)))\n"),
              "");
    // Angles of 0 and -1 give the same bits as the floor of 1.7044233e-5. The False for 0.5 shows
    // that larger angles are used as given and that the frustum does depend on the angle. The
    // identity call in the helper gives each projection the same starting matrix.
    EXPECT_EQ(Repr("r"), "(True, True, False)");
}

TEST_F(PyGrTest, CoordAndProjectFollowTheStacks) {
    // The identity projection's 4x4 form carries the view depth into w', so a point on
    // the eye's plane projects with w' = 0 and comes back unscaled.
    ASSERT_EQ(Run("gr.transformTranslate(1, (0, 0, 5))\n"
                  "a = gr.transformCoord(1, (1, 2, 3))\n"
                  "b = gr.transformProject((1, 2, 3))\n"
                  "c = gr.transformProject((1, 2, -5))\n"
                  "r = (tuple(a), tuple(b)[:2], tuple(c)[:2])\n"),
              "");
    // The translation moves z from 3 to 8, so the point becomes (1, 2, 8) and projecting divides
    // by 8: 1/8 = 0.125 and 2/8 = 0.25. For the second point the depth is -5 + 5 = 0, and x and y
    // come back as 1 and 2.
    EXPECT_EQ(Repr("r"), "((1.0, 2.0, 8.0), (0.125, 0.25), (1.0, 2.0))");
}

struct RefusalCase {
    const char* code;
    // Only the start has to match, so a bare "ValueError" accepts any message while a longer text
    // also pins the function name or the wording.
    const char* error;  // the start of the expected error text
};

// Each case runs with the full set-up and tear-down of PyGrTest and reads its script from
// GetParam.
class PyGrRefusalTest : public PyGrTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PyGrRefusalTest, RaisesAndLeavesDeviceAndStacksAsTheyWere) {
    // Gives the device and the stacks values that differ from a fresh start, so that a refused
    // call which resets something is noticed. The helper compares the matrices with same and the
    // plain values with ==. It sees only the top of a stack and not its depth.
    ASSERT_EQ(Run("d = gr.Device()\nd.setMode(gr.MODE_WINDOWED)\nd.setMetric(gr.METRIC_SIZE_X, 64)\n"
                  "gr.transformTranslate(2, (1, 2, 3))\ngr.transformPush(1)\n"
                  "def state():\n"
                  "    return (gr.transformGet(2), gr.transformGetFrustum(), d.getMetric(gr.METRIC_SIZE_X),"
                  " d.getDebugMode())\n"
                  "def unchanged(a, b):\n"
                  "    return same(a[0], b[0]) and same(a[1], b[1]) and a[2:] == b[2:]\n"
                  "s0 = state()\n"),
              "");
    const std::string error = Run(GetParam().code);
    // The whole error is printed on a mismatch, as the comparison alone would show no more than a
    // position.
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
    // The pop takes back the push made in the set-up script. It raises, and fails the assertion,
    // if the refused call had already removed that level.
    ASSERT_EQ(Run("r = unchanged(state(), s0)\ngr.transformPop(1)\n"), "");
    EXPECT_EQ(Repr("r"), "True");
}

// Several cases sit right at a limit: counter 32 follows COUNTER_VIDMEM_TOTAL, which is 31, and
// stack 3 follows TRANSFORM_WORLD, which is 2. The 30 pushes succeed until the stack is full, and
// only the last is refused; the earlier ones leave the top matrix as it was, so the state still
// compares equal. The magnitudes in the transformBasis message are squared lengths: the row (2, 0,
// 0) gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, PyGrRefusalTest,
    testing::Values(RefusalCase{"d.setMode(3)", "ValueError: GrDeviceSetMode"},
                    RefusalCase{"d.getMetric(24)", "ValueError"},
                    RefusalCase{"d.setMetric(99, 1)", "ValueError"},
                    RefusalCase{"d.setDebugMode(6)", "ValueError"},
                    RefusalCase{"d.bindTexture(None, 3)", "IndexError"},
                    RefusalCase{"d.bindTexture(5, 0)", "TypeError: Expected gr.Texture."},
                    RefusalCase{"gr.perfGetCounter(32, 0)", "IndexError"},
                    RefusalCase{"gr.perfGetCounter(0, 5)", "IndexError"},
                    RefusalCase{"d.setViewport((0, 0, 2, 1))", "ValueError: GrDeviceSetViewport"},
                    RefusalCase{"d.setViewport((0.5, 0, 0.25, 1))", "ValueError: GrDeviceSetViewport"},
                    RefusalCase{"d.setRenderTarget(None, False)",
                                "ValueError: GrDeviceSetRenderTarget: the back buffer needs its depth buffer"},
                    RefusalCase{"d.setRenderTarget(None, 1)",
                                "TypeError: setRenderTarget expected bool for useDepthBuffer."},
                    RefusalCase{"d.renderFromCamera(None)", "TypeError: renderFromCamera expected a gr.Camera."},
                    RefusalCase{"gr.transformPush(3)", "IndexError"},
                    RefusalCase{"for i in range(30): gr.transformPush(0)", "IndexError: GrTransformPush"},
                    RefusalCase{"gr.transformPop(0)", "IndexError: GrTransformPop"},
                    RefusalCase{"gr.transformSet(0, float4x3())", "ValueError: GrTransformSet"},
                    RefusalCase{"gr.transformSet(2, (1, 2))", "TypeError: Expected core.float4x3."},
                    RefusalCase{"gr.transformGet(1)", "ValueError: GrTransformGet"},
                    RefusalCase{"gr.transformRotate(2, 1, (1, 1, 0))", "ValueError: GrTransformRotate"},
                    RefusalCase{"gr.transformLookAt(1, (0, 0, -1), (0, 0, 0), (0, 2, 0))", "ValueError"},
                    RefusalCase{"gr.transformScale(2, (1, 0, 1))", "ValueError: GrTransformScale"},
                    RefusalCase{"gr.transformScale(1, (1, 1, 1))", "ValueError: GrTransformScale"},
                    RefusalCase{"gr.transformTransformation(2, 0, 0, 0)", "ValueError"},
                    RefusalCase{"gr.transformBasis(2, (2, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0))",
                                "ValueError: GrTransformBasis: Invalid or unset transform.  Magnitude = "
                                "(4.000000,1.000000,1.000000)"},
                    RefusalCase{"gr.transformOrtho(0, (-1, -1, 1, 1), 0)", "ValueError: GrTransformOrtho"},
                    RefusalCase{"gr.transformTranslate(2, float('nan'))", "ValueError: GrTransformTranslate"},
                    RefusalCase{"d.setViewport('x')",
                                "TypeError: setViewport: the rectangle must be a float4, a tuple or a number, not str"},
                    RefusalCase{"d.clear(0, 'red')",
                                "TypeError: clear: the colour must be a float4, a tuple or a number, not str"},
                    RefusalCase{"d.setFog(0, 1, [1])",
                                "TypeError: setFog: the colour must be a float4, a tuple or a number, not list"},
                    RefusalCase{"d.setClipPlane(float3(0, 1, 0))",
                                "TypeError: setClipPlane: the plane must be a float4, a tuple or a number, not core.float3"},
                    RefusalCase{"gr.transformTranslate(2, 'x')",
                                "TypeError: transformTranslate: the offset must be a float3, a tuple or a number, not str"},
                    RefusalCase{"gr.transformTranslate(2, (1, 2))",
                                "TypeError: transformTranslate: the offset must be a float3, a tuple of 3 numbers or a "
                                "number, not a tuple of 2"},
                    RefusalCase{"gr.transformRotate(2, 1, (0, 'y', 1))",
                                "TypeError: transformRotate: the axis has item 1 of type str, not a number"},
                    RefusalCase{"gr.transformRotate(2, 1, None)",
                                "TypeError: transformRotate: the axis must be a float3, a tuple or a number, not NoneType"},
                    RefusalCase{"gr.transformScale(2, 'big')",
                                "TypeError: transformScale: the scale must be a float3, a tuple or a number, not str"},
                    RefusalCase{"gr.transformTransformation(2, 0, 'r', 1)",
                                "TypeError: transformTransformation: the rotation must be a float3, a tuple or a number, not str"},
                    RefusalCase{"gr.transformBasis(2, (1, 0, 0, 0), 'y', (0, 0, 1, 0))",
                                "TypeError: transformBasis: the y row must be a float4, a tuple or a number, not str"},
                    RefusalCase{"gr.transformLookAt(1, (0, 0, -1), (0, 0, 0), 'up')",
                                "TypeError: transformLookAt: the up vector must be a float3, a tuple or a number, not str"},
                    RefusalCase{"gr.transformOrtho(0, float3(1, 1, 1), 5)",
                                "TypeError: transformOrtho: the rectangle must be a float4, a tuple or a number, not core.float3"},
                    RefusalCase{"gr.transformCoord(2, None)",
                                "TypeError: transformCoord: the point must be a float3, a tuple or a number, not NoneType"},
                    RefusalCase{"gr.transformProject('p')",
                                "TypeError: transformProject: the point must be a float3, a tuple or a number, not str"}));

}  // namespace
