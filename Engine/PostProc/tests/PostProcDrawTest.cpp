// One pass of each group drawn headless on the Direct3D 9 stand-in: the material's
// shaders, its sampler states and its role constants over the full-screen quad, compared
// pixel by pixel with the interpreter's output for the same texels.
#include "Engine/PostProc/tests/PostProcMaterialShaders.h"
#include "Platform/D3d9/tests/D3d9TestFixture.h"

namespace {

using posttest::CMaterialRun;
using posttest::F4;
using posttest::STexture;

constexpr UINT SOURCE = 32;  // source textures are SOURCE x SOURCE

// A smooth 8-bit texture: channel c of texel (x, y) from the generator, as stored.
STexture Texels(const std::function<F4(UINT, UINT)>& texel) {
    STexture texture;
    texture.width = texture.height = SOURCE;
    for (UINT y = 0; y < SOURCE; ++y)
        for (UINT x = 0; x < SOURCE; ++x)
            texture.texels.push_back(texel(x, y));
    return texture;
}

F4 Bytes(float r, float g, float b, float a) { return {r / 255, g / 255, b / 255, a / 255}; }

u8 ToByte(float v) { return u8(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

class PostProcDrawTest : public D3d9Test {
protected:
    // Draws the material into a SIZE x SIZE target and compares it with the interpreter.
    void DrawAndCompare(const char* name, const std::vector<std::pair<EPostRole, F4>>& constants,
                        std::vector<STexture> textures) {
        CMaterialRun run(name);
        ASSERT_TRUE(run.Loaded());
        const posttest::SShaders& shaders = run.Shaders();
        Ref<IDirect3DVertexShader9> vs;
        Ref<IDirect3DPixelShader9> ps;
        ASSERT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(shaders.vertex.words.data()), &vs), D3D_OK);
        ASSERT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(shaders.pixel.words.data()), &ps), D3D_OK);
        ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
        ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
        for (const auto& [role, value] : constants) {
            run.Set(role, value);
            for (auto [r, reg] : shaders.vertex.roles) {
                if (r == role) {
                    ASSERT_EQ(device->SetVertexShaderConstantF(reg, value.data(), 1), D3D_OK);
                }
            }
            for (auto [r, reg] : shaders.pixel.roles) {
                if (r == role) {
                    ASSERT_EQ(device->SetPixelShaderConstantF(reg, value.data(), 1), D3D_OK);
                }
            }
        }

        // Textures with the image's own sampler states; the interpreter filters as they say.
        const SGrMaterialImage* image = posttest::FindImage(name);
        CGrMaterialImageReader reader(*image);
        const CmatDx9Effect* effect = reader.BaseEffect("medium_base");
        ASSERT_NE(effect, nullptr);
        std::vector<Ref<IDirect3DTexture9>> created(textures.size());
        for (size_t n = 0; n < textures.size(); ++n) {
            STexture& texture = textures[n];
            ASSERT_EQ(device->CreateTexture(SOURCE, SOURCE, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &created[n], nullptr),
                      D3D_OK);
            D3DLOCKED_RECT locked;
            ASSERT_EQ(created[n]->LockRect(0, &locked, nullptr, 0), D3D_OK);
            for (UINT y = 0; y < SOURCE; ++y) {
                for (UINT x = 0; x < SOURCE; ++x) {
                    const F4& t = texture.texels[y * SOURCE + x];
                    u32 argb = u32(ToByte(t[3])) << 24 | u32(ToByte(t[0])) << 16 | u32(ToByte(t[1])) << 8 | ToByte(t[2]);
                    memcpy(static_cast<u8*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, &argb, 4);
                }
            }
            created[n]->UnlockRect(0);
            ASSERT_EQ(device->SetTexture(DWORD(n), created[n]), D3D_OK);
            reader.ForEachSamplerState(*effect, u32(n), [&](u32 state, u32 value) {
                device->SetSamplerState(DWORD(n), D3DSAMPLERSTATETYPE(state), value);
            });
            long long filter = reader.SamplerState(*effect, u32(n), 5);  // MAGFILTER; absent: point
            texture.bilinear = filter == 2;
            run.Texture(int(n), texture);
        }

