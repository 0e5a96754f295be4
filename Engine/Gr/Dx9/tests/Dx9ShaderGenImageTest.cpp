// A generated shader drawn by the device: a lit sphere, one directional and one omni light,
// drawn as one point per pixel on Mesa's software rasteriser, against the toolkit's
// interpreter running the same stream on every vertex.
#include "Engine/Gr/Dx9/tests/Dx9ShaderGenFixture.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3d9/tests/D3d9TestFixture.h"

#include <cmath>

namespace {

using namespace dx9gen;

constexpr UINT GRID = 32;
constexpr float RADIUS_PIXELS = 15;

struct SphereVertex {
    float position[3];
    float normal[3];
    UINT x, y;  // the pixel it lands on
};

// Points of the unit sphere's front half, one per pixel centre of the grid.
std::vector<SphereVertex> Sphere() {
    std::vector<SphereVertex> vertices;
    for (UINT y = 0; y < GRID; ++y) {
        for (UINT x = 0; x < GRID; ++x) {
            float px = (float(x) - 15.5f) / RADIUS_PIXELS, py = (15.5f - float(y)) / RADIUS_PIXELS;
            float r2 = px * px + py * py;
            if (r2 > 1)
                continue;
            float pz = std::sqrt(1 - r2);
            vertices.push_back({{px, py, pz}, {px, py, pz}, x, y});
        }
    }
    return vertices;
}

// The constants of the scene: an orthographic clip matrix that puts object (x, y) on the
// pixel centres of the grid, the identity world and the two lights.
void SceneConstants(const Generated& g, ShaderConstants* c) {
    auto set = [&](u32 reg, float x, float y, float z, float w) {
        float* f = c->f[reg];
        f[0] = x, f[1] = y, f[2] = z, f[3] = w;
    };
    // Pixel centre i sits at clip x = 2i / GRID - 1 (y: 1 - 2i / GRID).
    const float scale = 2 * RADIUS_PIXELS / GRID, offset = 1.0f / GRID;
    u32 wvp = Register(g, DX_CONST_WORLD_VIEW_PROJECTION);
    set(wvp + 0, scale, 0, 0, -offset);
    set(wvp + 1, 0, scale, 0, offset);
    set(wvp + 2, 0, 0, 0, 0.5f);
    set(wvp + 3, 0, 0, 0, 1);
    u32 world = Register(g, DX_CONST_WORLD);
    for (u32 r = 0; r < 3; ++r)
        set(world + r, r == 0, r == 1, r == 2, 0);
    set(Register(g, DX_CONST_AMBIENT), 0.08f, 0.06f, 0.1f, 0);
    set(Register(g, 15), 0.45f, -0.55f, -0.7f, 0);  // shines down, left to right, into the screen
    set(Register(g, 7), 0.75f, 0.6f, 0.35f, 0);
    set(Register(g, 31), -0.9f, -0.6f, 1.4f, 2.6f);  // lower left, in front; range end 2.6
    set(Register(g, 23), 0.2f, 0.45f, 0.9f, 1 / 1.5f);
}

uint32_t Pixel(const float colour[4]) {
    auto channel = [](float v) { return uint32_t(std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255)); };
    return channel(colour[3]) << 24 | channel(colour[0]) << 16 | channel(colour[1]) << 8 | channel(colour[2]);
}

class Dx9ShaderGenImageTest : public D3d9Test {};

TEST_F(Dx9ShaderGenImageTest, ALitSphereMatchesTheInterpreterWithinOnePerChannel) {
    Generated g;
    GenerateAll(&g, Key(XYZ | NORMAL, IDx9::DX_GEN_LIT_COLOUR | IDx9::DX_GEN_OMNI_LIGHT_ONE | 1));
    ASSERT_TRUE(g.ok);
    ShaderInterpreter interpreter;
    std::string error;
    ASSERT_TRUE(interpreter.Load(g.output.Ptr(), g.output.Count(), &error)) << error;
    SceneConstants(g, &interpreter.Constants());

    std::vector<SphereVertex> sphere = Sphere();
    Image expected;
    expected.width = expected.height = GRID;
    expected.pixels.assign(GRID * GRID, 0xFF000000u);
    std::vector<float> stream;
    for (const SphereVertex& v : sphere) {
        ShaderLane lane;
        std::copy(v.position, v.position + 3, lane.input[0]);
        lane.input[0][3] = 1;
        std::copy(v.normal, v.normal + 3, lane.input[3]);
        ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;
        expected.pixels[v.y * GRID + v.x] = Pixel(lane.attrOut[0]);
        stream.insert(stream.end(), v.position, v.position + 3);
        stream.insert(stream.end(), v.normal, v.normal + 3);
    }

    Ref<IDirect3DVertexShader9> vs;
    Ref<IDirect3DPixelShader9> ps;
    Ref<IDirect3DVertexDeclaration9> declaration;
    std::vector<uint32_t> pixelWords;
    ASSERT_TRUE(ShaderTokenAssemble("ps_2_0\ndcl v0\nmov oC0, v0\n", &pixelWords, &error)) << error;
    ASSERT_EQ(device->CreateVertexShader(g.output.Ptr(), &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(pixelWords.data(), &ps), D3D_OK);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}, D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    Target(GRID, GRID, 0xFF000000u);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexDeclaration(declaration);
    ASSERT_EQ(device->SetVertexShaderConstantF(0, &interpreter.Constants().f[0][0], IDx9::SHADER_MAX_VS_CONST),
              D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, UINT(sphere.size()), stream.data(), 6 * sizeof(float)),
              D3D_OK);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    Image actual = Read(target);
    ASSERT_EQ(actual.pixels.size(), expected.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8)
            worst = std::max(worst, std::abs(int(actual.pixels[i] >> shift & 0xFF) -
                                             int(expected.pixels[i] >> shift & 0xFF)));
    EXPECT_LE(worst, 1);
    // The golden is the interpreter's image, kept to look at and to catch a changed scene.
    ExpectMatchesGolden(expected, "vs_lit_sphere.png", 0);
    ExpectMatchesGolden(actual, "vs_lit_sphere.png", 1);
}

}  // namespace
