// Creation of a 500-line asm-only effect of 8 techniques on the D3DX stand-in, against
// glslang compiling GLSL equivalents of the effect's 16 shaders to SPIR-V in process (the
// front end a user would otherwise pick to get shaders from text). Both report ms per
// whole effect; goal: ours at most the anchor's time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchD3dx.h"
#include "BenchGlslang.h"
#include "BenchLitShaders.h"
#include "BenchRatio.h"
#include "Platform/D3dx9/D3dx9.h"

using namespace Platform;

namespace {

// Times the creation of one generated effect text, then times glslang over an equal number of
// shaders, so that one iteration on either side stands for one whole effect. The text is assembled
// before the timed loop starts. TECHNIQUES drives both sides: it sets how many vertex and pixel
// shader pairs the text holds and how often the anchor compiles its own pair, so the two stay
// equal when it changes.
constexpr int TECHNIQUES = 8;
constexpr int LINES = 500;

// The GLSL twins of the hand-written shaders of BenchLitShaders.h.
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

// Locations 0 and 1 take what the vertex twin writes as color and texcoord. Bindings 1 and 2 leave
// binding 0 to the vertex constants.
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
    // The lambda runs on the first call only, and later calls return the same string.
    static const std::string s_text = [] {
        std::string text = "texture2D Diffuse < string ResourceName = \"wood.dds\"; >;\n"
                           "sampler sampler0 < string Texture = \"Diffuse\"; > = sampler_state {\n"
                           "    Texture = <Diffuse>;\n    MinFilter = Linear;\n    MagFilter = Linear;\n"
                           "    MipFilter = Linear;\n    AddressU = Wrap;\n};\n";
        for (int t = 0; t < TECHNIQUES; ++t) {
            char head[512];
            // Odd techniques blend and even ones do not. The assembly is appended separately,
            // because snprintf silently cuts whatever outgrows the 512 bytes of head.
            snprintf(head, sizeof(head),
                     "technique T%d_base < string Quality = \"high\"; >\n{\n    pass P0 < string psC0 = \"Tint%d\"; >\n"
                     "    {\n        ZEnable = true;\n        ZFunc = LessEqual;\n        CullMode = CCW;\n"
                     "        AlphaBlendEnable = %s;\n        SrcBlend = SrcAlpha;\n        DestBlend = InvSrcAlpha;\n"
                     "        Sampler[0] = (sampler0);\n        VertexShader = asm {\n            ",
                     t, t, t % 2 ? "true" : "false");
            text += head;
            text += BENCH_LIT_VERTEX_ASM;
            text += "        };\n        PixelShader = asm {\n            ";
            text += BENCH_TINT_PIXEL_ASM;
            text += "        };\n    }\n}\n";
        }
        for (int p = 0;; ++p) {
            int lines = 0;
            for (char c : text)
                lines += c == '\n';
            // A parameter is four lines long, so the loop ends once another would pass the limit:
            // at 496 lines one more makes 500, at 497 the text is finished. A parameter format of
            // another length needs the 4 changed with it.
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
    BenchCreateEffectEachIteration(state, text);
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_D3dxCreateEffect)->Unit(benchmark::kMillisecond);

void BM_GlslangCompileShaders(benchmark::State& state) {
    // Setup and teardown of glslang are process-wide, so they enclose all compiles and stay
    // outside the timed loop.
    glslang::InitializeProcess();
    std::vector<unsigned> spirv;
    for (auto _ : state) {
        for (int t = 0; t < TECHNIQUES; ++t) {
            spirv.clear();
            // A failed compile ends the program, since going on would credit the anchor with work
            // it did not do.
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
    // BENCHMARK registers a function under its own name, so renaming either function means
    // changing these strings too.
    return BenchRatioMain(argc, argv, {{"BM_D3dxCreateEffect", "BM_GlslangCompileShaders"}});
}
