// HLSL as shader authors write it: the layouts, spellings and statements everyday effect
// files use, compiled and, where the result is a number, run on the shader-token interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Platform/D3dx9/tests/D3dx9HlslRun.h"
#include "Platform/D3dx9/tests/D3dx9TestSupport.h"

namespace Platform {
namespace {

// The first error line of a failed compile.
std::string FirstError(const HlslCompiled& c) { return c.errors.substr(0, c.errors.find('\r')); }

// The first output of `words` run with `uniforms` and a lane whose inputs are all `input`.
std::vector<float> RunFirst(const std::vector<DWORD>& words, const HlslUniforms& uniforms = {}, float input = 0) {
    // The lane starts zeroed, then input and texture coordinate registers get the same value in
    // each component, so it does not matter which of them a shader declares.
    ShaderLane lane{};
    for (auto& reg : lane.input)
        std::fill(reg, reg + 4, input);
    for (auto& reg : lane.texCoord)
        std::fill(reg, reg + 4, input);
    std::string error;
    // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a
    // value. After a failed run the function still goes on and returns what the lane holds.
    EXPECT_TRUE(HlslRun(words, uniforms, &lane, &error)) << error;
    // The first token carries the shader kind in its high word, 0xFFFF for a pixel shader, and the
    // major version in bits 8 to 15. For 0xFFFF0201 this gives pixel = true and a major version of
    // 2. `words` must not be empty, so callers check the compile result first.
    bool pixel = (words[0] & 0xFFFF0000u) == 0xFFFF0000u;
    const float* out = HlslFirstOutput(lane, pixel, (words[0] >> 8 & 0xFF) >= 3);
    return std::vector<float>(out, out + 4);
}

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

