// Shader tokens to GLSL: translation time per shader, translate + compile + link on
// llvmpipe with Mesa's shader cache off (cold), the device's program-cache hit, and the
// fill rate of a translated ps_2_0 lighting shader beside hand-written GLSL of the same
// computation. Goals: translation at most 5 % of the driver's compile time, the translated
// shader at least 0.8 x the hand-written fill rate; the first draw of a new pair through the
// device at most 1.2 x that of hand-written GLSL of the same computation.
#include "bench/D3d9BenchGlsl.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace Platform;

namespace {

const char* const s_shaders[] = {
    // Skinned transform with lighting (vs_2_0).
    "vs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_blendindices v2\ndcl_texcoord0 v3\nmul r0, v2, c0.x\nmova a0, r0\n"
    "m4x3 r1.xyz, v0, c[a0.x + 16]\nmov r1.w, c1.y\nm4x4 oPos, r1, c4\nm3x3 r2.xyz, v1, c[a0.x + 16]\nnrm r3, r2\n"
    "dp3 r4.x, r3, c8\nmax r4.x, r4.x, c1.x\nmul r5, r4.x, c9\nadd oD0, r5, c10\nmov oT0, v3\n",
    // Per-pixel lighting (ps_2_0), the fill-rate shader.
    "ps_2_0\ndcl t0\ndcl t1\ndcl t2\nnrm r0, t0\nnrm r1, t1\ndp3_sat r2.x, r0, r1\nnrm r3, t2\ndp3_sat r2.y, r0, r3\n"
    "pow r2.z, r2.y, c2.x\nmad r4, c0, r2.x, c3\nmad r4, c1, r2.z, r4\nmov oC0, r4\n",
    // Lights in a loop (vs_3_0).
    "vs_3_0\ndcl_position v0\ndcl_normal v1\ndcl_position o0\ndcl_color0 o1\ndefi i0, 4, 0, 1, 0\nm4x4 o0, v0, c0\n"
    "mov r0, c4.x\nloop aL, i0\ndp3 r1.x, v1, c[aL + 8]\nmax r1.x, r1.x, c4.x\nmad r0, r1.x, c[aL + 16], r0\nendloop\n"
    "mov o1, r0\n",
};

void BM_Translate(benchmark::State& state) {
    ShaderProgram program = BenchShaderProgram(s_shaders[state.range(0)]);
    ShaderGlsl glsl;
    std::string error;
    for (auto _ : state) {
        ShaderTranslate(program, &glsl, &error);
        benchmark::DoNotOptimize(glsl.text.data());
    }
}
BENCHMARK(BM_Translate)->DenseRange(0, 2);

// Translate both stages, compile and link: what the first draw of a new pair costs.
void BM_TranslateCompileLink(benchmark::State& state) {
    BenchD3d9Device d;
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    ShaderProgram vertex = BenchShaderProgram(s_shaders[0]), pixel = BenchShaderProgram(s_shaders[1]);
    std::string error;
    for (auto _ : state) {
        ShaderGlsl vs, ps;
        ShaderTranslate(vertex, &vs, &error);
        ShaderTranslate(pixel, &ps, &error);
        GLuint program = BenchLinkGlsl(ShaderGlslVertexText(vs, ps.varyings), ps.text);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        benchmark::DoNotOptimize(ok);
        glDeleteProgram(program);
    }
}
BENCHMARK(BM_TranslateCompileLink)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-draw look-up of an already linked pair, with unchanged constants.
void BM_ProgramCacheHit(benchmark::State& state) {
    BenchD3d9Device d;
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    std::vector<uint32_t> vw, pw;
    std::string error;
    ShaderTokenAssemble(s_shaders[0], &vw, &error);
    ShaderTokenAssemble(s_shaders[1], &pw, &error);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    d.device->CreateVertexShader(vw.data(), &vs);
    d.device->CreatePixelShader(pw.data(), &ps);
    d.device->SetVertexShader(vs);
    d.device->SetPixelShader(ps);
    D3d9BindForDrawing(d.device);
    CD3d9Device* own = dynamic_cast<CD3d9Device*>(d.device);
    D3d9ShaderState& shaders = D3d9Shaders(own);
    for (auto _ : state)
        benchmark::DoNotOptimize(shaders.Prepare(own, D3d9FixedKey{}, 0));
    d.device->SetVertexShader(nullptr);
    d.device->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}
BENCHMARK(BM_ProgramCacheHit);

const char* const s_fillVertex = R"(#version 330 core
out vec4 d3d_texcoord0;
out vec4 d3d_texcoord1;
out vec4 d3d_texcoord2;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
    d3d_texcoord0 = vec4(p, 1.0, 0.0);
    d3d_texcoord1 = vec4(0.3, p.y, 0.8, 0.0);
    d3d_texcoord2 = vec4(p.x, 0.5, 1.0, 0.0);
    gl_Position = vec4(p, 0.5, 1.0);
}
)";

