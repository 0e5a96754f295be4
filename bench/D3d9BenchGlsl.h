// For the shader benchmarks: programs from assembly text, GLSL linked directly, and the
// full-screen fill loop they time.
#pragma once

#include "Platform/D3d9/D3d9Shader.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"
#include "Platform/D3d9/tests/D3d9TestDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Platform {

// A device for its GL context; one per benchmark run. Mesa's shader cache is off, so
// compiles are timed cold.
struct BenchD3d9Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    explicit BenchD3d9Device(UINT size = 512) {
        D3d9TestHeadless();
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (d3d)
            device = D3d9TestDevice(d3d, size);
    }
    ~BenchD3d9Device() {
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
};

// The validated program of assembly text; aborts on text a benchmark got wrong.
inline ShaderProgram BenchShaderProgram(const char* text) {
    std::vector<uint32_t> words;
    std::string error;
    ShaderProgram program;
    if (!ShaderTokenAssemble(text, &words, &error) || !ShaderTokenCheck(words.data(), words.size(), &program, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    return program;
}

inline GLuint BenchLinkGlsl(const std::string& vertex, const std::string& fragment) {
    std::string log;
    GLuint vs = D3d9CompileGlsl(GL_VERTEX_SHADER, vertex.c_str(), &log);
    GLuint fs = D3d9CompileGlsl(GL_FRAGMENT_SHADER, fragment.c_str(), &log);
    if (!vs || !fs) {
        fprintf(stderr, "%s\n", log.c_str());
        abort();
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

// The program of a fill-rate run, in use: the translation of `assembly`, or the
// hand-written fragment text when assembly is null.
inline GLuint BenchFillProgram(const char* vertex, const char* assembly, const char* hand) {
    std::string fragment = hand;
    if (assembly) {
        ShaderGlsl ps;
        std::string error;
        ShaderTranslate(BenchShaderProgram(assembly), &ps, &error);
        fragment = ps.text;
    }
    GLuint program = BenchLinkGlsl(vertex, fragment);
    glUseProgram(program);
    return program;
}

// An RGBA8 image of size x size bound as the draw target, with the viewport on it.
inline void BenchTarget(GLsizei size, GLuint* texture, GLuint* framebuffer) {
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    glViewport(0, 0, size, size);
}

// Times eight full-screen strips per iteration with the program in use into a 512 x 512
// RGBA8 image; items are pixels.
inline void BenchFillRate(benchmark::State& state) {
    GLuint texture, framebuffer, vao;
    BenchTarget(512, &texture, &framebuffer);
    glDisable(GL_SCISSOR_TEST);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i)
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 8 * 512 * 512);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
}

}  // namespace Platform
