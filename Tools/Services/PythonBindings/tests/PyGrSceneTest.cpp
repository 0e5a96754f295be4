// gr areas, cameras, lights, shadow projections, builders, height fields, debug models
// and the overlay on the recording back end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrDebugModel.h"
#include "Engine/Gr/GrDebugRender2d.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

namespace {

// The format Vertices asks the core for. The bytes that come back are copied straight into Vertex,
// so this value and that struct must change together.
constexpr u32 HEIGHT_FIELD_FVF = 873;

// One height-field vertex as it lies in the vertex bytes. The flat-field test reads normal,
// tangent and bitangent as one run of nine floats starting three floats in, so their order and the
// lack of gaps matter.
struct Vertex {
    float position[3], normal[3], tangent[3], bitangent[3], uv0[2], uv1[2];
};
// Four float3 and two float2 make 16 floats, 64 bytes. Vertices divides the byte count by this
// size and copies the block whole, so padding or an extra field would shift the vertices after the
// first.
static_assert(sizeof(Vertex) == 64);

// Fixture that drives the gr module by scripts and then looks at the C++ objects behind them. A
// test makes its inputs with Material and Image, which bind them to names in the script namespace,
// runs code with Run, and reads results back with Get, Model, Vertices and Indices. Names stay
// bound from one Run to the next within a test; each test gets a new namespace.
class PyGrSceneTest : public testing::Test, protected CPyGrRecorder {
protected:
    using CPyGrRecorder::Run;

    // Start has to come first: it installs the recorder and creates the namespace Run executes in.
    // The import then makes gr and the names of core, such as float4x3, usable without a prefix in
    // the scripts.
    void SetUp() override {
        Start();
        PyGrTestStartDrawing();
        ASSERT_EQ(Run("import gr\nfrom core import *\n"), "");
    }
    void TearDown() override {
        // These are the test's own handles; the script materials hold duplicates of them. Stop
        // then clears the namespace and expects no active device, so a test may leave its
        // gr.Device bound but must not keep a counted reference to it.
        for (Handle h : m_materials)
            HandleClose(h);
        Stop();
    }

    // Gives a borrowed reference, or null if the name is not bound. The caller must not release
    // it, and it is good only while the namespace still holds that object.
    PyObject* Get(const char* name) { return PyDict_GetItemString(m_globals, name); }
    // Takes over the caller's reference: the dictionary adds its own and the caller's is dropped.
    // A null object fails the test, but the assertion leaves only this function, so the caller
    // carries on.
    void Bind(const char* name, PyObject* obj) {
        ASSERT_NE(obj, nullptr);
        PyDict_SetItemString(m_globals, name, obj);
        Py_DECREF(obj);
    }
    // A gr.Material over a white colour material, bound to name.
    void Material(const char* name) {
        HGrMaterial handle = GrBuildColorMaterial(0xFFFFFFFF);
        ASSERT_NE(handle, nullptr);
        // Recorded as soon as it is known to be valid, so that TearDown closes it even if a later
        // step of the test fails.
        m_materials.push_back(handle);
        auto* obj = PyObjectNew<PyGrMaterial>(g_pyGrMaterial);
        // The wrapper gets a handle of its own, because TearDown closes the first one separately
        // while the script object still exists.
        obj->material = static_cast<HGrMaterial>(HandleDuplicate(handle));
        Bind(name, reinterpret_cast<PyObject*>(obj));
    }
    // An ARGB 8888 image.Image whose pixel (x, y) is argb(x, y), bound to name.
    void Image(const char* name, u32 width, u32 height, const std::function<u32(u32, u32)>& argb) {
        ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, {width, height}, 1, nullptr);
        // The pixels are written as one run of 4 bytes each, row after row, with no gap between
        // rows.
        auto* p = static_cast<u8*>(bits[0]);
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x, p += 4) {
                const u32 v = argb(x, y);
                std::memcpy(p, &v, 4);  // little-endian: B, G, R, A
            }
        Bind(name, PyImageWrap(bits, GR_FORMAT_ARGB_8888, {width, height}, 1));
    }
    // The cast is unchecked, so the name must already be bound to a gr model. The handle is the
    // wrapper's own, not a duplicate, so the caller must not close it.
    HGrModel Model(const char* name) { return reinterpret_cast<PyGrModel*>(Get(name))->model; }
    std::vector<Vertex> Vertices(const char* name) {
        TFArray<u8> bytes;
        // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and this
        // function has to return one.
        EXPECT_TRUE(GrModelGetSubmodelVertices(Model(name), 0, HEIGHT_FIELD_FVF, &bytes));
        // The vertex count comes from the byte count: 1024 bytes give 16 vertices. If the core
        // gives no bytes the result is empty, which the size checks in the tests catch.
        std::vector<Vertex> out(bytes.Count() / sizeof(Vertex));
        std::memcpy(out.data(), bytes.Ptr(), out.size() * sizeof(Vertex));
        return out;
    }
    // Reads the index list of the model's submodel 0 from the back end, going through the geoset
    // id the submodel holds.
    std::vector<u16> Indices(const char* name) {
        CIGrModel* model = IGrModelFromHandle(Model(name));
        u32 count = 0, vertexCount = 0;
        const u16* indices = nullptr;
        DdiGeosetGetIndices(i32(model->m_submodel[0].geosetId), &count, &indices, &vertexCount);
        // Copied out, so the result does not depend on how long the back end's memory lasts.
        return std::vector<u16>(indices, indices + count);
    }

    // Handles made by Material, one for each call, closed in TearDown.
    std::vector<Handle> m_materials;
};

