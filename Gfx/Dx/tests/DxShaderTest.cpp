// The embedded voxel shaders run in the shader interpreter against their formulas
// computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Gfx/Dx/DxShaders.h"
#include "Platform/D3dx9/D3dx9.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"

namespace {

struct V3 {
    float x, y, z;
};
// The vector must not have length 0, since the components are divided by the length.
V3 Normalise(V3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The interpreter counts in 32-bit words, hence the division by 4. A failed assertion leaves only
// this helper, not the calling test, which carries on with the failure recorded.
void Load(ShaderInterpreter* interpreter, const u32* words, u32 bytes) {
    std::string error;
    ASSERT_TRUE(interpreter->Load(words, bytes / 4, &error)) << error;
}

// The input register a vertex shader declares for a usage ("position", "normal").
int InputOf(const ShaderInterpreter& interpreter, const char* usage) {
    // Searches the disassembly for text such as "dcl_normal v1". The number begins after the 4
    // characters of "dcl_", the usage and the 2 characters of " v", which is where the 6 comes
    // from. A usage that is not declared gives -1, and callers must check for that before indexing
    // with it.
    const std::string text = ShaderTokenDisassemble(interpreter.Program());
    const size_t at = text.find("dcl_" + std::string(usage) + " v");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + strlen(usage) + 6));
}

TEST(DxVoxelShaders, AreVersion2StreamsOfWholeWords) {
    ShaderInterpreter vs, ps;
    Load(&vs, DxVoxelVertexShader, DxVoxelVertexShaderBytes);
    Load(&ps, DxVoxelPixelShader, DxVoxelPixelShaderBytes);
    EXPECT_FALSE(vs.Program().pixel);
    EXPECT_TRUE(ps.Program().pixel);
    EXPECT_EQ(vs.Program().major, 2);
    EXPECT_EQ(ps.Program().major, 2);
    // Load divides the byte count by 4 and would silently drop a remainder, so these checks show
    // that the streams were loaded whole.
    EXPECT_EQ(DxVoxelVertexShaderBytes % 4, 0u);
    EXPECT_EQ(DxVoxelPixelShaderBytes % 4, 0u);
    RecordProperty("vertexShaderBytes", int(DxVoxelVertexShaderBytes));
    RecordProperty("pixelShaderBytes", int(DxVoxelPixelShaderBytes));
}

