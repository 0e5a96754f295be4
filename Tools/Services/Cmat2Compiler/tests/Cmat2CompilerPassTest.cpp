// Techniques, passes, shader records and the written image, through whole effect sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Services/Token/Token.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"

using namespace ICmat2Compiler;

namespace {

// Feeds small effect sources to the compiler and checks the result at two depths. Build stops at
// the material in memory, which Material and Effect then show, while Compile goes through
// CmatCompile to bytes that SImage opens with the pack reader. Most sources are put together by
// Pass and Technique, and most tests walk a table of cases. Log messages collect in s_errors,
// which the fixture does not own, so a case that checks messages has to clear it first.
constexpr const char* PS_CODE = "def c0, 1, 1, 1, 1\nmov oC0, c0";

// A pass of a generated vertex shader and an assembly pixel shader (by default reading only
// a constant it defines).
std::string Pass(const char* name, const std::string& states, const std::string& annotations = "",
                 const char* code = PS_CODE) {
    // The states are pasted in as they are, so the caller ends them with a semicolon. AutoGenVS
    // takes the place of a vertex shader; a pass with neither is refused, as a row of
    // FaultySourcesFailAndLeaveTheOutput shows. The line break after ps_2_0 keeps the version
    // apart from the code.
    return std::string("pass ") + name + " < bool AutoGenVS = true; " + annotations + " > { " + states +
           " PixelShader = asm { ps_2_0\n" + code + " }; }\n";
}

// The first letter of the name gives the quality level and the word after the underscore the role:
// a base technique stays a technique of the material, while an add technique fills a further
// effect slot of its base.
std::string Technique(const char* name, const std::string& passes) {
    return std::string("technique ") + name + " {\n" + passes + "}\n";
}

// The chunks of an image as a reader sees them, checked by the format's own reader.
struct SImage {
    // The three chunk pointers are usable as long as this object lives, because the destructor
    // unlocks them. Tests assert on them before reading through them, since a chunk that fails its
    // check gives no data.
    IPackFile* pack = nullptr;
    const CmatToolParams* tool = nullptr;
    const CmatGr* gr = nullptr;
    const CmatDx9Material* dx9 = nullptr;

    // Taking the address of the first byte needs an image that is not empty, so a test asserts
    // that the compile succeeded before it builds one of these. The upgrade comes before the
    // locks, the same order the fuzz target uses.
    explicit SImage(const TFArray<u8>& image) {
        pack = PackFileCreateFromMemory(0, image.Count(), &image[0]);
        CmatFileUpgrade(pack, u"test.cmat");
        tool = static_cast<const CmatToolParams*>(CmatLockChunk(pack, u"test.cmat", CMAT_CHUNK_TOOL));
        gr = static_cast<const CmatGr*>(CmatLockChunk(pack, u"test.cmat", CMAT_CHUNK_GRMT));
        dx9 = static_cast<const CmatDx9Material*>(CmatLockChunk(pack, u"test.cmat", CMAT_CHUNK_DX9S));
    }
    // The chunks belong to the pack, so they are unlocked before it is released.
    ~SImage() {
        for (u32 id : {CMAT_CHUNK_TOOL, CMAT_CHUNK_GRMT, CMAT_CHUNK_DX9S})
            pack->UnlockChunk(id);
        pack->Release();
    }
    // The indexes are used unchecked; e runs from 0 to CMAT_SHADER_EFFECTS - 1.
    const CmatDx9Effect& Effect(u32 t, u32 p, u32 e) const { return dx9->techniques[t].passes[p].effects[e]; }
};

class Cmat2CompilerPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list outlives a single test, so messages left by an earlier one are dropped before
        // this test starts to listen.
        s_errors.clear();
        LogAddCallback(CaptureLog);
    }
    // Pairs with SetUp: without it the callback would stay registered and be added again by the
    // next test.
    void TearDown() override { LogRemoveCallback(CaptureLog); }

    bool Build(const std::string& source) {
        // The compiler is handed a pointer into the text, so the text is kept in a member that
        // lives as long as the compiler. The new compiler starts from an empty material, and the
        // null loader means that these sources cannot include anything.
        m_source = source;
        m_compiler = std::make_unique<CCompiler>();
        return m_compiler->Build(m_source.data(), u32(m_source.size()), u"material.fx", nullptr);
    }
    // A whole compile into m_image, which holds one byte beforehand to show it untouched.
    bool Compile(const std::string& source) {
        // The count goes back to 0 first, so that several compiles in one test do not pile up
        // behind each other.
        m_image.SetCount(0);
        u8 sentinel = 0xA5;
        m_image.Append(&sentinel, 1);
        bool compiled = CmatCompile(source.data(), u32(source.size()), u"material.fx", &m_image, nullptr);
        if (compiled) {
            // The image is added behind the byte already there, so moving everything down by one
            // drops that byte and leaves the image at offset 0. After a failure nothing is moved,
            // and tests look for a count of 1.
            m_image.Move(0, 1, m_image.Count() - 1);
            m_image.SetCount(m_image.Count() - 1);
        }
        return compiled;
    }
    // Shows the result of the last Build. Compile leaves m_compiler alone, so after a Compile this
    // is still the earlier material. The next Build destroys it, and references taken before then
    // must not be used after.
    CMaterial& Material() { return m_compiler->m_material; }
    const CEffect& Effect(u32 t, u32 p, u32 e = 0) { return Material().techniques[t].passes[p].effects[e]; }
    // Searches by state number alone, so a state recorded with a different value is found as well.
    bool HasState(const CEffect& effect, u32 state) {
        return std::any_of(effect.renderStates.begin(), effect.renderStates.end(),
                           [state](const auto& entry) { return entry.first == state; });
    }

    std::string m_source;
    std::unique_ptr<CCompiler> m_compiler;
    TFArray<u8> m_image;
};

