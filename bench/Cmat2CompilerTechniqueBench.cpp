// A whole material compile (effect, 4 base techniques with 8 shader-effect variants each,
// every variant one pass of an HLSL vertex and pixel shader, the CMAT image written)
// against glslang compiling the same 64 stages, written in GLSL, to SPIR-V in process.
// Both report ms per material; goal: ours at most the anchor's time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchGlslang.h"
#include "BenchRatio.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

namespace {

// Writes the same set of shaders once as a single effect source and once as a list of separate
// GLSL stages, then times the compile of each set. Both generators walk bases and variants in the
// same nested order and take the number written into each shader from Scale(). The texts are ready
// before the timed loops start. A compile that fails aborts the process, so no time is reported
// for partial work.
constexpr int BASES = 4;
constexpr int VARIANTS = 8;
constexpr const char* BASE_NAMES[BASES] = {"h", "hx", "m", "l"};
constexpr const char* VARIANT_NAMES[VARIANTS] = {"base",        "add",         "blend",        "mod2x",
                                                 "transparent", "depthOutput", "depthPrepass", "depthShadow"};

// Each variant scales by its own number, so every stage is a shader of its own.
float Scale(int base, int variant) {
    // Base and variant form one running number from 0 to 31, so no two pairs share a scale. Base 2
    // with variant 3 is 19, which gives 1 + 19/64 = 1.296875; the largest is 1 + 31/64 = 1.484375.
    return 1.0f + float(base * VARIANTS + variant) / 64.0f;
}

const std::string& EffectText() {
    static const std::string s_text = [] {
        // The part shared by all techniques. Vs and Ps take scale as a uniform parameter, which
        // each compile statement below fills with a literal, so one pair of functions yields 32
        // different pairs of shaders.
        std::string text = R"(
float4x4 Wvp : WORLDVIEWPROJECTION;
float4x4 World : WORLD;
float4 Ambient : AMBIENT;
float4 LightDir : DIRECTION;
float4 Tint < string token = "tint"; string UiName = "Tint"; > = {1, 1, 1, 1};
float4 Gloss < string token = "gloss"; string UiName = "Gloss"; > = {0.5, 0.5, 0.5, 8};
texture2D Diffuse < string Name = "0 diffuse"; >;
texture2D Normal < string Name = "1 normal"; >;
sampler2D DiffuseSampler < string Texture = "Diffuse"; > = sampler_state { Texture = <Diffuse>; MagFilter = Linear; };
sampler2D NormalSampler < string Texture = "Normal"; > = sampler_state { Texture = <Normal>; MagFilter = Linear; };
struct VsOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 n : TEXCOORD1; };
struct PsIn { float2 uv : TEXCOORD0; float3 n : TEXCOORD1; };
VsOut Vs(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0, uniform float scale) {
    VsOut o;
    o.pos = mul(pos, Wvp);
    o.n = mul(float4(n, 0), World).xyz;
    o.uv = uv * scale;
    return o;
}
float4 Ps(PsIn i, uniform float scale) : COLOR {
    float3 n = normalize(tex2D(NormalSampler, i.uv).xyz * 2 - 1 + i.n);
    float d = saturate(dot(n, LightDir.xyz));
    return tex2D(DiffuseSampler, i.uv) * (Tint * d + Ambient) * scale + Gloss * d * d;
}
)";
        char line[512];
        for (int b = 0; b < BASES; ++b) {
            for (int v = 0; v < VARIANTS; ++v) {
                float scale = Scale(b, v);
                // The technique name joins base and variant, from h_base to l_depthShadow. Six
                // decimals print the scale exactly, since 1/64 is 0.015625, so rounding cannot
                // make two techniques equal.
                snprintf(line, sizeof(line),
                         "technique %s_%s { pass P { Sampler[0] = (DiffuseSampler); Sampler[1] = (NormalSampler);\n"
                         "    VertexShader = compile vs_2_0 Vs(%.6f); PixelShader = compile ps_2_0 Ps(%.6f); } }\n",
                         BASE_NAMES[b], VARIANT_NAMES[v], double(scale), double(scale));
                text += line;
            }
        }
        return text;
    }();
    return s_text;
}

