// The shape builders' images drawn headless on the Direct3D 9 stand-in: each image's pixel
// stage, behind the fixed-function vertex stage the engine would generate one for, over
// pre-transformed geometry. C shows the vertex colours, B and D their texture.
#include <cmath>

#include "Engine/Gr/Materials/tests/GrMaterialImageReader.h"
#include "Platform/D3d9/tests/D3d9TestFixture.h"

namespace {

// Draws the vertex colour and texture images' pixel shaders over screen-space geometry and
// compares the pixels read back with values worked out on the CPU. UseImage binds the shader and
// sampler states; each test then sets up the target, vertex format and, where needed, the texture
// before drawing. Both tests allow an error of one step per 8-bit channel.
struct SColorVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
};
// The member order must match D3DFVF_XYZRHW | D3DFVF_TEX1: position with rhw, then one coordinate
// pair. The struct's size is the draw's stride.
struct STexVertex {
    float x, y, z, rhw;
    float u, v;
};

constexpr UINT TEXELS = 16;

// Alpha falls with x, red rises with x, green with y, and blue follows x ^ y, so a swapped axis or
// channel changes the result. Coordinates up to 15 keep each channel within its byte: (2, 5) gives
// alpha 239, red 32, green 80, blue 56.
u32 TexelOf(UINT x, UINT y) { return (255u - x * 8) << 24 | (x * 16) << 16 | (y * 16) << 8 | ((x ^ y) * 8); }

int Channel(u32 argb, int shift) { return int(argb >> shift & 0xFF); }

class GrBuildMaterialDrawTest : public D3d9Test {
protected:
    // Sets the image's pixel shader and the sampler states of its first pass.
    void UseImage(const SGrMaterialImage& image) {
        // The effect and shader come from chunks this reader keeps locked, so they are used before
        // it goes out of scope.
        CGrMaterialImageReader reader(image);
        ASSERT_TRUE(reader.Valid());
        const CmatDx9Effect* effect = reader.BaseEffect("medium_base");
        ASSERT_NE(effect, nullptr);
        const CmatDx9Shader* shader = reader.Shader(effect->pixelShader);
        ASSERT_NE(shader, nullptr);
        // The texture test comes here twice, so the earlier shader is dropped before a new pointer
        // is written through the Ref.
        m_pixelShader.reset();
        ASSERT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(shader->shader), &m_pixelShader), D3D_OK);
        ASSERT_EQ(device->SetPixelShader(m_pixelShader), D3D_OK);
        for (u32 n = 0; n < effect->samplerIndexCount; ++n) {
            // The image's sampler register n is used as device sampler n. States the image does
            // not set keep whatever value the device already has.
            reader.ForEachSamplerState(*effect, n, [&](u32 state, u32 value) {
                device->SetSamplerState(n, D3DSAMPLERSTATETYPE(state), value);
            });
        }
    }
    void TearDown() override {
        // Unbinding comes before the shader's release and the base clean-up, while the device
        // still exists.
        if (device) {
            device->SetPixelShader(nullptr);
            device->SetTexture(0, nullptr);
        }
        m_pixelShader.reset();
        D3d9Test::TearDown();
    }

    Ref<IDirect3DPixelShader9> m_pixelShader;
};

}  // namespace