TEST_F(Cmat2CompilerPassTest, PassFlagsSortOrderAndRecordedStates) {
    struct Case {
        const char* first;
        const char* second;
        u32 firstFlags, secondFlags;
        bool opaque;     // of the first pass
        u32 sortOrder;   // 1 when every pass of the first technique is opaque
    };
    // Where the second pass sets nothing, its flags show what it takes over from the first:
    // CullMode = CW with ZWriteEnable = false gives 0x42 and then 0x52. The bit 0x20 that ZEnable
    // = false brings does not carry on, as 0x21 is followed by 0x11. In the last row the blend is
    // in pass B alone, so pass A is still opaque but the sort order is 8.
    const Case cases[] = {
        {"", "", 0x1, 0x11, true, 1},  // default CCW culling; a later pass not testing EQUAL keeps its func
        {"ZFunc = Less;", "ZFunc = Equal;", 0x1, 0x1, true, 1},
        {"CullMode = None;", "", 0x0, 0x10, true, 1},  // the second pass reads on top of the first
        {"CullMode = CW; ZWriteEnable = false;", "", 0x42, 0x52, true, 1},
        {"ZEnable = false;", "", 0x21, 0x11, true, 1},
        {"ColorWriteEnable = 0;", "ColorWriteEnable = 8;", 0x5, 0x19, true, 1},
        {"FillMode = Wireframe;", "FillMode = Solid;", 0x11, 0x11, true, 1},
        {"SrcBlend = One; DestBlend = One;", "", 0x81, 0x91, false, 8},
        {"SrcBlend = One; DestBlend = One; BlendOp = RevSubtract;", "", 0x1, 0x11, false, 8},
        {"SrcBlend = DestColor; DestBlend = SrcColor;", "", 0x101, 0x111, false, 8},
        {"SrcBlend = DestColor; DestBlend = Zero;", "", 0x201, 0x211, false, 8},
        {"", "SrcBlend = SrcAlpha; DestBlend = One;", 0x1, 0x91, true, 8},
    };
    for (const Case& c : cases) {
        // l_base is blended in every case, yet rows with an opaque h_base expect sort order 1.
        // This shows that the order is taken from the first technique and that later ones do not
        // disturb it.
        std::string source = Technique("h_base", Pass("A", c.first) + Pass("B", c.second)) +
                             Technique("l_base", Pass("A", "SrcBlend = One; DestBlend = One;"));
        // An assertion ends the whole test here, because the lines below index into a material
        // that a failed build may not have filled.
        ASSERT_TRUE(Build(source)) << c.first;
        EXPECT_EQ(Effect(0, 0).passFlags, c.firstFlags) << c.first;
        EXPECT_EQ(Effect(0, 1).passFlags, c.secondFlags) << c.first << " / " << c.second;
        EXPECT_EQ(Effect(0, 0).opaque, c.opaque) << c.first;
        EXPECT_EQ(Material().sortOrder, c.sortOrder) << c.first << " / " << c.second;
        // The rows set culling, depth and colour-write states. What the material needs of them is
        // in passFlags, so these state numbers must be missing from the recorded list; 168, for
        // one, is the COLORWRITEENABLE of the messages below.
        for (u32 skipped : {7u, 14u, 22u, 168u})
            EXPECT_FALSE(HasState(Effect(0, 0), skipped)) << c.first << " state " << skipped;
        // In a first pass 0x10 appears just in the wireframe row. Second passes have the same bit
        // for another reason, given at the first row, so the expectation is taken from firstFlags
        // alone.
        EXPECT_EQ(Material().flags & CMAT_MATERIAL_WIREFRAME, c.firstFlags & 0x10 ? CMAT_MATERIAL_WIREFRAME : 0u);
    }
    // The second technique starts from the defaults again.
    ASSERT_TRUE(Build(Technique("h_base", Pass("A", "CullMode = None;")) + Technique("l_base", Pass("A", ""))));
    // h_base turns culling off, which gives 0x0 in the first table. If that state leaked into
    // l_base, its flags would be 0x0 here and not 0x1.
    EXPECT_EQ(Effect(1, 0).passFlags, 0x1u);
    EXPECT_TRUE(Effect(0, 0).renderStates.empty()) << "CULLMODE is a pass flag, never a recorded state";

    // States set to the value a new device holds are not recorded; other values are.
    ASSERT_TRUE(Build(Technique("h_base", Pass("A", "ShadeMode = Gouraud; LastPixel = true; FogEnd = 1.0; "
                                                    "FogDensity = 1.0; ZFunc = LessEqual; StencilMask = 0xffffffff;") +
                                              Pass("B", "ShadeMode = Flat; StencilEnable = true;"))));
    // Pass A names six states and gives each its default, so the list has to stay empty and not
    // hold six entries.
    EXPECT_TRUE(Effect(0, 0).renderStates.empty());
    // Pass B shows the other side: shade mode is recorded under state 9 and stencil enable under
    // 52, as pairs of state and value.
    EXPECT_EQ(Effect(0, 1).renderStates, (std::vector<std::pair<u32, u32>>{{9, 1}, {52, 1}}));

    // States above the stored 64 that a pass cannot keep are named, one line each, with their
    // values; the material still builds. Values a new device holds, pass flags and states the
    // pass's shaders make meaningless give no line.
    struct Dropped {
        // The pasted states and the messages they must cause, in full and in order. An empty list
        // means that the build has to be silent.
        const char* states;
        std::vector<std::string> lines;
    };
    // The messages follow the state numbers and not the source: DepthBias is written first in the
    // second row, but its line (195) comes after the one for SLOPESCALEDEPTHBIAS (175). Values are
    // printed in the form of their state, so 0.1 and -2 are numbers and the blend factor is
    // hexadecimal. COLORWRITEENABLE = 7 gives a line while 0 in the last row does not, since 0 can
    // be held as a pass flag.
    const Dropped dropped[] = {
        {"BlendOp = RevSubtract; SRGBWriteEnable = true;",
         {"Technique h_base pass 'A': BLENDOP = 3 (render state 171) is not kept by compiled materials.",
          "Technique h_base pass 'A': SRGBWRITEENABLE = 1 (render state 194) is not kept by compiled materials."}},
        {"DepthBias = 0.1; SlopeScaleDepthBias = -2;",
         {"Technique h_base pass 'A': SLOPESCALEDEPTHBIAS = -2 (render state 175) is not kept by compiled materials.",
          "Technique h_base pass 'A': DEPTHBIAS = 0.1 (render state 195) is not kept by compiled materials."}},
        {"BlendFactor = 0x80404040; SrcBlend = BlendFactor; ColorWriteEnable = Red | Green | Blue;",
         {"Technique h_base pass 'A': COLORWRITEENABLE = 7 (render state 168) is not kept by compiled materials.",
          "Technique h_base pass 'A': BLENDFACTOR = 0x80404040 (render state 193) is not kept by compiled materials."}},
        // Fog is the engine's: a pass's FOGENABLE is dropped, and said so, like those.
        {"FogEnable = true; FogTableMode = Linear;",
         {"Technique h_base pass 'A': FOGENABLE = 1 (render state 28) is not kept by compiled materials."}},
        {"BlendOp = Add; BlendFactor = 0xffffffff; ColorWriteEnable1 = 15; ColorWriteEnable = 0; Lighting = false; "
         "Clipping = true; PointSize_Max = 64.0;",
         {}},
    };
    for (const Dropped& c : dropped) {
        // ErrorTexts gives everything captured so far, so the lines of the previous row have to go
        // first.
        s_errors.clear();
        ASSERT_TRUE(Build(Technique("h_base", Pass("A", c.states)))) << c.states;
        // Comparing the whole list catches a line too many as well as one that is missing.
        EXPECT_EQ(ErrorTexts(), c.lines) << c.states;
    }
    s_errors.clear();
    ASSERT_TRUE(Compile(Technique("h_base", Pass("A", "BlendOp = Max;")))) << "a whole compile writes the image";
    // One line for the whole compile: the state is reported while the material is built, and the
    // writer then leaves it out in silence.
    EXPECT_EQ(ErrorTexts().size(), 1u);
    SImage image(m_image);
    EXPECT_EQ(image.Effect(0, 0, 0).renderStateCount, 2u) << "the stored block keeps its two mask words alone";

    // The pass is blended, which gave sort order 8 in the first table. The annotation has to win
    // over that.
    ASSERT_TRUE(Build("float CorvaneMaterial < string SortOrder = \"Decal\"; >;\n" +
                      Technique("h_base", Pass("A", "SrcBlend = One; DestBlend = One;"))));
    // "Decal" reads as 3, a value that the derived orders 1 and 8 cannot produce by accident.
    EXPECT_EQ(Material().sortOrder, 3u) << "a given sort order stays";
}

