// HLSL as shader authors write it: the layouts, spellings and statements everyday effect
// files use, compiled and, where the result is a number, run on the shader-token interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/D3dx9/tests/D3dx9HlslRun.h"

namespace Platform {
namespace {

// The first error line of a failed compile.
std::string FirstError(const HlslCompiled& c) { return c.errors.substr(0, c.errors.find('\r')); }

// The vertex shader's output struct handed to a pixel shader: its POSITION has no ps_2_0
// register, which is fine while the pixel shader leaves it unread.
TEST(D3dx9HlslLanguage, AnUnreadInputWithoutARegisterIsAcceptedAndReadingItIsAnError) {
    const std::string layout = "struct VS_OUTPUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 color : COLOR0; };\n";
    HlslCompiled withPos = HlslCompile(layout + "float4 main(VS_OUTPUT i) : COLOR { return i.color * i.uv.x; }", "ps_2_0");
    ASSERT_EQ(withPos.hr, S_OK) << withPos.errors;
    HlslCompiled withoutPos = HlslCompile(
        "struct In { float2 uv : TEXCOORD0; float4 color : COLOR0; };\n"
        "float4 main(In i) : COLOR { return i.color * i.uv.x; }",
        "ps_2_0");
    EXPECT_EQ(withPos.words, withoutPos.words);  // the unread input took no register

    const struct {
        const char* body;
        const char* error;
    } reads[] = {
        {"return i.pos;", "memory(2,8): error X3501: input semantic 'POSITION' is not available in ps_2_0"},
        {"return i.color * i.pos.y;", "memory(2,53): error X3501: input semantic 'POSITION' is not available in ps_2_0"},
        {"float4 c = i.color; if (i.pos.x > 0) c = 1; return c;",
         "memory(2,70): error X3501: input semantic 'POSITION' is not available in ps_2_0"},
    };
    for (const auto& r : reads) {
        HlslCompiled c = HlslCompile(layout + "float4 main(VS_OUTPUT i) : COLOR { " + r.body + " }", "ps_2_0");
        EXPECT_EQ(c.hr, D3DXERR_INVALIDDATA) << r.body;
        EXPECT_EQ(FirstError(c), r.error) << r.body;
    }
    // ps_3_0 has a register for it.
    EXPECT_EQ(HlslCompile(layout + "float4 main(VS_OUTPUT i) : COLOR { return i.pos; }", "ps_3_0").hr, S_OK);
}

// Semantics in any case give the same shader as their upper-case spelling.
TEST(D3dx9HlslLanguage, SemanticsAreReadWithoutCase) {
    const struct {
        const char* profile;
        const char* spelled;
        const char* upper;
    } cases[] = {
        {"ps_2_0", "float4 main(float4 c : Color, float2 uv : texCoord1) : SV_Target { return c * uv.y; }",
         "float4 main(float4 c : COLOR, float2 uv : TEXCOORD1) : COLOR { return c * uv.y; }"},
        {"vs_2_0", "struct O { float4 p : sv_position; float4 c : color1; };\n"
                   "O main(float4 p : Position, float3 n : normal) { O o; o.p = p; o.c = n.xyzz; return o; }",
         "struct O { float4 p : POSITION; float4 c : COLOR1; };\n"
         "O main(float4 p : POSITION, float3 n : NORMAL) { O o; o.p = p; o.c = n.xyzz; return o; }"},
        {"ps_3_0", "float4 main(float2 p : vPos, float f : vface) : sv_target0 { return p.xyxy * f; }",
         "float4 main(float2 p : VPOS, float f : VFACE) : COLOR0 { return p.xyxy * f; }"},
    };
    for (const auto& c : cases) {
        HlslCompiled spelled = HlslCompile(c.spelled, c.profile), upper = HlslCompile(c.upper, c.profile);
        ASSERT_EQ(spelled.hr, S_OK) << c.spelled << "\n" << spelled.errors;
        ASSERT_EQ(upper.hr, S_OK) << upper.errors;
        EXPECT_EQ(spelled.words, upper.words) << c.spelled;
    }
}

}  // namespace
}  // namespace Platform
