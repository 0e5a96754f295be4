// Shaders as effect authors write them, compiled for every profile and run on the
// shader-token interpreter against the result computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Platform/D3dx9/tests/D3dx9HlslRun.h"

namespace Platform {
namespace {

const char* const kProfiles[] = {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"};

// "main" returning float4 for the profile: COLOR for pixel shaders, POSITION for vertex.
std::string Entry(const char* profile, const std::string& params, const std::string& body) {
    return std::string("float4 main(") + params + ") : " + (profile[0] == 'p' ? "COLOR" : "POSITION") + " {\n" + body +
           "\n}\n";
}

using Vec = std::array<float, 4>;

TEST(D3dx9HlslCode, ExpressionsOfUniformsAndInputsComputeWhatTheyMean) {
    struct Case {
        const char* globals;
        const char* body;
        std::function<float(const Vec& a, const Vec& b, const Vec& uv, int i)> expect;
    };
    auto trunc = [](float x) { return std::trunc(x); };
    const Case cases[] = {
        // A mul fused into the add of a third uniform (once a heap overflow in ps_2_0).
        {"float4 Fog, Color, K;", "return Fog + Color * K;",
         [](const Vec& a, const Vec& b, const Vec&, int i) { return 0.5f + a[i] * b[i]; }},
        {"float4 Fog, Color, K;", "return Color * K - Fog;",
         [](const Vec& a, const Vec& b, const Vec&, int i) { return a[i] * b[i] - 0.5f; }},
        // Conversions to int truncate toward zero.
        {"float4 Color;", "int i = Color.x; return i;", [=](const Vec& a, const Vec&, const Vec&, int) { return trunc(a[0]); }},
        {"float4 Color;", "return (float4)(int4)Color;", [=](const Vec& a, const Vec&, const Vec&, int i) { return trunc(a[i]); }},
        {"float4 Color;", "int2 k = Color.zw; return float4(k, k * 0.5);",
         [=](const Vec& a, const Vec&, const Vec&, int i) { return i < 2 ? trunc(a[2 + i]) : trunc(a[i]) * 0.5f; }},
        {"", "return (int)(uv.x * 8) % 2;",
         [=](const Vec&, const Vec&, const Vec& uv, int) { return std::fmod(trunc(uv[0] * 8), 2.0f); }},
    };
    const Vec inputs[][3] = {
        {{{2.7f, -2.7f, 0.5f, -0.5f}}, {{1.5f, -2, 0.25f, 4}}, {{0.3f, 0, 0, 0}}},
        {{{-0.0f, 1e7f + 1, -8388608.5f, 3e9f}}, {{-1, 1, 2, -0.5f}}, {{0.2f, 0, 0, 0}}},
        {{{0.999f, -0.999f, 1, -1}}, {{0, 3, -3, 1}}, {{0.99f, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        for (const char* profile : kProfiles) {
            std::string source = std::string(c.globals) + "\n" + Entry(profile, "float2 uv : TEXCOORD0", c.body);
            HlslCompiled compiled = HlslCompile(source, profile);
            ASSERT_EQ(compiled.hr, S_OK) << profile << ": " << c.body << "\n" << compiled.errors;
            for (const auto& in : inputs) {
                HlslUniforms uniforms{{"Fog", {0.5f, 0.5f, 0.5f, 0.5f}},
                                      {"Color", {in[0].begin(), in[0].end()}},
                                      {"K", {in[1].begin(), in[1].end()}}};
                ShaderLane lane;
                memcpy(lane.input[0], in[2].data(), sizeof(lane.input[0]));
                memcpy(lane.texCoord[0], in[2].data(), sizeof(lane.texCoord[0]));
                std::string error;
                ASSERT_TRUE(HlslRun(compiled.words, uniforms, &lane, &error)) << error;
                const float* out = HlslFirstOutput(lane, profile[0] == 'p', profile[3] == '3');
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(out[i], c.expect(in[0], in[1], in[2], i))
                        << profile << ": " << c.body << " component " << i << " Color=" << in[0][i];
            }
        }
    }
}

}  // namespace
}  // namespace Platform