TEST_F(Cmat2CompilerPassTest, GeneratedVertexShaderAndPassTexGen) {
    // Coordinate sets 0 and 2 leave a gap at 1, so the test can tell a range (highest set plus
    // one, here 3) from a count of entries (2).
    std::string source = Technique("h_base", Pass("A", "", "string TexGen[2] = { \"texCoord0\", \"texCoord2\" };"));
    ASSERT_TRUE(Compile(source));
    SImage image(m_image);
    ASSERT_TRUE(image.gr && image.dx9 && image.tool);
    EXPECT_EQ(image.gr->texArrayRange, 3u);
    // The flag is raised in Write for an effect that has a vertex shader record. A generated one
    // has none, so the flag stays clear and the vertex version below stays at its starting value
    // of 0.
    EXPECT_EQ(image.gr->flags & CMAT_MATERIAL_VERTEX_SHADER, 0u);
    EXPECT_EQ(image.dx9->techniques[0].maxVsVersion, 0u);
    // The version token of ps_2_0 is 0xFFFF0200, and the image keeps its low half.
    EXPECT_EQ(image.dx9->techniques[0].maxPsVersion, 0x0200u);
    const CmatDx9Effect& effect = image.Effect(0, 0, 0);
    EXPECT_EQ(effect.vertexShader, CMAT_NO_VERTEX_SHADER);
    ASSERT_EQ(effect.texGenCount, 2u);
    // A plain texCoord entry is stored as its set number, so "texCoord2" is the value 2.
    EXPECT_EQ(effect.texGen[1], 2u);

    struct Case {
        const char* texGen;
        u32 flags;
        bool tangents;
    };
    // Tangents are tracked apart from the flags: bitangent_Obj needs them but sets no flag, while
    // lightDir_Tan needs them and sets two.
    const Case cases[] = {
        {"normal_World", CMAT_MATERIAL_NORMALS, false},
        {"lightDir_Tan", CMAT_MATERIAL_LIGHT_DIRECTION | CMAT_MATERIAL_TANGENT_SPACE, true},
        {"bitangent_Obj", 0, true},
        {"vertexColor", CMAT_MATERIAL_VERTEX_COLOR, false},
        {"particleLighting", 0x44, false},
        {"allLighting", 0x46, false},
    };
    for (const Case& c : cases) {
        std::string annotation = std::string("string TexGen[1] = { \"") + c.texGen + "\" };";
        ASSERT_TRUE(Build(Technique("h_base", Pass("A", "", annotation)))) << c.texGen;
        // The shadow flag is masked out because the rows are about what a texture-generation word
        // adds.
        EXPECT_EQ(Material().flags & ~CMAT_SHADER_FLAG_DISABLE_SHADOWS, c.flags) << c.texGen;
        EXPECT_EQ(Material().needsTangents, c.tangents) << c.texGen;
    }

    ASSERT_TRUE(Build(Technique("h_base", Pass("A", ""))));
    // The range of the same pass without the annotation is the yardstick: a refused annotation
    // must leave it as it is.
    const u32 range = Material().texArrayRange;
    // One annotation has the wrong type and the other is a string but no array. The second holds a
    // valid word, so the test also shows that the text is not used in part.
    for (const char* annotation : {"float TexGen = 1;", "string TexGen = \"texCoord1\";"}) {
        s_errors.clear();
        // The faulty annotation costs the pass its list but does not fail the build, so the
        // message is the one sign of it.
        ASSERT_TRUE(Build(Technique("h_base", Pass("A", "", annotation)))) << annotation;
        EXPECT_EQ(s_errors, std::vector<std::u16string>{u"TexGen annotation must be a string array."}) << annotation;
        EXPECT_TRUE(Effect(0, 0).texGen.empty()) << annotation;
        EXPECT_EQ(Material().texArrayRange, range) << annotation;
    }
}

// Each declaration has a part in the tests. Tint is a tool constant that a shader reads and Unused
// one that none reads; Ambient and Wvp carry engine semantics. Engine sits in register s14,
// outside the material's samplers. The vertex shader reads NORMAL and TEXCOORD3, which shows up in
// the material flags and in a coordinate range of 4.
constexpr const char* HLSL = R"(
float4x4 Wvp : WORLDVIEWPROJECTION;
float4 Ambient : AMBIENT;
float4 Tint < string token = "tint"; string UiName = "Tint"; >;
float4 Unused < string UiName = "Unused"; >;
texture2D Diffuse < string Name = "0 diffuse"; >;
sampler2D DiffuseSampler < string Texture = "Diffuse"; > = sampler_state { Texture = <Diffuse>; MagFilter = Linear; };
sampler2D Engine : register(s14) < string Texture = "Diffuse"; > = sampler_state { Texture = <Diffuse>; };
struct VsOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VsOut Vs(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD3) {
    VsOut o; o.pos = mul(pos, Wvp); o.uv = uv + n.xy; return o;
}
float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(DiffuseSampler, uv) * Tint + Ambient + tex2D(Engine, uv); }
)";
// Sampler[0] assigns the sampler in the pass itself; the sampler test further down leaves this out
// and gets its states through the shader.
constexpr const char* HLSL_PASS = "Sampler[0] = (DiffuseSampler); VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps();";

TEST_F(Cmat2CompilerPassTest, HlslShadersAreSharedAndNameTheirConstants) {
    // Three passes name the same two shaders: passes A and B of h_base, and pass A of h_add, which
    // becomes effect slot 1 of the first pass of h_base.
    std::string source = std::string(HLSL) + "technique h_base { pass A { " + HLSL_PASS + " } pass B { " +
                         HLSL_PASS + " } }\ntechnique h_add { pass A { " + HLSL_PASS + " } }\n";
    ASSERT_TRUE(Build(source));
    ASSERT_EQ(Material().shaders.size(), 2u) << "one pixel and one vertex shader for three slots";
    // Sharing is by record, so comparing the pointers is enough: equal pointers are one shader.
    EXPECT_EQ(Effect(0, 0).pixelShader, Effect(0, 1).pixelShader);
    EXPECT_EQ(Effect(0, 0, 1).vertexShader, Effect(0, 1).vertexShader);

    // The order of the constants is up to the shader's constant table, so both lists are sorted
    // before they are compared.
    const CShader& pixel = *Effect(0, 0).pixelShader;
    std::vector<u32> tokens = pixel.constToken;
    std::sort(tokens.begin(), tokens.end());
    // Ambient is named by the token of its engine semantic and Tint by its own token string.
    // Unused must not be here, since no shader reads it.
    std::vector<u32> expected{Dx9ConstantGetToken(DX_CONST_AMBIENT), TokenFromString("tint")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tokens, expected);
    EXPECT_EQ(Effect(0, 0).vertexShader->constToken, std::vector<u32>{Dx9ConstantGetToken(DX_CONST_WORLD_VIEW_PROJECTION)});
    // A register word has the first register in its low half and the number of registers in its
    // high half.
    EXPECT_EQ(Effect(0, 0).vertexShader->constRegister[0] >> 16, 4u) << "a matrix takes four registers";

    // The table's comment is gone from compiled streams.
    ShaderProgram program;
    // Decoding gives a view that does not depend on the compiler's own record of the stream.
    std::string error;
    ASSERT_TRUE(ShaderTokenDecode(pixel.tokens.data(), pixel.tokens.size(), &program, &error)) << error;
    EXPECT_TRUE(program.comments.empty()) << "no initialiser, no comment";
    // The decoder counts words up to the end token, so equality means that nothing trails behind
    // it.
    EXPECT_EQ(program.wordCount, pixel.tokens.size());

    // The pixel shader reads two samplers, but just DiffuseSampler may be listed and recorded.
    EXPECT_EQ(Effect(0, 0).samplerIndex, std::vector<u32>{0}) << "the s14 sampler is the engine's";
    ASSERT_EQ(Material().samplers.size(), 1u);
    // MagFilter is sampler state 5 and Linear the value 2. Texture is not a state and leaves no
    // entry.
    EXPECT_EQ(Material().samplers[0].states, (std::vector<std::pair<u32, u32>>{{5, 2}}));
    EXPECT_EQ(Material().flags & (CMAT_MATERIAL_LIGHTING | CMAT_MATERIAL_NORMALS),
              CMAT_MATERIAL_LIGHTING | CMAT_MATERIAL_NORMALS);
    // The vertex shader reads TEXCOORD3, so sets 0 to 3 count even though 0 to 2 are not read.
    EXPECT_EQ(Material().texArrayRange, 4u);

    // Only constants a shader reads reach TOOL.
    ASSERT_TRUE(Compile(source));
    // The checks so far looked at the material; from here on they read what was written from the
    // same source.
    SImage image(m_image);
    ASSERT_TRUE(image.tool);
    // Of the four plain constants, Ambient belongs to the engine and Unused is read by no shader,
    // so Tint alone is left.
    ASSERT_EQ(image.tool->constantCount, 1u);
    EXPECT_EQ(image.tool->constants[0].token, TokenFromString("tint"));
    EXPECT_EQ(image.gr->flags & CMAT_MATERIAL_VERTEX_SHADER, CMAT_MATERIAL_VERTEX_SHADER);
    EXPECT_EQ(image.dx9->techniques[0].maxVsVersion, 0x0200u);
    // h_add has one pass, so nothing fills slot 1 of pass B and Write copies slot 0 there, shader
    // number included.
    EXPECT_EQ(image.Effect(0, 1, 1).vertexShader, image.Effect(0, 1, 0).vertexShader) << "filled from the base";

    struct Case {
        const char* declarations;
        const char16_t* message;
    };
    // In the first row the message names B, the later declaration, so the first user of a token
    // keeps it.
    const Case cases[] = {
        {"float4 A < string token = \"same\"; >; float4 B < string token = \"same\"; >;",
         u"Duplicate shader constant TOKEN \"same\" from \"B\""},
        {"float4 A; float4 B < string token = \"b\"; >;", u"No TOKEN specified for shader constant \"A\"."},
    };
    for (const Case& c : cases) {
        s_errors.clear();
        // The shader adds A and B so that both are read; a constant that no shader reads would not
        // have to bring a token.
        std::string bad = std::string(c.declarations) +
                          "float4 Ps() : COLOR { return A + B; }\n"
                          "technique h_base { pass P < bool AutoGenVS = true; > { PixelShader = compile ps_2_0 Ps(); } }";
        EXPECT_FALSE(Compile(bad)) << c.declarations;
        // The count of 1 is the byte that Compile put there, so the failed compile wrote nothing.
        EXPECT_EQ(m_image.Count(), 1u);
        ASSERT_FALSE(s_errors.empty());
        // The first message is the one that matters; later ones may follow from it and are not
        // checked.
        EXPECT_EQ(s_errors[0], c.message);
    }
}