// ---- Lights ---------------------------------------------------------------------------------

// The light's colour as the bytes red, green, blue it was given (intensity 1).
std::vector<int> LightRgb(PyObject* light) {
    auto* l = static_cast<CIGrLight*>(HandleFindObject(reinterpret_cast<PyGrLight*>(light)->light, GR_LIGHT_KEY));
    const Coord3f& c = l->m_data.color;  // blue, green, red
    // Rounded, not truncated: a channel stored as 128 / 255 may come back a hair under 128 after
    // the multiplication, and truncating would report 127.
    return {int(std::lround(c.z * 255)), int(std::lround(c.y * 255)), int(std::lround(c.x * 255))};
}

// A tuple's channels are scaled by 255 and floored: .5 gives 127.5, so 127, and .25 gives 63.75,
// so 63. Out of range, 2 becomes 255 and -1 becomes 0; NaN becomes 0 too.
TEST_F(PyGrSceneTest, LightColoursArePackedOrFlooredAndClampedChannels) {
    ASSERT_EQ(Run("l = gr.Light(gr.LIGHT_POINT)\n"), "");
    EXPECT_EQ(LightRgb(Get("l")), (std::vector<int>{0, 0, 0}));  // black at creation
    struct Case {
        const char* colour;
        std::vector<int> rgb;
    } const cases[] = {
        {"0xFF8040", {255, 128, 64}},
        {"0x7F102030", {16, 32, 48}},  // the top byte is ignored
        {"(1, .5, .25)", {255, 127, 63}},
        {"(2, -1, float('nan'))", {255, 0, 0}},
    };
    // The cases share one light, so each colour also has to replace the one before it. The colour
    // text is pasted into the call as a Python expression.
    for (const Case& c : cases) {
        ASSERT_EQ(Run(std::string("l.setColor(") + c.colour + ", 1)\n"), "") << c.colour;
        EXPECT_EQ(LightRgb(Get("l")), c.rgb) << c.colour;
    }
}

TEST_F(PyGrSceneTest, LightsRefuseUnknownTypesAndTheOtherKindsVector) {
    // Type 1 is the point light and 0 the directional one, as the messages in the builders' test
    // spell out.
    ASSERT_EQ(Run("p = gr.Light(1)\nd = gr.Light(0)\n"), "");
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the rest
    // of the message is left open.
    EXPECT_EQ(Run("gr.Light(2)").rfind("ValueError: Light: type 2 is not a light type", 0), 0u);
    EXPECT_EQ(Run("p.setDirection((0, 0, 1))").rfind("ValueError: GrLightSetDirection", 0), 0u);
    EXPECT_EQ(Run("d.setPosition((0, 0, 1))").rfind("ValueError: GrLightSetPosition", 0), 0u);
    // The refusals above must not spoil the lights: each still takes its own kind of vector. The
    // direction has length 2, so it need not be a unit vector.
    EXPECT_EQ(Run("p.setPosition((1, 2, 3))\nd.setDirection((0, 0, 2))\n"), "");
}

// ---- Cameras --------------------------------------------------------------------------------

