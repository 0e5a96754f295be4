/*
 * Compiles short HLSL sources through the D3DX compiler, then either runs the resulting token
 * words on the shader interpreter and compares output registers with values computed in C++, or
 * compares the reported error text. The usual path is Compile, a check of hr, then RunShader,
 * which finds the registers of a and b through RegisterOf, loads them and runs one vertex or one
 * pixel quad. Tests that need inputs, textures or a wider set of constants drive the interpreter
 * directly, filling registers after Load and before the run. Two tests go through an effect and a
 * state device instead. Interpreters, tables and devices are created inside the test or helper
 * that uses them, so the tests share no state and have no order among themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3d9/Tokens/tests/ShaderRecordingTexture.h"
#include "Platform/D3dx9/D3dx9.h"
#include "Platform/D3dx9/tests/D3dx9HlslRun.h"
#include "Platform/D3dx9/tests/D3dx9TestSupport.h"

namespace Platform {
namespace {

using Compiled = HlslCompiled;

// A failed compile comes back as a result rather than a test failure, because some tests want the
// error. Callers that go on to run the shader must check hr first: words stays empty when the
// compiler hands back no shader.
Compiled Compile(const std::string& source, const char* profile, const char* entry = "main") {
    return HlslCompile(source, profile, entry);
}

// The register a uniform was given, from the shader's own table; -1 when left out.
int RegisterOf(const std::vector<DWORD>& words, const char* name, D3DXCONSTANT_DESC* out = nullptr) {
    // The table is parsed again from the words on each call, so the helper needs no state and
    // works on any compiled shader, at the cost of one table created and released per lookup.
    ID3DXConstantTable* table = nullptr;
    // -2 tells a missing table from a missing name (-1). Both are negative, so a caller that only
    // tests for reg >= 0 treats them alike.
    if (D3DXGetShaderConstantTable(words.data(), &table) != S_OK)
        return -2;
    D3DXHANDLE handle = table->GetConstantByName(nullptr, name);
    int reg = -1;
    if (handle) {
        D3DXCONSTANT_DESC desc;
        // On input the count is the room available in desc, here a single description; the call
        // overwrites it with the number found.
        UINT count = 1;
        EXPECT_EQ(table->GetConstantDesc(handle, &desc, &count), S_OK);
        reg = int(desc.RegisterIndex);
        if (out) {
            *out = desc;
            // The name points into the table, which is released below, so the copy handed to the
            // caller must not keep it. The plain numeric fields stay valid.
            out->Name = nullptr;  // owned by the table
        }
    }
    // Reached whether or not the name was found, so the one reference taken above is given back on
    // both paths.
    table->Release();
    return reg;
}

// Runs a compiled shader with uniforms a and b set: a vertex shader's position (oPos, or
// o0 in vs_3_0) or the first pixel's oC0.
std::vector<float> RunShader(const std::vector<DWORD>& words, const float a[4], const float b[4]) {
    // The checks in this helper are EXPECT rather than ASSERT, since gtest's fatal assertions
    // return without a value and cannot be used in a function that returns a vector. A failure is
    // recorded and the caller still gets four floats.
    ShaderInterpreter interpreter;
    std::string error;
    EXPECT_TRUE(interpreter.Load(reinterpret_cast<const uint32_t*>(words.data()), words.size(), &error)) << error;
    for (auto [name, value] : {std::pair{"a", a}, std::pair{"b", b}}) {
        // Registers are looked up by name because the compiler numbers uniforms by use and leaves
        // out those the shader does not read. For "abs(a)" there is no b in the table, the lookup
        // gives -1 and nothing is written. Only one register is copied for each name, so a matrix
        // called a receives just its first column.
        int reg = RegisterOf(words, name);
        if (reg >= 0)
            memcpy(interpreter.Constants().f[reg], value, 4 * sizeof(float));
    }
    // A pixel shader runs on four neighbouring pixels at once, so four lanes are needed. A vertex
    // run uses the same array but its result is read from the first lane alone.
    ShaderLane quad[4];
    if (interpreter.Program().pixel) {
        EXPECT_TRUE(interpreter.RunQuad(quad, &error)) << error;
        return std::vector<float>(quad[0].colorOut[0], quad[0].colorOut[0] + 4);
    }
    EXPECT_TRUE(interpreter.RunVertex(quad, &error)) << error;
    // Shader model 3 has generic output registers, and o0 is read from texOut[0]; earlier vertex
    // models have a dedicated position register, read from rastOut[0]. Taking the wrong array
    // would compare a register the shader never wrote.
    const float* position = interpreter.Program().major >= 3 ? quad[0].texOut[0] : quad[0].rastOut[0];  // o0 in 3.0
    return std::vector<float>(position, position + 4);
}

// Compares a shader result x with the expected y. The tolerance is absolute while |y| is at most 1
// and relative above that: with 1e-5, an expected 200 may be off by 0.002, and an expected 0.01 by
// 0.00001.
bool Same(float x, float y, float tolerance) {
    // NaN compares unequal to everything, itself included, so it is settled first: NaN matches
    // only NaN. normalize of a zero vector relies on this, since it multiplies 0 by infinity on
    // both sides.
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) && std::isnan(y);
    // Infinities need ==, because the difference of two equal infinities is NaN and would fail the
    // tolerance test. A zero tolerance also ends here, where +0 and -0 count as equal.
    if (std::isinf(x) || std::isinf(y) || tolerance == 0)
        return x == y;
    return std::fabs(x - y) <= tolerance * std::max(1.0f, std::fabs(y));
}

using Vec = std::array<float, 4>;

// Each operator and intrinsic, compiled for every profile, run in the interpreter with
// uniforms a and b, against the same computation in C++ as the model defines it (IEEE
// single precision, no contraction). A tolerance of 0 asks for the same bits.
TEST(D3dx9Hlsl, OperatorsAndIntrinsicsMatchTheirDefinitionInEveryProfile) {
    // One shader body with its C++ counterpart. The counterpart is called once for each output
    // component i, and gets both whole vectors because swizzles, dot products and matrix cases
    // read components other than i.
    struct Case {
        const char* body;  // an expression, or statements with a return
        // Passed to Same. Zero suits operations whose rounding steps can be copied exactly in C++;
        // functions such as sin or pow are given some slack instead.
        float tolerance;
        std::function<float(const Vec& a, const Vec& b, int i)> expect;
        // Limits a case to ps_3_0: the derivative intrinsics it marks are refused by the ps_2_0
        // compiler and make no sense for a vertex. It comes last with a default so that other rows
        // can omit it.
        bool pixel3Only = false;
    };
    // Adds the products strictly in the order x, y, z, w, rounding after each step. Another order
    // could round differently and break the cases that compare with zero tolerance. For the first
    // input pair it is 1 - 0.9375 - 4.5 - 1 = -5.4375.
    auto dot4 = [](const Vec& a, const Vec& b) {
        float s = a[0] * b[0];
        s = s + a[1] * b[1];
        s = s + a[2] * b[2];
        return s + a[3] * b[3];
    };
    // The expected side copies the shader's arithmetic, not only its mathematics. Division is a
    // multiplication by the reciprocal, which rounds twice and can differ from a[i] / b[i] in the
    // last bit. Comparisons yield 1 or 0 as floats. round is floor(x + 0.5), so 0.5 gives 1 and
    // -1.25 gives -1. fmod keeps the sign of its first operand. The derivative cases expect 0
    // because the four pixels of the quad run with identical values.
    const Case cases[] = {
        {"a + b", 0, [](const Vec& a, const Vec& b, int i) { return a[i] + b[i]; }},
        {"a - b", 0, [](const Vec& a, const Vec& b, int i) { return a[i] - b[i]; }},
        {"a * b", 0, [](const Vec& a, const Vec& b, int i) { return a[i] * b[i]; }},
        {"a / b", 0, [](const Vec& a, const Vec& b, int i) { return a[i] * (1.0f / b[i]); }},
        {"-a + 2", 0, [](const Vec& a, const Vec&, int i) { return -a[i] + 2; }},
        {"a.wzyx + b.xxyy", 0, [](const Vec& a, const Vec& b, int i) { return a[3 - i] + b[i / 2]; }},
        {"a < b", 0, [](const Vec& a, const Vec& b, int i) { return float(a[i] < b[i]); }},
        {"a > b", 0, [](const Vec& a, const Vec& b, int i) { return float(a[i] > b[i]); }},
        {"a <= b", 0, [](const Vec& a, const Vec& b, int i) { return float(a[i] <= b[i]); }},
        {"a >= b", 0, [](const Vec& a, const Vec& b, int i) { return float(a[i] >= b[i]); }},
        {"a == b", 0, [](const Vec& a, const Vec& b, int i) { return float(a[i] == b[i]); }},
        {"a != b", 0, [](const Vec& a, const Vec& b, int i) { return float(a[i] != b[i]); }},
        {"a < b ? a : b * 3", 0, [](const Vec& a, const Vec& b, int i) { return a[i] < b[i] ? a[i] : b[i] * 3; }},
        {"min(a, b)", 0, [](const Vec& a, const Vec& b, int i) { return std::min(a[i], b[i]); }},
        {"max(a, b)", 0, [](const Vec& a, const Vec& b, int i) { return std::max(a[i], b[i]); }},
        {"abs(a)", 0, [](const Vec& a, const Vec&, int i) { return std::fabs(a[i]); }},
        {"sign(a)", 0, [](const Vec& a, const Vec&, int i) { return float(a[i] > 0) - float(a[i] < 0); }},
        {"saturate(a)", 0, [](const Vec& a, const Vec&, int i) { return std::min(std::max(a[i], 0.0f), 1.0f); }},
        {"clamp(a, -0.5, b)", 0, [](const Vec& a, const Vec& b, int i) { return std::min(std::max(a[i], -0.5f), b[i]); }},
        {"lerp(a, b, 0.25)", 0, [](const Vec& a, const Vec& b, int i) { float p = 0.25f * (b[i] - a[i]); return p + a[i]; }},
        {"step(a, b)", 0, [](const Vec& a, const Vec& b, int i) { return float(b[i] >= a[i]); }},
        {"smoothstep(-1, 2, a)", 1e-6f, [](const Vec& a, const Vec&, int i) {
             // The edges are -1 and 2, hence the shift by 1 and the division by 3. For 0.5, t is
             // 0.5 and the result 0.25 * 2 = 0.5; for 3, the quotient 4/3 is clamped to 1 and the
             // result is 1.
             float t = std::min(std::max((a[i] + 1) / 3, 0.0f), 1.0f);
             return t * t * (3 - 2 * t);
         }},
        {"dot(a, b)", 0, [&](const Vec& a, const Vec& b, int) { return dot4(a, b); }},
        {"dot(a.xyz, b.xyz)", 0, [](const Vec& a, const Vec& b, int) { float s = a[0] * b[0]; s = s + a[1] * b[1]; return s + a[2] * b[2]; }},
        {"dot(a.xy, b.xy)", 0, [](const Vec& a, const Vec& b, int) { float s = a[0] * b[0]; return s + a[1] * b[1]; }},
        {"float4(cross(a.xyz, b.xyz), 1)", 1e-6f, [](const Vec& a, const Vec& b, int i) {
             // The fourth entry is the constant 1 that the shader body appends to the
             // three-component product, so that index 3 can be checked like the others.
             const float c[4] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 1};
             return c[i];
         }},
        {"normalize(a)", 1e-6f, [&](const Vec& a, const Vec&, int i) { return a[i] * (1 / std::sqrt(dot4(a, a))); }},
        {"length(a)", 1e-6f, [&](const Vec& a, const Vec&, int) { return std::sqrt(dot4(a, a)); }},
        {"distance(a, b)", 1e-6f, [&](const Vec& a, const Vec& b, int) {
             Vec d{b[0] - a[0], b[1] - a[1], b[2] - a[2], b[3] - a[3]};
             return std::sqrt(dot4(d, d));
         }},
        {"pow(a, b)", 1e-5f, [](const Vec& a, const Vec& b, int i) { return std::pow(std::fabs(a[i]), b[i]); }},
        {"exp(a)", 1e-5f, [](const Vec& a, const Vec&, int i) { return std::exp(a[i]); }},
        {"exp2(a)", 1e-6f, [](const Vec& a, const Vec&, int i) { return std::exp2(a[i]); }},
        {"log(a)", 1e-5f, [](const Vec& a, const Vec&, int i) { return std::log(std::fabs(a[i])); }},
        {"log2(a)", 1e-6f, [](const Vec& a, const Vec&, int i) { return std::log2(std::fabs(a[i])); }},
        {"sqrt(abs(a))", 1e-6f, [](const Vec& a, const Vec&, int i) { return std::sqrt(std::fabs(a[i])); }},
        {"rsqrt(a)", 1e-6f, [](const Vec& a, const Vec&, int i) { return 1 / std::sqrt(std::fabs(a[i])); }},
        {"frac(a)", 0, [](const Vec& a, const Vec&, int i) { return a[i] - std::floor(a[i]); }},
        {"floor(a)", 0, [](const Vec& a, const Vec&, int i) { return std::floor(a[i]); }},
        {"ceil(a)", 0, [](const Vec& a, const Vec&, int i) { return std::ceil(a[i]); }},
        {"fmod(a, b)", 1e-5f, [](const Vec& a, const Vec& b, int i) { return std::fmod(a[i], b[i]); }},
        {"a % b", 1e-5f, [](const Vec& a, const Vec& b, int i) { return std::fmod(a[i], b[i]); }},  // the sign of a
        {"sin(a)", 1e-4f, [](const Vec& a, const Vec&, int i) { return std::sin(a[i]); }},
        {"cos(a)", 1e-4f, [](const Vec& a, const Vec&, int i) { return std::cos(a[i]); }},
        {"float4 s, c; sincos(a, s, c); return s * 2 + c;", 1e-4f,
         [](const Vec& a, const Vec&, int i) { return std::sin(a[i]) * 2 + std::cos(a[i]); }},
        {"float4 r = a; r.yw = b.xz; r.x += 1; return r;", 0,
         [](const Vec& a, const Vec& b, int i) { return i == 1 ? b[0] : i == 3 ? b[2] : i == 0 ? a[0] + 1 : a[i]; }},
        {"float4((float2)a, (float2)b)", 0, [](const Vec& a, const Vec& b, int i) { return i < 2 ? a[i] : b[i - 2]; }},
        {"float4 r = 0; for (int i = 0; i < 3; i++) r += a; return r;", 0,
         [](const Vec& a, const Vec&, int i) { return (a[i] + a[i]) + a[i]; }},
        {"float4 r = b; if (a.x > b.x) r = a; else r.y = 7; return r;", 0,
         [](const Vec& a, const Vec& b, int i) { return a[0] > b[0] ? a[i] : i == 1 ? 7.0f : b[i]; }},
        {"float4 r; Twice(a, r); return r;", 0, [](const Vec& a, const Vec&, int i) { return a[i] + a[i]; }},
        {"ddx(a) + ddy(b)", 0, [](const Vec&, const Vec&, int) { return 0.0f; }, true},
        {"fwidth(a)", 0, [](const Vec&, const Vec&, int) { return 0.0f; }, true},
        {"radians(a)", 1e-6f, [](const Vec& a, const Vec&, int i) { return a[i] * 0.0174532925f; }},
        {"degrees(a)", 1e-6f, [](const Vec& a, const Vec&, int i) { return a[i] * 57.2957795f; }},
        {"log10(a)", 1e-5f, [](const Vec& a, const Vec&, int i) { return std::log10(std::fabs(a[i])); }},
        {"ldexp(a, b)", 1e-5f, [](const Vec& a, const Vec& b, int i) { return a[i] * std::exp2(b[i]); }},
        {"round(a)", 0, [](const Vec& a, const Vec&, int i) { return std::floor(a[i] + 0.5f); }},
        {"trunc(a)", 0, [](const Vec& a, const Vec&, int i) { return std::trunc(a[i]); }},
        {"float4 w; float4 f = modf(a, w); return f * 10 + w;", 1e-6f,
         [](const Vec& a, const Vec&, int i) { return (a[i] - std::trunc(a[i])) * 10 + std::trunc(a[i]); }},
        {"float4(any(a), all(a), any(b.xy), all(b.zw))", 0, [](const Vec& a, const Vec& b, int i) {
             // The first two flags look at the whole of a, the last two at halves of b. Any
             // nonzero value counts as true, negative ones too: for the all-zero a with b = (1,
             // -1, 0.5, 2) the flags are 0, 0, 1, 1.
             bool r[4] = {a[0] || a[1] || a[2] || a[3], a[0] && a[1] && a[2] && a[3], b[0] || b[1], b[2] && b[3]};
             return float(r[i]);
         }},
        {"float4 big = a * 1e30 * 1e30; return isinf(big) + 2 * isnan(big - big) + 4 * isnan(a);", 0,
         [](const Vec& a, const Vec&, int i) { return a[i] != 0 ? 3.0f : 0.0f; }},
        {"tan(a)", 1e-3f, [](const Vec& a, const Vec&, int i) { return std::tan(a[i]); }},
        {"sinh(a)", 1e-5f, [](const Vec& a, const Vec&, int i) { return std::sinh(a[i]); }},
        {"cosh(a)", 1e-5f, [](const Vec& a, const Vec&, int i) { return std::cosh(a[i]); }},
        {"tanh(a * 40)", 1e-5f, [](const Vec& a, const Vec&, int i) { return std::tanh(a[i] * 40); }},
        {"tanh(a)", 1e-5f, [](const Vec& a, const Vec&, int i) { return std::tanh(a[i]); }},
        {"atan(a)", 2e-5f, [](const Vec& a, const Vec&, int i) { return std::atan(a[i]); }},
        {"atan2(a, b)", 2e-5f, [](const Vec& a, const Vec& b, int i) { return std::atan2(a[i], b[i]); }},
        {"atan2(a, -a)", 2e-5f, [](const Vec& a, const Vec&, int i) { return a[i] ? std::atan2(a[i], -a[i]) : 0; }},
        {"asin(clamp(a, -1, 1))", 1e-4f, [](const Vec& a, const Vec&, int i) { return std::asin(std::clamp(a[i], -1.0f, 1.0f)); }},
        {"acos(clamp(a, -1, 1))", 1e-4f, [](const Vec& a, const Vec&, int i) { return std::acos(std::clamp(a[i], -1.0f, 1.0f)); }},
        {"reflect(a, b)", 1e-5f, [&](const Vec& a, const Vec& b, int i) { return a[i] - 2 * dot4(b, a) * b[i]; }},
        {"refract(a, b, 0.5)", 1e-4f, [&](const Vec& a, const Vec& b, int i) {
             // The ratio is 0.5, so k = 1 - 0.25 * (1 - d * d), which is 0.75 + 0.25 * d * d. With
             // the all-zero a, d is 0 and each component becomes -sqrt(0.75) * b[i], about -0.866
             // for b.x = 1. The vectors are not unit length, so this checks the formula rather
             // than a physical direction.
             float d = dot4(b, a), k = 1 - 0.25f * (1 - d * d);
             return k < 0 ? 0.0f : 0.5f * a[i] - (0.5f * d + std::sqrt(k)) * b[i];
         }},
        {"faceforward(a, b, a)", 0, [&](const Vec& a, const Vec& b, int i) { return dot4(a, b) < 0 ? a[i] : -a[i]; }},
        {"lit(a.x, b.y, 2)", 1e-5f, [](const Vec& a, const Vec& b, int i) {
             // The exponent is the literal 2, so the specular term is written as a plain square.
             // With a.x = 0.5 and b.y = 0.75 the vector is (1, 0.5, 0.5625, 1); with a.x = -2 both
             // lighting terms drop to 0 although b.y is positive.
             float r[4] = {1, std::max(a[0], 0.0f), a[0] < 0 || b[1] < 0 ? 0 : b[1] * b[1], 1};
             return r[i];
         }},
        {"float2x2 t = transpose(float2x2(a)); return float4(t[0], t[1]);", 0,
         [](const Vec& a, const Vec&, int i) { return a[(i % 2) * 2 + i / 2]; }},
        {"determinant(float3x3(a.xyz, b.xyz, a.wzy))", 1e-5f, [](const Vec& a, const Vec& b, int) {
             // The third row is a.wzy, so it reads a backwards from index 3 and differs from the
             // first row.
             float m[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {a[3], a[2], a[1]}};
             // Expansion along the first row. For the first input pair the three terms are
             // 1.78125, -3.59375 and 18.5625, which add up to 16.75.
             return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                    m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
         }},
        {"D3DCOLORtoUBYTE4(saturate(a))", 0, [](const Vec& a, const Vec&, int i) {
             // The first and third components trade places while the second and fourth stay. The
             // factor just above 255 keeps 1.0 from truncating to 254. A saturated (0.5, 0, 1, 0)
             // comes out as (255, 0, 127, 0), since 0.5 scales to about 127.501.
             return std::trunc(std::clamp(a[i == 3 ? 3 : 2 - i], 0.0f, 1.0f) * 255.001953f);
         }},
    };
    // Pairs of a and b, mixing signs and sizes. No component of b is zero, so division and modulo
    // have a usable divisor. The all-zero a produces infinities and NaN on purpose, for instance
    // pow(0, -1), and so exercises the special branches of Same.
    const Vec inputs[][2] = {
        {{{0.5f, -1.25f, 3, -0.25f}}, {{2, 0.75f, -1.5f, 4}}},
        {{{-2, 0.3f, 1e-3f, 5}}, {{2, 2, 0.5f, -3}}},
        {{{0, 0, 0, 0}}, {{1, -1, 0.5f, 2}}},  // normalize of 0, rsqrt of 0, pow of 0
    };
    for (const Case& c : cases) {
        // The word "return" is what tells statements from a bare expression. A bare expression is
        // wrapped, so "a + b" becomes "return a + b;", while a body with its own return is used as
        // it stands.
        std::string body = strstr(c.body, "return") ? c.body : std::string("return ") + c.body + ";";
        for (const char* profile : {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"}) {
            if (c.pixel3Only && strcmp(profile, "ps_3_0") != 0)
                continue;
            // Both uniforms and the helper function are declared for every case, even those that
            // do not use them; unread uniforms simply get no register. The first letter of the
            // profile picks the output semantic, because a pixel shader must return a colour and a
            // vertex shader a position.
            std::string source = std::string("float4 a; float4 b;\nvoid Twice(float4 x, out float4 y) { y = x + x; }\n") +
                                 "float4 main() : " + (profile[0] == 'p' ? "COLOR" : "POSITION") + " {\n" + body + "\n}\n";
            Compiled compiled = Compile(source, profile);
            // A fatal check, since there would be no words to run after a failed compile. The
            // first body that does not compile therefore ends the whole test, and the profile and
            // body in the message tell which one it was.
            ASSERT_EQ(compiled.hr, S_OK) << profile << ": " << c.body << "\n" << compiled.errors;
            for (const auto& in : inputs) {
                // The words are compiled once and run for each input pair. RunShader builds a new
                // interpreter each time, so no constant from an earlier pair is left behind.
                std::vector<float> out = RunShader(compiled.words, in[0].data(), in[1].data());
                for (int i = 0; i < 4; ++i)
                    EXPECT_TRUE(Same(out[size_t(i)], c.expect(in[0], in[1], i), c.tolerance))
                        << profile << ": " << c.body << " component " << i << " a.x=" << in[0][0] << " gives "
                        << out[size_t(i)] << " not " << c.expect(in[0], in[1], i);
            }
        }
    }
}

// One source with two entry points checks how registers are handed out, first in the constant
// table and then by running the vertex shader with those registers filled by hand. World is read
// before Lights and so comes first; the unread uniform gets nothing.
TEST(D3dx9Hlsl, UniformsAndSamplersTakeTheirRegistersInOrderOfFirstUse) {
    const char* source =
        "float4x4 World; float4 Lights[3]; float4 Unused;\n"
        "sampler2D Base : register(s3); sampler2D Detail;\n"
        "struct In { float4 pos : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD3; };\n"
        "struct Out { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };\n"
        "Out Vs(In i) { Out o; o.pos = mul(i.pos, World);\n"
        "  o.color = Lights[0] * i.normal.x + Lights[2] * i.normal.y + Lights[1]; o.uv = i.uv; return o; }\n"
        "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(Detail, uv) + tex2D(Base, uv * 2); }\n";
    Compiled vs = Compile(source, "vs_2_0", "Vs");
    ASSERT_EQ(vs.hr, S_OK) << vs.errors;
    // Reused by the lookups below. Each one that passes it overwrites it, so the field checks must
    // directly follow their own lookup.
    D3DXCONSTANT_DESC desc;
    EXPECT_EQ(RegisterOf(vs.words, "World", &desc), 0);
    EXPECT_EQ(desc.RegisterCount, 4u);
    // Stored by columns, a matrix takes one register for each column, and mul(vector, matrix)
    // becomes one dot product per register. That is why the run below fills c0 to c3 with columns.
    EXPECT_EQ(desc.Class, D3DXPC_MATRIX_COLUMNS);
    EXPECT_EQ(desc.Rows, 4u);
    // World occupies registers 0 to 3, so the array starts at 4. Its three elements take one
    // register of 16 bytes each, which gives the 48 bytes checked below.
    EXPECT_EQ(RegisterOf(vs.words, "Lights", &desc), 4);
    EXPECT_EQ(desc.RegisterCount, 3u);
    EXPECT_EQ(desc.Elements, 3u);
    EXPECT_EQ(desc.Bytes, 48u);
    EXPECT_EQ(RegisterOf(vs.words, "Unused"), -1);  // left out of the table

    // NORMAL and TEXCOORD3 are declared inputs.
    D3DXSEMANTIC semantics[D3DX_MAX_SEMANTICS];
    // Output only: the call writes the number of semantics found, and the loop below reads no
    // further than that.
    UINT count = 0;
    ASSERT_EQ(D3DXGetShaderInputSemantics(vs.words.data(), semantics, &count), S_OK);
    std::vector<std::pair<UINT, UINT>> got;
    for (UINT k = 0; k < count; ++k)
        got.push_back({semantics[k].Usage, semantics[k].UsageIndex});
    // Pairs of usage and usage index: 0 is POSITION, 3 is NORMAL and 5 is TEXCOORD, so TEXCOORD3
    // appears as {5, 3}. The order follows the input structure, and the input registers filled
    // below depend on it.
    EXPECT_EQ(got, (std::vector<std::pair<UINT, UINT>>{{0, 0}, {3, 0}, {5, 3}}));

    // The vertex runs: position through the matrix's columns, colour from the array.
    ShaderInterpreter interpreter;
    std::string error;
    ASSERT_TRUE(interpreter.Load(vs.words.data(), vs.words.size(), &error)) << error;
    // Constants are written by register number here, relying on the positions checked above: c0 to
    // c3 for World. Column r holds 4r to 4r + 3, so no two entries are alike and a swapped row or
    // column would show in the result.
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k)
            interpreter.Constants().f[r][k] = float(r * 4 + k);  // column r of World
    }
    // Light r is filled with 10, 20 or 30 in c4 to c6. Distinct values reveal an element read from
    // the wrong register.
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 4; ++k)
            interpreter.Constants().f[4 + r][k] = float(10 * (r + 1));
    }
    ShaderLane lane;
    // The normal and the texture coordinate are padded to four floats because a whole input
    // register is copied for each. The position's fourth component is 1, so the last entry of each
    // column contributes too.
    const float pos[4] = {1, 2, 3, 1}, normal[4] = {0.5f, 2, 0, 0}, uv[4] = {0.25f, 0.75f, 0, 0};
    // Inputs go to registers 0, 1 and 2 in the order of the structure's members, whatever their
    // semantic index: TEXCOORD3 sits in register 2.
    memcpy(lane.input[0], pos, sizeof(pos));
    memcpy(lane.input[1], normal, sizeof(normal));
    memcpy(lane.input[2], uv, sizeof(uv));
    ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;
    // The expected position is the dot product of pos with column r: 0 + 2 + 6 + 3 = 11 for the
    // first, then 28 more for each following column, giving 39, 67 and 95.
    for (int r = 0; r < 4; ++r) {
        float expect = 0;
        for (int k = 0; k < 4; ++k)
            expect += pos[k] * float(r * 4 + k);
        EXPECT_EQ(lane.rastOut[0][r], expect);
        // Light 0 times the normal's 0.5, light 2 times its 2, plus light 1 unscaled: 5 + 60 + 20
        // = 85 in each component. Small whole numbers and halves are exact in floats, so plain
        // equality is enough.
        EXPECT_EQ(lane.attrOut[0][r], 10 * 0.5f + 30 * 2 + 20);
    }
    // The coordinate came in as TEXCOORD3 and leaves as TEXCOORD0, so it is found in the first
    // texture output.
    EXPECT_EQ(lane.texOut[0][0], 0.25f);
    EXPECT_EQ(lane.texOut[0][1], 0.75f);

    Compiled ps = Compile(source, "ps_2_0", "Ps");
    ASSERT_EQ(ps.hr, S_OK) << ps.errors;
    // Detail is declared after Base but sampled first, and takes the first sampler register. Base
    // keeps 3 from its explicit register clause, so the two do not collide.
    EXPECT_EQ(RegisterOf(ps.words, "Detail", &desc), 0);
    EXPECT_EQ(desc.RegisterSet, D3DXRS_SAMPLER);
    EXPECT_EQ(desc.Type, D3DXPT_SAMPLER2D);
    EXPECT_EQ(RegisterOf(ps.words, "Base"), 3);
    // The same source gives the same words.
    EXPECT_EQ(Compile(source, "ps_2_0", "Ps").words, ps.words);
}

// Each source that is too large for ps_2_0 is compiled again for ps_3_0, which shows that the
// refusal comes from the profile's limit and not from the source. The messages are matched with
// find, so other text around them does not matter; their position (2,8) is the name main.
TEST(D3dx9Hlsl, SlotAndTemporaryLimitsOfTheProfileAreReportedWithTheirCounts) {
    const char* longChain =
        "float4 a; float4 b;\n"
        "float4 main() : COLOR { float4 r = a; for (int i = 0; i < 70; i++) r = r * b + a; return r; }";
    // With no loop instructions in ps_2_0 the 70 turns are unrolled. Each turn is one
    // multiply-add, and one more instruction brings the total to 71 against the 64 allowed.
    Compiled over = Compile(longChain, "ps_2_0");
    EXPECT_EQ(over.hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(over.errors.find("memory(2,8): error X3501: ps_2_0 allows 64 arithmetic instruction slots; the shader needs 71"), std::string::npos)
        << over.errors;
    Compiled fits = Compile(longChain, "ps_3_0");
    ASSERT_EQ(fits.hr, S_OK) << fits.errors;
    float a[4] = {1, 1, 1, 1}, b[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The same recurrence in C++. Starting from 1 it goes 1.5, 1.75, 1.875 and settles at 2 once
    // the remaining gap is below float precision. Halving is exact here, so a fused or a separate
    // multiply and add round alike, and the result can be compared with ==.
    float expect = 1;
    for (int i = 0; i < 70; ++i)
        expect = expect * 0.5f + 1;
    EXPECT_EQ(RunShader(fits.words, a, b)[0], expect);

    // Thirteen values live at once do not fit ps_2_0's 12 temporaries; ps_3_0 has 32.
    std::string wide = "float4 a[13];\nfloat4 main() : COLOR {\n";
    // Each temporary is computed from its own array element, so none can be merged with another.
    for (int i = 0; i < 13; ++i)
        wide += "  float4 t" + std::to_string(i) + " = rsqrt(a[" + std::to_string(i) + "]);\n";
    // The sum comes only after all thirteen have been computed and reads each of them, which is
    // what keeps them live together. Adding each value as soon as it was ready would need far
    // fewer registers.
    wide += "  return t0";
    for (int i = 1; i < 13; ++i)
        wide += " + t" + std::to_string(i);
    wide += ";\n}\n";
    Compiled temps = Compile(wide, "ps_2_0");
    EXPECT_EQ(temps.hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(temps.errors.find("memory(2,8): error X3501: ps_2_0 allows 12 temporary registers; the shader needs 13"), std::string::npos)
        << temps.errors;
    EXPECT_EQ(Compile(wide, "ps_3_0").hr, S_OK);

    // Arithmetic on whole matrices goes four components at a time.
    Compiled matrix = Compile("float4x4 a; float4 b;\nfloat4 main() : COLOR { float4x4 m = a * 2; return m[3] + b; }",
                              "ps_2_0");
    ASSERT_EQ(matrix.hr, S_OK) << matrix.errors;
    // Columns 1 to 3 of a stay unwritten and are expected to read as 0. m[3] is the fourth row, so
    // it takes the last component of each column: 4 * 2 from column 0 and 0 from the others.
    // Adding b gives 8 + 0.5 = 8.5, then 0.25, -1 and 2 unchanged.
    float column0[4] = {1, 2, 3, 4}, b4[4] = {0.5f, 0.25f, -1, 2};  // RunShader sets a's first column only
    EXPECT_EQ(RunShader(matrix.words, column0, b4), (std::vector<float>{8.5f, 0.25f, -1, 2}));
}

// Each row is a source that must be refused, with the exact first line of the report. The position
// in parentheses is line and column, both counted from 1, and is part of what is checked, so
// changing the spacing of a source moves its expected column.
TEST(D3dx9Hlsl, BadSourcesGiveAnErrorLineWithItsPosition) {
    // The position names the token at fault. For 'return missing' indented by two spaces that is
    // column 10, the identifier. A loop bound that cannot be handled is reported at its comparison
    // operator, column 57, while a counter changed in the body is reported at the for keyword,
    // column 39.
    const struct {
        const char* source;
        // The profile matters as much as the source: the loop bounded by a.x appears twice, and
        // its message differs between ps_2_0, which has no loop instructions, and ps_3_0, which
        // accepts one particular form.
        const char* profile;
        const char* error;
    } cases[] = {
        {"float4 main() : COLOR { return 1; }", "ps_1_4",
         "memory(1,1): error X3501: profile ps_1_4 is not compiled from HLSL: write 1.x shaders in asm"},
        {"float4 main() : COLOR {\n  return missing; }", "ps_2_0", "memory(2,10): error X3004: undeclared identifier 'missing'"},
        {"float4 f(float4 x) { return f(x); }\nfloat4 main() : COLOR { return f(1); }", "ps_2_0",
         "memory(1,29): error X3501: recursive call to 'f'"},
        {"float4 a;\nfloat4 main() : COLOR { float4 r = 0; for (int i = 0; i < a.x; i++) r += 1; return r; }", "ps_2_0",
         "memory(2,57): error X3501: a loop needs a constant bound: ps_2_0 has no loop instructions"},
        // A run-time count: from 0 to an int uniform by 1, one loop deep.
        {"float4 a;\nfloat4 main() : COLOR { float4 r = 0; for (int i = 0; i < a.x; i++) r += 1; return r; }", "ps_3_0",
         "memory(2,57): error X3501: a loop needs a constant bound, or the form 'for (int i = 0; i < N; i++)' with N an "
         "int uniform"},
        {"int N;\nfloat4 main() : COLOR { float4 r = 0; for (int i = 1; i < N; i++) r += 1; return r; }", "ps_3_0",
         "memory(2,57): error X3501: a loop needs a constant bound, or the form 'for (int i = 0; i < N; i++)' with N an "
         "int uniform"},
        {"int N;\nfloat4 main() : COLOR { float4 r = 0; for (int i = 0; i < N; i += 2) r += 1; return r; }", "vs_2_0",
         "memory(2,57): error X3501: a loop needs a constant bound, or the form 'for (int i = 0; i < N; i++)' with N an "
         "int uniform"},
        {"int N;\nfloat4 main() : COLOR { float4 r = 0; for (int i = 0; i <= N; i++) r += 1; return r; }", "ps_3_0",
         "memory(2,57): error X3501: a loop needs a constant bound, or the form 'for (int i = 0; i < N; i++)' with N an "
         "int uniform"},
        {"int N;\nfloat4 main() : COLOR { float4 r = 0;\n  for (int i = 0; i < N; i++) for (int j = 0; j < N; j++) r += 1;\n"
         "  return r; }", "ps_3_0",
         "memory(3,31): error X3501: a loop of run-time count inside another is not supported"},
        {"int N;\nfloat4 main() : COLOR { float4 r = 0; for (int i = 0; i < N; i++) { r += 1; i += r.x; } return r; }",
         "vs_3_0", "memory(2,39): error X3501: the counter 'i' of a loop of run-time count cannot change in its body"},
        {"int N;\nfloat4 main() : COLOR { float4 r = 0; for (int i = 0; i < N; i++) { r += 1; return r; }\n"
         "  return r; }", "ps_3_0", "memory(2,77): error X3501: return inside a loop of run-time count is not supported"},
        {"int N;\nfloat4 main() : COLOR { float4 r = N; for (int i = 0; i < N; i++) r += 1; return r; }", "ps_3_0",
         "memory(1,5): error X3501: 'N' counts a loop and cannot also be read as a number"},
        {"int N : register(c2);\nfloat4 main() : COLOR { float4 r = 0; for (int i = 0; i < N; i++) r += 1; return r; }",
         "ps_3_0", "memory(1,5): error X3501: 'N' counts a loop: it takes an integer register, not a float one"},
        {"sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2Dlod(s, float4(uv, 0, 0)); }", "ps_2_0",
         "memory(2,53): error X4532: 'tex2Dlod' is not available in ps_2_0"},
        {"float4 main() : COLOR { return float3(1, 2); }", "ps_2_0",
         "memory(1,32): error X3501: 'float3' takes 3 components, not 2"},
        {"float4 main() : COLOR { return 1 }", "ps_2_0", "memory(1,34): error X3000: syntax error: unexpected token '}'"},
        {"float4 main(float4 p : BOGUS) : COLOR { return p; }", "ps_3_0",
         "memory(1,20): error X3501: input semantic 'BOGUS' is not valid"},
        {"float4 other() : COLOR { return 1; }", "ps_2_0", "memory(1,1): error X3501: entry point 'main' not found"},
        {"void f() {}\nfloat4 main() : COLOR { float4 c = 0; c += f(); return c; }", "ps_2_0",
         "memory(2,41): error X3501: operator '+=' needs numbers"},
        {"sampler2D s;\nfloat4 main() : COLOR { return -s; }", "ps_2_0",
         "memory(2,32): error X3501: operator '-' needs numbers"},
        // Uniforms and literals beyond the profile's constant registers.
        {"float4 a[40];\nfloat4 main() : COLOR { return a[39]; }", "ps_2_0",
         "memory(1,8): error X3501: too many constant registers for ps_2_0 (limit 32)"},
        {"float4 a[30];\nfloat4 main() : COLOR { return a[29] * 2 + float4(3, 4, 5, 6) * a[28] + float4(7, 8, 9, 10); }", "ps_2_0",
         "memory(2,8): error X3501: too many constant registers for ps_2_0 (limit 32)"},
        // Run-time indices: uniform arrays of vertex shaders only.
        {"float4 L[8];\nfloat4 main(float4 i : TEXCOORD0) : COLOR { return L[i.x]; }", "ps_2_0",
         "memory(2,56): error X3501: ps_2_0 has no relative addressing of constants: the index must be a constant"},
        {"float4 L[8];\nfloat4 main(float4 i : TEXCOORD0) : COLOR { return L[i.x]; }", "ps_3_0",
         "memory(2,56): error X3501: ps_3_0 has no relative addressing of constants: the index must be a constant"},
        {"float4 main(float4 i : TEXCOORD0) : POSITION { float4 l[2] = {i, i}; return l[i.x]; }", "vs_2_0",
         "memory(1,81): error X3501: only a uniform array can be indexed by a non-constant value"},
        {"float4 L[8];\nfloat4 main() : POSITION { return L[9]; }", "vs_2_0",
         "memory(2,36): error X3501: index out of range"},
    };
    for (const auto& c : cases) {
        Compiled r = Compile(c.source, c.profile);
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << c.source;
        // A refused source must not leave partial output behind, so the words have to be empty as
        // well as hr being an error.
        EXPECT_TRUE(r.words.empty());
        // Only the text before the first carriage return is compared, so follow-up lines are
        // ignored. When there is none, find gives npos and substr takes the whole text.
        EXPECT_EQ(r.errors.substr(0, r.errors.find('\r')), c.error) << c.source;
    }
}

// Checks the table reader from both sides: the description of a good table must match the source,
// and the same table with a single word damaged must be refused without handing out an object.
TEST(D3dx9Hlsl, ConstantTablesRoundTripAndBadTablesAreRefused) {
    // A compiled shader's table read back: names, register sets, indices and counts.
    Compiled c = Compile(
        "bool Flag; float3x4 Bones[2]; sampler2D Tex : register(s5);\n"
        "float4 main(float4 p : TEXCOORD0) : COLOR { return (Flag ? 2 : 0) + mul(Bones[1], p).xyzx + tex2D(Tex, p.xy); }",
        "ps_3_0");
    ASSERT_EQ(c.hr, S_OK) << c.errors;
    const std::vector<DWORD>& words = c.words;
    ID3DXConstantTable* table = nullptr;
    ASSERT_EQ(D3DXGetShaderConstantTable(words.data(), &table), S_OK);
    D3DXCONSTANTTABLE_DESC tableDesc;
    ASSERT_EQ(table->GetDesc(&tableDesc), S_OK);
    // The table repeats the version token of its shader: 0xFFFF marks a pixel shader and 0300 is
    // model 3.0.
    EXPECT_EQ(tableDesc.Version, 0xFFFF0300u);
    EXPECT_EQ(tableDesc.Constants, 3u);
    // The expected description of each constant, in table order. Flag is a bool but is used as a
    // number, so it lives in a float register, c0. Bones follows at c1 and takes 8 registers, 4
    // columns for each of its 2 elements. Tex keeps the s5 it asked for; samplers are numbered
    // apart from the float registers. Elements is 0 for what is not an array.
    struct Expect {
        const char* name;
        D3DXREGISTER_SET set;
        UINT index, count, rows, columns, elements;
        D3DXPARAMETER_CLASS cls;
        D3DXPARAMETER_TYPE type;
    } expected[] = {
        {"Flag", D3DXRS_FLOAT4, 0, 1, 1, 1, 0, D3DXPC_SCALAR, D3DXPT_BOOL},
        {"Bones", D3DXRS_FLOAT4, 1, 8, 3, 4, 2, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT},
        {"Tex", D3DXRS_SAMPLER, 5, 1, 1, 1, 0, D3DXPC_OBJECT, D3DXPT_SAMPLER2D},
    };
    for (UINT i = 0; i < 3; ++i) {
        D3DXHANDLE h = table->GetConstant(nullptr, i);
        // Fatal, because the handle is used for the lookup that follows.
        ASSERT_NE(h, nullptr);
        D3DXCONSTANT_DESC d;
        UINT count = D3DX_MAX_CONSTANT_DESCS;
        ASSERT_EQ(table->GetConstantDesc(h, &d, &count), S_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_STREQ(d.Name, expected[i].name);
        EXPECT_EQ(d.RegisterSet, expected[i].set) << d.Name;
        EXPECT_EQ(d.RegisterIndex, expected[i].index) << d.Name;
        EXPECT_EQ(d.RegisterCount, expected[i].count) << d.Name;
        EXPECT_EQ(d.Rows, expected[i].rows) << d.Name;
        EXPECT_EQ(d.Columns, expected[i].columns) << d.Name;
        EXPECT_EQ(d.Elements, expected[i].elements) << d.Name;
        EXPECT_EQ(d.Class, expected[i].cls) << d.Name;
        EXPECT_EQ(d.Type, expected[i].type) << d.Name;
    }
    // One past the last constant gives a null handle, which lets a caller walk the table without
    // knowing the count.
    EXPECT_EQ(table->GetConstant(nullptr, 3), nullptr);
    UINT count = 1;
    D3DXCONSTANT_DESC d;
    // The address of a local variable stands in for a handle this table never gave out. It must be
    // answered with an error code rather than taken for a constant.
    EXPECT_EQ(table->GetConstantDesc(reinterpret_cast<D3DXHANDLE>(&count), &d, &count), D3DERR_INVALIDCALL);
    table->Release();

    // Damaged tables: each offset or count pointing outside the comment answers no table.
    ASSERT_EQ(words[1] & 0xFFFF, 0xFFFEu);
    ASSERT_EQ(words[2], 0x42415443u);
    const size_t header = 3;  // the table starts after the comment token and the tag
    // Indices count in words from the start of the table. Its header is seven words long, so the
    // first constant's description begins at header + 7 with its name offset, and its type offset
    // is three words further on. The offsets stored in these words are in bytes.
    const struct {
        size_t word;
        DWORD value;
    } damage[] = {
        {header + 1, 0xFFFF},      // creator offset
        {header + 3, 1000000},     // constant count
        {header + 4, 0xFFFFFFF0},  // constant info offset
        {header + 6, 0x7FFFFFFF},  // target offset
        {header + 7, 0x10000},     // first constant's name offset
        {header + 10, 0xFFFF},     // first constant's type info offset
    };
    for (const auto& x : damage) {
        // A fresh copy each time keeps the damage to one word, so a refusal can be put down to
        // that word alone.
        std::vector<DWORD> bad = words;
        bad[x.word] = x.value;
        ID3DXConstantTable* t = nullptr;
        EXPECT_EQ(D3DXGetShaderConstantTable(bad.data(), &t), D3DXERR_INVALIDDATA) << x.word;
        // The output pointer must stay null on failure, since a caller could otherwise release or
        // use an object it was never given.
        EXPECT_EQ(t, nullptr);
    }
    // The smallest token stream, a ps_2_0 version followed by the end token. It is well formed but
    // carries no comment, and so no table.
    const DWORD noTable[] = {0xFFFF0200, 0x0000FFFF};
    ID3DXConstantTable* t = nullptr;
    EXPECT_EQ(D3DXGetShaderConstantTable(noTable, &t), D3DXERR_INVALIDDATA);
}

TEST(D3dx9Hlsl, EffectsCompileTheirPassesWithUniformArguments) {
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), S_OK);
    EffectResult r = CreateEffect(device,
                                  "float4 Tint < string UIName = \"tint\"; > = {1, 0, 0, 1};\n"
                                  "sampler2D S = sampler_state { MinFilter = Linear; };\n"
                                  "float4 Ps(float2 uv : TEXCOORD0, uniform float scale) : COLOR { return tex2D(S, uv) * Tint * scale; }\n"
                                  "float4 Vs(float4 p : POSITION) : POSITION { return p; }\n"
                                  "technique T { pass P { VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(0.5); } }\n");
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    D3DXPASS_DESC pass;
    // Handles are taken from the top down: the first technique, then its first pass, then the
    // description holding pointers to the compiled words.
    ASSERT_EQ(r.effect->GetPassDesc(r.effect->GetPass(r.effect->GetTechnique(0), 0), &pass), S_OK);
    // Both pointers are dereferenced below, so a null has to end the test here.
    ASSERT_NE(pass.pVertexShaderFunction, nullptr);
    ASSERT_NE(pass.pPixelShaderFunction, nullptr);
    // The high half of the version token tells the kind of shader, 0xFFFE for vertex and 0xFFFF
    // for pixel; the low half 0x0200 is model 2.0.
    EXPECT_EQ(pass.pVertexShaderFunction[0], 0xFFFE0200u);
    EXPECT_EQ(pass.pPixelShaderFunction[0], 0xFFFF0200u);
    ID3DXConstantTable* table = nullptr;
    ASSERT_EQ(D3DXGetShaderConstantTable(pass.pPixelShaderFunction, &table), S_OK);
    D3DXCONSTANTTABLE_DESC desc;
    ASSERT_EQ(table->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Constants, 2u);  // S and Tint; scale is the literal 0.5
    EXPECT_NE(table->GetConstantByName(nullptr, "Tint"), nullptr);
    EXPECT_EQ(table->GetConstantByName(nullptr, "scale"), nullptr);
    table->Release();
    r.effect->Release();

    // The function compiles by itself; what is wrong is a vertex profile assigned to the pixel
    // shader state. Column 46 of the second line is where the profile name stands.
    EffectResult wrong = CreateEffect(device, "float4 Vs() : POSITION { return 0; }\n"
                                              "technique T { pass P { PixelShader = compile vs_2_0 Vs(); } }");
    EXPECT_EQ(wrong.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(wrong.errors, "memory(2,46): error X3017: PixelShader given a vs_2_0 shader");
    device->Release();
}

// A pass sets the sampler_state of every sampler its shaders read on the register the shader
// gave it: a pixel shader's sN on sampler N, a vertex shader's on vertex sampler N (257 + N).
TEST(D3dx9Hlsl, APassSetsTheSamplerStatesOfWhatItsShadersRead) {
    // The state device records what the effect sets, so sampler states can be read back without
    // any drawing.
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), S_OK);
    EffectResult r = CreateEffect(device,
                                  "sampler2D P : register(s1) = sampler_state { MinFilter = Linear; };\n"
                                  "sampler2D V : register(s2) = sampler_state { AddressU = Mirror; MipFilter = Point; };\n"
                                  "float4 Vs(float4 p : POSITION) : POSITION { return p + tex2Dlod(V, p); }\n"
                                  "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(P, uv); }\n"
                                  "technique T { pass A { VertexShader = compile vs_3_0 Vs(); PixelShader = compile ps_3_0 Ps(); } }\n");
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    // Reads one sampler state. The odd starting value makes a call that succeeds without writing
    // visible in the comparison. EXPECT is used because a lambda returning a value cannot hold a
    // fatal gtest assertion.
    auto state = [&](DWORD sampler, DWORD type) {
        DWORD value = 0xDEAD;
        EXPECT_EQ(device->GetSamplerState(sampler, type, &value), S_OK);
        return value;
    };
    UINT passes = 0;
    // The states are looked at between BeginPass and EndPass, while the pass is in force. The
    // flags are 0, which asks Begin to save the device state so that End can put it back.
    ASSERT_EQ(r.effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(r.effect->BeginPass(0), S_OK);
    // P was placed on s1 of the pixel shader, so its filter shows on sampler 1. V was placed on s2
    // of the vertex shader, so its states show on 257 + 2 = 259.
    EXPECT_EQ(state(1, D3DSAMP_MINFILTER), DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(state(259, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_MIRROR));
    EXPECT_EQ(state(259, D3DSAMP_MIPFILTER), DWORD(D3DTEXF_POINT));
    // A control for the mapping: had the vertex shader's s2 been applied as pixel sampler 2, this
    // would read Mirror instead of the default Wrap.
    EXPECT_EQ(state(2, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_WRAP)) << "pixel sampler 2 is another sampler";
    EXPECT_EQ(state(257, D3DSAMP_MINFILTER), DWORD(D3DTEXF_POINT)) << "vertex sampler 0 is another sampler";
    ASSERT_EQ(r.effect->EndPass(), S_OK);
    ASSERT_EQ(r.effect->End(), S_OK);
    EXPECT_EQ(state(259, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_WRAP)) << "End restores what Begin saved";
    r.effect->Release();
    device->Release();
}

// Runs each texture intrinsic against a texture that records its requests, then checks the
// sampler, the way the level is chosen and the coordinates sent. The second part checks which
// intrinsics each profile refuses.
TEST(D3dx9Hlsl, TextureIntrinsicsReadTheirSamplerWithTheirMode) {
    const struct {
        const char* expression;
        const char* profile;
        uint8_t mode;
        // Expected coordinates for a = (0.5, 0.25, 2, 2); the first two are compared. The
        // projected forms divide by the fourth component, so 0.5 and 0.25 become 0.25 and 0.125.
        // tex1D is given a single number, which is repeated, hence 0.5 twice, while tex1Dlod
        // passes the whole vector and keeps 0.25.
        float coord[4];
    } cases[] = {
        {"tex2D(S, a.xy)", "ps_2_0", SHADER_FETCH_IMPLICIT, {0.5f, 0.25f}},
        {"tex2Dproj(S, a)", "ps_2_0", SHADER_FETCH_IMPLICIT, {0.25f, 0.125f, 1, 1}},
        {"tex2Dbias(S, a)", "ps_3_0", SHADER_FETCH_BIAS, {0.5f, 0.25f, 2, 2}},
        {"tex2Dlod(S, a)", "ps_3_0", SHADER_FETCH_LOD, {0.5f, 0.25f, 2, 2}},
        {"texCUBE(C, a.xyz)", "ps_2_0", SHADER_FETCH_IMPLICIT, {0.5f, 0.25f, 2}},
        {"tex2Dlod(S, a)", "vs_3_0", SHADER_FETCH_LOD, {0.5f, 0.25f, 2, 2}},
        {"tex1D(S, a.x)", "ps_2_0", SHADER_FETCH_IMPLICIT, {0.5f, 0.5f}},
        {"tex1Dlod(S, a)", "ps_3_0", SHADER_FETCH_LOD, {0.5f, 0.25f, 2, 2}},
        {"tex3D(S, a.xyz)", "ps_2_0", SHADER_FETCH_IMPLICIT, {0.5f, 0.25f, 2}},
        {"texCUBEbias(C, a)", "ps_2_0", SHADER_FETCH_BIAS, {0.5f, 0.25f, 2, 2}},
        {"texCUBEproj(C, a)", "ps_2_0", SHADER_FETCH_IMPLICIT, {0.25f, 0.125f, 1, 1}},
        {"texCUBElod(C, a)", "vs_3_0", SHADER_FETCH_LOD, {0.5f, 0.25f, 2, 2}},
        {"tex2Dgrad(S, a.xy, a.zw, a.wz)", "ps_3_0", SHADER_FETCH_GRAD, {0.5f, 0.25f}},
    };
    for (const auto& c : cases) {
        bool pixel = c.profile[0] == 'p';
        // Both samplers ask for s2, but each expression reads only one of them, so the register
        // has a single user and the sampler number to expect is the same in each row.
        std::string source = std::string("float4 a; sampler2D S : register(s2); samplerCUBE C : register(s2);\n") +
                             "float4 main() : " + (pixel ? "COLOR" : "POSITION") + " { return " + c.expression + "; }";
        Compiled compiled = Compile(source, c.profile);
        ASSERT_EQ(compiled.hr, S_OK) << c.expression << "\n" << compiled.errors;
        ShaderInterpreter interpreter;
        std::string error;
        ASSERT_TRUE(interpreter.Load(compiled.words.data(), compiled.words.size(), &error)) << error;
        const float a[4] = {0.5f, 0.25f, 2, 2};
        // The looked-up register is used as an index directly, which holds because each expression
        // reads a and the table therefore lists it. A new row that did not read a would index with
        // -1.
        memcpy(interpreter.Constants().f[RegisterOf(compiled.words, "a")], a, sizeof(a));
        RecordingTexture texture;
        // The fetch is a plain function with a context pointer beside it, so the address of the
        // texture is what connects the callback to this object. It has to be set before the run
        // and the texture must outlive it.
        interpreter.SetTextureFetch(&RecordingTexture::Fetch, &texture);
        ShaderLane quad[4];
        ASSERT_TRUE(pixel ? interpreter.RunQuad(quad, &error) : interpreter.RunVertex(quad, &error)) << error;
        // Fatal, because the first request is read next. A quad may send several; the pixels run
        // with the same constants, so looking at the first is enough.
        ASSERT_FALSE(texture.requests.empty()) << c.expression;
        const ShaderTextureRequest& r = texture.requests[0];
        EXPECT_EQ(r.sampler, 2) << c.expression;
        EXPECT_EQ(r.mode, c.mode) << c.expression;
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(r.coord[k], c.coord[k]) << c.expression << " coordinate " << k;
    }
    // A vertex has no neighbours from which to derive a level of detail, so the form without an
    // explicit level is refused, even in vs_3_0.
    Compiled vertex = Compile("sampler2D S;\nfloat4 main() : POSITION { return tex2D(S, float2(0, 0)); }", "vs_3_0");
    EXPECT_EQ(vertex.errors, "memory(2,35): error X4532: 'tex2D' is not available in vs_3_0");
    // The opposite case: ps_2_0 can sample with an implicit level or a bias, but not with a given
    // level or given gradients.
    for (const char* lod : {"tex2Dlod(S, a)", "tex1Dlod(S, a)", "texCUBElod(C, a)", "tex2Dgrad(S, a.xy, a.xy, a.xy)"}) {
        Compiled refused = Compile(std::string("float4 a; sampler2D S; samplerCUBE C;\nfloat4 main() : COLOR { return ") + lod + "; }", "ps_2_0");
        // The expected name is cut from the expression, from its start up to the opening
        // parenthesis, so "tex2Dlod(S, a)" gives "tex2Dlod". The column is 32 each time, because
        // the text before the call is the same.
        EXPECT_EQ(refused.errors, "memory(2,32): error X4532: '" + std::string(lod, strchr(lod, '(')) + "' is not available in ps_2_0");
    }
    Compiled derivative = Compile("float4 a;\nfloat4 main() : COLOR { return ddx(a); }", "ps_2_0");
    EXPECT_EQ(derivative.errors, "memory(2,32): error X4532: 'ddx' is not available in ps_2_0");
}

// A short pass through compile, register lookup and run. If this fails along with the larger
// tests, the fault lies in that common path and not in one intrinsic.
TEST(D3dx9Hlsl, SmokeCompilesAndRuns) {
    Compiled c = Compile("float4 a; float4 b; float4 main() : COLOR { return a + b * 2; }", "ps_2_0");
    ASSERT_EQ(c.hr, S_OK) << c.errors;
    float a[4] = {1, 2, 3, 4}, b[4] = {0.5f, -1, 2, 0};
    std::vector<float> out = RunShader(c.words, a, b);
    // Each component is a + 2b: 1 + 1 = 2, 2 - 2 = 0, 3 + 4 = 7 and 4 + 0 = 4, all exact in
    // floats.
    EXPECT_EQ(out, (std::vector<float>{2, 0, 7, 4}));
}

}  // namespace
}  // namespace Platform