// A sampler's sampler_state reaches the material through the shader that reads it, pixel or
// vertex, without a Sampler[n] assignment in the pass; the pass's own sampler states still
// win, and those of pixel sampler N are not the vertex shader's sampler N.
TEST_F(Cmat2CompilerPassTest, SamplerStatesOfTheShadersSamplersReachTheMaterial) {
    struct Case {
        const char* states;
        const char* passStates;
        std::vector<std::pair<u32, u32>> expected;  // (D3DSAMP_*, value), defaults left out
        bool vertex = false;                        // the vertex shader reads S, not the pixel shader
    };
    // The second row sets states to their defaults and expects an empty list. Rows 4 and 6 set
    // AddressU[1] in the pass. That is pixel sampler 1, so it turns Border (4) into Clamp (3) when
    // the pixel shader reads S, while the vertex shader's sampler keeps Border.
    const Case cases[] = {
        {"MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp;", "",
         {{1, 3}, {2, 3}, {5, 2}, {6, 2}}},
        {"MinFilter = Point; MagFilter = Point; AddressU = Wrap; AddressV = Wrap;", "", {}},
        {"MinFilter = Point; MagFilter = Point; AddressU = Mirror; AddressV = Mirror;", "", {{1, 2}, {2, 2}}},
        {"AddressU = Border; MinFilter = Linear;", "AddressU[1] = Clamp;", {{1, 3}, {6, 2}}},
        {"MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; MipFilter = Point;", "",
         {{1, 3}, {5, 2}, {6, 2}, {7, 1}}, true},
        {"AddressU = Border; BorderColor = 0xff20c040;", "AddressU[1] = Clamp;", {{1, 4}, {4, 0xff20c040}}, true},
    };
    std::vector<std::vector<u8>> images;
    for (const Case& c : cases) {
        // First takes s0 so that S, bound to s1, is the second entry of the pass. In the vertex
        // variant the two shaders use different register numbers, because sharing one for
        // different textures is an error. That variant needs shader model 3, where a vertex shader
        // can read a texture through tex2Dlod.
        const std::string source = std::string("texture2D Other < string Name = \"0 other\"; >;\n"
                                               "sampler2D First < string Texture = \"Other\"; > = sampler_state { Texture = <Other>; };\n"
                                               "texture2D Diffuse < string Name = \"1 diffuse\"; >;\n"
                                               "sampler2D S : register(s1) < string Texture = \"Diffuse\"; > = sampler_state { Texture = <Diffuse>; ") +
                                   c.states + " };\n" +
                                   (c.vertex ? "float4 Vs(float4 p : POSITION) : POSITION { return p + tex2Dlod(S, p); }\n"
                                               "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(First, uv); }\n"
                                               "technique h_base { pass P { " +
                                                   std::string(c.passStates) +
                                                   " VertexShader = compile vs_3_0 Vs(); PixelShader = compile ps_3_0 Ps(); } }\n"
                                             : "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(First, uv) + tex2D(S, uv * 2); }\n"
                                               "technique h_base { pass P < bool AutoGenVS = true; > { " +
                                                   std::string(c.passStates) + " PixelShader = compile ps_2_0 Ps(); } }\n");
        ASSERT_TRUE(Build(source)) << c.states;
        // Both samplers have to be listed even when the vertex shader is the one that reads S.
        ASSERT_EQ(Effect(0, 0).samplerIndex.size(), 2u) << c.states;
        const CSampler& sampler = Material().samplers[Effect(0, 0).samplerIndex[1]];
        EXPECT_EQ(sampler.states, c.expected) << c.states;
        // First declares no state of its own, so anything found here would have come over from S.
        EXPECT_TRUE(Material().samplers[Effect(0, 0).samplerIndex[0]].states.empty()) << c.states;
        ASSERT_TRUE(Compile(source));
        // The bytes are copied out because the next compile reuses m_image.
        images.emplace_back(&m_image[0], &m_image[0] + m_image.Count());
    }
    // The check above looks at the material in memory. Comparing the images in pairs shows that
    // the differences also reach the file: states lost on the way would make two images equal.
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << "cases " << i << " and " << j << " compile alike";
}