TEST_F(PyGrSceneTest, LookAtBecomesTheCurrentFrustumAndARefusalKeepsEverything) {
    // f is the frustum after the camera's lookAt. g is built again by hand: the same look-at on
    // stack 1 and a perspective on stack 0 with the field of view and depth the camera is expected
    // to start with.
    ASSERT_EQ(Run("d = gr.Device()\nc = gr.Camera()\n"
                  "c.lookAt((0, 0, -5), (0, 0, 0), (0, 1, 0))\n"
                  "f = gr.transformGetFrustum()\n"
                  "gr.transformIdentity(1)\ngr.transformLookAt(1, (0, 0, -5), (0, 0, 0), (0, 1, 0))\n"
                  "gr.transformIdentity(0)\ngr.transformPerspective(0, 1.3089969, 100000.0)\n"
                  "g = gr.transformGetFrustum()\n"),
              "");
    auto matrix = [&](const char* name) { return PyFloat4x4GetMatrix(Get(name)); };
    // Compared exactly, without a tolerance, element by element.
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(matrix("f")[i], matrix("g")[i]) << i;
    auto* camera = reinterpret_cast<PyGrCamera*>(Get("c"));
    EXPECT_EQ(camera->eye.z, -5.0f);
    EXPECT_FLOAT_EQ(camera->fieldOfView, 1.3089969f);
    EXPECT_EQ(camera->depth, 100000.0f);
    // The first call has the eye on the target, so there is no view direction; the second has an
    // up vector of length 2.
    for (const char* bad : {"c.lookAt((1, 1, 1), (1, 1, 1), (0, 1, 0))", "c.lookAt((0, 0, 1), (0, 0, 0), (0, 2, 0))"})
        EXPECT_EQ(Run(bad).rfind("ValueError: GrTransformLookAt", 0), 0u) << bad;
    // The view runs along +z and up is -z: opposite directions count as parallel too. Here the up
    // vector has unit length, so the length check cannot be what refuses it.
    EXPECT_EQ(Run("c.lookAt((0, 0, -30), (0, 0, 0), (0, 0, -1))"),
              "ValueError: GrTransformLookAt: the up vector (0, 0, -1) is parallel to the view direction");
    // h is taken after the three refused calls. Its equality with f shows that none of them loaded
    // part of a matrix, and the camera's own eye and up must also be those of the last call that
    // succeeded.
    ASSERT_EQ(Run("h = gr.transformGetFrustum()\n"), "");
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(matrix("f")[i], matrix("h")[i]) << i;
    EXPECT_EQ(camera->eye.z, -5.0f);
    EXPECT_EQ(camera->up.y, 1.0f);
    EXPECT_EQ(Run("c.setArea(5)"), "TypeError: setArea expected a gr.Area.");
    EXPECT_EQ(Run("c.setArea(gr.Area())\nc.setPassFlags(0xFFFFFFFF)\nc.setFrustum()\n"), "");
}

// lookAt pushes nothing: under the deepest pushes of both stacks it loads the same camera,
// and every level the script pushed is still there to pop.
TEST_F(PyGrSceneTest, LookAtUnderTheDeepestPushesLeavesTheLevels) {
    // The translation before each push makes the levels differ from the identity, so a lookAt that
    // multiplied onto the current matrix instead of replacing it would make g differ from f.
    ASSERT_EQ(Run("d = gr.Device()\nc = gr.Camera()\n"
                  "c.lookAt((0, 0, -5), (0, 0, 0), (0, 1, 0))\n"
                  "f = gr.transformGetFrustum()\n"
                  "for s in (0, 1):\n"
                  "    for i in range(29):\n"
                  "        gr.transformTranslate(s, (i, 0, 0))\n"
                  "        gr.transformPush(s)\n"
                  "c.lookAt((0, 0, -5), (0, 0, 0), (0, 1, 0))\n"
                  "g = gr.transformGetFrustum()\n"
                  "for s in (0, 1):\n"
                  "    for i in range(29):\n"
                  "        gr.transformPop(s)\n"),
              "");
    auto matrix = [&](const char* name) { return PyFloat4x4GetMatrix(Get(name)); };
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(matrix("f")[i], matrix("g")[i]) << i;
    // The script popped exactly its 29 levels, so one more pop must fail. If lookAt had left a
    // level behind, this pop would succeed.
    EXPECT_EQ(Run("gr.transformPop(1)").rfind("IndexError: GrTransformPop: more pops than pushes", 0), 0u);
}

// ---- Shadow projections ---------------------------------------------------------------------