// The same two shaders in GLSL, one vertex and one fragment stage per variant.
std::vector<std::pair<EShLanguage, std::string>> GlslStages() {
    std::vector<std::pair<EShLanguage, std::string>> stages;
    // Reused for every stage: emplace_back copies the text into a string of its own before the
    // next snprintf overwrites the buffer.
    char text[2048];
    for (int b = 0; b < BASES; ++b) {
        for (int v = 0; v < VARIANTS; ++v) {
            float scale = Scale(b, v);
            snprintf(text, sizeof(text), R"(#version 450
layout(set = 0, binding = 0) uniform Constants { mat4 wvp; mat4 world; };
layout(location = 0) in vec4 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 0) out vec2 outUv;
layout(location = 1) out vec3 outNormal;
void main() {
    gl_Position = wvp * position;
    outNormal = (world * vec4(normal, 0)).xyz;
    outUv = uv * %.6f;
}
)",
                     double(scale));
            stages.emplace_back(EShLangVertex, text);
            // The scale multiplies the colour here and the texture coordinates in the vertex
            // stage, as in Ps and Vs above, so both stages change from variant to variant.
            snprintf(text, sizeof(text), R"(#version 450
layout(set = 0, binding = 0) uniform Constants { vec4 ambient; vec4 lightDir; vec4 tint; vec4 gloss; };
layout(set = 0, binding = 1) uniform sampler2D diffuseMap;
layout(set = 0, binding = 2) uniform sampler2D normalMap;
layout(location = 0) in vec2 uv;
layout(location = 1) in vec3 normalIn;
layout(location = 0) out vec4 result;
void main() {
    vec3 n = normalize(texture(normalMap, uv).xyz * 2.0 - 1.0 + normalIn);
    float d = clamp(dot(n, lightDir.xyz), 0.0, 1.0);
    result = texture(diffuseMap, uv) * (tint * d + ambient) * %.6f + gloss * d * d;
}
)",
                     double(scale));
            stages.emplace_back(EShLangFragment, text);
        }
    }
    return stages;
}

void BM_CmatCompileTechniques(benchmark::State& state) {
    const std::string& text = EffectText();
    TFArray<u8> image;
    for (auto _ : state) {
        // Emptied first so that the Count() check speaks for this iteration's output and not for
        // bytes left by the one before.
        image.SetCount(0);
        if (!CmatCompile(text.data(), u32(text.size()), u"bench.fx", &image, nullptr) || !image.Count())
            abort();
    }
    // Every variant's two shaders are records of their own.
    ICmat2Compiler::CCompiler compiler;
    // A single Build after the timed loop, because CmatCompile hands back just the image. It must
    // hold 2 * 4 * 8 = 64 shaders; fewer would mean that less was compiled than the 64 stages of
    // the anchor.
    if (!compiler.Build(text.data(), u32(text.size()), u"bench.fx", nullptr) ||
        compiler.m_material.shaders.size() != 2 * BASES * VARIANTS)
        abort();
}
BENCHMARK(BM_CmatCompileTechniques)->Unit(benchmark::kMillisecond);

void BM_GlslangTechniques(benchmark::State& state) {
    glslang::InitializeProcess();
    // One iteration compiles the whole list, so its time stands for a full material, like one
    // CmatCompile call.
    const auto stages = GlslStages();
    std::vector<unsigned> spirv;
    for (auto _ : state) {
        for (const auto& [stage, source] : stages) {
            // Emptied before each stage so that the words of one stage never pile up on those of
            // another.
            spirv.clear();
            if (!BenchCompileGlsl(stage, source.c_str(), &spirv))
                abort();
        }
    }
    glslang::FinalizeProcess();
}
BENCHMARK(BM_GlslangTechniques)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The names must match the registered functions, ours first and the anchor second.
    return BenchRatioMain(argc, argv, {{"BM_CmatCompileTechniques", "BM_GlslangTechniques"}});
}