// Initialisers of constants read as floats travel with the shader that reads them, by register, zeros
// too; constants without one (D3DX gives them zeros) and the engine's get none.
TEST_F(Cmat2CompilerPassTest, ShadersCarryTheInitialValuesOfTheirConstants) {
    // The constants cover the kinds of initialiser: a full vector, a scalar, none, zeros in a
    // scalar and in a vector, one on an engine constant, and integers read as floats. The shader
    // uses all of them, so none drops out of its constant list.
    ASSERT_TRUE(Build("float4 Tint < string token = \"tint\"; > = {1, 0.5, 0, 1};\n"
                      "float Scale < string token = \"scale\"; > = 2;\n"
                      "float4 Plain < string token = \"plain\"; >;\n"
                      "float Zero < string token = \"zero\"; > = 0;\n"
                      "float4 Zeros < string token = \"zeros\"; > = {0, 0, 0, 0};\n"
                      "float4 Ambient : AMBIENT = {3, 3, 3, 3};\n"
                      "int2 Offset < string token = \"offset\"; > = {4, -5};\n"
                      "float4 Ps() : COLOR { return Tint * Scale + Plain + Ambient + Zero + Zeros + Offset.xyxy; }\n"
                      "technique h_base { pass P < bool AutoGenVS = true; > { PixelShader = compile ps_2_0 Ps(); } }"));
    const CShader& pixel = *Effect(0, 0).pixelShader;
    // Looks up the register of a token and asks the stream for its value. The mask removes the
    // register count from the word, since the reader wants the register number alone.
    auto initial = [&](u32 token, float value[4]) {
        for (size_t i = 0; i < pixel.constToken.size(); ++i)
            if (pixel.constToken[i] == token)
                return CmatShaderInitialValue(pixel.tokens.data(), u32(pixel.tokens.size()), pixel.constRegister[i] & 0xFFFF,
                                              value);
        // A missing constant is a failure in itself. Without this, the checks below that expect
        // false would also pass if the constant had been lost.
        ADD_FAILURE() << "no constant " << token;
        return false;
    };
    float value[4];
    ASSERT_TRUE(initial(TokenFromString("tint"), value));
    EXPECT_EQ(std::vector<float>(value, value + 4), (std::vector<float>{1, 0.5f, 0, 1}));
    ASSERT_TRUE(initial(TokenFromString("scale"), value));
    // A scalar fills all four components, so 2 becomes 2, 2, 2, 2.
    EXPECT_EQ(std::vector<float>(value, value + 4), (std::vector<float>{2, 2, 2, 2}));
    // The constant is in the shader but has no initialiser, so nothing may be reported, not even
    // zeros.
    EXPECT_FALSE(initial(TokenFromString("plain"), value));
    for (const char* zero : {"zero", "zeros"}) {  // an initialiser of zeros is an initial value all the same
        // The return value is what tells a written zero from no value at all; the four numbers
        // could not.
        ASSERT_TRUE(initial(TokenFromString(zero), value)) << zero;
        EXPECT_EQ(std::vector<float>(value, value + 4), (std::vector<float>{0, 0, 0, 0})) << zero;
    }
    // The source gives Ambient an initialiser of threes, but the engine supplies that constant, so
    // it is not kept.
    EXPECT_FALSE(initial(Dx9ConstantGetToken(DX_CONST_AMBIENT), value));
    // An int vector read as floats: its components as numbers, the missing ones 0.
    std::fill(value, value + 4, -1.0f);
    // The buffer is filled with -1 beforehand, so the two zeros at the end must have been written
    // and cannot be left over from an earlier call.
    ASSERT_TRUE(initial(TokenFromString("offset"), value));
    EXPECT_EQ(std::vector<float>(value, value + 4), (std::vector<float>{4, -5, 0, 0}));
}

// An int counting a shader loop takes an integer register, marked in its register word; it is
// no tool constant (those are floats), and its initialiser travels with the shader as the
// initial value of that register word. One with an engine semantic is refused.
TEST_F(Cmat2CompilerPassTest, AnIntCountingALoopTakesAnIntegerRegister) {
    // The semantic goes between the name and the annotations. The same source can then be built
    // with an empty one, which must work, and with an engine semantic, which must not.
    auto source = [](const char* semantic) {
        return std::string("float4x4 Wvp : WORLDVIEWPROJECTION;\nfloat4 Step < string token = \"step\"; >;\n"
                           "int Count") + semantic + " < string token = \"count\"; string UiName = \"Count\"; > = 3;\n"
               "float4 Vs(float4 pos : POSITION) : POSITION {\n"
               "    float4 p = pos; for (int i = 0; i < Count; i++) p += Step; return mul(p, Wvp);\n}\n"
               "float4 Ps() : COLOR { return 1; }\n"
               "technique h_base { pass P { VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(); } }\n";
    };
    ASSERT_TRUE(Build(source(""))) << s_errors.size() << " errors";
    const CShader& vertex = *Effect(0, 0).vertexShader;
    // The three constants are the matrix, Step and Count; the loop count is listed with the others
    // even though it is in another register file.
    ASSERT_EQ(vertex.constToken.size(), 3u);
    auto at = std::find(vertex.constToken.begin(), vertex.constToken.end(), TokenFromString("count"));
    ASSERT_NE(at, vertex.constToken.end());
    // One register in the high half, the integer marker, and register number 0.
    EXPECT_EQ(vertex.constRegister[size_t(at - vertex.constToken.begin())], 1u << 16 | CMAT_INT_REGISTER | 0u);
    // Count has a UiName, which would normally offer it as a tool constant, so its absence is due
    // to its use as a loop count.
    auto constant = std::find_if(Material().constants.begin(), Material().constants.end(),
                                 [](const CToolConstant& c) { return c.token == TokenFromString("count"); });
    EXPECT_EQ(constant, Material().constants.end());
    float initial[4] = {};
    // The register is passed with its marker, which is how the reader tells integer register 0
    // from float register 0.
    ASSERT_TRUE(CmatShaderInitialValue(vertex.tokens.data(), u32(vertex.tokens.size()), CMAT_INT_REGISTER | 0u, initial));
    // A loop count is a single integer and comes back in the first component as a float.
    EXPECT_EQ(initial[0], 3.0f);
    // The wrong register has to be refused, or the loop count would turn up as the value of
    // whichever float constant starts at 0.
    EXPECT_FALSE(CmatShaderInitialValue(vertex.tokens.data(), u32(vertex.tokens.size()), 0u, initial))
        << "the float register of the same number has none";

    s_errors.clear();
    // The declaration is the same apart from the semantic, so the refusal can have no other cause.
    EXPECT_FALSE(Compile(source(" : TIME")));
    EXPECT_EQ(m_image.Count(), 1u);
    ASSERT_FALSE(s_errors.empty());
    EXPECT_EQ(s_errors[0], u"Shader loop count Count cannot take the engine semantic TIME.");
}