TEST_F(PyGrSceneTest, ShadowRowsAreTheMatrixColumnsOnTheDeviceOrOnlyTheModel) {
    Material("m");
    Matrix4x4f m4;
    // Each element spells its own place, so a transposed or shifted copy shows at once: m4[6] is
    // row 1, column 2 and holds 12.
    for (unsigned i = 0; i < 16; ++i)
        m4[i] = float(10 * (i / 4) + i % 4);  // row i / 4, column i % 4
    Bind("m4", PyFloat4x4Create(m4));
    ASSERT_EQ(Run("d = gr.Device()\n"
                  "box = gr.buildBox((0, 0, 0), (1, 1, 1), m)\n"
                  "other = gr.buildBox((0, 0, 0), (1, 1, 1), m)\n"
                  "gr.setShadowProjection(m4)\n"),
              "");
    // The constants expected to hold the projection's four rows, in order: the loop below checks
    // tokens[k] against column k.
    const u32 tokens[4] = {0x3002B96F, 0x3006FE90, 0x300B43B1, 0x300F88D2};
    // Linear search by token. The pointer leads into the table itself and is null when the token
    // is absent, so it is checked before use.
    auto find = [](const auto& table, u32 token) -> const float* {
        for (unsigned i = 0; i < table.Count(); ++i)
            if (table[i].token == token)
                return table[i].value;
        return nullptr;
    };
    const auto& device = IGrDeviceGetActive()->m_constants;
    for (unsigned k = 0; k < 4; ++k) {
        // A shader row is a matrix column: for k = 2 the four values are 2, 12, 22 and 32.
        const float* row = find(device, tokens[k]);
        ASSERT_NE(row, nullptr);
        for (unsigned j = 0; j < 4; ++j)
            EXPECT_EQ(row[j], float(10 * j + k)) << k << j;  // column k
    }
    // With a model as the last argument the constants go to that model's submodel. Three matrices
    // of four rows make the 12 entries counted below, and the other box must stay at 0.
    ASSERT_EQ(Run("gr.setShadowProjectionCascade(m4, m4, m4, box)\n"), "");
    const auto& own = IGrModelFromHandle(Model("box"))->m_submodel[0].constant;
    const auto& others = IGrModelFromHandle(Model("other"))->m_submodel[0].constant;
    const float* second = find(own, 0x39675645);  // second matrix, row 1
    ASSERT_NE(second, nullptr);
    // Row 1 holds column 1, and its element 2 comes from matrix row 2: 10 * 2 + 1 = 21.
    EXPECT_EQ(second[2], 21.0f);
    EXPECT_EQ(own.Count(), 12u);
    EXPECT_EQ(others.Count(), 0u);
    for (const char* bad : {"gr.setShadowProjection(m4, None)", "gr.setShadowProjection(float4x3())",
                            "gr.setShadowProjectionCascade(m4, m4, 1)"})
        EXPECT_EQ(Run(bad).rfind("TypeError", 0), 0u) << bad;
}

// ---- Builders -------------------------------------------------------------------------------

TEST_F(PyGrSceneTest, BuildersGiveIdentityModelsOrTheCoresRefusal) {
    Material("m");
    ASSERT_EQ(Run("b = gr.buildBox((0, 0, 0), (1, 2, 3), m)\n"
                  "c = gr.buildCylinder((0, 0), 1, (0, 2), 8, m)\n"
                  "r = gr.buildRectangle((1, 1), (1, 2), 0.5, 0, m)\n"
                  "s = gr.buildSphere((0, 0, 5), 2, 8, 6, m)\n"),
              "");
    TFArray<u8> bytes;
    ASSERT_TRUE(GrModelGetSubmodelVertices(Model("s"), 0, 1, &bytes));
    float maxZ = -1e9f;
    // The vertices are asked for as bare positions, so each takes 12 bytes and its z is the third
    // float. Had the builder put the centre into the model's matrix instead of the vertices, the
    // largest z would be 2, not 7.
    for (unsigned i = 0; i < bytes.Count() / 12; ++i)
        maxZ = std::max(maxZ, reinterpret_cast<const float*>(bytes.Ptr())[3 * i + 2]);
    EXPECT_NEAR(maxZ, 7.0f, 1e-4f);  // untransformed: centre z 5 + radius 2
    EXPECT_EQ(Run("gr.buildBox(0, 1, 5)"), "TypeError: buildBox expected a gr.Material.");
    EXPECT_EQ(Run("gr.buildCylinder(0, 1, (0, 1), 8, 5)"), "TypeError: buildCylinder expected a gr.Material.");
    EXPECT_EQ(Run("gr.buildSphere(0, 1, 8, 8, 5)"), "TypeError: buildSphere expected a gr.Material.");
    EXPECT_EQ(Run("gr.buildRectangle(0, 1, 0, 0, 5)"), "TypeError: bad argument type for built-in operation");
    // The first wrong argument is the one named.
    const struct {
        const char* call;
        const char* error;
    } wrong[] = {
        {"gr.buildSphere('a', 1.0, 8, 8, None)", "TypeError: buildSphere: the centre must be a float3, a tuple or a number, not str"},
        {"gr.buildBox(0, [1], None)", "TypeError: buildBox: the maximum corner must be a float3, a tuple or a number, not list"},
        {"gr.buildCylinder(None, 1, (0, 1), 8, m)", "TypeError: buildCylinder: the position must be a float2, a tuple or a number, not NoneType"},
        {"gr.buildRectangle(0, 'x', 0, 0, None)", "TypeError: buildRectangle: the half size must be a float2, a tuple or a number, not str"},
        {"gr.Light(7)", "ValueError: Light: type 7 is not a light type: gr.LIGHT_DIRECTIONAL (0) or gr.LIGHT_POINT (1)"},
        {"gr.Light(-2**70)",
         "ValueError: Light: type -1180591620717411303424 is not a light type: gr.LIGHT_DIRECTIONAL (0) or gr.LIGHT_POINT (1)"},
        {"gr.Light('x')", "TypeError: Light: the type must be gr.LIGHT_DIRECTIONAL (0) or gr.LIGHT_POINT (1), not str"},
    };
    // The whole message is compared. -2**70 fits no 64-bit integer, yet it must be reported as an
    // unknown type with all its digits, not as an overflow.
    for (const auto& c : wrong)
        EXPECT_EQ(Run(c.call), c.error) << c.call;
    // The arguments have the right types but the counts are too small (2 or 0), so the refusal
    // carries the core builder's name. The call runs a second time to print its message on
    // failure.
    for (const char* bad : {"gr.buildCylinder(0, 1, (0, 1), 2, m)", "gr.buildSphere(0, 1, 8, 2, m)",
                            "gr.buildSphere(0, 1, 0, 8, m)"})
        EXPECT_EQ(Run(bad).rfind("ValueError: GrBuild", 0), 0u) << Run(bad);
}