        Target(SIZE, SIZE, 0xFF00FF00);
        const float quad[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        ASSERT_EQ(device->SetFVF(D3DFVF_XYZ), D3D_OK);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        Image drawn = Read(target);
        for (size_t n = 0; n < textures.size(); ++n)
            device->SetTexture(DWORD(n), nullptr);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);

        // Pixel centres sit on whole coordinates: pixel (i, j) is model vertex (i, j) / SIZE.
        // Row 0 lies on the quad's top edge, which the stand-in's rasteriser leaves out.
        int worst = 0;
        for (UINT j = 1; j < SIZE; ++j) {
            for (UINT i = 0; i < SIZE; ++i) {
                F4 expected = run.Pixel(float(i) / SIZE, float(j) / SIZE);
                u32 pixel = drawn.At(i, j);
                const int channels[4] = {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF),
                                         int(pixel >> 24)};
                for (int c = 0; c < 4; ++c) {
                    int d = std::abs(channels[c] - int(ToByte(expected[c])));
                    worst = std::max(worst, d);
                }
            }
        }
        EXPECT_LE(worst, 1) << name;
    }

    const F4 m_texel = {1.0f / SOURCE, 1.0f / SOURCE, 0, 0};
    // Even steps between texels: the bilinear samples between two or four texels are whole
    // 8-bit values, so the filter's own rounding does not enter the comparison.
    STexture m_picture = Texels([](UINT x, UINT y) { return Bytes(x * 6.0f + 20, y * 6.0f + 30, (x + y) * 4.0f, 200); });
    STexture m_other = Texels([](UINT x, UINT y) { return Bytes(250 - y * 6.0f, x * 4.0f + 60, 128, 255 - x * 2.0f); });
};

}  // namespace

TEST_F(PostProcDrawTest, ScaleFamilyContrast) {
    DrawAndCompare("Contrast", {{POST_ROLE_TEXEL_SIZE, m_texel}, {POST_ROLE_SCALE, {0.8f, 0.8f, 0.8f, 0.8f}}},
                   {m_picture});
}

TEST_F(PostProcDrawTest, HorizontalBlur) {
    DrawAndCompare("BlurHorizontal", {{POST_ROLE_BLUR, {m_texel[0], m_texel[1], 1.5f, 1.25f}}}, {m_picture});
}

TEST_F(PostProcDrawTest, TintCombine) {
    DrawAndCompare("CombineTint",
                   {{POST_ROLE_TEXEL_SIZE, m_texel},
                    {POST_ROLE_COMBINE_COLOR, {0.3f, 0.2f, 0.25f, 0.5f}},
                    {POST_ROLE_SATURATION, {0.6f, 0.6f, 0.6f, 0.6f}},
                    {POST_ROLE_TINT, {0.9f, 0.5f, 0.2f, 0.7f}},
                    {POST_ROLE_INVERSE_TINT, {0.1f, 0.5f, 0.8f, 0.7f}}},
                   {m_picture, m_other});
}

TEST_F(PostProcDrawTest, DepthOfField) {
    STexture depth = Texels([](UINT x, UINT) { return Bytes(x * 8.0f, 0, 0, 255); });
    DrawAndCompare("DepthOfField", {{POST_ROLE_TEXEL_SIZE, m_texel}, {POST_ROLE_DEPTH_OF_FIELD, {0.5f, 0.25f, 1, 2}}},
                   {depth, m_picture, m_other});
}

TEST_F(PostProcDrawTest, DownSample) {
    DrawAndCompare("DownSample", {{POST_ROLE_TEXEL_SIZE, m_texel}, {POST_ROLE_THRESHOLD, {0.1f, 0.05f, 0, 0.2f}}},
                   {m_picture});
}