const char* const s_fillHand = R"(#version 330 core
uniform vec4 d3d_psC[4];
in vec4 d3d_texcoord0;
in vec4 d3d_texcoord1;
in vec4 d3d_texcoord2;
layout(location = 0) out vec4 color;
void main() {
    vec3 n = normalize(d3d_texcoord0.xyz);
    float diffuse = clamp(dot(n, normalize(d3d_texcoord1.xyz)), 0.0, 1.0);
    float specular = pow(clamp(dot(n, normalize(d3d_texcoord2.xyz)), 0.0, 1.0), d3d_psC[2].x);
    color = d3d_psC[1] * specular + (d3d_psC[0] * diffuse + d3d_psC[3]);
}
)";

// Pixels per second of full-screen draws into a 512 x 512 RGBA8 image: arg 0 the
// translated lighting shader, 1 the hand-written one.
void BM_FillRate(benchmark::State& state) {
    BenchD3d9Device d;
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    GLuint program = BenchFillProgram(s_fillVertex, state.range(0) == 0 ? s_shaders[1] : nullptr, s_fillHand);
    const float constants[4][4] = {{0.8f, 0.7f, 0.6f, 1}, {0.5f, 0.5f, 0.5f, 0}, {16, 0, 0, 0}, {0.1f, 0.1f, 0.1f, 0}};
    glUniform4fv(glGetUniformLocation(program, "d3d_psC"), 4, &constants[0][0]);
    BenchFillRate(state);
    glDeleteProgram(program);
}
BENCHMARK(BM_FillRate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();


// The skinned vertex shader above as hand-written GLSL, for the lighting pixel shader: the
// same inputs, constants and outputs. %d makes the text unique per run.
const char* const s_firstDrawVertex = R"(#version 330 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 normal;
layout(location = 2) in vec4 indices;
layout(location = 3) in vec4 uv;
uniform vec4 d3d_vsC[256];
out vec4 d3d_color0;
out vec4 d3d_texcoord0;
out vec4 d3d_texcoord1;
out vec4 d3d_texcoord2;
void main() {
    float x = indices.x * d3d_vsC[0].x;
    int a = int(x < 0.0 ? ceil(x - 0.5) : floor(x + 0.5)) + 16;
    vec4 p = vec4(dot(position, d3d_vsC[a]), dot(position, d3d_vsC[a + 1]), dot(position, d3d_vsC[a + 2]), d3d_vsC[1].y);
    gl_Position = vec4(dot(p, d3d_vsC[4]), dot(p, d3d_vsC[5]), dot(p, d3d_vsC[6]), dot(p, d3d_vsC[7]));
    vec3 n = normalize(vec3(dot(normal.xyz, d3d_vsC[a].xyz), dot(normal.xyz, d3d_vsC[a + 1].xyz),
                            dot(normal.xyz, d3d_vsC[a + 2].xyz)));
    float d = max(dot(n, d3d_vsC[8].xyz), d3d_vsC[1].x);
    d3d_color0 = clamp(d * d3d_vsC[9] + d3d_vsC[10], 0.0, 1.0);
    d3d_texcoord0 = uv + vec4(%d.0 * 1e-9);
    d3d_texcoord1 = vec4(0.0);
    d3d_texcoord2 = vec4(0.0);
}
)";