// ---- Height fields --------------------------------------------------------------------------

TEST_F(PyGrSceneTest, HeightFieldCellsAlternateTheirDiagonals) {
    Material("m");
    Image("flat", 4, 4, [](u32, u32) { return 0xFF000000u; });
    ASSERT_EQ(Run("one = gr.buildHeightField(flat, 0, 0, 1, 1, 1, 1, 0, 0, m)\n"
                  "two = gr.buildHeightField(flat, 0, 0, 2, 1, 1, 1, 0, 0, m)\n"),
              "");
    EXPECT_EQ(Vertices("one").size(), 4u);
    // Vertices run row by row, so one cell has 0 and 1 in its first row and 2 and 3 in the next.
    // Both triangles share the diagonal 0-3.
    EXPECT_EQ(Indices("one"), (std::vector<u16>{0, 3, 2, 0, 1, 3}));
    const std::vector<u16> two = Indices("two");
    // Four cells of six indices, stored row by row, so cell (1, 0) starts at index 6 and cell (1,
    // 1) at 18. The first is cut along 2-4; the second along 4-8, the same way as cell (0, 0).
    ASSERT_EQ(two.size(), 24u);
    EXPECT_EQ(std::vector<u16>(two.begin() + 6, two.begin() + 12), (std::vector<u16>{1, 2, 4, 4, 2, 5}));  // (1, 0)
    EXPECT_EQ(std::vector<u16>(two.begin() + 18, two.end()), (std::vector<u16>{4, 8, 7, 4, 5, 8}));     // (1, 1)
}

TEST_F(PyGrSceneTest, HeightFieldVerticesFollowTheRedChannelOnly) {
    Material("m");
    // Green, blue and alpha vary wildly; red is flat, then a ramp of 5 a pixel along x.
    Image("flat", 8, 8, [](u32 x, u32 y) { return (x * 37u + y * 91u) << 24 | 0x40u << 16 | ((x * 53u) & 0xFF) << 8 | ((y * 29u) & 0xFF); });
    // Green changes along y here, so a builder that read it would tilt the normals in y, which
    // must stay 0 below.
    Image("ramp", 16, 8, [](u32 x, u32 y) { return 0xFF000000u | (x * 5u) << 16 | (y * 7u) << 8; });
    ASSERT_EQ(Run("f = gr.buildHeightField(flat, 0, 0, 3, 2, 4, 10, 1, 2, m)\n"
                  "r = gr.buildHeightField(ramp, 4, 1, 4, 2, 1, 51, 0, 0, m)\n"),
              "");
    const std::vector<Vertex> f = Vertices("f");
    // Three cells a side need four vertices a side.
    ASSERT_EQ(f.size(), 16u);
    for (u32 i = 0; i < 16; ++i) {
        const u32 c = i % 4, r = i / 4;
        const Vertex& v = f[i];
        EXPECT_FLOAT_EQ(v.position[0], 1.0f + 2.0f * c);
        // Rows step down in y from the given origin: 2, 0, -2, -4.
        EXPECT_FLOAT_EQ(v.position[1], 2.0f - 2.0f * r);
        // Heights go towards -z: red 0x40 of 255 at height 10 gives about -2.51.
        EXPECT_NEAR(v.position[2], -10.0f * 0x40 / 255.0f, 1e-5f);
        const float want[9] = {0, 0, -1, 1, 0, 0, 0, -1, 0};
        const float* frame = reinterpret_cast<const float*>(&v) + 3;  // normal, tangent, bitangent
        for (unsigned k = 0; k < 9; ++k)
            EXPECT_NEAR(frame[k], want[k], 1e-6f) << i << " " << k;
        // uv0 covers the whole field once, from 0 to 1, while uv1 is scaled by the argument 4 and
        // so reaches 4 on the last row.
        EXPECT_FLOAT_EQ(v.uv0[0], c / 3.0f);
        EXPECT_FLOAT_EQ(v.uv1[1], r * 4 / 3.0f);
    }
    // s = -51 * H / 2 changes by -51 * 5 / 255 / 2 = -0.5 a pixel: Gx = 64 / 46 * -0.5.
    const std::vector<Vertex> r = Vertices("r");
    const float gx = 64.0f / 46.0f * -0.5f;
    // The expected normal is (gx, 0, -1) scaled to unit length, about (-0.571, 0, -0.821).
    const float length = std::sqrt(gx * gx + 1.0f);
    for (u32 row = 0; row <= 4; ++row)
        for (u32 c = 0; c <= 4; ++c) {  // pixels 4 .. 8 of 16: the window stays inside along x
            const Vertex& v = r[row * 5 + c];
            EXPECT_NEAR(v.normal[0], gx / length, 1e-5f);
            EXPECT_NEAR(v.normal[1], 0.0f, 1e-6f);
            EXPECT_NEAR(v.normal[2], -1.0f / length, 1e-5f);
            // 51 * 5 / 255 is 1, so the columns lie at -4, -5, -6, -7 and -8.
            EXPECT_NEAR(v.position[2], -51.0f * 5 * (4 + c) / 255.0f, 1e-4f);
        }
}

