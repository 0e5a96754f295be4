// glslang compiling GLSL to SPIR-V in process: the anchor of the benchmarks that measure
// our shader front ends. The caller brackets its use with glslang::InitializeProcess and
// FinalizeProcess.
#pragma once

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cstdio>
#include <vector>

// Appends the SPIR-V of one GLSL 450 shader for Vulkan 1.0; false (with the log on stderr)
// when it does not compile or link.
inline bool BenchCompileGlsl(EShLanguage stage, const char* source, std::vector<unsigned>* spirv) {
    glslang::TShader shader(stage);
    shader.setStrings(&source, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules);
    if (!shader.parse(GetDefaultResources(), 450, false, messages)) {
        fprintf(stderr, "%s\n", shader.getInfoLog());
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        fprintf(stderr, "%s\n", program.getInfoLog());
        return false;
    }
    glslang::GlslangToSpv(*program.getIntermediate(stage), *spirv);
    return true;
}