// A quad of four float4 elements per vertex: position, normal, blend indices, coordinates.
const float s_firstDrawQuad[4][16] = {
    {-1, -1, 0.5f, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, -1, 0.5f, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0},
    {-1, 1, 0.5f, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    {1, 1, 0.5f, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0},
};

// The vertex shader of the first-draw runs, made unique by a def as shaders from a compiler
// carry them (every run creates new shader objects as well).
std::string FirstDrawVertex(int run) { return std::string(s_shaders[0]) + "def c95, " + std::to_string(run) + ", 0, 0, 0\n"; }

// The first draw of a new shader pair into a 64 x 64 RGBA8 target with Mesa's cache off,
// glFinish included: arg 0 through the device (create both shaders, bind, draw: translation,
// compile, link and llvmpipe's code generation), 1 the hand-written GLSL compiled, linked and
// drawn directly, 2 the device's translation of the pair compiled, linked and drawn directly.
// Goal: arg 0 at most 1.2 x arg 1.
void BM_FirstDraw(benchmark::State& state) {
    BenchD3d9Device d(64);
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_NORMAL, 0},
                                          {0, 32, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_BLENDINDICES, 0},
                                          {0, 48, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    d.device->CreateVertexDeclaration(elements, &declaration);
    d.device->SetVertexDeclaration(declaration);
    float constants[256][4] = {};
    for (int i = 0; i < 256; ++i)
        constants[i][i & 3] = 1;
    const bool direct = state.range(0) != 0;
    // Direct runs draw into a target of their own, as the device does into its back buffer.
    GLuint vao = 0, buffer = 0, texture = 0, framebuffer = 0;
    if (direct) {
        BenchTarget(64, &texture, &framebuffer);
        // The device's state shadow starts with colour writes off: on, as the device draws.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(s_firstDrawQuad), s_firstDrawQuad, GL_STATIC_DRAW);
        for (GLuint i = 0; i < 4; ++i) {
            glEnableVertexAttribArray(i);
            glVertexAttribPointer(i, 4, GL_FLOAT, GL_FALSE, sizeof(s_firstDrawQuad[0]),
                                  reinterpret_cast<const void*>(uintptr_t(16 * i)));
        }
    }
    ShaderProgram pixel = BenchShaderProgram(s_shaders[1]);
    std::vector<uint32_t> pixelWords;
    std::string error;
    ShaderTokenAssemble(s_shaders[1], &pixelWords, &error);
    int run = 0;
    for (auto _ : state) {
        ++run;
        state.PauseTiming();
        std::vector<uint32_t> vertexWords;
        ShaderTokenAssemble(FirstDrawVertex(run), &vertexWords, &error);
        char hand[4096];
        snprintf(hand, sizeof(hand), s_firstDrawVertex, run);
        state.ResumeTiming();
        if (!direct) {
            IDirect3DVertexShader9* vs = nullptr;
            IDirect3DPixelShader9* ps = nullptr;
            d.device->CreateVertexShader(vertexWords.data(), &vs);
            d.device->CreatePixelShader(pixelWords.data(), &ps);
            d.device->SetVertexShader(vs);
            d.device->SetPixelShader(ps);
            d.device->SetVertexShaderConstantF(0, &constants[0][0], 256);
            d.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s_firstDrawQuad, sizeof(s_firstDrawQuad[0]));
            glFinish();
            state.PauseTiming();
            d.device->SetVertexShader(nullptr);
            d.device->SetPixelShader(nullptr);
            vs->Release();
            ps->Release();
            state.ResumeTiming();
            continue;
        }
        GLuint program;
        if (state.range(0) == 1) {
            program = BenchLinkGlsl(hand, s_fillHand);
        } else {
            ShaderGlsl vs, ps;
            ShaderTranslate(BenchShaderProgram(FirstDrawVertex(run).c_str()), &vs, &error);
            ShaderTranslate(pixel, &ps, &error);
            program = BenchLinkGlsl(ShaderGlslVertexText(vs, ps.varyings), ps.text);
        }
        glUseProgram(program);
        glUniform4fv(glGetUniformLocation(program, "d3d_vsC"), 256, &constants[0][0]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
        state.PauseTiming();
        glUseProgram(0);
        glDeleteProgram(program);
        state.ResumeTiming();
    }
    if (direct) {
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &vao);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    d.device->SetVertexDeclaration(nullptr);
    declaration->Release();
}
BENCHMARK(BM_FirstDraw)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
