// The dx module on a headless device of the Direct3D 9 stand-in, observed through its
// call log.
#include "Gfx/PyDx.h"

#include <string>
#include <vector>

#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Engine/Input/InputApi.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

std::vector<std::string> s_log;
void Collect(const char* line, void*) { s_log.push_back(line); }

// The calls of the log whose text starts with prefix.
std::vector<std::string> Calls(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& line : s_log)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

class PyDxTest : public Dx9Test {
protected:
    void SetUp() override {
        PyTestStart();
        Dx9Test::SetUp();
        FakeDeviceReset();
        GrDdiCreateContext create{};
        create.callbacks.Set(&s_fakeCallbacks);
        ASSERT_EQ(Buffer().Add(create).Run(1), DDI_OK);
        GrDdiApplySettings apply{};
        apply.changeMask = DX9_SETTINGS_MODE;
        ASSERT_EQ(Buffer().Add(apply).Run(1), DDI_OK);
        ASSERT_NE(Dx9GetD3dDevice(), nullptr);
        s_log.clear();
        Platform::D3d9SetCallLog(Collect, nullptr);
    }
    void TearDown() override {
        PyTestRun("dx.destroy()");
        Dx9Test::TearDown();
        Platform::UserShutdown();
        InputReset();
    }
};

TEST_F(PyDxTest, CallsBeforeCreateTouchNoDeviceAndWrongValuesAreRefused) {
    EXPECT_EQ(PyTestRun("r = [dx.destroy(), dx.setVertexShaderConstant(0, float4x4()), dx.setPixelShaderConstant(31, "
                        "float4(1, 2, 3, 4))]"),
              "[None, None, None]");
    EXPECT_TRUE(s_log.empty()) << s_log.front();
    EXPECT_EQ(PyTestRun("def kind(call):\n"
                        "    try: call()\n"
                        "    except Exception as e: return type(e).__name__\n"
                        "r = [kind(f) for f in (lambda: dx.setVertexShaderConstant(0, (1, 2, 3, 4)),\n"
                        "    lambda: dx.setVertexShaderConstant(253, float4x4()), lambda: dx.setPixelShaderConstant(32, float4(1, 2, 3, 4)),\n"
                        "    lambda: dx.setPixelShaderConstant(30, float4x3()), lambda: dx.setVoxelShader(None),\n"
                        "    lambda: dx.DxVoxelMesh(), lambda: dx.setVertexShaderConstant(252, float4x4()))]"),
              "['TypeError', 'ValueError', 'ValueError', 'ValueError', 'TypeError', 'TypeError', None]");
    EXPECT_EQ(PyTestRun("try: dx.DxVoxelMesh()\nexcept TypeError as e: r = str(e)"),
              "'DxVoxelMesh: DxVoxelMesh cannot be created from scripts'");
    EXPECT_TRUE(s_log.empty());
}

TEST_F(PyDxTest, ConstantSettersFillOneRegisterPerRow) {
    ASSERT_EQ(PyTestRun("r = dx.create()"), "None");
    s_log.clear();
    ASSERT_EQ(PyTestRun("r = dx.setVertexShaderConstant(0, float4x4()), dx.setVertexShaderConstant(4, float4x3()),\\\n"
                        "    dx.setPixelShaderConstant(2, float4(1, 2, 3, 4))"),
              "(None, None, None)");
    const std::vector<std::string> vertex = Calls("SetVertexShaderConstantF(");
    ASSERT_EQ(vertex.size(), 2u);
    EXPECT_EQ(vertex[0].rfind("SetVertexShaderConstantF(0, ", 0), 0u);
    EXPECT_NE(vertex[0].find(", 4) = "), std::string::npos) << vertex[0];
    EXPECT_EQ(vertex[1].rfind("SetVertexShaderConstantF(4, ", 0), 0u);
    EXPECT_NE(vertex[1].find(", 3) = "), std::string::npos) << vertex[1];
    const std::vector<std::string> pixel = Calls("SetPixelShaderConstantF(2, ");
    ASSERT_EQ(pixel.size(), 1u);
    EXPECT_NE(pixel[0].find(", 1) = "), std::string::npos) << pixel[0];
}

TEST_F(PyDxTest, ASecondCreateRaisesAndAResetRecreatesOnce) {
    ASSERT_EQ(PyTestRun("r = dx.create()"), "None");
    EXPECT_EQ(Calls("CreatePixelShader(").size(), 1u);
    EXPECT_EQ(Calls("CreateVertexShader(").size(), 1u);
    EXPECT_EQ(Calls("CreateVertexDeclaration(").size(), 1u);
    EXPECT_EQ(PyTestRun("try: dx.create()\nexcept RuntimeError as e: r = 'refused'"), "'refused'");
    EXPECT_EQ(Calls("CreatePixelShader(").size(), 1u);
    // Create, destroy, create: the registration stays single, so a reset releases and
    // makes the resources once.
    ASSERT_EQ(PyTestRun("r = dx.destroy(), dx.create()"), "(None, None)");
    s_log.clear();
    ASSERT_EQ(Buffer().Add(GrDdiReset{}).Run(1), DDI_OK);
    EXPECT_EQ(Calls("Reset(").size(), 1u);
    EXPECT_EQ(Calls("CreatePixelShader(").size(), 1u);
    EXPECT_EQ(Calls("CreateVertexShader(").size(), 1u);
    EXPECT_EQ(Calls("CreateVertexDeclaration(").size(), 1u);
    // After destroy a reset makes nothing, and calls touch no device.
    ASSERT_EQ(PyTestRun("r = dx.destroy()"), "None");
    s_log.clear();
    ASSERT_EQ(PyTestRun("r = dx.setVertexShaderConstant(0, float4(1, 2, 3, 4))"), "None");
    EXPECT_TRUE(s_log.empty());
}

TEST_F(PyDxTest, AMeshDrawsAnIndexedListOfItsVerticesWithTheDeclaration) {
    const u8 vertices[4 * 8] = {};
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    EXPECT_EQ(PyDxVoxelMeshCreate(vertices, sizeof(vertices), indices, 6), nullptr);  // no device yet
    PyErr_Clear();
    ASSERT_EQ(PyTestRun("r = dx.create()"), "None");
    const u16 bad[3] = {0, 1, 4};
    EXPECT_EQ(PyDxVoxelMeshCreate(vertices, sizeof(vertices), bad, 3), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    PyErr_Clear();
    PyObject* mesh = PyDxVoxelMeshCreate(vertices, sizeof(vertices), indices, 6);
    ASSERT_NE(mesh, nullptr);
    s_log.clear();
    PyObject* result = PyObject_CallMethod(mesh, "draw", nullptr);
    EXPECT_EQ(result, Py_None);
    Py_XDECREF(result);
    ASSERT_EQ(Calls("SetVertexDeclaration(").size(), 1u);
    const std::vector<std::string> stream = Calls("SetStreamSource(");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_NE(stream[0].find(", 0, 8) = "), std::string::npos) << stream[0];
    ASSERT_EQ(Calls("SetIndices(").size(), 1u);
    const std::vector<std::string> draw = Calls("DrawIndexedPrimitive(");
    ASSERT_EQ(draw.size(), 1u);
    EXPECT_NE(draw[0].find("4, 0, 0, 4, 0, 2) = "), std::string::npos) << draw[0];
    PyTestRun("dx.destroy()");
    s_log.clear();
    result = PyObject_CallMethod(mesh, "draw", nullptr);
    Py_XDECREF(result);
    EXPECT_TRUE(s_log.empty());
    Py_DECREF(mesh);
}

}  // namespace
