/*
 * Compiles small effect sources held in strings and checks both the material that comes out and
 * the exact Error lines logged on the way. Most tests go through the fixture's Build, which makes
 * a new compiler, and then read its material or call the compiler's own lookup and add methods,
 * which need a Build first. Error lines gather in the shared list s_errors, which Build does not
 * empty, so a test with several cases clears it between them. Tests of the cube check and of the
 * file entry point also write files into a temporary directory. The two plain tests at namespace
 * level call free functions and need no compiler.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Services/File/File.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"

using namespace ICmat2Compiler;

namespace {

// A 1 x 1 ARGB 8888 DDS file: a 2D texture, or a cube map with all six faces.
std::string DdsFile(bool cube) {
    // The 32 words make 128 bytes: the 4 byte magic and the 124 byte header. Word n therefore sits
    // at byte 4 * n of the file, and words not set below stay zero.
    u32 header[32] = {};
    std::memcpy(&header[0], "DDS ", 4);
    header[1] = 124;                                    // header size
    header[2] = 0x1 | 0x2 | 0x4 | 0x1000;               // caps, height, width, pixel format
    header[3] = header[4] = 1;                          // height, width
    header[5] = 4;                                      // pitch
    header[19] = 32;                                    // pixel format size
    header[20] = 0x40 | 0x1;                            // RGB with alpha
    header[22] = 32;                                    // bits per pixel
    header[23] = 0x00FF0000;                            // red, green, blue, alpha masks
    header[24] = 0x0000FF00;
    header[25] = 0x000000FF;
    header[26] = 0xFF000000;
    header[27] = 0x1000 | (cube ? 0x8 : 0);             // texture (complex for a cube)
    header[28] = cube ? 0x200 | 0xFC00 : 0;             // cube map with every face
    std::string file(reinterpret_cast<const char*>(header), sizeof(header));
    // One pixel takes 4 bytes, so a 2D file carries 4 and a cube map 6 faces * 4 = 24. The data
    // has to agree with the face bits in the header.
    file.append(cube ? 24 : 4, '\x7F');
    return file;
}

// The text served as common.fxh. It is read while Build runs, so a test sets it before building,
// and it keeps its value until the next assignment.
std::string s_includeContent;
// Knows one include name. For another it logs an error and leaves data as it was; with no return
// value, that is the loader's whole way of reporting a failure.
void IncludeLoader(const wchar* path, TFArray<u8>* data) {
    if (std::u16string(path) == u"common.fxh") {
        data->Append(reinterpret_cast<const u8*>(s_includeContent.data()), unsigned(s_includeContent.size()));
        return;
    }
    LogWrite(LOG_TYPE_ERROR, u"Can't find include file %s", path);
}

// The smallest complete pass: a generated vertex shader and a pixel shader of one constant.
#define PASS "pass P < bool AutoGenVS = true; > { PixelShader = asm { ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0 }; }"
// The leading newline ends the body's last line, so a body that stops in a directive or a line
// comment cannot swallow the technique.
constexpr const char* TECHNIQUE = "\ntechnique T_base { " PASS " }\n";

// Holds the source and the compiler of the latest Build. Another Build replaces both, so
// references and pointers taken from Material() or Constant() do not outlive it.
class Cmat2CompilerTest : public TempDirLogTest {
protected:
    // Builds source (a technique is appended) in a fresh compiler.
    bool Build(const std::string& body, bool addTechnique = true) {
        // Kept in a member, so the text passed to the compiler stays alive after Build returns,
        // for as long as the compiler is in use.
        m_source = body + (addTechnique ? TECHNIQUE : "");
        m_compiler = std::make_unique<CCompiler>();
        // No material.fx is written: the source comes from memory. The path still matters, because
        // messages name it and resource names are looked up in its directory, the one the tests
        // write their files to.
        std::u16string path = At(u"material.fx");
        return m_compiler->Build(m_source.data(), u32(m_source.size()), path.c_str(), IncludeLoader);
    }
    // Needs an earlier Build, since m_compiler is null until then.
    CMaterial& Material() { return m_compiler->m_material; }
    // Compares names with their case and gives null when there is no match. The pointer leads into
    // the constants list, so adding a constant can invalidate it.
    const CToolConstant* Constant(const char* name) {
        for (const CToolConstant& constant : Material().constants)
            if (constant.name == name)
                return &constant;
        return nullptr;
    }

    std::string m_source;
    std::unique_ptr<CCompiler> m_compiler;
};

TEST_F(Cmat2CompilerTest, MaterialAnnotationsDefaultDecodeAndRefuse) {
    ASSERT_TRUE(Build("float4 Color;"));
    EXPECT_EQ(Material().sortOrder, 1u) << "no SortOrder: opaque passes of the first technique";
    EXPECT_EQ(Material().sortTri, 0u);
    EXPECT_TRUE(Material().description.empty());
    EXPECT_TRUE(s_errors.empty());

    // Two rounds of unescaping apply to Description. The raw string hands the effect
    // a\\nb\\tc\\\"d\\, the effect parser turns that into a\nb\tc\"d\, and the material's own
    // decoding makes the line break, the plain t and the quote, and drops the last backslash.
    ASSERT_TRUE(Build(R"(float CorvaneMaterial < string SortOrder = "Translucent"; string SortTri = "Far Z";
                           string Description = "a\\nb\\tc\\\"d\\"; >;)"));
    EXPECT_EQ(Material().sortOrder, 8u);
    EXPECT_EQ(Material().sortTri, 3u);
    EXPECT_EQ(Material().description, u"a\nbtc\"d") << "\\t keeps the t; a final backslash goes";
    EXPECT_TRUE(Material().constants.empty()) << "the material parameter is never a tool constant";

    ASSERT_TRUE(Build(R"(float CorvaneMaterial < string SortTri = "near z"; >;)"));
    EXPECT_EQ(Material().sortTri, 0u) << "names keep their case";

    // An unknown SortOrder fails the build, while the unknown SortTri above just gave 0. The list
    // was not cleared in between, so the single entry expected next also shows that SortTri logged
    // nothing.
    EXPECT_FALSE(Build(R"(float CorvaneMaterial < string SortOrder = "opaque"; >;)"));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Unrecognized SortOrder opaque"});
}

TEST_F(Cmat2CompilerTest, ToolConstantsFollowSemanticsAnnotationsAndRanges) {
    // Two parameters qualify. Glow has a token but no UI name, Tint a UI name but no token, so
    // either is enough. WorldScale has a token too, yet its engine semantic, matched without case,
    // rules it out.
    ASSERT_TRUE(Build(R"(
        float4x4 Matrix < string UiName = "M"; >;
        float WorldScale : world < string token = "ws"; >;
        float Glow : GLOWAMOUNT < string token = "glow"; bool PackAsBytes = true; > = 0.5;
        float3 Tint < string UIName = "Tint colour"; float UiMin = -2; bool ColorPower = true; > = float3(1, 2, 3);
        float Plain;
        float Fixed < string UiName = "F"; bool Global = true; >;
        int Steps < string token = "steps"; > = 3;
    )"));
    ASSERT_EQ(Material().constants.size(), 2u)
        << "matrices, ints, engine semantics, plain and global parameters are not";

    const CToolConstant* glow = Constant("Glow");
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->flags, CMAT_CONSTANT_SCALAR | CMAT_CONSTANT_PACK_AS_BYTES);
    EXPECT_EQ(glow->displayName, u"Glow") << "no UI name: the parameter's name";
    // A scalar's single default is spread over all four components.
    for (float v : glow->defaultValue)
        EXPECT_EQ(v, 0.5f);

    const CToolConstant* tint = Constant("Tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->flags, CMAT_CONSTANT_COLOR_POWER);
    EXPECT_EQ(tint->displayName, u"Tint colour");
    // Tint declares no token, so it gets one from elsewhere; the test asks just that it differs
    // from Glow's.
    EXPECT_NE(tint->token, glow->token);
    // One UiMin applies to all four components, and the maximum, not given, stays at 1.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tint->range[i][0], -2.0f) << i;
        EXPECT_EQ(tint->range[i][1], 1.0f) << i;
    }
    // The default of 3 lies above the range's maximum of 1 and is kept as written: defaults are
    // not clamped.
    EXPECT_EQ(tint->defaultValue[2], 3.0f);
}

TEST_F(Cmat2CompilerTest, ASecondInstanceIsReportedAndTheFirstKept) {
    // This build supplies a compiler with an empty constants list, as Color has no annotations.
    // The constants under test are then added directly.
    ASSERT_TRUE(Build("float4 Color;"));
    const float value[4] = {1, 2, 3, 4};
    const float range[4][2] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};
    // Differs from range in one number, the third component's maximum, so a comparison that looked
    // at the first component alone would miss it.
    float other[4][2] = {{0, 1}, {0, 1}, {0, 5}, {0, 1}};
    m_compiler->AddToolConstant(7, "Gloss", "Gloss", value, range, 0);
    // Token, display name, flags and range all differ from the first instance, but flags and range
    // alone are reported, in that order.
    m_compiler->AddToolConstant(8, "Gloss", "Other", value, other, CMAT_CONSTANT_SCALAR);
    ASSERT_EQ(Material().constants.size(), 1u);
    EXPECT_EQ(Material().constants[0].token, 7u);
    EXPECT_EQ(Material().constants[0].range[2][1], 1.0f);
    EXPECT_EQ(s_errors, (std::vector<std::u16string>{u"Not all instances of Gloss have the same flags!",
                                                     u"Not all instances of Gloss have the same range!"}));
}

TEST_F(Cmat2CompilerTest, DisplayNameIsCutWithoutSplittingAPair) {
    ASSERT_TRUE(Build("float4 Color;"));
    const float value[4] = {};
    const float range[4][2] = {};
    // A display name holds at most 63 units. 62 letters and the pair make 64; a cut at 63 would
    // leave half a pair, so the result drops back to 62. The 80 single units of the second name
    // are cut at exactly 63.
    std::string name(62, 'x');
    name += "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair at units 62 and 63
    m_compiler->AddToolConstant(1, "A", name.c_str(), value, range, 0);
    m_compiler->AddToolConstant(2, "B", std::string(80, 'y').c_str(), value, range, 0);
    EXPECT_EQ(Material().constants[0].displayName, std::u16string(62, u'x'));
    EXPECT_EQ(Material().constants[1].displayName, std::u16string(63, u'y'));
}

TEST_F(Cmat2CompilerTest, TexturesAndSamplers) {
    // Forced enters the texture list during the build because of ForceReference. The other
    // textures wait until a sampler that refers to them is looked up.
    ASSERT_TRUE(Build(R"(
        texture2D Forced < bool ForceReference = true; string Name = "1 forced"; string Compression = "dxtn";
                           bool UsesAlpha = true; string TexGen[2] = { "texCoord1", "unused" }; >;
        texture2D Diffuse < string UIName = "0 diffuse"; >;
        texture2D Unused;
        sampler2D SamplerA < string Texture = "Diffuse"; > = sampler_state { Texture = <Diffuse>; };
        sampler2D SamplerB < string Texture = "Diffuse"; > = sampler_state { Texture = <Diffuse>; };
        sampler2D WrongCase < string Texture = "diffuse"; > = sampler_state { Texture = <Diffuse>; };
        sampler2D Bare = sampler_state { Texture = <Diffuse>; };
        float4 NotTexture;
        sampler2D ToNumber < string Texture = "NotTexture"; > = sampler_state { Texture = <Diffuse>; };
    )"));
    ASSERT_EQ(Material().textures.size(), 1u);
    const CTexture& forced = Material().textures[0];
    EXPECT_EQ(forced.name, "1 forced");
    EXPECT_EQ(forced.flags, CMAT_TEXTURE_USES_ALPHA | CMAT_TEXTURE_DXTN);
    EXPECT_EQ(forced.texGen, (std::vector<u32>{1, CMAT_TEXGEN_UNUSED}));

    // A null message means the lookup fails without logging: asking for a sampler that does not
    // exist is no error.
    struct Case {
        const char* sampler;
        const char16_t* message;
    };
    // The "Texture" annotation names the parameter with its case while the texture is new.
    const Case cases[] = {
        {"Missing", nullptr},
        {"WrongCase", u"Sampler \"WrongCase\" specifies unknown texture \"diffuse\"."},
        {"Bare", u"Sampler \"Bare\" does not have a \"Texture\" annotation. Samplers must be specified as:\n\n"
                 u"sampler samplerName < string Texture = \"texName\"; > = sampler_state {\n    ...\n};"},
        {"ToNumber", u"NotTexture is not a texture"},
    };
    for (const Case& c : cases) {
        s_errors.clear();
        EXPECT_EQ(m_compiler->FindSampler(c.sampler), -1) << c.sampler;
        EXPECT_EQ(s_errors, c.message ? std::vector<std::u16string>{c.message} : std::vector<std::u16string>{})
            << c.sampler;
    }
    // The failed lookups must leave no trace: neither a texture nor a sampler may be added before
    // the whole check has passed.
    EXPECT_EQ(Material().textures.size(), 1u);
    EXPECT_TRUE(Material().samplers.empty());
    s_errors.clear();

    // Samplers are numbered in the order they are first looked up, and asking for SamplerA again
    // returns its old index, 0, instead of adding a second entry.
    EXPECT_EQ(m_compiler->FindSampler("SamplerA"), 0);
    EXPECT_EQ(m_compiler->FindSampler("SamplerB"), 1);
    EXPECT_EQ(m_compiler->FindSampler("SamplerA"), 0);
    ASSERT_EQ(Material().textures.size(), 2u) << "two samplers share one texture";
    // The list keeps the order of adding: "0 diffuse" follows "1 forced" although it would sort
    // before it.
    EXPECT_EQ(Material().textures[1].name, "0 diffuse");
    EXPECT_TRUE(s_errors.empty());

    // AddTexture matches parameter names without case; a sampler's "Texture" keeps its
    // case even once the texture is in the list.
    EXPECT_EQ(m_compiler->AddTexture("again", "DIFFUSE", "", 0), 1);
    EXPECT_EQ(m_compiler->FindSampler("WrongCase"), -1);
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Sampler \"WrongCase\" specifies unknown texture \"diffuse\"."});

    // Neither the repeated AddTexture nor the refused WrongCase added an entry.
    EXPECT_EQ(Material().textures.size(), 2u);
    EXPECT_EQ(Material().samplers.size(), 2u);
}

TEST_F(Cmat2CompilerTest, CubeCheckAgainstTheResourceFile) {
    Make("flat.dds", DdsFile(false));
    Make("sky.dds", DdsFile(true));
    struct Case {
        const char* declaration;
        const char16_t* message;  // null: compiles
    };
    // The message carries the full path, so the resource name is resolved against the material's
    // directory. Both strings are named variables because the table below keeps a bare pointer
    // into cantOpen.
    const std::u16string missing = At(u"gone.dds");
    const std::u16string cantOpen =
        u"Can't open \"" + missing + u"\" to verify texture type for cubemap validation.";
    // A mismatch is reported under the Name annotation when there is one, else under the
    // parameter's name. The last entry has no ResourceName, so there is no file to check against.
    const Case cases[] = {
        {R"(textureCUBE T < string ResourceName = "sky.dds"; )", nullptr},
        {R"(texture2D T < string ResourceName = "flat.dds"; )", nullptr},
        {R"(texture2D T < string ResourceName = "sub/../flat.dds"; )", nullptr},
        {R"(textureCUBE T < string Name = "Sky box"; string ResourceName = "flat.dds"; )",
         u"Cube map settings for \"Sky box\" are incorrect."},
        {R"(texture2D T < string ResourceName = "sky.dds"; )", u"Cube map settings for \"T\" are incorrect."},
        {R"(textureCUBE T < string ResourceName = "gone.dds"; )", cantOpen.c_str()},
        {R"(textureCUBE T < )", nullptr},
    };
    for (const Case& c : cases) {
        s_errors.clear();
        // The declarations stop inside the annotation list so that ForceReference can be added
        // here. Without it no sampler would pull the texture in, and the build would not reach the
        // cube check.
        std::string source = std::string(c.declaration) + "bool ForceReference = true; >;";
        EXPECT_EQ(Build(source), c.message == nullptr) << c.declaration;
        EXPECT_EQ(s_errors, c.message ? std::vector<std::u16string>{c.message} : std::vector<std::u16string>{})
            << c.declaration;
    }

    // A file that is no image at all is not a cube map.
    Make("notes.dds", "CUBE");
    s_errors.clear();
    EXPECT_TRUE(Build(R"(texture2D T < string ResourceName = "notes.dds"; bool ForceReference = true; >;)"));
    EXPECT_FALSE(Build(R"(textureCUBE T < string ResourceName = "notes.dds"; bool ForceReference = true; >;)"));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Cube map settings for \"T\" are incorrect."});
}

TEST(TexGenParse, ValuesAndMessages) {
    // Each failing case gives 0 together with a message, and no accepted case gives 0.
    struct Case {
        const char* text;
        u32 value;
        const char16_t* message;
    };
    // Words keep their case: normal_World_reflect passes and normal_world does not. An unknown
    // trailing word such as bogus is ignored without a message, and a number too large for 32 bits
    // is refused instead of wrapping to some valid index.
    const Case cases[] = {
        {"texCoord1-2", 0x40000001, nullptr},
        {"texCoord7", 7, nullptr},
        {"TEXCOORD7", 0, u"TexGenParse unrecognized value or vector \"TEXCOORD7\""},
        {"texCoord3_project", 3, nullptr},
        {"normal_World_reflect", 0x206B, nullptr},
        {"fog_project", 0x11A, nullptr},
        {"sky_Projection_color_dxtn_bogus", 0x6008F, nullptr},
        {"unused", 0xFFFFFFFF, nullptr},
        {"UNUSED", 0, u"TexGenParse unrecognized value or vector \"UNUSED\""},
        {"normal", 0, u"TexGenParse invalid TexGen vector specification \"normal\""},
        {"normal_world", 0, u"TexGenParse unrecognized coordinate space \"world\""},
        {"Fog", 0, u"TexGenParse unrecognized value or vector \"Fog\""},
        {"", 0, u"TexGenParse failed to parse \"\""},
        {"texCoord9", 0, u"TexGenParse failed to parse \"texCoord9\""},
        {"texCoord1-12", 0, u"TexGenParse failed to parse \"texCoord1-12\""},
        {"texCoord99999999999999", 0, u"TexGenParse failed to parse \"texCoord99999999999999\""},
    };
    // This test has no fixture, so it connects the log itself. The checks up to the removal are
    // EXPECTs, since an ASSERT would return early and leave the callback registered.
    LogAddCallback(CaptureLog);
    for (const Case& c : cases) {
        s_errors.clear();
        EXPECT_EQ(TexGenParse(c.text), c.value) << c.text;
        EXPECT_EQ(s_errors, c.message ? std::vector<std::u16string>{c.message} : std::vector<std::u16string>{})
            << c.text;
    }
    LogRemoveCallback(CaptureLog);
}

// The numbers do not follow the alphabet: worldviewprojection gives 5 and AMBIENT 6. WORLDVIEWX
// shares its beginning with a real name, but the whole name has to match.
TEST(CmatEngineSemantic, BinarySearchIgnoresCase) {
    EXPECT_EQ(CmatEngineSemantic("AMBIENT"), 6u);
    EXPECT_EQ(CmatEngineSemantic("worldviewprojection"), 5u);
    EXPECT_EQ(CmatEngineSemantic("Time"), 57u);
    EXPECT_EQ(CmatEngineSemantic("FogColor1"), 62u);
    EXPECT_EQ(CmatEngineSemantic("WORLDVIEWX"), CMAT_NO_ENGINE_SEMANTIC);
    EXPECT_EQ(CmatEngineSemantic(""), CMAT_NO_ENGINE_SEMANTIC);
}

TEST_F(Cmat2CompilerTest, DriverLogsEffectMessagesAndTechniqueFaults) {
    // A warning of a successful compile is logged.
    ASSERT_TRUE(Build("#define A 1\n#define A 2\nfloat4 Color;"));
    ASSERT_EQ(s_errors.size(), 1u);
    // Searches for the warning's code alone, as the wording around it belongs to the effect
    // compiler.
    EXPECT_NE(s_errors[0].find(u"warning X1519"), std::u16string::npos);

    // The unreachable-code warning alone logs nothing; other lines one entry each.
    s_errors.clear();
    CCompiler::LogEffectErrors("memory(3,1): warning X4702: unreachable code\r\n");
    EXPECT_TRUE(s_errors.empty());
    // Four pieces give two entries: the X4702 line and the empty line are dropped, and the last
    // piece counts although no line break ends it.
    CCompiler::LogEffectErrors("a(1,1): warning X4702: x\r\nb(2,1): error X3000: y\r\n\r\nc");
    EXPECT_EQ(s_errors, (std::vector<std::u16string>{u"b(2,1): error X3000: y", u"c"}));

    // A missing include: the loader's line, then the effect's lines.
    s_errors.clear();
    EXPECT_FALSE(Build("#include \"missing.fxh\"\nfloat4 Color;"));
    // Has to be an ASSERT: the lines below index into the list.
    ASSERT_GE(s_errors.size(), 3u);
    EXPECT_EQ(s_errors.front(), u"Can't find include file missing.fxh");
    EXPECT_NE(s_errors[1].find(u"X1507"), std::u16string::npos);
    EXPECT_EQ(s_errors.back(), u"Failed to create D3DX effect: 0x88760b59");

    // Errors in the material's own source name its file, as errors in included files do.
    s_errors.clear();
    s_includeContent = "float4 f() { return 1; }\nfloat4 g() { return missing; }";
    // The source brings its own technique, because the appended one has an assembly shader and
    // would not compile Ps.
    EXPECT_FALSE(Build("#include \"common.fxh\"\nfloat4 Ps() : COLOR { return q; }\n"
                       "technique T_base { pass P { PixelShader = compile ps_2_0 Ps(); } }", false));
    ASSERT_FALSE(s_errors.empty());
    std::u16string path = At(u"material.fx");
    EXPECT_EQ(s_errors[0], path + u"(2,30): error X3004: undeclared identifier 'q'");
    s_errors.clear();
    EXPECT_FALSE(Build("#include \"common.fxh\"\n"
                       "technique T_base { pass P { PixelShader = compile ps_2_0 g(); } }", false));
    ASSERT_FALSE(s_errors.empty());
    // An included file is named as the directive wrote it, without a directory, and lines count
    // from its own start.
    EXPECT_EQ(s_errors[0], u"common.fxh(2,21): error X3004: undeclared identifier 'missing'");

    s_errors.clear();
    s_includeContent = "float4 FromInclude < string UiName = \"Inc\"; >;";
    // Parameters declared in an included file become tool constants like those of the main source.
    ASSERT_TRUE(Build("#include \"common.fxh\"\n"));
    EXPECT_NE(Constant("FromInclude"), nullptr);

    struct Case {
        const char* source;
        const char16_t* message;
    };
    const Case cases[] = {
        {"technique Plain { pass P {} }", u"Failed to process technique effect: Plain"},
        {"technique T_unknown { pass P {} }", u"Failed to process technique effect: T_unknown"},
        {"technique T_depthShadow { pass P {} }", u"Technique T_depthShadow has no base technique"},
    };
    for (const Case& c : cases) {
        s_errors.clear();
        // The usual technique is left out on purpose: its T_base would supply the very base that
        // T_depthShadow must lack.
        EXPECT_FALSE(Build(c.source, false)) << c.source;
        EXPECT_EQ(s_errors, std::vector<std::u16string>{c.message}) << c.source;
    }

    ASSERT_TRUE(Build("technique A_base { " PASS " }", false));
    EXPECT_EQ(Material().flags & 0x100u, 0x100u) << "no depthShadow variant: shadows off";
    ASSERT_TRUE(Build("technique A_base { " PASS " } technique A_depthShadow { " PASS " }", false));
    EXPECT_EQ(Material().flags & 0x100u, 0u);
    // The depthShadow technique joins its base's entry and is not listed as a technique of its
    // own.
    EXPECT_EQ(Material().techniques.size(), 1u);
}

TEST_F(Cmat2CompilerTest, DeviceFailureAndFileEntryPoint) {
    // The fault is set around a single Build and taken back with D3D_OK straight after. The check
    // in between is an EXPECT, so the reset is reached even when it fails.
    Platform::D3DXStateDeviceInjectFault(Platform::HRESULT(0x8876086C));
    EXPECT_FALSE(Build("float4 Color;"));
    Platform::D3DXStateDeviceInjectFault(Platform::D3D_OK);
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Failed to create DirectX9 device: 0x8876086c"});

    s_errors.clear();
    std::u16string missing = At(u"none.fx");
    EXPECT_FALSE(CmatCompileFile(missing.c_str(), nullptr, nullptr));
    EXPECT_FALSE(CmatCompileFile(nullptr, nullptr, nullptr));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"CmatCompileFile: path"})
        << "a missing file logs nothing; a null path is refused";

    s_errors.clear();
    Make("ok.fx", std::string("float4 Color < string UiName = \"C\"; >;") + TECHNIQUE);
    std::u16string ok = At(u"ok.fx");
    // Reads the source from disk, unlike Build, and succeeds with the last two arguments null.
    EXPECT_TRUE(CmatCompileFile(ok.c_str(), nullptr, nullptr));
    EXPECT_TRUE(s_errors.empty());
}

}  // namespace
