// A fixed-function material drawn: its pass replayed through the state shadow onto the
// stand-in's fixed-function pipeline, compared with an image computed independently
// (golden/make_golden.py).
#include "Engine/Gr/Dx9/tests/Dx9ShaderMaterialFixture.h"
#include "Platform/D3d9/tests/D3d9TestFixture.h"

namespace {

using Dx9ShaderGoldenTest = Dx9ShaderMaterialTest;

// The member order has to follow the layout that D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2
// prescribes: position, colour, then two coordinate pairs. Its size, 16 + 4 + 16 = 36 bytes, is
// the stride of the draw.
struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u0, v0, u1, v1;
};

// A 16 x 16 managed texture whose texel (x, y) is argb(x, y).
IDirect3DTexture9* MakeTexture(IDirect3DDevice9* device, D3DCOLOR (*argb)(UINT, UINT)) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x)
            reinterpret_cast<D3DCOLOR*>(static_cast<u8*>(locked.pBits) + y * UINT(locked.Pitch))[x] = argb(x, y);
    texture->UnlockRect(0);
    return texture;
}

TEST_F(Dx9ShaderGoldenTest, ATwoStageModulateMaterialOverATexturedQuad) {
    TestMaterial m;
    // The fifth value is the layer and the sixth its coordinate set, so the second layer samples
    // with u1, v1.
    m.layers = {{0x1 | 0x2 | 0x400 | 0x800, 13, 13, 0, 0, 0}, {0x1 | 0x2, 13, 13, 0, 1, 1}};
    s_source.materials[1] = m;
    IDx9::DxPassOutputs out{};
    u32 last = 0;
    // No create call comes first, so applying has to build shader 1 from s_source, and the
    // material must be stored before. `out` then tells which layer each sampler wants.
    ASSERT_EQ(Dx9ShaderApplyPass(context, 1, 0, 0, &out, &last), 1u);
    ASSERT_EQ(out.samplerCount, 2u);

    IDirect3DDevice9* device = context->device;
    IDirect3DTexture9* layers[2] = {
        MakeTexture(device, [](UINT x, UINT y) { return D3DCOLOR(0xFF000000u | (x * 16 + 8) << 16 | (y * 16 + 8) << 8 | 128); }),
        MakeTexture(device, [](UINT x, UINT y) {
            // Each channel stays within its byte: at x = 15 alpha is 195 and red 135, at y = 15
            // blue is 240.
            return D3DCOLOR((255 - x * 4) << 24 | (255 - x * 8) << 16 | 200u << 8 | y * 16);
        }),
    };
    for (u32 i = 0; i < out.samplerCount; ++i)
        ASSERT_EQ(device->SetTexture(i, layers[out.samplerMap[i]]), D3D_OK);
    Dx9ShaderSetVertexShader(context, nullptr);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2), D3D_OK);
    // Pixel centres on texel centres: Direct3D's pixel (x, y) covers x - 0.5 to x + 0.5.
    const D3DCOLOR diffuse = 0xFFC0E0FF;
    // With u running from 0 at -0.5 to 1 at 15.5, pixel 3 gets u = 3.5 / 16, the centre of texel
    // 3, so linear filtering returns that texel unmixed.
    const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, diffuse, 0, 0, 0, 0},
                            {15.5f, -0.5f, 0, 1, diffuse, 1, 0, 1, 0},
                            {-0.5f, 15.5f, 0, 1, diffuse, 0, 1, 0, 1},
                            {15.5f, 15.5f, 0, 1, diffuse, 1, 1, 1, 1}};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);

    // GetRenderTargetData needs a system memory surface of the same size and format as its source;
    // that copy can then be locked for reading.
    Ref<IDirect3DSurface9> back, copy;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    Image image;
    image.width = image.height = 16;
    for (UINT y = 0; y < 16; ++y) {
        // Rows are stepped by Pitch, which may exceed 16 * 4 = 64 bytes, so padding stays out of
        // the image.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const u8*>(locked.pBits) + y * UINT(locked.Pitch));
        image.pixels.insert(image.pixels.end(), row, row + 16);
    }
    copy->UnlockRect();
    ExpectMatchesGolden(image, "modulate_two_stages.png", 1);
    // The device holds a reference to a bound texture, so the stages are cleared before the
    // Release calls below.
    for (u32 i = 0; i < 2; ++i)
        device->SetTexture(i, nullptr);
    for (IDirect3DTexture9* texture : layers)
        texture->Release();
}

}  // namespace