TEST_F(Cmat2CompilerPassTest, AssemblyShadersNameRegistersThroughAnnotations) {
    // An assembly shader has no constant table, so names have to come from the pass. Scalar is no
    // float4 and Plain has no token, which the error rows below need. The sampler is called
    // sampler0 because register s0 looks for that name.
    constexpr const char* DECLARATIONS = R"(
float4 Gloss < string token = "gloss"; >;
float4 Tint : TINTCOLOR;
float Scalar < string token = "scalar"; >;
float4 Plain;
texture2D Diffuse;
sampler2D sampler0 < string Texture = "Diffuse"; > = sampler_state { Texture = <Diffuse>; };
)";
    // c5 is defined with a negative literal and i0 with the end token's value; a0 and s0
    // are registers of their own, not texture stages or constants.
    std::string pass = R"(pass P < string psC0 = "Gloss"; string psC1 = "Tint"; string vsC2 = "Gloss"; > {
    VertexShader = asm { vs_2_0
        defi i0, 65535, 0, 0, 0
        dcl_position v0
        dcl_texcoord1 v1
        mova a0.x, v1.x
        mov oPos, c[a0.x + 2]
        mov oT0, v1 };
    PixelShader = asm { ps_2_0
        def c5, -1, 0.5, 0, 1
        dcl t0
        dcl_2d s0
        texld r0, t0, s0
        mad r0, r0, c1, c0
        add r0, r0, c5
        mov oC0, r0 };
})";
    ASSERT_TRUE(Build(std::string(DECLARATIONS) + Technique("h_base", pass))) << s_errors.size();
    const CShader& pixel = *Effect(0, 0).pixelShader;
    // The mad instruction reads c1 before c0, so Tint comes first. Its token is made from its
    // semantic. c5 is defined in the shader itself and is therefore no constant of the material.
    EXPECT_EQ(pixel.constToken, (std::vector<u32>{TokenFromString("TINTCOLOR"), TokenFromString("gloss")}));
    EXPECT_EQ(pixel.constRegister, (std::vector<u32>{0x10001, 0x10000})) << "in order of first use";
    // The vertex shader reads c[a0.x + 2]; the fixed part of the address, 2, is the register that
    // vsC2 names.
    EXPECT_EQ(Effect(0, 0).vertexShader->constRegister, std::vector<u32>{0x10002});
    EXPECT_EQ(Effect(0, 0).samplerIndex, std::vector<u32>{0});
    // dcl_texcoord1 is the highest set that the vertex shader declares, so the range is 2.
    EXPECT_EQ(Material().texArrayRange, 2u);

    // The file lists a shader's constants by first register, tokens alongside.
    ASSERT_TRUE(Compile(std::string(DECLARATIONS) + Technique("h_base", pass)));
    SImage image(m_image);
    ASSERT_TRUE(image.dx9);
    // The effect stores a shader number, so the record is found through the effect and not by
    // assuming a position.
    const CmatDx9Shader& written = image.dx9->shaders[image.Effect(0, 0, 0).pixelShader];
    ASSERT_EQ(written.constRegisterCount, 2u);
    // The reverse of the order in the material above, because the writer sorts by register. A
    // token must move along with its register.
    EXPECT_EQ(written.constRegisters[0], 0x10000u);
    EXPECT_EQ(written.constTokens[0], TokenFromString("gloss"));
    EXPECT_EQ(written.constRegisters[1], 0x10001u);
    EXPECT_EQ(written.constTokens[1], TokenFromString("TINTCOLOR"));

    // Equal streams with other constants are two records.
    std::string twoPasses = std::string(DECLARATIONS) +
                            Technique("h_base", Pass("A", "", "string psC0 = \"Gloss\";", "mov oC0, c0") +
                                                    Pass("B", "", "string psC0 = \"Tint\";", "mov oC0, c0"));
    // The code of both passes is the same and just the annotation differs, so a comparison by
    // stream alone would merge them and give pass B the constants of pass A.
    ASSERT_TRUE(Build(twoPasses));
    ASSERT_EQ(Material().shaders.size(), 2u);
    EXPECT_EQ(Material().shaders[0]->tokens, Material().shaders[1]->tokens);

    struct Case {
        const char* annotations;
        const char* code;
        const char16_t* message;
    };
    // The rows follow a register through its lookup: no annotation, one that is not a string, one
    // that names no constant, a constant of the wrong type, and one without a token. The last two
    // are samplers; in ps_1_1 the texture register t2 stands for stage 2 and so looks for
    // sampler2.
    const Case cases[] = {
        {"", "ps_2_0\nmov oC0, c3", u"Assembly pixel shader uses const register 3 but no psC3 annotation exists."},
        {"int psC0 = 3;", "ps_2_0\nmov oC0, c0", u"Annotation psC0 must be a string."},
        {"string psC0 = \"Nope\";", "ps_2_0\nmov oC0, c0", u"Missing constant Nope used by assembly shader."},
        {"string psC0 = \"Scalar\";", "ps_2_0\nmov oC0, c0",
         u"Expected Scalar used by assembly shader to be float4 type."},
        {"string psC0 = \"Plain\";", "ps_2_0\nmov oC0, c0", u"No TOKEN specified for shader constant \"Plain\"."},
        {"", "ps_2_0\ndcl t0\ndcl_2d s1\ntexld r0, t0, s1\nmov oC0, r0",
         u"Assembly shader uses s1 but no sampler named sampler1 could be found."},
        {"", "ps_1_1\ntex t2\nmov r0, t2", u"Assembly shader uses t2 but no sampler named sampler2 could be found."},
    };
    for (const Case& c : cases) {
        s_errors.clear();
        std::string source = std::string(DECLARATIONS) + "technique h_base { pass P < bool AutoGenVS = true; " +
                             c.annotations + " > { PixelShader = asm { " + c.code + " }; } }";
        // Build is enough here, since these errors come up before anything is written.
        EXPECT_FALSE(Build(source)) << c.code;
        ASSERT_FALSE(s_errors.empty()) << c.code;
        EXPECT_EQ(s_errors[0], c.message) << c.code;
    }

    // ps_1_1 texture stages are its t-registers.
    ASSERT_TRUE(Build(std::string(DECLARATIONS) +
                      "technique h_base { pass P < bool AutoGenVS = true; > { PixelShader = asm { ps_1_1\n"
                      "tex t0\nmov r0, t0 }; } }"));
    // In ps_1_1 there is no s-register to read, so this entry can come from t0 alone.
    EXPECT_EQ(Effect(0, 0).samplerIndex, std::vector<u32>{0});
}

TEST_F(Cmat2CompilerPassTest, AssemblyStreamsKeepTheirComments) {
    // ProcessShader is called directly below and needs a compiler that is set up; the material
    // built here has no other use.
    ASSERT_TRUE(Build(Technique("h_base", Pass("A", ""))));
    // ps_2_0, a two-word comment, mov oC0, c0 reading a defined c0, end.
    const u32 stream[] = {0xFFFF0200, 0x0002FFFE, 0x12345678, 0x0000FFFF, 0x05000051, 0xA00F0000, 0x3F800000,
                          0x3F800000, 0x3F800000, 0x3F800000, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};
    // The comment token gives its length, 2, in the high half. The second of its two words equals
    // the end token, so a reader that did not skip by length would stop there and lose the
    // instructions.
    CEffect effect;
    CShader record;
    ASSERT_TRUE(m_compiler->ProcessShader(&effect, &record, stream, nullptr)) << s_errors.size();
    // All 14 words must come through, the comment included. The constant table of compiled HLSL is
    // removed, but a comment in assembly stays.
    EXPECT_EQ(record.tokens, std::vector<u32>(std::begin(stream), std::end(stream)));

    // The second end word lies behind the end of the stream. The fault is that the first one comes
    // right after the version.
    const u32 empty[] = {0xFFFF0200, 0x0000FFFF, 0x0000FFFF};  // ends before any instruction
    s_errors.clear();
    EXPECT_FALSE(m_compiler->ProcessShader(&effect, &record, empty, nullptr));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Shader token stream is empty."});

    // The call gets a pointer without a length, so the limit is what stops the reading. The buffer
    // holds exactly that many words and no end token: reading one word more would leave it.
    std::vector<u32> endless(CMAT_MAX_SHADER_TOKENS, 0);
    endless[0] = 0xFFFF0200;
    s_errors.clear();
    EXPECT_FALSE(m_compiler->ProcessShader(&effect, &record, endless.data(), nullptr));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Shader token stream does not decode: no end token within "
                                                    u"262144 tokens"});

    s_errors.clear();
    // A register word has 16 bits for the register and 16 for the count, and the two calls put
    // 0xFFFF once into either of the last two arguments. Both must be refused, with one message
    // for each.
    EXPECT_FALSE(m_compiler->AddShaderConstant(&record, "Big", "BIG", 0xFFFF, 1));
    EXPECT_FALSE(m_compiler->AddShaderConstant(&record, "Big", "BIG", 0, 0xFFFF));
    EXPECT_EQ(s_errors.size(), 2u);
}

// Two samplers of their own textures.
constexpr const char* VERTEX_SAMPLERS =
    "texture2D TA < string Name = \"0 a\"; >; sampler2D A < string Texture = \"TA\"; >;\n"
    "texture2D TB < string Name = \"1 b\"; >; sampler2D B < string Texture = \"TB\"; >;\n";