// Inside the triangle each pixel is its vertices' colours weighted by its barycentric
// coordinates at the pixel centre.
TEST_F(GrBuildMaterialDrawTest, VertexColorDrawsATriangleInItsVertexColours) {
    UseImage(GR_IMAGE_VERTEXCOLOR);
    Target(SIZE, SIZE, 0xFF000000);
    const SColorVertex triangle[3] = {{4, 4, 0.5f, 1, 0xFFFF0000}, {60, 8, 0.5f, 1, 0xFF00FF00},
                                      {10, 58, 0.5f, 1, 0xFF0000FF}};
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(SColorVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    Image drawn = Read(target);

    // Twice the signed area of the triangle a, b, (x, y); its sign tells the side of the edge.
    auto edge = [](const SColorVertex& a, const SColorVertex& b, float x, float y) {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };
    // With these vertices this is 56 * 54 - 4 * 6 = 3000, so the triangle covers 1500 pixels.
    const float area = edge(triangle[0], triangle[1], triangle[2].x, triangle[2].y);
    int inside = 0, worst = 0;
    for (UINT y = 0; y < SIZE; ++y) {
        for (UINT x = 0; x < SIZE; ++x) {
            // The weight of a vertex comes from the edge opposite it. Integer coordinates are the
            // pixel centres in Direct3D 9, so no half is added.
            float w0 = edge(triangle[1], triangle[2], float(x), float(y)) / area;
            float w1 = edge(triangle[2], triangle[0], float(x), float(y)) / area;
            float w2 = 1 - w0 - w1;
            // Pixels close to an edge are left out, as rounding may put them on either side. Those
            // clearly outside must still hold the clear colour.
            if (w0 < 0.02f || w1 < 0.02f || w2 < 0.02f) {
                if (w0 < -0.02f || w1 < -0.02f || w2 < -0.02f) {
                    EXPECT_EQ(drawn.At(x, y), 0xFF000000u) << x << "," << y;
                }
                continue;
            }
            ++inside;
            const float expected[3] = {w0 * 255, w1 * 255, w2 * 255};  // red, green, blue
            // The shift runs 16, 8, 0 to match the red, green, blue order of expected.
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(Channel(drawn.At(x, y), 16 - 8 * c) - int(std::lround(expected[c]))));
        }
    }
    // The 0.02 margin leaves about 0.94 * 0.94 * 1500 = 1325 pixels; the bound keeps the colour
    // check from passing with few or none compared.
    EXPECT_GT(inside, 1000);
    EXPECT_LE(worst, 1);
}

// Pixel (i, j) of the quad reads texel (i, j) at its centre.
TEST_F(GrBuildMaterialDrawTest, TextureImagesShowTheirTexture) {
    Ref<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(TEXELS, TEXELS, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // Rows are stepped in bytes by Pitch, which may exceed the 64 bytes that 16 texels take.
    for (UINT y = 0; y < TEXELS; ++y)
        for (UINT x = 0; x < TEXELS; ++x)
            reinterpret_cast<u32*>(static_cast<u8*>(locked.pBits) + y * UINT(locked.Pitch))[x] = TexelOf(x, y);
    texture->UnlockRect(0);
    // The quad runs from -0.5 to 15.5, so pixel 3 gets u = 3.5 / 16, the centre of texel 3.
    const float far = TEXELS - 0.5f;
    const STexVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0}, {far, -0.5f, 0.5f, 1, 1, 0},
                                {-0.5f, far, 0.5f, 1, 0, 1}, {far, far, 0.5f, 1, 1, 1}};
    // Both images must give the plain texel, alpha included: UseImage takes only the pixel shader
    // and sampler states from an image.
    for (const SGrMaterialImage* image : {&GR_IMAGE_TEXTURE, &GR_IMAGE_TEXTURE2}) {
        UseImage(*image);
        ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
        Target(SIZE, SIZE, 0);
        ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(STexVertex)), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        Image drawn = Read(target);
        int worst = 0;
        for (UINT y = 0; y < TEXELS; ++y)
            for (UINT x = 0; x < TEXELS; ++x)
                for (int shift = 0; shift < 32; shift += 8)
                    worst = std::max(worst, std::abs(Channel(drawn.At(x, y), shift) - Channel(TexelOf(x, y), shift)));
        EXPECT_LE(worst, 1) << (image == &GR_IMAGE_TEXTURE ? "B" : "D");
        // Column 18 lies to the right of the quad and must keep the clear value.
        EXPECT_EQ(drawn.At(TEXELS + 2, 3), 0u);
    }
}
