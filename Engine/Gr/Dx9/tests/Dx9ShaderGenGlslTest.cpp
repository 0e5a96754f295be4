// The generator's key space through the device's path: every stream a key gives validates
// as vs_2_0, translates to GLSL, and the GLSL passes glslangValidator without an error.
#include "Engine/Gr/Dx9/tests/Dx9ShaderGenFixture.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"
#include "Platform/D3d9/tests/D3d9GlslangCheck.h"

namespace {

using namespace dx9gen;
using namespace IDx9;

// Vertex formats with every light count (directional and omni 0-3), haze mode and lighting
// flag; then a textured, framed vertex with one texture-generation entry of every mode and
// space, as xyz and as xyzw, plain and through texture transforms without packing; then the
// ground cover and vegetation paths.
std::vector<DxVertexShaderKey> KeySpace() {
    std::vector<DxVertexShaderKey> keys;
    const u32 formats[] = {XYZ,
                           XYZ | NORMAL,
                           XYZ | NORMAL | DIFFUSE,
                           XYZ | NORMAL | TEX(2),
                           XYZ | NORMAL | FRAME | TEX(1),
                           SKINNED | NORMAL,
                           SKINNED | WEIGHTS | NORMAL | TEX(1),
                           XYZ | NORMAL | TEX(2) | INSTANCED};
    const u32 flags[] = {0, DX_GEN_LIT_COLOUR, DX_GEN_WRAP, DX_GEN_LIT_COLOUR | DX_GEN_WRAP};
    for (u32 format : formats)
        for (u32 directional = 0; directional < 4; ++directional)
            for (u32 omni = 0; omni < 4; ++omni)
                for (u32 haze = 0; haze < 4; ++haze)
                    for (u32 flag : flags)
                        keys.push_back(Key(format, directional | omni * DX_GEN_OMNI_LIGHT_ONE |
                                                       haze << DX_GEN_HAZE_SHIFT | flag));
    const u32 entryFlags[] = {0, DX_GEN_TEX_TRANSFORM | DX_GEN_NO_PACKING};
    for (u32 genKey : entryFlags)
        for (u32 mode = 0; mode <= DX_TEXGEN_MODE_LAST; ++mode)
            for (u32 space = 0; space <= DX_TEXGEN_SPACE_CLIP; ++space)
                for (u32 xyzw : {0u, 1u << 8})
                    keys.push_back(WithEntries(Key(XYZ | NORMAL | DIFFUSE | FRAME | TEX(4), genKey | 1),
                                               {mode | space << DX_TEXGEN_SPACE_SHIFT | xyzw}));
    for (u32 format : formats)
        for (u32 genKey : {DX_GEN_GROUND_COVER, DX_GEN_VEGETATION, DX_GEN_VEGETATION | DX_GEN_LIT_COLOUR | 1})
            keys.push_back(WithEntries(Key(format, genKey), {0, 24 | 3 << DX_TEXGEN_SPACE_SHIFT}));
    return keys;
}

TEST(Dx9ShaderGenGlslTest, EveryKeyTranslatesToGlslThatGlslangAccepts) {
    std::vector<ShaderGlslVarying> wanted;
    for (uint8_t i = 0; i < 8; ++i)
        wanted.push_back({SHADER_USAGE_TEXCOORD, i});
    wanted.push_back({SHADER_USAGE_COLOR, 0});
    wanted.push_back({SHADER_USAGE_COLOR, 1});
    wanted.push_back({SHADER_USAGE_FOG, 0, 0x1});

    Platform::GlslangBatch batch;
    std::vector<DxVertexShaderKey> keys = KeySpace();
    size_t generated = 0;
    for (const DxVertexShaderKey& key : keys) {
        Generated g;
        GenerateAll(&g, key);
        if (!g.ok)
            continue;   // a key the generator refuses (an entry without meaning, too many slots)
        ++generated;
        ShaderProgram program;
        std::string error;
        ASSERT_TRUE(ShaderTokenCheck(g.output.Ptr(), g.output.Count(), &program, &error))
            << std::hex << key.genKey << " " << key.vertexFlags << ": " << error;
        ShaderGlsl glsl;
        ASSERT_TRUE(ShaderTranslate(program, &glsl, &error)) << error;
        batch.Add("vert", ShaderGlslVertexText(glsl, wanted));
    }
    // Most keys generate; many give the same text.
    EXPECT_GT(generated, keys.size() / 2) << keys.size() << " keys";
    std::string report;
    EXPECT_TRUE(batch.Check(&report)) << report;
    printf("%zu keys, %zu generated\n", keys.size(), generated);
}

}  // namespace