TEST_F(Cmat2CompilerPassTest, FaultySourcesFailAndLeaveTheOutput) {
    std::string manyTextures, manyConstants;
    // 256 is one more than the limit of 255. ForceReference keeps textures in the material that no
    // shader samples. The constants are not read by a shader either, but the limit counts them all
    // the same.
    for (int i = 0; i < 256; ++i) {
        manyTextures += "texture2D T" + std::to_string(i) + " < bool ForceReference = true; >;\n";
        manyConstants += "float4 C" + std::to_string(i) + " < string UiName = \"c\"; >;\n";
    }
    // A source that compiles, so a row that adds to it fails because of the addition alone.
    const std::string base = Technique("h_base", Pass("A", ""));
    struct Case {
        std::string source;
        const char16_t* message;
    };
    // The third and fourth rows tie techniques together: a variant may not have more passes than
    // its base, and a variant given at one quality level is required at the other. dcl_texcoord9
    // makes ten coordinate sets, since the sets below it count too.
    const Case cases[] = {
        {"technique h_base { pass P < bool AutoGenVS = true; > { } }", u"Pass P has no pixel shader."},
        {"technique h_base { pass P { PixelShader = asm { ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0 }; } }",
         u"Pass P has no vertex shader and no \"AutoGenVS\" annotation."},
        {base + Technique("h_add", Pass("A", "") + Pass("B", "")),
         u"Technique h_add has 2 passes, more than its base technique's 1."},
        {base + Technique("h_depthShadow", Pass("A", "")) + Technique("l_base", Pass("A", "")),
         u"Technique l_base has no depthShadow variant for its first pass."},
        {"technique h_base { pass P { VertexShader = asm { vs_2_0\ndcl_position v0\ndcl_texcoord9 v1\n"
         "mov oPos, v0\nmov oT0, v1 }; PixelShader = asm { ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0 }; } }",
         u"The material reads 10 texture-coordinate sets; at most 8 are possible."},
        // A vertex shader's sampler sN reads the texture of the pass's register N.
        {std::string(VERTEX_SAMPLERS) + "float4 Vs(float4 p : POSITION) : POSITION { return tex2Dlod(B, p); }\n"
             "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(A, uv); }\n"
             "technique h_base { pass P { VertexShader = compile vs_3_0 Vs(); PixelShader = compile ps_3_0 Ps(); } }",
         u"Sampler B of the vertex shader and sampler A of the pixel shader share register s0: give one of them "
         u"another with register(sN)."},
        {manyTextures + base, u"The material has 256 textures; at most 255 are possible."},
        {manyConstants + base, u"The material has 256 tool constants; at most 255 are possible."},
    };
    for (const Case& c : cases) {
        s_errors.clear();
        // Three of the rows fail in Write and not before it, so a whole compile is needed to reach
        // them.
        EXPECT_FALSE(Compile(c.source)) << c.source.substr(0, 80);
        EXPECT_EQ(m_image.Count(), 1u);
        ASSERT_FALSE(s_errors.empty());
        // The source is cut to 80 characters in the output because two of the sources hold 256
        // declarations.
        EXPECT_EQ(s_errors[0], c.message) << c.source.substr(0, 80);
    }
    s_errors.clear();
    // The counterpart of the fourth row: with l_depthShadow added, the same techniques compile
    // without a message.
    EXPECT_TRUE(Compile(base + Technique("h_depthShadow", Pass("A", "")) + Technique("l_base", Pass("A", "")) +
                        Technique("l_depthShadow", Pass("A", ""))));
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(Cmat2CompilerPassTest, TextureSlotsFollowTheNumbersOfTheirNames) {
    struct Case {
        std::vector<const char*> names;  // in order of first use
        std::vector<int> slots;
    };
    // A name without a leading number has key 0, and equal keys come out in the order the
    // partition scheme leaves: "a", "b" change places, and a third stays last. "-1 below" has the
    // key 4294967295 and goes last. In the last row the first two names both end at 2147483647, so
    // "5" takes slot 0 and the other two follow in the order 1, 2.
    const Case cases[] = {
        {{"2", "0", "1"}, {2, 0, 1}},
        {{"a", "b"}, {1, 0}},
        {{"a", "b", "c"}, {1, 0, 2}},
        {{"-1 below", "3", "0"}, {2, 1, 0}},
        // Numbers past the 32-bit range stop at its ends.
        {{"4294967296", "1"}, {1, 0}},
        {{"-3000000000", "2147483648"}, {1, 0}},
        {{"3000000000", "2147483647", "5"}, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        std::string source;
        // The second texture is made a cube map so that its bit can be found in texType below.
        for (size_t i = 0; i < c.names.size(); ++i)
            source += std::string(i == 1 ? "textureCUBE" : "texture2D") + " T" + std::to_string(i) +
                      " < bool ForceReference = true; string Name = \"" + c.names[i] + "\"; >;\n";
        ASSERT_TRUE(Build(source + Technique("h_base", Pass("A", ""))));
        TFArray<u8> image;
        // Write is called on the fixture's own compiler because the slots are stored in its
        // material. Compile would hide them.
        ASSERT_TRUE(m_compiler->Write(&image));
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(Material().textures[i].index, c.slots[i]) << c.names[i];

        SImage read(image);
        ASSERT_TRUE(read.tool && read.gr);
        ASSERT_EQ(read.tool->textureCount, c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) {
            // The record at the expected slot has to carry the name of this texture, which checks
            // the written order against the index in memory.
            std::u16string name(read.tool->textures[c.slots[i]].texName);
            EXPECT_EQ(name, std::u16string(c.names[i], c.names[i] + strlen(c.names[i])));
        }
        // Position 1 uses bit 2, which is 0x4. In the first row that texture is in slot 0, where
        // counting by slot would give 0x1.
        EXPECT_EQ(read.gr->texType, 0x4u) << "cube bits go by position";
    }
}

TEST_F(Cmat2CompilerPassTest, TextureMasksByQualityLetter) {
    // sampler0 and sampler2 read the same texture, so a mask built from sampler numbers would
    // differ from one built from texture slots. The names "0" and "1" fix the slots.
    const std::string declarations = R"(
texture2D A < string Name = "0"; bool ForceReference = true; >;
texture2D B < string Name = "1"; bool ForceReference = true; >;
sampler2D sampler0 < string Texture = "A"; > = sampler_state { Texture = <A>; };
sampler2D sampler1 < string Texture = "B"; > = sampler_state { Texture = <B>; };
sampler2D sampler2 < string Texture = "A"; > = sampler_state { Texture = <A>; };
)";
    // A pass whose pixel shader reads a single sampler register, so a technique puts one bit into
    // the masks.
    auto pass = [](const char* reg) {
        return std::string("pass P < bool AutoGenVS = true; > { PixelShader = asm { ps_2_0\ndcl t0\ndcl_2d ") + reg +
               "\ntexld r0, t0, " + reg + "\nmov oC0, r0 }; }";
    };
    struct Case {
        std::string techniques;
        u32 masks[4];
    };
    // In the second row low has mask 1 and high has mask 2. Entry 1 is low alone and entries 2 and
    // 3 are the union, 3. A missing low technique leaves entry 1 at 0. Reading s2 gives bit 0 and
    // not bit 2, because its texture is A. The name x_base is unknown and counts as high.
    const Case cases[] = {
        {Technique("h_base", pass("s1")), {0, 0, 2, 2}},
        {Technique("h_base", pass("s1")) + Technique("l_base", pass("s0")), {0, 1, 3, 3}},
        {Technique("m_base", pass("s1")) + Technique("l_base", pass("s0")), {0, 1, 3, 3}},
        {Technique("h_base", pass("s2")), {0, 0, 1, 1}},  // a second sampler of the same texture
        {Technique("x_base", pass("s0")), {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        // Clearing inside the loop means that the check after it sees the messages of the last row
        // alone, so the row with the unknown name has to stay last.
        s_errors.clear();
        ASSERT_TRUE(Compile(declarations + c.techniques));
        SImage image(m_image);
        ASSERT_TRUE(image.gr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(image.gr->textureMasks[i], c.masks[i]) << c.techniques << " mask " << i;
    }
    // A single line also shows that the name is judged once in a whole compile.
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Invalid technique name \"x_base\""});
}

// A texture declared plain `texture` is a cube map when a shader samples it as one, by HLSL
// texCUBE or an assembly dcl_cube; a 2D texture sampled as a cube is named in an Error line.
TEST_F(Cmat2CompilerPassTest, APlainTextureSampledAsACubeIsACubeMap) {
    // The HLSL route learns of the cube from texCUBE and the assembly route from dcl_cube. Both
    // bodies name sampler0, so they fit the same declarations.
    const std::string hlsl =
        "float4 Ps(float3 d : TEXCOORD0) : COLOR { return texCUBE(sampler0, d); }\n"
        "technique h_base { pass P < bool AutoGenVS = true; > { PixelShader = compile ps_2_0 Ps(); } }\n";
    const std::string assembly = Technique("h_base", Pass("P", "", "", "dcl t0.xyz\ndcl_cube s0\ntexld r0, t0, s0\nmov oC0, r0"));
    struct Case {
        const char* texture;
        const char* sampler;
        // Points to one of the two strings above, and the trace text compares this address to tell
        // which one a row uses.
        const std::string* techniques;
        u32 texType;
        const char16_t* error;  // null: none
    };
    const char16_t* notCube = u"Sampler \"sampler0\" is read as a cube map, but its texture \"Env\" is not declared one.";
    // The first four rows leave the kind open in the texture, the sampler or both, and the cube
    // bit must be set. texture2D contradicts the read: it stays a 2D texture, with texType 0, and
    // is named.
    const Case cases[] = {
        {"texture", "sampler", &hlsl, 1, nullptr},
        {"texture", "samplerCUBE", &hlsl, 1, nullptr},
        {"textureCUBE", "sampler", &hlsl, 1, nullptr},
        {"texture", "sampler", &assembly, 1, nullptr},
        {"texture2D", "sampler", &hlsl, 0, notCube},
        {"texture2D", "sampler", &assembly, 0, notCube},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.texture) + " " + c.sampler + (c.techniques == &hlsl ? " hlsl" : " asm"));
        s_errors.clear();
        // The contradiction is reported but the compile still succeeds, so this assertion holds
        // for every row.
        ASSERT_TRUE(Compile(std::string(c.texture) + " Env < string Name = \"0 sky\"; >;\n" + c.sampler +
                            " sampler0 < string Texture = \"Env\"; > = sampler_state { Texture = <Env>; };\n" +
                            *c.techniques));
        SImage image(m_image);
        ASSERT_TRUE(image.gr);
        // The material has one texture, at position 0, so its cube bit is 0x1.
        EXPECT_EQ(image.gr->texType, c.texType);
        EXPECT_EQ(s_errors, c.error ? std::vector<std::u16string>{c.error} : std::vector<std::u16string>{});
    }
}

