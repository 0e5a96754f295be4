// The material compiler's Build (effect creation, annotations, tool constants, textures,
// techniques) of a source with 200 tool constants and 32 textures, against glslang parsing,
// linking and reflecting a GLSL program with the same uniforms and samplers. Both report
// ms per program; goal: ours at most the anchor's time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchGlslang.h"
#include "BenchRatio.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

namespace {

// Generates two programs of matching size as text and times how long each compiler takes to turn
// one into its description in memory. Each text is built once, on first use, and fetched before
// the timed loop, so string building is not measured. Every iteration starts with new compiler
// objects and checks how many constants and textures came out. A failed step or a wrong count
// aborts the process, so a run that did less work yields no time.
constexpr int CONSTANTS = 200;
constexpr int TEXTURES = 32;

const std::string& EffectText() {
    static const std::string s_text = [] {
        std::string text;
        // Holds one declaration at a time. snprintf cuts longer text without an error, so a longer
        // template may need a larger buffer.
        char line[256];
        for (int i = 0; i < CONSTANTS; ++i) {
            snprintf(line, sizeof(line), "float4 Tint%d < string UiName = \"Tint %d\"; float UiMax = 2; > = {1, 0.5, 0.25, 1};\n",
                     i, i);
            text += line;
        }
        for (int i = 0; i < TEXTURES; ++i) {
            snprintf(line, sizeof(line),
                     "texture2D Tex%d < string Name = \"%d map\"; bool ForceReference = true; "
                     "string Compression = \"dxtn\"; string TexGen[1] = { \"texCoord0\" }; >;\n",
                     i, i);
            text += line;
        }
        text += "technique T_base { pass P < bool AutoGenVS = true; > { ZEnable = true;\n"
                "    PixelShader = asm { ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0 }; } }\n";
        return text;
    }();
    return s_text;
}

const std::string& GlslText() {
    static const std::string s_text = [] {
        std::string text = "#version 450\nlayout(set = 0, binding = 0) uniform Constants {\n";
        char line[256];
        for (int i = 0; i < CONSTANTS; ++i) {
            snprintf(line, sizeof(line), "    vec4 tint%d;\n", i);
            text += line;
        }
        text += "};\n";
        for (int i = 0; i < TEXTURES; ++i) {
            // Binding 0 belongs to the Constants block, so the samplers are shifted by one: tex0
            // gets binding 1 and tex31 gets 32.
            snprintf(line, sizeof(line), "layout(set = 0, binding = %d) uniform sampler2D tex%d;\n", i + 1, i);
            text += line;
        }
        text += "layout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 result;\nvoid main() {\n"
                "    vec4 sum = vec4(0);\n";
        // Each constant and sampler feeds the result, because reflection lists the uniforms the
        // program uses; unused ones would lower the count checked in BM_GlslangReflect.
        for (int i = 0; i < CONSTANTS; ++i) {
            snprintf(line, sizeof(line), "    sum += tint%d;\n", i);
            text += line;
        }
        for (int i = 0; i < TEXTURES; ++i) {
            snprintf(line, sizeof(line), "    sum += texture(tex%d, uv);\n", i);
            text += line;
        }
        text += "    result = sum;\n}\n";
        return text;
    }();
    return s_text;
}

void BM_CmatBuild(benchmark::State& state) {
    const std::string& text = EffectText();
    for (auto _ : state) {
        ICmat2Compiler::CCompiler compiler;
        if (!compiler.Build(text.data(), u32(text.size()), u"bench.fx", nullptr) ||
            compiler.m_material.constants.size() != CONSTANTS || compiler.m_material.textures.size() != TEXTURES)
            abort();
    }
}
BENCHMARK(BM_CmatBuild)->Unit(benchmark::kMillisecond);

void BM_GlslangReflect(benchmark::State& state) {
    glslang::InitializeProcess();
    // setStrings keeps the pointer rather than the text, so the string must outlive the parse;
    // GlslText returns a static one.
    const char* source = GlslText().c_str();
    for (auto _ : state) {
        glslang::TShader shader(EShLangFragment);
        shader.setStrings(&source, 1);
        shader.setEnvInput(glslang::EShSourceGlsl, EShLangFragment, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules);
        // Declared after the shader so that it is destroyed first: the program refers to the
        // shader added to it.
        glslang::TProgram program;
        if (!shader.parse(GetDefaultResources(), 450, false, messages)) {
            fprintf(stderr, "%s\n", shader.getInfoLog());
            abort();
        }
        program.addShader(&shader);
        // Linking has to come before reflection, which walks the linked stages. The count must
        // reach 200 + 32 = 232; it is a lower bound, so extra entries do not fail the run.
        if (!program.link(messages) || !program.buildReflection() ||
            program.getNumUniformVariables() < CONSTANTS + TEXTURES) {
            fprintf(stderr, "%s uniforms %d\n", program.getInfoLog(), program.getNumUniformVariables());
            abort();
        }
    }
    glslang::FinalizeProcess();
}
BENCHMARK(BM_GlslangReflect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_CmatBuild", "BM_GlslangReflect"}});
}