    // Columns count from 1 and the body starts at column 36. A bare `return i.pos` is reported at
    // `main` in column 8. Where the input is an operand, the position is that of the operator: the
    // `*` in column 51 and the `>` in column 68.
    const struct {
        const char* body;
        const char* error;
    } reads[] = {
        {"return i.pos;", "memory(2,8): error X4532: input semantic 'POSITION' is not available in ps_2_0"},
        {"return i.color * i.pos.y;", "memory(2,51): error X4532: input semantic 'POSITION' is not available in ps_2_0"},
        {"float4 c = i.color; if (i.pos.x > 0) c = 1; return c;",
         "memory(2,68): error X4532: input semantic 'POSITION' is not available in ps_2_0"},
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
    // Each pair differs only in how its semantics are spelled. SV_Target stands for COLOR and
    // sv_position for POSITION, so the mapping of these names is tested together with the letter
    // case.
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
        // Comparing the whole token streams catches a semantic that compiles but lands in another
        // register, which a check of the result code alone would miss.
        EXPECT_EQ(spelled.words, upper.words) << c.spelled;
    }
}

// / and % of ints are integer operations: folded exactly, and exact at run time for
// magnitudes under 2^23 in every profile.
TEST(D3dx9HlslLanguage, IntegerDivisionAndRemainderTruncateTowardZero) {
    // The remainder takes the sign of the dividend, so -7 % 2 is -1 and 7 % -2 is 1. TAPS/2 is 9/2
    // = 4, which makes o.x = 0 - 4 at i = 0. One float operand is enough for a float division: 7.0
    // / 2 and 7 / 2.0 both give 3.5.
    const struct {
        const char* body;
        std::vector<float> expect;
    } folded[] = {
        {"int r = 7 % 5; return r;", {2, 2, 2, 2}},
        {"return float4(7 / 2, -7 / 2, -7 % 2, 7 % -2);", {3, -3, -1, 1}},
        {"#define TAPS 9\nfloat4 o = 0; for (int i = 0; i < TAPS; i++) if (i == 0) o.x = i - TAPS/2; return o;", {-4, 0, 0, 0}},
        {"int k = 17; k /= 5; int m = 17; m %= 5; return float4(k, m, 7.0 / 2, 7 / 2.0);", {3, 2, 3.5f, 3.5f}},
    };
    for (const auto& c : folded) {
        for (const char* profile : {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"}) {
            std::string semantic = profile[0] == 'p' ? "COLOR" : "POSITION";
            // The body starts on a line of its own because one of the cases begins with a #define,
            // which has to be the first thing on its line.
            HlslCompiled r = HlslCompile("float4 main() : " + semantic + " {\n" + c.body + "\n}\n", profile);
            ASSERT_EQ(r.hr, S_OK) << c.body << r.errors;
            EXPECT_EQ(RunFirst(r.words), c.expect) << c.body << " " << profile;
        }
    }
    // Run time: quotients and remainders of every sign, and magnitudes up to 2^23 - 1 where
    // the reciprocal is inexact.
    const float pairs[][2] = {{7, 5}, {-7, 5}, {7, -5}, {-7, -5}, {9, 3}, {0, 3}, {8388607, 3}, {-8388607, 7},
                              {8388600, 4194300}, {6, 6}, {5, 9}, {8388607, 8388607}, {4194303, 1}, {-1, 8388607}};
    for (const char* profile : {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"}) {
        std::string semantic = profile[0] == 'p' ? "COLOR" : "POSITION";
        HlslCompiled r = HlslCompile("float4 a;\nfloat4 main() : " + semantic +
                                         " { int2 x = (int2)a.xy, y = (int2)a.zw; return float4(x / y, x % y); }",
                                     profile);
        ASSERT_EQ(r.hr, S_OK) << r.errors;
        // Two neighbouring pairs share one run, the first in the x lanes and the second in the y
        // lanes. The bound i + 1 leaves out a last pair without a partner, so new pairs have to be
        // added in twos.
        for (size_t i = 0; i + 1 < std::size(pairs); i += 2) {
            const float* p = pairs[i];
            const float* q = pairs[i + 1];
            // The expected values come from int64_t division, which truncates toward zero in C++
            // too. The first run holds 7/5 and -7/5 and expects (1, -1, 2, -2). The match has to
            // be exact, as each result is a whole number that a float can hold.
            auto x0 = int64_t(p[0]), y0 = int64_t(p[1]), x1 = int64_t(q[0]), y1 = int64_t(q[1]);
            std::vector<float> expect = {float(x0 / y0), float(x1 / y1), float(x0 % y0), float(x1 % y1)};
            // a.xy holds the two dividends and a.zw the two divisors, hence the interleaved order
            // p[0], q[0], p[1], q[1].
            EXPECT_EQ(RunFirst(r.words, {{"a", {p[0], q[0], p[1], q[1]}}}), expect)
                << profile << " " << p[0] << "/" << p[1] << ", " << q[0] << "/" << q[1];
        }
    }
    // The position is that of the `/` sign, in column 34.
    HlslCompiled zero = HlslCompile("float4 main() : COLOR { return 1 / 0; }", "ps_2_0");
    EXPECT_EQ(FirstError(zero), "memory(1,34): error X3501: division by zero");
}

// Blur weights and sample offsets as global constant tables, sized by a constant.
TEST(D3dx9HlslLanguage, StaticConstArraysTakeInitialiserListsAndConstantSizes) {
    // The initialiser of Offsets mixes a constructor with loose scalars: the list is flattened, so
    // 3 and 4 become Offsets[1] = (3, 4). N is const without static and must still serve as an
    // array size.
    const std::string tables =
        "static const int TAPS = 5;\n"
        "static const float W[TAPS] = {0.125, 0.25, 0.25, 0.25, 0.125};\n"
        "static const float2 Offsets[2] = {float2(1, 2), 3, 4};\n"
        "const int N = 2; float4 U[N];\n"
        "float4 a;\n";
    for (const char* profile : {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"}) {
        std::string semantic = profile[0] == 'p' ? "COLOR" : "POSITION";
        HlslCompiled r = HlslCompile(tables + "float4 main() : " + semantic +
                                         " { float4 s = 0; for (int i = 0; i < TAPS; i++) s += a * W[i];\n"
                                         "  return s + float4(Offsets[1], Offsets[0]) + U[1]; }",
                                     profile);
        ASSERT_EQ(r.hr, S_OK) << profile << r.errors;
        // The weights add up to 1, so the loop leaves s = a = (4, 8, -2, 0). Adding (3, 4, 1, 2)
        // from Offsets and (10, 20, 30, 40) from U[1] gives (17, 32, 29, 42). The weights are sums
        // of powers of two, so the floats compare exactly.
        EXPECT_EQ(RunFirst(r.words, {{"a", {4, 8, -2, 0}}, {"U", {0, 0, 0, 0, 10, 20, 30, 40}}}),
                  (std::vector<float>{17, 32, 29, 42}))
            << profile;
    }
    // A size that was never declared and one that is not a whole number give the same message,
    // placed at the size expression. The short list is reported at its opening brace in column 27.
    const struct {
        const char* source;
        const char* error;
    } bad[] = {
        {"float W[M];\nfloat4 main() : COLOR { return W[0]; }", "memory(1,9): error X3501: array size must be a constant from 1 to 4096"},
        {"static const float K = 2.5; float W[K];\nfloat4 main() : COLOR { return W[0]; }",
         "memory(1,37): error X3501: array size must be a constant from 1 to 4096"},
        {"static const float W[3] = {1, 2};\nfloat4 main() : COLOR { return W[0]; }",
         "memory(1,27): error X3501: initialiser has the wrong number of components"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(FirstError(HlslCompile(b.source, "ps_2_0")), b.error) << b.source;

    // The same tables in an effect, whose parameters are read before its shaders compile.
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    // TAPS - 1 and N - 1 have to fold to the constant indices 4 and 1 here, and N also has to give
    // U its size when the effect's parameters are read.
    EffectResult effect = CreateEffect(device, tables + "float4 Ps() : COLOR { return a * W[TAPS - 1] + U[N - 1]; }\n"
                                                        "technique T { pass P { PixelShader = compile ps_2_0 Ps(); } }\n");
    // EXPECT lets the test go on to release the device when the effect could not be created. The
    // block below is skipped in that case.
    EXPECT_EQ(effect.hr, D3D_OK) << effect.errors;
    if (effect.effect) {
        D3DXPARAMETER_DESC desc;
        ASSERT_EQ(effect.effect->GetParameterDesc(effect.effect->GetParameterByName(nullptr, "U"), &desc), D3D_OK);
        // Two elements, taken from `const int N = 2`: the parameter's size was worked out from the
        // constant.
        EXPECT_EQ(desc.Elements, 2u);
        effect.effect->Release();
    }
    device->Release();
}

// A name declared twice in one block is refused where the second declaration stands; an
// inner block, a loop's own variable and a loop body run many times may each declare it anew.
TEST(D3dx9HlslLanguage, ALocalDeclaredTwiceInOneBlockIsARedefinition) {
    const struct {
        const char* body;
        const char* error;
    } bad[] = {
        {"  float3 c = a.xyz;\n  float c = 1;\n  return c;", "memory(4,9): error X3003: redefinition of 'c'"},
        {"  float x = 1, y, x;\n  return x;", "memory(3,19): error X3003: redefinition of 'x'"},
        {"  float c = 1;\n  { float d = 2;\n    float4 d = c; }\n  return c;",
         "memory(5,12): error X3003: redefinition of 'd'"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(FirstError(HlslCompile(std::string("float4 a;\nfloat4 main() : COLOR {\n") + b.body + " }", "ps_2_0")),
                  b.error)
            << b.body;

    // From a = (1, 1, 1, 1), the inner c adds 2 to x, the loop's c adds 0 + 1 + 2 to y, and the
    // second loop adds 0 + 1 to z. The outer c must still be 1 at the return, which gives (3, 4,
    // 2, 1). Had an inner c replaced it, the whole vector would be scaled.
    HlslCompiled r = HlslCompile("float4 a;\nfloat4 main() : COLOR {\n"
                                 "  float4 r = a; float c = 1;\n"
                                 "  { float c = 2; r.x += c; }\n"
                                 "  for (int i = 0; i < 3; i++) { float c = i; r.y += c; }\n"
                                 "  for (int i = 0; i < 2; i++) r.z += i;\n"
                                 "  return r * c; }",
                                 "ps_2_0");
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_EQ(RunFirst(r.words, {{"a", {1, 1, 1, 1}}}), (std::vector<float>{3, 4, 2, 1}));
}

// A sampler declared plain `sampler` is declared to the device, and listed in the constant
// table, as the kind of texture its lookups read; one read as two kinds is refused.
TEST(D3dx9HlslLanguage, APlainSamplerIsOfTheKindItsLookupsRead) {
    // The sampler is written the same way in each case and only the lookup differs, so the
    // declared kind can come from nothing else. E is the only sampler and takes s0.
    const struct {
        const char* lookup;
        const char* declaration;
        D3DXPARAMETER_TYPE type;
    } cases[] = {
        {"texCUBE(E, d)", "dcl_cube s0", D3DXPT_SAMPLERCUBE},
        {"texCUBEbias(E, d.xyzz)", "dcl_cube s0", D3DXPT_SAMPLERCUBE},
        {"tex2D(E, d.xy)", "dcl_2d s0", D3DXPT_SAMPLER2D},
        {"tex3D(E, d)", "dcl_volume s0", D3DXPT_SAMPLER3D},
    };
    for (const auto& c : cases) {
        HlslCompiled r = HlslCompile(std::string("sampler E;\nfloat4 main(float3 d : TEXCOORD0) : COLOR { return ") +
                                         c.lookup + "; }",
                                     "ps_2_0");
        ASSERT_EQ(r.hr, S_OK) << c.lookup << r.errors;
        ShaderProgram program;
        std::string error;
        // The check also fills `program`, which the disassembly below needs, so it has to succeed
        // first.
        ASSERT_TRUE(ShaderTokenCheck(r.words.data(), r.words.size(), &program, &error)) << error;
        EXPECT_NE(ShaderTokenDisassemble(program).find(c.declaration), std::string::npos) << c.lookup;
        ID3DXConstantTable* table = nullptr;
        ASSERT_EQ(D3DXGetShaderConstantTable(r.words.data(), &table), S_OK);
        D3DXCONSTANT_DESC desc;
        // On entry the count tells GetConstantDesc how many descriptions fit at `desc`, so it must
        // be set before the call.
        UINT count = 1;
        ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "E"), &desc, &count), S_OK);
        EXPECT_EQ(desc.Type, c.type) << c.lookup;
        table->Release();
    }
    // The first lookup settles the kind and the second contradicts it, so the error stands at
    // texCUBE in column 27.
    EXPECT_EQ(FirstError(HlslCompile("sampler E;\nfloat4 main(float3 d : TEXCOORD0) : COLOR {\n"
                                     "  return tex2D(E, d.xy) + texCUBE(E, d); }",
                                     "ps_2_0")),
              "memory(3,27): error X3501: sampler 'E' is read as two kinds of texture");
}

// A struct zeroed by a cast, then written field by field, as vertex shaders start.
TEST(D3dx9HlslLanguage, AScalarCastToAStructFillsIt) {
    // uv and color.xyz are never assigned after the cast, so their zeros can only come from it.
    const std::string source =
        "struct VS_OUTPUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 color : COLOR0; };\n"
        "float4 a;\n"
        "VS_OUTPUT main() { VS_OUTPUT o = (VS_OUTPUT)0; o.pos = a;\n"
        "  o.color.w = a.x + 1; return o; }";
    HlslCompiled r = HlslCompile(source, "vs_2_0");
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    ShaderLane lane{};
    std::string error;
    lane.attrOut[0][0] = lane.texOut[0][0] = 9;  // what the shader must overwrite with 0
    ASSERT_TRUE(HlslRun(r.words, {{"a", {1, 2, 3, 4}}}, &lane, &error)) << error;
    // The position holds a, uv keeps the cast's zeros, and color is (0, 0, 0, 1 + 1) because only
    // its w is written later. Two components of texOut are compared since uv is a float2.
    EXPECT_EQ(std::vector<float>(lane.rastOut[0], lane.rastOut[0] + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>(lane.texOut[0], lane.texOut[0] + 2), (std::vector<float>{0, 0}));
    EXPECT_EQ(std::vector<float>(lane.attrOut[0], lane.attrOut[0] + 4), (std::vector<float>{0, 0, 0, 2}));
    // The fill is for scalars only. A float2 is refused, with the error at the cast's opening
    // parenthesis in column 31.
    EXPECT_EQ(FirstError(HlslCompile("struct S { float4 p : COLOR; };\nfloat4 main() : COLOR { S s = (S)float2(1, 2); return s.p; }",
                                     "ps_2_0")),
              "memory(2,31): error X3020: type mismatch");
}

// A returned value of the wrong type is reported at the returned expression, in the entry
// and in a function it calls, not at the function's name or the call.
TEST(D3dx9HlslLanguage, AReturnOfTheWrongTypeIsReportedAtItsExpression) {
    // The cases cover a vector that is too short in the entry, the same in a called function whose
    // return spans two lines, and a vector returned where a struct is declared.
    const struct {
        const char* source;
        const char* profile;
        const char* error;
    } cases[] = {
        {"float4x4 Wvp;\nfloat4 Vs(float4 pos : POSITION) : POSITION { return mul(pos, Wvp).xyz; }", "vs_2_0",
         "memory(2,54): error X3501: cannot convert 3 components to 4"},
        {"float3 g(float a) {\n  return\n    float2(a, 1); }\nfloat4 main() : COLOR { return float4(g(2), 1); }",
         "ps_2_0", "memory(3,5): error X3501: cannot convert 2 components to 3"},
        {"struct S { float4 p : COLOR; };\nS main() {\n  return float4(1, 2, 3, 4); }", "ps_2_0",
         "memory(3,10): error X3020: type mismatch"},
    };
    // The entry name follows from the profile's first letter, so a vertex case added to the table
    // has to call its entry Vs and a pixel case main.
    for (const auto& c : cases)
        EXPECT_EQ(FirstError(HlslCompile(c.source, c.profile, c.profile[0] == 'v' ? "Vs" : "main")), c.error)
            << c.source;
}

// Of the functions of one name, the call takes the one its arguments fit best.
TEST(D3dx9HlslLanguage, OverloadsAreChosenByArgumentTypes) {
    // Each overload computes something different, so the result shows which one ran: the float sq
    // multiplies by 10, the float2 one squares, and the float4 one negates.
    const std::string functions =
        "float sq(float x) { return x * 10; }\n"
        "float2 sq(float2 x) { return x * x; }\n"
        "float4 sq(float4 x) { return -x; }\n"
        "float pick(int i) { return 1; }\n"
        "float pick(float f) { return 2; }\n"
        "float4 a;\n";
    // With a = (1, 2, 3, 4), sq(a.xy) gives (1, 4) and sq(a.z) gives 30. The literal 3 and the
    // cast (int)a.x choose the int version of pick, while 3.0 and a.x choose the float one.
    const struct {
        const char* expression;
        std::vector<float> expect;
    } cases[] = {
        {"float4(sq(a.xy), sq(a.z), sq(a.w))", {1, 4, 30, 40}},
        {"sq(a)", {-1, -2, -3, -4}},
        {"float4(pick(3), pick(3.0), pick(a.x), pick((int)a.x))", {1, 2, 2, 1}},
    };
    for (const auto& c : cases) {
        HlslCompiled r = HlslCompile(functions + "float4 main() : COLOR { return " + c.expression + "; }", "ps_2_0");
        ASSERT_EQ(r.hr, S_OK) << c.expression << r.errors;
        EXPECT_EQ(RunFirst(r.words, {{"a", {1, 2, 3, 4}}}), c.expect) << c.expression;
    }
    // In f(1, 1) each candidate fits one argument exactly and has to convert the other, so neither
    // is better. In the second case two scalars are not joined into the one float2 parameter.
    const struct {
        const char* source;
        const char* error;
    } bad[] = {
        {"float f(float x, int y) { return 1; }\nfloat f(int x, float y) { return 2; }\n"
         "float4 main() : COLOR { return f(1, 1); }",
         "memory(3,32): error X3013: ambiguous call to 'f': 'float f(float, int)' and 'float f(int, float)'"},
        {"float f(float2 x) { return 1; }\nfloat4 main() : COLOR { return f(1, 2); }",
         "memory(2,32): error X3013: no overload of 'f' takes these 2 arguments"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(FirstError(HlslCompile(b.source, "ps_2_0")), b.error) << b.source;
}

// An early exit from an unrolled loop masks the rest of the body, per pixel where the
// condition is computed.
TEST(D3dx9HlslLanguage, BreakContinueDoWhileAndCommasInUnrolledLoops) {
    // The even counters below 8 add up to 12. With a.y = 2, the third body breaks once s reaches
    // 3, and the fourth skips 0 and 1 and adds 2 + 3 + 4 = 9. In the nested loops the inner break
    // stops at k = 1 + i, giving 1 + 2 = 3, and must not end the outer loop.
    const struct {
        const char* body;
        std::vector<float> expect;  // a = (1, 2, 3, 4)
    } cases[] = {
        {"float4 s = 0; for (int i = 0; i < 8; i++) { if (i == 3) break; s += 1; } return s;", {3, 3, 3, 3}},
        {"float4 s = 0; for (int i = 0; i < 8; i++) { if (i % 2 == 1) continue; s += i; } return s;", {12, 12, 12, 12}},
        {"float s = 0; for (int i = 0; i < 4; i++) { s += 1; if (s > a.y) break; } return float4(s, a.yzw);", {3, 2, 3, 4}},
        {"float s = 0; for (int i = 0; i < 5; i++) { if (i < a.y) continue; s += i; } return s;", {9, 9, 9, 9}},
        {"float s = 0; int i = 0; do { s += a.x; i++; } while (i < 3); return s;", {3, 3, 3, 3}},
        {"float s = 0; int i = 10; do { s += 1; } while (i < 3); return s;", {1, 1, 1, 1}},
        {"float s = 0; int j = 0; for (int i = 0; i < 4; i++, j += 2) s += j; return s;", {12, 12, 12, 12}},
        {"float s = 0; for (int i = 0; i < 2; i++) { for (int k = 0; k < 2; k++) { if (k >= a.x + i) break; s += 1; } } return s;",
         {3, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        // Some exit conditions are known while compiling and others depend on a. Running each body
        // in the four profiles covers the masking both with and without the flow control of the
        // 3.0 models.
        for (const char* profile : {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"}) {
            std::string semantic = profile[0] == 'p' ? "COLOR" : "POSITION";
            HlslCompiled r = HlslCompile("float4 a;\nfloat4 main() : " + semantic + " {\n" + c.body + "\n}\n", profile);
            ASSERT_EQ(r.hr, S_OK) << c.body << r.errors;
            EXPECT_EQ(RunFirst(r.words, {{"a", {1, 2, 3, 4}}}), c.expect) << c.body << " " << profile;
        }
    }
    const struct {
        const char* source;
        const char* profile;
        const char* error;
    } bad[] = {
        {"float4 main() : COLOR { break; return 1; }", "ps_2_0", "memory(1,25): error X3501: break outside a loop"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(FirstError(HlslCompile(b.source, b.profile)), b.error) << b.source;
}

// The extended 2.0 profiles: version 2.x words, more temporaries and slots than ps_2_0, and the
// gradient instructions in ps_2_a only.
TEST(D3dx9HlslLanguage, ExtendedPixelProfilesHaveTheirLimits) {
    // Seventy dependent multiply-adds: over ps_2_0's 64 slots, within 512.
    std::string chain = "float4 a;\nfloat4 main() : COLOR { float4 r = a;";
    // Each step reads the result of the one before, so the chain cannot be shortened by dropping
    // or merging steps.
    for (int i = 0; i < 70; ++i)
        chain += " r = r * r + a;";
    chain += " return r; }";
    for (const char* profile : {"ps_2_a", "ps_2_b", "ps_2_x"}) {
        HlslCompiled r = HlslCompile(chain, profile);
        ASSERT_EQ(r.hr, S_OK) << profile << r.errors;
        // The token reads as a pixel shader of major version 2 and minor version 1, and the three
        // profiles share it.
        EXPECT_EQ(r.words[0], 0xFFFF0201u) << profile;
        // Zero stays zero through r * r + a. Another input would grow too fast to compare: 1 leads
        // to 2, 5, 26 and soon past the range of a float.
        EXPECT_EQ(RunFirst(r.words, {{"a", {0, 0, 0, 0}}}), (std::vector<float>{0, 0, 0, 0}));
    }
    EXPECT_NE(HlslCompile(chain, "ps_2_0").hr, S_OK);
    const char* gradient = "float4 a; sampler2D S;\nfloat4 main() : COLOR { return ddx(a) + tex2Dgrad(S, a.xy, a.zw, a.wz); }";
    EXPECT_EQ(HlslCompile(gradient, "ps_2_a").hr, S_OK) << HlslCompile(gradient, "ps_2_a").errors;
    // ddx comes before tex2Dgrad in the expression, so it is the first error reported, in column
    // 32.
    EXPECT_EQ(FirstError(HlslCompile(gradient, "ps_2_b")), "memory(2,32): error X4532: 'ddx' is not available in ps_2_b");
    // Twenty-three values live at once: ps_2_a has 22 temporaries, ps_2_b 32.
    std::string wide = "float4 a[23];\nfloat4 main() : COLOR { float4 v[23];";
    // The 23 products are written before any is read, which keeps them live together. Each
    // multiplies a different pair of neighbours, the last being a[22] * a[0], so no two of them
    // are the same value.
    for (int i = 0; i < 23; ++i)
        wide += " v[" + std::to_string(i) + "] = a[" + std::to_string(i) + "] * a[" + std::to_string((i + 1) % 23) + "];";
    wide += " float4 s = 0;";
    for (int i = 0; i < 23; ++i)
        wide += " s = s * v[" + std::to_string(i) + "];";
    wide += " return s; }";
    EXPECT_EQ(HlslCompile(wide, "ps_2_b").hr, S_OK) << HlslCompile(wide, "ps_2_b").errors;
    // The shortage concerns the function as a whole, so the error is placed at its name in column
    // 8.
    EXPECT_EQ(FirstError(HlslCompile(wide, "ps_2_a")),
              "memory(2,8): error X3501: ps_2_a allows 22 temporary registers; the shader needs 23");
}

}  // namespace
}  // namespace Platform