TEST_F(PyGrSceneTest, HeightFieldOriginsPastTheImageRepeatTheEdgePixel) {
    Material("m");
    // Red is 10x + 50y and the height passed below is 255, so a vertex's z is simply minus the red
    // of its pixel: 180 at pixel (3, 3).
    Image("img", 4, 4, [](u32 x, u32 y) { return (x * 10u + y * 50u) << 16; });
    // The origins sit at or near the ends of the 32-bit range, where adding a column or row offset
    // without clamping first would overflow.
    ASSERT_EQ(Run("a = gr.buildHeightField(img, 2147483647, 2000000000, 2, 1, 1, 255, 0, 0, m)\n"
                  "b = gr.buildHeightField(img, -2147483648, 2147483647, 2, 1, 1, 255, 0, 0, m)\n"),
              "");
    for (const Vertex& v : Vertices("a"))
        EXPECT_FLOAT_EQ(v.position[2], -180.0f);  // pixel (3, 3)
    const std::vector<Vertex> b = Vertices("b");
    // The columns still advance from the far negative origin, so the origin itself is moved to the
    // image's edge before the offset is added. Clamping each sum instead would give -150 in all
    // three columns.
    for (u32 i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(b[i].position[2], -150.0f - 10.0f * float(i % 3));  // pixels (0 .. 2, 3)
}

TEST_F(PyGrSceneTest, HeightFieldRefusesWhatItCannotBuild) {
    Material("m");
    Image("img", 4, 4, [](u32, u32) { return 0u; });
    ASSERT_EQ(Run("import image\nempty = image.Image()\n"), "");
    // In order: no cells, too many cells, a cell size of zero, NaN, an infinite position, and an
    // image without pixels.
    const char* cases[] = {
        "gr.buildHeightField(img, 0, 0, 0, 1, 1, 1, 0, 0, m)",
        "gr.buildHeightField(img, 0, 0, 256, 1, 1, 1, 0, 0, m)",
        "gr.buildHeightField(img, 0, 0, 2, 0, 1, 1, 0, 0, m)",
        "gr.buildHeightField(img, 0, 0, 2, 1, float('nan'), 1, 0, 0, m)",
        "gr.buildHeightField(img, 0, 0, 2, 1, 1, 1, float('inf'), 0, m)",
        "gr.buildHeightField(empty, 0, 0, 2, 1, 1, 1, 0, 0, m)",
    };
    for (const char* bad : cases)
        EXPECT_EQ(Run(bad).rfind("ValueError: buildHeightField", 0), 0u) << bad << ": " << Run(bad);
    EXPECT_EQ(Run("gr.buildHeightField(5, 0, 0, 2, 1, 1, 1, 0, 0, m)"),
              "TypeError: buildHeightField expected a image.Image.");
    EXPECT_EQ(Run("gr.buildHeightField(img, 0, 0, 2, 1, 1, 1, 0, 0, 5)"),
              "TypeError: buildHeightField expected a gr.Material.");
    // The largest field allowed: 255 cells give 256 * 256 = 65536 vertices, exactly as many as a
    // 16-bit index can address. 256 cells would need 66049.
    EXPECT_EQ(Run("x = gr.buildHeightField(img, 0, 0, 255, 1, 1, 1, 0, 0, m)\n"), "");
    EXPECT_EQ(Vertices("x").size(), 256u * 256u);
}

// Builders, createModel and a debug model's update give slot 0 the identity without the
// world stack: a script's current matrix and its pushes stay, also on a full stack.
TEST_F(PyGrSceneTest, NewModelsTakeTheIdentityAndLeaveTheScriptsWorldStack) {
    Material("m");
    // The script fills the world stack until a push raises, then moves the current matrix, so a
    // builder that pushed would fail here and one that loaded the identity would change the repr.
    // The pops are counted afterwards to show that no level was lost or added.
    ASSERT_EQ(Run("d = gr.Device()\nw = gr.TRANSFORM_WORLD\npushes = 0\n"
                  "while True:\n"
                  "    try: gr.transformPush(w)\n"
                  "    except IndexError: break\n"
                  "    pushes += 1\n"
                  "gr.transformTranslate(w, (1, 2, 3))\nbefore = repr(gr.transformGet(w))\n"
                  "box = gr.buildBox((0, 0, 0), (1, 1, 1), m)\n"
                  "dyn = gr.Dynaset(gr.FVF_POSITION).createModel(m)\n"
                  "dm = gr.DebugModel()\ndm.setArea(gr.Area())\ndm.addLine((0, 0, 0), (1, 1, 1), 0xFFFF0000)\ndm.update()\n"
                  "same = repr(gr.transformGet(w)) == before\n"
                  "pops = 0\n"
                  "while True:\n"
                  "    try: gr.transformPop(w)\n"
                  "    except IndexError: break\n"
                  "    pops += 1\n"
                  "ok = same and pops == pushes > 0\n"),
              "");
    EXPECT_EQ(Get("ok"), Py_True);
    auto* debug = static_cast<CGrDebugModel*>(reinterpret_cast<PyGrDebugModel*>(Get("dm"))->model);
    for (HGrModel model : {reinterpret_cast<PyGrModel*>(Get("box"))->model,
                           reinterpret_cast<PyGrModel*>(Get("dyn"))->model, HGrModel(debug->m_model)}) {
        // The script's world matrix carries the translation (1, 2, 3). Had a model copied it,
        // those numbers would stand here in place of zeros.
        const GrMatrix* slot = IGrModelFromHandle(model)->m_combiner.GetWorldTransform(0);
        for (u32 r = 0; r < 3; ++r)
            for (u32 c = 0; c < 4; ++c)
                EXPECT_EQ(slot->At(r, c), r == c ? 1.0f : 0.0f) << r << " " << c;
    }
}

// ---- Debug models and the overlay -----------------------------------------------------------

TEST_F(PyGrSceneTest, DebugModelUpdateAfterClearHidesIt) {
    ASSERT_EQ(Run("d = gr.Device()\ndm = gr.DebugModel()\ndm.setArea(gr.Area())\n"
                  "dm.addLine((0, 0, 0), (1, 1, 1), 0xFFFF0000)\n"
                  "dm.addBox((0, 0, 0), (1, 1, 1), (1, 0, 0, 1))\n"
                  "dm.addTriangle(0, (1, 0, 0), (0, 1, 0), 0xFF00FF00)\ndm.update()\n"),
              "");
    auto* dm = static_cast<CGrDebugModel*>(reinterpret_cast<PyGrDebugModel*>(Get("dm"))->model);
    ASSERT_NE(dm->m_model, nullptr);
    // Looks up the model and its flag afresh at each call, so it sees the state after the latest
    // script.
    auto visible = [&] { return (IGrModelFromHandle(dm->m_model)->m_submodel[0].flags & 0x80000000u) != 0; };
    EXPECT_TRUE(visible());
    ASSERT_EQ(Run("dm.setVisible(1)\n"), "");  // not True: hidden
    EXPECT_FALSE(visible());
    // setVisible(True) comes first, so it is the update with nothing to draw that hides the model,
    // not the earlier setVisible(1).
    ASSERT_EQ(Run("dm.setVisible(True)\ndm.clear()\ndm.update()\n"), "");
    EXPECT_FALSE(visible());
    EXPECT_EQ(Run("dm.setArea(None)").rfind("TypeError", 0), 0u);
}

TEST_F(PyGrSceneTest, OverlayNeedsADeviceCutsTextsAndDefaultsItsFrame) {
    // Has to run before the script creates its device, since the refusal depends on there being
    // none.
    EXPECT_EQ(Run("gr.Render2d()").rfind("RuntimeError: Render2d", 0), 0u);
    ASSERT_EQ(Run("d = gr.Device()\no = gr.Render2d()\no.begin()\n"), "");
    auto* overlay = static_cast<CGrDebugRender2d*>(reinterpret_cast<PyGrRender2d*>(Get("o"))->render);
    EXPECT_EQ(overlay->m_viewport.z, 1.0f);
    // Clears the text list first, so the count belongs to this one call. The text is a Python
    // expression, which lets the cases write 'A' * 300.
    auto textVertices = [&](const std::string& text) {
        overlay->m_vertices[CGrDebugRender2d::TEXT].Clear();
        EXPECT_EQ(Run("o.drawText(0, 0, " + text + ", 0xFFFFFFFF)\n"), "");
        return overlay->m_vertices[CGrDebugRender2d::TEXT].Count();
    };
    EXPECT_EQ(textVertices("'A' * 300"), textVertices("'A' * 255"));
    // Without this, a cut at 254 or shorter would pass the line above as well.
    EXPECT_LT(textVertices("'A' * 254"), textVertices("'A' * 255"));
    // The width must be measured on the cut text too, so that it agrees with what is drawn.
    ASSERT_EQ(Run("w = o.getTextWidth('A' * 300) == o.getTextWidth('A' * 255) > o.getTextWidth('A' * 254)\n"), "");
    EXPECT_EQ(Get("w"), Py_True);
    // The cut is in UTF-16 units: a character past the first plane is a pair, kept whole
    // or left out whole. 128 of them are 256 units, cut to 127 (254 units); one more unit
    // in front makes 255, all kept.
    const std::string smiles = "'\\U0001F600' * ";
    EXPECT_EQ(textVertices(smiles + "128"), textVertices(smiles + "127"));
    EXPECT_LT(textVertices(smiles + "127"), textVertices("'A' + " + smiles + "127"));
    ASSERT_EQ(Run("w = o.getTextWidth(" + smiles + "128) == o.getTextWidth(" + smiles +
                  "127) < o.getTextWidth('A' + " + smiles + "127)\n"),
              "");
    EXPECT_EQ(Get("w"), Py_True);
    // Counts only the filled vertices; the tail adds an optional last argument, and with 1 the
    // rectangle must add nothing to that list.
    auto rectVertices = [&](const char* tail) {
        overlay->m_vertices[CGrDebugRender2d::FILLED].Clear();
        overlay->m_vertices[CGrDebugRender2d::LINES].Clear();
        EXPECT_EQ(Run(std::string("o.drawRect(1, 1, 9, 9, 0xFFFFFFFF") + tail + ")\n"), "");
        return overlay->m_vertices[CGrDebugRender2d::FILLED].Count();
    };
    EXPECT_GT(rectVertices(""), 0u);
    EXPECT_EQ(rectVertices(", 1"), 0u);
    // A negative size, a NaN size, a rectangle beyond 1, one whose x0 of 0.5 exceeds its x1 of
    // 0.25, and a NaN rectangle.
    for (const char* bad : {"o.begin((-1, 5))", "o.begin((float('nan'), 5))", "o.begin(None, (0, 0, 2, 2))",
                            "o.begin(None, (0.5, 0, 0.25, 1))", "o.begin(None, float('nan'))"})
        EXPECT_EQ(Run(bad).rfind("ValueError: begin", 0), 0u) << bad;
    // A rectangle outside the target is refused at begin, where the script hears of it,
    // not at end, where the device would refuse it with only a log line.
    EXPECT_EQ(Run("o.begin(None, (0, 0, 2, 2))"),
              "ValueError: begin: the rectangle (0, 0, 2, 2) is not x0 <= x1 and y0 <= y1 within 0 to 1");
    // The overlay has been open since the first begin, and the refusals above leave it usable: a
    // valid begin is still accepted and takes the new rectangle.
    EXPECT_EQ(Run("o.begin(None, (0.25, 0, 0.75, 1))"), "");
    EXPECT_EQ(overlay->m_viewport.x, 0.25f);
    EXPECT_EQ(Run("o.drawLine(0, 0, 5, 5, 0xFF00FF00)\no.end()\n"), "");
    // Outside begin ... end nothing is drawn, and the script hears of it.
    ASSERT_EQ(Run("o2 = gr.Render2d()\n"), "");
    // o2 has never begun and o has already ended; both must give the same error.
    for (const char* call : {"o2.drawText(0, 0, 'A', 0xFFFFFFFF)", "o.drawText(0, 0, 'A', 0xFFFFFFFF)",
                             "o.drawLine(0, 0, 5, 5, 0xFF00FF00)", "o.drawRect(1, 1, 9, 9, 0xFFFFFFFF)"}) {
        const std::string text = call;
        // Cuts the method name out of the call, from after the first dot to the first parenthesis:
        // "o2.drawText(0, ..." gives drawText, which the message must start with.
        const size_t dot = text.find('.') + 1;
        const std::string name = text.substr(dot, text.find('(') - dot);
        EXPECT_EQ(Run(call), "RuntimeError: " + name + ": the overlay draws between begin and end; call begin first")
            << call;
    }
}

}  // namespace