// Bytes of [0, 1] become positions of [0, 32] and normals of [-1, 1]; c0-c3 place the
// vertex on the screen, c4-c6 in the world, and c7 gives the view vector.
TEST(DxVoxelShaders, TheVertexShaderExpandsBytesAndTransforms) {
    ShaderInterpreter vs;
    Load(&vs, DxVoxelVertexShader, DxVoxelVertexShaderBytes);
    const int position = InputOf(vs, "position"), normal = InputOf(vs, "normal");
    ASSERT_GE(position, 0);
    ASSERT_GE(normal, 0);
    const float screen[4][4] = {{0.5f, 0, 0.1f, 1}, {0, 0.25f, 0, -2}, {0.2f, 0, 1, 0.5f}, {0, 0, 0.01f, 1}};
    const float world[3][4] = {{1, 0, 0, 3}, {0, 0, 1, -1}, {0, 1, 0, 2}};
    const float camera[4] = {10, 20, -30, 0};
    // The three copies fill consecutive registers: four rows from 0, three rows from 4 and one
    // vector at 7. This is the layout that the constant table test below checks by name.
    memcpy(vs.Constants().f[0], screen, sizeof(screen));
    memcpy(vs.Constants().f[4], world, sizeof(world));
    memcpy(vs.Constants().f[7], camera, sizeof(camera));
    const struct {
        u8 p[3], n[3];
    } cases[] = {
        {{0, 0, 0}, {255, 128, 128}}, {{255, 255, 255}, {0, 128, 128}}, {{17, 200, 99}, {128, 255, 0}},
        {{8, 8, 8}, {30, 220, 140}},
    };
    for (const auto& c : cases) {
        ShaderLane lane;
        for (int a = 0; a < 3; ++a) {
            // Dividing by 255 imitates a normalised byte input, so byte 255 arrives as 1 and
            // becomes position 32 or normal component 1. Byte 128 gives a normal component of
            // about 0.004, not 0, which is why the expected normal is normalised too.
            lane.input[position][a] = c.p[a] / 255.0f;
            lane.input[normal][a] = c.n[a] / 255.0f;
        }
        // The fourth component of the position is 1 so that the last column of each matrix row
        // acts as a translation.
        lane.input[position][3] = lane.input[normal][3] = 1;
        std::string error;
        ASSERT_TRUE(vs.RunVertex(&lane, &error)) << error;
        const float p[4] = {c.p[0] / 255.0f * 32, c.p[1] / 255.0f * 32, c.p[2] / 255.0f * 32, 1};
        for (int r = 0; r < 4; ++r) {
            // Each output component is the dot product of one constant row with the position. For
            // bytes 255, 255, 255 the position is (32, 32, 32), and the first row gives 16 + 0 +
            // 3.2 + 1 = 20.2.
            const float expected = p[0] * screen[r][0] + p[1] * screen[r][1] + p[2] * screen[r][2] + screen[r][3];
            EXPECT_NEAR(lane.rastOut[0][r], expected, 1e-4f) << r;
        }
        const V3 w = {p[0] * world[0][0] + p[1] * world[0][1] + p[2] * world[0][2] + world[0][3],
                      p[0] * world[1][0] + p[1] * world[1][1] + p[2] * world[1][2] + world[1][3],
                      p[0] * world[2][0] + p[1] * world[2][1] + p[2] * world[2][2] + world[2][3]};
        // The expected normal is expanded and normalised but not multiplied by the world matrix.
        // The view vector does use the world position: bytes 0, 0, 0 land at (3, -1, 2), so it is
        // (7, 21, -32) before normalising.
        const V3 n = Normalise({c.n[0] / 255.0f * 2 - 1, c.n[1] / 255.0f * 2 - 1, c.n[2] / 255.0f * 2 - 1});
        const V3 v = Normalise({camera[0] - w.x, camera[1] - w.y, camera[2] - w.z});
        const float expected[3][3] = {{n.x, n.y, n.z}, {v.x, v.y, v.z}, {1, 1, 1}};
        // Outputs 0 and 1 are compared in three components, output 2 only in its first, which must
        // be 1.
        for (int t = 0; t < 3; ++t)
            for (int a = 0; a < (t == 2 ? 1 : 3); ++a)
                EXPECT_NEAR(lane.texOut[t][a], expected[t][a], 1e-5f) << t << "." << a;
    }
}

// The cube texel of a test, and the direction it was asked for.
struct CubeTexel {
    float rgbe[4];
    float asked[4];
    // Static so that it can serve as a plain callback; the object comes back through user. It must
    // therefore outlive the shader run that it is registered for. If several lanes fetch, asked
    // keeps the last request.
    static void Fetch(void* user, const ShaderTextureRequest& request, float out[4]) {
        auto* self = static_cast<CubeTexel*>(user);
        memcpy(self->asked, request.coord, sizeof(self->asked));
        memcpy(out, self->rgbe, sizeof(self->rgbe));
    }
};

