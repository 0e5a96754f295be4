// The dx module on a headless device of the Direct3D 9 stand-in, observed through its
// call log.
#include "Gfx/PyDx.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Gfx/Dx/DxShaders.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Engine/Input/InputApi.h"
#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// Shared by the whole file and filled for as long as Collect is installed. Tests clear it just
// before the step they measure, so the counts leave out setup calls.
std::vector<std::string> s_log;
void Collect(const char* line, void*) { s_log.push_back(line); }

// The calls of the log whose text starts with prefix.
std::vector<std::string> Calls(const char* prefix) {
    std::vector<std::string> out;
    // With position 0, rfind can match only at the start of the line. Callers include the opening
    // parenthesis in the prefix so that a longer function name sharing the same beginning is not
    // counted.
    for (const std::string& line : s_log)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// Gives each test a Direct3D device made through the driver command buffer, with dx.create not yet
// called. Tests that need the module's shaders call it themselves.
class PyDxTest : public Dx9Test {
protected:
    // The order matters: the interpreter is started first, then the context is created, and
    // applying the mode settings has to leave a Direct3D device behind. The log is emptied and
    // hooked up last, so device creation never shows up in it.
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
    // Runs dx.destroy before the base fixture's teardown, so the module lets go of its resources
    // first. It is harmless after a test that never called create or already destroyed, since
    // destroy then just returns None.
    void TearDown() override {
        PyTestRun("dx.destroy()");
        Dx9Test::TearDown();
        Platform::UserShutdown();
        InputReset();
    }
};

// Argument checks run even without a device. A float4x4 takes four registers, so on the vertex
// side 252 fits (252 + 4 = 256) and 253 does not. On the pixel side the limit is 32: register 32
// is already past it, and a float4x3 at 30 would need 33. The accepted call makes kind return
// None.
TEST_F(PyDxTest, CallsBeforeCreateTouchNoDeviceAndWrongValuesAreRefused) {
    EXPECT_EQ(PyTestRun("r = [dx.destroy(), dx.setVertexShaderConstant(0, float4x4()), dx.setPixelShaderConstant(31, "
                        "float4(1, 2, 3, 4))]"),
              "[None, None, None]");
    // The streamed message is evaluated only when the expectation fails, so front() is not reached
    // on an empty log.
    EXPECT_TRUE(s_log.empty()) << s_log.front();
    EXPECT_EQ(PyTestRun("def kind(call):\n"
                        "    try: call()\n"
                        "    except Exception as e: return type(e).__name__\n"
                        "r = [kind(f) for f in (lambda: dx.setVertexShaderConstant(0, (1, 2, 3, 4)),\n"
                        "    lambda: dx.setVertexShaderConstant(253, float4x4()),\n"
                        "    lambda: dx.setPixelShaderConstant(32, float4(1, 2, 3, 4)),\n"
                        "    lambda: dx.setPixelShaderConstant(30, float4x3()), lambda: dx.setVoxelShader(None),\n"
                        "    lambda: dx.DxVoxelMesh(), lambda: dx.setVertexShaderConstant(252, float4x4()))]"),
              "['TypeError', 'ValueError', 'ValueError', 'ValueError', 'TypeError', 'TypeError', None]");
    // The registers named are those asked for, from the first as the script wrote it.
    EXPECT_EQ(PyTestRun("try: dx.setPixelShaderConstant(-1, float4x4())\nexcept ValueError as e: r = str(e)"),
              "'setPixelShaderConstant: 4 registers from register -1 are past the 32 of the device'");
    EXPECT_EQ(PyTestRun("try: dx.DxVoxelMesh()\nexcept TypeError as e: r = str(e)"),
              "'DxVoxelMesh: DxVoxelMesh cannot be created from scripts'");
    EXPECT_TRUE(s_log.empty());
}

// The register count follows the rows of the value: four for float4x4, three for float4x3, one for
// float4.
TEST_F(PyDxTest, ConstantSettersFillOneRegisterPerRow) {
    ASSERT_EQ(PyTestRun("r = dx.create()"), "None");
    s_log.clear();
    ASSERT_EQ(PyTestRun("r = dx.setVertexShaderConstant(0, float4x4()), dx.setVertexShaderConstant(4, float4x3()),\\\n"
                        "    dx.setPixelShaderConstant(2, float4(1, 2, 3, 4))"),
              "(None, None, None)");
    // A logged call reads as first register, data pointer, count, then the result. The pointer
    // differs from run to run, so the checks match only the text before it and the count after it.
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
    // The log was not cleared after the first create, so the count covers both attempts. A refused
    // create that had still made a shader would show 2 here.
    EXPECT_EQ(Calls("CreatePixelShader(").size(), 1u);
    // Create, destroy, create: the registration stays single, so a reset releases and
    // makes the resources once.
    ASSERT_EQ(PyTestRun("r = dx.destroy(), dx.create()"), "(None, None)");
    // Clearing here drops the calls of the second create, so the counts below belong to the reset
    // alone. A doubled registration would show as 2.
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
    // Four vertices of 8 bytes each; their contents do not matter because only the logged call
    // arguments are checked.
    const u8 vertices[4 * 8] = {};
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    EXPECT_EQ(PyDxVoxelMeshCreate(vertices, sizeof(vertices), indices, 6), nullptr);  // no device yet
    // A failed create leaves a Python exception set. It has to be cleared before more Python code
    // runs, or it would surface in an unrelated call.
    PyErr_Clear();
    ASSERT_EQ(PyTestRun("r = dx.create()"), "None");
    // 32 bytes at 8 a vertex make vertices 0 to 3, so index 4 is the first one out of range.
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
    // Stream offset 0 and a stride of 8 bytes, the size of one vertex.
    EXPECT_NE(stream[0].find(", 0, 8) = "), std::string::npos) << stream[0];
    ASSERT_EQ(Calls("SetIndices(").size(), 1u);
    const std::vector<std::string> draw = Calls("DrawIndexedPrimitive(");
    ASSERT_EQ(draw.size(), 1u);
    // The arguments in order: triangle list (4), base vertex 0, lowest index 0, 4 vertices, start
    // index 0, and 2 triangles from the 6 indices.
    EXPECT_NE(draw[0].find("4, 0, 0, 4, 0, 2) = "), std::string::npos) << draw[0];
    // The mesh object outlives the module's resources here. Drawing it afterwards must reach no
    // device, whatever the call returns.
    PyTestRun("dx.destroy()");
    s_log.clear();
    result = PyObject_CallMethod(mesh, "draw", nullptr);
    Py_XDECREF(result);
    EXPECT_TRUE(s_log.empty());
    Py_DECREF(mesh);
}

// The RGBE texel of each cube face (B, G, R, A bytes as stored), and the face a
// direction picks (largest magnitude; +x, -x, +y, -y, +z, -z).
const u8 FACE_TEXELS[6][4] = {{40, 80, 200, 129}, {10, 250, 30, 127}, {90, 90, 90, 131},
                              {200, 10, 100, 128}, {255, 0, 128, 126}, {30, 60, 90, 130}};
// Stands in for the cube texture when the interpreter runs the pixel shader. Ties go to x, then y.
// For (0.1, -0.9, 0.3) the axis is 1 and the sign negative, giving face 3.
void FetchFace(void*, const ShaderTextureRequest& request, float out[4]) {
    const float* d = request.coord;
    const int axis = std::fabs(d[0]) >= std::fabs(d[1]) && std::fabs(d[0]) >= std::fabs(d[2]) ? 0
                     : std::fabs(d[1]) >= std::fabs(d[2])                                     ? 1
                                                                                               : 2;
    const u8* texel = FACE_TEXELS[2 * axis + (d[axis] < 0)];
    // The texels are stored blue first, while a shader sees red first, so bytes 0 and 2 trade
    // places.
    const float rgba[4] = {texel[2] / 255.0f, texel[1] / 255.0f, texel[0] / 255.0f, texel[3] / 255.0f};
    memcpy(out, rgba, sizeof(rgba));
}

// A screen-filling quad of one normal, seen from one camera: every pixel is the shading
// of the same interpolants, which the interpreter computes from the same constants.
TEST_F(PyDxTest, AMeshDrawnOnTheDeviceMatchesTheInterpreterWithinOneLevel) {
    using namespace Platform;
    ASSERT_EQ(PyTestRun("r = dx.create()"), "None");
    IDirect3DDevice9* device = Dx9GetD3dDevice();
    // Constants: positions of [0, 32] onto a little more than clip space (the device keeps
    // Direct3D's half-pixel offset), one world point, a camera.
    const float constants[8][4] = {{1 / 15.0f, 0, 0, -1.05f}, {0, 1 / 15.0f, 0, -1.05f}, {0, 0, 0, 0.5f}, {0, 0, 0, 1},
                                   {0, 0, 0, 0.3f},       {0, 0, 0, -0.2f},      {0, 0, 0, 0.1f},  {2, 5, -1, 0}};
    const u8 normal[4] = {160, 90, 200, 0};  // B, G, R, A: n = (200, 90, 160) / 255 * 2 - 1
    u8 vertices[4][8];
    for (int v = 0; v < 4; ++v) {
        // x is the third byte and y the second, so the corners run (0, 0), (255, 0), (0, 255),
        // (255, 255). With 255 standing for 32, x / 15 - 1.05 goes from -1.05 to about 1.08, which
        // overhangs clip space on both sides.
        const u8 position[4] = {0, u8(v & 2 ? 255 : 0), u8(v & 1 ? 255 : 0), 0};
        memcpy(vertices[v], position, 4);
        memcpy(vertices[v] + 4, normal, 4);
    }
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    PyObject* mesh = PyDxVoxelMeshCreate(vertices, sizeof(vertices), indices, 6);
    ASSERT_NE(mesh, nullptr);

    // With a single texel on each face, the result depends only on which face a direction picks.
    // FetchFace can then reproduce it without any filtering.
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0), D3D_OK);
        memcpy(locked.pBits, FACE_TEXELS[face], 4);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    // Built from the same token arrays that the interpreter loads below, so both sides run the
    // same program.
    ASSERT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(DxVoxelVertexShader), &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(DxVoxelPixelShader), &ps), D3D_OK);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetTexture(0, cube);
    // With depth test, culling and blending off, the target receives the pixel shader's colour
    // unchanged and the winding of the quad does not matter.
    device->SetRenderState(D3DRS_ZENABLE, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    device->SetVertexShaderConstantF(0, constants[0], 8);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    PyObject* result = PyObject_CallMethod(mesh, "draw", nullptr);
    EXPECT_EQ(result, Py_None);
    Py_XDECREF(result);
    device->EndScene();

    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
    D3DSURFACE_DESC desc;
    target->GetDesc(&desc);
    // The target is copied into a system memory surface so that the CPU can lock it.
    // GetRenderTargetData needs the copy to have the same size and format, hence the values from
    // desc.
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(
        device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
        D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT pixels;
    ASSERT_EQ(copy->LockRect(&pixels, nullptr, 0), D3D_OK);

    // The interpreter: the vertex shader on one corner, the pixel shader on its outputs.
    ShaderInterpreter interpreter;
    std::string error;
    ASSERT_TRUE(interpreter.Load(DxVoxelVertexShader, DxVoxelVertexShaderBytes / 4, &error)) << error;
    memcpy(interpreter.Constants().f, constants, sizeof(constants));
    ShaderLane lane;
    const std::string text = ShaderTokenDisassemble(interpreter.Program());
    // The input register is read from the shader's own declaration rather than assumed. The
    // searched text is 12 characters long, so stoi starts right at the number: "dcl_normal v1"
    // gives 1.
    const int normalInput = std::stoi(text.substr(text.find("dcl_normal v") + 12));
    for (int a = 0; a < 3; ++a)
        lane.input[normalInput][a] = normal[2 - a] / 255.0f;
    ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;
    ASSERT_TRUE(interpreter.Load(DxVoxelPixelShader, DxVoxelPixelShaderBytes / 4, &error)) << error;
    interpreter.SetTextureFetch(FetchFace, nullptr);
    ShaderLane quad[4];
    // All four pixels get the same three texture coordinate sets, because the interpolants are
    // constant over the quad.
    for (ShaderLane& pixel : quad)
        memcpy(pixel.texCoord, lane.texOut, sizeof(float) * 4 * 3);
    ASSERT_TRUE(interpreter.RunQuad(quad, &error)) << error;
    int expected[3];
    // Rounded to the 0 to 255 levels of an 8-bit channel, so it can be compared with the bytes
    // read back.
    for (int a = 0; a < 3; ++a)
        expected[a] = int(std::lround(quad[0].colorOut[0][a] * 255.0f));

    // Every pixel of the viewport, and none outside it.
    D3DVIEWPORT9 viewport;
    ASSERT_EQ(device->GetViewport(&viewport), D3D_OK);
    // The loop below indexes the locked copy by viewport coordinates, so the viewport has to lie
    // within the surface.
    ASSERT_LE(viewport.X + viewport.Width, desc.Width);
    ASSERT_LE(viewport.Y + viewport.Height, desc.Height);
    int worst = 0;
    for (UINT y = viewport.Y; y < viewport.Y + viewport.Height; ++y)
        for (UINT x = viewport.X; x < viewport.X + viewport.Width; ++x) {
            // Rows are Pitch bytes apart, which may be more than 4 * Width. The loop compares red,
            // green and blue and leaves alpha out.
            const u8* bgra = static_cast<const u8*>(pixels.pBits) + y * pixels.Pitch + 4 * x;
            for (int a = 0; a < 3; ++a)
                worst = std::max(worst, std::abs(int(bgra[2 - a]) - expected[a]));
        }
    EXPECT_LE(worst, 1) << expected[0] << "," << expected[1] << "," << expected[2];
    copy->UnlockRect();
    copy->Release();
    target->Release();
    // The texture and shaders are unbound before their references are released, so the device is
    // not left using them after the test.
    device->SetTexture(0, nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
    cube->Release();
    Py_DECREF(mesh);
}

// A gr.Device that has drawn nothing yet has only queued its settings; create applies
// them, so the shaders are made on that device's back end and not refused for want of one.
TEST(PyDxOnADevice, CreateRightAfterTheDeviceIsMadeUsesIt) {
    // This test has no fixture, so it starts the headless graphics itself and must stop them at
    // the end.
    PyGrTestStartHeadless();
    PyTestStart();
    EXPECT_EQ(PyTestRun("d = gr.Device()\nr = dx.create(), dx.setPixelShaderConstant(0, float4(1, 2, 3, 4)), dx.destroy()"),
              "(None, None, None)");
    // This script makes no gr.Device of its own, so create finds none and raises instead of
    // returning None.
    EXPECT_EQ(PyTestRun("try: dx.create()\nexcept RuntimeError as e: r = str(e)"),
              "'create: there is no device, or it refused the voxel shaders'");
    PyGrTestStopHeadless();
}

}  // namespace
