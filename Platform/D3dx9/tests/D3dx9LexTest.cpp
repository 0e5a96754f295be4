// The one lexer: its number rule token by token, and the same literal meaning the same value
// to the preprocessor, the effect parser and the HLSL compiler.
#include "Platform/D3dx9/D3dx9Lex.h"

#include "D3dx9HlslRun.h"
#include "D3dx9TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Platform;

namespace {

TEST(D3dxLexTest, NumbersFollowOneRule) {
    const struct {
        const char* text;
        size_t length;
        double value;
        bool isFloat;
    } cases[] = {
        {"1", 1, 1, false},         {"1.", 2, 1, true},         {".5", 2, 0.5, true},     {"1e-3", 4, 1e-3, true},
        {"2E+2", 4, 200, true},     {"1.5f", 4, 1.5, true},     {"1h", 2, 1, true},       {"0x1F", 4, 31, false},
        {"0X1fu", 5, 31, false},    {"1u", 2, 1, false},        {"7L", 2, 7, false},      {"010", 3, 10, false},
        {"1e", 1, 1, false},        {"1e+x", 1, 1, false},      {"3.25.5", 4, 3.25, true},
        {"3..5", 2, 3, true},       {"1e-1.5", 4, 0.1, true},   {"0x", 1, 0, false},      {"0xG", 1, 0, false},
        {"0x;", 1, 0, false},       {"0Xu", 1, 0, false},
    };
    for (const auto& c : cases) {
        std::string_view text = c.text;
        ASSERT_TRUE(D3dxIsNumberStart(text, 0)) << c.text;
        D3dxNumber n = D3dxScanNumber(text, 0);
        EXPECT_EQ(n.length, c.length) << c.text;
        EXPECT_DOUBLE_EQ(n.value, c.value) << c.text;
        EXPECT_EQ(n.isFloat, c.isFloat) << c.text;
        if (!c.isFloat) {
            EXPECT_EQ(double(n.integer), c.value) << c.text;
        }
    }
    EXPECT_FALSE(D3dxIsNumberStart(".x", 0));
    EXPECT_FALSE(D3dxIsNumberStart("x1", 0));
}

TEST(D3dxLexTest, TokensSkipCommentsAndKeepTheirOffsets) {
    std::string_view text = " a_1 /* c */ 0x1F// c\n\"s\\\"t\" <= :: \"open\n";
    const struct {
        D3dxTokenKind kind;
        const char* text;
        size_t offset;
    } expected[] = {
        {D3DX_TOKEN_IDENT, "a_1", 1},      {D3DX_TOKEN_NUMBER, "0x1F", 13}, {D3DX_TOKEN_STRING, "\"s\\\"t\"", 22},
        {D3DX_TOKEN_PUNCT, "<=", 29},      {D3DX_TOKEN_PUNCT, "::", 32},    {D3DX_TOKEN_PUNCT, "\"", 35},
        {D3DX_TOKEN_IDENT, "open", 36},    {D3DX_TOKEN_END, "", 41},
    };
    size_t pos = 0;
    for (const auto& e : expected) {
        D3dxToken t = D3dxLex(text, &pos);
        EXPECT_EQ(t.kind, e.kind) << e.text;
        EXPECT_EQ(t.text, e.text);
        EXPECT_EQ(t.offset, e.offset) << e.text;
    }
}

// "0x" with no digit is refused where it stands, in every reader, as a digit that is no hex
// digit is: the x after the 0 is a name no grammar takes there.
TEST(D3dxLexTest, HexWithoutDigitsIsRefusedAtItsPosition) {
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    const struct {
        const char* source;  // $ stands for the literal
        bool directive;      // a #if line's error names the directive, for both alike
    } cases[] = {
        {"int a = $;", false},
        {"float3 v = {1, $, 2};", false},
        {"float f < int n = $; > = 1;", false},
        {"technique T { pass P { AlphaRef = $; } }", false},  // 15 and 0 are values AlphaRef takes
        {"float4 Ps() : COLOR { return $; }\ntechnique T { pass P { PixelShader = compile ps_2_0 Ps(); } }", false},
        {"#if $\n#endif\nint a;", true},
        // A name after the digits is part of the number, not a macro to expand.
        {"#define x 5\n#define G 1\n#define N $\nint a = $;", false},
    };
    for (const auto& c : cases) {
        std::string lines[2];
        for (int k = 0; k < 2; ++k) {
            std::string source = c.source;
            for (size_t d; (d = source.find('$')) != std::string::npos;)
                source.replace(d, 1, k ? "0x" : "0xFG");
            // The last literal is the one read first as code.
            const size_t pos = source.rfind(k ? "0x" : "0xFG");
            const size_t lineStart = source.rfind('\n', pos) == std::string::npos ? 0 : source.rfind('\n', pos) + 1;
            const size_t line = 1 + std::count(source.begin(), source.begin() + pos, '\n');
            EffectResult r = CreateEffect(device, source);
            EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << source;
            EXPECT_EQ(r.effect, nullptr) << source;
            lines[k] = r.errors.substr(0, r.errors.find('\r'));
            // Elsewhere the error names the place right after the digits: "0xF" ends one further.
            const std::string place = "memory(" + std::to_string(line) + "," +
                                      std::to_string(c.directive ? 1 : pos - lineStart + (k ? 2 : 4)) + ")";
            EXPECT_EQ(lines[k].substr(0, place.size()), place) << source << ": " << lines[k];
        }
        if (c.directive) {
            EXPECT_EQ(lines[0], lines[1]);
        }
    }
    device->Release();
}

// 0x1F, 1e1 and 2.5f: a #if condition, an effect parameter and shader literals agree.
TEST(D3dxLexTest, EveryReaderReadsALiteralAlike) {
    const std::string effect = R"(
#if 0x1F == 31 && 10 == 0xA
int Count = 0x1F;
float Scale = 1e1;
float4 Main() : COLOR { return float4(0x1F, 1e1, 2.5f, .5h); }
technique T { pass P { PixelShader = compile ps_2_0 Main(); } }
#endif
)";
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    EffectResult r = CreateEffect(device, effect);
    ASSERT_EQ(r.hr, D3D_OK) << r.errors;
    int count = 0;
    float scale = 0;
    EXPECT_EQ(r.effect->GetInt(r.effect->GetParameterByName(nullptr, "Count"), &count), D3D_OK);
    EXPECT_EQ(r.effect->GetFloat(r.effect->GetParameterByName(nullptr, "Scale"), &scale), D3D_OK);
    EXPECT_EQ(count, 31);
    EXPECT_EQ(scale, 10.0f);
    D3DXPASS_DESC pass;
    ASSERT_EQ(r.effect->GetPassDesc(r.effect->GetPass(r.effect->GetTechnique(0), 0), &pass), D3D_OK);
    std::vector<DWORD> words(pass.pPixelShaderFunction, pass.pPixelShaderFunction + HlslStreamLength(pass.pPixelShaderFunction));
    ShaderLane lane;
    std::string error;
    ASSERT_TRUE(HlslRun(words, {}, &lane, &error)) << error;
    const float* out = HlslFirstOutput(lane, true, false);
    EXPECT_EQ(out[0], 31.0f);
    EXPECT_EQ(out[1], 10.0f);
    EXPECT_EQ(out[2], 2.5f);
    EXPECT_EQ(out[3], 0.5f);
    r.effect->Release();
    device->Release();
}

}  // namespace
