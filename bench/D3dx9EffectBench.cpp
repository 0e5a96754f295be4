// Creation of a 500-line asm-only effect of 8 techniques on the D3DX stand-in, against
// glslang compiling GLSL equivalents of the effect's 16 shaders to SPIR-V in process (the
// front end a user would otherwise pick to get shaders from text). Both report ms per
// whole effect; goal: ours at most the anchor's time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchGlslang.h"
#include "BenchRatio.h"
#include "Platform/D3dx9/D3dx9.h"

using namespace Platform;

namespace {

constexpr int TECHNIQUES = 8;
constexpr int LINES = 500;

// A transformed, lit vertex and a textured, tinted pixel, as asm and as GLSL.
const char s_vertexAsm[] = R"(vs_2_0
            def c95, 0, 1, 0.5, 0
            dcl_position v0
            dcl_normal v1
            dcl_texcoord v2
            dp4 oPos.x, v0, c0
            dp4 oPos.y, v0, c1
            dp4 oPos.z, v0, c2
            dp4 oPos.w, v0, c3
            dp3 r0.x, v1, c4
            dp3 r0.y, v1, c5
            dp3 r0.z, v1, c6
            dp3 r0.w, r0, r0
            rsq r0.w, r0.w
            mul r0.xyz, r0, r0.w
            dp3 r1.x, r0, -c7
            max r1.x, r1.x, c95.x
            mov r2, c9
            mad oD0, c8, r1.x, r2
            mov oT0.xy, v2
)";

const char s_pixelAsm[] = R"(ps_2_0
            dcl t0.xy
            dcl v0
            dcl_2d s0
            texld r0, t0, s0
            mul r0, r0, v0
            mul r0, r0, c0
            mov oC0, r0
)";

const char s_vertexGlsl[] = R"(#version 450
layout(location = 0) in vec4 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(set = 0, binding = 0) uniform Constants { vec4 c[10]; };
layout(location = 0) out vec4 color;
layout(location = 1) out vec2 texcoord;
void main() {
    gl_Position = vec4(dot(position, c[0]), dot(position, c[1]), dot(position, c[2]), dot(position, c[3]));
    vec3 n = vec3(dot(normal, c[4].xyz), dot(normal, c[5].xyz), dot(normal, c[6].xyz));
    n *= inversesqrt(dot(n, n));
    color = c[8] * max(dot(n, -c[7].xyz), 0.0) + c[9];
    texcoord = uv;
}
)";

const char s_pixelGlsl[] = R"(#version 450
layout(location = 0) in vec4 color;
layout(location = 1) in vec2 texcoord;
layout(set = 0, binding = 1) uniform sampler2D s0;
layout(set = 0, binding = 2) uniform Pixel { vec4 tint; };
layout(location = 0) out vec4 result;
void main() {
    result = texture(s0, texcoord) * color * tint;
}
)";

// The effect: 8 techniques of one pass each, then parameters with annotations up to 500 lines.
const std::string& EffectText() {
    static const std::string s_text = [] {
        std::string text = "texture2D Diffuse < string ResourceName = \"wood.dds\"; >;\n"
                           "sampler sampler0 < string Texture = \"Diffuse\"; > = sampler_state {\n"
                           "    Texture = <Diffuse>;\n    MinFilter = Linear;\n    MagFilter = Linear;\n"
                           "    MipFilter = Linear;\n    AddressU = Wrap;\n};\n";
        for (int t = 0; t < TECHNIQUES; ++t) {
            char head[512];
            snprintf(head, sizeof(head),
                     "technique T%d_base < string Quality = \"high\"; >\n{\n    pass P0 < string psC0 = \"Tint%d\"; >\n"
                     "    {\n        ZEnable = true;\n        ZFunc = LessEqual;\n        CullMode = CCW;\n"
                     "        AlphaBlendEnable = %s;\n        SrcBlend = SrcAlpha;\n        DestBlend = InvSrcAlpha;\n"
                     "        Sampler[0] = (sampler0);\n        VertexShader = asm {\n            ",
                     t, t, t % 2 ? "true" : "false");
            text += head;
            text += s_vertexAsm;
            text += "        };\n        PixelShader = asm {\n            ";
            text += s_pixelAsm;
            text += "        };\n    }\n}\n";
        }
        for (int p = 0;; ++p) {
            int lines = 0;
            for (char c : text)
                lines += c == '\n';
            if (lines + 4 > LINES)
                break;
            char param[256];
            snprintf(param, sizeof(param),
                     "float4 Tint%d <\n    string UIName = \"Tint %d\";\n    float UiMax = 2;\n> = {1, 0.5, 0.25, 1};\n",
                     p, p);
            text += param;
        }
        return text;
    }();
    return s_text;
}

void BM_D3dxCreateEffect(benchmark::State& state) {
    const std::string& text = EffectText();
    ID3DXStateDevice* device = nullptr;
    if (FAILED(D3DXCreateStateDevice(&device)))
        abort();
    for (auto _ : state) {
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXCreateEffect(device, text.data(), UINT(text.size()), nullptr, nullptr,
                                      D3DXSHADER_NO_PRESHADER, nullptr, &effect, &errors);
        if (FAILED(hr)) {
            fprintf(stderr, "%s\n", errors ? static_cast<const char*>(errors->GetBufferPointer()) : "no errors");
            abort();
        }
        effect->Release();
    }
    device->Release();
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_D3dxCreateEffect)->Unit(benchmark::kMillisecond);

void BM_GlslangCompileShaders(benchmark::State& state) {
    glslang::InitializeProcess();
    std::vector<unsigned> spirv;
    for (auto _ : state) {
        for (int t = 0; t < TECHNIQUES; ++t) {
            spirv.clear();
            if (!BenchCompileGlsl(EShLangVertex, s_vertexGlsl, &spirv) ||
                !BenchCompileGlsl(EShLangFragment, s_pixelGlsl, &spirv))
                abort();
            benchmark::DoNotOptimize(spirv.data());
        }
    }
    glslang::FinalizeProcess();
}
BENCHMARK(BM_GlslangCompileShaders)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_D3dxCreateEffect", "BM_GlslangCompileShaders"}});
}