TEST(DxVoxelShaders, ThePixelShaderShadesTheMirroredRgbeTexel) {
    ShaderInterpreter ps;
    Load(&ps, DxVoxelPixelShader, DxVoxelPixelShaderBytes);
    const struct {
        V3 normal, view;
        float rgbe[4];
    } cases[] = {
        {{0, 0, 1}, {0, 1, 0}, {0.5f, 0.25f, 1, 128 / 255.0f}},                        // n.v = 1: factor 0
        {{1, 0, 0}, {0, 1, 0}, {0.5f, 0.25f, 1, 129 / 255.0f}},                        // grazing
        {Normalise({1, 2, 3}), Normalise({-1, 0.5f, 2}), {0.9f, 0.1f, 0.4f, 131 / 255.0f}},  // bright
        {Normalise({0, -1, -1}), Normalise({0, 0, 1}), {1, 1, 1, 120 / 255.0f}},        // dark
        {{0, 1, 0}, {0, 0, -1}, {0, 0, 0, 0}},                                          // n.v = -1: factor 4
    };
    for (const auto& c : cases) {
        CubeTexel texel;
        memcpy(texel.rgbe, c.rgbe, sizeof(texel.rgbe));
        ps.SetTextureFetch(CubeTexel::Fetch, &texel);
        // The interpreter runs pixels in groups of four. All four lanes get the same inputs, so
        // checking lane 0 is enough and it does not matter which lane fetched last.
        ShaderLane quad[4];
        for (ShaderLane& lane : quad) {
            // These rows follow the vertex shader's outputs: normal, view vector and the single
            // value 1.
            const float in[3][4] = {
                {c.normal.x, c.normal.y, c.normal.z, 0}, {c.view.x, c.view.y, c.view.z, 0}, {1, 0, 0, 0}};
            memcpy(lane.texCoord, in, sizeof(in));
        }
        std::string error;
        ASSERT_TRUE(ps.RunQuad(quad, &error)) << error;
        // The shader is expected to turn the normal before using it, so (x, y, z) becomes (x, -z,
        // y). The view vector is used as it arrives.
        const V3 n = {c.normal.x, -c.normal.z, c.normal.y};
        const float d = Dot(n, c.view);
        // Mirrors the view vector about the normal as 2(n.v)n - v. In the second case n.v is 0, so
        // the lookup direction is simply the negated view, (0, -1, 0).
        const V3 mirrored = {2 * d * n.x - c.view.x, 2 * d * n.y - c.view.y, 2 * d * n.z - c.view.z};
        EXPECT_NEAR(texel.asked[0], mirrored.x, 1e-5f);
        EXPECT_NEAR(texel.asked[1], mirrored.y, 1e-5f);
        EXPECT_NEAR(texel.asked[2], mirrored.z, 1e-5f);
        // The fourth channel holds a shared exponent as a byte biased by 128: byte 129 scales the
        // colour by 2, byte 120 by 1/256.
        const float scale = std::exp2(255 * c.rgbe[3] - 128);
        for (int a = 0; a < 3; ++a) {
            // The texel is weighted by (1 - n.v) squared, raised by 1 and then compressed as c /
            // (c + 1). In the second case red is 0.5 * 2 * 1 + 1 = 2, which gives 2/3. A black
            // texel still gives 1/2.
            const float colour = c.rgbe[a] * scale * (1 - d) * (1 - d) + 1;
            EXPECT_NEAR(quad[0].colorOut[0][a], colour / (colour + 1), 1e-5f) << a;
        }
        EXPECT_EQ(quad[0].colorOut[0][3], 0.0f);
    }
}

// Scripts set the shaders' constants by register: the tables must keep the names where
// the module's callers expect them.
TEST(DxVoxelShaders, ConstantTablesNameTheRegistersScriptsSet) {
    const struct {
        const u32* words;
        const char* name;
        Platform::D3DXREGISTER_SET set;
        u32 index, count;
    } CASES[] = {
        {DxVoxelVertexShader, "WorldViewProjection", Platform::D3DXRS_FLOAT4, 0, 4},
        {DxVoxelVertexShader, "World", Platform::D3DXRS_FLOAT4, 4, 3},
        {DxVoxelVertexShader, "CameraPosition", Platform::D3DXRS_FLOAT4, 7, 1},
        {DxVoxelPixelShader, "sampler0", Platform::D3DXRS_SAMPLER, 0, 1},
    };
    for (const auto& c : CASES) {
        Platform::ID3DXConstantTable* table = nullptr;
        ASSERT_EQ(Platform::D3DXGetShaderConstantTable(reinterpret_cast<const Platform::DWORD*>(c.words), &table),
                  Platform::D3D_OK)
            << c.name;
        Platform::D3DXHANDLE constant = table->GetConstantByName(nullptr, c.name);
        Platform::D3DXCONSTANT_DESC desc = {};
        // Passed in as the room for descriptions and read back as the number found, so it must be
        // set to 1 before each call.
        Platform::UINT count = 1;
        // These checks do not stop the test on failure, so the table is still released below.
        EXPECT_EQ(table->GetConstantDesc(constant, &desc, &count), Platform::D3D_OK) << c.name;
        EXPECT_EQ(count, 1u) << c.name;
        EXPECT_EQ(desc.RegisterSet, c.set) << c.name;
        EXPECT_EQ(desc.RegisterIndex, c.index) << c.name;
        EXPECT_EQ(desc.RegisterCount, c.count) << c.name;
        table->Release();
    }
}

}  // namespace