TEST_F(Cmat2CompilerPassTest, ImagesAreRepeatableAndCompleteTheirSlots) {
    // Pass A has states of its own while h_add sets none, so a slot that was filled by the variant
    // and one that was copied from the base can be told apart by their states.
    std::string source = std::string(HLSL) + "technique h_base { pass A { " + HLSL_PASS +
                         " SrcBlend = One; DestBlend = One; BlendOp = RevSubtract; AlphaRef = 7; } pass B { " +
                         HLSL_PASS + " } }\ntechnique h_add { pass A < bool UseAtoC = true; > { " + HLSL_PASS +
                         " } }\n";
    ASSERT_TRUE(Compile(source));
    // The bytes are copied because the second compile overwrites m_image. Equal images mean that
    // no address, unset byte or other detail of one run gets into the file.
    std::vector<u8> first(&m_image[0], &m_image[0] + m_image.Count());
    ASSERT_TRUE(Compile(source));
    ASSERT_EQ(std::vector<u8>(&m_image[0], &m_image[0] + m_image.Count()), first);

    SImage image(m_image);
    ASSERT_TRUE(image.tool && image.gr && image.dx9);
    EXPECT_EQ(image.gr->flags & CMAT_SHADER_FLAG_DISABLE_SHADOWS, CMAT_SHADER_FLAG_DISABLE_SHADOWS);
    // h_add has been folded into the effect slots of h_base and is not written as a technique.
    ASSERT_EQ(image.dx9->techniqueCount, 1u);
    EXPECT_STREQ(image.dx9->techniques[0].name, "h_base");
    ASSERT_EQ(image.dx9->techniques[0].passCount, 2u);
    // One pixel and one vertex shader serve all the passes and slots.
    ASSERT_EQ(image.dx9->shaderCount, 2u);
    EXPECT_EQ(image.dx9->shaders[image.Effect(0, 0, 0).pixelShader].tokenCount,
              image.dx9->shaders[image.Effect(0, 1, 0).pixelShader].tokenCount);

    // Render states: DESTBLEND 20 and ALPHAREF 24 (SRCBLEND keeps its default); BLENDOP
    // (171) is recorded but not written.
    const CmatDx9Effect& blended = image.Effect(0, 0, 0);
    // Two mask words and two values. BLENDOP would be a fifth word if the writer kept it.
    ASSERT_EQ(blended.renderStateCount, 4u);
    EXPECT_EQ(blended.renderStates[0], (1u << 20) | (1u << 24));
    EXPECT_EQ(blended.renderStates[1], 0u);
    // Values follow the masks in the order of the list: DESTBLEND at index 2, ALPHAREF at index 3.
    EXPECT_EQ(blended.renderStates[3], 7u);
    // The two blend factors alone gave 0x81 in the table of the first test; the subtracting
    // operation takes 0x80 away.
    EXPECT_EQ(blended.passFlags, 0x1u) << "no blend class without an adding blend";

    // h_add fills slot 1 of pass A only; pass B's slot 1 and every other slot repeat the base.
    EXPECT_EQ(image.Effect(0, 0, 1).passFlags, 0x1001u);
    // The variant states no render states, so just the two mask words are left. The states of pass
    // A must not leak into it, and the UseAtoC annotation is seen in its flags alone, as 0x1000.
    EXPECT_EQ(image.Effect(0, 0, 1).renderStateCount, 2u);
    // Starts at 2 because slot 1 has a variant. The four words and the flags 0x1 are those of slot
    // 0.
    for (u32 e = 2; e < CMAT_SHADER_EFFECTS; ++e) {
        EXPECT_EQ(image.Effect(0, 0, e).renderStateCount, 4u) << e;
        EXPECT_EQ(image.Effect(0, 0, e).passFlags, 0x1u) << e;
    }
    // Pass B has no counterpart in h_add, so its slot 1 must not show the 0x1000 of the variant.
    EXPECT_EQ(image.Effect(0, 1, 1).passFlags, image.Effect(0, 1, 0).passFlags);

    ASSERT_EQ(image.dx9->samplerCount, 1u);
    EXPECT_EQ(image.dx9->samplers[0].textureIndex, 0u);
    // The count includes the mask word: the mask for state 5, then the filter value.
    ASSERT_EQ(image.dx9->samplers[0].stateCount, 2u);
    EXPECT_EQ(image.dx9->samplers[0].state[0], 1u << 5);
    EXPECT_EQ(std::u16string(image.tool->description), u"none");
    // The value 2 is the bit for normals; the bit for tangents stays clear because no shader asks
    // for them.
    EXPECT_EQ(image.tool->flags, 2u) << "normals read by the vertex shader";
}

}  // namespace
