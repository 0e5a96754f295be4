/*
 * Tests the drawing and query interface of a context by watching the device calls it makes and the
 * pixels it counts. The fixture creates context 1, gives it a small headless device and clears the
 * call log, so each test sees only its own calls. Matrices set through the interface reach the
 * shader constants at a draw, and the first draw also opens a scene that the test must close
 * itself. Queries go through create, begin, end and result, including entries never created, a
 * failed creation and a lost device.
 */
#include <string>

#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Services/Math/Matrix.h"

namespace {

using namespace Platform;

constexpr UINT SIZE = 64;

// Context 1 with a headless 64 x 64 device of the stand-in, the call log collected.
class Dx9DdiTest : public Dx9Test {
protected:
    void SetUp() override {
        Dx9Test::SetUp();
        ASSERT_EQ(Buffer().Add(CreateContext()).Run(1), DDI_OK);
        context = Dx9ContextGet(1);
        // The device is put straight into the context, so the context has to exist first; the call
        // log starts only afterwards and leaves out the device's creation.
        context->device = D3d9TestDevice(Dx9D3dGet(), SIZE);
        ASSERT_NE(context->device, nullptr);
        ddi = Dx9ContextGetDdi(1);
        ASSERT_EQ(Dx9GetD3dDevice(), context->device);
        D3d9SetCallLog(CollectCall, nullptr);
        s_calls.clear();
    }

    IDx9::DxContext* context = nullptr;
    IGrDdi* ddi = nullptr;
};

Matrix4x4f Identity() {
    Matrix4x4f m;
    MathIdentity4x4(&m);
    return m;
}

TEST_F(Dx9DdiTest, AnUnchangedMatrixReachesTheConstantsOnce) {
    struct Vertex {
        float x, y, z;
        u32 color;
    };
    const Vertex lines[4] = {{-1, 0, 0, 0xFFFFFFFF}, {1, 0, 0, 0xFFFFFFFF}, {0, -1, 0, 0xFF00FF00}, {0, 1, 0, 0xFF00FF00}};
    Matrix4x4f scale = Identity();
    scale[0] = 0.5f;
    Matrix4x4f move = Identity();
    // Element 12 is the x offset, so x becomes 0.5x + 0.25. In the reverse order the offset would
    // be scaled too and read 0.125, which the check of constant 0 would catch.
    move[12] = 0.25f;
    ddi->SetMatrix(scale, move);
    EXPECT_EQ(ddi->DrawLines(2, lines), D3D_OK);
    EXPECT_EQ(ddi->DrawLines(2, lines), D3D_OK);
    EXPECT_EQ(CountCalls("SetVertexShaderConstantF"), 1u);
    EXPECT_EQ(CountCalls("DrawPrimitiveUP(2, 2, "), 2u);
    EXPECT_EQ(CountCalls("BeginScene"), 1u);
    EXPECT_TRUE(context->inScene);
    // Column layout: constant 0 is the first column of scale x move (0.5, 0, 0, 0.25).
    const float first[4] = {0.5f, 0, 0, 0.25f};
    EXPECT_EQ(memcmp(context->vsConstants[0], first, sizeof(first)), 0);

    // A different matrix must be uploaded again, which brings the count to two.
    ddi->SetMatrix(Identity(), Identity());
    EXPECT_EQ(ddi->DrawLines(2, lines), D3D_OK);
    EXPECT_EQ(CountCalls("SetVertexShaderConstantF"), 2u);
    // The draws leave the scene open. It is closed directly on the device, so the context's flag
    // has to be cleared by hand to match.
    context->device->EndScene();
    context->inScene = 0;
}

TEST_F(Dx9DdiTest, AQueryAroundATrianglePairCountsItsPixels) {
    // A 10 x 10 pixel square at the top left, its edges on pixel borders.
    const float edge = -1.0f + 10.0f * 2.0f / SIZE;
    const float square[4][3] = {{-1, 1, 0.5f}, {edge, 1, 0.5f}, {-1, -edge, 0.5f}, {edge, -edge, 0.5f}};
    const u32 indices[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_TRUE(ddi->CreateQuery(3));
    s_calls.clear();
    ddi->BeginQuery(1);  // a fresh index inside the array: created, then begun
    ASSERT_GE(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[0].rfind("CreateQuery(9", 0), 0u) << s_calls[0];
    EXPECT_EQ(CountCalls("Issue(0x2)"), 1u);
    EXPECT_EQ(ddi->DrawIndexedTriangles(4, square, 2, indices), D3D_OK);
    ddi->EndQuery(1);
    context->device->EndScene();
    context->inScene = 0;
    u32 pixels = 0;
    EXPECT_TRUE(ddi->GetQueryResult(1, true, &pixels));
    // The two triangles share a diagonal, and its pixels must count once: 10 x 10 gives exactly
    // 100.
    EXPECT_EQ(pixels, 100u);

    // An entry without a query answers without touching the device.
    s_calls.clear();
    // The 7 is there to be overwritten: a failed request must still set the count to 0.
    pixels = 7;
    EXPECT_FALSE(ddi->GetQueryResult(2, true, &pixels));
    EXPECT_EQ(pixels, 0u);
    ddi->EndQuery(2);
    EXPECT_TRUE(s_calls.empty());

    // The release makes the next begin create the query again, and the injected fault hits that
    // creation.
    ddi->ReleaseQuery(1);
    D3d9InjectFault("CreateQuery", 1, E_OUTOFMEMORY);
    s_calls.clear();
    ddi->BeginQuery(1);  // creation fails: nothing further
    EXPECT_EQ(CountCalls("Issue"), 0u);
    EXPECT_FALSE(ddi->GetQueryResult(1, false, &pixels));
}

TEST_F(Dx9DdiTest, ALostDeviceEndsTheWaitForAResult) {
    ASSERT_TRUE(ddi->CreateQuery(0));
    ddi->BeginQuery(0);
    ddi->EndQuery(0);
    // Asking with wait set would go on polling for a result that cannot come, so the device error
    // has to end the loop with false and a count of 0.
    D3d9InjectFault("GetData", 0, D3DERR_DEVICELOST);
    u32 pixels = 5;
    EXPECT_FALSE(ddi->GetQueryResult(0, true, &pixels));
    EXPECT_EQ(pixels, 0u);
}

}  // namespace
