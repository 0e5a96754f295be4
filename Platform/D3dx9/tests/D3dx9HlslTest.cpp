#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3dx9/D3dx9.h"
#include "Platform/D3dx9/tests/D3dx9TestSupport.h"

namespace Platform {
namespace {

struct Compiled {
    HRESULT hr = E_FAIL;
    std::vector<DWORD> words;
    std::string errors;
};

Compiled Compile(const std::string& source, const char* profile, const char* entry = "main") {
    Compiled result;
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    result.hr = D3DXCompileShader(source.data(), UINT(source.size()), nullptr, nullptr, entry, profile, 0, &shader,
                                  &errors, nullptr);
    if (errors) {
        result.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    if (shader) {
        const DWORD* words = static_cast<const DWORD*>(shader->GetBufferPointer());
        result.words.assign(words, words + shader->GetBufferSize() / sizeof(DWORD));
        shader->Release();
    }
    return result;
}

// The register a uniform was given, from the shader's own table; -1 when left out.
int RegisterOf(const std::vector<DWORD>& words, const char* name, D3DXCONSTANT_DESC* out = nullptr) {
    ID3DXConstantTable* table = nullptr;
    if (D3DXGetShaderConstantTable(words.data(), &table) != S_OK)
        return -2;
    D3DXHANDLE handle = table->GetConstantByName(nullptr, name);
    int reg = -1;
    if (handle) {
        D3DXCONSTANT_DESC desc;
        UINT count = 1;
        EXPECT_EQ(table->GetConstantDesc(handle, &desc, &count), S_OK);
        reg = int(desc.RegisterIndex);
        if (out) {
            *out = desc;
            out->Name = nullptr;  // owned by the table
        }
    }
    table->Release();
    return reg;
}

// Runs a compiled shader with uniforms a and b set: a vertex shader's position (oPos, or
// o0 in vs_3_0) or the first pixel's oC0.
std::vector<float> RunShader(const std::vector<DWORD>& words, const float a[4], const float b[4]) {
    ShaderInterpreter interpreter;
    std::string error;
    EXPECT_TRUE(interpreter.Load(reinterpret_cast<const uint32_t*>(words.data()), words.size(), &error)) << error;
    for (auto [name, value] : {std::pair{"a", a}, std::pair{"b", b}}) {
        int reg = RegisterOf(words, name);
        if (reg >= 0)
            memcpy(interpreter.Constants().f[reg], value, 4 * sizeof(float));
    }
    ShaderLane quad[4];
    if (interpreter.Program().pixel) {
        EXPECT_TRUE(interpreter.RunQuad(quad, &error)) << error;
        return std::vector<float>(quad[0].colorOut[0], quad[0].colorOut[0] + 4);
    }
    EXPECT_TRUE(interpreter.RunVertex(quad, &error)) << error;
    const float* position = interpreter.Program().major >= 3 ? quad[0].texOut[0] : quad[0].rastOut[0];  // o0 in 3.0
    return std::vector<float>(position, position + 4);
}

bool Same(float x, float y, float tolerance) {
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) && std::isnan(y);
    if (std::isinf(x) || std::isinf(y) || tolerance == 0)
        return x == y;
    return std::fabs(x - y) <= tolerance * std::max(1.0f, std::fabs(y));
}

using Vec = std::array<float, 4>;

// Each operator and intrinsic, compiled for every profile, run in the interpreter with
// uniforms a and b, against the same computation in C++ as the model defines it (IEEE
// single precision, no contraction). A tolerance of 0 asks for the same bits.
TEST(D3dx9Hlsl, OperatorsAndIntrinsicsMatchTheirDefinitionInEveryProfile) {
    struct Case {
        const char* body;  // an expression, or statements with a return
        float tolerance;
        std::function<float(const Vec& a, const Vec& b, int i)> expect;
        bool pixel3Only = false;
    };
    auto dot4 = [](const Vec& a, const Vec& b) {
        float s = a[0] * b[0];
        s = s + a[1] * b[1];
        s = s + a[2] * b[2];
        return s + a[3] * b[3];
    };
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
             float t = std::min(std::max((a[i] + 1) / 3, 0.0f), 1.0f);
             return t * t * (3 - 2 * t);
         }},
        {"dot(a, b)", 0, [&](const Vec& a, const Vec& b, int) { return dot4(a, b); }},
        {"dot(a.xyz, b.xyz)", 0, [](const Vec& a, const Vec& b, int) { float s = a[0] * b[0]; s = s + a[1] * b[1]; return s + a[2] * b[2]; }},
        {"dot(a.xy, b.xy)", 0, [](const Vec& a, const Vec& b, int) { float s = a[0] * b[0]; return s + a[1] * b[1]; }},
        {"float4(cross(a.xyz, b.xyz), 1)", 1e-6f, [](const Vec& a, const Vec& b, int i) {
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
    };
    const Vec inputs[][2] = {
        {{{0.5f, -1.25f, 3, -0.25f}}, {{2, 0.75f, -1.5f, 4}}},
        {{{-2, 0.3f, 1e-3f, 5}}, {{2, 2, 0.5f, -3}}},
        {{{0, 0, 0, 0}}, {{1, -1, 0.5f, 2}}},  // normalize of 0, rsqrt of 0, pow of 0
    };
    for (const Case& c : cases) {
        std::string body = strstr(c.body, "return") ? c.body : std::string("return ") + c.body + ";";
        for (const char* profile : {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"}) {
            if (c.pixel3Only && strcmp(profile, "ps_3_0") != 0)
                continue;
            std::string source = std::string("float4 a; float4 b;\nvoid Twice(float4 x, out float4 y) { y = x + x; }\n") +
                                 "float4 main() : " + (profile[0] == 'p' ? "COLOR" : "POSITION") + " {\n" + body + "\n}\n";
            Compiled compiled = Compile(source, profile);
            ASSERT_EQ(compiled.hr, S_OK) << profile << ": " << c.body << "\n" << compiled.errors;
            for (const auto& in : inputs) {
                std::vector<float> out = RunShader(compiled.words, in[0].data(), in[1].data());
                for (int i = 0; i < 4; ++i)
                    EXPECT_TRUE(Same(out[size_t(i)], c.expect(in[0], in[1], i), c.tolerance))
                        << profile << ": " << c.body << " component " << i << " a.x=" << in[0][0] << " gives "
                        << out[size_t(i)] << " not " << c.expect(in[0], in[1], i);
            }
        }
    }
}

TEST(D3dx9Hlsl, SmokeCompilesAndRuns) {
    Compiled c = Compile("float4 a; float4 b; float4 main() : COLOR { return a + b * 2; }", "ps_2_0");
    ASSERT_EQ(c.hr, S_OK) << c.errors;
    float a[4] = {1, 2, 3, 4}, b[4] = {0.5f, -1, 2, 0};
    std::vector<float> out = RunShader(c.words, a, b);
    EXPECT_EQ(out, (std::vector<float>{2, 0, 7, 4}));
}

}  // namespace
}  // namespace Platform
